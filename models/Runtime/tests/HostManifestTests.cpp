/*
 * Checks how a host manifest is read and written as JSON, how its capabilities are queried, and
 * what the manifest for the local machine contains. Decoding requires only the host name and fills
 * in the rest, but a value of the wrong type still fails the whole manifest. Capabilities are
 * plain texts kept in order, and the queries compare them exactly. The last test takes its
 * expected kernel and architecture from the running system, so it isn't tied to one platform.
 */
#include "models/Runtime/RuntimeHostManifest.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QSysInfo>

#include <sys/utsname.h>

using namespace quillmar;

namespace {

// QJsonObject returns its keys sorted, so expected lists must be alphabetical whatever the order
// of the fields.
QStringList hostManifestKeys(const RuntimeHostManifest& manifest)
{
    return toJson(manifest).toObject().keys();
}

RuntimeHostManifest hostManifestWith(QList<QString> capabilities)
{
    RuntimeHostManifest manifest;
    manifest.host = QStringLiteral("lab-box");
    manifest.capabilities = std::move(capabilities);
    return manifest;
}

} // namespace

TEST(HostManifest, DecodingIsLenientExceptForTheName)
{
    const auto minimal = decodeJson<RuntimeHostManifest>(R"({"host":"lab-box"})");
    EXPECT_EQ(minimal.host, QStringLiteral("lab-box"));
    EXPECT_TRUE(minimal.capabilities.isEmpty());
    EXPECT_TRUE(minimal.arch.isEmpty());
    EXPECT_TRUE(minimal.os.isEmpty());
    EXPECT_EQ(minimal.kernel, std::nullopt);
    EXPECT_EQ(minimal.version, std::nullopt);
    EXPECT_TRUE(minimal.addresses.isEmpty());
    // An empty arch and an empty capability list are still written, whereas an empty os is left
    // out although it is also a plain string. Readers can therefore count on these three keys.
    EXPECT_EQ(hostManifestKeys(minimal), (QStringList{QStringLiteral("arch"), QStringLiteral("capabilities"), QStringLiteral("host")}));
    EXPECT_EQ(toJson(minimal).toObject().value(u"capabilities"), QJsonValue(QJsonArray{}));
    EXPECT_EQ(toJson(minimal).toObject().value(u"arch"), QJsonValue(QString()));

    const auto nulls = decodeJson<RuntimeHostManifest>(
        R"({"host":"h","version":null,"kernel":null,"os":null,"addresses":null,"capabilities":null,"extra":[1]})");
    // The values go by position: host, capabilities, arch, version, addresses, os, kernel. Nulls
    // end up as the same empty values as missing keys, and "extra" is dropped.
    EXPECT_EQ(nulls, (RuntimeHostManifest{QStringLiteral("h"), {}, {}, std::nullopt, {}, {}, std::nullopt}));

    // One bad list element is enough to fail: the 2 next to "terminal" rejects the manifest
    // instead of being skipped. The version has to be a whole number, so both "2" and 1.5 are
    // refused.
    const char* failing[] = {
        R"({})",
        R"({"host":null})",
        R"({"host":"h","arch":3})",
        R"({"host":"h","version":"2"})",
        R"({"host":"h","version":1.5})",
        R"({"host":"h","capabilities":["terminal",2]})",
        R"({"host":"h","addresses":"10.0.0.1"})",
    };
    for (const char* json : failing)
        EXPECT_THROW((void)decodeJson<RuntimeHostManifest>(json), DecodingError) << json;
}

TEST(HostManifest, RoundTripKeepsEveryField)
{
    // Every field is set, so all seven keys must appear and a field forgotten in either direction
    // breaks the comparison.
    const RuntimeHostManifest full{QStringLiteral("lab-box"),  {QStringLiteral("terminal"), QStringLiteral("node")}, QStringLiteral("x86_64"), 7,
                                   {QStringLiteral("10.0.0.2")}, QStringLiteral("ubuntu"), QStringLiteral("Linux")};
    EXPECT_EQ(decodeJson<RuntimeHostManifest>(encodeJson(full)), full);
    EXPECT_EQ(hostManifestKeys(full).size(), 7);

    RuntimeHostManifest reordered = full;
    reordered.capabilities = {QStringLiteral("node"), QStringLiteral("terminal")};
    EXPECT_NE(reordered, full) << "capability order is part of the manifest";
    // Two equal manifests collapse into one member, which needs a hash that agrees with equality.
    EXPECT_EQ(QSet<RuntimeHostManifest>({full, full}).size(), 1);
}

TEST(HostManifest, CapabilityQueries)
{
    struct Case {
        QList<QString> capabilities;
        bool workerReady;
        bool git;
    };
    // A worker needs both "terminal" and "node". Matching is exact, so a capital letter or a
    // trailing space makes a capability count as absent, and git has no part in readiness.
    const Case cases[] = {
        {{QStringLiteral("terminal"), QStringLiteral("node")}, true, false},
        {{QStringLiteral("Terminal"), QStringLiteral("node")}, false, false},
        {{QStringLiteral("terminal "), QStringLiteral("node")}, false, false},
        {{QStringLiteral("terminal"), QStringLiteral("git"), QStringLiteral("burrowkit")}, false, true},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        const RuntimeHostManifest manifest = hostManifestWith(c.capabilities);
        EXPECT_EQ(manifest.isWorkerReady(), c.workerReady) << QStringList(c.capabilities).join(u',').toStdString();
        EXPECT_EQ(manifest.hasGit(), c.git);
    }

    const RuntimeHostManifest nodeOnly = hostManifestWith({QStringLiteral("node")});
    // The result follows the requested list and keeps its duplicates: "terminal" is asked for
    // twice and comes back twice, while "node" is present and drops out.
    EXPECT_EQ(nodeOnly.missingCapabilities({QStringLiteral("terminal"), QStringLiteral("node"), QStringLiteral("terminal")}),
              (QList<QString>{QStringLiteral("terminal"), QStringLiteral("terminal")}));
    EXPECT_TRUE(nodeOnly.missingCapabilities({}).isEmpty());
    EXPECT_TRUE(hostManifestWith({QStringLiteral("corrandel")}).supports(u"corrandel"));
}

TEST(HostManifest, ThisMachineKeepsItsPeerNameAndReportsItsRealKernel)
{
    struct utsname names {};
    // A fatal check, because the system name read next is only meaningful if the call succeeded.
    ASSERT_EQ(::uname(&names), 0);
    const QString kernel = QString::fromUtf8(names.sysname);

    // The host name stays "mac-local" on any platform the test runs on, while the kernel is the
    // one uname reports. On Linux the two therefore disagree, and that is expected.
    const RuntimeHostManifest plain = RuntimeHostManifest::thisMac(RuntimeHostManifest::thisMachineArchitecture());
    EXPECT_EQ(plain.host, QStringLiteral("mac-local"));
    EXPECT_EQ(plain.capabilities, (QList<QString>{QStringLiteral("terminal"), QStringLiteral("git"), QStringLiteral("node")}));
    EXPECT_FALSE(plain.hasBurrowkit());
    EXPECT_EQ(plain.arch, QSysInfo::currentCpuArchitecture());
    EXPECT_FALSE(plain.arch.isEmpty());
    EXPECT_EQ(plain.kernel, kernel);

    // The architecture is taken as passed in, even if the machine has another one, and the flag
    // adds "burrowkit" at the end of the usual three capabilities.
    const RuntimeHostManifest withLease = RuntimeHostManifest::thisMac(QStringLiteral("arm64"), true);
    EXPECT_EQ(withLease.capabilities, (QList<QString>{QStringLiteral("terminal"), QStringLiteral("git"), QStringLiteral("node"), QStringLiteral("burrowkit")}));
    EXPECT_TRUE(withLease.isWorkerReady());
    EXPECT_EQ(withLease.arch, QStringLiteral("arm64"));
    // Fields that thisMac leaves unset don't show up as empty values in the JSON; their keys are
    // missing.
    const QJsonObject json = toJson(withLease).toObject();
    EXPECT_FALSE(json.contains(u"os"));
    EXPECT_FALSE(json.contains(u"version"));
    EXPECT_FALSE(json.contains(u"addresses"));
    EXPECT_EQ(json.value(u"kernel").toString(), kernel);
}
