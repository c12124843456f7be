// Binding workers to sessions: finding or creating a worker's session, binding
// a directory of workers after a restart, sessions by id, by solution or by an
// ad hoc key, and letting a worker go.

#include "QuillmarCore/Sessions/SessionManager.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>

namespace quillmar::sessions {

// Gives workers, solutions and keys a session, reusing a stored one where the lookup finds it and
// creating one otherwise. Sessions tied to a solution get random ids and are found again by
// solution and owner, while those without one get an id derived from the worker or the key, so the
// same input leads back to the same session. The methods work on a copy of the session, put it
// back with keepSession and queue a write while holding m_mutex. The queue is submitted once the
// lock is released, and paths that changed nothing return without submitting.
WorkSessionID SessionManager::adHocSessionID(const QString& key)
{
    // The prefix, the separator byte and the UTF-8 form of the key all feed the digest. Changing
    // any of them changes the derived ids, and sessions stored under the earlier ids would no
    // longer be found by their key.
    QByteArray bytes = QByteArrayLiteral("quillmar.session.adhoc");
    bytes.append(char(0x01));
    bytes.append(key.toUtf8());
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    std::array<quint8, 16> b{};
    // Only the first 16 of the digest's 32 bytes are used, the size of a UUID.
    for (int i = 0; i < 16; ++i)
        b[size_t(i)] = quint8(digest[i]);
    // Sets the UUID version to 4 and the standard variant, leaving the other bits as hashed. For
    // example, 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = quint8((b[6] & 0x0F) | 0x40);
    b[8] = quint8((b[8] & 0x3F) | 0x80);
    // The bytes are joined with the highest first, so the result does not depend on the machine's
    // byte order.
    const QUuid uuid(quint32((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3]),
                     quint16((b[4] << 8) | b[5]), quint16((b[6] << 8) | b[7]), b[8], b[9], b[10], b[11], b[12], b[13],
                     b[14], b[15]);
    return WorkSessionID(uuid);
}

// Looks at open sessions of this owner only, so a solution whose sessions are all closed counts as
// having none. Among several matches sessionOrder decides, not the order in which the map is
// walked.
std::optional<WorkSession> SessionManager::firstSolutionMatch(const QString& solutionID, const DeviceID& owner) const
{
    std::optional<WorkSession> best;
    for (const WorkSession& session : m_sessions) {
        if (session.solutionID != solutionID || session.owner != owner || !session.isOpen())
            continue;
        if (!best || sessionOrder(session, *best))
            best = session;
    }
    return best;
}

// Does not check whether the id is taken. Callers look it up first or pass a random one, and they
// hold the lock and submit the queued write afterwards.
WorkSession SessionManager::createLocked(const WorkSessionID& id, const QString& name, const DeviceID& owner,
                                         const std::optional<QString>& solutionID, const QList<WorkerID>& workerIDs,
                                         Date now)
{
    WorkSession session = WorkSession::make(id, name, owner, now, now, WorkSessionStatus::active, solutionID, workerIDs,
                                            {}, {}, std::nullopt, std::nullopt);
    keepSession(session);
    PendingWrite write;
    write.sessions = {session};
    queueWrite(std::move(write));
    return session;
}

// Steps 2 to 5 of finding a worker's session: solution match, the chosen id, a
// new session.
WorkSession SessionManager::bindLocked(const Worker& worker, const DeviceID& owner, const QString& name,
                                       bool skipSolutionMatch, Date now)
{
    const std::optional<QString> solutionID = worker.solutionID();
    std::optional<WorkSession> taken;
    if (!skipSolutionMatch && solutionID)
        taken = firstSolutionMatch(*solutionID, owner);
    if (!taken) {
        // Without a solution the worker's own id serves as the session id, so binding the same
        // worker again finds its earlier session. With a solution the id is random, which in
        // practice means a new session whenever the match was skipped or found nothing.
        const WorkSessionID chosen = solutionID ? WorkSessionID::random() : WorkSessionID(worker.id.rawValue());
        const auto found = m_sessions.constFind(chosen);
        if (found == m_sessions.cend())
            return createLocked(chosen, name, owner, solutionID, {worker.id}, now);
        taken = *found;
    }
    // Changes the copy only; keepSession below puts it back. The stored session keeps its name, as
    // the name argument is used just for a new one.
    taken->attachWorker(worker.id, now);
    keepSession(*taken);
    PendingWrite write;
    write.sessions = {*taken};
    queueWrite(std::move(write));
    return *taken;
}

// The session the worker names comes first, and then neither name nor skipSolutionMatch has an
// effect. The worker is not modified, so unlike with bindWorkers the caller has to record the
// returned session on it.
WorkSession SessionManager::ensureSessionForWorker(const Worker& worker, const DeviceID& owner,
                                                   const std::optional<QString>& name, bool skipSolutionMatch, Date now)
{
    WorkSession result;
    {
        std::lock_guard lock(m_mutex);
        const std::optional<WorkSessionID> named = worker.sessionID();
        // A worker that names no session and one that names an unknown session both end up at
        // cend() and go through bindLocked.
        const auto found = named ? m_sessions.constFind(*named) : m_sessions.cend();
        if (found != m_sessions.cend()) {
            result = *found;
            result.attachWorker(worker.id, now);
            keepSession(result);
            PendingWrite write;
            write.sessions = {result};
            queueWrite(std::move(write));
        } else {
            result = bindLocked(worker, owner, name.value_or(worker.name), skipSolutionMatch, now);
        }
    }
    submitQueued();
    return result;
}

// Returns just the workers that were bound here, with session id and name filled in. Of three
// workers where one already names a stored session, two come back.
QList<Worker> SessionManager::bindWorkers(QList<Worker> workers, const DeviceID& owner, Date now)
{
    QList<Worker> bound;
    {
        std::lock_guard lock(m_mutex);
        for (Worker& worker : workers) {
            const std::optional<WorkSessionID> named = worker.sessionID();
            // Such a worker is skipped without being attached again. An id that is not in
            // m_sessions does not count, and that worker is bound afresh.
            if (named && m_sessions.contains(*named))
                continue;
            // The lock is held across the loop and each session is kept before the next worker is
            // handled, so a later worker of the same solution can join the session created for an
            // earlier one.
            const WorkSession session = bindLocked(worker, owner, worker.name, false, now);
            worker.setSessionID(session.id);
            worker.setSessionName(session.name);
            bound.append(std::move(worker));
        }
    }
    submitQueued();
    return bound;
}

QList<Worker> SessionManager::adoptLiveWorkers(QList<Worker> workers, const DeviceID& owner, Date now)
{
    return bindWorkers(std::move(workers), owner, now);
}

WorkSession SessionManager::sessionOrCreate(const WorkSessionID& id, const QString& name, const DeviceID& owner,
                                            const std::optional<QString>& solutionID, const QList<WorkerID>& workerIDs,
                                            Date now)
{
    WorkSession result;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.constFind(id);
        // An existing session is returned unchanged: the name, owner, solution and workers passed
        // in are ignored, and nothing is queued.
        if (found != m_sessions.cend())
            return *found;
        result = createLocked(id, name, owner, solutionID, workerIDs, now);
    }
    submitQueued();
    return result;
}

std::optional<WorkSession> SessionManager::adHocSession(const std::optional<QString>& solutionID, const DeviceID& owner,
                                                        const QString& name, const std::optional<QString>& key,
                                                        Date now)
{
    WorkSession result;
    {
        std::lock_guard lock(m_mutex);
        std::optional<WorkSession> existing;
        WorkSessionID newID;
        if (!solutionID) {
            // The key matters only without a solution. Lacking both there is nothing to find the
            // session by later, so none is created.
            if (!key || key->isEmpty())
                return std::nullopt;
            newID = adHocSessionID(*key);
            const auto found = m_sessions.constFind(newID);
            if (found != m_sessions.cend())
                existing = *found;
        } else {
            existing = firstSolutionMatch(*solutionID, owner);
            // Used only when no open session matched the solution.
            newID = WorkSessionID::random();
        }
        if (existing) {
            // Reuse refreshes the time stamp and leaves the name, owner and workers as they are.
            existing->updatedAt = now;
            keepSession(*existing);
            PendingWrite write;
            write.sessions = {*existing};
            queueWrite(std::move(write));
            result = *existing;
        } else {
            result = createLocked(newID, name, owner, solutionID, {}, now);
        }
    }
    submitQueued();
    return result;
}

void SessionManager::detachWorker(const WorkerID& worker, Date now)
{
    {
        std::lock_guard lock(m_mutex);
        m_openRunByWorker.remove(worker);
        // Changed copies are collected first because keepSession must not alter m_sessions while
        // the loop is walking it. A worker may be listed in several sessions; each one is updated
        // and gets a write of its own.
        QList<WorkSession> changed;
        for (const WorkSession& session : std::as_const(m_sessions)) {
            if (!session.workerIDs.contains(worker))
                continue;
            WorkSession copy = session;
            copy.detachWorker(worker, now);
            changed.append(std::move(copy));
        }
        for (const WorkSession& session : std::as_const(changed)) {
            keepSession(session);
            PendingWrite write;
            write.sessions = {session};
            queueWrite(std::move(write));
        }
    }
    submitQueued();
}

} // namespace quillmar::sessions
