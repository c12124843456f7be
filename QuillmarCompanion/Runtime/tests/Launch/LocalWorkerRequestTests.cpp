// The phone's request for a worker on this Mac, run by a composed runtime over a home folder
// of the test's own: the worker's name and folder, the clone from a real git daemon, the
// agent configuration files, the refusals that leave nothing behind, and the terminal start
// through a recording terminal port. The direct start with a real agent is in the native
// tests.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/LocalWorkerRequest.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "adapters/Framework/tests/ScriptFolder.h"

#include "LocalWorkerFixture.h"
#include "QtPrinters.h"
#include "RuntimeFixture.h"
#include "TaskWait.h"
#include "support/HostOwnerFakes.h"

#include <QFileInfo>

#include <functional>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

// The whole sentence is compared, and it carries no cause: a dash at the front, a space in the
// address, ftp and http all end in these same words.
const QString kCloneFailure = QStringLiteral("Couldn't clone the repository. Check the token has access.");
// Only the front of the line. The refusal test appends the reason, as in "Couldn't create the
// worker folder: Not a directory", so the reason must follow the colon and the one space.
const QString kFolderFailure = QStringLiteral("Couldn't create the worker folder: ");

// The command is derived from the id so that a configuration file can be searched for it: the id
// "docs" gives "tool-docs", a text that the id and the name alone would not produce.
MCPServer localServer(const QString& id)
{
    MCPServer server;
    server.id = id;
    server.name = id;
    server.command = u"tool-" + id;
    return server;
}

// A terminal request of `runtime`, edited by `edit`.
LocalSpawn terminalSpawn(const QString& runtime, const std::function<void(LocalSpawn&)>& edit = {})
{
    LocalSpawn spawn;
    spawn.runtime = runtime;
    // With this flag the request ends in the terminal port. Over the recording port the test can
    // read what would have been opened from its list, without an agent program being installed.
    spawn.terminal = true;
    if (edit)
        edit(spawn);
    return spawn;
}

// Leaves the worker's folder unset. A caller that compares the whole record has to fill in
// host.macDirectory first, as the loop over the terminal cases does.
OpenedTerminal openedTerminal(AgentProvider provider, const QString& command, const QString& name, const QString& agentID,
                              std::optional<QString> modelProvider = std::nullopt, StringMap environment = {})
{
    OpenedTerminal opened;
    opened.provider = provider;
    opened.command = command;
    opened.name = name;
    opened.agentID = agentID;
    opened.modelProvider = std::move(modelProvider);
    opened.environment = std::move(environment);
    return opened;
}

QString readText(const QString& path)
{
    // A file that can't be opened reads as an empty text, so a missing configuration file fails
    // the contains check of its test and the remaining checks still run.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Composes a runtime over the home folder "home" inside the fixture's own folder. The member order
// matters: base is built from home, hub from terminals, and lines connects to the status service
// of hub, so moving one above what it uses would read an object not yet constructed.
class LocalWorkerTest : public ::testing::Test, protected RuntimeFixture {
protected:
    LocalWorkerTest()
    {
        // The body runs after the member initialisers, so hub is already composed at this point.
        // The home folder and HOME have to be in place before the first request, not before the
        // composition.
        QDir().mkpath(home);
        variables.set("HOME", home);
    }

    std::unique_ptr<CompanionRuntime> composeWith(std::shared_ptr<IWorkerTerminals> workerTerminals)
    {
        Environment environment{
            .basics = {clock, *defaults},
            .applicationSupport = folder.filePath(QStringLiteral("support")),
            .catalogMirrors = catalogMirrors,
            .knowledgeCuration = knowledgeCuration,
        };
        // The port decides how terminal requests end: the recording port collects them in its
        // opened list, while the shell test passes null and then finds a terminal owner among the
        // router's ports.
        environment.workerTerminals = std::move(workerTerminals);
        return quillmar::runtime::tests::composeHosted(std::move(environment));
    }

    void request(LocalSpawn spawn)
    {
        // Blocks until the spawn task has finished, so a test may check folders, status and opened
        // terminals right after the call. The limit of 60 seconds covers requests that run a real
        // git clone.
        runWithin(hub->launch().spawnLocalWorker(std::move(spawn)), std::chrono::seconds(60));
    }

    std::optional<QString> status() const { return hub->status().statusMessage(); }
    // Every status line set while the test ran, in order.
    QStringList statusLines() const { return *lines; }

    // Declared before the other members and therefore destroyed after them, so the changed
    // variables stay in force while hub is being torn down.
    quillmar::tests::EnvironmentOverride variables;
    const QString home = folder.filePath(QStringLiteral("home"));
    const QString base = home + u"/Quillmar";
    std::shared_ptr<RecordingTerminals> terminals = std::make_shared<RecordingTerminals>();
    std::unique_ptr<CompanionRuntime> hub = composeWith(terminals);
    // Built last because it needs a finished hub. The list is shared with the handler, so both
    // refer to one list. A test that replaces hub loses this connection, as it belongs to the
    // first runtime's status service; statusLines() then gets no further entries.
    std::shared_ptr<QStringList> lines = [this] {
        auto seen = std::make_shared<QStringList>();
        // The status service is also the context object, so the connection ends with it. A status
        // that was taken away is recorded as an empty text, which keeps the count of changes
        // right.
        QObject::connect(&hub->status(), &StatusService::statusMessageChanged, &hub->status(),
                         [this, seen] { seen->append(status().value_or(QString())); });
        return seen;
    }();
};

// Calls the free function with a home folder that need not exist: the result is worked out from
// the two texts.
TEST(NativeWorkspaceBase, BlankIsTheDefaultATildeIsTheHomeAndSlashesAreWrittenPlainly)
{
    const QString home = QStringLiteral("/home/ada");
    // Spaces and tabs count as blank, a line feed does not: " \t " gives the default folder, but
    // "\n" is kept as a path of its own, and "~/Work\n" keeps its line feed behind the expanded
    // home.
    const QList<std::pair<std::optional<QString>, QString>> cases{
        {std::nullopt, QStringLiteral("/home/ada/Quillmar")},
        {QStringLiteral(""), QStringLiteral("/home/ada/Quillmar")},
        {QStringLiteral(" \t "), QStringLiteral("/home/ada/Quillmar")},
        {QStringLiteral("~/Work"), QStringLiteral("/home/ada/Work")},
        {QStringLiteral("~/Work\n"), QStringLiteral("/home/ada/Work\n")},
        {QStringLiteral("\n"), QStringLiteral("\n")},
        {QStringLiteral("/srv/workers"), QStringLiteral("/srv/workers")},
        // Written with a trailing or doubled slash, the base is the same folder written plainly.
        {QStringLiteral("~/Quillmar/"), QStringLiteral("/home/ada/Quillmar")},
        {QStringLiteral("~//Work//"), QStringLiteral("/home/ada/Work")},
        {QStringLiteral("/srv//workers/"), QStringLiteral("/srv/workers")},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(nativeWorkspaceBase(stored, home), expected) << stored.value_or(QStringLiteral("(none)")).toStdString();
}

// The setting is changed on a runtime that is already composed, and the next call sees it. This
// holds the service to reading the base at the time of use and not once at composition.
TEST_F(LocalWorkerTest, TheBaseIsReadFromTheSettings)
{
    EXPECT_EQ(hub->launch().nativeWorkspaceBase(), base);
    defaults->setString(LaunchService::kNativeWorkspaceBaseKey.toString(), QStringLiteral("~/Work"));
    EXPECT_EQ(hub->launch().nativeWorkspaceBase(), home + u"/Work");

    // A request then makes its folder under the new base.
    request(terminalSpawn(QStringLiteral("codex")));
    EXPECT_TRUE(QFileInfo(home + u"/Work/codex").isDir());
}

TEST_F(LocalWorkerTest, NameFolderProviderAndTerminalArguments)
{
    // One request with the folder it must create and the terminal it must open. The folder stands
    // apart because it is checked on disk and also copied into the expected terminal.
    struct Case {
        LocalSpawn spawn;
        QString folder;
        OpenedTerminal expected;
    };
    // Three entries go in and one may come out: the loader variable LD_PRELOAD and the key without
    // a value must not reach the terminal's environment. The pi case below sends them and expects
    // the admitted map.
    const StringMap credentials{{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test")},
                                {QStringLiteral("LD_PRELOAD"), QStringLiteral("/tmp/evil.so")},
                                {QStringLiteral("EMPTY_KEY"), QString()}};
    const StringMap admitted{{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test")}};
    // The name, the folder and the agent id are derived separately. For example " team/alpha "
    // loses its outer spaces and becomes the name "team/alpha" and the folder "team_alpha", while
    // the agent id stays "claude-code", the runtime of the request.
    QList<Case> cases;
    // A blank name: the runtime as received names the worker and its folder.
    cases.append({terminalSpawn(QStringLiteral("Codex"), [](LocalSpawn& s) { s.name = QStringLiteral(" \n"); }),
                  base + u"/Codex",
                  openedTerminal(AgentProvider::codexCLI, QStringLiteral("codex"), QStringLiteral("Codex"),
                                 QStringLiteral("Codex"))});
    // Slashes stay in the name; the folder is one level below the base.
    cases.append({terminalSpawn(QStringLiteral("claude-code"), [](LocalSpawn& s) { s.name = QStringLiteral(" team/alpha "); }),
                  base + u"/team_alpha",
                  openedTerminal(AgentProvider::claudeCode, QStringLiteral("claude"), QStringLiteral("team/alpha"),
                                 QStringLiteral("claude-code"))});
    // "~" is the home folder; a relative path of two parts nests two folders under the base.
    cases.append({terminalSpawn(QStringLiteral("gemini"), [](LocalSpawn& s) { s.path = QStringLiteral("~/projects/w"); }),
                  home + u"/projects/w",
                  openedTerminal(AgentProvider::geminiCLI, QStringLiteral("gemini"), QStringLiteral("gemini"),
                                 QStringLiteral("gemini"))});
    // The case with a backend: "openrouter" must arrive as the model provider of the terminal,
    // next to the filtered credentials. The relative path "a/b" is resolved against the base, not
    // against the home.
    cases.append({terminalSpawn(QStringLiteral("pi"),
                                [&](LocalSpawn& s) {
                                    s.backend = QStringLiteral("openrouter");
                                    s.credentials = credentials;
                                    s.path = QStringLiteral("a/b");
                                }),
                  base + u"/a/b",
                  openedTerminal(AgentProvider::pi, QStringLiteral("pi"), QStringLiteral("pi"), QStringLiteral("pi"),
                                 QStringLiteral("openrouter"), admitted)});
    // Spaces are trimmed from the path, a line feed is not.
    cases.append({terminalSpawn(QStringLiteral("opencode"), [](LocalSpawn& s) { s.path = QStringLiteral("  ~/notes\n"); }),
                  home + u"/notes\n",
                  openedTerminal(AgentProvider::openCode, QStringLiteral("opencode"), QStringLiteral("opencode"),
                                 QStringLiteral("opencode"))});
    // A runtime of no known agent runs Claude Code in a plain shell.
    cases.append({terminalSpawn(QStringLiteral("mystery"), [](LocalSpawn& s) { s.name = QStringLiteral("Odd"); }),
                  base + u"/Odd",
                  openedTerminal(AgentProvider::claudeCode, QString(), QStringLiteral("Odd"), QStringLiteral("mystery"))});

    // Not const, because the expected folder is filled in here. The recorded terminals are cleared
    // before each request, so the size of 1 counts this case's terminal and not those of the cases
    // before it.
    for (Case& c : cases) {
        c.expected.host.macDirectory = c.folder;
        terminals->opened.clear();
        request(c.spawn);
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_TRUE(QFileInfo(c.folder).isDir());
        // Stops the test on a wrong count, since first() on an empty list is not allowed. The
        // status line is printed because a refused request leaves its reason there.
        ASSERT_EQ(terminals->opened.size(), 1) << status().value_or(QString()).toStdString();
        EXPECT_EQ(terminals->opened.first(), c.expected);
    }
    // Nothing was cloned or written: the nested folders hold nothing.
    EXPECT_EQ(pathsUnder(base + u"/a"), QStringList{QStringLiteral("b")});
}

// The runtime is matched without regard to case when the file is chosen, yet the folder keeps the
// text as received: "CODEX" writes .codex/config.toml inside a folder named CODEX.
TEST_F(LocalWorkerTest, TheAgentsConfigurationFileFollowsTheRuntime)
{
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("CODEX"), QStringLiteral(".codex/config.toml")},
        {QStringLiteral("Gemini"), QStringLiteral(".gemini/settings.json")},
        {QStringLiteral("pi"), QStringLiteral(".mcp.json")},
        {QStringLiteral("claude-code"), QStringLiteral(".mcp.json")},
    };
    for (const auto& [runtimeText, file] : cases) {
        LocalSpawn spawn = terminalSpawn(runtimeText);
        spawn.mcpServers = {localServer(QStringLiteral("docs"))};
        request(spawn);
        const QString folder = base + u'/' + runtimeText;
        // The listing holds folders as well as files, so a nested file brings its parent along:
        // ".codex/config.toml" expects ".codex" and then the file, while ".mcp.json" expects
        // itself alone.
        const QStringList expected = file.contains(u'/') ? QStringList{file.section(u'/', 0, 0), file} : QStringList{file};
        EXPECT_EQ(pathsUnder(folder), expected) << runtimeText.toStdString();
        EXPECT_TRUE(readText(folder + u'/' + file).contains(u"tool-docs")) << runtimeText.toStdString();
    }
    // Neither servers nor skills: the folder stays empty.
    request(terminalSpawn(QStringLiteral("Plain")));
    // The folder must exist as well as be empty: a request without anything to write still creates
    // the place where the worker runs.
    EXPECT_TRUE(QFileInfo(base + u"/Plain").isDir());
    EXPECT_EQ(pathsUnder(base + u"/Plain"), QStringList());
}

TEST_F(LocalWorkerTest, AnEmptyFolderIsClonedIntoAndTheRepositoryNameWinsOverThePath)
{
    GitDaemon daemon(folder.filePath(QStringLiteral("git")));
    ASSERT_TRUE(daemon.start());
    LocalSpawn spawn = terminalSpawn(QStringLiteral("claude-code"));
    // A path is given on purpose next to the address. The repository's name, "tool", must decide
    // the folder, and the folder named here must not even be created.
    spawn.path = QStringLiteral("~/ignored");
    spawn.gitURL = daemon.url();
    spawn.credentials = {{QStringLiteral("GITHUB_TOKEN"), QStringLiteral("ghp_never_shown")}};
    spawn.mcpServers = {localServer(QStringLiteral("docs"))};
    // Opened before the request so that the lines written during the clone, when the token is in
    // use, are among those searched at the end.
    RuntimeLogCapture log;

    request(spawn);

    const QString tree = base + u"/tool";
    // Newest commit first. Two subjects show that the history came over from the daemon.
    EXPECT_EQ(commitSubjects(tree), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    // The file sits in the cloned tree, so it has to be written after the clone: git refuses to
    // clone into a folder that already holds files.
    EXPECT_TRUE(readText(tree + u"/.mcp.json").contains(u"tool-docs"));
    EXPECT_FALSE(QFileInfo::exists(home + u"/ignored"));
    EXPECT_EQ(statusLines(), QStringList{QStringLiteral("Cloning tool\u2026")});
    ASSERT_EQ(terminals->opened.size(), 1);
    EXPECT_EQ(terminals->opened.first().host.macDirectory, tree);
    // The token is for git alone: it never reaches a log line or the terminal's environment.
    EXPECT_FALSE(log.lines.join(u'\n').contains(u"ghp_never_shown"));
}

TEST_F(LocalWorkerTest, AFolderHoldingFilesIsUsedAsItIs)
{
    // Neither address could be cloned from here: a clone attempt would fail the request.
    const QString tree = base + u"/tool";
    // Both addresses below name the repository "tool", one with a URL path and one in the
    // user@host:path form, so both requests lead to this folder.
    QDir().mkpath(tree);
    QFile mine(tree + u"/mine.txt");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.close();
    for (const QString& url : {QStringLiteral("https://example.invalid/owner/tool.git"),
                               QStringLiteral("git@example.invalid:owner/tool.git")}) {
        // The list is emptied for each address. An entry such as the cloning line would then
        // belong to the request just made, and none may appear.
        lines->clear();
        LocalSpawn spawn = terminalSpawn(QStringLiteral("claude-code"));
        spawn.gitURL = url;
        spawn.path = QStringLiteral("elsewhere");
        spawn.mcpServers = {localServer(QStringLiteral("docs"))};
        request(spawn);
        EXPECT_EQ(statusLines(), QStringList()) << url.toStdString();
    }
    // The servers are still written into a folder that was not cloned. The second request writes
    // the same .mcp.json again, so two requests leave one new file beside the user's own.
    EXPECT_EQ(pathsUnder(tree), (QStringList{QStringLiteral(".mcp.json"), QStringLiteral("mine.txt")}));
    EXPECT_FALSE(QFileInfo::exists(base + u"/elsewhere"));
    ASSERT_EQ(terminals->opened.size(), 2);
    EXPECT_EQ(terminals->opened.last().host.macDirectory, tree);
}

TEST_F(LocalWorkerTest, ARefusedCloneDeletesOnlyWhatTheRequestMade)
{
    RuntimeLogCapture log;
    // Each address is refused for its form: the first begins with a dash, which git would take for
    // an option, the second holds a space, and the last two use the schemes ftp and http.
    const QStringList urls{
        QStringLiteral("-uupload-pack=touch /tmp/x/tool"),
        QStringLiteral("git://127.0.0.1/to ol.git"),
        QStringLiteral("ftp://example.invalid/tool.git"),
        QStringLiteral("http://example.invalid/tool.git"),
    };
    for (const QString& url : urls) {
        LocalSpawn spawn = terminalSpawn(QStringLiteral("codex"));
        spawn.gitURL = url;
        spawn.credentials = {{QStringLiteral("GITHUB_TOKEN"), QStringLiteral("ghp_never_shown")}};
        request(spawn);
        EXPECT_EQ(status(), kCloneFailure) << url.toStdString();
        // The base did not exist: the request made it, and took it away again.
        EXPECT_FALSE(QFileInfo::exists(base)) << url.toStdString();
    }
    EXPECT_TRUE(terminals->opened.isEmpty());
    EXPECT_FALSE(log.lines.join(u'\n').contains(u"ghp_never_shown"));

    // An empty folder of the user's is kept.
    QDir().mkpath(base + u"/tool");
    // The same refusal as above with one difference: the folder was there before the request. What
    // decides about the deletion is who made the folder, not whether it is empty.
    LocalSpawn spawn = terminalSpawn(QStringLiteral("codex"));
    spawn.gitURL = QStringLiteral("ftp://example.invalid/tool.git");
    request(spawn);
    EXPECT_EQ(status(), kCloneFailure);
    EXPECT_TRUE(QFileInfo(base + u"/tool").isDir());
}

TEST_F(LocalWorkerTest, AFolderOutsideTheHomeOrTheBaseIsRefusedAndNothingIsMade)
{
    const QString outside = folder.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    // By its text "~/out/w" lies in the home folder, but the link leads out of it. The case holds
    // only if links are resolved before the folder is compared with the home.
    ASSERT_TRUE(QFile::link(outside, home + u"/out"));
    QFile blocker(home + u"/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Taken after the link and the blocking file were made, so that the comparison in the loop
    // shows what a request left behind and not the test's own preparations.
    const QStringList homeBefore = pathsUnder(home);

    struct Case {
        QString label;
        LocalSpawn spawn;
        QString reason;
    };
    const QString outsideReason = QStringLiteral("the folder must lie inside the home folder or the worker base folder.");
    const QString relativeReason = QStringLiteral("a relative folder must stay inside the worker base folder.");
    const QString nameReason = QStringLiteral("the worker's name gives no folder name of its own.");
    const auto at = [](const QString& path) {
        return terminalSpawn(QStringLiteral("codex"), [&](LocalSpawn& s) { s.path = path; });
    };
    const auto named = [](const QString& name) {
        return terminalSpawn(QStringLiteral("codex"), [&](LocalSpawn& s) { s.name = name; });
    };
    // The home and the base are refused themselves, as a worker needs a folder below one of them.
    // Relative paths are measured against the base, so "../x" gets its own reason, while
    // "~/../../etc" is first expanded and then found outside. The last case passes these rules and
    // fails when the folder is made, with the system's text as its reason.
    const QList<Case> cases{
        {QStringLiteral("home"), at(QStringLiteral("~")), outsideReason},
        {QStringLiteral("home with a slash"), at(QStringLiteral("~/")), outsideReason},
        {QStringLiteral("root"), at(QStringLiteral("/")), outsideReason},
        {QStringLiteral("climbing out of the base"), at(QStringLiteral("../x")), relativeReason},
        {QStringLiteral("climbing out of the home"), at(QStringLiteral("~/../../etc")), outsideReason},
        {QStringLiteral("a link out of the home"), at(QStringLiteral("~/out/w")), outsideReason},
        {QStringLiteral("the base itself"), at(QStringLiteral("~/Quillmar")), outsideReason},
        {QStringLiteral("a name of .."), named(QStringLiteral("..")), nameReason},
        {QStringLiteral("a name with NUL"), named(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), nameReason},
        {QStringLiteral("a repository named ."),
         terminalSpawn(QStringLiteral("codex"), [](LocalSpawn& s) { s.gitURL = QStringLiteral("git://127.0.0.1/."); }),
         QStringLiteral("the repository's name gives no folder name of its own.")},
        {QStringLiteral("a file in the way"), at(QStringLiteral("~/file/w")), QStringLiteral("Not a directory")},
    };
    for (const Case& c : cases) {
        request(c.spawn);
        EXPECT_EQ(status(), kFolderFailure + c.reason) << c.label.toStdString();
        EXPECT_EQ(pathsUnder(home), homeBefore) << c.label.toStdString();
    }
    // The refusals must not have made the folder "w" through the link either, which the listing of
    // the home might not show.
    EXPECT_EQ(pathsUnder(outside), QStringList());
    EXPECT_TRUE(terminals->opened.isEmpty());
}

TEST_F(LocalWorkerTest, AFolderThatCannotBeListedIsNeitherClonedNorDeleted)
{
    // The permission bits do not stop root, so the folder below would be listed and the refusal
    // could not be seen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    const QString locked = home + u"/locked";
    QDir().mkpath(locked);
    // Without permission bits the folder exists but can't be listed. Whether it is empty then
    // stays unknown, and a clone or a deletion would act on a guess.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    LocalSpawn spawn = terminalSpawn(QStringLiteral("codex"));
    spawn.path = QStringLiteral("~/locked");
    // The address ends in a slash and names no repository, so the path supplies the folder. Its
    // scheme is one that a clone refuses: had the clone been tried, the status would be the clone
    // failure and not the reading failure.
    spawn.gitURL = QStringLiteral("ftp://example.invalid/");
    request(spawn);
    // Given back before the checks, so that the folder can be cleaned up whatever they find.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(status(), QStringLiteral("Couldn't read the worker folder: Permission denied"));
    EXPECT_TRUE(QFileInfo(locked).isDir());
    EXPECT_TRUE(terminals->opened.isEmpty());
}

TEST_F(LocalWorkerTest, ATerminalRequestOpensAShellWorkerInTheClonedTree)
{
    GitDaemon daemon(folder.filePath(QStringLiteral("git")));
    ASSERT_TRUE(daemon.start());
    // Fixes the shell before the new runtime is composed, so that the answer to pwd does not
    // depend on the settings of the person running the test.
    variables.set("SHELL", QStringLiteral("/bin/bash"));
    // Replaces the runtime with the recording port by one that opens real terminals. The stores
    // and the handler below must be set on this new runtime.
    hub = composeWith(nullptr);
    // The attach step registers workers once the registry and the bus are open.
    const eventstore::EventStore store =
        quillmar::tests::runTask(eventstore::EventStore::open(folder.filePath(QStringLiteral("events.sqlite"))));
    Machine machine;
    machine.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000aa"));
    machine.name = QStringLiteral("desk");
    // The registry and the bus are opened over the same event store, and both are set before the
    // request, since the worker could not be listed without them.
    hub->stores().setRegistry(quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, clock)));
    hub->stores().setBus(std::make_shared<registry::EventBus>(store));
    QByteArray seen;
    QObject::connect(hub.get(), &CompanionRuntime::terminalOutput, hub.get(),
                     [&seen](const TerminalChunk& chunk) { seen += chunk.data; });
    // A runtime of no known agent opens a plain login shell.
    LocalSpawn spawn = terminalSpawn(QStringLiteral("mystery"));
    spawn.name = QStringLiteral("Tree");
    spawn.gitURL = daemon.url();
    request(spawn);

    const QString tree = base + u"/tool";
    EXPECT_EQ(commitSubjects(tree), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    const QList<Worker> workers = hub->directory().workers();
    ASSERT_EQ(workers.size(), 1) << status().value_or(QString()).toStdString();
    EXPECT_EQ(workers.first().metadata.value_or(StringMap{}).value(QStringLiteral("terminal")), QStringLiteral("pty"));
    // The terminal is reached through the router's port and the name "main", so the check also
    // covers that the shell was registered under the new worker's id.
    const std::shared_ptr<IWorkerTerminals> owner = hub->router().ports().terminals.shared();
    const std::shared_ptr<terminal::TerminalDriver> driver = owner->terminalDriver(workers.first().id, QStringLiteral("main"));
    ASSERT_NE(driver, nullptr);
    // A carriage return is what the Enter key sends to a terminal; it makes the shell run the
    // line.
    driver->writeInput(QByteArrayLiteral("pwd\r"));
    // The terminal turns the line feed after the answer into "\r\n", and asking for it keeps a
    // prompt that merely shows the path from matching. The canonical path is used because the test
    // folder may itself be reached through a link.
    const QByteArray wanted = QFileInfo(tree).canonicalFilePath().toUtf8() + "\r\n";
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return seen.contains(wanted); }, 60000)) << seen.toStdString();
    // The output handler writes into seen by reference, so the worker is stopped while seen still
    // exists.
    runWithin(hub->fleet().adapters().value(workers.first().id).adapter->stop(), std::chrono::seconds(10));
}

} // namespace
} // namespace quillmar::runtime::tests
