/*
 * Creates tasks through a SessionManager and checks what its queries return: which tasks qualify,
 * in what order, and where a page or a limit cuts off. The helpers create a task first and then
 * patch it with change() to set fields such as runOf, workerID or a squad role. Fixed ids from
 * idFrom() make ties predictable, and explicit times often run against the order of the calls, so
 * a result sorted by insertion would fail. The last test turns to the setters and checks which
 * input they trim, drop or treat as no change.
 */
#include "SessionManagerTaskFixture.h"

#include "QuillmarCore/Tasks/SquadTaskKey.h"

namespace quillmar::sessions::tests {
namespace {

namespace SquadTaskKey = quillmar::tasks::SquadTaskKey;

// Pads n with zeros to the 12 digits of the last group, so the order of the id texts follows n: 2
// ends in ...02 and sorts before 10.
WorkTaskID idFrom(int n)
{
    return WorkTaskID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))));
}

class TaskQueryTest : public SessionManagerTaskFixture {
protected:
    // A run of a recurring task, with its occurrence when given.
    WorkTask run(const WorkTask& recurring, const WorkTaskID& id, Date createdAt, std::optional<Date> occurrence)
    {
        // The run is a finished root task made by "schedule". It belongs to the recurring task
        // only once the change below sets runOf.
        manager().createTask(id, recurring.sessionID, std::nullopt, QStringLiteral("Run"), std::nullopt, {},
                             std::nullopt, WorkTaskStatus::done, std::nullopt, QStringLiteral("schedule"),
                             std::nullopt, createdAt);
        return change(id, [&](WorkTask& t) {
            t.runOf = recurring.id;
            t.occurrence = occurrence;
        });
    }

    // A queued step made by the planner, with its role added as metadata afterwards. A blank role
    // gives a task that looks the same but must not count as a squad step.
    WorkTask squadStep(const QString& name, Date createdAt, std::optional<WorkTaskID> parent,
                       const QString& role = QStringLiteral("builder"))
    {
        const WorkTask t = add(name, createdAt, parent, QStringLiteral("planner"), WorkTaskStatus::queued);
        return change(t.id, [&](WorkTask& task) { task.setMetadata(SquadTaskKey::roleKey, role); });
    }

    // Reduces a result to its ids in order, for tests where the sequence matters and the other
    // fields do not.
    static QList<WorkTaskID> ids(const QList<WorkTask>& tasks)
    {
        QList<WorkTaskID> result;
        for (const WorkTask& t : tasks)
            result.append(t.id);
        return result;
    }
};

TEST_F(TaskQueryTest, SessionTasksOldestFirstAndLookups)
{
    const WorkTask parent = add(QStringLiteral("Parent"), at(1));
    const WorkTask late = add(QStringLiteral("Late"), at(9), parent.id);
    const WorkTask early = add(QStringLiteral("Early"), at(5));
    change(parent.id, [&](WorkTask& t) { t.children = {late.id}; });
    add(QStringLiteral("Elsewhere"), at(0), std::nullopt, std::nullopt, WorkTaskStatus::draft, addSession().id);

    // Sorted by creation time: "Late" is added before "Early" but carries at(9) against at(5).
    // Being a child does not move it next to its parent.
    EXPECT_EQ(names(manager().sessionTasks(m_session.id)),
              (QList<QString>{QStringLiteral("Parent"), QStringLiteral("Early"), QStringLiteral("Late")}));
    EXPECT_TRUE(manager().sessionTasks(WorkSessionID::random()).isEmpty());
    // Three tasks here plus one in the second session make 4; neither allTasks() nor taskIndex()
    // is limited to a session.
    EXPECT_EQ(manager().allTasks().size(), 4);
    EXPECT_EQ(manager().taskIndex().value(early.id), early);
    EXPECT_EQ(manager().taskIndex().size(), 4);
}

TEST_F(TaskQueryTest, RunHistoryPagesFromTheNewest)
{
    const WorkTask recurring = add(QStringLiteral("Daily"), at(0));
    // The runs share one creation time and differ only in occurrence, so the expected order can
    // come from nothing but the occurrence.
    QList<WorkTask> runs;
    for (int i = 1; i <= 12; ++i)
        runs.append(run(recurring, idFrom(i), at(1000), at(i * 60)));
    std::reverse(runs.begin(), runs.end()); // newest first

    const auto first = manager().runHistory(recurring.id, std::nullopt, std::nullopt, 5);
    EXPECT_EQ(ids(first.runs), ids(runs.mid(0, 5)));
    EXPECT_TRUE(first.hasMore);
    // The cursor is the occurrence and id of the last run already shown, and the next page starts
    // after it. In pages of 5 the 12 runs split into 12 to 8, 7 to 3, and 2 and 1.
    const auto second =
        manager().runHistory(recurring.id, first.runs.last().occurrence, first.runs.last().id, 5);
    EXPECT_EQ(ids(second.runs), ids(runs.mid(5, 5)));
    EXPECT_TRUE(second.hasMore);
    const auto third =
        manager().runHistory(recurring.id, second.runs.last().occurrence, second.runs.last().id, 5);
    EXPECT_EQ(ids(third.runs), ids(runs.mid(10)));
    EXPECT_FALSE(third.hasMore);

    // Limits of 0 and below give an empty page that still says more are there.
    for (const qsizetype limit : {0, -1}) {
        const auto page = manager().runHistory(recurring.id, std::nullopt, std::nullopt, limit);
        EXPECT_TRUE(page.runs.isEmpty());
        EXPECT_TRUE(page.hasMore);
    }
    // Without any runs there is nothing more to report, even with a limit of 0.
    EXPECT_FALSE(manager().runHistory(WorkTaskID::random(), std::nullopt, std::nullopt, 0).hasMore);
}

TEST_F(TaskQueryTest, RunHistoryTiesAndRunsWithoutOccurrence)
{
    const WorkTask recurring = add(QStringLiteral("Daily"), at(0));
    // Two runs with the same occurrence. Newest first puts the larger id ahead, so high comes
    // before low.
    const WorkTask low = run(recurring, idFrom(1), at(0), at(100));
    const WorkTask high = run(recurring, idFrom(2), at(0), at(100));
    // Without an occurrence a run is placed by its creation.
    const WorkTask manual = run(recurring, idFrom(3), at(150), std::nullopt);
    const WorkTask older = run(recurring, idFrom(4), at(0), at(50));

    // The times that count are 150 for manual, from its creation, 100 for high and low, and 50 for
    // older.
    EXPECT_EQ(ids(manager().runHistory(recurring.id, std::nullopt, std::nullopt, 10).runs),
              (QList<WorkTaskID>{manual.id, high.id, low.id, older.id}));
    // A cursor at the first of two equal runs gives the second next.
    EXPECT_EQ(ids(manager().runHistory(recurring.id, at(100), high.id, 1).runs), QList<WorkTaskID>{low.id});
    // A cursor time without an id skips every run at that time.
    EXPECT_EQ(ids(manager().runHistory(recurring.id, at(100), std::nullopt, 10).runs),
              QList<WorkTaskID>{older.id});
}

TEST_F(TaskQueryTest, OwnedTasksKeepTheNewestRunsOfEachRecurringTask)
{
    const WorkTask recurring = add(QStringLiteral("Daily"), at(0));
    const WorkTask plain = add(QStringLiteral("Plain"), at(0));
    QList<WorkTask> runs;
    for (int i = 1; i <= 30; ++i)
        runs.append(run(recurring, idFrom(i), at(i), at(i * 60)));
    // Belongs to another device, so its task must stay out of the owner's list.
    const WorkSession foreign = addSession(DeviceID::random());
    add(QStringLiteral("Not mine"), at(0), std::nullopt, std::nullopt, WorkTaskStatus::draft, foreign.id);

    const QList<WorkTask> owned = manager().ownedTasks(m_owner, SessionManager::snapshotRunLimit);
    // Two tasks that are not runs plus the newest 10 of the 30 runs. The limit applies to runs
    // alone.
    ASSERT_EQ(owned.size(), 12);
    // Both were created at at(0) under random ids, so their order is not fixed and they are
    // compared as a set.
    const QList<WorkTaskID> plainIDs = ids(owned.mid(0, 2));
    EXPECT_EQ(QSet<WorkTaskID>(plainIDs.cbegin(), plainIDs.cend()), (QSet<WorkTaskID>{recurring.id, plain.id}));
    // Runs follow the other tasks, newest first: occurrences 30 down to 21.
    QList<WorkTaskID> newest;
    for (int i = 30; i > 20; --i)
        newest.append(idFrom(i));
    EXPECT_EQ(ids(owned.mid(2)), newest);
    // A negative limit keeps no runs but still returns the two other tasks.
    EXPECT_EQ(manager().ownedTasks(m_owner, -1).size(), 2);
}

TEST_F(TaskQueryTest, QueuedSquadStepsInDispatchOrder)
{
    const WorkTask p1 = add(QStringLiteral("P1"), at(1));
    const WorkTask p2 = add(QStringLiteral("P2"), at(2));
    squadStep(QStringLiteral("A"), at(3), p2.id);
    const WorkTask b = squadStep(QStringLiteral("B"), at(4), p1.id);
    const WorkTask c = squadStep(QStringLiteral("C"), at(5), p1.id);
    // Puts C before B although B is older, so the expected order has to come from the parent's
    // list and not from creation times.
    change(p1.id, [&](WorkTask& t) { t.children = {c.id, b.id}; });
    // D has no parent and the smallest id text.
    manager().createTask(idFrom(1), m_session.id, std::nullopt, QStringLiteral("D"), std::nullopt, {}, std::nullopt,
                         WorkTaskStatus::queued, std::nullopt, QStringLiteral("planner"),
                         StringMap{{SquadTaskKey::roleKey, QStringLiteral("builder")}}, at(6));
    // Not members: a blank role, a held step, a step no longer queued.
    squadStep(QStringLiteral("Blank"), at(7), p1.id, QStringLiteral("  "));
    // Queued and with a role, but given a worker below. It drops out of the queued steps and still
    // counts among the parent's children.
    const WorkTask held = squadStep(QStringLiteral("Held"), at(8), p1.id);
    change(held.id, [](WorkTask& t) { t.workerID = WorkerID::random(); });
    const WorkTask running = squadStep(QStringLiteral("Running"), at(9), p2.id);
    change(running.id, [](WorkTask& t) { t.status = WorkTaskStatus::running; });

    // Steps follow their parents, P1 before P2, and within one parent its children list. A is the
    // oldest step yet comes third. D comes last for want of a parent, despite its small id.
    EXPECT_EQ(names(manager().queuedSquadSteps(m_session.id)),
              (QList<QString>{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("D")}));
    // The session is named once, however many of its steps are queued.
    EXPECT_EQ(manager().sessionsWithQueuedSquadSteps(), QList<WorkSessionID>{m_session.id});
    // Children that are squad steps, blank roles left out, in the parent's order.
    EXPECT_EQ(names(manager().childTasks(p1.id)),
              (QList<QString>{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("Held")}));
    EXPECT_TRUE(manager().childTasks(WorkTaskID::random()).isEmpty());
}

TEST_F(TaskQueryTest, DispatchableTasksAreQueuedAgentTasksWithoutAWorker)
{
    // The number named minute goes to at(), which counts seconds; the tests depend only on its
    // order.
    const auto task = [&](const char* name, int minute, WorkTaskStatus status, std::optional<JobExecutor> executor,
                          std::optional<WorkerID> worker) {
        const WorkTask t = add(QString::fromUtf8(name), at(minute), std::nullopt, std::nullopt, status);
        change(t.id, [&](WorkTask& changed) {
            changed.executor = executor;
            changed.workerID = worker;
        });
    };
    // Only "Later" and "First" meet every condition, and they are added in reverse order of age.
    // Each of the others misses one: a worker is set, the executor is a command, there is no
    // executor, or the task is already running.
    task("Later", 5, WorkTaskStatus::queued, JobExecutor::agent(QStringLiteral("claude")), std::nullopt);
    task("First", 1, WorkTaskStatus::queued, JobExecutor::agent(), std::nullopt);
    task("Held", 2, WorkTaskStatus::queued, JobExecutor::agent(), WorkerID::random());
    task("Command", 3, WorkTaskStatus::queued, JobExecutor::deterministic(QStringLiteral("make"), {}), std::nullopt);
    task("Human", 4, WorkTaskStatus::queued, std::nullopt, std::nullopt);
    task("Running", 6, WorkTaskStatus::running, JobExecutor::agent(), std::nullopt);
    const WorkTask other =
        add(QStringLiteral("Elsewhere"), at(0), std::nullopt, std::nullopt, WorkTaskStatus::queued, addSession().id);
    // With an agent executor the task would qualify in its own session, so only the session keeps
    // it out of the result.
    change(other.id, [](WorkTask& t) { t.executor = JobExecutor::agent(); });

    EXPECT_EQ(names(manager().dispatchableTasks(m_session.id)),
              (QList<QString>{QStringLiteral("First"), QStringLiteral("Later")}));
    EXPECT_TRUE(manager().dispatchableTasks(WorkSessionID::random()).isEmpty());
}

TEST_F(TaskQueryTest, PlanningTaskForWorker)
{
    const WorkerID worker = WorkerID::random();
    const auto planning = [&](const QString& name, Date createdAt, std::optional<WorkerID> holder) {
        const WorkTask t = add(name, createdAt, std::nullopt, std::nullopt, WorkTaskStatus::planning);
        return change(t.id, [&](WorkTask& task) { task.workerID = holder; });
    };
    EXPECT_FALSE(manager().planningTaskForWorker(worker));

    // Found through the session's worker list: the newest unassigned planning task.
    WorkSession session = *manager().session(m_session.id);
    // The worker holds no task yet. This list is what ties it to the session and so to the
    // session's unassigned planning tasks.
    session.workerIDs = {worker};
    manager().storeSession(session);
    planning(QStringLiteral("Older"), at(1), std::nullopt);
    const WorkTask newer = planning(QStringLiteral("Newer"), at(2), std::nullopt);
    // The newest planning task so far, passed over because another worker holds it.
    planning(QStringLiteral("Someone else's"), at(3), WorkerID::random());
    EXPECT_EQ(manager().planningTaskForWorker(worker)->id, newer.id);

    // The worker's own planning task wins over a newer unassigned one.
    const WorkTask own = planning(QStringLiteral("Own"), at(0), worker);
    EXPECT_EQ(manager().planningTaskForWorker(worker)->id, own.id);

    // A planner child closes a task to further plans unless it is in a planning wave.
    add(QStringLiteral("Planned"), at(4), own.id, QStringLiteral("planner"));
    // With its own task closed the worker is not left empty-handed; the search falls back to the
    // newest unassigned one.
    EXPECT_EQ(manager().planningTaskForWorker(worker)->id, newer.id);
    // The task already has the planning status, so the wave key is all it lacks to take another
    // plan.
    change(own.id, [](WorkTask& t) { t.setMetadata(SquadTaskKey::waveKey, QStringLiteral("1")); });
    EXPECT_EQ(manager().planningTaskForWorker(worker)->id, own.id);
}

TEST_F(TaskQueryTest, SettersNormaliseOrLeaveTheTaskAlone)
{
    const WorkTask t = add(QStringLiteral("T"), at(1));
    auto& m = manager();
    EXPECT_EQ(m.setTaskMetadata(t.id, QStringLiteral("k"), QStringLiteral("  v \n"), at(2))->metadataValue(
                  QStringLiteral("k")),
              QStringLiteral("v"));
    // An empty key is ignored: the task comes back unchanged, still with the time of the previous
    // call. An unknown task id gives no result instead.
    EXPECT_EQ(m.setTaskMetadata(t.id, QString(), QStringLiteral("x"), at(3))->updatedAt, at(2));
    // A blank value removes the entry. It was the only one, so no metadata is left at all.
    EXPECT_FALSE(m.setTaskMetadata(t.id, QStringLiteral("k"), QStringLiteral("   "), at(4))->metadata);
    EXPECT_FALSE(m.setTaskMetadata(WorkTaskID::random(), QStringLiteral("k"), QStringLiteral("v"), at(4)));

    EXPECT_EQ(m.setTaskRuntimeNote(t.id, QStringLiteral("Ran on this Mac."), at(5))->updatedAt, at(5));
    EXPECT_EQ(m.setTaskRuntimeNote(t.id, QStringLiteral("Ran on this Mac."), at(6))->updatedAt, at(5));
    // Empty entries are dropped first, and with nothing left to add the task is not touched.
    EXPECT_EQ(m.addTaskAttachments(t.id, {QString(), QString()}, at(7))->updatedAt, at(5));
    // Attachment texts are kept as they are, spaces included, unlike metadata values and the
    // intent, which are trimmed.
    EXPECT_EQ(m.addTaskAttachments(t.id, {QString(), QStringLiteral(" a ")}, at(7))->attachments,
              QList<QString>{QStringLiteral(" a ")});
    EXPECT_EQ(m.setTaskIntent(t.id, QStringLiteral("  goal\n"), at(8))->intent, QStringLiteral("goal"));
    EXPECT_FALSE(m.setTaskIntent(t.id, QStringLiteral(" \n"), at(9))->intent);

    ExecutionSummary summary;
    summary.runtime = RuntimePreference::container();
    summary.fallbackReason = QStringLiteral("no cloud");
    const auto withSummary = m.setSessionExecution(m_session.id, summary, at(10));
    EXPECT_EQ(executionSummary(*withSummary), summary);
    // Setting an equal summary again is no change, so the time stays at at(10). Tasks follow the
    // same rule below.
    EXPECT_EQ(m.setSessionExecution(m_session.id, summary, at(11))->updatedAt, at(10));
    EXPECT_FALSE(m.setSessionExecution(WorkSessionID::random(), summary, at(11)));
    EXPECT_EQ(m.setTaskExecution(t.id, summary, at(12))->updatedAt, at(12));
    EXPECT_EQ(m.setTaskExecution(t.id, summary, at(13))->updatedAt, at(12));

    // The store must match after the ignored calls as well as the effective ones, for the task
    // here and for the session through a reopened manager.
    const auto rows = stored();
    EXPECT_EQ(rows.value(t.id), m.task(t.id));
    EXPECT_EQ(reopened().session(m_session.id), manager().session(m_session.id));
}

} // namespace
} // namespace quillmar::sessions::tests
