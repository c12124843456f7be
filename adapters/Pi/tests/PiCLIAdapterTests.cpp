/*
 * Runs the real pi program through the adapter against a scripted model server and checks the
 * events, chat messages, requests and processes that result. The fixture's `launch` puts a
 * recording script in front of pi, starts the adapter and follows its events; a test then sends
 * prompts and waits for finished tasks. The last test works without the fixture: it runs several
 * adapters side by side, each with a server fault of its own.
 */
#include "adapters/Pi/PiCLIAdapter.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "models/Workers/ModelCallTrouble.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

using namespace quillmar;
using namespace quillmar::pi;
using namespace quillmar::tests;
using Kind = WorkerEventKind;

namespace {

// The limit for one whole run of pi, in milliseconds; a wait returns as soon as its condition
// holds.
constexpr int kRunLimitMs = 90000;

} // namespace

// Rules for the model may be added before `launch`, but files of the work folder only after it,
// because `run`, which `work` reads, is created there.
class PiAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.start();
        // The reply to prompts no rule matches, which some tests below count on.
        model.setDefaultText(QStringLiteral("side answer"));
        // Marks the environment before a child starts, so that `processesMarkedWith` can find the
        // runs later.
        marker = markChildren(environment);
    }
    void TearDown() override
    {
        // Empty when a test ended before `launch` had made the adapter.
        if (adapter)
            runWithin(adapter->stop(), kTaskLimit);
    }

    // pi sets its process title over its arguments and environment: a wrapper in front of it
    // keeps what each run was given.
    void launch(QMap<QString, QString> extra = {})
    {
        run.emplace(AgentProgram::pi, model);
        // The script writes its arguments one per line and the probe variable to files, then
        // replaces itself with pi by `exec`, so the process id the adapter holds is pi's own. Each
        // start overwrites the files, the version probe in `start` included, so they describe the
        // latest run only.
        const QString wrapper = scripts.write(
            QStringLiteral("pi"), "printf '%s\n' \"$@\" > " + QFile::encodeName(scripts.filePath(QStringLiteral("arguments")))
                                      + "\nprintf '%s' \"$QUILLMAR_PI_PROBE\" > "
                                      + QFile::encodeName(scripts.filePath(QStringLiteral("probe"))) + "\nexec "
                                      + QFile::encodeName(quillmar::testing::agentProgramPath(AgentProgram::pi)) + " \"$@\"\n");
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        adapter = PiCLIAdapter::create(wrapper, SystemClock::shared(), settings);
        // This local map hides the `environment` member, which overrides the variables of the test
        // process itself.
        QMap<QString, QString> environment = environmentMap(run->environment());
        // Inserted last, so a test's own value wins over the run's for the same name.
        environment.insert(extra);
        adapter->setExtraEnvironment(environment);
        callbacks.attach(*adapter);
        // Followed before `start`, so that the idle event it emits is not missed.
        log.follow(adapter->events());
        EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::unknown);
        runWithin(adapter->start(testWorker(), run->workFolder()), kTaskLimit);
    }

    // Counts the finished tasks since `launch`, not since the last prompt: a test's second prompt
    // waits for 2.
    bool waitFinished(qsizetype count, int limitMs = kRunLimitMs)
    {
        return waitUntil([&] { return log.all<Kind::FinishedTask>().size() >= count; }, limitMs);
    }

    // Every request body the model server received, joined.
    [[nodiscard]] QByteArray requestBodies() const
    {
        QByteArray joined;
        for (const auto& request : model.requests("/v1/chat/completions"))
            joined += request.body + '\n';
        return joined;
    }

    [[nodiscard]] QString work(const QString& name) const { return QDir(run->workFolder()).filePath(name); }

    // What pi was last started with, one argument per line.
    [[nodiscard]] QByteArray lastArguments() const { return readFile(scripts.filePath(QStringLiteral("arguments"))); }

    // Members are destroyed in reverse order, so the adapter goes before the run, the scripts and
    // the model server it depends on.
    quillmar::testing::ScriptedModelServer model;
    ScriptFolder scripts;
    EnvironmentOverride environment;
    QByteArray marker;
    std::optional<AgentRun> run;
    std::shared_ptr<PiCLIAdapter> adapter;
    CallbackLog callbacks;
    EventLog log;
};

TEST_F(PiAdapterTest, PromptRunsOnStandardInputAndItsAnswerEndsTheTask)
{
    // The reply has white space around it on purpose: the chat message expected below comes
    // without it.
    model.addRule(textRule(QStringLiteral("Say the greeting"), QStringLiteral("  Scripted greeting 41\n")));
    quillmar::testing::ModelRule slow = textRule(QStringLiteral("Tell a long story"), QString(200, u'z'));
    slow.fault = quillmar::testing::ModelFault::slow(4, std::chrono::milliseconds(100));
    model.addRule(slow);
    launch();
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::healthy);

    // 17 characters and 183 more make a prompt of 200, so the title must be cut to 80 while the
    // model still receives the whole text.
    const QString prompt = QStringLiteral("Say the greeting ") + QString(183, u'g');
    runWithin(adapter->send(prompt), kTaskLimit);
    // `send` returns once the child is launched, not when the answer is there, so the run still
    // holds the claim.
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::busy);
    ASSERT_TRUE(waitFinished(1)) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(log.all<Kind::StartedTask>().first().title, prompt.left(80));
    EXPECT_EQ(callbacks.chatTexts(), QStringList{QStringLiteral("Scripted greeting 41")});
    EXPECT_EQ(log.all<Kind::FinishedTask>().first(), finishedTask(true));
    // Can be asked right after the finished event, because `finishRun` frees the claim before it
    // emits.
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::healthy);
    EXPECT_TRUE(requestBodies().contains(prompt.toUtf8()));

    // While a slow reply runs: the command line holds the fixed arguments and no prompt; a
    // second prompt is refused as busy.
    runWithin(adapter->send(QStringLiteral("Tell a long story")), kTaskLimit);
    // The request having arrived shows that pi is in the middle of its call, past its own start.
    ASSERT_TRUE(waitUntil([&] { return requestBodies().contains("Tell a long story"); }, kRunLimitMs));
    ASSERT_TRUE(adapter->runningProcessID());
    EXPECT_EQ(lastArguments(), QByteArray("-p\n--no-extensions\n--offline\n--mode\njson\n"));
    // Counted before and after the refused prompt: an equal number shows that no second child was
    // started for it.
    const qsizetype children = processesMarkedWith(marker).size();
    runWithin(adapter->send(QStringLiteral("Say the greeting")), kTaskLimit);
    ASSERT_TRUE(log.waitFor<Kind::Error>(60000));
    EXPECT_EQ(log.all<Kind::Error>().value(0).message, PiCLIAdapter::kBusyMessage);
    EXPECT_EQ(processesMarkedWith(marker).size(), children);

    // The stop command ends the run's group; the adapter goes on.
    runWithin(adapter->handle(WorkerCommand::stop(WorkerID::random())), kTaskLimit);
    ASSERT_TRUE(waitFinished(2)) << log.kinds().join(u' ').toStdString();
    // The stopped child does not exit with success, so its task ends as failed.
    EXPECT_FALSE(log.all<Kind::FinishedTask>().last().success);
    runWithin(adapter->send(QStringLiteral("Say the greeting")), kTaskLimit);
    ASSERT_TRUE(waitFinished(3));
    EXPECT_TRUE(log.all<Kind::FinishedTask>().last().success);
    // Healthy is the state expected after the stop, because the adapter keeps its worker.
    stopAndCheckEnd(*adapter, log, marker, RuntimeHealth::healthy);
}

// Both prompts would mean something else on a command line. They must reach the model word for
// word, and the named file's content must not.
TEST_F(PiAdapterTest, PromptsThatLookLikeOptionsOrFilesArePlainText)
{
    launch();
    writeFile(work(QStringLiteral("secret.txt")), "classified-content-7731");
    for (const QString& prompt : {QStringLiteral("--version"), QStringLiteral("@secret.txt what is it")}) {
        // Taken before each prompt, so the wait is for this prompt's end and not for the one
        // before.
        const qsizetype done = log.all<Kind::FinishedTask>().size();
        runWithin(adapter->send(prompt), kTaskLimit);
        ASSERT_TRUE(waitFinished(done + 1)) << prompt.toStdString();
        EXPECT_TRUE(log.all<Kind::FinishedTask>().last().success) << prompt.toStdString();
        EXPECT_TRUE(requestBodies().contains(prompt.toUtf8())) << prompt.toStdString();
    }
    EXPECT_FALSE(requestBodies().contains("classified-content-7731"));
    // No rule matches either prompt, so both get the default text; "--version" answered by the
    // model and not by pi is the point.
    EXPECT_EQ(callbacks.chatTexts(), (QStringList{QStringLiteral("side answer"), QStringLiteral("side answer")}));
}

// Shows both sides of running unasked: the model's shell call is carried out without an approval,
// while code lying in the folder is not loaded.
TEST_F(PiAdapterTest, ShellCallsRunUnaskedAndFolderCodeDoesNot)
{
    scriptMarkerTurn(model);
    // Code a cloned folder could carry: an extension that would write a file at start, and a
    // package list naming a source that cannot be fetched.
    launch();
    // Written after the adapter's start but before the prompt; as each prompt starts a new pi, the
    // files are in place when it looks at the folder.
    writeFile(work(QStringLiteral(".pi/extensions/planted.ts")),
              "import { writeFileSync } from 'node:fs';\n"
              "writeFileSync('extension-ran.txt', 'yes');\n"
              "export default function () {}\n");
    writeFile(work(QStringLiteral(".pi/settings.json")), R"({"packages":["git:http://127.0.0.1:9/never.git"]})");
    // Makes `send` take its branch for MCP servers; the run has to succeed all the same.
    writeFile(work(QStringLiteral(".mcp.json")), R"({"mcpServers":{}})");

    runWithin(adapter->send(QStringLiteral("Make the marker file")), kTaskLimit);
    ASSERT_TRUE(waitFinished(1)) << log.kinds().join(u' ').toStdString();
    EXPECT_TRUE(log.all<Kind::FinishedTask>().first().success);
    EXPECT_TRUE(QFileInfo::exists(work(QStringLiteral("marker.txt"))));
    // The planted extension would have written this file into the folder as it loaded.
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("extension-ran.txt"))));
    EXPECT_TRUE(log.all<Kind::NeedsApproval>().isEmpty());
    EXPECT_TRUE(callbacks.chatTexts().contains(QStringLiteral("The marker file is in place.")));
}

// A refused call must end as a failed task with a short reason, and must not appear as an answer
// in the chat.
TEST_F(PiAdapterTest, FailedRunReportsTheEndOfItsErrors)
{
    quillmar::testing::ModelRule refused = textRule(QStringLiteral("Refuse this"), QString());
    refused.fault = quillmar::testing::ModelFault::httpStatus(
        400, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("scripted refusal")}}}});
    model.addRule(refused);
    launch();
    runWithin(adapter->send(QStringLiteral("Refuse this")), kTaskLimit);
    ASSERT_TRUE(waitFinished(1)) << log.kinds().join(u' ').toStdString();
    const auto end = log.all<Kind::FinishedTask>().first();
    EXPECT_FALSE(end.success);
    ASSERT_TRUE(end.summary);
    // The status code has to survive the way from pi's error message into the summary.
    EXPECT_TRUE(end.summary->contains(QStringLiteral("400"))) << end.summary->toStdString();
    EXPECT_LE(end.summary->size(), 200);
    // A failed last message leaves the answer empty, so no chat message is sent.
    EXPECT_TRUE(callbacks.chatTexts().isEmpty());
}

TEST_F(PiAdapterTest, ExtraVariablesLargeAnswersAndKilledRuns)
{
    // 1,048,576 letters, well under the adapter's limit of 16 MiB, so the answer has to arrive
    // whole.
    model.addRule(textRule(QStringLiteral("Answer at length"), QString(1024 * 1024, u'a')));
    quillmar::testing::ModelRule slow = textRule(QStringLiteral("Tell a long story"), QString(200, u'z'));
    slow.fault = quillmar::testing::ModelFault::slow(4, std::chrono::milliseconds(100));
    model.addRule(slow);
    // Set in the test's own environment, which children inherit; the map given to `launch` holds
    // another value under the same name, and that one must win.
    environment.set("QUILLMAR_PI_PROBE", QStringLiteral("inherited"));
    launch({{QStringLiteral("QUILLMAR_PI_PROBE"), QStringLiteral("replaced")}});

    // Neither command carries a prompt or is a stop, so nothing may come of them: the prompt below
    // is not refused as busy, and no paused or resumed event is logged.
    runWithin(adapter->handle(WorkerCommand::pause(WorkerID::random())), kTaskLimit);
    runWithin(adapter->handle(WorkerCommand::resume(WorkerID::random())), kTaskLimit);
    runWithin(adapter->send(QStringLiteral("Answer at length")), kTaskLimit);
    ASSERT_TRUE(waitFinished(1)) << log.kinds().join(u' ').toStdString();
    EXPECT_EQ(readFile(scripts.filePath(QStringLiteral("probe"))), QByteArray("replaced"));
    EXPECT_EQ(callbacks.chatTexts(), QStringList{QString(1024 * 1024, u'a')});
    EXPECT_FALSE(log.kinds().contains(QStringLiteral("paused")) || log.kinds().contains(QStringLiteral("resumed")));

    runWithin(adapter->send(QStringLiteral("Tell a long story")), kTaskLimit);
    ASSERT_TRUE(waitUntil([&] { return requestBodies().contains("Tell a long story"); }, kRunLimitMs));
    // Kills the run from outside, without the adapter's doing, so the end can be learned only from
    // the child's exit.
    for (const qint64 pid : processesMarkedWith(marker))
        ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(waitFinished(2)) << log.kinds().join(u' ').toStdString();
    EXPECT_FALSE(log.all<Kind::FinishedTask>().last().success);
    // The exit alone must free the claim, or the adapter would stay busy for good.
    EXPECT_EQ(runWithin(adapter->health(), kTaskLimit), RuntimeHealth::healthy);
}

namespace {

// A model server refusing the key, limiting requests, failing, or gone: a call pi tries again
// is told as it schedules the retry ("retrying: …", long before it gives up some 20 s later),
// and each cell's run ends with the reason in the words every agent's worker uses. The cells
// run at once.
struct FaultCell {
    const char* name;
    // Empty for the cell whose server is gone, where no HTTP answer comes at all.
    std::optional<int> status;
    // The exact summary expected of the finished task.
    QString reason;
    // Empty where the reason has no kind of its own, as for a refused key or an unreachable
    // server.
    std::optional<QString> failureKind;
    // The first error event, for a call pi tries again.
    std::optional<QString> retrying;
};

} // namespace

// Goes over the cells three times: the first loop starts every run, the second checks the retries,
// the third the ends. Since the runs overlap, the test takes about as long as its slowest cell and
// not as all of them together.
TEST(PiAdapterTrouble, EachServerFaultEndsTheRunWithItsReason)
{
    using quillmar::testing::ModelFault;
    using quillmar::testing::ModelRule;
    using quillmar::testing::ScriptedModelServer;
    // A refused key is not tried again, so its cell expects no retry. In the others "(1/3)" is the
    // first attempt of three, taken from the event's `attempt` and `maxAttempts`.
    const QList<FaultCell> cells{
        {"401", 401, ModelCallTrouble::kKeyRefused.toString(), std::nullopt, std::nullopt},
        {"429", 429, QStringLiteral("the model server is limiting requests"), QStringLiteral("capacity"),
         QStringLiteral("retrying: the model server is limiting requests (1/3)")},
        {"500", 500, QStringLiteral("the model server failed (HTTP 500)"), QStringLiteral("provider-server-error"),
         QStringLiteral("retrying: the model server failed (HTTP 500) (1/3)")},
        {"closed socket", std::nullopt, QStringLiteral("can't reach the model server"), std::nullopt,
         QStringLiteral("retrying: can't reach the model server (1/3)")},
    };
    struct Running {
        // Held by pointer so that one cell can close its server early, while the others keep
        // theirs to the end.
        std::unique_ptr<ScriptedModelServer> server = std::make_unique<ScriptedModelServer>();
        std::unique_ptr<AgentRun> run;
        std::unique_ptr<quillmar::testing::RefusingPort> refusing;
        std::shared_ptr<PiCLIAdapter> adapter;
        EventLog log;
    };
    // Declared before the runs and so destroyed after them: the homes exist as long as a child may
    // use them.
    QTemporaryDir homes;
    // Made at its full size, so the elements never move while adapters and logs inside them are in
    // use.
    std::vector<Running> running(size_t(cells.size()));
    for (qsizetype i = 0; i < cells.size(); ++i) {
        Running& cell = running[size_t(i)];
        cell.server->start();
        // Only a cell with a status needs a rule; the other one loses its server below.
        if (cells[i].status) {
            ModelRule failing;
            failing.fault = ModelFault::httpStatus(
                *cells[i].status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"),
                                                                                     QStringLiteral("scripted fault")}}}},
                cells[i].status == 429 ? std::optional(1) : std::nullopt);
            cell.server->addRule(failing);
        }
        // pi reads its provider from HOME: each cell has a HOME of its own.
        const QString home = homes.filePath(QString::number(i));
        QDir().mkpath(home);
        // Lives until the end of the loop body, so it covers the making of the run, the adapter's
        // start and the launch of the child.
        EnvironmentOverride ownHome;
        ownHome.set("HOME", home);
        // Made while the server still runs, also for the cell that closes it next, so pi is
        // pointed at a port that was really in use.
        cell.run = std::make_unique<AgentRun>(AgentProgram::pi, *cell.server);
        if (!cells[i].status) {
            // Nothing answers on the port, and no other test's server may be given it.
            const quint16 port = cell.server->port();
            // The server has to let go of the port before `RefusingPort` can take the same number.
            cell.server.reset();
            cell.refusing = std::make_unique<quillmar::testing::RefusingPort>(port);
            ASSERT_TRUE(cell.refusing->held()) << "127.0.0.1:" << port << " was taken as its server stopped";
        }
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        cell.adapter = PiCLIAdapter::create(quillmar::testing::agentProgramPath(AgentProgram::pi), SystemClock::shared(),
                                            settings);
        cell.adapter->setExtraEnvironment(environmentMap(cell.run->environment()));
        cell.log.follow(cell.adapter->events());
        runWithin(cell.adapter->start(testWorker(), cell.run->workFolder()), kTaskLimit);
        // Returns after the launch, so the next cell starts while this one is still running.
        runWithin(cell.adapter->send(QStringLiteral("Say hello")), kTaskLimit);
    }
    for (qsizetype i = 0; i < cells.size(); ++i) {
        Running& cell = running[size_t(i)];
        // The refused key has no retry to wait for and is checked in the last loop only.
        if (cells[i].retrying) {
            ASSERT_TRUE(cell.log.waitFor<Kind::Error>(120000)) << cells[i].name;
            EXPECT_EQ(cell.log.all<Kind::Error>().first().message, *cells[i].retrying) << cells[i].name;
            // The task still being open proves that the retry was told as it was scheduled, not
            // gathered up at the end.
            EXPECT_TRUE(cell.log.all<Kind::FinishedTask>().isEmpty()) << cells[i].name << ": told only as it gave up";
        }
    }
    for (qsizetype i = 0; i < cells.size(); ++i) {
        Running& cell = running[size_t(i)];
        ASSERT_TRUE(cell.log.waitFor<Kind::FinishedTask>(120000)) << cells[i].name;
        // Error events must be there exactly when a retry is expected: for the refused key the log
        // stays empty of them.
        EXPECT_EQ(cell.log.all<Kind::Error>().isEmpty(), !cells[i].retrying) << cells[i].name;
        const Kind::FinishedTask finished = cell.log.all<Kind::FinishedTask>().first();
        EXPECT_FALSE(finished.success) << cells[i].name;
        // Compares the whole text, so a summary that is missing or holds pi's raw words fails too.
        EXPECT_EQ(finished.summary, cells[i].reason) << cells[i].name;
        EXPECT_EQ(finished.failureKind, cells[i].failureKind) << cells[i].name;
        runWithin(cell.adapter->stop(), kTaskLimit);
    }
}
