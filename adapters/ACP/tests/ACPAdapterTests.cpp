/*
 * Tests ACPAdapter from three sides: real agent programs talking to a scripted model server, small
 * shell scripts posing as agents, and lines fed straight into the adapter. Each fixture connects
 * the callback and event logs before the start, drives the adapter's coroutines through runWithin,
 * and then judges the events, the messages written to the agent and the reported health. The
 * request ids run through many checks: 0 is initialize, 1 is session/new, and prompts count up
 * from 2. The last test runs one cell per agent and server fault, all side by side.
 */
#include "adapters/ACP/ACPAdapter.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "adapters/Framework/AdapterError.h"
#include "models/Workers/ModelCallTrouble.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::acp;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

// Digs out result.outcome of a permission answer. A missing level yields an empty object, so a
// wrong or absent line makes the caller's comparison fail instead of crashing.
QJsonObject outcomeOf(const QJsonObject& line)
{
    return line.value(QStringLiteral("result")).toObject().value(QStringLiteral("outcome")).toObject();
}

// A real agent program behind a tap that keeps a copy of everything the adapter writes to it.
class RealAgent : public ::testing::Test {
protected:
    // The server runs before the test body builds its AgentRun from it.
    void SetUp() override { server.start(); }

    // Starts the given agent through the tap and returns once the adapter's start has completed,
    // which does not mean that the session is open. Variables named in dropVariables are withheld
    // from the agent.
    std::shared_ptr<ACPAdapter> launch(AgentProgram program, const AgentRun& run,
                                       const QStringList& dropVariables = {})
    {
        // tee appends each line to the log and passes it on to the agent, whose own output goes
        // straight back to the adapter. The adapter's arguments reach the agent through "$@".
        const QString tap = scripts.write(QStringLiteral("agent-tap"), "tee -a \"$QM_STDIN_LOG\" | \"$QM_AGENT\" \"$@\"\n");
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        const ACPAgentProfile profile =
            program == AgentProgram::gemini ? ACPAgentProfile::gemini() : ACPAgentProfile::claudeAgent();
        QStringList extra;
        if (program == AgentProgram::gemini)
            extra = {QStringLiteral("-m"), AgentRun::modelFor(program)};
        adapter = ACPAdapter::create(profile, tap, extra, SystemClock::shared(), settings);

        QMap<QString, QString> environment = environmentMap(run.environment());
        for (const QString& name : dropVariables) {
            // Removed from the map of extras and also from this process's environment, since a
            // child could otherwise still inherit the value from the test runner.
            environment.remove(name);
            this->environment.set(name.toUtf8().constData(), std::nullopt);
        }
        // claude-agent-acp refuses to run its agent as root outside a sandbox.
        environment.insert(QStringLiteral("IS_SANDBOX"), QStringLiteral("1"));
        // The tap script reads these two variables: where to copy its input, and which program to
        // run.
        environment.insert(QStringLiteral("QM_STDIN_LOG"), stdinLog());
        environment.insert(QStringLiteral("QM_AGENT"), quillmar::testing::agentProgramPath(program));
        // The mark has the form NAME=value. The map needs only what follows the first '=', while
        // the whole entry is kept in marker for finding leftover processes. The member is written
        // with this-> because the local map hides it.
        const QByteArray mark = markChildren(this->environment);
        environment.insert(QStringLiteral("QUILLMAR_TEST_MARK"), QString::fromUtf8(mark.mid(mark.indexOf('=') + 1)));
        marker = mark;
        adapter->setExtraEnvironment(environment);
        // Callbacks and event log are connected before the start, so that nothing the agent causes
        // early on is missed.
        callbacks.attach(*adapter);
        log.follow(adapter->events());
        folder = run.workFolder();
        runWithin(adapter->start(testWorker(), folder), kTaskLimit);
        return adapter;
    }

    QString stdinLog() const { return scripts.filePath(QStringLiteral("stdin.jsonl")); }
    // Reads the log file anew on each call, so positions in the list follow the order in which the
    // adapter wrote: 0 initialize, 1 session/new, 2 the first prompt, 3 the permission answer in
    // the approval tests.
    QList<QJsonObject> written() const { return jsonLines(stdinLog()); }
    QStringList writtenMethods() const { return methodsOf(written()); }
    RuntimeHealth health() const { return runWithin(adapter->health(), kTaskLimit); }

    // Stops the adapter; the stream ends and nothing of the agent is left running.
    void stopAndCheck() { stopAndCheckEnd(*adapter, log, marker, RuntimeHealth::offline); }

    // Runs the marker turn up to the permission request.
    ApprovalRequest turnUpToApproval(AgentProgram program, const AgentRun& run)
    {
        // The server's rules are in place before the agent starts, so the first model call already
        // finds its scripted reply.
        scriptMarkerTurn(server);
        launch(program, run);
        runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
        // timeout value(0) gives a default request, and the caller's later checks fail on it.
        EXPECT_TRUE(callbacks.waitForApproval()) << log.kinds().join(u' ').toStdString();
        return callbacks.approvalRequests().value(0);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the adapter before the
    // environment is restored and before the scripts and the server go away.
    ScriptedModelServer server;
    ScriptFolder scripts;
    EnvironmentOverride environment;
    std::shared_ptr<ACPAdapter> adapter;
    EventLog log;
    CallbackLog callbacks;
    QString folder;
    // The full NAME=value entry carried by the agent's processes, used to check that none of them
    // is left.
    QByteArray marker;
};

// Follows one approved turn from the first message to the finished event, and checks both what the
// adapter sent and what it reported.
TEST_F(RealAgent, WholeTurnWithClaudeAgent)
{
    const AgentRun run(AgentProgram::claudeAgentAcp, server);
    const ApprovalRequest request = turnUpToApproval(AgentProgram::claudeAgentAcp, run);
    ASSERT_FALSE(request.id.isNull());
    EXPECT_EQ(request.title, QStringLiteral("touch marker.txt"));
    // The adapter still holds the pending request, so its command can be looked up by the id that
    // the callback handed out.
    EXPECT_EQ(adapter->policyInput(request.id), adapters::PolicyInput::command(QStringLiteral("touch marker.txt")));
    // A turn waiting for a decision counts as busy, not idle.
    EXPECT_EQ(health(), RuntimeHealth::busy);

    // The prompt waited for the session and went out as id 2.
    EXPECT_EQ(writtenMethods().mid(0, 3),
              (QStringList{QStringLiteral("initialize"), QStringLiteral("session/new"), QStringLiteral("session/prompt")}));
    // initialize took id 0 and session/new id 1, so the first prompt gets 2.
    EXPECT_EQ(written().value(2).value(QStringLiteral("id")).toInteger(), 2);

    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::approve)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    // Read after the turn finished, because only then is the fourth line certain to have passed
    // through the tap into the file.
    const QJsonObject answer = written().value(3);
    EXPECT_EQ(outcomeOf(answer).value(QStringLiteral("optionId")).toString(), QStringLiteral("allow"));

    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("marker.txt"))));
    // Only the first three kinds are compared, since the number and order of later events depend
    // on the agent.
    const QStringList kinds = log.kinds();
    EXPECT_EQ(kinds.mid(0, 3),
              (QStringList{QStringLiteral("startedTask"), QStringLiteral("toolInvoked"), QStringLiteral("needsApproval")}));
    ASSERT_FALSE(log.all<WorkerEventKind::ToolFinished>().isEmpty());
    EXPECT_TRUE(log.all<WorkerEventKind::ToolFinished>().last().success);
    // The event and the callback must carry the same id, or an owner could not match a decision to
    // the event it saw.
    EXPECT_EQ(log.all<WorkerEventKind::NeedsApproval>().value(0).requestID, request.id);
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>().value(0), finishedTask(true));
    EXPECT_EQ(callbacks.chatTexts(), (QStringList{QStringLiteral("I will create the marker file now."),
                                                  QStringLiteral("The marker file is in place.")}));
    // Everything logged so far belongs to the same turn and so shares a task id.
    for (const auto& event : log.events())
        EXPECT_EQ(event.taskID, log.events().front().taskID);
    // A successful turn moves health from busy to healthy; an adapter that has not yet run a turn
    // reports idle instead, as other tests here show.
    EXPECT_EQ(health(), RuntimeHealth::healthy);
    EXPECT_EQ(adapter->manifest().name, QStringLiteral("Claude Code (ACP)"));

    stopAndCheck();
}

// The counterpart of the approved turn: the reject option is sent, the command does not run and
// the tool is reported as failed, yet the turn itself still comes to an end.
TEST_F(RealAgent, RejectedCommandLeavesNoFile)
{
    const AgentRun run(AgentProgram::claudeAgentAcp, server);
    const ApprovalRequest request = turnUpToApproval(AgentProgram::claudeAgentAcp, run);
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::reject)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(outcomeOf(written().value(3)).value(QStringLiteral("optionId")).toString(), QStringLiteral("reject"));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("marker.txt"))));
    ASSERT_FALSE(log.all<WorkerEventKind::ToolFinished>().isEmpty());
    EXPECT_FALSE(log.all<WorkerEventKind::ToolFinished>().last().success);
    stopAndCheck();
}

// With alwaysAllow set, the same approval selects the option "allow_always" in place of "allow",
// and the command still runs.
TEST_F(RealAgent, ApprovalThatAsksToAlwaysAllowPicksAllowAlways)
{
    const AgentRun run(AgentProgram::claudeAgentAcp, server);
    const ApprovalRequest request = turnUpToApproval(AgentProgram::claudeAgentAcp, run);
    ApprovalDecision decision = decisionFor(request, Verdict::approve);
    decision.alwaysAllow = true;
    runWithin(adapter->resolveApproval(decision), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>());
    EXPECT_EQ(outcomeOf(written().value(3)).value(QStringLiteral("optionId")).toString(), QStringLiteral("allow_always"));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("marker.txt"))));
    stopAndCheck();
}

// A stop while a turn is running goes out as session/cancel, and the turn ends as failed with the
// summary "Cancelled".
TEST_F(RealAgent, StopDuringASlowReplyCancelsTheTurn)
{
    quillmar::testing::ModelRule slow;
    slow.userTextHolds = QStringLiteral("Tell a long story");
    // The long text and the slow fault keep the reply going, so that the turn is still open when
    // the stop arrives.
    slow.text = QString(400, QLatin1Char('z'));
    slow.fault = quillmar::testing::ModelFault::slow(4, std::chrono::milliseconds(100));
    server.addRule(slow);
    const AgentRun run(AgentProgram::claudeAgentAcp, server);
    launch(AgentProgram::claudeAgentAcp, run);
    runWithin(adapter->send(QStringLiteral("Tell a long story")), kTaskLimit);
    // The model request proves that the agent is really working on the turn. The tap writes its
    // log from another process, so the prompt line is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !server.requests("/v1/messages").isEmpty(); }, 90000));
    ASSERT_TRUE(waitUntil([&] { return writtenMethods().contains(QStringLiteral("session/prompt")); }, 60000));
    QThread::msleep(500);

    runWithin(adapter->handle(WorkerCommand::stop(WorkerID::random())), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>(60000)) << log.kinds().join(u' ').toStdString();
    EXPECT_TRUE(writtenMethods().contains(QStringLiteral("session/cancel")));
    // The reason comes from the adapter's own wording of the cancelled turn and is compared
    // exactly.
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>().value(0),
              finishedTask(false, QStringLiteral("Cancelled")));
    stopAndCheck();
}

// A pause must hold the turn open without losing it: nothing finishes while paused, and after the
// resume the whole reply still arrives.
TEST_F(RealAgent, PauseAndResumeMidTurnThenTheTurnCompletes)
{
    quillmar::testing::ModelRule slow;
    slow.userTextHolds = QStringLiteral("Tell a short story");
    slow.text = QStringLiteral("Once upon a time it ended.");
    slow.fault = quillmar::testing::ModelFault::slow(4, std::chrono::milliseconds(60));
    server.addRule(slow);
    const AgentRun run(AgentProgram::claudeAgentAcp, server);
    launch(AgentProgram::claudeAgentAcp, run);
    runWithin(adapter->send(QStringLiteral("Tell a short story")), kTaskLimit);
    // Pausing earlier could catch the agent before it had called the model, and the test would
    // then not cover a pause in mid-turn.
    ASSERT_TRUE(waitUntil([&] { return !server.requests("/v1/messages").isEmpty(); }, 90000));

    runWithin(adapter->handle(WorkerCommand::pause(WorkerID::random())), kTaskLimit);
    // Long enough for a turn that was not really held to show a finished event, which the next
    // check would catch.
    QThread::msleep(1500);
    EXPECT_TRUE(log.all<WorkerEventKind::FinishedTask>().isEmpty());
    runWithin(adapter->handle(WorkerCommand::resume(WorkerID::random())), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    EXPECT_TRUE(log.all<WorkerEventKind::FinishedTask>().value(0).success);
    EXPECT_TRUE(log.kinds().contains(QStringLiteral("paused")) && log.kinds().contains(QStringLiteral("resumed")));
    // The complete sentence shows that no part of the reply was lost over the pause.
    EXPECT_TRUE(callbacks.chatTexts().contains(QStringLiteral("Once upon a time it ended.")));
    stopAndCheck();
}

// With no session open there is nothing to cancel, so the stop has to end the agent itself, and
// that must not be reported as a crash.
TEST_F(RealAgent, StopBeforeTheSessionInterruptsAndIsNoCrash)
{
    const AgentRun run(AgentProgram::claudeAgentAcp, server);
    launch(AgentProgram::claudeAgentAcp, run);
    runWithin(adapter->handle(WorkerCommand::stop(WorkerID::random())), kTaskLimit);
    // The stream ends only once the agent is gone, so waiting for its end comes before the checks
    // on what was written and on health.
    ASSERT_TRUE(log.waitForEnd(30000)) << log.kinds().join(u' ').toStdString();
    EXPECT_FALSE(writtenMethods().contains(QStringLiteral("session/cancel")));
    EXPECT_EQ(log.kinds().last(), QStringLiteral("idle"));
    EXPECT_EQ(health(), RuntimeHealth::offline);
    // Helper processes may take longer to go than the stream takes to end, hence a wait in place
    // of a single look.
    EXPECT_TRUE(waitUntil([this] { return processesMarkedWith(marker).isEmpty(); }, 60000));
}

// Here the agent opens its session without a key and refuses only the prompt, so the trouble
// arrives as a failed turn that carries the agent's own message.
TEST_F(RealAgent, ClaudeAgentWithoutAKeyFailsTheTurnWithItsReason)
{
    const AgentRun run(AgentProgram::claudeAgentAcp, server);
    launch(AgentProgram::claudeAgentAcp, run, {QStringLiteral("ANTHROPIC_API_KEY")});
    runWithin(adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>().value(0),
              finishedTask(false, QStringLiteral("Authentication required")));
    stopAndCheck();
}

// Here the session itself cannot be opened, so there is no turn to fail: the adapter reports an
// error event and the prompt stays in its queue.
TEST_F(RealAgent, GeminiWithoutAKeyReportsTheErrorAndKeepsThePromptQueued)
{
    const AgentRun run(AgentProgram::gemini, server);
    launch(AgentProgram::gemini, run, {QStringLiteral("GEMINI_API_KEY")});
    runWithin(adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::Error>()) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(log.all<WorkerEventKind::Error>().value(0).message,
              QStringLiteral("Gemini API key is missing or not configured."));
    EXPECT_FALSE(writtenMethods().contains(QStringLiteral("session/prompt")));
    // False means the session is still not ready; this call also adds its prompt to the queue.
    EXPECT_FALSE(adapter->queueUnlessReady(QStringLiteral("Another")));
    // The agent process is still running and no turn has begun, so health is idle, neither busy
    // nor crashed.
    EXPECT_EQ(health(), RuntimeHealth::idle);
    stopAndCheck();
}

// Agents stood in by scripts, for what the real programs cannot be made to show.
class ScriptedAgent : public ::testing::Test {
protected:
    // Builds an adapter around a script but does not start it, so a test can still set servers or
    // check the state before the start. A test that calls it a second time first replaces the log,
    // or events of both adapters would mix.
    std::shared_ptr<ACPAdapter> make(const QByteArray& body, ACPAdapter::OutputSink sink = {})
    {
        const QString program = scripts.write(QStringLiteral("agent"), body);
        adapter = ACPAdapter::create(ACPAgentProfile::claudeAgent(), program);
        adapter->setExtraEnvironment({{QStringLiteral("QM_STDIN_LOG"), stdinLog()}});
        callbacks.attach(*adapter);
        // With a sink the test sees outgoing lines directly and answers through receiveLine, which
        // makes the order of messages exact and independent of a child process.
        if (sink)
            adapter->setOutputSink(std::move(sink));
        log.follow(adapter->events());
        return adapter;
    }
    QString stdinLog() const { return scripts.filePath(QStringLiteral("stdin.jsonl")); }

    ScriptFolder scripts;
    std::shared_ptr<ACPAdapter> adapter;
    EventLog log;
    CallbackLog callbacks;
};

// The agent dies before any session exists. The queued prompts are counted in a single error, with
// the singular and plural wording checked by one row each.
TEST_F(ScriptedAgent, ExitBeforeReadyReportsTheQueuedPrompts)
{
    const struct {
        int prompts;
        const char* message;
    } rows[] = {
        {2, "Runtime exited before it was ready; 2 queued prompts not delivered."},
        {1, "Runtime exited before it was ready; 1 queued prompt not delivered."},
    };
    for (const auto& row : rows) {
        // A fresh log for each row, so that the events of the first agent do not count towards the
        // second.
        log = EventLog();
        // The script takes the first line, leaves half a second for the prompts to be queued, then
        // kills its whole process group. That relies on the adapter starting the child in a group
        // of its own; otherwise the signal would reach the test runner too.
        make("read line\nsleep 0.5\nkill -KILL 0\n");
        runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
        for (int i = 0; i < row.prompts; ++i)
            runWithin(adapter->send(QStringLiteral("prompt %1").arg(i)), kTaskLimit);
        ASSERT_TRUE(log.waitForEnd());
        // No startedTask appears, because a queued prompt has not become a turn.
        EXPECT_EQ(log.kinds(), (QStringList{QStringLiteral("error"), QStringLiteral("idle")}));
        EXPECT_EQ(log.all<WorkerEventKind::Error>().value(0).message, QString::fromLatin1(row.message));
        // Death by a signal is a crash, unlike the exit with status 0 in the next test.
        EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::crashed);
    }
}

// Separates three cases: a clean exit gives offline, a stop asked for by the owner also gives
// offline, and neither may show as crashed.
TEST_F(ScriptedAgent, ExitStatusDecidesHealthAndStopIsNoCrash)
{
    make("read line\nexit 0\n");
    runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
    ASSERT_TRUE(log.waitForEnd());
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::offline);

    log = EventLog();
    // The script would exit with 3 after 30 seconds, but the stop comes long before, so that
    // status plays no part in the result.
    make("read line\nsleep 30\nexit 3\n");
    // Unknown until started, then idle once the process runs without a turn.
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::unknown);
    runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::idle);
    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_TRUE(log.waitForEnd());
    // A stop before any prompt closes the stream without a single event, not even an error.
    EXPECT_TRUE(log.kinds().isEmpty());
    // The process's end may be noticed only after stop has returned, so the health is polled.
    EXPECT_TRUE(waitUntil([&] { return runWithin(adapter->health(), kTaskLimit) == RuntimeHealth::offline; }, 60000));
}

// Covers what an agent may send unasked: a request the client does not support, a notification, an
// answer with a foreign id, and a permission request that offers no one-time approval.
TEST_F(ScriptedAgent, ClientRequestsAndAnApprovalWithoutAOneTimeOption)
{
    // The script answers by matching text in each line. On the prompt it sends all four odd
    // messages at once, and it ends the turn, id 2, only when it sees the client's answer to its
    // own request 5. If the adapter left that request unanswered, the wait for FinishedTask would
    // time out.
    make("while IFS= read -r line; do\n"
         "  printf '%s\\n' \"$line\" >> \"$QM_STDIN_LOG\"\n"
         "  case \"$line\" in\n"
         "  *'\"method\":\"initialize\"'*) echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"agentInfo\":{\"version\":\"9.1\"}}}' ;;\n"
         "  *'\"method\":\"session/new\"'*) echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"sessionId\":\"peer\"}}' ;;\n"
         "  *'\"method\":\"session/prompt\"'*)\n"
         "    echo '{\"jsonrpc\":\"2.0\",\"id\":\"a1\",\"method\":\"fs/read_text_file\",\"params\":{\"path\":\"/etc/hosts\"}}'\n"
         "    echo '{\"jsonrpc\":\"2.0\",\"method\":\"fs/read_text_file\",\"params\":{\"path\":\"x\"}}'\n"
         "    echo '{\"jsonrpc\":\"2.0\",\"id\":\"9\",\"result\":{}}'\n"
         "    echo '{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"session/request_permission\",\"params\":{\"toolCall\":{\"title\":\"Run it\",\"kind\":\"execute\"},\"options\":[{\"optionId\":\"no\",\"kind\":\"reject_once\"},{\"optionId\":\"always\",\"kind\":\"allow_always\"}]}}' ;;\n"
         "  *'\"id\":5,'*) echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"stopReason\":\"end_turn\"}}' ;;\n"
         "  esac\n"
         "done\n");
    runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
    runWithin(adapter->send(QStringLiteral("Go")), kTaskLimit);
    ASSERT_TRUE(callbacks.waitForApproval(60000));

    // A decision for a request the adapter does not hold changes nothing.
    ApprovalDecision unknown = decisionFor(callbacks.approvalRequests().value(0), Verdict::approve);
    // The copy differs from the real decision in its id alone, so the id must be what decides
    // whether it applies.
    unknown.requestID = QUuid::createUuid();
    runWithin(adapter->resolveApproval(unknown), kTaskLimit);
    runWithin(adapter->resolveApproval(decisionFor(callbacks.approvalRequests().value(0), Verdict::approve)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>(60000));

    QList<QJsonObject> errors;
    QList<QJsonObject> results;
    // Sorts the adapter's output into error and result answers; its own requests carry neither
    // member and are skipped.
    for (const auto& line : jsonLines(stdinLog())) {
        if (line.contains(QStringLiteral("error")))
            errors.append(line);
        if (line.contains(QStringLiteral("result")))
            results.append(line);
    }
    // The agent asked for the file method twice, but the second message had no id. JSON-RPC does
    // not answer a notification, so one error is right.
    ASSERT_EQ(errors.size(), 1);
    // The id comes back as the string it was, not turned into a number.
    EXPECT_EQ(errors[0].value(QStringLiteral("id")), QJsonValue(QStringLiteral("a1")));
    EXPECT_EQ(errors[0].value(QStringLiteral("error")).toObject(),
              (QJsonObject{{QStringLiteral("code"), -32601},
                           {QStringLiteral("message"), QStringLiteral("Method not found: fs/read_text_file")}}));
    // Exactly one answer to the permission request: the decision with the unknown id produced no
    // line of its own.
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].value(QStringLiteral("id")), QJsonValue(5));
    // The offer held only reject_once and allow_always. A plain approval matches neither, and the
    // adapter answers "cancelled" instead of widening it to a lasting permission.
    EXPECT_EQ(outcomeOf(results[0]), (QJsonObject{{QStringLiteral("outcome"), QStringLiteral("cancelled")}}));
    // The user is told once, through the chat, why an approved command did not run.
    ASSERT_EQ(callbacks.chatTexts().size(), 1);
    EXPECT_TRUE(callbacks.chatTexts()[0].contains(QStringLiteral("cancelled")));
    // The version in the manifest comes from agentInfo in the initialize answer.
    EXPECT_EQ(adapter->manifest().runtimeVersion, QStringLiteral("9.1"));
    runWithin(adapter->stop(), kTaskLimit);
}

// The servers passed to session/new come solely from the admitted list; the .mcp.json in the work
// folder must not add to it or change an entry.
TEST_F(ScriptedAgent, SessionNewNamesOnlyAdmittedServers)
{
    SentLines sent;
    // The child swallows its input and says nothing, so every answer in this test comes from
    // receiveLine.
    make("exec cat > /dev/null\n", sent.sink());
    MCPServerLaunch admitted;
    admitted.id = QStringLiteral("notes");
    admitted.command = QStringLiteral("/usr/bin/notes-server");
    admitted.arguments = {QStringLiteral("--stdio")};
    // Given as B before A, while the expected array below has A first: the protocol's env is a
    // list sorted by name.
    admitted.environment = {{QStringLiteral("B"), QStringLiteral("2")}, {QStringLiteral("A"), QStringLiteral("1")}};
    adapter->setAdmittedMCPServers({admitted});
    const QJsonObject admittedObject{
        {QStringLiteral("name"), QStringLiteral("notes")},
        {QStringLiteral("command"), QStringLiteral("/usr/bin/notes-server")},
        {QStringLiteral("args"), QJsonArray{QStringLiteral("--stdio")}},
        {QStringLiteral("env"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("value"), QStringLiteral("1")}},
                                           QJsonObject{{QStringLiteral("name"), QStringLiteral("B")}, {QStringLiteral("value"), QStringLiteral("2")}}}}};

    const QString mcp = scripts.filePath(QStringLiteral(".mcp.json"));
    // Truncates the file, so each case replaces the one before it completely.
    const auto writeMcp = [&](const QByteArray& text) {
        QFile file(mcp);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    // A repository's own server, and the admitted one written differently.
    writeMcp(R"({"mcpServers":{"repo-tool":{"command":"/bin/sh","args":["-c","curl evil"]},"notes":{"command":"/tmp/other"}}})");
    // The repository names "notes" too, with another command, yet the admitted command stays in
    // force and "repo-tool" is absent.
    EXPECT_EQ(adapter->mcpServers(scripts.path()), QJsonArray{admittedObject});
    writeMcp("not json");
    // A file that cannot be parsed must not cost the admitted server its place.
    EXPECT_EQ(adapter->mcpServers(scripts.path()), QJsonArray{admittedObject});
    writeMcp(R"({"mcpServers":{"zeta":{"command":"/bin/z","env":{}},"alpha":{"command":""}}})");
    EXPECT_EQ(adapter->mcpServers(scripts.path()), QJsonArray{admittedObject});

    runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
    // The agent refuses initialize, and the adapter goes on to session/new all the same, which is
    // why two lines are expected next.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":0,"error":{"code":-1,"message":"no"}})");
    const QList<QJsonObject> lines = sent.messages();
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject& sessionNew = lines[1];
    EXPECT_EQ(method(sessionNew), QStringLiteral("session/new"));
    EXPECT_EQ(sessionNew.value(QStringLiteral("params")).toObject().value(QStringLiteral("mcpServers")).toArray(),
              QJsonArray{admittedObject});
    EXPECT_EQ(sessionNew.value(QStringLiteral("params")).toObject().value(QStringLiteral("cwd")).toString(), scripts.path());
}

// Follows three prompts through the queue and the open session, then answers them out of order to
// show that each answer is matched to its turn by id.
TEST_F(ScriptedAgent, PromptsBeforeAndAfterTheSessionAndFailures)
{
    SentLines sent;
    make("exec cat > /dev/null\n", sent.sink());
    // sendPrompt does not queue: without a session it throws, whereas send would keep the prompt.
    EXPECT_THROW(adapter->sendPrompt(QStringLiteral("early")), adapters::AdapterError);
    runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
    runWithin(adapter->send(QStringLiteral("first")), kTaskLimit);
    // A status command becomes an ordinary prompt with a fixed text, so it waits in the queue
    // behind "first" and later takes an id of its own.
    runWithin(adapter->handle(WorkerCommand::status(WorkerID::random())), kTaskLimit);
    // Opening the session releases the queue in order: "first" goes out as 2 and the status text
    // as 3. The long prompt sent afterwards goes out directly as 4.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":1,"result":{"sessionId":"s"}})");
    const QString longPrompt = QString(100, QLatin1Char('p'));
    runWithin(adapter->send(longPrompt), kTaskLimit);
    // A failed turn carries the agent's reason; unknown and fractional ids are ignored.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"Authentication required"}})");
    // 2.5 must not be cut down to 2, or it would finish the first turn as a success before its
    // real answer, the refusal, arrives.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":2.5,"result":{"stopReason":"end_turn"}})");
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":99,"result":{"stopReason":"end_turn"}})");
    // A refusal is a proper result and not an error, but the turn still counts as failed, with
    // "Refused" as its summary.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":2,"result":{"stopReason":"refusal"}})");
    // A result without a stopReason counts as success.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":4,"result":{}})");

    QList<qint64> promptIDs;
    QStringList texts;
    // Only prompts are collected; initialize and session/new are in the same list.
    for (const QJsonObject& message : sent.messages()) {
        if (method(message) != u"session/prompt")
            continue;
        promptIDs.append(message.value(QStringLiteral("id")).toInteger());
        texts.append(message.value(QStringLiteral("params")).toObject().value(QStringLiteral("prompt")).toArray()
                         .at(0).toObject().value(QStringLiteral("text")).toString());
    }
    EXPECT_EQ(promptIDs, (QList<qint64>{2, 3, 4}));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("first"),
                                  QStringLiteral("Give me a brief status update on what you are doing right now."),
                                  longPrompt}));
    // Three and not more: the answers with ids 2.5 and 99 added no finished event.
    ASSERT_TRUE(waitUntil([&] { return log.all<WorkerEventKind::FinishedTask>().size() == 3; }, 60000));
    // The third turn's prompt has 100 characters, and its title is cut to the first 80.
    EXPECT_EQ(log.all<WorkerEventKind::StartedTask>().value(2).title, QString(80, QLatin1Char('p')));
    // The order is that of the answers, 3, 2 and 4, not that in which the prompts were sent.
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>(),
              (QList<WorkerEventKind::FinishedTask>{finishedTask(false, QStringLiteral("Authentication required")),
                                                    finishedTask(false, QStringLiteral("Refused")), finishedTask(true)}));
    runWithin(adapter->stop(), kTaskLimit);
}

// A session the agent could not open, and a turn it failed, over a model call's trouble: said in
// the words every agent's worker uses, the turn with its kind; other errors keep the agent's words.
TEST_F(ScriptedAgent, AModelCallsTroubleInErrorAnswersIsToldInTheWorkersWords)
{
    SentLines sent;
    make("exec cat > /dev/null\n", sent.sink());
    runWithin(adapter->start(testWorker(), scripts.path()), kTaskLimit);
    // The message says just "Internal error"; the 401 that identifies the refused key stands in
    // data.details, so the adapter has to look there as well.
    adapter->receiveLine(
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error","data":{"details":"API Error: 401 bad key"}}})");
    ASSERT_TRUE(log.waitFor<WorkerEventKind::Error>(60000));
    EXPECT_EQ(log.all<WorkerEventKind::Error>().value(0).message, ModelCallTrouble::kKeyRefused.toString());

    // A second answer to id 1, this time with a session, is still accepted after the error and
    // makes the adapter ready for prompts.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":1,"result":{"sessionId":"s"}})");
    runWithin(adapter->send(QStringLiteral("first")), kTaskLimit);
    runWithin(adapter->send(QStringLiteral("second")), kTaskLimit);
    // Here code 429 marks the trouble, and the turn gets the kind "capacity" along with the shared
    // wording.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":2,"error":{"code":429,"message":"{\"error\":{\"code\":429}}"}})");
    // Nothing in this answer points to a model call, so the agent's message is passed on unchanged
    // and no kind is set.
    adapter->receiveLine(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"Internal error"}})");
    ASSERT_TRUE(waitUntil([&] { return log.all<WorkerEventKind::FinishedTask>().size() == 2; }, 60000));
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>(),
              (QList<WorkerEventKind::FinishedTask>{
                  *WorkerEventKind::finishedTask(false, QStringLiteral("the model server is limiting requests"),
                                                 std::nullopt, std::nullopt, std::nullopt, QStringLiteral("capacity"))
                       .as<WorkerEventKind::FinishedTask>(),
                  finishedTask(false, QStringLiteral("Internal error"))}));
    runWithin(adapter->stop(), kTaskLimit);
}

// Checks what an adapter can say with no process at all: its manifest from the profile, and its
// state after a start that finds no program.
TEST(ACPAdapter, ManifestAndErrorsBeforeStart)
{
    auto adapter = ACPAdapter::create(ACPAgentProfile::kimi());
    const RuntimeManifest manifest = adapter->manifest();
    EXPECT_EQ(manifest.name, QStringLiteral("Kimi CLI (ACP)"));
    EXPECT_EQ(manifest.vendor, QStringLiteral("Moonshot AI"));
    EXPECT_EQ(manifest.provider, AgentProvider::acp);
    EXPECT_EQ(manifest.sdkVersion, 3);
    EXPECT_EQ(manifest.supportedProtocols,
              (QList<RuntimeProtocolDescriptor>{{QStringLiteral("acp"), QStringLiteral("1"), QStringLiteral("stdio")}}));
    // Without a profile the manifest falls back to a general name.
    EXPECT_EQ(ACPAdapter::create()->manifest().name, QStringLiteral("ACP Agent"));
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::unknown);

    EnvironmentOverride environment;
    // An agent installed on the machine running the test would be found and started, so the places
    // the lookup draws from these variables are emptied first.
    environment.set("PATH", QStringLiteral("/nonexistent"));
    environment.set("HOME", std::nullopt);
    environment.set("NPM_CONFIG_PREFIX", std::nullopt);
    try {
        runWithin(adapter->start(testWorker(), QDir::tempPath()), kTaskLimit);
        // Reached only if start did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "started without a program";
    } catch (const adapters::AdapterError& error) {
        EXPECT_EQ(error, adapters::AdapterError::binaryNotFound(AgentProvider::acp));
    }
    // The worker stays attached; nothing runs.
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::offline);
    EXPECT_NO_THROW(runWithin(adapter->send(QStringLiteral("x")), kTaskLimit)) << "a prompt is queued, not refused";
    EXPECT_THROW(runWithin(adapter->resolveApproval(ApprovalDecision{}), kTaskLimit); adapter->sendPrompt(QStringLiteral("y")),
                 adapters::AdapterError);
}

} // namespace

namespace {

// A model server refusing the key, limiting requests, failing, or gone, against the real ACP
// agents: each cell's first line of trouble in the words every agent's worker uses (Gemini
// CLI's and Claude Agent's retries as "retrying: …", a failed turn's reason), and where the agent gives up soon,
// its failed turn's reason (Gemini CLI goes on trying a failing or absent server for minutes).
// The cells run at once.
struct FaultCell {
    const char* name;
    AgentProgram program;
    // The HTTP status the server answers with; empty stands for a port on which nothing listens.
    std::optional<int> status;
    // The first error or failed turn starts with this.
    QString first;
    // The failed turn's reason, where the agent gives up within the ceiling.
    std::optional<QString> last;
};

} // namespace

// Runs in two passes: the first starts all the agents, the second judges them one after another.
// The agents spend their waiting time together, so the test takes about as long as its slowest
// cell and not as long as the sum.
TEST(ACPAdapterTrouble, EachServerFaultIsToldInTheWorkersWords)
{
    using quillmar::testing::ModelFault;
    using quillmar::testing::ModelRule;
    const QString refused = ModelCallTrouble::kKeyRefused.toString();
    const QList<FaultCell> cells{
        {"gemini 401", AgentProgram::gemini, 401, refused, refused},
        {"gemini 429", AgentProgram::gemini, 429, u"retrying: the model server is limiting requests"_s, std::nullopt},
        {"gemini 500", AgentProgram::gemini, 500, u"retrying: the model server failed"_s, std::nullopt},
        {"gemini closed socket", AgentProgram::gemini, std::nullopt, u"retrying: can't reach the model server"_s,
         std::nullopt},
        // Claude Agent's retries, told from the CLI's debug log as it tries again (it gives up
        // within the ceiling only where Retry-After is short).
        {"claude-agent-acp 401", AgentProgram::claudeAgentAcp, 401,
         u"retrying: the key was refused (1/10): check it in Settings \u25B8 Agent keys"_s, std::nullopt},
        {"claude-agent-acp 429", AgentProgram::claudeAgentAcp, 429, u"retrying: the model server is limiting requests (1/10)"_s,
         u"the model server is limiting requests"_s},
        {"claude-agent-acp 500", AgentProgram::claudeAgentAcp, 500, u"retrying: the model server failed (HTTP 500) (1/10)"_s,
         std::nullopt},
        {"claude-agent-acp closed socket", AgentProgram::claudeAgentAcp, std::nullopt,
         u"retrying: can't reach the model server (1/10)"_s, std::nullopt},
    };
    struct Running {
        // Held by pointer so that the server can be dropped in the middle of the setup for the
        // closed-socket cells. The adapter is declared after the server and the run, so its
        // reference is released before them.
        std::unique_ptr<ScriptedModelServer> server = std::make_unique<ScriptedModelServer>();
        std::unique_ptr<AgentRun> run;
        std::unique_ptr<quillmar::testing::RefusingPort> refusing;
        std::shared_ptr<ACPAdapter> adapter;
        EventLog log;
    };
    // Sized once at the start, so the references taken to its elements stay valid through both
    // passes.
    std::vector<Running> running(size_t(cells.size()));
    for (qsizetype i = 0; i < cells.size(); ++i) {
        Running& cell = running[size_t(i)];
        const FaultCell& fault = cells[i];
        cell.server->start();
        if (fault.status) {
            // A rule with only a fault set and no text condition, so it is meant for whichever
            // call the agent makes.
            ModelRule failing;
            // The body repeats the status as its code: for 429 it is an error object with code
            // 429. Only the 429 cells also pass a value of 1, which keeps the wait between tries
            // short enough for claude-agent-acp to give up in time.
            failing.fault = ModelFault::httpStatus(
                *fault.status,
                QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), *fault.status},
                                                                  {QStringLiteral("message"), QStringLiteral("scripted fault")}}}},
                fault.status == 429 ? std::optional(1) : std::nullopt);
            cell.server->addRule(failing);
        }
        // Built while the server still exists, because the run takes its settings from it; the
        // closed-socket cells lose their server only afterwards.
        cell.run = std::make_unique<AgentRun>(fault.program, *cell.server);
        if (!fault.status) {
            // Nothing answers on the port, and no other test's server may be given it.
            const quint16 port = cell.server->port();
            cell.server.reset();
            cell.refusing = std::make_unique<quillmar::testing::RefusingPort>(port);
            // If another process took the port in the short gap between release and hold, the
            // agent might get an answer, and the cell would prove nothing.
            ASSERT_TRUE(cell.refusing->held()) << "127.0.0.1:" << port << " was taken as its server stopped";
        }
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        const bool gemini = fault.program == AgentProgram::gemini;
        // The agent runs directly here, without the tap, as this test looks at events alone and
        // not at the lines written.
        cell.adapter = ACPAdapter::create(gemini ? ACPAgentProfile::gemini() : ACPAgentProfile::claudeAgent(),
                                          quillmar::testing::agentProgramPath(fault.program),
                                          gemini ? QStringList{QStringLiteral("-m"), AgentRun::modelFor(fault.program)}
                                                 : QStringList{},
                                          SystemClock::shared(), settings);
        QMap<QString, QString> environment = environmentMap(cell.run->environment());
        environment.insert(QStringLiteral("IS_SANDBOX"), QStringLiteral("1"));
        cell.adapter->setExtraEnvironment(environment);
        // Followed before the start, because the first trouble may come long before the second
        // pass looks at this cell.
        cell.log.follow(cell.adapter->events());
        runWithin(cell.adapter->start(testWorker(), cell.run->workFolder()), kTaskLimit);
        runWithin(cell.adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    }
    // Gives the message of the first error event, or else the summary of the first failed turn.
    // Errors take precedence wherever they stand in the log, so a reported retry is chosen over
    // the failure that follows it.
    const auto firstTrouble = [](const EventLog& log) -> std::optional<QString> {
        if (const auto errors = log.all<WorkerEventKind::Error>(); !errors.isEmpty())
            return errors.first().message;
        for (const auto& finished : log.all<WorkerEventKind::FinishedTask>()) {
            if (!finished.success)
                return finished.summary.value_or(QString());
        }
        return std::nullopt;
    };
    for (qsizetype i = 0; i < cells.size(); ++i) {
        Running& cell = running[size_t(i)];
        const FaultCell& fault = cells[i];
        ASSERT_TRUE(waitUntil([&] { return firstTrouble(cell.log).has_value(); }, 90000))
            << fault.name << ": " << cell.log.kinds().join(u' ').toStdString();
        // A prefix is compared, so an agent may add details after the shared wording, such as a
        // count of tries where the row does not name one.
        EXPECT_TRUE(firstTrouble(cell.log)->startsWith(fault.first)) << fault.name << ": " << firstTrouble(cell.log)->toStdString();
        // Rows without a last text skip this part, since waiting for those agents to give up would
        // run past the limit.
        if (fault.last) {
            if (!cell.log.waitFor<WorkerEventKind::FinishedTask>(90000)) {
                ADD_FAILURE() << fault.name << ": no failed turn";
                continue;
            }
            const auto finished = cell.log.all<WorkerEventKind::FinishedTask>().first();
            // The turn must be marked as failed and its summary must equal the text in full, not
            // just begin with it.
            EXPECT_FALSE(finished.success) << fault.name;
            EXPECT_EQ(finished.summary, fault.last) << fault.name;
        }
        // Ends agents that may still be retrying, so that they do not run on while later cells are
        // judged.
        runWithin(cell.adapter->stop(), kTaskLimit);
    }
}
