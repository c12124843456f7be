/*
 * Keeps sessions, tasks and runs in memory as the copy that readers see, and writes changes
 * through to an optional store. A session change alters the maps and queues a `PendingWrite` in
 * one step under `m_mutex`; `submitQueued` then hands the queue to the store after that lock is
 * released. `settle` awaits each write and `recordOutcome` notes the failures in the dirty sets,
 * which `requeueDirty` turns into new writes before the next change or on `flushPending`. Without
 * a store the same calls work in memory alone and nothing is queued.
 */
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Error.h"

#include "QuillmarCore/Sessions/SessionManagerLogging.h"

#include "models/Sessions/Journal/SessionJournal.h"

#include <algorithm>
#include <exception>

QUILLMAR_LOGGING_CATEGORY(lcSessionManager, QUILLMAR_LOG_CORE, "session-manager")

namespace quillmar::sessions {

namespace {

// Gives the 36-character form with hyphens, without braces and in upper case. `taskIDOrder`
// compares this text, so a change of form or letter case here can also change the order of tasks.
QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Logging stays out of coroutine bodies: the category macros put locals into the frame.
QString loadFailure(const QString& what, const std::exception_ptr& error)
{
    const QString reason = describeFailure(error);
    qCCritical(lcSessionManager).noquote() << "load:" << what << "could not be read:" << reason;
    return what + QStringLiteral(": ") + reason;
}

QString openFailure(const QString& path, const std::exception_ptr& error)
{
    const QString reason = describeFailure(error);
    qCCritical(lcSessionManager).noquote()
        << "store: cannot open" << path << "- sessions live in memory only:" << reason;
    return reason;
}

void tombstoneFailure(const std::exception_ptr& error)
{
    qCWarning(lcSessionManager).noquote() << "store: tombstones not read:" << describeFailure(error);
}

// Turns a failed read into an entry in `failures` and an empty result, so one unreadable
// collection does not keep the others from loading. `what` and `failures` are references that the
// coroutine frame does not own, so the caller has to await the task within the same expression, as
// `create` does.
template <typename T>
QCoro::Task<std::optional<T>> loadCollection(QCoro::Task<T> read, const QString& what, QStringList& failures)
{
    try {
        co_return co_await std::move(read);
    } catch (...) {
        failures.append(loadFailure(what, std::current_exception()));
        co_return std::nullopt;
    }
}

} // namespace

// A null clock is replaced by the system clock, so `m_clock` can be used without a check. The
// object must be owned by a `shared_ptr`, because `submitQueued` calls `shared_from_this`.
SessionManager::SessionManager(std::optional<SessionStore> store, std::shared_ptr<const Clock> clock)
    : m_store(std::move(store)), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
    // Asks the member, not the parameter, which has already been moved from.
    m_persistence.persistent = m_store.has_value();
}

QCoro::Task<std::shared_ptr<SessionManager>> SessionManager::create(std::optional<SessionStore> store,
                                                                    std::shared_ptr<const Clock> clock)
{
    std::shared_ptr<SessionManager> manager(new SessionManager(std::move(store), std::move(clock)));
    if (!manager->m_store)
        co_return manager;
    const SessionStore& source = *manager->m_store;
    QStringList failures;
    // Read first: a commit of another writer after it is seen by a later reading.
    try {
        manager->m_loadedDataVersion = co_await source.dataVersion();
    } catch (...) {
        // A version that cannot be read is left absent and is not counted as a load failure;
        // loading goes on.
        manager->m_loadedDataVersion.reset();
    }
    // Creation runs before the manager is shared; the lock is taken only for the
    // insertions.
    const auto sessions = co_await loadCollection(source.allSessions(), QStringLiteral("sessions"), failures);
    const auto runs = co_await loadCollection(source.openRuns(), QStringLiteral("open runs"), failures);
    const auto tasks = co_await loadCollection(source.allTasks(), QStringLiteral("tasks"), failures);

    std::lock_guard lock(manager->m_mutex);
    // A manager with load failures still has its store and still writes to it; what could not be
    // read is just missing from memory, and callers learn of it through `persistence()`.
    manager->m_persistence.loadFailures = failures;
    if (sessions) {
        manager->m_sessions.reserve(sessions->size());
        for (const WorkSession& session : *sessions)
            manager->m_sessions.insert(session.id, session);
    }
    if (runs) {
        for (const SessionRun& run : *runs) {
            manager->m_runs.insert(run.id, run);
            // Runs without a worker are kept in `m_runs` but cannot be found through `openRun`. If
            // two open runs name the same worker, the later one in the list takes the index entry.
            if (run.workerID)
                manager->m_openRunByWorker.insert(*run.workerID, run.id);
        }
    }
    if (tasks) {
        manager->m_tasks.reserve(tasks->size());
        // Goes through `keepTask` instead of a plain insert so that the index from session to
        // tasks is built along with the map.
        for (const WorkTask& task : *tasks)
            manager->keepTask(task);
    }
    co_return manager;
}

std::shared_ptr<SessionManager> SessionManager::memoryOnly(QString reason, std::shared_ptr<const Clock> clock)
{
    // With no store, `persistent` stays false, and `reason` tells the caller why.
    std::shared_ptr<SessionManager> manager(new SessionManager(std::nullopt, std::move(clock)));
    manager->m_persistence.reason = std::move(reason);
    return manager;
}

QCoro::Task<std::shared_ptr<SessionManager>> SessionManager::open(QString path, QUuid authority,
                                                                  std::shared_ptr<const Clock> clock)
{
    std::optional<SessionStore> store;
    QString reason;
    try {
        // A store that cannot be opened does not fail the call: the error is logged, its text
        // becomes the reason, and the caller gets a working manager that lives in memory only.
        store = co_await SessionStore::open(path, authority);
    } catch (...) {
        reason = openFailure(path, std::current_exception());
    }
    if (!store)
        co_return memoryOnly(reason, std::move(clock));
    co_return co_await create(std::move(store), std::move(clock));
}

SessionManager::Persistence SessionManager::persistence() const
{
    std::lock_guard lock(m_mutex);
    return m_persistence;
}

qsizetype SessionManager::unsavedChangeCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts records whose last reported write failed and that wait for a retry, not writes still
    // queued or in flight. One failed session and a failed write of two tasks give 3. A failed
    // message is only logged and does not count.
    return m_dirtySessions.size() + m_dirtyTasks.size() + m_dirtyDeletions.size() + m_dirtyRuns.size()
        + m_dirtyCheckpoints.size() + m_dirtyTaskDeletions.size();
}

// -- Write-through

void SessionManager::keepSession(const WorkSession& session)
{
    m_sessions.insert(session.id, session);
    // The session exists again, so a deletion that failed earlier must not be retried:
    // `requeueDirty` would otherwise delete the session just stored.
    m_dirtyDeletions.remove(session.id);
}

void SessionManager::keepTask(const WorkTask& task)
{
    const auto previous = m_tasks.constFind(task.id);
    // A task that moved to another session leaves the old session's set first, or deleting the old
    // session would take the task with it. Sets that become empty are dropped from the index.
    if (previous != m_tasks.cend() && previous->sessionID != task.sessionID) {
        auto ids = m_taskIDsBySession.find(previous->sessionID);
        if (ids != m_taskIDsBySession.end()) {
            ids->remove(task.id);
            if (ids->isEmpty())
                m_taskIDsBySession.erase(ids);
        }
    }
    // Has to come before the insert: `previous` points into `m_tasks`, and inserting overwrites
    // the old value and may invalidate the iterator.
    noteTaskChangeLocked(previous != m_tasks.cend() ? &*previous : nullptr, &task);
    m_tasks.insert(task.id, task);
    m_taskIDsBySession[task.sessionID].insert(task.id);
    m_dirtyTaskDeletions.remove(task.id);
}

void SessionManager::requeueDirty()
{
    // The current value of each record is written, not the one that failed.
    for (auto it = m_dirtyDeletions.cbegin(); it != m_dirtyDeletions.cend(); ++it) {
        // A retried deletion keeps the time of the original deletion, not that of the retry.
        PendingWrite write;
        write.kind = PendingWrite::Kind::deletion;
        write.deletedID = it.key();
        write.deletedAt = it.value();
        m_outbox.push_back(std::move(write));
    }
    if (!m_dirtyTaskDeletions.isEmpty()) {
        PendingWrite write;
        write.kind = PendingWrite::Kind::taskDeletion;
        write.deletedTaskIDs = m_dirtyTaskDeletions.values();
        m_outbox.push_back(std::move(write));
    }
    if (!m_dirtySessions.isEmpty()) {
        PendingWrite write;
        write.kind = PendingWrite::Kind::sessions;
        // IDs whose session is no longer in memory are skipped, and a write left with no sessions
        // is not queued. The tasks below are treated the same way.
        for (const WorkSessionID& id : std::as_const(m_dirtySessions)) {
            const auto found = m_sessions.constFind(id);
            if (found != m_sessions.cend())
                write.sessions.append(*found);
        }
        if (!write.sessions.isEmpty())
            m_outbox.push_back(std::move(write));
    }
    if (!m_dirtyTasks.isEmpty()) {
        PendingWrite write;
        write.kind = PendingWrite::Kind::tasks;
        for (const WorkTaskID& id : std::as_const(m_dirtyTasks)) {
            const auto found = m_tasks.constFind(id);
            if (found != m_tasks.cend())
                write.tasks.append(*found);
        }
        if (!write.tasks.isEmpty())
            m_outbox.push_back(std::move(write));
    }
    // The sets are emptied once their content is in the outbox; a retry that fails again puts its
    // records back through `recordOutcome`. Without this, every later change would queue the same
    // records again.
    m_dirtyDeletions.clear();
    m_dirtyTaskDeletions.clear();
    m_dirtySessions.clear();
    m_dirtyTasks.clear();
    requeueDirtyRuns();
}

void SessionManager::queueWrite(PendingWrite write)
{
    if (!m_store)
        return;
    // Earlier failures go into the outbox ahead of the new write, so the newest change is handed
    // over last. If saving session A failed and A is then renamed, the retry already carries the
    // new name, because it reads `m_sessions`, and the rename's own write follows it. The caller
    // holds `m_mutex`.
    requeueDirty();
    m_outbox.push_back(std::move(write));
}

void SessionManager::submitQueued()
{
    if (!m_store)
        return;
    // Held over the whole loop so that two threads cannot take writes in one order and hand them
    // to the store in another. It is taken before `m_mutex`, so callers must release `m_mutex`
    // before they come here; the opposite order could deadlock.
    std::lock_guard submitting(m_submitMutex);
    for (;;) {
        PendingWrite write;
        {
            // `m_mutex` covers only the taking of one write and not the store call, so readers are
            // not held up by the store.
            std::lock_guard lock(m_mutex);
            if (m_outbox.empty())
                return;
            write = std::move(m_outbox.front());
            m_outbox.pop_front();
            // Counted in the same locked step that empties the slot in the outbox, so a write is
            // at no moment missing from both. `recordOutcome` takes the count back.
            ++m_inFlight;
            ++m_writesHanded;
            newestSessionsLocked(write);
        }
        // Each store call hands its job to the store's queue before it returns.
        std::optional<QCoro::Task<void>> job;
        try {
            switch (write.kind) {
            case PendingWrite::Kind::sessions:
                // Sessions are rows of their own: one job each, so one failing row
                // keeps the others.
                if (write.sessions.size() == 1) {
                    job.emplace(m_store->upsertNewestSession(write.newest.first().first, write.newest.first().second));
                } else {
                    for (qsizetype i = 0; i < write.sessions.size(); ++i) {
                        // Each part carries just its own session, so a failure marks that one
                        // dirty and not the whole batch.
                        PendingWrite single;
                        single.kind = PendingWrite::Kind::sessions;
                        single.sessions = {write.sessions[i]};
                        {
                            std::lock_guard lock(m_mutex);
                            // Each part is counted before its job starts, and the batch gives up
                            // its own count only after the loop. With three sessions that none has
                            // reported yet, the count goes from 1 to 4 and then to 3; it cannot
                            // touch zero while parts are still to be handed over, which
                            // `waitForWrites` would take for the end.
                            ++m_inFlight;
                        }
                        // `newest[i]` belongs to `sessions[i]`, as `newestSessionsLocked` appends
                        // one entry per session in list order.
                        auto one = m_store->upsertNewestSession(write.newest[i].first, write.newest[i].second);
                        (void)settle(shared_from_this(), std::move(one), std::move(single));
                    }
                    std::lock_guard lock(m_mutex);
                    --m_inFlight;
                    continue;
                }
                break;
            case PendingWrite::Kind::tasks:
                job.emplace(m_store->upsertTasks(write.tasks));
                break;
            case PendingWrite::Kind::deletion:
                job.emplace(m_store->deleteSession(write.deletedID, write.deletedAt));
                break;
            case PendingWrite::Kind::message:
                job.emplace(m_store->appendMessage(write.message, write.messageSessionID, write.workerID));
                break;
            case PendingWrite::Kind::run:
                job.emplace(m_store->upsertRun(write.run));
                break;
            case PendingWrite::Kind::checkpoint:
                job.emplace(m_store->appendCheckpoint(write.run.sessionID, write.run.id, write.checkpoint));
                break;
            case PendingWrite::Kind::taskDeletion:
                job.emplace(m_store->deleteTasks(write.deletedTaskIDs));
                break;
            }
        } catch (...) {
            // Coding failures happen before any job is queued.
            auto failed = [](std::exception_ptr error) -> QCoro::Task<void> {
                std::rethrow_exception(error);
                co_return;
            };
            // An error thrown by the call itself is wrapped in a task that fails with it, so it
            // takes the same way through `settle` as a failed write: the count goes down and the
            // records are marked for retry.
            job.emplace(failed(std::current_exception()));
        }
        (void)settle(shared_from_this(), std::move(*job), std::move(write));
    }
}

void SessionManager::newestSessionsLocked(PendingWrite& write)
{
    // Runs under `m_mutex` as the write leaves the outbox, so the numbers are given in the order
    // of handing over and not in the order of queuing. Removing the entry does not disturb session
    // writes already handed over, since they share ownership of their `NewestSession`.
    if (write.kind == PendingWrite::Kind::deletion) {
        // A session written again after its deletion starts over with numbers of its own.
        m_newestSessions.remove(write.deletedID);
        return;
    }
    if (write.kind != PendingWrite::Kind::sessions)
        return;
    for (const WorkSession& session : std::as_const(write.sessions)) {
        std::shared_ptr<SessionStore::NewestSession>& newest = m_newestSessions[session.id];
        if (!newest)
            newest = std::make_shared<SessionStore::NewestSession>();
        write.newest.append({newest, newest->put(session)});
    }
}

QCoro::Task<> SessionManager::settle(std::shared_ptr<SessionManager> self, QCoro::Task<void> write, PendingWrite what)
{
    // Nobody awaits this coroutine, so it has to own all it uses: `self` keeps the manager alive
    // until the outcome is recorded, and `what` is a copy of its own. A task may start running at
    // once and `recordOutcome` locks `m_mutex`, so `settle` is called without that lock.
    std::exception_ptr error;
    try {
        co_await std::move(write);
    } catch (...) {
        error = std::current_exception();
    }
    self->recordOutcome(what, error);
}

void SessionManager::recordOutcome(const PendingWrite& what, const std::exception_ptr& error)
{
    std::lock_guard lock(m_mutex);
    --m_inFlight;
    if (!error)
        return;
    const QString reason = describeFailure(error);
    switch (what.kind) {
    case PendingWrite::Kind::sessions:
        for (const WorkSession& session : std::as_const(what.sessions)) {
            qCCritical(lcSessionManager).noquote()
                << "store: session" << idText(session.id.rawValue()) << "not saved:" << reason;
            // Only sessions still in memory are marked; one deleted while its write was under way
            // needs no retry.
            if (m_sessions.contains(session.id))
                m_dirtySessions.insert(session.id);
        }
        break;
    case PendingWrite::Kind::tasks:
        for (const WorkTask& task : std::as_const(what.tasks)) {
            qCCritical(lcSessionManager).noquote()
                << "store: task" << idText(task.id.rawValue()) << "not saved:" << reason;
            if (m_tasks.contains(task.id))
                m_dirtyTasks.insert(task.id);
        }
        break;
    case PendingWrite::Kind::deletion:
        qCCritical(lcSessionManager).noquote()
            << "store: deletion of session" << idText(what.deletedID.rawValue()) << "not saved:" << reason;
        // If the session was stored again in the meantime, the failed deletion is dropped, because
        // retrying it would remove the newer session.
        if (!m_sessions.contains(what.deletedID))
            m_dirtyDeletions.insert(what.deletedID, what.deletedAt);
        break;
    case PendingWrite::Kind::message:
        qCWarning(lcSessionManager).noquote() << "store: message" << idText(what.message.id) << "not saved:" << reason;
        break;
    case PendingWrite::Kind::run:
    case PendingWrite::Kind::checkpoint:
        recordRunOutcome(what, reason, error);
        break;
    case PendingWrite::Kind::taskDeletion:
        // Retried as a deletion, so the rows cannot come back at the next start.
        for (const WorkTaskID& id : std::as_const(what.deletedTaskIDs)) {
            qCCritical(lcSessionManager).noquote()
                << "store: deletion of task" << idText(id.rawValue()) << "not saved:" << reason;
            // A task that is back in memory under the same ID is not marked, so a retry cannot
            // delete it.
            if (!m_tasks.contains(id))
                m_dirtyTaskDeletions.insert(id);
        }
        break;
    }
}

QCoro::Task<> SessionManager::waitForWrites() const
{
    if (!m_store)
        co_return;
    // A write job is answered only after every write queued before it has
    // committed; the loop also waits for the failure reports of those writes to
    // come in.
    for (int round = 0; round < 100; ++round) {
        // The empty write serves as a barrier in the store's queue. Only writes already handed
        // over are waited for, not those still in the outbox. If the barrier itself fails, or
        // after 100 rounds, the method returns even though reports may be outstanding.
        try {
            co_await m_store->writer()->write([](database::WriteTransaction&) {});
        } catch (...) {
            co_return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_inFlight == 0)
                co_return;
        }
    }
}

QCoro::Task<qsizetype> SessionManager::flushPending()
{
    {
        std::lock_guard lock(m_mutex);
        // Puts the failed records back even when no new change comes along to do it. The call then
        // hands everything over and waits; what it returns is the number of records that failed
        // again, zero when none is left.
        if (m_store)
            requeueDirty();
    }
    submitQueued();
    co_await waitForWrites();
    co_return unsavedChangeCount();
}

// -- Reading sessions

std::optional<WorkSession> SessionManager::session(const WorkSessionID& id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.constFind(id);
    if (found == m_sessions.cend())
        return std::nullopt;
    return *found;
}

QList<WorkSession> SessionManager::allSessions() const
{
    QList<WorkSession> result;
    {
        std::lock_guard lock(m_mutex);
        result = m_sessions.values();
    }
    // Sorted after the lock is released, on a copy, so that other threads do not wait for the
    // sort.
    std::sort(result.begin(), result.end(), sessionOrder);
    return result;
}

QList<WorkSession> SessionManager::sessionsOwned(const DeviceID& owner) const
{
    QList<WorkSession> result;
    {
        std::lock_guard lock(m_mutex);
        for (const WorkSession& session : m_sessions)
            if (session.owner == owner)
                result.append(session);
    }
    std::sort(result.begin(), result.end(), sessionOrder);
    return result;
}

std::optional<SessionRun> SessionManager::openRun(const WorkerID& worker) const
{
    std::lock_guard lock(m_mutex);
    // Two lookups, from worker to run ID and from there to the run; if either finds nothing, there
    // is no open run to return.
    const auto runID = m_openRunByWorker.constFind(worker);
    if (runID == m_openRunByWorker.cend())
        return std::nullopt;
    const auto run = m_runs.constFind(*runID);
    if (run == m_runs.cend())
        return std::nullopt;
    return *run;
}

std::optional<SessionResume> SessionManager::resume(const WorkSessionID& id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.constFind(id);
    if (found == m_sessions.cend() || !found->metadata)
        return std::nullopt;
    return SessionResume::fromVariables(found->metadata);
}

QCoro::Task<QSet<WorkSessionID>> SessionManager::tombstonedSessionIDs() const
{
    if (!m_store)
        co_return {};
    // A deletion handed to the store is read back as its tombstone.
    co_await waitForWrites();
    try {
        co_return co_await m_store->tombstonedSessionIDs();
    } catch (...) {
        // A failed read is logged and gives an empty set, so the caller cannot tell it from a
        // store without tombstones.
        tombstoneFailure(std::current_exception());
        co_return {};
    }
}

QCoro::Task<QHash<WorkSessionID, Date>> SessionManager::tombstones() const
{
    if (!m_store)
        co_return {};
    co_await waitForWrites();
    try {
        co_return co_await m_store->tombstones();
    } catch (...) {
        tombstoneFailure(std::current_exception());
        co_return {};
    }
}

// -- Changing sessions

std::optional<WorkSession> SessionManager::changeSession(const WorkSessionID& id,
                                                         const std::function<bool(WorkSession&)>& change)
{
    std::optional<WorkSession> result;
    {
        // Reading, changing and queuing happen under one lock, so no other thread's change can
        // slip in between and be lost.
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.constFind(id);
        if (found == m_sessions.cend())
            return std::nullopt;
        WorkSession session = *found;
        // `change` works on a copy and returns whether to keep it. When it returns false it must
        // leave the copy as it was, since the copy is returned to the caller either way. An empty
        // result means only that the ID is unknown.
        if (change(session)) {
            keepSession(session);
            PendingWrite write;
            write.sessions = {session};
            queueWrite(std::move(write));
        }
        result = std::move(session);
    }
    submitQueued();
    return result;
}

std::optional<WorkSession> SessionManager::setSessionMetadata(const QString& key, const std::optional<QString>& value,
                                                              const WorkSessionID& id, Date now)
{
    return setSessionMetadataEntries({{key, value}}, id, now);
}

std::optional<WorkSession> SessionManager::setSessionMetadataEntries(
    const QList<std::pair<QString, std::optional<QString>>>& entries, const WorkSessionID& id, Date now)
{
    return changeSession(id, [&](WorkSession& session) {
        // Entries apply in order, so the last one for a repeated key wins, and an entry without a
        // value removes its key. Afterwards the session has a metadata map even if it is empty,
        // and it is written even when nothing differs.
        StringMap metadata = session.metadata.value_or(StringMap());
        for (const auto& [key, value] : entries) {
            if (value)
                metadata.insert(key, *value);
            else
                metadata.remove(key);
        }
        session.metadata = std::move(metadata);
        session.updatedAt = now;
        return true;
    });
}

std::optional<WorkSession> SessionManager::setResume(const SessionResume& resume, const WorkSessionID& id, Date now)
{
    return changeSession(id, [&](WorkSession& session) {
        StringMap metadata = session.metadata.value_or(StringMap());
        const StringMap entries = resume.variables();
        // The resume entries are laid over the existing metadata; keys that the resume does not
        // name stay as they are.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            metadata.insert(it.key(), it.value());
        session.metadata = std::move(metadata);
        session.updatedAt = now;
        return true;
    });
}

std::optional<WorkSession> SessionManager::setSessionStatus(const WorkSessionID& id, WorkSessionStatus status, Date now)
{
    return changeSession(id, [&](WorkSession& session) {
        // An unchanged status leaves `updatedAt` alone too, so the session keeps its place in the
        // lists sorted by `sessionOrder`.
        if (session.status == status)
            return false;
        session.status = status;
        session.updatedAt = now;
        return true;
    });
}

std::optional<WorkSession> SessionManager::seedPlannedSteps(const WorkSessionID& id,
                                                            const QList<SessionPlanStep>& steps, Date now)
{
    return changeSession(id, [&](WorkSession& session) {
        // Fills in a plan only where there is none: existing steps are not replaced, and an empty
        // list changes nothing.
        if ((session.plannedSteps && !session.plannedSteps->isEmpty()) || steps.isEmpty())
            return false;
        session.plannedSteps = steps;
        session.updatedAt = now;
        return true;
    });
}

QList<WorkSession> SessionManager::holdUnclaimedSessions(const DeviceID& owner, Date now)
{
    QList<WorkSession> held;
    // Goes over a snapshot, because `changeSession` takes the lock anew for each session. A
    // session deleted since the snapshot gives no result and is left out of the returned list.
    for (const WorkSession& session : allSessions()) {
        if (session.owner == owner || sessionAuthority(session))
            continue;
        const std::optional<WorkSession> changed = changeSession(session.id, [&](WorkSession& kept) {
            kept.owner = owner;
            kept.updatedAt = now;
            return true;
        });
        if (changed)
            held.append(*changed);
    }
    return held;
}

std::optional<WorkSession> SessionManager::renameSession(const WorkSessionID& id, const QString& name, Date now)
{
    return changeSession(id, [&](WorkSession& session) {
        if (session.name == name)
            return false;
        session.name = name;
        session.updatedAt = now;
        return true;
    });
}

std::optional<WorkSession> SessionManager::setSessionVariable(const WorkSessionID& id, const QString& key,
                                                              const std::optional<QString>& value, Date now)
{
    return changeSession(id, [&](WorkSession& session) {
        if (value)
            session.variables.insert(key, *value);
        else
            session.variables.remove(key);
        session.updatedAt = now;
        return true;
    });
}

std::optional<WorkSession> SessionManager::setSessionVariables(const QList<std::pair<QString, QString>>& pairs,
                                                               const WorkSessionID& id, Date now)
{
    return changeSession(id, [&](WorkSession& session) {
        bool changed = false;
        for (const auto& [key, value] : pairs) {
            // Pairs that already hold are passed over. With a=1 stored, the pairs a=1 and b=2
            // insert only b and cause one write; a=1 alone causes none and leaves `updatedAt`
            // unchanged.
            const auto found = session.variables.constFind(key);
            if (found != session.variables.cend() && *found == value)
                continue;
            session.variables.insert(key, value);
            changed = true;
        }
        if (changed)
            session.updatedAt = now;
        return changed;
    });
}

void SessionManager::touchSession(const WorkSessionID& id, Date now)
{
    changeSession(id, [&](WorkSession& session) {
        session.updatedAt = now;
        return true;
    });
}

void SessionManager::storeSession(const WorkSession& session)
{
    {
        std::lock_guard lock(m_mutex);
        // Replaces the whole session, or adds it if it is new, and keeps the `updatedAt` it came
        // with.
        keepSession(session);
        PendingWrite write;
        write.sessions = {session};
        queueWrite(std::move(write));
    }
    submitQueued();
}

bool SessionManager::deleteSession(const WorkSessionID& id)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_sessions.remove(id))
            return false;
        // The dirty marks of the session and its tasks go as well, since there is nothing left to
        // retry for them. The one deletion write stands for all of this; no task deletions are
        // queued.
        m_dirtySessions.remove(id);
        forgetSessionIndexesLocked(id);
        for (const WorkTaskID& taskID : m_taskIDsBySession.take(id)) {
            m_scheduledTaskIDs.remove(taskID);
            m_tasks.remove(taskID);
            m_dirtyTasks.remove(taskID);
        }
        PendingWrite write;
        write.kind = PendingWrite::Kind::deletion;
        write.deletedID = id;
        // Taken from the manager's own clock, unlike the other changes, whose callers pass the
        // time in.
        write.deletedAt = m_clock->now();
        queueWrite(std::move(write));
    }
    submitQueued();
    return true;
}

// -- Orders

bool SessionManager::sessionOrder(const WorkSession& a, const WorkSession& b)
{
    // Most recently updated first. `std::sort` is not stable, so sessions with equal times may
    // come in any order.
    return a.updatedAt > b.updatedAt;
}

bool SessionManager::taskCreationOrder(const WorkTask& a, const WorkTask& b)
{
    return a.createdAt < b.createdAt;
}

bool SessionManager::taskIDOrder(const WorkTask& a, const WorkTask& b)
{
    // Compares the text of the IDs and not the `QUuid` values, whose own ordering need not agree
    // with it.
    return idText(a.id.rawValue()) < idText(b.id.rawValue());
}

bool SessionManager::taskCreationThenIDOrder(const WorkTask& a, const WorkTask& b)
{
    // The ID decides between tasks created at the same moment, so the order comes out the same
    // each time, which `taskCreationOrder` alone does not ensure.
    if (a.createdAt != b.createdAt)
        return a.createdAt < b.createdAt;
    return taskIDOrder(a, b);
}

} // namespace quillmar::sessions
