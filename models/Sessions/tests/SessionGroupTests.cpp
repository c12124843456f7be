/*
 * Checks how workers, session records and tasks are gathered into one group per case, and how such
 * a group is titled, ordered and described. Small builders make the records from plain numbers,
 * and SessionGroup::groups turns them into the list the tests inspect. From a group the tests go
 * on to its activity, steps and facts, and to the bucket that sorts it in the list. The last test
 * covers the words and symbols shown for these states.
 */
#include "models/Sessions/SessionGroup.h"
#include "models/Sessions/SessionPresentation.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Workers use n itself, sessions 1000 + n and tasks 5000 + n, so their ids stay apart while n is
// below 1000. That matters because a worker outside any session lends its own id to its case.
QUuid groupUuid(int n)
{
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

WorkSessionID sessionNo(int n)
{
    return WorkSessionID(groupUuid(1000 + n));
}

// Leaving out the session puts the worker outside any session, and leaving out the last event
// gives it no time of its own. The time is in Unix seconds.
Worker groupWorker(int n, WorkerStatus status, std::optional<int> session = std::nullopt,
                   std::optional<double> lastEvent = std::nullopt)
{
    Worker worker;
    worker.id = WorkerID(groupUuid(n));
    worker.name = QStringLiteral("worker %1").arg(n);
    worker.status = status;
    if (session)
        worker.setSessionID(sessionNo(*session));
    if (lastEvent)
        worker.lastEventAt = Date::fromUnixSeconds(*lastEvent);
    return worker;
}

WorkSession groupSession(int n, WorkSessionStatus status = WorkSessionStatus::active, QString name = {},
                         double updated = 500)
{
    WorkSession session;
    session.id = sessionNo(n);
    // An empty name is replaced with "Case n", so this helper cannot make a session with an empty
    // name. Rows that need a blank title pass spaces or tabs instead.
    session.name = name.isEmpty() ? QStringLiteral("Case %1").arg(n) : std::move(name);
    session.status = status;
    session.createdAt = Date::fromUnixSeconds(100);
    session.updatedAt = Date::fromUnixSeconds(updated);
    return session;
}

WorkTask groupTask(int n, int session, WorkTaskStatus status, std::optional<int> runOf = std::nullopt)
{
    WorkTask task;
    task.id = WorkTaskID(groupUuid(5000 + n));
    task.sessionID = sessionNo(session);
    task.name = QStringLiteral("step %1").arg(n);
    task.status = status;
    // Creation times rise with the number, task 1 at 201 and task 2 at 202, so no two tasks with
    // different numbers share a time.
    task.createdAt = Date::fromUnixSeconds(200 + n);
    task.updatedAt = task.createdAt;
    // The number goes through the same 5000 offset as the task ids, so runOf 1 points at the task
    // made with n = 1.
    if (runOf)
        task.runOf = WorkTaskID(groupUuid(5000 + *runOf));
    return task;
}

QHash<WorkSessionID, WorkSession> byID(const QList<WorkSession>& sessions)
{
    QHash<WorkSessionID, WorkSession> out;
    // If two sessions share an id, the later one replaces the earlier.
    for (const WorkSession& session : sessions)
        out.insert(session.id, session);
    return out;
}

} // namespace

TEST(SessionGroup, ConversionsAndRawValues)
{
    // The numbers run from 0 to 8, which matches the nine cases counted below; 9 and -1 fall
    // outside and give no value. Inserting a case in the middle would shift the numbers and fail
    // here.
    EXPECT_EQ(SessionActivities::fromRaw(7), SessionActivity::waitingApproval);
    EXPECT_EQ(SessionActivities::fromRaw(0), SessionActivity::completed);
    EXPECT_EQ(SessionActivities::fromRaw(8), SessionActivity::ended);
    EXPECT_FALSE(SessionActivities::fromRaw(9));
    EXPECT_FALSE(SessionActivities::fromRaw(-1));
    EXPECT_EQ(SessionBuckets::fromRaw(2), SessionBucket::completed);
    EXPECT_FALSE(SessionBuckets::fromRaw(3));
    EXPECT_EQ(allCases<SessionActivity>().size(), 9);
    // An empty tree gives no activity of its own, which leaves the workers or the session's status
    // to decide. The rows for empty trees in the next test show both.
    EXPECT_FALSE(SessionActivities::forWorkState(WorkTaskTree::SessionWorkState::empty));
    EXPECT_EQ(SessionActivities::forWorkState(WorkTaskTree::SessionWorkState::ready), SessionActivity::queued);
    EXPECT_EQ(SessionActivities::forWorkState(WorkTaskTree::SessionWorkState::waiting), SessionActivity::needsInput);
    // A worker's status is read twice, once for the whole case and once for the step it carries.
    // The two can differ: a paused or failed worker gives its case that state, while its step
    // still counts as active.
    const std::pair<WorkerStatus, std::pair<SessionActivity, SessionStepStatus>> workers[] = {
        {WorkerStatus::idle, {SessionActivity::completed, SessionStepStatus::done}},
        {WorkerStatus::offline, {SessionActivity::completed, SessionStepStatus::done}},
        {WorkerStatus::reviewing, {SessionActivity::running, SessionStepStatus::active}},
        {WorkerStatus::waitingApproval, {SessionActivity::waitingApproval, SessionStepStatus::waiting}},
        {WorkerStatus::waitingClarification, {SessionActivity::needsInput, SessionStepStatus::waiting}},
        {WorkerStatus::paused, {SessionActivity::paused, SessionStepStatus::active}},
        {WorkerStatus::error, {SessionActivity::error, SessionStepStatus::active}},
    };
    for (const auto& [status, expected] : workers) {
        EXPECT_EQ(SessionActivities::forWorkerStatus(status), expected.first) << rawValue(status).toStdString();
        EXPECT_EQ(stepStatusForWorkerStatus(status), expected.second) << rawValue(status).toStdString();
    }
    // Planning falls under active although no worker status in the table above leads to it.
    EXPECT_EQ(SessionActivities::bucket(SessionActivity::paused), SessionBucket::paused);
    EXPECT_EQ(SessionActivities::bucket(SessionActivity::completed), SessionBucket::completed);
    EXPECT_EQ(SessionActivities::bucket(SessionActivity::planning), SessionBucket::active);
}

// One case per row: what the builder makes of a few records.
TEST(SessionGroup, EdgeCases)
{
    using Status = WorkSessionStatus;
    struct Row {
        const char* name;
        QList<Worker> workers;
        QList<WorkSession> sessions;
        QList<WorkTask> tasks;
        SessionActivity activity;
        QString title;
        qint64 taskCount;
    };
    // The session id is not a UUID, so it names no session and the worker forms a case of its own,
    // titled by the session name in its metadata.
    Worker ownName = groupWorker(1, WorkerStatus::working);
    ownName.metadata = StringMap{{QStringLiteral("sessionID"), QStringLiteral("not-a-uuid")},
                                 {QStringLiteral("sessionName"), QStringLiteral("Named")}};
    Worker emptyName = groupWorker(1, WorkerStatus::working, 1);
    // The name is present but empty, unlike a name that was never set. The title then falls back
    // to "worker 1".
    emptyName.setSessionName(QString());
    // Steps taken by workers, and by a worker of the case that has ended.
    const auto takenBy = [](WorkTask task, const Worker& worker) {
        // The task comes in by value, so the row gets a changed copy and the caller's task keeps
        // no worker.
        task.workerID = worker.id;
        return task;
    };
    const auto goalOf = [](WorkTask goal, int step) {
        // Only the goal points at its step; the step gets no parent id. The row that uses this
        // shows that the link from the goal is enough.
        goal.children = {WorkTaskID(groupUuid(5000 + step))};
        return goal;
    };
    const Worker ended = groupWorker(1, WorkerStatus::offline, 1);
    const Worker other = groupWorker(2, WorkerStatus::idle, 1);
    // Has the same id, status and session as the ended worker, and differs just by the finished
    // flag. A failed step of the ended worker makes its case ended, while the same step with this
    // worker asks for input.
    Worker finished = groupWorker(1, WorkerStatus::offline, 1);
    finished.setFinished(true);
    // A waiting worker outranks a failed colleague, a failed session and a running tree. Idle
    // workers leave the word to the tree: a running task gives running, no task gives completed. A
    // case is ended when its failed step belongs to a stopped worker; a second step that waits by
    // itself turns it back to needing input, but a goal waiting on that failed step does not. In
    // the last row task 2 is a run of task 1, so the count is 1 and the running state is ignored.
    const QList<Row> rows = {
        {"a worker outside any session is its own case", {ownName}, {}, {}, SessionActivity::running,
         QStringLiteral("Named"), 0},
        {"an unknown session", {groupWorker(1, WorkerStatus::idle, 9)}, {}, {}, SessionActivity::completed,
         QStringLiteral("worker 1"), 0},
        {"idle workers in a running tree", {groupWorker(1, WorkerStatus::idle, 1)}, {groupSession(1)},
         {groupTask(1, 1, WorkTaskStatus::running)}, SessionActivity::running, QStringLiteral("Case 1"), 1},
        {"idle workers, empty tree", {groupWorker(1, WorkerStatus::idle, 1)}, {groupSession(1)}, {},
         SessionActivity::completed, QStringLiteral("Case 1"), 0},
        {"active, no workers", {}, {groupSession(1)}, {}, SessionActivity::running, QStringLiteral("Case 1"), 0},
        {"paused, no workers", {}, {groupSession(1, Status::paused)}, {}, SessionActivity::paused,
         QStringLiteral("Case 1"), 0},
        {"archived, no workers", {}, {groupSession(1, Status::archived)}, {}, SessionActivity::completed,
         QStringLiteral("Case 1"), 0},
        {"failed, no workers", {}, {groupSession(1, Status::failed)}, {}, SessionActivity::error,
         QStringLiteral("Case 1"), 0},
        {"one waiting worker wins",
         {groupWorker(1, WorkerStatus::error, 1), groupWorker(2, WorkerStatus::waitingApproval, 1)},
         {groupSession(1, Status::failed)}, {groupTask(1, 1, WorkTaskStatus::running)},
         SessionActivity::waitingApproval, QStringLiteral("Case 1"), 1},
        {"paused session, a working worker", {groupWorker(1, WorkerStatus::working, 1)},
         {groupSession(1, Status::paused)}, {}, SessionActivity::running, QStringLiteral("Case 1"), 0},
        {"a blank name", {}, {groupSession(1, Status::active, QStringLiteral(" \t "))}, {}, SessionActivity::running,
         QStringLiteral("Session"), 0},
        {"blanks kept without workers", {}, {groupSession(1, Status::active, QStringLiteral("  Docs "))}, {},
         SessionActivity::running, QStringLiteral("  Docs "), 0},
        {"blanks cut with a worker", {groupWorker(1, WorkerStatus::idle, 1)},
         {groupSession(1, Status::active, QStringLiteral("  Docs "))}, {}, SessionActivity::completed,
         QStringLiteral("Docs"), 0},
        {"an empty session name falls to the worker's", {emptyName}, {}, {}, SessionActivity::running,
         QStringLiteral("worker 1"), 0},
        {"a step failed with its ended worker", {ended, other}, {groupSession(1)},
         {takenBy(groupTask(1, 1, WorkTaskStatus::failed), ended), groupTask(2, 1, WorkTaskStatus::done)},
         SessionActivity::ended, QStringLiteral("Case 1"), 2},
        {"its goal waits on the failed step", {ended}, {groupSession(1)},
         {goalOf(groupTask(2, 1, WorkTaskStatus::waiting), 1), takenBy(groupTask(1, 1, WorkTaskStatus::failed), ended)},
         SessionActivity::ended, QStringLiteral("Case 1"), 2},
        {"a failed step of a worker still here", {ended, other}, {groupSession(1)},
         {takenBy(groupTask(1, 1, WorkTaskStatus::failed), other)}, SessionActivity::needsInput,
         QStringLiteral("Case 1"), 1},
        {"a failed step no worker took", {ended}, {groupSession(1)}, {groupTask(1, 1, WorkTaskStatus::failed)},
         SessionActivity::needsInput, QStringLiteral("Case 1"), 1},
        {"a step waiting for the user beside it", {ended}, {groupSession(1)},
         {takenBy(groupTask(1, 1, WorkTaskStatus::failed), ended), groupTask(2, 1, WorkTaskStatus::waiting)},
         SessionActivity::needsInput, QStringLiteral("Case 1"), 2},
        {"a finished worker did not end with a stop", {finished}, {groupSession(1)},
         {takenBy(groupTask(1, 1, WorkTaskStatus::failed), finished)}, SessionActivity::needsInput,
         QStringLiteral("Case 1"), 1},
        {"runs are not counted", {}, {groupSession(1)},
         {groupTask(1, 1, WorkTaskStatus::done), groupTask(2, 1, WorkTaskStatus::running, 1)},
         SessionActivity::completed, QStringLiteral("Case 1"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<SessionGroup> groups = SessionGroup::groups(row.workers, byID(row.sessions), row.tasks);
        // Each row describes a single case. The check has to stop the test, because the lines
        // below read the first element.
        ASSERT_EQ(groups.size(), 1);
        EXPECT_EQ(groups[0].activity(), row.activity);
        EXPECT_EQ(groups[0].name, row.title);
        EXPECT_EQ(groups[0].taskCount, row.taskCount);
        // The group keeps its workers whole and in input order.
        EXPECT_EQ(groups[0].workers, row.workers);
    }

    // The own case of a worker carries its id; an unknown session has no manifest and the
    // distant past without events.
    EXPECT_EQ(SessionGroup::groups({ownName}, {}, {})[0].id, WorkSessionID(ownName.id.rawValue()));
    const SessionGroup unknown = SessionGroup::groups({groupWorker(1, WorkerStatus::idle, 9)}, {}, {})[0];
    EXPECT_FALSE(unknown.manifest);
    EXPECT_EQ(unknown.lastActivityAt, Date::distantPast());
    EXPECT_EQ(unknown.id, sessionNo(9));
}

TEST(SessionGroup, ListOrderByBucketThenLatestActivity)
{
    // Session 1 has a later event than sessions 2, 3 and 4 and still ends up last, since the
    // bucket is compared before the time.
    const QList<Worker> workers = {
        groupWorker(1, WorkerStatus::idle, 1, 900),    // completed, newest
        groupWorker(2, WorkerStatus::working, 2, 100), // active, old
        groupWorker(3, WorkerStatus::paused, 3, 800),  // paused
        groupWorker(4, WorkerStatus::error, 4, 300),   // active, newer
    };
    // Session 5 has no worker, so its time comes from the update at 950. That puts it ahead of
    // session 3, paused at 800, and both stay behind the active sessions 4 and 2.
    const QList<SessionGroup> groups =
        SessionGroup::groups(workers, byID({groupSession(5, WorkSessionStatus::paused, {}, 950)}), {});
    QList<WorkSessionID> order;
    for (const SessionGroup& group : groups)
        order.append(group.id);
    EXPECT_EQ(order, (QList{sessionNo(4), sessionNo(2), sessionNo(5), sessionNo(3), sessionNo(1)}));
    // Equal keys compare false both ways, so the stable sort keeps them in input order.
    EXPECT_FALSE(SessionGroup::precedes(groups[0], groups[0]));
    // Neither worker has an event and neither session is known, so both cases are completed and
    // share the distant past as their time.
    const QList<SessionGroup> ties =
        SessionGroup::groups({groupWorker(1, WorkerStatus::idle, 1), groupWorker(2, WorkerStatus::idle, 2)}, {}, {});
    EXPECT_EQ(ties[0].id, sessionNo(1));
    EXPECT_EQ(ties[1].id, sessionNo(2));
}

// Each task lists the other as its child, so a walk along the children that kept no record of
// visited tasks would not end. Both tasks still have to be counted, each once.
TEST(SessionGroup, CyclicTreeStillGivesItsCase)
{
    WorkTask a = groupTask(1, 1, WorkTaskStatus::running);
    WorkTask b = groupTask(2, 1, WorkTaskStatus::queued);
    a.children = {b.id};
    b.children = {a.id};
    // Just b has a parent, so a can still be taken as the top of the tree.
    b.parentID = a.id;
    const QList<SessionGroup> groups = SessionGroup::groups({}, byID({groupSession(1)}), {a, b});
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].taskCount, 2);
}

TEST(SessionGroup, StepsFactsAndEquality)
{
    // Both workers have their last event at 100, which makes them equally recent for the check of
    // the facts.
    Worker carrier = groupWorker(1, WorkerStatus::waitingApproval, 1, 100);
    // The arrow needs a map to be there already. The carrier was given its session id before this
    // point.
    carrier.metadata->insert(QStringLiteral("planStepID"), QStringLiteral("s2"));
    carrier.name = QStringLiteral("Build");
    Worker named = groupWorker(2, WorkerStatus::idle, 1, 100);
    // Shares the name Build with the carrier, so a step matched by name has two possible workers
    // and the earlier one takes it.
    named.name = QStringLiteral("Build");
    named.setSessionFacts({{QStringLiteral("k"), QStringLiteral("second")}});
    carrier.setSessionFacts({{QStringLiteral("k"), QStringLiteral("first")}});
    SessionGroup group = SessionGroup::groups({carrier, named}, {}, {})[0];
    // The planStepID wins over a matching name; a step nobody carries is pending.
    const QList<SessionStep> steps = group.steps({{QStringLiteral("s1"), QStringLiteral("build")},
                                                  {QStringLiteral("s2"), QStringLiteral("Ship")},
                                                  {QStringLiteral("s3"), QStringLiteral("Docs")}});
    // The size is checked first with a stop, since the steps are read by index.
    ASSERT_EQ(steps.size(), 3);
    // The step is called "build" and the worker "Build", so names match without regard to case.
    // The step waits because its worker waits for approval.
    EXPECT_EQ(steps[0], (SessionStep{QStringLiteral("s1"), QStringLiteral("build"), SessionStepStatus::waiting,
                                     carrier.id}));
    // "Ship" matches no name, so the step id s2 in the metadata makes the link. One worker can
    // thus carry two steps, s1 by name and s2 by id.
    EXPECT_EQ(steps[1].workerID, carrier.id);
    EXPECT_EQ(steps[2], (SessionStep{QStringLiteral("s3"), QStringLiteral("Docs"), SessionStepStatus::pending,
                                     std::nullopt}));
    // Without a plan, one step per worker.
    const QList<SessionStep> byWorker = group.steps();
    ASSERT_EQ(byWorker.size(), 2);
    // The worker's id serves as the step id, its name as the title, and its idle status becomes
    // done.
    EXPECT_EQ(byWorker[1], (SessionStep{named.id.description(), QStringLiteral("Build"), SessionStepStatus::done,
                                        named.id}));
    // Holds only if the text of the id has no lower-case letters.
    EXPECT_EQ(byWorker[1].id, byWorker[1].id.toUpper());
    // Facts: the first of equally recent workers.
    EXPECT_EQ(group.facts(), (StringMap{{QStringLiteral("k"), QStringLiteral("first")}}));
    // A manifest's plan and variables come first.
    WorkSession session = groupSession(1);
    session.plannedSteps = QList<SessionPlanStep>{{QStringLiteral("p"), QStringLiteral("Plan")}};
    session.variables = {{QStringLiteral("repo"), QStringLiteral("docs")}};
    const SessionGroup withManifest = SessionGroup::groups({carrier}, byID({session}), {})[0];
    // A plan is passed in as well, but the step p from the session's own plan is the one returned.
    EXPECT_EQ(withManifest.steps({{QStringLiteral("x"), QStringLiteral("X")}}).first().id, QStringLiteral("p"));
    // The carrier still brings its own facts, with the value "first"; the session's variables
    // replace them.
    EXPECT_EQ(withManifest.facts(), session.variables);

    SessionGroup more = group;
    more.taskCount += 1;
    EXPECT_NE(more, group);
    // Unequal objects may share a hash in general, so this goes further than the line above and
    // shows that the count enters the hash.
    EXPECT_NE(qHash(more), qHash(group));
}

TEST(SessionPresentation, WordsAndSymbols)
{
    using namespace SessionPresentation;
    // The error state is shown as "Attention", so the word cannot be derived from the name of the
    // case.
    EXPECT_EQ(label(SessionActivity::error), QStringLiteral("Attention"));
    EXPECT_EQ(symbol(SessionActivity::error), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(label(SessionActivity::needsInput), QStringLiteral("Needs input"));
    EXPECT_EQ(symbol(SessionActivity::needsInput), QStringLiteral("questionmark.bubble.fill"));
    EXPECT_EQ(label(SessionActivity::waitingApproval), QStringLiteral("Waiting approval"));
    EXPECT_EQ(label(SessionActivity::ended), QStringLiteral("Ended"));
    EXPECT_EQ(symbol(SessionActivity::waitingApproval), QStringLiteral("hand.raised.fill"));
    EXPECT_EQ(label(SessionActivity::queued), QStringLiteral("Queued"));
    EXPECT_EQ(label(SessionBucket::active), QStringLiteral("Active"));
    // The functions are overloaded by enum type, so the same case name can have another symbol
    // elsewhere: a waiting step and a case waiting for approval show different hands.
    EXPECT_EQ(symbol(SessionStepStatus::waiting), QStringLiteral("hand.raised.circle.fill"));
    EXPECT_EQ(symbol(SessionStepStatus::pending), QStringLiteral("circle"));
    EXPECT_EQ(label(WorkTaskStatus::cancelled), QStringLiteral("Cancelled"));
    EXPECT_EQ(symbol(WorkTaskStatus::failed), QStringLiteral("exclamationmark.circle.fill"));
    EXPECT_EQ(symbol(WorkTaskStatus::draft), QStringLiteral("circle.dashed"));
    // Every case has its own word within its kind.
    QSet<QString> words;
    for (const SessionActivity activity : allCases<SessionActivity>())
        words.insert(label(activity));
    // A set drops duplicates, so nine words for nine activities means no two share a label. A new
    // activity needs a label of its own and a higher number here.
    EXPECT_EQ(words.size(), 9);
    // Cleared because a word may recur between kinds; the labels must differ just within one kind.
    words.clear();
    for (const WorkTaskStatus status : allCases<WorkTaskStatus>())
        words.insert(label(status));
    EXPECT_EQ(words.size(), 8);
}
