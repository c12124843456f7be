/*
 * Checks the engine enumeration, the placement strings, the engine status value and the choice
 * between two local engines by comparing results with literal tables. Several engines may share a
 * program and a placement, so going from engine to placement and back can lose which one it was;
 * the first two tests fix both directions of that mapping. The status test then ties an engine to
 * a program path, and the runtime tests combine two such statuses into one preferred engine. The
 * last test changes the process environment for a moment and puts it back.
 */
#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "adapters/Sandbox/ContainerRuntime.h"
#include "adapters/Sandbox/LocalContainerBackend.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QSet>

using namespace quillmar::sandbox;

TEST(ContainerEngine, CasesCarryTheirNamesProgramsAndPlacements)
{
    // One row holds what the enumeration's free functions must return for an engine; raw is also
    // the text that has to parse back to it.
    struct Row {
        ContainerEngine engine;
        const char* raw;
        const char* displayName;
        const char* executable;
        bool apple;
        const char* placement;
    };
    const Row rows[] = {
        {ContainerEngine::appleContainer, "appleContainer", "Apple Container", "container", true, "sandbox:local"},
        {ContainerEngine::docker, "docker", "Docker", "docker", false, "docker:local"},
        {ContainerEngine::colima, "colima", "Colima", "docker", false, "docker:local"},
    };
    // Ties the table to the enumeration: a case added without a row here stops the test, instead
    // of going unchecked by the loop.
    ASSERT_EQ(container_engine::allCases().size(), std::size(rows));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(container_engine::rawValue(row.engine), QLatin1String(row.raw));
        // Together with the line above this proves the round trip, for example colima to "colima"
        // and back to colima.
        EXPECT_EQ(container_engine::fromRawValue(QLatin1String(row.raw).toString()), row.engine);
        EXPECT_EQ(container_engine::displayName(row.engine), QLatin1String(row.displayName));
        EXPECT_EQ(container_engine::executableName(row.engine), QLatin1String(row.executable));
        EXPECT_EQ(container_engine::isAppleContainer(row.engine), row.apple);
        EXPECT_EQ(container_engine::placementID(row.engine), QLatin1String(row.placement));
    }
    // Parsing is exact: other letter case, a shortened name, a trailing space and an empty string
    // give no engine rather than a near match.
    for (const char* text : {"Docker", "DOCKER", "apple", "Colima ", ""})
        EXPECT_EQ(container_engine::fromRawValue(QString::fromLatin1(text)), std::nullopt) << text;
    // Docker is inserted twice and collapses, while Colima stays a separate element although both
    // share the program "docker" and the placement "docker:local". Three insertions therefore
    // leave two elements.
    const QSet<ContainerEngine> engines{ContainerEngine::docker, ContainerEngine::colima, ContainerEngine::docker};
    EXPECT_EQ(engines.size(), 2);
}

TEST(LocalContainerBackend, PlacementsAreComparedExactly)
{
    struct Row {
        std::optional<QString> placement;
        bool local;
        bool sandbox;
        bool docker;
        std::optional<ContainerEngine> engine;
    };
    // The rejected rows differ from a valid placement by a capital, a trailing space or another
    // suffix. A null string and an absent placement are both non-local and have no engine.
    const Row rows[] = {
        {QStringLiteral("sandbox:local"), true, true, false, ContainerEngine::appleContainer},
        // Colima's placement maps back to Docker.
        {QStringLiteral("docker:local"), true, false, true, ContainerEngine::docker},
        {QStringLiteral("Sandbox:local"), false, false, false, std::nullopt},
        {QStringLiteral("docker:local "), false, false, false, std::nullopt},
        {QStringLiteral("docker:remote"), false, false, false, std::nullopt},
        {QString(), false, false, false, std::nullopt},
        {std::nullopt, false, false, false, std::nullopt},
    };
    for (const Row& row : rows) {
        // An absent placement has no text to print, so the trace shows a marker for it.
        SCOPED_TRACE(row.placement.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(LocalContainerBackend::isLocalPlacement(row.placement), row.local);
        EXPECT_EQ(LocalContainerBackend::isSandboxPlacement(row.placement), row.sandbox);
        EXPECT_EQ(LocalContainerBackend::isDockerPlacement(row.placement), row.docker);
        EXPECT_EQ(LocalContainerBackend::engine(row.placement), row.engine);
    }
    // Colima becomes "docker:local", and that reads back as Docker, so a stored placement cannot
    // tell the two apart.
    EXPECT_EQ(LocalContainerBackend::engine(container_engine::placementID(ContainerEngine::colima)),
              ContainerEngine::docker);
}

TEST(ContainerEngineStatus, AvailabilitySummaryAndEquality)
{
    // The path ends in podman on purpose: the summaries below show which engines take their name
    // from the program and which ignore it.
    const QString path = QStringLiteral("/usr/bin/podman");
    const ContainerEngineStatus none;
    const ContainerEngineStatus docker{ContainerEngine::docker, path};
    const ContainerEngineStatus colima{ContainerEngine::colima, path};
    const ContainerEngineStatus noPath{ContainerEngine::docker, std::nullopt};

    // Being available takes both an engine and a path; the next checks remove one at a time.
    EXPECT_FALSE(none.isAvailable());
    EXPECT_FALSE(noPath.isAvailable());
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_FALSE((ContainerEngineStatus{std::nullopt, path}.isAvailable()));
    EXPECT_TRUE(docker.isAvailable());

    EXPECT_EQ(none.summary(), QStringLiteral("No container engine found"));
    EXPECT_EQ(ContainerEngineStatus({std::nullopt, path}).summary(), QStringLiteral("No container engine found"));
    // Without a path the summary still names the engine, even though isAvailable() is false for
    // the same value.
    EXPECT_EQ(noPath.summary(), QStringLiteral("Docker detected"));
    // The docker-compatible engine is named after the program that answers for it.
    EXPECT_EQ(docker.summary(), QStringLiteral("Podman detected"));
    EXPECT_EQ((ContainerEngineStatus{ContainerEngine::docker, QStringLiteral("/usr/bin/docker")}.displayName()),
              QStringLiteral("Docker"));
    // The file name has to be exactly podman: neither podman-remote nor a folder called podman on
    // the way changes the name from Docker.
    EXPECT_EQ((ContainerEngineStatus{ContainerEngine::docker, QStringLiteral("/opt/podman/bin/podman-remote")}
                   .displayName()),
              QStringLiteral("Docker"));
    // Colima and Apple Container keep their own names even when the path is podman's.
    EXPECT_EQ(colima.summary(), QStringLiteral("Colima detected"));
    EXPECT_EQ((ContainerEngineStatus{ContainerEngine::appleContainer, path}.summary()),
              QStringLiteral("Apple Container detected"));

    EXPECT_EQ(none, ContainerEngineStatus());
    // This pair differs in the engine alone and the next one in the path alone, so both fields
    // must take part in equality.
    EXPECT_NE(docker, colima);
    EXPECT_NE(docker, noPath);
    EXPECT_EQ(qHash(docker), qHash(ContainerEngineStatus{ContainerEngine::docker, path}));
}

TEST(ContainerRuntime, LocalEnginesPreferAppleContainerWhenAvailable)
{
    const ContainerEngineStatus apple{ContainerEngine::appleContainer, QStringLiteral("/usr/local/bin/container")};
    const ContainerEngineStatus docker{ContainerEngine::docker, QStringLiteral("/usr/local/bin/docker")};
    const ContainerEngineStatus appleWithoutPath{ContainerEngine::appleContainer, std::nullopt};

    const ContainerRuntime::LocalEngines both{apple, docker};
    EXPECT_EQ(both.preferred(), apple);
    EXPECT_TRUE(both.bothAvailable());

    // An Apple Container status that names its engine but has no path is passed over, and Docker
    // is chosen.
    const ContainerRuntime::LocalEngines dockerOnly{appleWithoutPath, docker};
    EXPECT_EQ(dockerOnly.preferred(), docker);
    EXPECT_FALSE(dockerOnly.bothAvailable());

    EXPECT_EQ((ContainerRuntime::LocalEngines{}.preferred()), ContainerEngineStatus());
}

TEST(ContainerRuntime, SearchFoldersHintAndInstallerAddress)
{
    // HOME belongs to the whole process, so it is saved here and restored below. The check in
    // between is an EXPECT, which does not leave the test on failure, so the restoring line is
    // still reached.
    const QByteArray home = qgetenv("HOME");
    EXPECT_EQ(ContainerRuntime::searchDirectories(),
              QStringList({QStringLiteral("/usr/local/bin"), QString::fromLocal8Bit(home) + QStringLiteral("/.local/bin")}));
    // Without HOME the per-user folder is left out, instead of turning into "/.local/bin" at the
    // root. The changed result also shows that the variable is read again on a later call.
    qunsetenv("HOME");
    EXPECT_EQ(ContainerRuntime::searchDirectories(),
              QStringList({QStringLiteral("/usr/local/bin")}));
    qputenv("HOME", home);

    const QStringList lines = ContainerRuntime::installHint().split(QLatin1Char('\n'));
    // Has to be fatal, because both lines are indexed next.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral(u"Apple Container (macOS 26, Apple Silicon) \u2014 recommended, sandboxed:"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  download from https://")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(", install, then: container system start")));

    const QUrl& installer = ContainerRuntime::appleContainerInstallerURL();
    EXPECT_EQ(installer.scheme(), QStringLiteral("https"));
    EXPECT_EQ(installer.fileName(), QStringLiteral("container-1.0.0-installer-signed.pkg"));
    // Equal addresses show that both calls refer to one stored object, so holding the reference
    // above does not bind to a fresh copy.
    EXPECT_EQ(&installer, &ContainerRuntime::appleContainerInstallerURL());
}
