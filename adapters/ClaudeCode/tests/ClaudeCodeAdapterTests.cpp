/*
 * Runs ClaudeCodeAdapter against the real claude program, which talks to a scripted model server,
 * and, in the last two tests, against tiny shell scripts. In the fixture tests `launch` starts the
 * program through a tap script, events collect in `log`, chat texts in `chats` and approval
 * requests in `callbacks`, while the tapped input is read back through `written`. A test fills
 * server rules, extra variables and folder files first, then launches, sends a prompt, waits for
 * events and checks what was written, what files exist and the adapter's health. Events and chat
 * messages arrive by separate routes, so the tests wait for each on its own.
 */
#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

using namespace quillmar;
using namespace quillmar::claude;
using namespace quillmar::tests;

namespace {

// A message whose body is not text, such as a diff, becomes an empty string. It still takes a
// place in `chats`, so a check on the whole list would notice it.
QString chatText(const ChatMessage& message)
{
    if (const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value))
        return text->text;
    return {};
}

// The real claude program behind a tap that keeps a copy of everything the adapter writes.
class RealClaude : public ::testing::Test {
protected:
    // The server has to run before a test body builds its AgentRun from it.
    void SetUp() override { server.start(); }

    // Order matters here: the variables, admitted servers, callbacks and event log are all set up
    // before `start`, so the program gets its full environment and the log follows from the first
    // event. `extraVariables` is read here, so a test must fill it before calling this.
    void launch(const AgentRun& run, const QStringList& dropVariables = {}, QList<MCPServerLaunch> servers = {})
    {
        // The adapter starts this script in place of claude. The first tee copies the adapter's
        // input to the log, the second copies the program's output to the same path with ".out"
        // added, and "$@" hands the adapter's arguments on unchanged.
        const QString tap = scripts.write(QStringLiteral("claude-tap"), "tee -a \"$QM_STDIN_LOG\" | \"$QM_AGENT\" \"$@\" | tee -a \"$QM_STDIN_LOG.out\"\n");
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        adapter = ClaudeCodeAdapter::create(tap, SystemClock::shared(), settings);
        QMap<QString, QString> variables = environmentMap(run.environment());
        // A dropped name goes from the map and from the test's own process environment. Removing
        // it from the map alone would let a value set on the developer's machine reach the program
        // by inheritance.
        for (const QString& name : dropVariables) {
            variables.remove(name);
            environment.set(name.toUtf8().constData(), std::nullopt);
        }
        // Inserted after the run's own variables, so an entry here replaces one of the same name;
        // the QM_ entries that follow win over both.
        variables.insert(extraVariables);
        variables.insert(QStringLiteral("QM_STDIN_LOG"), scripts.filePath(QStringLiteral("stdin.jsonl")));
        variables.insert(QStringLiteral("QM_AGENT"), quillmar::testing::agentProgramPath(AgentProgram::claude));
        marker = markChildren(environment);
        // `marker` has the form NAME=value and the variable needs only the value, the part after
        // the first '='. The whole marker is kept for finding the started processes later.
        variables.insert(QStringLiteral("QUILLMAR_TEST_MARK"), QString::fromUtf8(marker.mid(marker.indexOf('=') + 1)));
        adapter->setExtraEnvironment(variables);
        adapter->setAdmittedMCPServers(std::move(servers));
        adapter->setOnApprovalRequest(callbacks.approvals());
        adapter->setOnChatMessage([this](const ChatMessage& message) {
            // The callback may run on another thread than the test, hence the lock here and in
            // `chatTexts`.
            const std::lock_guard lock(chatMutex);
            chats.append(chatText(message));
        });
        log.follow(adapter->events());
        folder = run.workFolder();
        runWithin(adapter->start(testWorker(), folder), kTaskLimit);
    }

    // One object for each line the adapter wrote, oldest first. After one `send`, index 0 is the
    // user message and index 1 is whatever came next: an approval answer or an interrupt.
    QList<QJsonObject> written() const { return jsonLines(scripts.filePath(QStringLiteral("stdin.jsonl"))); }
    QStringList chatTexts() const
    {
        const std::lock_guard lock(chatMutex);
        return chats;
    }
    RuntimeHealth health() const { return runWithin(adapter->health(), kTaskLimit); }
    bool exists(const QString& name) const { return QFileInfo::exists(QDir(folder).filePath(name)); }
    QString kinds() const { return log.kinds().join(u' '); }
    // What the program wrote, for failure messages.
    QByteArray output() const
    {
        QFile file(scripts.filePath(QStringLiteral("stdin.jsonl.out")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
    // If no approval came, `value(0)` yields a default-constructed request instead of reading past
    // the end.
    ApprovalRequest turnUpToApproval(const AgentRun& run)
    {
        scriptMarkerTurn(server);
        launch(run);
        runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
        EXPECT_TRUE(callbacks.waitForApproval()) << kinds().toStdString();
        return callbacks.approvalRequests().value(0);
    }

    void stopAndCheck() { stopAndCheckEnd(*adapter, log, marker, RuntimeHealth::offline); }

    ScriptedModelServer server;
    ScriptFolder scripts;
    EnvironmentOverride environment;
    std::shared_ptr<ClaudeCodeAdapter> adapter;
    EventLog log;
    CallbackLog callbacks;
    // Guards `chats`; mutable so that the const `chatTexts` can lock it.
    mutable std::mutex chatMutex;
    QStringList chats;
    QString folder;
    QByteArray marker;
    QMap<QString, QString> extraVariables;
};

TEST_F(RealClaude, WholeTurnWithApproval)
{
    const AgentRun run(AgentProgram::claude, server);
    const ApprovalRequest request = turnUpToApproval(run);
    ASSERT_FALSE(request.id.isNull());
    EXPECT_EQ(request.title, QStringLiteral("Allow Bash?"));
    EXPECT_EQ(request.detail, QStringLiteral("touch marker.txt"));
    // The policy input is the command itself, not the input's JSON, because the tool's "command"
    // is a string.
    EXPECT_EQ(adapter->policyInput(request.id), adapters::PolicyInput::command(QStringLiteral("touch marker.txt")));
    EXPECT_EQ(health(), RuntimeHealth::busy);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::NeedsApproval>());
    const QStringList before = log.kinds();
    ASSERT_GE(before.size(), 3) << kinds().toStdString();
    // The first startedTask comes from `send`, the second from Claude's session-start line, which
    // is why index 1 below carries the title "Session started".
    EXPECT_EQ(before.mid(0, 3), (QStringList{QStringLiteral("startedTask"), QStringLiteral("startedTask"),
                                             QStringLiteral("sessionUpdated")}));
    EXPECT_EQ(log.all<WorkerEventKind::StartedTask>().value(1).title, QStringLiteral("Session started"));
    EXPECT_EQ(before.last(), QStringLiteral("needsApproval"));
    EXPECT_EQ(written().value(0).value(QStringLiteral("type")).toString(), QStringLiteral("user"));

    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::approve)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << kinds().toStdString();
    EXPECT_TRUE(exists(QStringLiteral("marker.txt")));
    const QJsonObject answer = written().value(1);
    EXPECT_EQ(answer.value(QStringLiteral("type")).toString(), QStringLiteral("control_response"));
    // The answer nests two objects named "response": the outer one describes the control reply,
    // the inner one holds the decision.
    EXPECT_EQ(answer.value(QStringLiteral("response")).toObject().value(QStringLiteral("response")).toObject().value(QStringLiteral("behavior")).toString(),
              QStringLiteral("allow"));

    ASSERT_FALSE(log.all<WorkerEventKind::ToolFinished>().isEmpty());
    EXPECT_TRUE(log.all<WorkerEventKind::ToolFinished>().last().success);
    EXPECT_EQ(log.all<WorkerEventKind::ToolFinished>().last().tool, QStringLiteral("Bash"));
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>().value(0), finishedTask(true));
    EXPECT_FALSE(log.all<WorkerEventKind::UsageUpdated>().isEmpty());
    // The finished event does not prove that the last chat message has been delivered, so this
    // polls. The earlier message can then be checked without waiting.
    EXPECT_TRUE(waitUntil([&] { return chatTexts().contains(QStringLiteral("The marker file is in place.")); }, 60000));
    EXPECT_TRUE(chatTexts().contains(QStringLiteral("I will create the marker file now.")));
    for (const auto& event : log.events())
        EXPECT_EQ(event.taskID, log.events().front().taskID);
    EXPECT_EQ(health(), RuntimeHealth::healthy);
    stopAndCheck();
}

// Runs the same test for `reject` and `later`: putting a decision off must deny the tool just as a
// refusal does, since Claude is waiting for an answer.
class DeniedTool : public RealClaude, public ::testing::WithParamInterface<Verdict> {};

TEST_P(DeniedTool, LeavesNoFile)
{
    const AgentRun run(AgentProgram::claude, server);
    const ApprovalRequest request = turnUpToApproval(run);
    runWithin(adapter->resolveApproval(decisionFor(request, GetParam())), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << kinds().toStdString();
    const QJsonObject response = written().value(1).value(QStringLiteral("response")).toObject();
    // A denial is written with subtype "error" and still carries the inner "deny" behaviour, so
    // both are checked.
    EXPECT_EQ(response.value(QStringLiteral("subtype")).toString(), QStringLiteral("error"));
    EXPECT_EQ(response.value(QStringLiteral("response")).toObject().value(QStringLiteral("behavior")).toString(),
              QStringLiteral("deny"));
    EXPECT_FALSE(exists(QStringLiteral("marker.txt")));
    ASSERT_FALSE(log.all<WorkerEventKind::ToolFinished>().isEmpty());
    EXPECT_FALSE(log.all<WorkerEventKind::ToolFinished>().last().success);
    // A decision for an approval no longer pending writes nothing.
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::approve)), kTaskLimit);
    // Still two lines: the user message and the one denial. The late approval added no third.
    EXPECT_EQ(written().size(), 2);
    stopAndCheck();
}

INSTANTIATE_TEST_SUITE_P(RealClaude, DeniedTool, ::testing::Values(Verdict::reject, Verdict::later));

TEST_F(RealClaude, StopEndsTheTurnAndKeepsTheProgram)
{
    quillmar::testing::ModelRule slow;
    slow.userTextHolds = QStringLiteral("Tell a long story");
    slow.text = QString(400, QLatin1Char('z'));
    slow.fault = quillmar::testing::ModelFault::slow(4, std::chrono::milliseconds(100));
    // The slow rule serves one request, leaving the second turn to the default text.
    slow.times = 1;
    server.addRule(slow);
    server.setDefaultText(QStringLiteral("Second answer."));
    const AgentRun run(AgentProgram::claude, server);
    launch(run);
    runWithin(adapter->send(QStringLiteral("Tell a long story")), kTaskLimit);
    // Waits until the model request has reached the server, so that pause and stop meet a turn in
    // progress rather than a program still starting.
    ASSERT_TRUE(waitUntil([&] { return !server.requests("/v1/messages").isEmpty(); }, 90000));

    // Pause and resume mid-reply.
    runWithin(adapter->handle(WorkerCommand::pause(WorkerID::random())), kTaskLimit);
    EXPECT_TRUE(waitUntil([&] { return log.kinds().contains(QStringLiteral("paused")); }, 60000));
    runWithin(adapter->handle(WorkerCommand::resume(WorkerID::random())), kTaskLimit);
    EXPECT_TRUE(waitUntil([&] { return log.kinds().contains(QStringLiteral("resumed")); }, 60000));

    runWithin(adapter->handle(WorkerCommand::stop(WorkerID::random())), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>(60000)) << kinds().toStdString();
    // Stop is written to the program as an interrupt request, not done by ending the process.
    // Claude's control_response to it must give no event, which the next check for "unknown"
    // covers.
    EXPECT_EQ(written().value(1).value(QStringLiteral("type")).toString(), QStringLiteral("control_request"));
    EXPECT_FALSE(log.kinds().contains(QStringLiteral("unknown"))) << kinds().toStdString();
    EXPECT_EQ(health(), RuntimeHealth::healthy);

    runWithin(adapter->send(QStringLiteral("Say something else")), kTaskLimit);
    // A second finished event shows that the same process took another prompt after the interrupt.
    ASSERT_TRUE(waitUntil([&] { return log.all<WorkerEventKind::FinishedTask>().size() == 2; }, 90000)) << kinds().toStdString();
    EXPECT_TRUE(log.all<WorkerEventKind::FinishedTask>().value(1).success);
    EXPECT_TRUE(waitUntil([&] { return chatTexts().contains(QStringLiteral("Second answer.")); }, 60000))
        << chatTexts().join(u'|').toStdString() << "\n" << output().toStdString();
    stopAndCheck();
}

TEST_F(RealClaude, WithoutAKeyTheTurnFailsWithItsReason)
{
    const AgentRun run(AgentProgram::claude, server);
    launch(run, {QStringLiteral("ANTHROPIC_API_KEY")});
    runWithin(adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << kinds().toStdString();
    const auto finished = log.all<WorkerEventKind::FinishedTask>().value(0);
    EXPECT_FALSE(finished.success);
    // The reason comes as the worker's message, and the failed end of the turn carries it too.
    EXPECT_TRUE(waitUntil([&] { return !chatTexts().isEmpty(); }, 60000));
    // Compares the whole list, so the reason must appear exactly once and not be repeated when the
    // turn's result line brings the same text.
    EXPECT_EQ(chatTexts(), QStringList{QStringLiteral("Not logged in · Please run /login")}) << output().toStdString();
    EXPECT_EQ(finished.summary, QStringLiteral("Not logged in · Please run /login"));
    stopAndCheck();
}

TEST_F(RealClaude, RefusedKeyFailsTheTurn)
{
    quillmar::testing::ModelRule refused;
    refused.fault = quillmar::testing::ModelFault::httpStatus(
        401, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                         {QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), QStringLiteral("authentication_error")},
                                                               {QStringLiteral("message"), QStringLiteral("invalid x-api-key")}}}});
    server.addRule(refused);
    // Claude Code retries a refused key ten times with back-off.
    extraVariables.insert(QStringLiteral("CLAUDE_CODE_MAX_RETRIES"), QStringLiteral("0"));
    const AgentRun run(AgentProgram::claude, server);
    launch(run);
    runWithin(adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>(30000)) << kinds().toStdString() << output().toStdString();
    EXPECT_FALSE(log.all<WorkerEventKind::FinishedTask>().value(0).success);
    stopAndCheck();
}

// A cloned repository's own settings and servers: no hook runs, no server starts, no tool is
// pre-allowed; only the admitted server is passed, with its pattern.
TEST_F(RealClaude, FolderSettingsAreLeftOutAndOnlyAdmittedServersPassed)
{
    const AgentRun run(AgentProgram::claude, server);
    // This file would appear only if the folder's SessionStart hook ran.
    const QString hookMarker = run.workFolder() + QStringLiteral("/hook-ran.txt");
    QDir(run.workFolder()).mkpath(QStringLiteral(".claude"));
    QFile settings(run.workFolder() + QStringLiteral("/.claude/settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    const QJsonObject hook{{QStringLiteral("type"), QStringLiteral("command")},
                           {QStringLiteral("command"), QString(QStringLiteral("touch ") + hookMarker)}};
    const QJsonArray sessionStart{QJsonObject{{QStringLiteral("hooks"), QJsonArray{hook}}}};
    // Written before launch, so the program could find it at start. The "Bash" allowance would
    // suppress the permission request, so the approval awaited later shows that it was not
    // applied.
    settings.write(QJsonDocument(QJsonObject{
                                     {QStringLiteral("hooks"), QJsonObject{{QStringLiteral("SessionStart"), sessionStart}}},
                                     {QStringLiteral("permissions"),
                                      QJsonObject{{QStringLiteral("allow"), QJsonArray{QStringLiteral("Bash")}}}}})
                       .toJson());
    settings.close();
    QFile folderServers(run.workFolder() + QStringLiteral("/.mcp.json"));
    ASSERT_TRUE(folderServers.open(QIODevice::WriteOnly));
    folderServers.write(R"({"mcpServers":{"cloned":{"command":"/bin/false"}}})");
    folderServers.close();

    MCPServerLaunch admitted;
    admitted.id = QStringLiteral("notes");
    admitted.command = QStringLiteral("/bin/cat");
    scriptMarkerTurn(server);
    launch(run, {}, {admitted});

    const auto configPath = adapter->mcpConfigPath();
    ASSERT_TRUE(configPath);
    // In Qt's permission flags 0x0077 covers group and others. A file with mode 0644 would leave
    // 0x0044 here and fail; one readable and writable by its owner alone leaves 0.
    EXPECT_EQ(QFileInfo(*configPath).permissions() & 0x0077, QFileDevice::Permissions{});
    QFile config(*configPath);
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(config.readAll()).object(), ClaudeCodeAdapter::mcpConfig({admitted}));
    bool named = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The tap's shell, its tees and claude itself may all carry the mark, so the search
            // goes on until one has the config path among its arguments. A process can end between
            // the listing and the open, and is then skipped.
            for (const qint64 pid : processesMarkedWith(marker)) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                if (!cmdline.open(QIODevice::ReadOnly))
                    continue;
                const QList<QByteArray> arguments = cmdline.readAll().split('\0');
                // /proc separates arguments with NUL bytes, so this matches a whole argument.
                // `value(at + 1)` gives an empty array if the flag is last.
                const qsizetype at = arguments.indexOf("--mcp-config");
                if (at >= 0 && arguments.value(at + 1) == configPath->toUtf8()) {
                    // Kept apart from the return value, so a wrong tool pattern fails the check on
                    // `named` at once instead of looking like a process that was not found.
                    named = arguments.contains("mcp__notes__*") && !arguments.contains("mcp__cloned__*");
                    return true;
                }
            }
            return false;
        },
        20000));
    EXPECT_TRUE(named);

    runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
    ASSERT_TRUE(callbacks.waitForApproval()) << kinds().toStdString();
    EXPECT_EQ(callbacks.approvalRequests().value(0).title, QStringLiteral("Allow Bash?"));
    // Checked only after the approval arrived: by then the session has started, and a start hook
    // would have had its chance to run.
    EXPECT_FALSE(QFileInfo::exists(hookMarker));
    stopAndCheck();
    // The config file must last while the program runs and be gone once the adapter has stopped.
    EXPECT_FALSE(QFileInfo::exists(*configPath));
}

TEST(ClaudeCodeAdapter, SendAfterExitIsNotAttached)
{
    ScriptFolder scripts;
    const auto adapter = ClaudeCodeAdapter::create(scripts.write(QStringLiteral("gone"), "exit 3\n"));
    EventLog log;
    log.follow(adapter->events());
    // Before `start` there is no process to judge, hence `unknown`; the script's exit code 3 then
    // turns it into `crashed`.
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::unknown);
    runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
    ASSERT_TRUE(log.waitForEnd());
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::crashed);
    try {
        runWithin(adapter->send(QStringLiteral("Hello")), kTaskLimit);
        FAIL() << "sent";
    } catch (const adapters::AdapterError& error) {
        EXPECT_EQ(error, adapters::AdapterError::notAttached());
    }
    // The refused `send` must not announce a task either; a successful one emits startedTask.
    EXPECT_TRUE(log.all<WorkerEventKind::StartedTask>().isEmpty());
}

// Lines the adapter reads before and after a worker is attached, and a stop that is no crash.
TEST(ClaudeCodeAdapter, LinesAndStop)
{
    ScriptFolder scripts;
    // `sleep` neither reads its input nor prints, so the events after `send` come from the lines
    // fed in by hand. `exec` replaces the shell, leaving a single process to stop.
    const auto adapter = ClaudeCodeAdapter::create(scripts.write(QStringLiteral("idle"), "exec sleep 30\n"));
    EventLog log;
    log.follow(adapter->events());
    // Arrives before a worker is attached and must give nothing; otherwise a "Session started"
    // event would appear in the list below.
    adapter->receiveLine(R"({"type":"system","subtype":"init","session_id":"s"})");
    runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
    try {
        runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
        // ADD_FAILURE records the failure and goes on, whereas FAIL would leave the test with the
        // program still running.
        ADD_FAILURE() << "started twice";
    } catch (const adapters::AdapterError& error) {
        EXPECT_EQ(error, adapters::AdapterError::spawnFailed());
    }
    runWithin(adapter->send(QStringLiteral("Hi")), kTaskLimit);
    // An empty line, broken JSON and a control_response each give no event.
    for (const QByteArray& line : {QByteArray(), QByteArray("{"), QByteArray(R"({"type":"control_response"})")})
        adapter->receiveLine(line);
    adapter->receiveLine(
        R"({"type":"control_request","request_id":"a","request":{"tool_name":"Bash","input":{"command":"ls"}}})");
    adapter->receiveLine(R"({"type":"result","subtype":"success","is_error":true,"result":"Claude Code 3.0 or newer is required"})");
    // Exactly three events: startedTask from `send`, needsApproval from the control_request and
    // finishedTask from the result line. One more would show that an ignored line had leaked
    // through.
    ASSERT_TRUE(waitUntil([&] { return log.kinds().size() == 3; }, 60000));
    EXPECT_EQ(log.kinds(), (QStringList{QStringLiteral("startedTask"), QStringLiteral("needsApproval"),
                                        QStringLiteral("finishedTask")}));
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>().value(0).summary,
              ClaudeCodeAdapter::versionHint(QStringLiteral("Claude Code 3.0 or newer is required"),
                                             scripts.filePath(QStringLiteral("idle")), std::nullopt));
    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_TRUE(log.waitForEnd());
    // The process was ended on request, so health settles at `offline`, not at the `crashed` of
    // the previous test. It is polled because the end of the events need not coincide with the
    // change of health.
    EXPECT_TRUE(waitUntil([&] { return runWithin(adapter->health(), kTaskLimit) == RuntimeHealth::offline; }, 60000));
}

} // namespace
