/*
 * Runs the adapter against an OpenCode server process that talks to a scripted model, and checks
 * the events, chat texts, approvals, health and files that come out. Each run follows one order:
 * mark the environment, build the run, create the adapter, give it its environment and records
 * folder, attach the listeners, then start. The server works in processes of its own, so results
 * are polled for up to a limit instead of being read at once. Several tests also look at the rules
 * file in the work folder, which has to be given back however the run ends. The test of agent
 * rules at the end needs no server.
 */
#include "adapters/OpenCode/OpenCodeAdapter.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "OpenCodeServe.h"
#include "QtPrinters.h"
#include "adapters/OpenCode/OpenCodeConfig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <csignal>

using namespace quillmar;
using namespace quillmar::opencode;
using namespace quillmar::tests;
using Kind = WorkerEventKind;

namespace {

// Default bound of waitHealth and waitFinished, 100 seconds in milliseconds. Steps that should
// follow quickly pass a bound of their own, such as 10000 for the health after a crash.
constexpr int kTurnLimitMs = 100000;

// The value of `name` in the environment of process `pid`.
QByteArray environmentValue(qint64 pid, const QByteArray& name)
{
    // The kernel separates the NAME=value entries with NUL bytes. Matching the name with its "="
    // keeps a longer name with the same beginning from being taken: "PORT" finds "PORT=1" but not
    // "PORTS=2".
    for (const QByteArray& entry : readFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0')) {
        if (entry.startsWith(QByteArray(name + "=")))
            return entry.mid(name.size() + 1);
    }
    // An empty result means the variable is missing or set to nothing; the caller then goes on to
    // the next process.
    return {};
}

// Local addresses ("ADDR:PORT" in hex) of the listening sockets on `port` in a /proc/net table.
QStringList listeners(const QString& table, quint16 port)
{
    QStringList found;
    // The kernel prints ports as four upper-case hex digits, so the number is padded: 80 becomes
    // ":0050" and 4096 becomes ":1000". The colon keeps digits of the address out of the match.
    const QString suffix = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : readFile(table).split('\n')) {
        // simplified() folds the column padding into single spaces, which fixes the field numbers:
        // 1 is the local address, 3 the socket state, where 0A means listening. The size check
        // drops the empty piece after the last newline, and the heading line fails the state
        // comparison.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[3] == "0A" && QString::fromLatin1(fields[1]).endsWith(suffix))
            found.append(QString::fromLatin1(fields[1]));
    }
    return found;
}

} // namespace

// Members are destroyed in reverse order, so the fixture lets go of the adapter before the records
// folder, the run and the model server go away. Keep that order when adding members.
class OpenCodeAdapterTest : public ::testing::Test {
protected:
    // AgentRun is constructed from the model server, so the server is started before a test builds
    // its run.
    void SetUp() override { model.start(); }
    void TearDown() override
    {
        // A test that ended early may have no adapter. This is also reached after the server was
        // killed or the adapter already ended, so stop() has to complete in those states too.
        if (adapter)
            runWithin(adapter->stop(), kTaskLimit);
    }

    // Starts the adapter on the pinned program (or `executable`) in the run's folder.
    void launch(OpenCodeAdapter::Timing timing = {}, std::optional<QString> executable = std::nullopt)
    {
        // The mark goes into the environment first, so that processes started later carry it and
        // processesMarkedWith(marker) can find them.
        marker = markChildren(environment);
        run.emplace(AgentProgram::openCode, model);
        adapters::AgentProcessSettings settings;
        // Only adapters made here get this shorter-lived setting of 1.5 seconds; the tests that
        // create their own adapter run with the default settings.
        settings.killGrace = std::chrono::milliseconds(1500);
        adapter = OpenCodeAdapter::create(executable.value_or(quillmar::testing::agentProgramPath(AgentProgram::openCode)),
                                          timing, SystemClock::shared(), settings);
        adapter->setExtraEnvironment(environmentMap(run->environment()));
        adapter->setRecordsFolder(records.path());
        // Callbacks and log are attached before start(), so nothing the start-up reports can come
        // ahead of them.
        callbacks.attach(*adapter);
        log.follow(adapter->events());
        runWithin(adapter->start(testWorker(), run->workFolder()), kTaskLimit);
    }

    // health() is itself a task, so every poll runs one to its end, bounded by kTaskLimit. A false
    // result means the state was not seen in time; a state that comes and goes between two polls
    // can be missed.
    bool waitHealth(RuntimeHealth health, int limitMs = kTurnLimitMs)
    {
        return waitUntil([&] { return runWithin(adapter->health(), kTaskLimit) == health; }, limitMs);
    }

    // The count is the total since the log began, not since the last call. After one finished
    // turn, waiting for the next one takes waitFinished(2).
    bool waitFinished(qsizetype count, int limitMs = kTurnLimitMs)
    {
        return waitUntil([&] { return log.all<Kind::FinishedTask>().size() >= count; }, limitMs);
    }

    // Needs a run: the optional is dereferenced without a check, so call it only after run was
    // emplaced.
    [[nodiscard]] QString work(const QString& name) const { return QDir(run->workFolder()).filePath(name); }

    quillmar::testing::ScriptedModelServer model;
    EnvironmentOverride environment;
    QByteArray marker;
    // Optional because it can only be built once the environment carries the mark; it supplies the
    // work folder and the server's environment.
    std::optional<AgentRun> run;
    // Handed to the adapter for its notes on rewritten rules files. It lies apart from the work
    // folder, so a test can check that it is empty again.
    QTemporaryDir records;
    std::shared_ptr<OpenCodeAdapter> adapter;
    CallbackLog callbacks;
    EventLog log;
};

// Only the first prompt goes through the queue: it is sent right after the start, while the second
// waits for the first turn to finish. Together they show that queued and direct prompts give the
// same events.
TEST_F(OpenCodeAdapterTest, QueuedPromptsAreDeliveredInOrderOnceTheSessionOpens)
{
    model.addRule(textRule(QStringLiteral("Say the greeting"), QStringLiteral("Scripted greeting 41")));
    model.addRule(textRule(QStringLiteral("Say the farewell"), QStringLiteral("Scripted farewell 42")));
    // Answers model requests that match neither rule. This text must not reach the chat, which the
    // exact comparison of chatTexts() below would show.
    model.setDefaultText(QStringLiteral("side answer"));
    launch();
    runWithin(adapter->send(QStringLiteral("Say the greeting")), kTaskLimit);
    // These two checks run as soon as send() returns, while the server is still coming up. The
    // prompt is accepted but only held, so no task has started and the health is still idle.
    EXPECT_TRUE(log.all<Kind::StartedTask>().isEmpty()) << "started before the session opened";
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::idle);
    ASSERT_TRUE(waitFinished(1)) << log.kinds().join(u' ').toStdString();
    runWithin(adapter->send(QStringLiteral("Say the farewell")), kTaskLimit);
    ASSERT_TRUE(waitFinished(2)) << log.kinds().join(u' ').toStdString();

    const auto started = log.all<Kind::StartedTask>();
    ASSERT_EQ(started.size(), 2);
    EXPECT_EQ(started[0].title, QStringLiteral("Say the greeting"));
    EXPECT_EQ(started[1].title, QStringLiteral("Say the farewell"));
    EXPECT_EQ(log.all<Kind::FinishedTask>(), (QList{finishedTask(true), finishedTask(true)}));
    EXPECT_EQ(callbacks.chatTexts(), (QStringList{QStringLiteral("Scripted greeting 41"), QStringLiteral("Scripted farewell 42")}));
    // Gathers the task ids of the starts and finishes. Two turns should give A, A, B, B and so a
    // set of two; a finish with an id of its own, or an event without one, would add a third
    // member.
    QSet<std::optional<TaskID>> tasks;
    for (const WorkerEvent& event : log.events()) {
        if (event.kind.as<Kind::StartedTask>() || event.kind.as<Kind::FinishedTask>())
            tasks.insert(event.taskID);
    }
    EXPECT_EQ(tasks.size(), 2);
    // The server also sends start-up notices and events of its side requests; each has to be
    // either translated or known as quiet, so that none ends up as "unknown".
    EXPECT_FALSE(log.kinds().contains(QStringLiteral("unknown"))) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::healthy);

    // An orderly stop ends in offline; the test of the server that never comes up passes crashed
    // to the same helper.
    stopAndCheckEnd(*adapter, log, marker, RuntimeHealth::offline);
    // The rules are given back when the server's exit is handled, which may follow the end of
    // the stream by a moment.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(work(QStringLiteral("opencode.json"))); }, 60000))
        << "the created rules file is removed";
}

// Goes through the life of an approval: held, approved, decided a second time, decided under an
// unknown id, and then refused in two ways. The marker file tells whether the command really ran.
TEST_F(OpenCodeAdapterTest, ApprovalsAreAnsweredOnceOrRejected)
{
    scriptMarkerTurn(model);
    launch();
    runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
    ASSERT_TRUE(callbacks.waitForApproval(kTurnLimitMs)) << log.kinds().join(u' ').toStdString();
    const ApprovalRequest request = callbacks.approvalRequests().first();
    // The policy input is looked up by the request's id and holds the full command, not the
    // shortened or decorated text a person may be shown.
    EXPECT_EQ(adapter->policyInput(request.id), adapters::PolicyInput::command(QStringLiteral("touch marker.txt")));
    EXPECT_EQ(request.risk, RiskLevel::caution);
    // The missing file proves that the server holds the command back until the decision arrives.
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("marker.txt"))));
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::approve)), kTaskLimit);
    ASSERT_TRUE(waitFinished(1)) << log.kinds().join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(work(QStringLiteral("marker.txt"))));
    const auto tools = log.all<Kind::ToolFinished>();
    ASSERT_FALSE(tools.isEmpty());
    EXPECT_TRUE(tools.last().success);
    // A second decision, or one for a request never raised, sends nothing and fails nothing.
    runWithin(adapter->resolveApproval(decisionFor(request, Verdict::reject)), kTaskLimit);
    // A copy with a fresh id differs from the real request in nothing else, so the id alone has to
    // decide that it is unknown.
    ApprovalRequest unknown = request;
    unknown.id = QUuid::createUuid();
    runWithin(adapter->resolveApproval(decisionFor(unknown, Verdict::approve)), kTaskLimit);

    // Both verdicts must let the turn finish, with a failed tool and no file. So "later" also
    // reaches the server as a refusal; if it were merely kept back, the turn would go on waiting.
    for (const Verdict verdict : {Verdict::reject, Verdict::later}) {
        SCOPED_TRACE(rawValue(verdict).toStdString());
        // The approved turn left this file behind, and the check for its absence below would fail
        // on it. In the second pass there is nothing to remove and the false result is ignored.
        QFile::remove(work(QStringLiteral("marker.txt")));
        // Log and callbacks keep what earlier turns gave, so both counts are taken before the send
        // and the waits look for one more than that.
        const qsizetype asked = callbacks.approvalRequests().size();
        const qsizetype finished = log.all<Kind::FinishedTask>().size();
        runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
        ASSERT_TRUE(waitUntil([&] { return callbacks.approvalRequests().size() > asked; }, kTurnLimitMs));
        runWithin(adapter->resolveApproval(decisionFor(callbacks.approvalRequests().last(), verdict)), kTaskLimit);
        ASSERT_TRUE(waitFinished(finished + 1)) << log.kinds().join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("marker.txt"))));
        EXPECT_FALSE(log.all<Kind::ToolFinished>().last().success);
    }
}

// A stop ends the running turn but neither the server nor the session: the next prompt has to
// succeed on the same adapter.
TEST_F(OpenCodeAdapterTest, StopCommandAbortsTheTurnAndTheNextPromptIsAnswered)
{
    // The long, slowed answer keeps the turn open until the stop arrives. A quick answer could
    // finish first and give a successful task instead of an aborted one.
    quillmar::testing::ModelRule slow = textRule(QStringLiteral("Tell a long story"), QString(400, u'z'));
    slow.fault = quillmar::testing::ModelFault::slow(4, std::chrono::milliseconds(100));
    model.addRule(slow);
    model.addRule(textRule(QStringLiteral("Say the greeting"), QStringLiteral("Scripted greeting 41")));
    model.setDefaultText(QStringLiteral("side answer"));
    launch();
    // With the session open, the prompt is sent at once, so the stop below meets a running turn
    // and not a queued prompt.
    ASSERT_TRUE(waitHealth(RuntimeHealth::healthy));
    runWithin(adapter->send(QStringLiteral("Tell a long story")), kTaskLimit);
    // A request at the model shows that the turn is under way; the half second after it gives the
    // slow answer time to begin.
    ASSERT_TRUE(waitUntil([&] { return !model.requests("/v1/chat/completions").isEmpty(); }, kTurnLimitMs));
    QThread::msleep(500);

    // The worker id is random, so the stop takes effect without matching the worker the adapter
    // was started with.
    runWithin(adapter->handle(WorkerCommand::stop(WorkerID::random())), kTaskLimit);
    ASSERT_TRUE(waitFinished(1)) << log.kinds().join(u' ').toStdString();
    // The abort arrives as a session error, whose message is kept until the session goes idle and
    // then becomes the summary of the failed task.
    EXPECT_EQ(log.all<Kind::FinishedTask>().first(), finishedTask(false, QStringLiteral("Aborted")));
    EXPECT_TRUE(waitHealth(RuntimeHealth::healthy, 10000));

    runWithin(adapter->send(QStringLiteral("Say the greeting")), kTaskLimit);
    ASSERT_TRUE(waitFinished(2)) << log.kinds().join(u' ').toStdString();
    // The successful second task shows that the error kept for the aborted turn does not leak into
    // the next one.
    EXPECT_EQ(log.all<Kind::FinishedTask>(), (QList{finishedTask(false, QStringLiteral("Aborted")), finishedTask(true)}));
    // Tests for membership only, because pieces of the aborted story may have been delivered as
    // chat before it.
    EXPECT_TRUE(callbacks.chatTexts().contains(QStringLiteral("Scripted greeting 41")));
}

// Repeats the steps of launch() by hand, because the rules file has to be written after the run
// exists, which provides the folder, and before start(), which rewrites it.
TEST_F(OpenCodeAdapterTest, KilledServerWhileAnApprovalWaitsIsACrashAndTheRulesComeBack)
{
    scriptMarkerTurn(model);
    marker = markChildren(environment);
    run.emplace(AgentProgram::openCode, model);
    // The uneven spacing and the final newline matter: JSON that was parsed and written again
    // would differ from these bytes, so only a true copy of the old content passes.
    const QByteArray prior = "{\"permission\": {\"bash\": \"allow\"}, \"theme\": \"dark\"}\n";
    writeFile(work(QStringLiteral("opencode.json")), prior);
    adapter = OpenCodeAdapter::create(quillmar::testing::agentProgramPath(AgentProgram::openCode));
    adapter->setExtraEnvironment(environmentMap(run->environment()));
    adapter->setRecordsFolder(records.path());
    callbacks.attach(*adapter);
    log.follow(adapter->events());
    runWithin(adapter->start(testWorker(), run->workFolder()), kTaskLimit);
    runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
    ASSERT_TRUE(callbacks.waitForApproval(kTurnLimitMs)) << log.kinds().join(u' ').toStdString();

    // SIGKILL cannot be caught, so the server gets no chance to tidy up and the adapter has to
    // give the rules back by itself. Every marked process is killed, since the server may have
    // children.
    for (const qint64 pid : processesMarkedWith(marker))
        ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(log.waitForEnd(60000));
    EXPECT_TRUE(waitHealth(RuntimeHealth::crashed, 10000));
    // The decision now has no server to go to. It must still complete without an exception, and
    // the command must not run.
    runWithin(adapter->resolveApproval(decisionFor(callbacks.approvalRequests().first(), Verdict::approve)), kTaskLimit);
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("marker.txt"))));
    // The restore may come a moment after the crash is reported, hence the wait. The records
    // folder has to be empty as well, or a later run would find a record and restore once more.
    EXPECT_TRUE(waitUntil(
        [&] { return readFile(work(QStringLiteral("opencode.json"))) == prior && QDir(records.path()).isEmpty(); },
        60000))
        << readFile(work(QStringLiteral("opencode.json"))).toStdString();
}

// Checks the server from outside: by plain requests, by the process table and by the kernel's
// socket tables.
TEST_F(OpenCodeAdapterTest, ServerIsPasswordProtectedAndBoundToLoopbackOnly)
{
    marker = markChildren(environment);
    run.emplace(AgentProgram::openCode, model);
    // The folder's own settings ask for all interfaces, announcement on the network and a fixed
    // port; the adapter's loopback binding has to win over them.
    writeFile(work(QStringLiteral("opencode.json")), R"({"server":{"hostname":"0.0.0.0","mdns":true,"port":4096}})");
    adapter = OpenCodeAdapter::create(quillmar::testing::agentProgramPath(AgentProgram::openCode));
    adapter->setExtraEnvironment(environmentMap(run->environment()));
    adapter->setRecordsFolder(records.path());
    log.follow(adapter->events());
    runWithin(adapter->start(testWorker(), run->workFolder()), kTaskLimit);
    ASSERT_TRUE(waitHealth(RuntimeHealth::healthy)) << log.kinds().join(u' ').toStdString();

    // Zero stands for "no port known" and ends the test before any address is built from it.
    const quint16 port = adapter->port().value_or(0);
    ASSERT_NE(port, 0);
    // Neither request carries the password. The event stream is tried separately because it would
    // stay open if it were accepted, so that fetch gets a limit of its own.
    EXPECT_EQ(fetchFrom(QUrl(QStringLiteral("http://127.0.0.1:%1/global/health").arg(port))).status, 401);
    EXPECT_EQ(fetchFrom(QUrl(QStringLiteral("http://127.0.0.1:%1/event").arg(port)), {}, 5000).status, 401);
    QByteArray password;
    // Not every marked process need have the variable, so the first value that is not empty is
    // taken.
    for (const qint64 pid : processesMarkedWith(marker)) {
        if (password.isEmpty())
            password = environmentValue(pid, "OPENCODE_SERVER_PASSWORD");
    }
    ASSERT_GE(password.size(), 32);
    // Command lines can usually be read by every user of a Linux machine, while a process's
    // environment is kept to its owner. The password may therefore be in the second but not in the
    // first.
    for (const qint64 pid : processesMarkedWith(marker))
        EXPECT_FALSE(readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(password));
    // The table prints the address in the machine's byte order, so loopback reads 0100007F on a
    // little-endian machine; with port 4096 the entry would be "0100007F:1000". Comparing the
    // whole list also rules out a second listener on another address.
    EXPECT_EQ(listeners(QStringLiteral("/proc/net/tcp"), port), QStringList{QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper()});
    // IPv6 sockets, including those that take IPv4 connections too, are listed in a table of their
    // own, so it has to be checked as well.
    EXPECT_TRUE(listeners(QStringLiteral("/proc/net/tcp6"), port).isEmpty());
}

// The first two refusals come as exceptions from start(). The third can only be found by asking
// the running server, so it comes later as an error event.
TEST_F(OpenCodeAdapterTest, UnsafeFoldersAndAgentsRefuseTheStart)
{
    marker = markChildren(environment);
    run.emplace(AgentProgram::openCode, model);
    // A rules file that cannot be rewritten safely: refused, left as it was.
    const QByteArray commented = "{ // mine\n \"permission\": {\"bash\": \"allow\"} }\n";
    writeFile(work(QStringLiteral("opencode.json")), commented);
    // Kept in a local variable: its start is meant to throw, and TearDown only has to stop the
    // adapter of the fixture.
    auto refused = OpenCodeAdapter::create(quillmar::testing::agentProgramPath(AgentProgram::openCode));
    refused->setExtraEnvironment(environmentMap(run->environment()));
    refused->setRecordsFolder(records.path());
    EXPECT_THROW(runWithin(refused->start(testWorker(), run->workFolder()), kTaskLimit), OpenCodeConfigError);
    // Byte for byte the same, comment included: a refusal must not leave a half-done rewrite.
    EXPECT_EQ(readFile(work(QStringLiteral("opencode.json"))), commented);

    // A plugin named by the folder: refused before anything runs.
    writeFile(work(QStringLiteral("opencode.json")), R"({"plugin":["file:///tmp/x.js"]})");
    auto plugin = OpenCodeAdapter::create(quillmar::testing::agentProgramPath(AgentProgram::openCode));
    plugin->setRecordsFolder(records.path());
    EXPECT_THROW(runWithin(plugin->start(testWorker(), run->workFolder()), kTaskLimit), OpenCodeServerError);
    // Removed so that the global file is the only cause of the next refusal, and so that the rules
    // file is one the adapter creates and has to delete again.
    QFile::remove(work(QStringLiteral("opencode.json")));

    // An agent-level "allow" in the user's global file: the server is stopped before any session.
    const QString global = run->environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/opencode/opencode.json");
    // The rule is added to the file's present content, so the rest of what the run put there stays
    // in force.
    QJsonObject config = QJsonDocument::fromJson(readFile(global)).object();
    config.insert(QStringLiteral("agent"), QJsonObject{{QStringLiteral("build"),
                                                        QJsonObject{{QStringLiteral("permission"),
                                                                     QJsonObject{{QStringLiteral("bash"), QStringLiteral("allow")}}}}}});
    writeFile(global, QJsonDocument(config).toJson());
    adapter = OpenCodeAdapter::create(quillmar::testing::agentProgramPath(AgentProgram::openCode));
    adapter->setExtraEnvironment(environmentMap(run->environment()));
    adapter->setRecordsFolder(records.path());
    log.follow(adapter->events());
    runWithin(adapter->start(testWorker(), run->workFolder()), kTaskLimit);
    ASSERT_TRUE(log.waitFor<Kind::Error>(kTurnLimitMs)) << log.kinds().join(u' ').toStdString();
    const QString message = log.all<Kind::Error>().first().message;
    // The message has to name both the agent and the permission, so that the user can find the
    // rule to change.
    EXPECT_TRUE(message.contains(QStringLiteral("\"build\"")) && message.contains(QStringLiteral("\"bash\"")))
        << message.toStdString();
    ASSERT_TRUE(log.waitForEnd(60000));
    EXPECT_TRUE(waitHealth(RuntimeHealth::crashed, 10000));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(work(QStringLiteral("opencode.json"))); }, 60000));
}

TEST_F(OpenCodeAdapterTest, ServerThatNeverComesUpReportsTheQueuedPrompts)
{
    ScriptFolder scripts;
    // Sleeps for 30 seconds against a limit of 3, so the limit is reached well before the script
    // would exit by itself.
    const QString sleeper = scripts.write(QStringLiteral("opencode"), "exec sleep 30\n");
    OpenCodeAdapter::Timing timing;
    timing.readinessLimit = std::chrono::milliseconds(3000);
    launch(timing, sleeper);
    // With no session, both prompts stay in the queue, and the error below has to count them: two
    // sent, two reported as not delivered.
    runWithin(adapter->send(QStringLiteral("first")), kTaskLimit);
    runWithin(adapter->send(QStringLiteral("second")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<Kind::Error>(60000)) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(log.all<Kind::Error>().first().message,
              QStringLiteral("Runtime exited before it was ready; 2 queued prompts not delivered."));
    // At the time of the error the health has not left idle, as no session ever opened. The run's
    // end is then checked for crashed, not for the offline of an orderly stop.
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::idle);
    stopAndCheckEnd(*adapter, log, marker, RuntimeHealth::crashed);
}

// Order decides here: a later rule overrides an earlier one, so only an "allow" that follows the
// catch-all "ask" lets something through unasked.
TEST(OpenCodeAgentRules, OnlyTheToolOutputFolderMayBeAllowedAfterTheCatchAllAsk)
{
    const QString toolOutput = QStringLiteral("/h/.local/share/opencode/tool-output/*");
    // Builds one agent with an early "allow", the catch-all "ask" and then the given text. That
    // text must be empty or begin with a comma; otherwise the JSON fails to parse, the array is
    // empty and there is no agent to judge.
    const auto agents = [&](const char* after) {
        return QJsonDocument::fromJson(QByteArray(R"([{"name":"build","permission":[{"permission":"bash","pattern":"*","action":"allow"},)"
                                                  R"({"permission":"*","pattern":"*","action":"ask"})")
                                       + after + "]}]")
            .array();
    };
    // The "allow" for bash stands before the catch-all and is overruled by it, so nothing is
    // reported.
    EXPECT_TRUE(OpenCodeAdapter::unaskedRules(agents(""), toolOutput).isEmpty());
    // Accepted because permission and pattern both fit the tool output folder.
    EXPECT_TRUE(OpenCodeAdapter::unaskedRules(
                    agents(R"(,{"permission":"external_directory","pattern":"/h/.local/share/opencode/tool-output/*","action":"allow"})"),
                    toolOutput)
                    .isEmpty());
    EXPECT_EQ(OpenCodeAdapter::unaskedRules(agents(R"(,{"permission":"bash","pattern":"*","action":"allow"})"), toolOutput),
              QStringList{QStringLiteral("agent \"build\" allows \"bash\" for \"*\"")});
    // The same permission for another folder is reported, so the permission's name alone does not
    // earn the exception.
    EXPECT_EQ(OpenCodeAdapter::unaskedRules(agents(R"(,{"permission":"external_directory","pattern":"/tmp/*","action":"allow"})"), toolOutput).size(), 1);
    // An agent without any rule has no catch-all "ask" either, and is reported too instead of
    // being taken as one that asks.
    EXPECT_EQ(OpenCodeAdapter::unaskedRules(QJsonDocument::fromJson(R"([{"name":"x","permission":[]}])").array(), toolOutput).size(), 1);
}
