// Terminal workers on this computer: the launch rules as one table, then real login shells in
// real pseudo-terminals and the fake terminal-session server's real panes, opened by the owner
// of the terminals over recording ports for the attach step, the tag maps and the status line.

#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalWorkers.h"

#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Framework/tests/ScriptFolder.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "adapters/Terminal/PTYWorkerHandle.h"
#include "QuillmarCore/tests/agents/AgentRun.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using Map = QMap<QString, QString>;

// Calls the planning functions directly, so nothing is started and the folder /nowhere/w need not
// exist. Each row pairs the inputs of one launch with the whole plan expected from it.
TEST(TerminalWorkerPlan, theLaunchOfACommandOrAShell)
{
    // The first six fields are the label and what goes into the plan; the rest are what must come
    // out. The table fixes the order in which environments are laid: base first, then a TERM when
    // the base has none or an empty one, and a credential in place of a base entry of the same
    // name.
    struct Row {
        const char* label;
        AgentProvider provider;
        QString command;
        QString name;
        Map base;
        Map credentials;
        QString title;
        QStringList args;
        // The first word of the command, or the file name of the shell when the command is blank:
        // "claude --model x" gives "claude", and no command with /bin/bash gives "bash".
        QString marker;
        // True needs both the Claude Code provider and a command. The row with codex fails the
        // first condition and the shell rows fail the second, although their provider is
        // claudeCode.
        bool claudeCode;
        // Empty means that the metadata must not hold the key at all, which is not the same as
        // holding an empty value.
        std::optional<QString> terminalAgent;
        Map environment;
    };
    // A base without TERM, so the rows that use it show the default being added while PATH passes
    // through unchanged.
    const Map noTerm{{u"PATH"_s, u"/bin"_s}};
    // Traced for the second row: "  claude --model x \n" is trimmed to "claude --model x", which
    // becomes the title because the name is blank. The arguments become -ilc and "exec claude
    // --model x", where exec lets the program take the place of the shell process. A blank command
    // gives only -il, an interactive login shell.
    const QList<Row> rows{
        {"a blank name and no command", AgentProvider::claudeCode, u""_s, u"  \n"_s, noTerm, {}, u"Shell"_s,
         {u"-il"_s}, u"bash"_s, false, std::nullopt, {{u"PATH"_s, u"/bin"_s}, {u"TERM"_s, u"xterm-256color"_s}}},
        {"claude with arguments", AgentProvider::claudeCode, u"  claude --model x \n"_s, u""_s, noTerm, {},
         u"claude --model x"_s, {u"-ilc"_s, u"exec claude --model x"_s}, u"claude"_s, true, u"claude"_s,
         {{u"PATH"_s, u"/bin"_s}, {u"TERM"_s, u"xterm-256color"_s}}},
        {"a command of another provider is not tagged", AgentProvider::codexCLI, u"codex"_s, u"Nova"_s, noTerm, {},
         u"Nova"_s, {u"-ilc"_s, u"exec codex"_s}, u"codex"_s, false, u"codex"_s,
         {{u"PATH"_s, u"/bin"_s}, {u"TERM"_s, u"xterm-256color"_s}}},
        {"a shell is never tagged", AgentProvider::claudeCode, u""_s, u"Ada"_s, noTerm, {}, u"Ada"_s, {u"-il"_s},
         u"bash"_s, false, std::nullopt, {{u"PATH"_s, u"/bin"_s}, {u"TERM"_s, u"xterm-256color"_s}}},
        {"TERM given is kept; the credential wins a name", AgentProvider::claudeCode, u"claude"_s, u""_s,
         {{u"TERM"_s, u"vt100"_s}, {u"ANTHROPIC_API_KEY"_s, u"from-caller"_s}},
         {{u"ANTHROPIC_API_KEY"_s, u"from-store"_s}}, u"claude"_s, {u"-ilc"_s, u"exec claude"_s}, u"claude"_s, true,
         u"claude"_s, {{u"TERM"_s, u"vt100"_s}, {u"ANTHROPIC_API_KEY"_s, u"from-store"_s}}},
        {"an empty TERM is set", AgentProvider::claudeCode, u""_s, u""_s, {{u"TERM"_s, u""_s}}, {}, u"Shell"_s,
         {u"-il"_s}, u"bash"_s, false, std::nullopt, {{u"TERM"_s, u"xterm-256color"_s}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const terminalworkers::Plan plan =
            terminalworkers::plan(row.provider, row.command, row.name, u"/nowhere/w"_s, u"/bin/bash"_s, row.base,
                                  row.credentials);
        EXPECT_EQ(plan.title, row.title);
        EXPECT_EQ(plan.executable, u"/bin/bash"_s);
        EXPECT_EQ(plan.args, row.args);
        EXPECT_EQ(plan.processMarker, row.marker);
        EXPECT_EQ(plan.claudeCode, row.claudeCode);
        EXPECT_EQ(plan.environment, row.environment);
        EXPECT_EQ(plan.folder, u"/nowhere/w"_s);
        EXPECT_EQ(plan.metadata.value(u"terminal"_s), u"pty"_s);
        EXPECT_EQ(plan.metadata.value(u"host"_s), u"mac"_s);
        // Presence is checked apart from the value, since value() gives an empty string for a
        // missing key too. The value is compared only when the row has one, because an empty
        // optional must not be dereferenced.
        EXPECT_EQ(plan.metadata.contains(u"terminalAgent"_s), row.terminalAgent.has_value());
        if (row.terminalAgent) {
            EXPECT_EQ(plan.metadata.value(u"terminalAgent"_s), *row.terminalAgent);
        }
    }
    // The runtime names the agent, never the worker.
    const terminalworkers::Plan nova =
        terminalworkers::plan(AgentProvider::codexCLI, u"codex"_s, u"Nova"_s, u"/w"_s, {}, {}, {});
    EXPECT_EQ(nova.title, u"Nova"_s);
    EXPECT_EQ(nova.runtimeName, u"Codex CLI"_s);
    // A blank command decides before the provider does, so claudeCode with " \n" is still "Shell".
    // For an external provider the name is the last path part of the first word:
    // "/usr/local/bin/htop -d 5" gives "htop".
    const struct {
        AgentProvider provider;
        QString command;
        QString runtime;
    } runtimes[] = {
        {AgentProvider::claudeCode, u" claude --model x "_s, u"Claude Code"_s},
        {AgentProvider::geminiCLI, u"gemini"_s, u"Gemini CLI"_s},
        {AgentProvider::claudeCode, u" \n"_s, u"Shell"_s},
        {AgentProvider::external, u"/usr/local/bin/htop -d 5"_s, u"htop"_s},
    };
    for (const auto& row : runtimes)
        EXPECT_EQ(terminalworkers::runtimeName(row.provider, row.command), row.runtime) << row.command.toStdString();
    // Without SHELL the shell is zsh.
    EXPECT_EQ(terminalworkers::plan(AgentProvider::claudeCode, {}, {}, u"/w"_s, {}, {}, {}).executable, u"/bin/zsh"_s);
    // The hex escape ends at the bracket, so the text holds one ESC character followed by "[2J".
    // Quotes and spaces, as in the next check, are no reason to refuse; an empty optional means
    // the command is accepted.
    EXPECT_EQ(terminalworkers::commandRefusal(u"claude\x1b[2J"_s), u"the command holds a control character"_s);
    EXPECT_EQ(terminalworkers::commandRefusal(u"claude --x 'a b'"_s), std::nullopt);
}

// What the opening handed the attach step.
struct Attached {
    // Shared ownership keeps the adapter reachable after the opening has ended, so tests can
    // inspect it and the fixture can stop it.
    std::shared_ptr<adapters::AgentAdapter> adapter;
    TerminalAttachRequest request;
};

// Runs a real TerminalService whose surroundings are callbacks into this fixture. A call to open()
// goes through the service, which asks for credentials and the environment, then hands an adapter
// to attach(); that records it and starts it, and what the terminal prints comes back into the
// output map. The callbacks capture this fixture and read its fields at the time of the call, so a
// test can change a field between two openings.
class TerminalWorkerTest : public ::testing::Test {
protected:
    TerminalWorkerTest()
    {
        // Login shells read their profile from HOME, so the temporary folder keeps the profile of
        // the user running the tests out of the results and lets a test put its own there.
        variables.set("HOME", home.path());
        // The member initialisers have already run here, so the path is set; the folder itself
        // still has to be made before a terminal can open in it.
        QDir().mkpath(work);
        adapters::HostEnvironment::Setup setup;
        setup.processEnvironment = [] {
            return adapters::Environment{{u"PATH"_s, qEnvironmentVariable("PATH")}};
        };
        host = std::make_shared<adapters::HostEnvironment>(std::move(setup));
        service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [](const WorkerID& worker) -> std::shared_ptr<IAgentAdapter> {
                Q_UNUSED(worker);
                return nullptr;
            },
            .workers = [] { return QList<Worker>{}; },
            .broadcaster = nullptr,
            .preview = nullptr,
            .renewWorkspaceLease = {},
            .host = host,
            .shell = [this] { return shell; },
            .places = {.corrandel = [this] { return panes; }, .containerEngine = {}},
            .workerStarts = starts(),
        });
        // Output arrives in pieces that can break anywhere in a line, so the pieces are joined for
        // each worker and tests search the joined bytes instead of a single chunk.
        service->observeTerminals(TerminalObserver{.changed = {}, .output = [this](const TerminalChunk& chunk) {
                                                       output[chunk.workerID] += chunk.data;
                                                   }});
    }

    // The body of a destructor runs before the members are destroyed, so the processes are stopped
    // while the service, the output map and the temporary folder still exist. A test that needs
    // its adapters stopped sooner must do so itself and empty the list.
    ~TerminalWorkerTest() override
    {
        for (const Attached& one : std::as_const(attached))
            runWithin(one.adapter->stop(), std::chrono::seconds(10));
    }

    // The tag maps are kept in memory, but the three flag functions are the real ones of
    // NativeStarts, so flags are written to and removed from disk and tests have to look there for
    // them.
    TerminalWorkerStarts starts()
    {
        return TerminalWorkerStarts{
            .launchEnvironment = [this](Map entries) { return launchEnvironment(std::move(entries)); },
            .credentials = [this](const QString& agent, const std::optional<QString>& provider, const Map&) {
                // Recorded as the agent, a space and the provider, with "-" for no provider:
                // "claude-code -" is an ask for claude-code that names none.
                credentialAsks.append(agent + u' ' + provider.value_or(u"-"_s));
                return credentials;
            },
            .attach = [this](std::shared_ptr<adapters::AgentAdapter> adapter, TerminalAttachRequest request) {
                return attach(std::move(adapter), std::move(request));
            },
            .tagLaunched = [this](const QString& folder, const WorkerID& worker) { tagLaunched.insert(folder, worker); },
            .tagPreferredName = [this](const QString& folder, const QString& name) { preferredNames.insert(folder, name); },
            .forgetTagLaunched =
                [this](const WorkerID& worker) {
                    // The map is keyed by folder while the worker to forget is a value, so all
                    // entries are walked. erase() already gives the next entry; the iterator is
                    // advanced by hand only past an entry that is kept.
                    for (auto it = tagLaunched.begin(); it != tagLaunched.end();)
                        it = it.value() == worker ? tagLaunched.erase(it) : std::next(it);
                },
            .tagFlagPath = &NativeStarts::tagFlagURL,
            .writeTagFlag = &NativeStarts::writeTagFlag,
            .removeTagFlag = &NativeStarts::removeTagFlag,
            .status = [this](const QString& line) { statusLines.append(line); },
            .agentProgram = [this](AgentProvider) { return agentProgram(); },
            .temporaryFolder = {},
        };
    }

    // A copy: the task's result is moved from what it is given.
    QCoro::Task<std::optional<QString>> agentProgram() { co_return std::optional<QString>(agentPath); }

    // Takes its entries by value because a coroutine keeps its parameters in its own frame; a
    // reference could outlive what it refers to.
    QCoro::Task<Map> launchEnvironment(Map entries)
    {
        // The host's PATH and HOME with the caller's entries over them, as the launch composes
        // them.
        Map environment{{u"PATH"_s, qEnvironmentVariable("PATH")}, {u"HOME"_s, home.path()}};
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            environment.insert(it.key(), it.value());
        co_return environment;
    }

    // Starts the adapter as the attach step does, unless the test makes it fail.
    QCoro::Task<std::optional<WorkerID>> attach(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                TerminalAttachRequest request)
    {
        // Recorded before the failure is decided, so a refused attach can still be examined. The
        // fixture's destructor therefore also stops adapters that were never started.
        attached.append({adapter, request});
        if (failAttach)
            co_return std::nullopt;
        // The worker carries the id from the request, and the same id is given back only once the
        // start has finished, which is how the service learns that the attach succeeded.
        Worker worker;
        worker.id = request.workerID;
        worker.name = request.name;
        co_await adapter->start(worker, request.folder);
        co_return request.workerID;
    }

    // Passes the command and name on untrimmed, so blanks and newlines reach the service as typed.
    // The result is empty when the opening was refused or failed, and the wait ends after 20
    // seconds.
    std::optional<WorkerID> open(AgentProvider provider, const QString& command, const QString& name,
                                 const QString& folder, Map environment = {})
    {
        return runWithin(service->openTerminalWorker(provider, command, name, TerminalHost::folder(folder),
                                                     std::nullopt, std::nullopt, std::move(environment)),
                         std::chrono::seconds(20));
    }

    // A missing flag and an empty one both give an empty array, so a test that means "no flag"
    // asks whether the file exists instead.
    [[nodiscard]] static QByteArray flagText(const QString& folder)
    {
        QFile flag(NativeStarts::tagFlagURL(folder));
        return flag.open(QIODevice::ReadOnly) ? flag.readAll() : QByteArray();
    }

    // Members are initialised in the order they are declared: work is built from home, and
    // agentPath from agents, so each must stay below what it uses. They are destroyed in reverse,
    // which lets the service go first and the temporary folder late.
    QTemporaryDir home;
    quillmar::tests::EnvironmentOverride variables;
    const QString work = home.filePath(u"work"_s);
    std::shared_ptr<adapters::HostEnvironment> host;
    std::optional<QString> shell = u"/bin/bash"_s;
    // The agent the program's discovery finds: a stand-in "claude" that waits.
    quillmar::tests::ScriptFolder agents;
    std::optional<QString> agentPath = agents.write(u"claude"_s, "sleep 30\n");
    // Empty means there is no terminal-session server, and terminals then open as
    // pseudo-terminals.
    std::optional<CorrandelPanes> panes;
    Map credentials;
    bool failAttach = false;
    QStringList credentialAsks;
    QList<Attached> attached;
    // Keyed by the resolved folder, not by the path the caller gave; the test with the linked
    // folder checks this.
    QHash<QString, WorkerID> tagLaunched;
    QHash<QString, QString> preferredNames;
    QStringList statusLines;
    QHash<WorkerID, QByteArray> output;
    std::shared_ptr<TerminalService> service;
};

TEST_F(TerminalWorkerTest, aClaudeCommandInALinkedFolderRunsThereTaggedByTheTarget)
{
    // The link and its target name the same folder, so any place that used the path as given, and
    // not the resolved one, shows up as a difference below.
    const QString link = home.filePath(u"link"_s);
    ASSERT_TRUE(QFile::link(work, link));
    const QString target = QFileInfo(work).canonicalFilePath();
    // A stand-in "claude", which the discovery finds, prints where it runs, its TERM and the
    // key it got. A login profile that sets PATH anew, as /etc/profile does, does not lose it.
    quillmar::tests::ScriptFolder bin;
    agentPath = bin.write(u"claude"_s, "echo \"at $(pwd) term=$TERM key=$ANTHROPIC_API_KEY args=$*\"\nsleep 30\n");
    QFile profile(home.filePath(u".bash_profile"_s));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("export PATH=/usr/bin:/bin\n");
    // Closing writes out what is buffered, so the login shell finds the whole profile when it
    // starts.
    profile.close();
    credentials = {{u"ANTHROPIC_API_KEY"_s, u"sk-store"_s}};

    const auto id = open(AgentProvider::claudeCode, u" claude --resume \n"_s, u""_s, link,
                         {{u"ANTHROPIC_API_KEY"_s, u"sk-caller"_s}});
    ASSERT_TRUE(id);
    // Stops the test here if nothing was attached, since the index below must be within the list.
    ASSERT_EQ(attached.size(), 1);
    const TerminalAttachRequest& request = attached[0].request;
    EXPECT_EQ(request.workerID, *id);
    EXPECT_EQ(request.name, u"claude --resume"_s);
    EXPECT_EQ(request.role, u"Terminal"_s);
    EXPECT_EQ(request.folder, target);
    EXPECT_EQ(request.backend, std::nullopt);
    EXPECT_EQ(request.metadata, (StringMap{{u"terminal"_s, u"pty"_s}, {u"host"_s, u"mac"_s},
                                           {u"terminalAgent"_s, u"claude"_s}}));
    EXPECT_EQ(credentialAsks, QStringList{u"claude-code -"_s});
    auto pty = std::dynamic_pointer_cast<terminal::PTYWorkerHandle>(attached[0].adapter);
    ASSERT_NE(pty, nullptr);
    EXPECT_EQ(pty->sessionID(), u"main"_s);
    EXPECT_EQ(pty->rootDirectory(), target);
    // The worker is named after its command; its runtime after its agent.
    EXPECT_EQ(pty->manifest().name, u"Claude Code"_s);

    // The script prints its arguments last on the line, so once these have arrived the folder,
    // TERM and key before them have arrived too and can be checked without another wait.
    ASSERT_TRUE(waitUntil([&] { return output.value(*id).contains("args=--resume"); }, 60000))
        << output.value(*id).toStdString();
    EXPECT_TRUE(output.value(*id).contains(QByteArray("at " + target.toUtf8() + " term=xterm-256color key=sk-store")))
        << output.value(*id).toStdString();
    EXPECT_EQ(tagLaunched.value(target), *id);
    EXPECT_EQ(preferredNames.value(target), u"claude --resume"_s);
    EXPECT_EQ(flagText(target), (target + u'\n').toUtf8());
    // The flag belongs to the resolved folder alone; one under the link's path would mean the path
    // was used before it was resolved.
    EXPECT_FALSE(QFileInfo::exists(NativeStarts::tagFlagURL(link)));
}

TEST_F(TerminalWorkerTest, aLoginShellIsTheWorkerAndTakesInput)
{
    const auto id = open(AgentProvider::claudeCode, u""_s, u" "_s, work, {{u"TERM"_s, u"vt100"_s}});
    ASSERT_TRUE(id);
    EXPECT_EQ(attached[0].request.name, u"Shell"_s);
    EXPECT_FALSE(attached[0].request.metadata.contains(u"terminalAgent"_s));
    auto pty = std::dynamic_pointer_cast<terminal::PTYWorkerHandle>(attached[0].adapter);
    ASSERT_NE(pty, nullptr);
    EXPECT_EQ(pty->manifest().name, u"Shell"_s);
    // The carriage return is what the Enter key sends. The terminal echoes the typed line with
    // $TERM and $(pwd) unexpanded, so the bracketed text awaited below appears only after the
    // shell has run the command.
    pty->writeInput("echo \"[$TERM:$(pwd)]\"; shopt -q login_shell && echo lo''gin\r"_ba);
    const QByteArray wanted = "[vt100:" + QFileInfo(work).canonicalFilePath().toUtf8() + "]";
    ASSERT_TRUE(waitUntil([&] { return output.value(*id).contains(wanted) && output.value(*id).contains("login"); },
                          60'000))
        << output.value(*id).toStdString();
    // A shell is never tagged.
    EXPECT_TRUE(tagLaunched.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(NativeStarts::tagFlagURL(QFileInfo(work).canonicalFilePath())));
}

TEST_F(TerminalWorkerTest, aFailedAttachRollsBackOnlyWhatItTagged)
{
    failAttach = true;
    const QString target = QFileInfo(work).canonicalFilePath();
    // The opening gives no worker, and both the tag and the flag it made are gone again, while the
    // preferred name for the folder stays.
    EXPECT_EQ(open(AgentProvider::claudeCode, u"claude"_s, u"Zed"_s, work), std::nullopt);
    EXPECT_TRUE(tagLaunched.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(NativeStarts::tagFlagURL(target)));
    EXPECT_EQ(preferredNames.value(target), u"Zed"_s);

    // A flag another start wrote stays through a failed opening of the same folder.
    NativeStarts::writeTagFlag(target);
    // The flag already existed when this opening began, so the roll-back must leave it: removing
    // it would take away the mark of another start in the same folder.
    EXPECT_EQ(open(AgentProvider::claudeCode, u"claude"_s, u"Zed"_s, work), std::nullopt);
    EXPECT_EQ(flagText(target), (target + u'\n').toUtf8());
}

TEST_F(TerminalWorkerTest, aCommandWithAControlCharacterIsRefused)
{
    // The command is refused whole, not stripped of the carriage return and run. No adapter is
    // made, and the reason from commandRefusal is set into the sentence on the status line.
    EXPECT_EQ(open(AgentProvider::claudeCode, u"claude\rrm -rf ~"_s, u"x"_s, work), std::nullopt);
    EXPECT_TRUE(attached.isEmpty());
    EXPECT_EQ(statusLines, QStringList{u"Couldn't open the terminal worker: the command holds a control character."_s});
}

// The program is checked before anything opens: one that is neither found nor on the path is
// said on the status line; a path given is taken when it is an executable file.
TEST_F(TerminalWorkerTest, anAgentThatIsNotThereIsSaidBeforeAnythingOpens)
{
    agentPath.reset();
    EXPECT_EQ(open(AgentProvider::claudeCode, u"claude --resume"_s, u"x"_s, work), std::nullopt);
    EXPECT_EQ(open(AgentProvider::claudeCode, u"/nowhere/claude"_s, u"x"_s, work), std::nullopt);
    EXPECT_TRUE(attached.isEmpty());
    EXPECT_EQ(statusLines, (QStringList{u"Couldn't open the terminal worker: \u201cclaude\u201d was not found on this computer."_s,
                                        u"Couldn't open the terminal worker: \u201c/nowhere/claude\u201d was not found on this computer."_s}));

    // A discovered program in a folder with a space is quoted for the shell.
    QTemporaryDir odd;
    const QString spaced = odd.filePath(u"a b/claude"_s);
    ASSERT_TRUE(QDir().mkpath(odd.filePath(u"a b"_s)));
    // The copy keeps the permissions of the original, so it is executable like the script it came
    // from.
    ASSERT_TRUE(QFile::copy(agents.path() + u"/claude", spaced));
    struct Row {
        QString command;
        std::optional<QString> discovered;
        std::optional<QString> expected;
    };
    // Looked up and not written out, because sh lies in different folders on different computers;
    // the call below searches the same PATH.
    const QString sh = QStandardPaths::findExecutable(u"sh"_s);
    // The discovered program is used only when its file name is the first word of the command:
    // with claude discovered, "sh -c x" still gets the path of sh. Without quotes the shell would
    // split ".../a b/claude" at the space. A program found neither way gives an empty result.
    for (const Row& row : {
             Row{u"claude -p hi"_s, agents.path() + u"/claude", agents.path() + u"/claude -p hi"},
             Row{u"sh -c x"_s, agents.path() + u"/claude", sh + u" -c x"},
             Row{u"claude a"_s, spaced, u"'" + spaced + u"' a"},
             Row{u"no-such-agent"_s, std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(row.command.toStdString());
        EXPECT_EQ(terminalworkers::withProgramPath(row.command, row.discovered, qEnvironmentVariable("PATH")),
                  row.expected);
    }
}

TEST_F(TerminalWorkerTest, withTheServersPanesTheWorkerIsAPaneAndWithoutThemAPseudoTerminal)
{
    QTemporaryDir serverHome;
    corrandel::tests::FakeCorrandelServer server{serverHome.filePath(u"s/corrandel.sock"_s)};
    const QString program = server.installTerminalProgram(serverHome.path());
    server.setRealPanes(true);
    // Both the socket and the program are set before the opening, as the service asks for them
    // while it chooses the kind of terminal.
    panes = CorrandelPanes{server.path(), program};
    credentials = {{u"ANTHROPIC_API_KEY"_s, u"sk-store"_s}};

    const auto paneWorker = open(AgentProvider::claudeCode, u"claude -p hi"_s, u"Pane"_s, work);
    ASSERT_TRUE(paneWorker);
    EXPECT_EQ(attached[0].request.metadata.value(u"terminal"_s), u"corrandel"_s);
    auto pane = std::dynamic_pointer_cast<terminal::CorrandelWorkerHandle>(attached[0].adapter);
    ASSERT_NE(pane, nullptr);
    const QString target = QFileInfo(work).canonicalFilePath();
    EXPECT_EQ(pane->launch().processMarker, u"claude"_s);
    // The bare "claude" has been replaced by the path that discovery gave, so a profile that
    // changes PATH cannot change which program runs.
    const QString launched = u"exec "_s + agentPath.value_or(QString()) + u" -p hi"_s;
    EXPECT_EQ(pane->launch().args, (QStringList{u"-ilc"_s, launched}));
    EXPECT_EQ(pane->launch().currentDirectory, target);
    EXPECT_EQ(pane->launch().environment.value(u"ANTHROPIC_API_KEY"_s), u"sk-store"_s);
    EXPECT_EQ(pane->launch().environment.value(u"TERM"_s), u"xterm-256color"_s);
    EXPECT_EQ(pane->sessionID(), u"main"_s);
    EXPECT_EQ(flagText(target), (target + u'\n').toUtf8());

    // The server gone (or switched off): the next worker is a pseudo-terminal.
    panes.reset();
    const auto ptyWorker = open(AgentProvider::claudeCode, u""_s, u"Plain"_s, work);
    ASSERT_TRUE(ptyWorker);
    EXPECT_EQ(attached[1].request.metadata.value(u"terminal"_s), u"pty"_s);
    EXPECT_NE(std::dynamic_pointer_cast<terminal::PTYWorkerHandle>(attached[1].adapter), nullptr);
    // The pane closes while its server still runs.
    for (const Attached& one : std::as_const(attached))
        runWithin(one.adapter->stop(), std::chrono::seconds(10));
    // The server is local to this test and is destroyed before the fixture's destructor runs, so
    // the adapters were stopped above; an empty list keeps them from being stopped a second time.
    attached.clear();
}


TEST_F(TerminalWorkerTest, theRealClaudeTakesATwoLinePromptAsOneMessageAndShowsItsReply)
{
    quillmar::testing::ScriptedModelServer model;
    model.start();
    quillmar::testing::ModelRule reply;
    // The scripted model answers only a request whose user text holds the second line, so the
    // reply also proves that the text after the newline was delivered.
    reply.userTextHolds = u"second line"_s;
    reply.text = u"REPLY-MARK-42"_s;
    model.addRule(reply);
    const quillmar::testing::AgentRun run(quillmar::testing::AgentProgram::claude, model);
    // The worker runs in the resolved folder, so the trust entry in the configuration below has to
    // be filed under that path.
    const QString target = QFileInfo(work).canonicalFilePath();
    // Onboarding done, the key approved and the folder trusted, so claude opens on its prompt;
    // the pinned program is the one found, whatever PATH the login shell's profile sets.
    agentPath = quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude);
    QFile config(home.filePath(u".claude.json"_s));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(QJsonObject{
                                   {u"hasCompletedOnboarding"_s, true},
                                   {u"customApiKeyResponses"_s,
                                    QJsonObject{{u"approved"_s, QJsonArray{u"dummy"_s}}, {u"rejected"_s, QJsonArray{}}}},
                                   {u"projects"_s, QJsonObject{{target, QJsonObject{{u"hasTrustDialogAccepted"_s, true},
                                                                                    {u"hasCompletedProjectOnboarding"_s, true}}}}},
                               })
                     .toJson());
    config.close();
    QFile profile(home.filePath(u".bash_profile"_s));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("export PATH=/usr/bin:/bin\n");
    profile.close();
    Map environment;
    const QProcessEnvironment given = run.environment();
    // Not CI: claude run with it set (as on a CI machine) draws no prompt to type into.
    for (const QString& name : given.keys()) {
        // Entries of the caller override those of the launch environment. A HOME taken from the
        // run would lead claude away from the configuration and profile just written into the
        // fixture's home.
        if (name != u"PATH" && name != u"HOME" && name != u"CI")
            environment.insert(name, given.value(name));
    }
    environment.insert(u"IS_SANDBOX"_s, u"1"_s);

    const auto id = open(AgentProvider::claudeCode, u"claude"_s, u"Zed"_s, work, environment);
    ASSERT_TRUE(id);
    auto pty = std::dynamic_pointer_cast<terminal::PTYWorkerHandle>(attached[0].adapter);
    ASSERT_NE(pty, nullptr);
    // Its input box drawn, with the permission mode line under it.
    ASSERT_TRUE(waitUntil([&] { return output.value(*id).contains("mode on"); }, 30'000))
        << output.value(*id).toStdString();
    // Sent as one prompt with a newline inside it. Were that newline taken as Enter, the first
    // line would be submitted alone and the model would see two messages.
    runWithin(pty->send(u"first line\nsecond line"_s), std::chrono::seconds(10));

    // The raw string holds a backslash and an n as two characters, which is how JSON writes a
    // newline inside a string. Finding it in one request body shows that both lines travelled in
    // the same message. The list of requests is read anew at each check.
    const auto asked = [&] {
        for (const quillmar::testing::RecordedRequest& request : model.requests("/v1/messages")) {
            if (request.body.contains(R"(first line\nsecond line)"))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(asked, 30'000)) << output.value(*id).toStdString();
    // The last leg of the round trip: the model's answer has to be drawn on the terminal and come
    // back through the worker's output.
    EXPECT_TRUE(waitUntil([&] { return output.value(*id).contains("REPLY-MARK-42"); }, 30'000))
        << output.value(*id).toStdString();
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
