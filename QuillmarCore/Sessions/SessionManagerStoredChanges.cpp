#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/Sessions/SessionManagerLogging.h"

#include "models/Coding/Coding.h"
#include "models/Sessions/WorkTask.h"

#include "models/Foundation/Error.h"

#include <QSet>

#include <exception>

namespace quillmar::sessions {

namespace {

// Logging stays out of coroutine bodies.
void readFailure(const std::exception_ptr& error)
{
    qCWarning(lcSessionManager).noquote() << "store: other writers' changes not read:" << describeFailure(error);
}

void tookIn(qsizetype sessions, qsizetype tasks, qsizetype runs)
{
    qCInfo(lcSessionManager).noquote() << "store: took in changes another writer made:" << sessions << "sessions,"
                                       << tasks << "tasks," << runs << "open runs";
}

// The task as its row holds it: the store keeps a task's texts with credentials taken out, so
// a held task whose row is just that form of it is no other writer's change, and keeps the
// texts as they were given until it is read back at the next start.
WorkTask storedFormOf(const WorkTask& task)
{
    const QByteArray json = encodeJson(task);
    const QByteArray stored = policy::CredentialRedactor::redactJsonStrings(json);
    if (stored == json)
        return task;
    try {
        return decodeJson<WorkTask>(stored);
    } catch (const std::exception&) {
        return task;
    }
}

} // namespace

std::optional<quint64> SessionManager::settledWritesLocked() const
{
    if (!m_outbox.empty() || m_inFlight != 0)
        return std::nullopt;
    return m_writesHanded;
}

QCoro::Task<SessionManager::StoredChanges> SessionManager::takeInStoredChanges()
{
    if (!m_store)
        co_return StoredChanges::none;
    co_await waitForWrites();
    std::optional<quint64> before;
    {
        std::lock_guard lock(m_mutex);
        before = settledWritesLocked();
    }
    if (!before)
        co_return StoredChanges::busy;
    std::optional<QList<WorkSession>> sessions;
    std::optional<QList<WorkTask>> tasks;
    std::optional<QList<SessionRun>> runs;
    try {
        sessions = co_await m_store->allSessions();
        tasks = co_await m_store->allTasks();
        runs = co_await m_store->openRuns();
    } catch (...) {
        readFailure(std::current_exception());
        co_return StoredChanges::none;
    }
    StoredChanges result = StoredChanges::none;
    {
        std::lock_guard lock(m_mutex);
        // A write made meanwhile may be missing from what was read, or in it already: either
        // way the reading no longer tells this manager's rows from the other writer's.
        if (settledWritesLocked() != before)
            result = StoredChanges::busy;
        else if (takeInStoredLocked(*sessions, *tasks, *runs))
            result = StoredChanges::changed;
    }
    co_return result;
}

bool SessionManager::takeInStoredLocked(const QList<WorkSession>& sessions, const QList<WorkTask>& tasks,
                                        const QList<SessionRun>& openRuns)
{
    qsizetype sessionChanges = 0;
    qsizetype taskChanges = 0;
    qsizetype runChanges = 0;

    // Open runs: one whose last write failed keeps its memory value; one that is new here is
    // bound to its worker, as a loaded run is; a held one keeps its binding (or its worker's
    // detachment).
    QSet<QString> storedRuns;
    storedRuns.reserve(openRuns.size());
    for (const SessionRun& run : openRuns) {
        storedRuns.insert(run.id);
        if (m_dirtyRuns.contains(run.id))
            continue;
        const auto held = m_runs.constFind(run.id);
        if (held != m_runs.cend() && *held == run)
            continue;
        const bool isNew = held == m_runs.cend();
        m_runs.insert(run.id, run);
        if (isNew && run.workerID && !m_openRunByWorker.contains(*run.workerID))
            m_openRunByWorker.insert(*run.workerID, run.id);
        ++runChanges;
    }
    QList<QString> goneRuns;
    for (auto it = m_runs.cbegin(); it != m_runs.cend(); ++it)
        if (!storedRuns.contains(it.key()) && !m_dirtyRuns.contains(it.key()))
            goneRuns.append(it.key());
    for (const QString& id : std::as_const(goneRuns)) {
        const SessionRun gone = m_runs.take(id);
        if (gone.workerID) {
            const auto bound = m_openRunByWorker.constFind(*gone.workerID);
            if (bound != m_openRunByWorker.cend() && *bound == id)
                m_openRunByWorker.remove(*gone.workerID);
        }
        ++runChanges;
    }

    QSet<WorkSessionID> storedSessions;
    storedSessions.reserve(sessions.size());
    for (const WorkSession& session : sessions) {
        storedSessions.insert(session.id);
        if (m_dirtySessions.contains(session.id) || m_dirtyDeletions.contains(session.id))
            continue;
        const auto held = m_sessions.constFind(session.id);
        if (held != m_sessions.cend() && *held == session)
            continue;
        m_sessions.insert(session.id, session);
        ++sessionChanges;
    }

    QSet<WorkTaskID> storedTasks;
    storedTasks.reserve(tasks.size());
    for (const WorkTask& task : tasks) {
        storedTasks.insert(task.id);
        if (m_dirtyTasks.contains(task.id) || m_dirtyTaskDeletions.contains(task.id))
            continue;
        const auto held = m_tasks.constFind(task.id);
        if (held != m_tasks.cend() && (*held == task || storedFormOf(*held) == task))
            continue;
        keepTask(task);
        ++taskChanges;
    }

    // What the other writer removed: tasks first, then sessions (whose tasks the store
    // removed with them).
    QList<WorkTaskID> goneTasks;
    for (auto it = m_tasks.cbegin(); it != m_tasks.cend(); ++it)
        if (!storedTasks.contains(it.key()) && !m_dirtyTasks.contains(it.key()))
            goneTasks.append(it.key());
    for (const WorkTaskID& id : std::as_const(goneTasks)) {
        const WorkTask gone = m_tasks.take(id);
        noteTaskChangeLocked(&gone, nullptr);
        const auto ids = m_taskIDsBySession.find(gone.sessionID);
        if (ids != m_taskIDsBySession.end()) {
            ids->remove(id);
            if (ids->isEmpty())
                m_taskIDsBySession.erase(ids);
        }
        ++taskChanges;
    }
    QList<WorkSessionID> goneSessions;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        if (!storedSessions.contains(it.key()) && !m_dirtySessions.contains(it.key()))
            goneSessions.append(it.key());
    for (const WorkSessionID& id : std::as_const(goneSessions)) {
        m_sessions.remove(id);
        forgetSessionIndexesLocked(id);
        m_newestSessions.remove(id);
        for (const WorkTaskID& taskID : m_taskIDsBySession.take(id)) {
            if (const auto task = m_tasks.constFind(taskID); task != m_tasks.cend())
                noteTaskChangeLocked(&*task, nullptr);
            m_tasks.remove(taskID);
            m_dirtyTasks.remove(taskID);
        }
        ++sessionChanges;
    }

    if (sessionChanges == 0 && taskChanges == 0 && runChanges == 0)
        return false;
    tookIn(sessionChanges, taskChanges, runChanges);
    return true;
}

} // namespace quillmar::sessions
