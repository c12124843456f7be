/*
 * Checks what happens to a task when it is finished, failed, run again or given artifacts, and how
 * that result rolls up into the goals above it. Tests build a tree with the fixture's add and
 * change, act on it through manager(), then read back manager().task. Some also compare it with
 * stored(), so a change that stays in memory is noticed. A goal is settled when a step under it
 * closes, so its other steps must be in place before the last one is finished or failed.
 */
#include "SessionManagerTaskFixture.h"

namespace quillmar::sessions::tests {
namespace {

class TaskProgressionTest : public SessionManagerTaskFixture {
protected:
    // Two steps are needed because add takes no worker: the task is created as running, then
    // change gives it the worker that finishRunningTask searches by. The changed task is returned,
    // since t still lacks the worker.
    WorkTask runningFor(const WorkerID& worker, const QString& name, std::optional<WorkTaskID> parent,
                        Date createdAt = at(1))
    {
        const WorkTask t = add(name, createdAt, parent, std::nullopt, WorkTaskStatus::running);
        return change(t.id, [&](WorkTask& task) { task.workerID = worker; });
    }

    // GoogleTest builds a new fixture object for each test, so no test sees a task bound to
    // another test's worker.
    WorkerID m_worker = WorkerID::random();
};

TEST_F(TaskProgressionTest, ClosingTheRunningTask)
{
    auto& m = manager();
    // With no running task for the worker there is nothing to close, and the answer is empty.
    EXPECT_FALSE(m.finishRunningTask(m_worker, true, std::nullopt, 1.0, at(2)));

    const WorkTask t = runningFor(m_worker, QStringLiteral("T"), std::nullopt);
    // An old error and an old cost are set first, so that the finish has something to clear and
    // something to add to.
    change(t.id, [](WorkTask& task) {
        task.error = QStringLiteral("earlier failure");
        task.costUSD = 1.5;
    });
    // On success the error text passed in is dropped and the earlier one is cleared as well. The
    // cost is added to what the task had: 1.5 + 0.25 = 1.75, which doubles hold exactly, so a
    // plain equality check is enough.
    const auto done = m.finishRunningTask(m_worker, true, QStringLiteral("ignored"), 0.25, at(3));
    EXPECT_EQ(done->status, WorkTaskStatus::done);
    EXPECT_FALSE(done->error);
    EXPECT_EQ(done->costUSD, 1.75);
    EXPECT_EQ(done->updatedAt, at(3));

    // T is done by now, so the same worker finds U. U had no cost before, which makes 0.25 its
    // whole total.
    const WorkTask u = runningFor(m_worker, QStringLiteral("U"), std::nullopt);
    const auto failed = m.finishRunningTask(m_worker, false, QStringLiteral("it broke"), 0.25, at(4));
    EXPECT_EQ(failed->status, WorkTaskStatus::failed);
    EXPECT_EQ(failed->error, QStringLiteral("it broke"));
    EXPECT_EQ(failed->costUSD, 0.25);
    runningFor(m_worker, QStringLiteral("V"), std::nullopt);
    // No earlier cost and none reported leaves the cost unset; it does not become 0.
    EXPECT_FALSE(m.finishRunningTask(m_worker, true, std::nullopt, std::nullopt, at(5))->costUSD);
    EXPECT_EQ(stored().value(u.id), m.task(u.id));
}

TEST_F(TaskProgressionTest, RollUp)
{
    // One goal with the steps in others plus one running step, which is then closed as succeeded
    // says. goalStatus and goalError are the goal's state before that.
    struct Case {
        const char* what;
        QList<WorkTaskStatus> others; // the goal's other steps, closed already
        bool succeeded;
        std::optional<QString> goalError;
        WorkTaskStatus goalStatus;
        WorkTaskStatus expectedStatus;
        std::optional<QString> expectedError;
    };
    const QString sentence = SessionManager::kStepFailedSentence;
    // An open step leaves the goal as it is. Once the steps are closed, a failed one makes the
    // goal wait and none failed makes it done. The failure sentence is filled in only where the
    // goal has no error, so "mine" survives in both outcomes. A planning goal is not moved even
    // when its steps are done.
    const std::vector<Case> cases = {
        {"second of two done", {WorkTaskStatus::done}, true, std::nullopt, WorkTaskStatus::running,
         WorkTaskStatus::done, std::nullopt},
        {"one still open", {WorkTaskStatus::queued}, true, std::nullopt, WorkTaskStatus::running,
         WorkTaskStatus::running, std::nullopt},
        {"one failed", {WorkTaskStatus::done}, false, std::nullopt, WorkTaskStatus::running,
         WorkTaskStatus::waiting, sentence},
        {"failed keeps an error", {WorkTaskStatus::failed}, true, QStringLiteral("mine"), WorkTaskStatus::running,
         WorkTaskStatus::waiting, QStringLiteral("mine")},
        {"done keeps an error", {}, true, QStringLiteral("mine"), WorkTaskStatus::waiting, WorkTaskStatus::done,
         QStringLiteral("mine")},
        {"planning goal", {WorkTaskStatus::done}, true, std::nullopt, WorkTaskStatus::planning,
         WorkTaskStatus::planning, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new worker for each case makes sure the finish below can find no step but this one.
        const WorkerID worker = WorkerID::random();
        const WorkTask goal = add(QStringLiteral("Goal"), at(1), std::nullopt, std::nullopt, c.goalStatus);
        change(goal.id, [&](WorkTask& t) { t.error = c.goalError; });
        for (const WorkTaskStatus status : c.others)
            add(QStringLiteral("Other"), at(1), goal.id, std::nullopt, status);
        runningFor(worker, QStringLiteral("Step"), goal.id);
        // No error text is passed even for the failing case, so the goal's expected sentence
        // cannot have come from the step.
        manager().finishRunningTask(worker, c.succeeded, std::nullopt, std::nullopt, at(9));
        EXPECT_EQ(manager().task(goal.id)->status, c.expectedStatus);
        EXPECT_EQ(manager().task(goal.id)->error, c.expectedError);
    }

    // All steps cancelled; runs of a recurring task are not steps.
    const WorkTask goal = add(QStringLiteral("Cancelled goal"), at(1), std::nullopt, std::nullopt,
                              WorkTaskStatus::queued);
    add(QStringLiteral("Cancelled"), at(1), goal.id, std::nullopt, WorkTaskStatus::cancelled);
    const WorkTask run = add(QStringLiteral("Run"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::queued);
    // The run is still queued and sits under the goal. Were it counted as a step, the goal would
    // have open work left and would not move to waiting when the last step fails.
    change(run.id, [&](WorkTask& t) {
        t.parentID = goal.id;
        t.runOf = goal.id;
    });
    // failTask goes by task id and accepts a step that is queued and has no worker, unlike
    // finishRunningTask.
    const WorkTask last = add(QStringLiteral("Last"), at(1), goal.id, std::nullopt, WorkTaskStatus::queued);
    EXPECT_EQ(manager().failTask(last.id, QStringLiteral("cannot start"), at(10))->status, WorkTaskStatus::failed);
    EXPECT_EQ(manager().task(goal.id)->status, WorkTaskStatus::waiting);
    // The whole task is kept for comparison, so even a changed updatedAt from the second call at
    // at(11) would show.
    const WorkTask again = *manager().task(last.id);
    // A finished task comes back unchanged and rolls nothing up.
    EXPECT_EQ(manager().failTask(last.id, QStringLiteral("again"), at(11)), again);
    EXPECT_FALSE(manager().failTask(WorkTaskID::random(), QStringLiteral("x"), at(11)));
}

// A failed step run again takes its goal's "A step failed" back while it runs; a goal that waits
// for another reason, or on another failed step, keeps waiting.
TEST_F(TaskProgressionTest, AFailedStepRunAgainReopensTheGoalItsFailureStopped)
{
    const QString sentence = SessionManager::kStepFailedSentence;
    // Here the step fails first and is then set to retriedAs; the expected values describe the
    // goal after that second change.
    struct Case {
        const char* what;
        WorkTaskStatus retriedAs;
        bool anotherFailed;
        std::optional<QString> goalError; // before the step failed
        WorkTaskStatus expectedStatus;
        std::optional<QString> expectedError;
    };
    // Only a goal carrying the failure sentence, with no other failed step, goes back to running.
    // With "mine" the failure never replaced the goal's own error, so the retry has nothing to
    // take back. Setting the step to waiting does not run it, so the goal keeps the sentence.
    const std::vector<Case> cases = {
        {"queued again", WorkTaskStatus::queued, false, std::nullopt, WorkTaskStatus::running, std::nullopt},
        {"running again", WorkTaskStatus::running, false, std::nullopt, WorkTaskStatus::running, std::nullopt},
        {"another step still failed", WorkTaskStatus::queued, true, std::nullopt, WorkTaskStatus::waiting, sentence},
        {"the goal's own error", WorkTaskStatus::queued, false, QStringLiteral("mine"), WorkTaskStatus::waiting,
         QStringLiteral("mine")},
        {"refused, not run", WorkTaskStatus::waiting, false, std::nullopt, WorkTaskStatus::waiting, sentence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A running goal above the tested one shows that neither the stop nor the reopening
        // travels further up: a waiting goal is not closed work.
        const WorkTask top = add(QStringLiteral("Top"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::running);
        const WorkTask goal = add(QStringLiteral("Goal"), at(1), top.id, std::nullopt, WorkTaskStatus::running);
        change(goal.id, [&](WorkTask& t) { t.error = c.goalError; });
        add(QStringLiteral("Done"), at(1), goal.id, std::nullopt, WorkTaskStatus::done);
        if (c.anotherFailed)
            add(QStringLiteral("Other"), at(1), goal.id, std::nullopt, WorkTaskStatus::failed);
        const WorkTask step = add(QStringLiteral("Step"), at(1), goal.id, std::nullopt, WorkTaskStatus::queued);
        manager().failTask(step.id, QStringLiteral("the key was refused"), at(2));
        // Without this check the cases that expect running could pass on a goal that had never
        // been stopped.
        ASSERT_EQ(manager().task(goal.id)->status, WorkTaskStatus::waiting);

        // Passing no error clears the step's own failure text, whatever status it is given.
        const auto retried = manager().setTaskStatus(step.id, c.retriedAs, std::nullopt, at(3));
        ASSERT_TRUE(retried);
        EXPECT_FALSE(retried->error);
        EXPECT_EQ(manager().task(goal.id)->status, c.expectedStatus);
        EXPECT_EQ(manager().task(goal.id)->error, c.expectedError);
        // The goal is changed as a side effect of a call on its step, so its stored copy is
        // checked separately.
        EXPECT_EQ(stored().value(goal.id), manager().task(goal.id));
        // The goal above was never stopped: it stays as it was.
        EXPECT_EQ(manager().task(top.id)->status, WorkTaskStatus::running);
    }

    // Run again and done, the goal completes with no word of the failure.
    const WorkerID worker = WorkerID::random();
    const WorkTask goal = add(QStringLiteral("Goal"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::running);
    const WorkTask step = runningFor(worker, QStringLiteral("Step"), goal.id);
    manager().finishRunningTask(worker, false, QStringLiteral("the key was refused"), std::nullopt, at(2));
    // The step still has its worker after failing, which is why the next finishRunningTask finds
    // it without binding it again.
    manager().setTaskStatus(step.id, WorkTaskStatus::running, std::nullopt, at(3));
    manager().finishRunningTask(worker, true, std::nullopt, std::nullopt, at(4));
    EXPECT_EQ(manager().task(goal.id)->status, WorkTaskStatus::done);
    EXPECT_FALSE(manager().task(goal.id)->error);
}

TEST_F(TaskProgressionTest, NestedGoalsAndTheThirtyTwoLevelBound)
{
    // Finishing the single open step closes inner, whose cancelled step does not hold it back.
    // That in turn closes outer, whose other step is already done.
    const WorkTask outer = add(QStringLiteral("Outer"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::running);
    add(QStringLiteral("Outer done"), at(1), outer.id, std::nullopt, WorkTaskStatus::done);
    const WorkTask inner = add(QStringLiteral("Inner"), at(1), outer.id, std::nullopt, WorkTaskStatus::running);
    add(QStringLiteral("Inner cancelled"), at(1), inner.id, std::nullopt, WorkTaskStatus::cancelled);
    runningFor(m_worker, QStringLiteral("Inner step"), inner.id);
    manager().finishRunningTask(m_worker, true, std::nullopt, std::nullopt, at(5));
    EXPECT_EQ(manager().task(inner.id)->status, WorkTaskStatus::done);
    EXPECT_EQ(manager().task(outer.id)->status, WorkTaskStatus::done);

    // Builds 39 goals, indexes 0 to 38, each the only step of the one before. The running task
    // appended after them gets index 39.
    QList<WorkTask> chain{add(QStringLiteral("Top"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::queued)};
    for (int i = 1; i < 39; ++i)
        chain.append(add(QStringLiteral("Level %1").arg(i), at(1), chain.last().id, std::nullopt,
                         WorkTaskStatus::queued));
    const WorkerID worker = WorkerID::random();
    chain.append(runningFor(worker, QStringLiteral("Lowest"), chain.last().id));
    manager().finishRunningTask(worker, true, std::nullopt, std::nullopt, at(6));
    // The roll-up climbs at most 32 goals from the finished task: 38 down to 39 - 32 = 7. Goals 0
    // to 6 lie beyond the bound and stay queued.
    for (int i = 0; i < 39; ++i)
        EXPECT_EQ(manager().task(chain[i].id)->status, i >= 39 - 32 ? WorkTaskStatus::done : WorkTaskStatus::queued)
            << i;
    // Index 7 is the last goal reached, so its stored copy shows that the write goes as far as the
    // climb.
    EXPECT_EQ(stored().value(chain[7].id), manager().task(chain[7].id));
}

TEST_F(TaskProgressionTest, Artifacts)
{
    const WorkTask t = runningFor(m_worker, QStringLiteral("T"), std::nullopt);
    auto& m = manager();
    // Empty names are skipped. With nothing left to add, the task is still returned but its
    // updatedAt does not move.
    EXPECT_EQ(m.addTaskArtifacts(t.id, {QString(), QString()}, at(2))->updatedAt, t.updatedAt);
    EXPECT_EQ(m.addTaskArtifacts(t.id, {QStringLiteral("a.md"), QString(), QStringLiteral("a.md")}, at(3))->artifacts,
              QList<QString>{QStringLiteral("a.md")});
    EXPECT_FALSE(m.addTaskArtifacts(WorkTaskID::random(), {QStringLiteral("a.md")}, at(3)));

    // By worker the answer is empty when nothing new is left: a.md is already listed and the other
    // name is empty. addTaskArtifacts would return the unchanged task here.
    EXPECT_FALSE(m.addWorkerArtifacts({QStringLiteral("a.md"), QString()}, m_worker, at(4)));
    EXPECT_FALSE(m.addWorkerArtifacts({QStringLiteral("a.md")}, WorkerID::random(), at(4)));
    // The already listed a.md is left out, while both b.md entries of this one call are kept, in
    // order after the old list.
    const auto added = m.addWorkerArtifacts({QStringLiteral("b.md"), QStringLiteral("a.md"), QStringLiteral("b.md")},
                                            m_worker, at(5));
    EXPECT_EQ(added->artifacts, (QList<QString>{QStringLiteral("a.md"), QStringLiteral("b.md"),
                                                QStringLiteral("b.md")}));
    EXPECT_EQ(added->updatedAt, at(5));
    EXPECT_EQ(stored().value(t.id), *added);
}

} // namespace
} // namespace quillmar::sessions::tests
