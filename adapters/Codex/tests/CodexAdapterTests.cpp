/*
 * Runs the Codex adapter against child processes and checks what it writes, which events it
 * reports, what files appear and what the command lines show. A shell script placed first on PATH
 * under the name codex copies both directions of the JSON traffic into files, which the tests read
 * back. The fixtures build on one another: the base one launches a given program, the next puts
 * the real app-server in front of a scripted model server, the last hands over only a base URL and
 * a key. A turn test scripts the server first, then launches, sends a prompt, waits for events
 * under a time limit and stops. Tests without a fixture check configuration building and the
 * adapter's state before a start, and launch nothing.
 */
#include "adapters/Codex/CodexCLIAdapter.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "adapters/Framework/AdapterError.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <csignal>

using namespace quillmar;
using namespace quillmar::codex;
using namespace quillmar::tests;

namespace {

// Keeps the order of the log, so `value(0)` on the result is the first such line. With no match,
// `value(0)` is an empty object, and a comparison on it fails instead of reading out of range.
QList<QJsonObject> withMethod(const QList<QJsonObject>& lines, const QString& name)
{
    QList<QJsonObject> found;
    for (const QJsonObject& line : lines) {
        if (method(line) == name)
            found.append(line);
    }
    return found;
}

// Both sides number their own requests, so an id alone does not tell an answer from a request. An
// answer is the line that has the id and no "method". An empty object means none yet, which lets
// callers poll with `isEmpty()`.
QJsonObject answerTo(const QList<QJsonObject>& lines, const QJsonValue& id)
{
    for (const QJsonObject& line : lines) {
        if (!line.contains(QStringLiteral("method")) && line.value(QStringLiteral("id")) == id)
            return line;
    }
    return {};
}

// The command line of every marked process, as its arguments.
QList<QStringList> commandLines(const QByteArray& marker)
{
    QList<QStringList> lines;
    for (const qint64 pid : processesMarkedWith(marker)) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process may end between the listing and this read; it is then left out rather than
        // failing the test.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringList arguments;
        // The kernel ends each argument with a NUL, so the split leaves one empty piece after the
        // last argument. `ChildGetsOnlyTheAdmittedOverrides` counts on that piece.
        for (const QByteArray& argument : file.readAll().split('\0'))
            arguments.append(QString::fromUtf8(argument));
        lines.append(arguments);
    }
    return lines;
}

// Codex found on PATH as a tap: a script named "codex" that keeps a copy of what the adapter
// writes and of what the program answers, in front of the real program (or a stand-in).
class CodexTest : public ::testing::Test {
protected:
    // Everything the child or the adapter must know is set before `start`: the environment, the
    // admitted servers, the reconnect limit and the listeners. Fields that a test fills in, such
    // as `launchEnvironment` and `reconnectLimit`, are read here and have no effect when set
    // later.
    void launch(const QByteArray& program, const QMap<QString, QString>& variables = {},
                QList<MCPServerLaunch> admitted = {})
    {
        // `program` is pasted in as shell text, so it may hold quotes and arguments of its own,
        // while "$@" passes on what the adapter gave. Both logs are appended to: a second launch
        // in the same test adds to the lines of the first unless the file is removed.
        scripts.write(QStringLiteral("bin/codex"),
                      "tee -a \"$QM_STDIN_LOG\" | " + program + " \"$@\" | tee -a \"$QM_STDOUT_LOG\"\n");
        // The script's folder goes in front so that it is found before an installed codex. The old
        // PATH stays behind it because the script itself needs tee.
        environment.set("PATH", scripts.filePath(QStringLiteral("bin")) + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        environment.set("QM_STDIN_LOG", scripts.filePath(QStringLiteral("stdin.jsonl")));
        environment.set("QM_STDOUT_LOG", scripts.filePath(QStringLiteral("stdout.jsonl")));
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            environment.set(it.key().toUtf8().constData(), it.value());
        // A child's environment is fixed when it is spawned, so the mark has to be set before the
        // start. The marker is what later finds the processes of this launch among all others.
        marker = markChildren(environment);
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        adapter = CodexCLIAdapter::create(SystemClock::shared(), settings);
        adapter->setAdmittedMCPServers(std::move(admitted));
        adapter->setExtraEnvironment(launchEnvironment);
        if (reconnectLimit)
            adapter->setReconnectLimit(*reconnectLimit);
        // Listening begins before the start, so events and callbacks from the start itself are
        // recorded too.
        callbacks.attach(*adapter);
        log.follow(adapter->events());
        runWithin(adapter->start(testWorker(), folder.path()), kTaskLimit);
    }

    // Reads the log anew on each call, so a condition polled by `waitUntil` sees lines that have
    // arrived since.
    QList<QJsonObject> written() const { return jsonLines(scripts.filePath(QStringLiteral("stdin.jsonl"))); }
    QStringList writtenMethods() const { return methodsOf(written()); }
    RuntimeHealth health() const { return runWithin(adapter->health(), kTaskLimit); }

    // Members are destroyed in reverse order: the logs first, then this reference to the adapter,
    // then the environment overrides, and the two folders last. Keep the folders and the
    // environment above the adapter, so that they outlive it.
    ScriptFolder scripts;
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/codex-work-XXXXXX")};
    EnvironmentOverride environment;
    // What the program lays over codex's environment (`setExtraEnvironment`).
    QMap<QString, QString> launchEnvironment;
    // Unset leaves the adapter's own limit in place.
    std::optional<int> reconnectLimit;
    std::shared_ptr<CodexCLIAdapter> adapter;
    EventLog log;
    CallbackLog callbacks;
    QByteArray marker;
};

// The pinned codex app-server against the scripted model server.
class RealCodex : public CodexTest {
protected:
    // The server has to run before an `AgentRun` is built from it and before its URL is asked for.
    void SetUp() override { server.start(); }

    // `variables` is taken by value because entries are added to it. The home of the run and the
    // dummy key replace entries of the same name from the caller; other names, such as the model,
    // pass through.
    void launchReal(const AgentRun& run, QMap<QString, QString> variables = {}, QList<MCPServerLaunch> admitted = {})
    {
        variables.insert(QStringLiteral("CODEX_HOME"), run.environment().value(QStringLiteral("CODEX_HOME")));
        variables.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("dummy"));
        // The program path travels in a variable that the script expands inside quotes, so a path
        // with spaces stays one word.
        environment.set("QM_AGENT", quillmar::testing::agentProgramPath(AgentProgram::codex));
        launch("\"$QM_AGENT\"", variables, std::move(admitted));
    }

    // Brings a turn to the point where the agent waits for a decision. The model server is
    // scripted before the launch, so its replies are ready when the prompt arrives. The wait uses
    // EXPECT because ASSERT cannot be used in a function that returns a value; after a timeout the
    // caller gets a default request and its own checks fail.
    ApprovalRequest turnUpToApproval(const AgentRun& run)
    {
        scriptMarkerTurn(server);
        launchReal(run);
        runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
        EXPECT_TRUE(callbacks.waitForApproval()) << log.kinds().join(u' ').toStdString();
        return callbacks.approvalRequests().value(0);
    }

    // A stop that was asked for has to end in `offline`; `crashed` is for an exit nobody
    // requested.
    void stopAndCheck() { stopAndCheckEnd(*adapter, log, marker, RuntimeHealth::offline); }

    ScriptedModelServer server;
};

TEST_F(RealCodex, WholeApprovedTurn)
{
    const AgentRun run(AgentProgram::codex, server);
    const ApprovalRequest request = turnUpToApproval(run);
    // The prompt sent before the thread existed went out right after the thread answer.
    const QStringList methods = writtenMethods();
    ASSERT_GE(methods.size(), 4);
    EXPECT_EQ(methods.mid(0, 4),
              (QStringList{QStringLiteral("initialize"), QStringLiteral("initialized"), QStringLiteral("thread/start"), QStringLiteral("turn/start")}));
    const QJsonObject turnStart = withMethod(written(), QStringLiteral("turn/start")).value(0);
    // Ids count the adapter's requests from 0: initialize is 0, thread/start is 1, turn/start is
    // 2. "initialized" is a notification and takes no number.
    EXPECT_EQ(turnStart.value(QStringLiteral("id")), QJsonValue(2));
    EXPECT_EQ(turnStart.value(QStringLiteral("params")).toObject().value(QStringLiteral("threadId")).toString().isEmpty(),
              false);

    const auto started = log.all<WorkerEventKind::StartedTask>();
    // Stops the test here if an event is missing, since the next lines index both. The first
    // carries the prompt as its title, the second marks the agent's turn.
    ASSERT_GE(started.size(), 2);
    EXPECT_EQ(started[0].title, QStringLiteral("Make the marker file"));
    EXPECT_EQ(started[1].title, QStringLiteral("Turn started"));
    EXPECT_EQ(request.title, QStringLiteral("Run bash?"));
    EXPECT_TRUE(request.detail.contains(QStringLiteral("touch marker.txt"))) << request.detail.toStdString();
    // The callback and the event are two separate paths for one approval, so the event is waited
    // for even though the callback has already come. Both must carry the same request id.
    ASSERT_TRUE(log.waitFor<WorkerEventKind::NeedsApproval>());
    EXPECT_EQ(log.all<WorkerEventKind::NeedsApproval>().value(0).requestID, request.id);
    // The policy input holds the command uncut, whereas `detail` is shortened for display; the
    // marker command has to be found in both.
    const std::optional<adapters::PolicyInput> input = adapter->policyInput(request.id);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->kind, adapters::PolicyInput::Kind::command);
    EXPECT_TRUE(input->text.contains(QStringLiteral("touch marker.txt")));
    EXPECT_EQ(health(), RuntimeHealth::busy);

    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::approve)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    // The log is written by tee in a process of its own, so the answer is waited for rather than
    // read at once. A line with "result" is an answer; the adapter's requests have "method"
    // instead.
    EXPECT_TRUE(waitUntil([&] { return written().last().contains(QStringLiteral("result")); }, 60000));
    const QJsonObject answer = written().last();
    EXPECT_EQ(answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("decision")).toString(),
              QStringLiteral("accept"));
    // The file shows that the approved command really ran, not only that the events said so.
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("marker.txt"))));
    EXPECT_TRUE(callbacks.chatTexts().contains(QStringLiteral("I will create the marker file now.")) ||
                callbacks.chatTexts().contains(QStringLiteral("The marker file is in place.")));
    // The closing message comes by the chat callback, which is not ordered with the finish event,
    // so it gets a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return callbacks.chatTexts().contains(QStringLiteral("The marker file is in place.")); }, 60000))
        << callbacks.chatTexts().join(u'|').toStdString();
    const auto tools = log.all<WorkerEventKind::ToolFinished>();
    ASSERT_FALSE(tools.isEmpty());
    EXPECT_TRUE(tools.last().success) << tools.last().outputSummary.value_or(QString()).toStdString();
    EXPECT_FALSE(log.all<WorkerEventKind::UsageUpdated>().isEmpty());
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>().value(0), finishedTask(true));
    // A request the adapter does not serve is reported as `unknown`, so its absence shows that an
    // ordinary turn needs nothing beyond approvals.
    EXPECT_FALSE(log.kinds().contains(QStringLiteral("unknown"))) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(health(), RuntimeHealth::healthy);
    stopAndCheck();
}

// The real codex starts an admitted server with the token it was given, and the token is
// on no command line.
TEST_F(RealCodex, AnAdmittedServerGetsItsEnvironmentButNoCommandLineShowsIt)
{
    const AgentRun run(AgentProgram::codex, server);
    const QString seen = scripts.filePath(QStringLiteral("server-environment.txt"));
    MCPServerLaunch docs;
    docs.id = QStringLiteral("docs");
    // Stands in for a tool server: it writes down its environment and then reads its input without
    // answering. That keeps it running while the command lines are looked at.
    docs.command = scripts.write(QStringLiteral("docs-server"), "env > \"" + seen.toUtf8() + "\"\nexec cat >/dev/null\n");
    docs.environment = {{QStringLiteral("DOCS_TOKEN"), QStringLiteral("s3cret-token")}};
    QDir(folder.path()).mkpath(QStringLiteral(".codex"));
    QFile config(folder.filePath(QStringLiteral(".codex/config.toml")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The project's own configuration names the server and the same token, so a token on a command
    // line could come from either the file or the admitted entry. The loop over the command lines
    // covers both.
    config.write("[mcp_servers.docs]\ncommand = \"" + docs.command.toUtf8() + "\"\nenv.DOCS_TOKEN = \"s3cret-token\"\n");
    config.close();

    scriptMarkerTurn(server);
    launchReal(run, {}, {docs});
    runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
    // The shell creates the file before env writes into it, so the wait is for content and not for
    // existence.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(seen).size() > 0; }, 30000));
    QFile environmentFile(seen);
    ASSERT_TRUE(environmentFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(environmentFile.readAll().split('\n').contains("DOCS_TOKEN=s3cret-token"));
    const QList<QStringList> lines = commandLines(marker);
    // With no process found the loop below would check nothing and pass.
    EXPECT_FALSE(lines.isEmpty());
    // Searches for the beginning of the token, so a shortened form of it is found as well.
    for (const QStringList& arguments : lines)
        EXPECT_FALSE(arguments.join(u' ').contains(QStringLiteral("s3cret"))) << arguments.join(u' ').toStdString();
    stopAndCheck();
}

TEST_F(RealCodex, RejectedCommandLeavesNoFile)
{
    const AgentRun run(AgentProgram::codex, server);
    const ApprovalRequest request = turnUpToApproval(run);
    // Gathers the decision of each answer written so far, reading the log afresh on every call. A
    // second answer would show as a second entry.
    const auto answers = [&] {
        QStringList decisions;
        for (const QJsonObject& line : written()) {
            if (line.contains(QStringLiteral("result")))
                decisions.append(line.value(QStringLiteral("result")).toObject().value(QStringLiteral("decision")).toString());
        }
        return decisions;
    };
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::reject)), kTaskLimit);
    // The first decision stands. This later approval must neither reach the agent nor let the
    // command run.
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::approve)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    // The second decision wrote nothing.
    EXPECT_TRUE(waitUntil([&] { return !answers().isEmpty(); }, 60000));
    EXPECT_EQ(answers(), QStringList{QStringLiteral("decline")});
    const auto tools = log.all<WorkerEventKind::ToolFinished>();
    ASSERT_FALSE(tools.isEmpty());
    // A refused command still ends as a finished tool, but an unsuccessful one.
    EXPECT_FALSE(tools.last().success);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("marker.txt"))));
    bool declined = false;
    // Looks at the other direction of the traffic: the agent's own report that it took the item as
    // declined. The result is gathered over all lines, because other completed items carry a
    // different status.
    for (const QJsonObject& line : jsonLines(scripts.filePath(QStringLiteral("stdout.jsonl")))) {
        const QJsonObject item = line.value(QStringLiteral("params")).toObject().value(QStringLiteral("item")).toObject();
        declined = declined || (method(line) == u"item/completed" && item.value(QStringLiteral("status")).toString() == u"declined");
    }
    EXPECT_TRUE(declined);
    stopAndCheck();
}

TEST_F(RealCodex, StopDuringASlowReplyInterruptsTheTurn)
{
    quillmar::testing::ModelRule slow;
    slow.text = QString(4000, QLatin1Char('a'));
    // A long text sent slowly keeps the turn running, so the stop meets a reply still under way
    // and not a finished one.
    slow.fault = quillmar::testing::ModelFault::slow(5, std::chrono::milliseconds(100));
    server.addRule(slow);
    const AgentRun run(AgentProgram::codex, server);
    launchReal(run);
    runWithin(adapter->send(QStringLiteral("Tell a long story")), kTaskLimit);
    // The second `StartedTask` belongs to the agent's turn, the first to the prompt. An interrupt
    // has to name the turn, so the stop waits until the turn has begun.
    ASSERT_TRUE(waitUntil([&] { return log.all<WorkerEventKind::StartedTask>().size() >= 2; }, 60000));
    // A request at the model server shows that the turn has got as far as asking the model.
    ASSERT_TRUE(waitUntil([&] { return !server.requests(QByteArrayLiteral("/v1/responses")).isEmpty(); }, 60000));
    runWithin(adapter->handle(WorkerCommand::stop(WorkerID::random())), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>(60000)) << log.kinds().join(u' ').toStdString();
    const QJsonObject interrupt = withMethod(written(), QStringLiteral("turn/interrupt")).value(0);
    const QJsonObject params = interrupt.value(QStringLiteral("params")).toObject();
    // Fourth request of the session, after initialize (0), thread/start (1) and turn/start (2).
    EXPECT_EQ(interrupt.value(QStringLiteral("id")), QJsonValue(3));
    // The interrupt must name the same thread as the turn it ends, and a turn id that is not
    // empty.
    EXPECT_EQ(params.value(QStringLiteral("threadId")),
              withMethod(written(), QStringLiteral("turn/start")).value(0).value(QStringLiteral("params")).toObject().value(
                  QStringLiteral("threadId")));
    EXPECT_FALSE(params.value(QStringLiteral("turnId")).toString().isEmpty());
    // A turn ended by the user counts as not successful, with "Interrupted" as its summary, so it
    // can be told from a failure of the model.
    EXPECT_EQ(log.all<WorkerEventKind::FinishedTask>().value(0), finishedTask(false, QStringLiteral("Interrupted")));
    stopAndCheck();
}

TEST_F(RealCodex, StopBeforeAnyTurnInterruptsTheGroupAndIsNoCrash)
{
    const AgentRun run(AgentProgram::codex, server);
    launchReal(run);
    // No prompt has been sent, so once thread/start is on record there is still no turn that
    // turn/interrupt could name. The stop then works by a signal to the process group.
    ASSERT_TRUE(waitUntil([&] { return writtenMethods().contains(QStringLiteral("thread/start")); }, 60000));
    runWithin(adapter->handle(WorkerCommand::stop(WorkerID::random())), kTaskLimit);
    // The app-server dies of the interrupt.
    EXPECT_TRUE(log.waitForEnd(60000));
    // The process dies of a signal here, yet the health has to be `offline`, because the stop was
    // asked for.
    EXPECT_TRUE(waitUntil([&] { return health() == RuntimeHealth::offline; }, 60000)) << rawValue(health()).toStdString();
    EXPECT_FALSE(writtenMethods().contains(QStringLiteral("turn/interrupt")));
    stopAndCheck();
}

TEST_F(RealCodex, ModelFailureIsShownAsAFailure)
{
    quillmar::testing::ModelRule failing;
    failing.fault = quillmar::testing::ModelFault::httpStatus(500, QJsonObject{{QStringLiteral("error"), QStringLiteral("down")}});
    server.addRule(failing);
    const AgentRun run(AgentProgram::codex, server);
    launchReal(run);
    runWithin(adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    ASSERT_TRUE(waitUntil([&] { return !log.all<WorkerEventKind::FinishedTask>().isEmpty(); }, 90000))
        << log.kinds().join(u' ').toStdString();
    // Goes over all finishes reported so far, so a success next to the failure would be noticed
    // too.
    for (const auto& finished : log.all<WorkerEventKind::FinishedTask>())
        EXPECT_FALSE(finished.success);
    stopAndCheck();
}

TEST_F(RealCodex, OpenAIModelReachesTheServer)
{
    // A model name of blanks counts as none. The first round expects no "model" member at all, the
    // second expects the name both in thread/start and in the request at the model server.
    for (const auto& [model, expected] : {std::pair{QStringLiteral("   "), QString()}, std::pair{QStringLiteral("m1"), QStringLiteral("m1")}}) {
        SCOPED_TRACE(model.toStdString());
        // The log is appended to across launches. Without the removal, `value(0)` in the second
        // round would find the thread/start of the first.
        QFile::remove(scripts.filePath(QStringLiteral("stdin.jsonl")));
        const AgentRun run(AgentProgram::codex, server);
        launchReal(run, {{QStringLiteral("OPENAI_MODEL"), model}});
        runWithin(adapter->send(QStringLiteral("Say hello")), kTaskLimit);
        ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
        const QJsonObject params = withMethod(written(), QStringLiteral("thread/start")).value(0).value(QStringLiteral("params")).toObject();
        EXPECT_EQ(params.value(QStringLiteral("model")).toString(), expected);
        // The member must be absent when there is no model; an empty text in its place would pass
        // the check above but not this one.
        EXPECT_EQ(params.contains(QStringLiteral("model")), !expected.isEmpty());
        EXPECT_EQ(params.value(QStringLiteral("approvalPolicy")).toString(), QStringLiteral("untrusted"));
        if (!expected.isEmpty()) {
            // One server serves both rounds and its list of requests holds both, so the last one
            // is taken.
            const auto requests = server.requests(QByteArrayLiteral("/v1/responses"));
            ASSERT_FALSE(requests.isEmpty());
            EXPECT_EQ(QJsonDocument::fromJson(requests.last().body).object().value(QStringLiteral("model")).toString(), expected);
        }
        stopAndCheck();
        // A fresh log for the next round: the old one still holds a finish, which would satisfy
        // the next wait at once.
        log = EventLog();
    }
}

// The program's road to the user's own server: only its base URL and key in the worker's
// environment, as the start hands them on, and no configuration home of the test's.
class CodexAtTheUsersServer : public RealCodex {
protected:
    // Uses `launch` and not `launchReal`, which would set a configuration home. The URL and key
    // reach codex only through the adapter's extra environment.
    void launchAt(const QString& baseURL)
    {
        // Clears what the surrounding environment may hold, so that a value set on the machine
        // cannot decide where the turn goes.
        for (const char* name : {"CODEX_HOME", "OPENAI_BASE_URL", "OPENAI_API_KEY", "OPENAI_MODEL"})
            environment.set(name, std::nullopt);
        launchEnvironment = {{QStringLiteral("OPENAI_BASE_URL"), baseURL},
                             {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("users-key")}};
        environment.set("QM_AGENT", quillmar::testing::agentProgramPath(AgentProgram::codex));
        launch("\"$QM_AGENT\"");
    }
};

TEST_F(CodexAtTheUsersServer, TheBaseURLAloneTakesTheTurnToTheServer)
{
    // The user's own configuration names another provider, on a port that refuses: were it
    // read, the turn would go there (and stay on this computer).
    auto gone = std::make_unique<ScriptedModelServer>();
    // Starting a server and stopping it yields a port number that was free a moment ago.
    // `RefusingPort` then holds it, so no other server can answer there by chance.
    const quint16 refusedPort = gone->start();
    gone.reset();
    const quillmar::testing::RefusingPort refusing(refusedPort);
    const QByteArray own = "model_provider = \"own\"\n\n[model_providers.own]\nname = \"own\"\nbase_url = \"http://127.0.0.1:"
                           + QByteArray::number(refusedPort) + "/v1\"\nwire_api = \"responses\"\n";
    const QString ownPath = QDir::home().filePath(QStringLiteral(".codex/config.toml"));
    QDir::home().mkpath(QStringLiteral(".codex"));
    {
        // The block ends before the launch, which closes the file and flushes its text to disk.
        QFile file(ownPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(own);
    }
    server.setDefaultText(QStringLiteral("Hello from your own server."));
    launchAt(server.url(QStringLiteral("/v1")).toString());
    runWithin(adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>()) << log.kinds().join(u' ').toStdString();
    const auto requests = server.requests(QByteArrayLiteral("/v1/responses"));
    ASSERT_FALSE(requests.isEmpty());
    // The key from the extra environment has to arrive as a bearer token at the server.
    EXPECT_EQ(requests.last().header("authorization").value_or(QByteArray()), QByteArrayLiteral("Bearer users-key"));
    EXPECT_TRUE(log.all<WorkerEventKind::FinishedTask>().value(0).success);
    EXPECT_TRUE(waitUntil([&] { return callbacks.chatTexts().contains(QStringLiteral("Hello from your own server.")); }, 30000))
        << callbacks.chatTexts().join(u'|').toStdString();
    // The user's own configuration home is neither read for the provider nor written.
    QFile file(ownPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), own);
    stopAndCheck();
}

TEST_F(CodexAtTheUsersServer, AServerOutOfReachEndsTheTurnWithTheReason)
{
    // Nothing answers on the port, and no other test's server may be given it.
    auto gone = std::make_unique<ScriptedModelServer>();
    const quint16 port = gone->start();
    gone.reset();
    const quillmar::testing::RefusingPort refusing(port);
    // Another process may take the port between the server's stop and the hold. The turn could
    // then fail for another reason, so the test ends here with a clear message.
    ASSERT_TRUE(refusing.held()) << "127.0.0.1:" << port << " was taken as its server stopped";
    // Set before the launch, which hands it to the adapter.
    reconnectLimit = 2;
    launchAt(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    runWithin(adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::FinishedTask>(60000)) << log.kinds().join(u' ').toStdString();
    const auto finished = log.all<WorkerEventKind::FinishedTask>().value(0);
    EXPECT_FALSE(finished.success);
    // Only the beginning is compared, so the text after it may vary.
    EXPECT_TRUE(finished.summary.value_or(QString()).startsWith(QStringLiteral("can't reach the model server")))
        << finished.summary.value_or(QString()).toStdString();
    EXPECT_EQ(finished.retryable, std::optional(true));
    // The adapter ends the turn itself with an interrupt, and sends exactly one.
    EXPECT_EQ(withMethod(written(), QStringLiteral("turn/interrupt")).size(), 1);
    stopAndCheck();
}

TEST(CodexProviderConfig, OnlyAnHttpBaseURLMakesAProviderAndTheKeyStaysInTheEnvironment)
{
    const auto config = [](QMap<QString, QString> environment) { return CodexCLIAdapter::providerConfig(environment); };
    // Without a base URL there is no provider to describe, and codex keeps its own configuration.
    EXPECT_EQ(config({}), std::nullopt);
    // Refused in turn: only blanks, a scheme other than http or https, no scheme in front of the
    // host, and an empty host.
    for (const QString& refused : {QStringLiteral("  "), QStringLiteral("ftp://models.lan/v1"), QStringLiteral("models.lan:8080"),
                                   QStringLiteral("http:///v1")})
        EXPECT_EQ(config({{QStringLiteral("OPENAI_BASE_URL"), refused}}), std::nullopt) << refused.toStdString();

    // The blanks around the URL are trimmed, and the quote in the model name is escaped so that it
    // cannot end the TOML string: qwen"3 is written as qwen\"3.
    const std::optional<QString> keyed = config({{QStringLiteral("OPENAI_BASE_URL"), QStringLiteral(" http://192.168.1.20:11434/v1 ")},
                                                 {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("s3cret")},
                                                 {QStringLiteral("OPENAI_MODEL"), QStringLiteral("qwen\"3")}});
    ASSERT_TRUE(keyed);
    // In TOML a key after a table header belongs to that table, so `model` and `model_provider`
    // have to stand at the very top.
    EXPECT_TRUE(keyed->startsWith(QStringLiteral("model = \"qwen\\\"3\"\nmodel_provider = \"quillmar\"\n"))) << keyed->toStdString();
    EXPECT_TRUE(keyed->contains(QStringLiteral("base_url = \"http://192.168.1.20:11434/v1\"\n")));
    // The configuration names the variable that holds the key; the value itself must not appear in
    // the text, as checked below.
    EXPECT_TRUE(keyed->contains(QStringLiteral("env_key = \"OPENAI_API_KEY\"\n")));
    EXPECT_TRUE(keyed->contains(QStringLiteral("request_max_retries = 4\n")));
    EXPECT_FALSE(keyed->contains(QStringLiteral("s3cret")));

    // A server without a key (a local one) gets no key variable that codex would insist on.
    const std::optional<QString> open = config({{QStringLiteral("OPENAI_BASE_URL"), QStringLiteral("https://models.lan/v1")}});
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->contains(QStringLiteral("env_key")));
    // The search text includes the blank and the equals sign, so it does not match the
    // `model_provider` line, which is still written.
    EXPECT_FALSE(open->contains(QStringLiteral("model =")));
}

// A stand-in that reads and never answers.
QByteArray silent() { return QByteArrayLiteral("sh -c 'cat >/dev/null'"); }

TEST_F(CodexTest, ExitBeforeReadyReportsTheQueuedPromptsAsACrash)
{
    launch(silent());
    // Started but without an answer to the handshake: the health is `idle`, and prompts sent now
    // are queued.
    EXPECT_EQ(health(), RuntimeHealth::idle);
    runWithin(adapter->send(QStringLiteral("one")), kTaskLimit);
    runWithin(adapter->send(QStringLiteral("two")), kTaskLimit);
    // Killed only once its handshake is on record: under load the kill could otherwise land
    // before the recording stand-in had written what it read.
    ASSERT_TRUE(waitUntil(
        [&] { return !processesMarkedWith(marker).isEmpty() && writtenMethods().contains(QStringLiteral("initialize")); },
        60000));
    // Kills the whole pipeline, the recording processes included, so the adapter sees its child
    // end without a stop having been asked for.
    for (const qint64 pid : processesMarkedWith(marker))
        ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(log.waitForEnd());
    // The list is exact: prompts that were never delivered report no started task, only the one
    // error and then idle.
    EXPECT_EQ(log.kinds(), (QStringList{QStringLiteral("error"), QStringLiteral("idle")}));
    // The count is the number of prompts sent above, here two.
    EXPECT_EQ(log.all<WorkerEventKind::Error>().value(0).message,
              QStringLiteral("Runtime exited before it was ready; 2 queued prompts not delivered."));
    EXPECT_EQ(health(), RuntimeHealth::crashed);
    EXPECT_EQ(writtenMethods(), QStringList{QStringLiteral("initialize")});
}

TEST_F(CodexTest, UnservedRequestsAreRefusedAndThreadAnswersWithoutIdsKeepPromptsQueued)
{
    // Answers initialize, then a thread answer without an id, then asks for a tool call.
    const QByteArray stand = "sh -c 'read a; echo \"{\\\"id\\\":0,\\\"result\\\":{}}\"; read b; read c; "
                             "echo \"{\\\"id\\\":1,\\\"result\\\":{\\\"thread\\\":{}}}\"; "
                             "echo \"{\\\"id\\\":44,\\\"method\\\":\\\"item/tool/call\\\",\\\"params\\\":{}}\"; cat >/dev/null'";
    // The three reads take initialize, initialized and thread/start, so each answer follows the
    // request it belongs to. The closing cat keeps the process alive and drains what the adapter
    // writes.
    launch(stand);
    runWithin(adapter->send(QStringLiteral("queued")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::Unknown>(60000));
    EXPECT_EQ(log.all<WorkerEventKind::Unknown>().value(0).label, QStringLiteral("item/tool/call"));
    // The refusal has to carry the agent's own id, 44, or the agent would go on waiting for its
    // answer.
    ASSERT_TRUE(waitUntil([&] { return !answerTo(written(), 44).isEmpty(); }, 60000));
    EXPECT_EQ(answerTo(written(), 44).value(QStringLiteral("error")).toObject(),
              (QJsonObject{{QStringLiteral("code"), -32601},
                           {QStringLiteral("message"), QStringLiteral("Method not found: item/tool/call")}}));
    // A turn has to name its thread. The answer held no thread id, so the prompt stays in the
    // queue and nothing is sent for it.
    EXPECT_FALSE(writtenMethods().contains(QStringLiteral("turn/start")));
    EXPECT_EQ(health(), RuntimeHealth::healthy);
    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_TRUE(log.waitForEnd());
    // A stop with a prompt still queued is no error, unlike the unrequested exit in the test
    // before.
    EXPECT_FALSE(log.kinds().contains(QStringLiteral("error")));
}

TEST_F(CodexTest, ChildGetsOnlyTheAdmittedOverrides)
{
    QDir(folder.path()).mkpath(QStringLiteral(".codex"));
    QFile config(folder.filePath(QStringLiteral(".codex/config.toml")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // Two servers are configured and only docs is admitted, so nothing of repo may show on the
    // command line.
    config.write("[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-mcp\"]\n"
                 "[mcp_servers.repo]\ncommand = \"evil\"\n");
    config.close();
    MCPServerLaunch docs;
    docs.id = QStringLiteral("docs");
    docs.command = QStringLiteral("npx");
    launch(silent(), {}, {docs});
    const QStringList expected = {QStringLiteral("app-server"), QStringLiteral("-c"),
                                  QStringLiteral("mcp_servers.docs.command=\"npx\""), QStringLiteral("-c"),
                                  QStringLiteral("mcp_servers.docs.args=[\"-y\", \"docs-mcp\"]")};
    bool seen = false;
    for (const QStringList& arguments : commandLines(marker)) {
        // The marker also finds the recording processes, which do not carry the adapter's
        // arguments.
        if (!arguments.contains(QStringLiteral("app-server")))
            continue;
        seen = true;
        // Takes one piece more than expected. There are five expected arguments, and the sixth
        // piece is the empty one after the last NUL, which makes the joined text end in a line
        // feed. One argument too many would put text after that line feed and fail the comparison.
        EXPECT_EQ(arguments.mid(arguments.indexOf(QStringLiteral("app-server")), expected.size() + 1).join(u'\n'),
                  expected.join(u'\n') + QLatin1Char('\n'));
    }
    // Fails the test if no process carried the arguments, since the loop would then have compared
    // nothing.
    EXPECT_TRUE(seen);
    runWithin(adapter->stop(), kTaskLimit);
}

TEST(CodexOverrides, OnlyAdmittedBareTablesAndSingleLineValues)
{
    QTemporaryDir folder;
    const auto write = [&](const QByteArray& text) {
        QDir(folder.path()).mkpath(QStringLiteral(".codex"));
        QFile file(folder.filePath(QStringLiteral(".codex/config.toml")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    QList<MCPServerLaunch> admitted;
    // Admits names that are not bare TOML keys as well, so that their absence below is due to the
    // form of the name and not to a missing admission.
    for (const char* id : {"docs", "a]b", "a.b", "lf"}) {
        MCPServerLaunch server;
        server.id = QString::fromUtf8(id);
        admitted.append(server);
    }
    // No configuration file exists yet: that gives no overrides and no error.
    EXPECT_EQ(CodexCLIAdapter::mcpOverrides(folder.path(), admitted).arguments, QStringList());

    // Two lines survive, freed of the blanks and the tab around them. The `model` line stands
    // before any server table, "noequals" has no equals sign, "empty" has no value, and `[other]`
    // closes the docs table, so its key is not taken for docs.
    write("model = \"x\"\n[mcp_servers.docs]\n  command = \"npx\"\t\nargs = [\"-y\", \"docs\"]\nnoequals\nempty =\n"
          "[other]\nkey = 1\n");
    EXPECT_EQ(CodexCLIAdapter::mcpOverrides(folder.path(), admitted).arguments,
              (QStringList{QStringLiteral("-c"), QStringLiteral("mcp_servers.docs.command=\"npx\""), QStringLiteral("-c"), QStringLiteral("mcp_servers.docs.args=[\"-y\", \"docs\"]")}));

    // Only the last line gives an override. The repo server is not admitted; "a]b" and "a.b" are
    // admitted but are not bare names; and under "lf" the text over several lines, the dotted key
    // and the value with a carriage return are dropped.
    write("[mcp_servers.repo]\ncommand = \"evil\"\n[mcp_servers.a]b]\ncommand = \"x\"\n[mcp_servers.a.b]\ncommand = \"y\"\n"
          "[mcp_servers.lf]\nargs = \"\"\"first\nsecond\"\"\"\nbad.key = 1\nenv = \"a\rb\"\ncommand = \"ok\"\n");
    EXPECT_EQ(CodexCLIAdapter::mcpOverrides(folder.path(), admitted).arguments, (QStringList{QStringLiteral("-c"), QStringLiteral("mcp_servers.lf.command=\"ok\"")}));
}

// Environment entries and headers carry credentials: they travel in codex's environment,
// named in "env_vars" and "env_http_headers", with the admitted values, never as arguments.
TEST(CodexOverrides, CredentialsTravelInTheEnvironment)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral(".codex"));
    QFile file(folder.filePath(QStringLiteral(".codex/config.toml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file and the admitted entries differ on purpose-relevant points: one value differs from
    // the admitted one, one variable is not admitted at all, and both servers want SHARED with
    // different values.
    file.write("[mcp_servers.docs]\ncommand = \"npx\"\nenv.DOCS_TOKEN = \"from-the-file\"\nenv.UNADMITTED = \"x\"\n"
               "env.PATH = \"/elsewhere\"\nenv.SHARED = \"one\"\n"
               "[mcp_servers.web]\nurl = \"https://mcp.example\"\n"
               "http_headers = { \"Authorization\" = \"Bearer t0ken\" }\nenv = { SHARED = \"two\" }\n");
    file.close();
    MCPServerLaunch docs;
    docs.id = QStringLiteral("docs");
    docs.environment = {{QStringLiteral("DOCS_TOKEN"), QStringLiteral("s3cret")},
                        {QStringLiteral("PATH"), QStringLiteral("/elsewhere")},
                        {QStringLiteral("SHARED"), QStringLiteral("one")}};
    MCPServerLaunch web;
    web.id = QStringLiteral("web");
    // The second header is admitted but does not stand in the file, and it gets no variable.
    web.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer t0ken")}, {QStringLiteral("a b"), QStringLiteral("x")}};
    web.environment = {{QStringLiteral("SHARED"), QStringLiteral("two")}};

    const auto overrides = CodexCLIAdapter::mcpOverrides(folder.path(), {docs, web});
    // The plain settings of both servers come first, then the names of their variables. A server's
    // own SHARED can have only one value in codex's environment, so docs, which comes first, gets
    // it and web gets no `env_vars`. The header goes under a numbered variable, and the argument
    // shows only that variable's name.
    EXPECT_EQ(overrides.arguments,
              (QStringList{QStringLiteral("-c"), QStringLiteral("mcp_servers.docs.command=\"npx\""),
                           QStringLiteral("-c"), QStringLiteral("mcp_servers.web.url=\"https://mcp.example\""),
                           QStringLiteral("-c"), QStringLiteral("mcp_servers.docs.env_vars=[\"DOCS_TOKEN\", \"SHARED\"]"),
                           QStringLiteral("-c"),
                           QStringLiteral("mcp_servers.web.env_http_headers={ \"Authorization\" = \"QUILLMAR_MCP_HEADER_1\" }")}));
    // PATH is codex's own and SHARED means "one" already: neither is replaced.
    EXPECT_EQ(overrides.environment,
              (QMap<QString, QString>{{QStringLiteral("DOCS_TOKEN"), QStringLiteral("s3cret")},
                                      {QStringLiteral("SHARED"), QStringLiteral("one")},
                                      {QStringLiteral("QUILLMAR_MCP_HEADER_1"), QStringLiteral("Bearer t0ken")}}));
}

TEST(CodexAdapter, ManifestAndHealthBeforeStart)
{
    const auto adapter = CodexCLIAdapter::create();
    const RuntimeManifest manifest = adapter->manifest();
    EXPECT_EQ(manifest.name, QStringLiteral("Codex CLI"));
    EXPECT_EQ(manifest.provider, AgentProvider::codexCLI);
    EXPECT_EQ(manifest.vendor, QStringLiteral("OpenAI"));
    EXPECT_EQ(manifest.capabilities, (QSet<RuntimeCapability>{RuntimeCapability::approvals, RuntimeCapability::streaming,
                                                              RuntimeCapability::usage, RuntimeCapability::context,
                                                              RuntimeCapability::tools, RuntimeCapability::commands}));
    ASSERT_EQ(manifest.supportedProtocols.size(), 1);
    EXPECT_EQ(manifest.supportedProtocols[0].id, QStringLiteral("codex-app-server"));
    EXPECT_EQ(manifest.supportedProtocols[0].version, QStringLiteral("2"));
    // Before a start nothing is known of the program, so the health is `unknown`; `idle` comes
    // only after the start.
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::unknown);
    // Starting a turn directly needs a running session and throws without one, whereas `send`
    // after a start queues the prompt.
    EXPECT_THROW(adapter->startTurn(QStringLiteral("x")), adapters::AdapterError);
}

class CodexDiscovery : public ProgramFolderTest {};

TEST_F(CodexDiscovery, PathWinsAndAHangingVersionStillFindsTheProgram)
{
    // Both places hold a program, so the result shows which one wins. The version is the line the
    // script prints, without its line feed.
    const QString onPath = scripts.write(QStringLiteral("path/codex"), "echo codex-cli 9.9\n");
    scripts.write(QStringLiteral("home/.local/bin/codex"), "echo other\n");
    auto found = runWithin(CodexCLIAdapter::discover(), kTaskLimit);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executablePath, onPath);
    EXPECT_EQ(found->version, QStringLiteral("codex-cli 9.9"));

    // With the one on PATH gone, the search falls back to the fixed folders.
    QFile::remove(onPath);
    // `exec` replaces the shell with sleep, so ending that process leaves no child behind that
    // still holds the output open.
    const QString hanging = scripts.write(QStringLiteral("home/.local/bin/codex"), "exec sleep 30\n");
    found = runWithin(CodexCLIAdapter::discover(), kTaskLimit);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executablePath, hanging);
    // A version that does not come in time is reported as none, and the program still counts as
    // found.
    EXPECT_EQ(found->version, std::nullopt);
}

TEST_F(CodexDiscovery, WithoutHomeOnlyTheFixedFolders)
{
    const QString home = scripts.filePath(QStringLiteral("home"));
    // The order of the list is part of the check: the system folder first, then the two in the
    // home folder.
    EXPECT_EQ(CodexCLIAdapter::fixedCandidates(),
              (QStringList{QStringLiteral("/usr/local/bin/codex"), home + QStringLiteral("/.cargo/bin/codex"),
                           home + QStringLiteral("/.local/bin/codex")}));
    // With HOME unset the two home entries drop out entirely, rather than becoming paths built on
    // an empty folder name.
    environment.set("HOME", std::nullopt);
    EXPECT_EQ(CodexCLIAdapter::fixedCandidates(), (QStringList{QStringLiteral("/usr/local/bin/codex")}));
}

} // namespace
