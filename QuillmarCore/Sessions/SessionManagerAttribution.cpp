// Expected turns per worker and the attribution of a started piece of work to a task: the
// task the worker was handed, the step it is running, the session's next step, or a new
// task titled after what the worker said.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Text.h"

namespace quillmar::sessions {

namespace {

// Keeps a first-in, first-out list of expected turns per worker and uses up the oldest one when a
// reply arrives, to decide which task that reply belongs to. attributeWorkerReply ties the parts
// together: the turn's kind picks the claiming path, and when that path yields no task a new
// running one is opened. Both claiming paths give a task the worker already runs precedence over a
// fresh claim. Methods ending in Locked rely on the caller holding m_mutex, so several of them can
// run as one step under a single lock.
constexpr qsizetype kReplyTitleLength = 60;

} // namespace

// -- Expected turns

void SessionManager::expectTurn(const ExpectedTurn& turn, const WorkerID& worker)
{
    std::lock_guard lock(m_mutex);
    m_expectedTurns[worker].append(turn);
}

// Takes back the newest entry, the opposite end from takeExpectedTurnLocked. With turns A and B
// expected, this removes B and the next reply still gets A. An unknown worker is ignored.
void SessionManager::dropLastExpectedTurn(const WorkerID& worker)
{
    std::lock_guard lock(m_mutex);
    const auto turns = m_expectedTurns.find(worker);
    if (turns == m_expectedTurns.end())
        return;
    turns->removeLast();
    // Here and in takeExpectedTurnLocked an emptied list is erased with its key. A list that is
    // found therefore has at least one entry, which removeLast and takeFirst require.
    if (turns->isEmpty())
        m_expectedTurns.erase(turns);
}

std::optional<SessionManager::ExpectedTurn> SessionManager::takeExpectedTurnLocked(const WorkerID& worker)
{
    const auto turns = m_expectedTurns.find(worker);
    if (turns == m_expectedTurns.end())
        return std::nullopt;
    ExpectedTurn turn = turns->takeFirst();
    if (turns->isEmpty())
        m_expectedTurns.erase(turns);
    return turn;
}

std::optional<SessionManager::ExpectedTurn> SessionManager::takeExpectedTurn(const WorkerID& worker)
{
    std::lock_guard lock(m_mutex);
    return takeExpectedTurnLocked(worker);
}

qsizetype SessionManager::expectedTurnCount(const WorkerID& worker) const
{
    std::lock_guard lock(m_mutex);
    // value() yields an empty list for an unknown worker, so the count is 0 and no entry is added
    // to the map.
    return m_expectedTurns.value(worker).size();
}

bool SessionManager::expectsTurn(const ExpectedTurn& turn, const WorkerID& worker) const
{
    std::lock_guard lock(m_mutex);
    return m_expectedTurns.value(worker).contains(turn);
}

// -- Worker lookups

std::optional<WorkTask> SessionManager::newestTaskLocked(const std::function<bool(const WorkTask&)>& accepts) const
{
    // The pointer refers into m_tasks and holds only while the lock is held and the map is
    // unchanged, so the caller gets a copy. The comparison is strict: of two accepted tasks with
    // the same updatedAt, the one met first stays.
    const WorkTask* newest = nullptr;
    for (const WorkTask& task : m_tasks)
        if (accepts(task) && (!newest || task.updatedAt > newest->updatedAt))
            newest = &task;
    if (!newest)
        return std::nullopt;
    return *newest;
}

// Matches on worker and status alone, not on the session, so the task found may belong to another
// session than the one a caller is asking about.
std::optional<WorkTask> SessionManager::runningTaskOfWorkerLocked(const WorkerID& worker) const
{
    return newestTaskLocked(
        [&](const WorkTask& task) { return task.workerID == worker && task.status == WorkTaskStatus::running; });
}

std::optional<WorkTask> SessionManager::runningTaskOfWorker(const WorkerID& worker) const
{
    std::lock_guard lock(m_mutex);
    return runningTaskOfWorkerLocked(worker);
}

std::optional<WorkTask> SessionManager::latestTaskOfWorker(const WorkerID& worker) const
{
    std::lock_guard lock(m_mutex);
    return newestTaskLocked([&](const WorkTask& task) { return task.workerID == worker; });
}

// -- Attribution

std::optional<WorkTask> SessionManager::claimLocked(WorkTask task, const WorkerID& worker, Date at)
{
    task.workerID = worker;
    task.status = WorkTaskStatus::running;
    writeTaskLocked(task, at);
    // Read back from the map because writeTaskLocked stamps its own copy; the local task still
    // carries the old updatedAt.
    return m_tasks.value(task.id);
}

std::optional<WorkTask> SessionManager::runningOrNextStepLocked(const WorkSessionID& sessionID,
                                                                const WorkerID& worker, Date at)
{
    // A running task is returned as it stands, without a write or a new stamp, so further replies
    // stay with the same task instead of claiming another step.
    if (auto running = runningTaskOfWorkerLocked(worker))
        return running;
    const WorkTaskTree tree = sessionTreeLocked(sessionID);
    for (const WorkTask& root : tree.roots(sessionID)) {
        // Only each root's next runnable leaf is looked at.
        const auto leaf = tree.nextRunnableLeaf(root);
        // A root whose leaf fails this test is passed over and the next root is tried. If root A's
        // leaf is machine driven and root B's is queued for a worker, the worker gets B's leaf.
        if (leaf && leaf->status == WorkTaskStatus::queued && !leaf->isMachineDriven())
            return claimLocked(*leaf, worker, at);
    }
    return std::nullopt;
}

std::optional<WorkTask> SessionManager::runningOrNextStep(const WorkSessionID& sessionID, const WorkerID& worker,
                                                          Date at)
{
    return writing([&] { return runningOrNextStepLocked(sessionID, worker, at); });
}

std::optional<WorkTask> SessionManager::claimDispatchedTaskLocked(const WorkTaskID& id, const WorkerID& worker,
                                                                  Date at)
{
    // The running task wins even when its id differs from the dispatched one, in which case the
    // dispatched task stays unclaimed.
    if (auto running = runningTaskOfWorkerLocked(worker))
        return running;
    // The task may have changed since it was handed out, so it is tested again here. It has to
    // exist, still be queued, have no children and not be machine driven; otherwise nothing is
    // claimed and attributeWorkerReply falls back to a reply task.
    const auto found = m_tasks.constFind(id);
    if (found == m_tasks.cend() || found->status != WorkTaskStatus::queued || !found->children.isEmpty() ||
        found->isMachineDriven())
        return std::nullopt;
    return claimLocked(*found, worker, at);
}

std::optional<WorkTask> SessionManager::claimDispatchedTask(const WorkTaskID& id, const WorkerID& worker, Date at)
{
    return writing([&] { return claimDispatchedTaskLocked(id, worker, at); });
}

std::optional<WorkTask> SessionManager::openReplyTaskLocked(const WorkSessionID& sessionID, const WorkerID& worker,
                                                            const QString& text, Date at)
{
    // Tested before anything is changed: a text that gives no title leaves the worker's running
    // task untouched and creates nothing.
    const QString title = taskTitle(text, kReplyTitleLength);
    if (title.isEmpty())
        return std::nullopt;
    // This has to come before the new task is created. Afterwards the search for the worker's
    // newest running task could find the new task and put the refusal on that one.
    if (const auto running = runningTaskOfWorkerLocked(worker))
        recordRefusalLocked(running->id, tasks::TaskRefusal::of(tasks::TaskRefusal::Kind::workerMovedOn), at);

    const QList<WorkTask> roots = sessionTreeLocked(sessionID).roots(sessionID);
    WorkTask task;
    task.id = WorkTaskID::random();
    task.sessionID = sessionID;
    // The new task goes under the session's first root. In a session without roots it has no
    // parent and becomes a root itself.
    if (!roots.isEmpty())
        task.parentID = roots.first().id;
    task.name = title;
    task.executor = JobExecutor::agent();
    task.status = WorkTaskStatus::running;
    task.createdBy = QStringLiteral("worker");
    // The worker holds it from the start, so it is written once as it ends up.
    task.workerID = worker;
    task.createdAt = at;
    task.updatedAt = at;
    return createTaskLocked(std::move(task), at);
}

std::optional<WorkTask> SessionManager::openReplyTask(const WorkSessionID& sessionID, const WorkerID& worker,
                                                      const QString& text, Date at)
{
    return writing([&] { return openReplyTaskLocked(sessionID, worker, text, at); });
}

std::optional<WorkTask> SessionManager::attributeWorkerReply(const WorkSessionID& sessionID, const WorkerID& worker,
                                                             const QString& text, Date at)
{
    std::optional<WorkTask> result;
    {
        // One lock covers taking the turn, claiming and opening, so no other thread can claim the
        // same step in between.
        std::lock_guard lock(m_mutex);
        // The turn is used up whatever follows.
        const auto turn = takeExpectedTurnLocked(worker);
        // A reply nobody expected is handled like an unattributed turn. A turn of a kind other
        // than these two leaves result empty and goes straight to a new reply task, even if the
        // worker has a task running.
        if (!turn || turn->kind() == ExpectedTurn::Kind::unattributed)
            result = runningOrNextStepLocked(sessionID, worker, at);
        else if (turn->kind() == ExpectedTurn::Kind::dispatch)
            result = claimDispatchedTaskLocked(*turn->taskID(), worker, at);
        if (!result)
            result = openReplyTaskLocked(sessionID, worker, text, at);
    }
    // Runs after the block has released m_mutex; the steps above only queue their writes.
    submitQueued();
    return result;
}

QString SessionManager::taskTitle(const QString& text, qsizetype maxCharacters)
{
    return text::shortTitle(text, maxCharacters);
}

} // namespace quillmar::sessions
