/*
 * Checks where an agent program is found and how its version is learned and remembered, using
 * small shell scripts in the fixture's folders. A typical test writes scripts, asks `AgentLookup`,
 * changes a file or an environment variable and asks again. The cache tests have each script
 * append a line to a file when it runs, because a remembered answer and a fresh one can read the
 * same and only the count tells them apart. The cache is installed for the whole of `AgentLookup`,
 * so those tests take it out again when they end.
 */
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/AgentVersionCache.h"

#include "ScriptFolder.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

using namespace quillmar;
using namespace quillmar::adapters;
using namespace quillmar::tests;

namespace {

using AgentLookupTest = ProgramFolderTest;

TEST_F(AgentLookupTest, ThePathAnswerBeatsAFixedFolder)
{
    const QString onPath = scripts.write(QStringLiteral("path/qm-agent"), "echo path\n");
    const QString inHome = scripts.write(QStringLiteral("home/.local/bin/qm-agent"), "echo home\n");
    EXPECT_EQ(runWithin(AgentLookup::which(QStringLiteral("qm-agent")), kTaskLimit), onPath);
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit), onPath);

    // With the PATH copy gone the two calls part: `which` has no further place to look, while
    // `locate` goes on to the fixed folders.
    QFile::remove(onPath);
    EXPECT_EQ(runWithin(AgentLookup::which(QStringLiteral("qm-agent")), kTaskLimit), std::nullopt);
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit), inHome);
}

TEST_F(AgentLookupTest, ABlankPathAnswerIsNoAnswer)
{
    // "/usr/bin/env which" finds this "which" first on the PATH.
    scripts.write(QStringLiteral("path/which"), "printf '  \\n\\t \\n'\n");
    EXPECT_EQ(runWithin(AgentLookup::which(QStringLiteral("sh")), kTaskLimit), std::nullopt);
    // Now the output is a proper path and the exit status 1 alone rules it out; the script before
    // succeeded but printed only white space.
    scripts.write(QStringLiteral("path/which"), "echo /bin/sh; exit 1\n");
    EXPECT_EQ(runWithin(AgentLookup::which(QStringLiteral("sh")), kTaskLimit), std::nullopt);
}

TEST_F(AgentLookupTest, WithoutHomeItsLocalBinDropsOut)
{
    const QString home = scripts.filePath(QStringLiteral("home"));
    const QString inHome = scripts.write(QStringLiteral("home/.local/bin/qm-agent"), "echo home\n");
    EXPECT_TRUE(AgentLookup::fixedCandidates(QStringLiteral("qm-agent")).contains(inHome));
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit), inHome);

    environment.set("HOME", std::nullopt);
    // Comparing the whole list also fixes its order, `/usr/local/bin` before the extra folders,
    // and shows that no entry is built from an empty home.
    EXPECT_EQ(AgentLookup::fixedCandidates(QStringLiteral("qm-agent"), {QStringLiteral("/extra")}),
              (QStringList{QStringLiteral("/usr/local/bin/qm-agent"), QStringLiteral("/extra/qm-agent")}));
    // The script under `home` still exists, so finding none means that folder was not searched.
    // This expects the machine to have no `qm-agent` in its own fixed folders.
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit), std::nullopt);
}

TEST_F(AgentLookupTest, TheSetUpsAgentsFolderComesRightAfterThePathAnswer)
{
    const QString installed = scripts.write(QStringLiteral("checkout/node_modules/.bin/qm-agent"), "echo installed\n");
    const QString inHome = scripts.write(QStringLiteral("home/.local/bin/qm-agent"), "echo home\n");
    const QString folder = scripts.filePath(QStringLiteral("checkout/node_modules/.bin"));
    // Set with a trailing slash, but the folder is expected back without one, so that candidates
    // compare equal to the plain path.
    environment.set("QUILLMAR_AGENT_PROGRAMS", folder + u'/');
    EXPECT_EQ(AgentLookup::installedAgentsFolder(), folder);
    EXPECT_EQ(AgentLookup::fixedCandidates(QStringLiteral("qm-agent")).first(), installed);
    // No copy is on the PATH here, so the search reaches the fixed candidates, where the installed
    // program wins over the one in the home folder.
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit), installed);

    // A relative folder would depend on where the program was started: it is not searched.
    environment.set("QUILLMAR_AGENT_PROGRAMS", QStringLiteral("checkout/node_modules/.bin"));
    EXPECT_EQ(AgentLookup::installedAgentsFolder(), std::nullopt);
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit), inHome);
}

TEST_F(AgentLookupTest, AProgramInNpmsGlobalBinIsFound)
{
    const QString viaVariable = scripts.write(QStringLiteral("npm-prefix/bin/qm-agent"), "echo npm\n");
    environment.set("NPM_CONFIG_PREFIX", scripts.filePath(QStringLiteral("npm-prefix")));
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit), viaVariable);

    // The program under `npm-prefix` stays on disk; without the variable the prefix has to come
    // from `.npmrc` instead.
    environment.set("NPM_CONFIG_PREFIX", std::nullopt);
    const QString viaNpmrc = scripts.write(QStringLiteral("home/.npm-global/bin/qm-agent"), "echo npm\n");
    QFile npmrc(scripts.filePath(QStringLiteral("home/.npmrc")));
    ASSERT_TRUE(npmrc.open(QIODevice::WriteOnly));
    // The prefix is not on the first line, has spaces around the equals sign and starts with a
    // tilde. It should still be read as the home folder's `.npm-global`, with `bin` added.
    npmrc.write("fund=false\nprefix = ~/.npm-global\n");
    // Closing writes out the buffered text; the lookup below opens the file on its own and could
    // otherwise find it empty.
    npmrc.close();
    EXPECT_EQ(AgentLookup::npmGlobalBin(), scripts.filePath(QStringLiteral("home/.npm-global/bin")));
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit), viaNpmrc);
}

TEST_F(AgentLookupTest, VersionProbeTable)
{
    // Only the outer white space is trimmed, and output of nothing else is no version. Unlike in
    // `which`, a failing exit status does not discard the answer, so `4.5.6` counts despite status
    // 2. Octal 377 is the byte 0xFF, which is never valid in UTF-8 and becomes the replacement
    // character.
    const struct {
        const char* name;
        QByteArray body;
        std::optional<QString> version;
    } cases[] = {
        {"plain", "echo '  1.2.3 (build)  '\n", QStringLiteral("1.2.3 (build)")},
        {"blank", "printf '\\n  \\n'\n", std::nullopt},
        {"failing", "echo 4.5.6; exit 2\n", QStringLiteral("4.5.6")},
        {"lossy", "printf 'v\\377\\n'\n", QStringLiteral("v\uFFFD")},
    };
    for (const auto& item : cases) {
        const QString program = scripts.write(QString::fromLatin1(item.name), item.body);
        EXPECT_EQ(runWithin(AgentLookup::probeVersion(program), kTaskLimit), item.version) << item.name;
    }
    // A program that does not exist gives no version rather than an error.
    EXPECT_EQ(runWithin(AgentLookup::probeVersion(scripts.filePath(QStringLiteral("missing"))), kTaskLimit), std::nullopt);
}

// With a cache, a program unchanged since its probe is not run again, at the next start too;
// one whose package.json changed is; a failing run is not remembered; and an entry is not taken
// for another file, even one of the same bytes.
TEST_F(AgentLookupTest, AVersionIsRememberedForTheUnchangedProgramAlone)
{
    const QString runs = scripts.filePath(QStringLiteral("runs"));
    // A missing file counts as 0, which is the state before the first run.
    const auto runCount = [&] {
        QFile file(runs);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    const QByteArray counted = "echo run >> '" + QFile::encodeName(runs) + "'\n";
    const QString program = scripts.write(QStringLiteral("pkg/bin/qm-agent"), counted + "echo 1.2.3\n");
    scripts.write(QStringLiteral("pkg/package.json"), "1.2.3");
    const QString cacheFile = scripts.filePath(QStringLiteral("versions.json"));
    AgentLookup::setVersionCache(std::make_shared<AgentVersionCache>(cacheFile));
    // Runs on every way out of the test, so later tests do not meet a cache whose file belongs to
    // this one.
    const auto uninstall = qScopeGuard([] { AgentLookup::setVersionCache(nullptr); });
    const auto probe = [](const QString& path) { return runWithin(AgentLookup::probeVersion(path), kTaskLimit); };

    EXPECT_EQ(probe(program), QStringLiteral("1.2.3"));
    EXPECT_EQ(probe(program), QStringLiteral("1.2.3"));
    EXPECT_EQ(runCount(), 1);
    // A new cache object on the same file knows only what was saved, so a count still at 1 proves
    // the entry reached the disk.
    AgentLookup::setVersionCache(std::make_shared<AgentVersionCache>(cacheFile));
    EXPECT_EQ(probe(program), QStringLiteral("1.2.3"));
    EXPECT_EQ(runCount(), 1);

    // The program itself is untouched and answers `1.2.3` again, so only the count shows that it
    // was asked. The new text is also longer, 14 bytes against 5, so the change does not rest on
    // the time stamp alone.
    scripts.write(QStringLiteral("pkg/package.json"), "1.2.4 and more");
    EXPECT_EQ(probe(program), QStringLiteral("1.2.3"));
    EXPECT_EQ(runCount(), 2);

    // The same bytes under another path: the third run shows that the content alone does not
    // identify a program.
    const QString twin = scripts.write(QStringLiteral("twin/qm-agent"), counted + "echo 1.2.3\n");
    EXPECT_EQ(probe(twin), QStringLiteral("1.2.3"));
    EXPECT_EQ(runCount(), 3);

    const QString failing = scripts.write(QStringLiteral("failing/qm-agent"), counted + "echo 4.5.6; exit 2\n");
    EXPECT_EQ(probe(failing), QStringLiteral("4.5.6"));
    EXPECT_EQ(probe(failing), QStringLiteral("4.5.6"));
    // Both probes of the failing script ran it, taking the count from 3 to 5, although each gave a
    // version.
    EXPECT_EQ(runCount(), 5);
}

// That an unchanged program gave no version is remembered too, at the next start as well, and
// each change is looked at: a changed program is asked again and its answer replaces what was
// remembered. A run that failed, or a program that could not be started, is not remembered.
TEST_F(AgentLookupTest, NoVersionIsRememberedForTheUnchangedProgramAlone)
{
    enum class Change { rewrite, makeExecutable, none };
    // Each run count covers two probes with a restart between them, and `laterRuns` includes the
    // first pair. A remembered outcome adds one run per pair and a forgotten one adds two, so the
    // failing run goes from 2 to 4. The script that cannot be started adds none until it is made
    // executable, then one.
    const struct {
        const char* name;
        QByteArray before;
        AgentLookup::VersionProbe probe;
        Change change;
        QByteArray after;
        std::optional<QString> firstVersion;
        int firstRuns;
        std::optional<QString> laterVersion;
        int laterRuns;
    } cases[] = {
        {"no answer in time", "sleep 60 &\nwait\n", AgentLookup::VersionProbe::mayServe(), Change::rewrite,
         "echo 1.4.0\n", std::nullopt, 1, QStringLiteral("1.4.0"), 2},
        {"blank answer", "printf '\\n'\n", {}, Change::rewrite, "printf '  \\n'\n", std::nullopt, 1,
         std::nullopt, 2},
        {"failing run", "exit 3\n", {}, Change::none, {}, std::nullopt, 2, std::nullopt, 4},
        {"not started", "echo 1.6.0\n", {}, Change::makeExecutable, {}, std::nullopt, 0, QStringLiteral("1.6.0"), 1},
    };
    const QString cacheFile = scripts.filePath(QStringLiteral("versions.json"));
    const auto uninstall = qScopeGuard([] { AgentLookup::setVersionCache(nullptr); });
    // A new cache on the same file: the next start.
    const auto restart = [&] { AgentLookup::setVersionCache(std::make_shared<AgentVersionCache>(cacheFile)); };
    for (const auto& item : cases) {
        const QString name = QString::fromLatin1(item.name).replace(u' ', u'-');
        const QString runs = scripts.filePath(name + QStringLiteral(".runs"));
        const auto runCount = [&] {
            QFile file(runs);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
        };
        const QByteArray counted = "echo run >> '" + QFile::encodeName(runs) + "'\n";
        const QString program = scripts.write(name + QStringLiteral("/qm-agent"), counted + item.before);
        const auto probe = [&] {
            return runWithin(AgentLookup::probeVersion(program, process::CommandRunner::live(), item.probe), kTaskLimit);
        };
        // Taking away the execute permission leaves the content readable but keeps the script from
        // starting, hence no line in its runs file.
        if (item.change == Change::makeExecutable) {
            ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }

        restart();
        EXPECT_EQ(probe(), item.firstVersion) << item.name;
        restart();
        EXPECT_EQ(probe(), item.firstVersion) << item.name;
        EXPECT_EQ(runCount(), item.firstRuns) << item.name;

        // The blank answer is replaced by another blank one, so the version stays none and only
        // the second run shows that the change was noticed.
        if (item.change == Change::rewrite)
            scripts.write(name + QStringLiteral("/qm-agent"), counted + item.after);
        if (item.change == Change::makeExecutable) {
            ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner));
        }
        // No restart comes before this probe: the cache already in use has to notice the change
        // itself. The probe after the restart then checks that the new outcome was saved.
        EXPECT_EQ(probe(), item.laterVersion) << item.name;
        restart();
        EXPECT_EQ(probe(), item.laterVersion) << item.name;
        EXPECT_EQ(runCount(), item.laterRuns) << item.name;
    }

    // An entry without a version has none at all, which a reader knowing only versions skips.
    QFile file(cacheFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Entries are keyed by the program's full path. The cases share one cache file, so the entry
    // of the blank answer is still there after the later cases.
    const QJsonObject entry = QJsonDocument::fromJson(file.readAll())
                                  .object()
                                  .value(QStringLiteral("programs"))
                                  .toObject()
                                  .value(scripts.filePath(QStringLiteral("blank-answer/qm-agent")))
                                  .toObject();
    EXPECT_EQ(entry.value(QStringLiteral("noVersion")), QJsonValue(true));
    EXPECT_FALSE(entry.contains(QStringLiteral("version")));
}

TEST_F(AgentLookupTest, AProgramHangingOnVersionIsFoundWithoutOneAndLeftNotRunning)
{
    const QByteArray mark = markChildren(environment);
    // The shell waits for a `sleep` in the background, so ending the shell alone would leave a
    // marked process behind. The line printed before the hang must not be taken for a version.
    scripts.write(QStringLiteral("path/qm-agent"), "echo started\nsleep 60 &\nwait\n");
    const auto path = runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kTaskLimit);
    // Has to stop the test here, as the path is dereferenced below.
    ASSERT_TRUE(path);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(runWithin(AgentLookup::probeVersion(*path, process::CommandRunner::live(),
                                                   AgentLookup::VersionProbe::mayServe()),
                        kTaskLimit),
              std::nullopt);
    // The lower bound shows that the probe really waited for an answer; a script that failed to
    // start would also give none, but at once.
    EXPECT_GE(timer.elapsed(), 1900);
    // Polled because a stopped process may take a moment to disappear.
    EXPECT_TRUE(waitUntil([&] { return processesMarkedWith(mark).isEmpty(); }, 60000));
}

} // namespace
