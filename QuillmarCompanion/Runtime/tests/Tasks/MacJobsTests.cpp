// The jobs on this computer as the task service keeps them: progress notes on the manual
// clock over a composed runtime's real session store and fleet, and a real command job's
// process stopped by a cancelled task.

#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Tasks/MacJobRunner.h"
#include "QuillmarCompanion/Runtime/Tasks/MacJobs.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

const QString kRunning = u"Running on this computer\u2026"_s;

struct MacJobsFixture : ::testing::Test, HubFixture {
    // A queued task of a fresh case, in the opened session store.
    WorkTaskID makeTask()
    {
        const WorkSession session =
            sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, DeviceID::random(), std::nullopt, {}, clock.now());
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(sessions->createTask(id, session.id, std::nullopt, u"Render"_s, std::nullopt, {}, std::nullopt,
                                         WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt, clock.now()));
        return id;
    }
    std::optional<QString> note(const WorkTaskID& task) const { return sessions->task(task)->runtimeNote(); }
    // The composed runtime's jobs on this computer, which the session commands cancel.
    TaskService& composedJobs() const
    {
        auto* jobs = dynamic_cast<TaskService*>(&runtime->sessionService().ports().macJobs.get());
        EXPECT_NE(jobs, nullptr);
        return *jobs;
    }
};

TEST_F(MacJobsFixture, ProgressIsWrittenAtMostOnceASecondAndTheFinalReportAlways)
{
    TaskService& jobs = composedJobs();
    const WorkTaskID task = WorkTaskID::random();
    // Before the session manager is open nothing is noted.
    runWithin(jobs.noteMacJobProgress(task, 0.5, false, std::nullopt));
    EXPECT_TRUE(jobs.macJobProgressNotedAt().isEmpty());

    openStores();
    const WorkTaskID render = makeTask();
    const struct {
        const char* name;
        double advance;
        double fraction;
        bool indeterminate;
        std::optional<QString> detail;
        std::optional<QString> written;
    } reports[] = {
        {"the first report", 0, 0.30, false, std::nullopt, kRunning + u" 30%"},
        {"0.31 half a second later", 0.5, 0.31, false, std::nullopt, std::nullopt},
        {"1.0 half a second after that", 0.5, 1.0, false, u"done"_s, kRunning + u" 100% \u2014 done"},
        {"indeterminate 0.75 s later", 0.75, 0.4, true, u"linking"_s, std::nullopt},
        {"indeterminate a second later", 0.25, 0.4, true, u"linking"_s, kRunning + u" \u2014 linking"},
        {"0.125 rounds half away from zero", 1, 0.125, false, u""_s, kRunning + u" 13%"},
        {"NaN has no percentage", 1, std::nan(""), false, std::nullopt, kRunning},
        {"NaN is never the final report", 0.25, std::nan(""), false, u"x"_s, std::nullopt},
        {"below 0 is 0", 0.75, -0.1, false, std::nullopt, kRunning + u" 0%"},
        {"above 1 is 100 and passes at once", 0.25, 1.2, false, std::nullopt, kRunning + u" 100%"},
        {"job output loses its controls and is cut to 200", 1, 0.5, false,
         u"\u001b[31mred\r\nline\u2028"_s + QString(300, u'z'), kRunning + u" 50% \u2014 [31mredline" + QString(189, u'z')},
    };
    qsizetype snapshots = broadcaster->snapshots.size();
    QString expected;
    for (const auto& report : reports) {
        SCOPED_TRACE(report.name);
        clock.advanceSeconds(report.advance);
        runWithin(jobs.noteMacJobProgress(render, report.fraction, report.indeterminate, report.detail));
        if (report.written) {
            expected = *report.written;
            ++snapshots;
            EXPECT_EQ(jobs.macJobProgressNotedAt().value(render).unixSeconds(), clock.now().unixSeconds());
        }
        EXPECT_EQ(note(render), expected);
        // Each written note is sent to the phones once; a dropped one sends nothing.
        EXPECT_EQ(broadcaster->snapshots.size(), snapshots);
    }
}

TEST_F(MacJobsFixture, ACancelledTaskStopsItsRealJobOnceAndAnotherTaskNothing)
{
    openStores();
    TaskService& jobs = composedJobs();
    const WorkTaskID task = makeTask();
    QTemporaryDir root;
    const workspaces::SessionWorkspace workspace{.sessionID = {}, .root = root.path()};
    MacJobRequest request{.inputs = {},
                          .arguments = {u"sh"_s, u"-c"_s, u"echo '@@STAGE 40 Rendering'; exec sleep 30"_s},
                          .outputs = {},
                          .onLaunch = {},
                          .onProgress = {},
                          .timeout = 600};
    jobs.watchMacJob(task, request);
    MacJobRunner runner;
    QCoro::Task<JobRunOutcome> running = runner.run(workspace, std::move(request));
    ASSERT_TRUE(waitUntil([&] { return note(task) == kRunning + u" 40% \u2014 Rendering"; }));
    ASSERT_TRUE(jobs.runningMacJobs().contains(task));

    // A cancel of a task with no job here stops nothing.
    const WorkTaskID other = makeTask();
    EXPECT_FALSE(jobs.cancelMacJob(other));
    EXPECT_TRUE(jobs.runningMacJobs().contains(task));

    // The session command that cancels the task reaches the composed service.
    runWithin(runtime->sessionService().performSessionCommand(
        SessionCommand{WorkSessionID::random(), SessionCommand::Action::TaskSetStatus{task, WorkTaskStatus::cancelled}}));
    const JobRunOutcome outcome = runWithin(std::move(running), std::chrono::seconds(10));
    EXPECT_EQ(outcome.failure, u"Cancelled."_s);
    EXPECT_FALSE(jobs.runningMacJobs().contains(task));
    EXPECT_FALSE(jobs.cancelRunningMacJob(task));
}

} // namespace
} // namespace quillmar::runtime::tests
