// Chat messages, runs and leases: answered by the store (after the manager's
// own queued writes), with neutral answers without a store or when the store
// fails.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarCore/Sessions/SessionManagerLogging.h"

#include "models/Workers/ConversationExchange.h"

#include <algorithm>

namespace quillmar::sessions {

namespace {

// Must be called from inside a catch handler: the bare throw raises the exception being handled
// once more to read its text, and with none being handled it would end the program through
// std::terminate.
void logReadFailure(const char* what)
{
    try {
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcSessionManager).noquote() << "store:" << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcSessionManager).noquote() << "store:" << what << "failed";
    }
}

// Keeps a negative limit from reaching the store: -5 becomes 0, while 20 stays 20.
std::int64_t atLeastZero(std::int64_t limit)
{
    return std::max<std::int64_t>(limit, 0);
}

} // namespace

// Only queues the message, so the caller neither waits for the store nor learns here of a failed
// write. Without a store the message is dropped.
void SessionManager::recordMessage(const ChatMessage& message, const WorkSessionID& sessionID, const WorkerID& workerID)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_store)
            return;
        PendingWrite write;
        write.kind = PendingWrite::Kind::message;
        write.message = message;
        write.messageSessionID = sessionID;
        write.workerID = workerID;
        queueWrite(std::move(write));
    }
    // Runs after the block above has released m_mutex, the same order the task and run changes
    // keep.
    submitQueued();
}

QCoro::Task<QList<ChatMessage>> SessionManager::workerMessages(WorkerID workerID, std::int64_t limit)
{
    if (!m_store)
        co_return {};
    // A message given to recordMessage may still sit in the queue; without this wait the answer
    // could lack it.
    co_await waitForWrites();
    try {
        co_return co_await m_store->recentWorkerMessages(workerID, atLeastZero(limit));
    } catch (...) {
        logReadFailure("worker messages");
        co_return {};
    }
}

// setExchangePortability reads its window through this method too, so a failed read reaches it as
// an empty list and looks like a session without messages.
QCoro::Task<QList<ChatMessage>> SessionManager::sessionMessages(WorkSessionID sessionID, std::int64_t limit)
{
    if (!m_store)
        co_return {};
    co_await waitForWrites();
    try {
        co_return co_await m_store->recentSessionMessages(sessionID, atLeastZero(limit));
    } catch (...) {
        logReadFailure("session messages");
        co_return {};
    }
}

// The store takes a flag instead of the enum: true for localOnly, false for any other value. An
// answer of false covers a missing store and a failure as well as a false from the store itself.
QCoro::Task<bool> SessionManager::setMessagePortability(QUuid messageID, ChatMessage::Portability portability)
{
    if (!m_store)
        co_return false;
    // The message may still be waiting to be written, and an update that ran ahead of it would
    // have no row to change.
    co_await waitForWrites();
    try {
        co_return co_await m_store->setMessagePortability(messageID,
                                                          portability == ChatMessage::Portability::localOnly);
    } catch (...) {
        logReadFailure("message portability");
        co_return false;
    }
}

// Looks for the exchange around messageID among the session's recent messages, at most
// kExchangeWindow of them, and rewrites its messages one by one. The wait for queued writes
// happens inside sessionMessages. The answer holds just the ids the store confirmed, so it can be
// shorter than the exchange.
QCoro::Task<QList<QUuid>> SessionManager::setExchangePortability(QUuid messageID, WorkSessionID sessionID,
                                                                 ChatMessage::Portability portability)
{
    if (!m_store)
        co_return {};
    const QList<ChatMessage> messages = co_await sessionMessages(sessionID, kExchangeWindow);
    const bool known = std::any_of(messages.cbegin(), messages.cend(),
                                   [&](const ChatMessage& message) { return message.id == messageID; });
    // An id that lies outside the window or belongs to another session changes nothing.
    if (!known)
        co_return {};
    QList<QUuid> rewritten;
    for (const QUuid& id : ConversationExchange::span(messageID, messages)) {
        // The try block sits inside the loop so that one failing message does not stop the rest.
        // With ids a, b and c and an exception on b, the store is still asked for c, and the
        // change to a is not undone.
        try {
            if (co_await m_store->setMessagePortability(id, portability == ChatMessage::Portability::localOnly))
                rewritten.append(id);
        } catch (...) {
            logReadFailure("message portability");
        }
    }
    co_return rewritten;
}

QCoro::Task<QList<SessionManager::SessionStore::SearchHit>> SessionManager::searchMessages(QString query,
                                                                                           std::int64_t limit)
{
    if (!m_store)
        co_return {};
    co_await waitForWrites();
    try {
        // The number of hits per session is fixed here; the caller sets the overall limit alone.
        co_return co_await m_store->searchMessages(query, atLeastZero(limit), kSearchHitsPerSession);
    } catch (...) {
        logReadFailure("message search");
        co_return {};
    }
}

QList<SessionRun> SessionManager::allRuns() const
{
    // The lock covers copying the list, so the caller gets a snapshot of the runs held in memory.
    // finishRunLocked takes a run out of the map, so finished runs have to be read through
    // recentRuns.
    std::lock_guard lock(m_mutex);
    return m_runs.values();
}

QCoro::Task<QList<SessionRun>> SessionManager::recentRuns(WorkSessionID sessionID, std::int64_t limit)
{
    if (!m_store)
        co_return {};
    // Run rows pass through the same queue as messages, so a run finished a moment ago shows up
    // only after this wait.
    co_await waitForWrites();
    try {
        co_return co_await m_store->recentRuns(sessionID, atLeastZero(limit));
    } catch (...) {
        logReadFailure("recent runs");
        co_return {};
    }
}

// The lease calls go to the store directly, without waiting for queued writes. An empty answer
// means there is no lease to rely on, whether the store is missing, failed or granted none.
QCoro::Task<std::optional<SessionLease>> SessionManager::acquireLease(WorkSessionID sessionID, QString holder,
                                                                      double ttlSeconds, qint64 priority, Date now)
{
    if (!m_store)
        co_return std::nullopt;
    try {
        co_return co_await m_store->acquireLease(sessionID, holder, ttlSeconds, priority, now);
    } catch (...) {
        logReadFailure("lease acquisition");
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<SessionLease>> SessionManager::renewLease(WorkSessionID sessionID, QString holder, Date now)
{
    if (!m_store)
        co_return std::nullopt;
    try {
        co_return co_await m_store->renewLease(sessionID, holder, now);
    } catch (...) {
        logReadFailure("lease renewal");
        co_return std::nullopt;
    }
}

// Gives the holder alone. Whether the lease has run out is not checked here, so the answer by
// itself does not tell the caller how long the holder may go on.
QCoro::Task<std::optional<QString>> SessionManager::lease(WorkSessionID sessionID)
{
    if (!m_store)
        co_return std::nullopt;
    try {
        const std::optional<SessionLease> found = co_await m_store->lease(sessionID);
        if (!found)
            co_return std::nullopt;
        co_return found->holder;
    } catch (...) {
        logReadFailure("lease");
        co_return std::nullopt;
    }
}

// False does not prove that the lease is gone: a missing or failing store gives the same answer.
QCoro::Task<bool> SessionManager::releaseLease(WorkSessionID sessionID, QString holder)
{
    if (!m_store)
        co_return false;
    try {
        co_return co_await m_store->releaseLease(sessionID, holder);
    } catch (...) {
        logReadFailure("lease release");
        co_return false;
    }
}

QCoro::Task<std::optional<workspaces::SessionWorkspace>> SessionManager::leaseWorkspace(
    WorkSessionID sessionID, QString baseDirectory, QString holder, Date now, std::optional<QSet<QString>> liveHolders,
    double ttlSeconds)
{
    if (!m_store)
        co_return std::nullopt;
    // Reading the standing lease, letting a stale one go and taking it is one step of the
    // store: two take-overs of one session cannot interleave.
    std::optional<SessionLease> granted;
    // A failure leaves granted empty and so ends the same way as a refused lease.
    try {
        granted = co_await m_store->acquireLease(sessionID, holder, ttlSeconds, 0, now, std::move(liveHolders));
    } catch (...) {
        logReadFailure("lease acquisition");
    }
    if (!granted)
        co_return std::nullopt;
    // The workspace comes after the lease, so a holder who was turned away has no folders made.
    // Once granted, the lease is not given back here, even if the folders fail; releasing it is up
    // to the caller.
    const workspaces::SessionWorkspace workspace = workspaces::SessionWorkspace::make(sessionID, baseDirectory);
    try {
        workspace.createFolders();
    } catch (const Error& error) {
        // The writer still gets its workspace; whatever it cannot write there shows the cause.
        qCWarning(lcSessionManager).noquote() << u"workspace: the folders of session " + sessionID.description()
                                                   + u" could not all be made; handing the workspace out all the same: "
                                                   + error.message();
    }
    co_return workspace;
}

} // namespace quillmar::sessions
