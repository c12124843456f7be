/*
 * Runs real commands through a DeterministicAdapter and compares its event stream, its health and
 * its log with what the job did. A case builds an adapter, follows its events, starts it, may send
 * commands or stop it, and then waits for the stream to end. A launch that throws leaves the
 * stream open, so such a case has to call stop() before it waits for the end. Exits and error
 * output arrive on the job's own threads, which is why states are polled instead of read once.
 */
#include "adapters/Deterministic/DeterministicAdapter.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/tests/EventLog.h"
#include "adapters/Framework/tests/ScriptFolder.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::deterministic;
using namespace quillmar::tests;
using adapters::AdapterError;
using adapters::AdapterErrorCode;
using FinishedTask = WorkerEventKind::FinishedTask;

namespace quillmar {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// WorkerEventKind. An absent summary prints as none without quotes, which keeps it apart from an
// empty one.
void PrintTo(const WorkerEventKind::FinishedTask& finished, std::ostream* os)
{
    *os << "finishedTask(" << finished.success << ", "
        << (finished.summary ? '"' + finished.summary->toStdString() + '"' : std::string("none")) << ")";
}

} // namespace quillmar

namespace {

using namespace std::chrono_literals;

// Real jobs: small shell scripts in a folder of their own, each run with a marker in its
// environment so that whatever is left of it can be found.
class JobTest : public ::testing::Test {
protected:
    JobTest()
    {
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("Job");
        worker.provider = AgentProvider::deterministic;
    }

    // The stream is followed before the caller can start the job, so the log is in place when
    // startedTask is emitted. The short grace periods keep a case with a job that ignores the
    // terminate signal from waiting long for the kill.
    std::shared_ptr<DeterministicAdapter> adapterFor(QString command, QStringList arguments = {})
    {
        adapters::AgentProcessSettings settings;
        settings.killGrace = 500ms;
        settings.drainGrace = 200ms;
        auto adapter = DeterministicAdapter::create(std::move(command), std::move(arguments), SystemClock::shared(),
                                                    settings);
        // start() copies this map once, so the mark has to be set before it. A later
        // setExtraEnvironment replaces the whole map and drops the mark, after which leftOver()
        // can no longer find that job.
        adapter->setExtraEnvironment({{QStringLiteral("QUILLMAR_TEST_MARK"), markValue}});
        log.follow(adapter->events());
        return adapter;
    }

    std::shared_ptr<DeterministicAdapter> job(const QByteArray& body, QStringList arguments = {})
    {
        return adapterFor(scripts.write(QStringLiteral("job.sh"), body), std::move(arguments));
    }

    // Returns when the job is launched, not when it ends. An AdapterError from the launch passes
    // through to the caller, which the refusal and launch failure cases rely on.
    void start(DeterministicAdapter& adapter, std::optional<QString> folder = std::nullopt)
    {
        runWithin(adapter.start(worker, folder.value_or(scripts.path())), kTaskLimit);
    }

    RuntimeHealth health(DeterministicAdapter& adapter) { return runWithin(adapter.health(), kTaskLimit); }

    // The job's one finish, once the stream has ended.
    FinishedTask finish()
    {
        // These are EXPECTs because an ASSERT cannot return from a function that has a result.
        // With no finish in the log, value(0) yields a default FinishedTask, so the caller's
        // comparison goes on without reading outside the list.
        EXPECT_TRUE(log.waitForEnd());
        const QList<FinishedTask> finishes = log.all<FinishedTask>();
        EXPECT_EQ(finishes.size(), 1);
        return finishes.value(0);
    }

    // Child processes inherit the environment, so a grandchild that outlives the job's shell still
    // carries the mark and is counted.
    [[nodiscard]] QList<qint64> leftOver() const { return processesMarkedWith("QUILLMAR_TEST_MARK=" + markValue.toUtf8()); }

    bool nothingLeft() const
    {
        return waitUntil([&] { return leftOver().isEmpty(); }, 60000);
    }

    // A missing file has size 0, so a case can wait for growth before the job has created the
    // file. Each call builds a new QFileInfo, as a kept one would go on returning its cached size.
    [[nodiscard]] qint64 fileSize(const QString& name) const { return QFileInfo(scripts.filePath(name)).size(); }

    ScriptFolder scripts;
    Worker worker;
    EventLog log;
    // A new value for each fixture object, so jobs of other cases or of a parallel run are not
    // counted as left over.
    const QString markValue = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_F(JobTest, ExampleJobReportsProgressAndAThreeLineSummary)
{
    auto adapter = job("echo \"Done: $1 files\"\n"
                       "echo '@@STAGE 50 Half way' >&2\n"
                       "echo 'compiling...' >&2\n"
                       "echo '@@METRIC rows=1200' >&2\n"
                       "echo '@@ARTIFACT a.csv out/a.csv' >&2\n"
                       "echo '@@ARTIFACT b.csv' >&2\n",
                       {QStringLiteral("3")});
    start(*adapter);

    EXPECT_EQ(finish(), *WorkerEventKind::finishedTask(true, QStringLiteral("Done: 3 files\nrows=1200\nartifacts: a.csv, b.csv"))
                             .as<FinishedTask>());
    EXPECT_EQ(log.kinds(), (QStringList{QStringLiteral("startedTask"), QStringLiteral("progress"), QStringLiteral("finishedTask")}));
    // The title is the command alone.
    EXPECT_EQ(log.events().value(0).kind, WorkerEventKind::startedTask(scripts.filePath(QStringLiteral("job.sh"))));
    EXPECT_EQ(log.events().value(1).kind, WorkerEventKind::progress(0.5, QStringLiteral("Half way")));
    // start() draws one random task id per job, and emitKind puts it on each event together with
    // the worker's id.
    const std::optional<TaskID> task = log.events().value(0).taskID;
    ASSERT_TRUE(task.has_value());
    for (const WorkerEvent& event : log.events()) {
        EXPECT_EQ(event.workerID, worker.id);
        EXPECT_EQ(event.taskID, task);
        EXPECT_EQ(event.ordinal, 0);
    }
    EXPECT_TRUE(waitUntil([&] { return health(*adapter) == RuntimeHealth::offline; }, 60000));
}

// One job body and what it must lead to; settled is the health once the process is gone, which is
// crashed for a failed exit that no stop() preceded.
struct OutcomeRow {
    const char* name;
    QByteArray body;
    bool success;
    QString summary;
    RuntimeHealth settled;
};

// Without this GoogleTest would show the parameter as a dump of the struct's raw bytes.
void PrintTo(const OutcomeRow& row, std::ostream* os) { *os << row.name; }

class JobOutcome : public JobTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(JobOutcome, FinishAndHealth)
{
    const OutcomeRow& row = GetParam();
    auto adapter = job(row.body);
    start(*adapter);

    EXPECT_EQ(finish(), *WorkerEventKind::finishedTask(row.success, row.summary).as<FinishedTask>());
    EXPECT_TRUE(waitUntil([&] { return health(*adapter) == row.settled; }, 60000)) << int(health(*adapter));
}

// The fixed words Completed. and Failed. appear only when output, metrics and artifacts are all
// empty; a failed job that wrote something keeps that as its summary. Metrics are a list and not a
// map, so k=1 and k=2 both stay, in order. Octal 351 is the byte E9, which opens a multi-byte
// UTF-8 character; the line feed after it breaks the character off, so it decodes to U+FFFD. The
// metric last=2 has no line feed and is parsed only when the error stream ends, through
// takeRest().
INSTANTIATE_TEST_SUITE_P(
    Rows, JobOutcome,
    ::testing::Values(
        OutcomeRow{"SilentSuccess", "exit 0\n", true, QStringLiteral("Completed."), RuntimeHealth::offline},
        OutcomeRow{"SilentFailure", "exit 1\n", false, QStringLiteral("Failed."), RuntimeHealth::crashed},
        OutcomeRow{"FailureKeepsItsOutput", "echo 'no input file'\nexit 3\n", false, QStringLiteral("no input file"),
                   RuntimeHealth::crashed},
        OutcomeRow{"KilledBySignal", "echo '@@METRIC k=v' >&2\nkill -KILL $$\n", false, QStringLiteral("k=v"),
                   RuntimeHealth::crashed},
        OutcomeRow{"SameMetricKeyTwice", "echo '@@METRIC k=1' >&2\necho '@@METRIC k=2' >&2\n", true,
                   QStringLiteral("k=1 \u00B7 k=2"), RuntimeHealth::offline},
        OutcomeRow{"OutputTrimmed", "printf '\\n  two\\nlines \\n\\n'\n", true, QStringLiteral("two\nlines"),
                   RuntimeHealth::offline},
        OutcomeRow{"BytesThatAreNotUtf8Replaced", "printf 'caf\\351\\n'\nprintf '@@ARTIFACT n\\351\\n' >&2\n", true,
                   QStringLiteral("caf\uFFFD\nartifacts: n\uFFFD"), RuntimeHealth::offline},
        // A job that reads its input finds it empty at once.
        OutcomeRow{"InputIsTheNullDevice", "cat\necho read all\n", true, QStringLiteral("read all"),
                   RuntimeHealth::offline},
        OutcomeRow{"LastErrorLineWithoutLineFeed", "printf '@@METRIC a=1\\r\\n@@METRIC last=2' >&2\n", true,
                   QStringLiteral("a=1 \u00B7 last=2"), RuntimeHealth::offline}));

TEST_F(JobTest, JobRunsInTheFolderWithTheExtraEnvironmentOverTheApplications)
{
    auto adapter = job("echo \"$(pwd) $HOME $QM_EXTRA\"\n");
    // HOME is already set in most environments, so reading /elsewhere shows that the extra
    // variables win over inherited ones.
    adapter->setExtraEnvironment({{QStringLiteral("HOME"), QStringLiteral("/elsewhere")},
                                  {QStringLiteral("QM_EXTRA"), QStringLiteral("1")}});
    start(*adapter);

    // The canonical path is compared because the temporary folder may be reached through a
    // symbolic link that the shell's pwd prints resolved.
    EXPECT_EQ(finish().summary, QDir(scripts.path()).canonicalPath() + QStringLiteral(" /elsewhere 1"));
}

// The adapter trims its buffer to 65,536 bytes each time it reaches 131,072, so the job's pipe
// keeps being drained and its writes do not block for good.
TEST_F(JobTest, FloodOfOutputKeepsItsEndWithoutStallingTheJob)
{
    // 10 MiB on standard output without a line feed, with stage lines in between.
    auto adapter = job("i=0\n"
                       "while [ $i -lt 10 ]; do\n"
                       "  echo \"@@STAGE $((i * 10))\" >&2\n"
                       "  head -c 1048576 /dev/zero | tr '\\0' x\n"
                       "  i=$((i + 1))\n"
                       "done\n"
                       "printf '\\nthe end\\n'\n");
    start(*adapter);

    const FinishedTask finished = finish();
    EXPECT_TRUE(finished.success);
    const QString summary = finished.summary.value_or(QString());
    EXPECT_TRUE(summary.startsWith(QStringLiteral("\u2026\nxxx"))) << summary.left(20).toStdString();
    EXPECT_TRUE(summary.endsWith(QStringLiteral("xxx\nthe end")));
    // The last 65,536 bytes hold 65,527 x's and the 9 bytes of "\nthe end\n". Trimming removes the
    // final line feed and the cut mark adds two characters, which makes 65,537, inside both
    // bounds.
    EXPECT_LE(summary.size(), DeterministicAdapter::kOutputTailBytes + 2);
    EXPECT_GE(summary.size(), DeterministicAdapter::kOutputTailBytes - 10);
    const QList<WorkerEventKind::Progress> stages = log.all<WorkerEventKind::Progress>();
    ASSERT_EQ(stages.size(), 10);
    // The last round has i = 9 and writes stage 90, so the fraction is 90 / 100.
    EXPECT_DOUBLE_EQ(stages.last().percent, 0.9);
}

// The name is not an absolute path, so env is started and looks it up. env itself does start, so
// start() does not throw and the failure arrives as a finish. Its complaint on standard error is
// no tool line, so the status can be seen only in the log.
TEST_F(JobTest, CommandEnvCannotFindFailsWithStatus127)
{
    LogCapture capture("com.quillmar.companion.deterministic-adapter");
    auto adapter = adapterFor(QStringLiteral("quillmar-no-such-program"));
    start(*adapter);

    EXPECT_EQ(finish(), *WorkerEventKind::finishedTask(false, QStringLiteral("Failed.")).as<FinishedTask>());
    EXPECT_TRUE(capture.lines.join(u'\n').contains(QStringLiteral("with status 127"))) << capture.lines.join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return health(*adapter) == RuntimeHealth::crashed; }, 60000));
}

// A command named by its absolute path starts without env; whatever the system cannot run
// that way still ends as env would make it end.
TEST_F(JobTest, AbsoluteCommandsTheSystemCannotRunEndAsEnvMakesThem)
{
    struct Row {
        const char* name;
        QByteArray body; // empty: no file
        QFileDevice::Permissions permissions;
        bool success;
        QString summary;
    };
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The direct start fails for each row and the adapter tries again through env. For the last
    // two rows env starts and then exits with a failure status, so the result is a failed finish
    // and not spawnFailed.
    const QList<Row> rows{
        {"script without #! runs in the shell", "echo 'no line'\necho '@@STAGE 40 shell' >&2\n",
         owner | QFileDevice::ExeOwner, true, QStringLiteral("no line")},
        {"missing file", {}, owner, false, QStringLiteral("Failed.")},
        {"file without the execute right", "echo ran\n", owner, false, QStringLiteral("Failed.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = scripts.filePath(QString::fromLatin1(row.name).replace(u' ', u'-'));
        if (!row.body.isEmpty()) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(row.body);
            out.close();
            ASSERT_TRUE(QFile::setPermissions(file, row.permissions));
        }
        // A log of its own for each row, since each adapter has its own stream and the finishes of
        // earlier rows would otherwise be counted too.
        EventLog own;
        auto adapter = DeterministicAdapter::create(file, {});
        own.follow(adapter->events());
        runWithin(adapter->start(worker, scripts.path()), kTaskLimit);
        ASSERT_TRUE(own.waitForEnd());
        EXPECT_EQ(own.all<FinishedTask>(), QList{*WorkerEventKind::finishedTask(row.success, row.summary).as<FinishedTask>()});
        // The progress event shows that standard error is still read when the job was started by
        // the second attempt.
        if (row.success) {
            EXPECT_EQ(own.kinds(),
                      (QStringList{QStringLiteral("startedTask"), QStringLiteral("progress"), QStringLiteral("finishedTask")}));
        }
    }
}

// Neither command is an absolute path, so both go to env after "--", which then looks for programs
// named -S and -i and finds none.
TEST_F(JobTest, CommandThatLooksLikeAnEnvOptionRunsAsAProgram)
{
    // Taken as env's options, each would run the echo and succeed.
    const QList<std::pair<QString, QStringList>> commands{
        {QStringLiteral("-S"), {QStringLiteral("/bin/echo ran")}},
        {QStringLiteral("-i"), {QStringLiteral("/bin/echo"), QStringLiteral("ran")}},
    };
    for (const auto& [command, arguments] : commands) {
        SCOPED_TRACE(command.toStdString());
        EventLog own;
        auto adapter = DeterministicAdapter::create(command, arguments);
        own.follow(adapter->events());
        runWithin(adapter->start(worker, scripts.path()), kTaskLimit);
        ASSERT_TRUE(own.waitForEnd());
        EXPECT_EQ(own.all<FinishedTask>(),
                  QList{*WorkerEventKind::finishedTask(false, QStringLiteral("Failed.")).as<FinishedTask>()});
    }
}

TEST_F(JobTest, CommandThatEnvWouldTakeForAnAssignmentIsRefused)
{
    for (const QString& command : {QStringLiteral("A=B"), QString()}) {
        SCOPED_TRACE(command.toStdString());
        EventLog own;
        // Made anew for each command, so the refusal logged for A=B cannot satisfy the check for
        // the empty command.
        LogCapture capture("com.quillmar.companion.deterministic-adapter");
        // Were the command read as an assignment, the shell would run and leave its mark.
        auto adapter = DeterministicAdapter::create(command, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                              QStringLiteral("touch ran")});
        own.follow(adapter->events());
        try {
            runWithin(adapter->start(worker, scripts.path()), kTaskLimit);
            ADD_FAILURE() << "started";
        } catch (const AdapterError& error) {
            EXPECT_EQ(error.code(), AdapterErrorCode::spawnFailed);
        }
        EXPECT_TRUE(capture.lines.join(u'\n').contains(QStringLiteral("spawn: refused the command")));
        // launch() throws after startedTask was emitted and no process will ever report an exit.
        // stop() sets both end conditions itself, which lets finishIfReady() emit the finish and
        // close the stream.
        runWithin(adapter->stop(), kTaskLimit);
        ASSERT_TRUE(own.waitForEnd());
        EXPECT_EQ(own.kinds(), (QStringList{QStringLiteral("startedTask"), QStringLiteral("finishedTask")}));
        EXPECT_FALSE(QFileInfo::exists(scripts.filePath(QStringLiteral("ran"))));
    }
}

TEST_F(JobTest, LaunchFailureThrowsAfterStartedTaskAndStopFinishesOnce)
{
    auto adapter = job("exit 0\n");
    try {
        // The script is fine but its working folder does not exist, so the direct start and the
        // one through env both fail.
        start(*adapter, scripts.filePath(QStringLiteral("missing")));
        ADD_FAILURE() << "started";
    } catch (const AdapterError& error) {
        EXPECT_EQ(error.code(), AdapterErrorCode::spawnFailed);
    }
    EXPECT_TRUE(waitUntil([&] { return log.kinds() == QStringList{QStringLiteral("startedTask")}; }, 60000));
    // The task still counts as under way, as only finishIfReady() clears m_midTask, yet without a
    // live process the health has to be offline and not busy.
    EXPECT_EQ(health(*adapter), RuntimeHealth::offline);

    runWithin(adapter->stop(), kTaskLimit);
    // The second stop() runs into m_didFinish, so finish() still finds a single event.
    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_EQ(finish(), *WorkerEventKind::finishedTask(false, QStringLiteral("Failed.")).as<FinishedTask>());
}

// The counter is written by a background subshell while the job's shell only waits. A signal sent
// to the shell alone would leave the file growing.
TEST_F(JobTest, PauseStopsTheWholeGroupAndResumeLetsItGoOn)
{
    auto adapter = job("(while :; do echo x >> counter; sleep 0.05; done) &\n"
                       "wait\n");
    start(*adapter);
    ASSERT_TRUE(waitUntil([&] { return fileSize(QStringLiteral("counter")) > 0; }, 60000));

    runWithin(adapter->handle(WorkerCommand::pause(worker.id)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::Paused>(60000));
    // Lets a write that was under way when the signal arrived reach the file before its size is
    // taken. The 500 ms that follow would fit about ten rounds of the loop, so an unpaused writer
    // would show.
    QThread::msleep(200);
    const qint64 paused = fileSize(QStringLiteral("counter"));
    QThread::msleep(500);
    EXPECT_EQ(fileSize(QStringLiteral("counter")), paused);
    // A stopped process still exists, so a paused job counts as running and in the middle of its
    // task.
    EXPECT_EQ(health(*adapter), RuntimeHealth::busy);

    runWithin(adapter->handle(WorkerCommand::resume(worker.id)), kTaskLimit);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::Resumed>(60000));
    EXPECT_TRUE(waitUntil([&] { return fileSize(QStringLiteral("counter")) > paused; }, 60000));

    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_EQ(finish(), *WorkerEventKind::finishedTask(false, QStringLiteral("Failed.")).as<FinishedTask>());
    EXPECT_TRUE(nothingLeft()) << leftOver().size();
}

TEST_F(JobTest, CommandsOutsideARunningJobDoNothing)
{
    auto adapter = job("echo done\n");
    const QList<WorkerCommand> commands{WorkerCommand::pause(worker.id), WorkerCommand::resume(worker.id),
                                        WorkerCommand::stop(worker.id), WorkerCommand::status(worker.id)};
    for (const WorkerCommand& command : commands)
        runWithin(adapter->handle(command), kTaskLimit);
    // No worker is attached until start(), which reads as unknown, while a job that has ended
    // reads as offline.
    EXPECT_EQ(health(*adapter), RuntimeHealth::unknown);

    start(*adapter);
    EXPECT_TRUE(finish().success);
    // The commands must wait for this: the stream can end while the process still counts as
    // running, and a pause would then be signalled and reported.
    EXPECT_TRUE(waitUntil([&] { return health(*adapter) == RuntimeHealth::offline; }, 60000));
    for (const WorkerCommand& command : commands)
        runWithin(adapter->handle(command), kTaskLimit);
    EXPECT_EQ(log.kinds(), (QStringList{QStringLiteral("startedTask"), QStringLiteral("finishedTask")}));
    EXPECT_EQ(health(*adapter), RuntimeHealth::offline);
}

// The stop command only sends an interrupt and leaves m_detaching unset, so processDidExit()
// records the failed end as a crash. The adapter's own stop() sets the flag first and ends
// offline.
TEST_F(JobTest, StopCommandInterruptsAndCountsAsACrash)
{
    // The shell becomes the sleep: an interrupt that reached the shell between its fork and
    // the child's exec would be lost with the child's copy of the shell's handler.
    auto adapter = job("echo '@@STAGE 1 waiting' >&2\nexec sleep 30\n");
    start(*adapter);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::Progress>(60000));

    runWithin(adapter->handle(WorkerCommand::stop(worker.id)), kTaskLimit);
    EXPECT_EQ(finish(), *WorkerEventKind::finishedTask(false, QStringLiteral("Failed.")).as<FinishedTask>());
    EXPECT_TRUE(waitUntil([&] { return health(*adapter) == RuntimeHealth::crashed; }, 60000));
    EXPECT_TRUE(nothingLeft());
}

TEST_F(JobTest, StopFinishesOnceAsAFailureAndLeavesNothingOfTheGroup)
{
    // Neither the job nor its grandchild heeds the terminate signal.
    auto adapter = job("trap '' TERM\n"
                       "sleep 300 &\n"
                       "echo partial\n"
                       "echo '@@STAGE 10 ready' >&2\n"
                       "wait\n");
    start(*adapter);
    // The stage line is written last, so once it arrives the trap is set, the sleep is in the
    // background and "partial" has been written.
    ASSERT_TRUE(log.waitFor<WorkerEventKind::Progress>(60000));
    // The job's shell and its sleep. An ignored signal stays ignored across fork and exec, so the
    // sleep does not heed TERM either and both have to be killed after the grace period.
    ASSERT_EQ(leftOver().size(), 2);

    runWithin(adapter->stop(), kTaskLimit);
    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_EQ(finish(), *WorkerEventKind::finishedTask(false, QStringLiteral("partial")).as<FinishedTask>());
    EXPECT_TRUE(nothingLeft()) << leftOver().size();
    // Stopping is no crash.
    EXPECT_TRUE(waitUntil([&] { return health(*adapter) == RuntimeHealth::offline; }, 60000));
    EXPECT_EQ(log.all<FinishedTask>().size(), 1);
}

// A finish needs both the exit and the end of standard error. The exit is recorded as a success at
// once, but the sleep inherited the error pipe, so nothing is reported until stop() declares the
// stream done; the recorded success is kept.
TEST_F(JobTest, StopAfterASuccessfulExitReportsTheSuccess)
{
    // The job is done, but a grandchild still holds its standard error open.
    auto adapter = job("sleep 2 &\necho built\n");
    start(*adapter);
    ASSERT_TRUE(waitUntil([&] { return health(*adapter) == RuntimeHealth::offline; }, 60000));
    EXPECT_TRUE(log.all<FinishedTask>().isEmpty());

    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_EQ(finish(), *WorkerEventKind::finishedTask(true, QStringLiteral("built")).as<FinishedTask>());
    // The end of the error stream, when the grandchild is gone, adds nothing.
    EXPECT_TRUE(nothingLeft());
    // Leaves time for a late end of the error stream to produce a second finish, which m_didFinish
    // must prevent.
    QThread::msleep(100);
    EXPECT_EQ(log.all<FinishedTask>().size(), 1);
}

TEST_F(JobTest, SendAndResolveApprovalChangeNothing)
{
    auto adapter = job("echo '@@STAGE 1' >&2\nsleep 30\n");
    start(*adapter);
    ASSERT_TRUE(log.waitFor<WorkerEventKind::Progress>(60000));

    ApprovalDecision decision;
    decision.requestID = QUuid::createUuid();
    decision.verdict = ApprovalDecision::Verdict::approve;
    // The one-second limit is tighter than kTaskLimit because these calls have nothing to wait
    // for, even while the job runs.
    runWithin(adapter->send(QStringLiteral("hello")), 1s);
    runWithin(adapter->resolveApproval(decision), 1s);
    for (const auto& command : {WorkerCommand::status(worker.id), WorkerCommand::retry(worker.id),
                                WorkerCommand::summarize(worker.id), WorkerCommand::why(worker.id)})
        runWithin(adapter->handle(command), 1s);
    // An event that must not come can only be checked after a pause, as it could still be on its
    // way to the log.
    QThread::msleep(100);
    EXPECT_EQ(log.kinds(), (QStringList{QStringLiteral("startedTask"), QStringLiteral("progress")}));
    EXPECT_EQ(health(*adapter), RuntimeHealth::busy);

    runWithin(adapter->stop(), kTaskLimit);
    EXPECT_TRUE(log.waitForEnd());
    EXPECT_TRUE(nothingLeft());
}

} // namespace
