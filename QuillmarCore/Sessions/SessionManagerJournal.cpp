// The session journal through the manager: which machine is a session's authority, the
// tenures and entries this machine writes, pages served to a peer, and pages received from
// the session's authority folded into the store with the recovery they call for.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Error.h"

#include "QuillmarCore/Sessions/SessionManagerLogging.h"

#include "models/Coding/Uuid.h"

#include <limits>

namespace quillmar::sessions {

namespace {

// Logging stays out of coroutine bodies: the category macros put locals into the frame.
void logJournalFailure(const char* what, const WorkSessionID& sessionID, const std::exception_ptr& error)
{
    qCWarning(lcSessionManager).noquote()
        << "journal:" << what << "of session" << sessionID.description() << "failed:" << describeFailure(error);
}

void logUncodedPayload(const WorkSessionID& sessionID, const QString& reason)
{
    qCWarning(lcSessionManager).noquote() << "journal: an entry of session" << sessionID.description()
                                          << "was not written, its payload does not code:" << reason;
}

void logRefusedPage(const WorkSessionID& sessionID, const QUuid& sender, const std::optional<QString>& recorded,
                    qsizetype count)
{
    qCWarning(lcSessionManager).noquote()
        << "journal: refused" << count << "entries of session" << sessionID.description() << "sent by"
        << uuidText(sender) << "- the session's authority is" << recorded.value_or(QStringLiteral("not recorded"));
}

// Narrows the store's unsigned count of missing entries to the signed count a page carries. 5
// stays 5; 9223372036854775808, one more than the signed type can hold, becomes
// 9223372036854775807 instead of turning negative in the cast.
std::int64_t gapCount(quint64 missing)
{
    constexpr auto largest = static_cast<quint64>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(missing, largest));
}

} // namespace

bool SessionManager::isAuthority(const WorkSessionID& sessionID, const QUuid& machine) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.constFind(sessionID);
    // A session the manager does not hold has no record to go by, so any machine counts as its
    // authority. For a held session the free function of the same name decides; it needs its
    // qualified name because the member would hide it.
    return found == m_sessions.cend() || quillmar::isAuthority(*found, machine);
}

std::optional<WorkSession> SessionManager::setAuthority(const QUuid& machine, const WorkSessionID& sessionID, Date at)
{
    return changeSession(sessionID, [&](WorkSession& session) {
        // Works on a copy of the metadata, so the session's other keys survive. A session without
        // metadata gets a map holding this key alone, and an authority already recorded under the
        // key is replaced.
        StringMap metadata = session.metadata.value_or(StringMap());
        metadata.insert(QString::fromUtf16(kWorkSessionAuthorityKey), uuidText(machine));
        session.metadata = std::move(metadata);
        session.updatedAt = at;
        return true;
    });
}

// The coroutines take their parameters by value: the frame keeps its own copy, where a reference
// could dangle once the body has suspended.
QCoro::Task<SessionJournalCursor> SessionManager::journalEndCursor(WorkSessionID sessionID)
{
    if (!m_store)
        co_return SessionJournalCursor::start();
    // The manager's queued writes go first, so the cursor is read from a store that already has
    // them.
    co_await waitForWrites();
    try {
        co_return co_await m_store->journalEndCursor(sessionID);
    } catch (...) {
        logJournalFailure("the end cursor", sessionID, std::current_exception());
    }
    co_return SessionJournalCursor::start();
}

// An empty answer stands for a missing store as well as for a failed read; of the two, the failure
// alone leaves a line in the log.
QCoro::Task<std::optional<SessionJournal>> SessionManager::loadJournal(WorkSessionID sessionID)
{
    if (!m_store)
        co_return std::nullopt;
    co_await waitForWrites();
    try {
        co_return co_await m_store->loadJournal(sessionID);
    } catch (...) {
        logJournalFailure("reading the journal", sessionID, std::current_exception());
    }
    co_return std::nullopt;
}

// Goes straight to the store, without waiting for queued writes as the journal reads do.
// Exceptions end in the log, so a caller has to check the answer before it relies on the tenure
// being open.
QCoro::Task<std::optional<SessionTenure>> SessionManager::beginTenure(WorkSessionID sessionID, QUuid authority,
                                                                      SessionTenure::Entry entry, Date at, QUuid id)
{
    if (!m_store)
        co_return std::nullopt;
    try {
        co_return co_await m_store->beginTenure(sessionID, authority, entry, at, id);
    } catch (...) {
        logJournalFailure("opening a tenure", sessionID, std::current_exception());
    }
    co_return std::nullopt;
}

// Takes the body already coded. An absent body means the coding failed, codingFailure says why,
// and nothing reaches the store. A body that is present but has no bytes is still a body and is
// passed on.
QCoro::Task<std::optional<SessionJournalEntry>> SessionManager::appendJournalBody(WorkSessionID sessionID,
                                                                                  SessionJournalEntry::Kind kind,
                                                                                  std::optional<QByteArray> body,
                                                                                  Date at, QString codingFailure)
{
    if (!m_store)
        co_return std::nullopt;
    if (!body) {
        logUncodedPayload(sessionID, codingFailure);
        co_return std::nullopt;
    }
    try {
        co_return co_await m_store->appendJournalEntry(sessionID, kind, *body, at, std::nullopt);
    } catch (...) {
        // This machine not being the authority ends here too.
        logJournalFailure("appending an entry", sessionID, std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<SessionManager::JournalPage> SessionManager::journalPage(WorkSessionID sessionID,
                                                                     SessionJournalCursor cursor, qsizetype limit)
{
    // This default page is what the caller gets without a store or after a failed read. The fields
    // are filled only once the await has succeeded, so no half-read page comes back.
    JournalPage result;
    if (!m_store)
        co_return result;
    co_await waitForWrites();
    // One snapshot for the page and for what it could not contain because it was trimmed away.
    try {
        SessionStore::JournalPage page = co_await m_store->journalPage(sessionID, cursor, limit);
        result.entries = std::move(page.entries);
        result.hasMore = page.hasMore;
        result.gap = gapCount(page.missing);
    } catch (...) {
        logJournalFailure("reading a page", sessionID, std::current_exception());
    }
    co_return result;
}

// Checks the sender, lets the store absorb the entries, then folds what was applied and what was
// already there into an outcome. The lock is held just around the reads of m_sessions and released
// before the await: a coroutine may resume on another thread, and a mutex has to be unlocked by
// the thread that locked it.
QCoro::Task<SessionJournalFold::Outcome> SessionManager::foldJournal(WorkSessionID sessionID, QUuid sender,
                                                                     QList<SessionJournalEntry> entries, bool hasMore,
                                                                     std::int64_t gap, QSet<WorkerID> liveWorkers)
{
    if (!m_store) {
        // Nothing can be stored or folded here, but the gap and hasMore that came with the page
        // still reach the caller.
        SessionJournalFold::Outcome neutral;
        neutral.gap = gap;
        neutral.hasMore = hasMore;
        co_return neutral;
    }

    // A page decides recovery actions, and a tenure in it can take this machine's
    // authority away: only the session's recorded authority may send one. A session the
    // manager does not hold puts nothing of this machine's at stake.
    bool admitted = true;
    std::optional<QString> recorded;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.constFind(sessionID);
        if (found != m_sessions.cend()) {
            recorded = sessionAuthority(*found);
            // A held session with no recorded authority refuses the page whoever sent it. The
            // comparison ignores case, so one id written with upper-case and with lower-case hex
            // digits matches.
            admitted = recorded && recorded->compare(uuidText(sender), Qt::CaseInsensitive) == 0;
        }
    }
    SessionStore::Absorbed absorbed;
    if (!admitted) {
        logRefusedPage(sessionID, sender, recorded, entries.size());
        // Refused entries reach the fold as duplicates: they are not stored and do not count as
        // applied. The log line above reads the size first, because the move empties the list.
        absorbed.duplicates = std::move(entries);
    } else if (!entries.isEmpty()) {
        try {
            absorbed = co_await m_store->absorbJournalEntries(sessionID, std::move(entries));
        } catch (...) {
            logJournalFailure("storing a received page", sessionID, std::current_exception());
            // The fold then gets neither applied entries nor duplicates. The page itself was moved
            // into the call and cannot be used again.
            absorbed = {};
        }
    }

    // Collected after the entries were absorbed, so a session added during the await counts as
    // known. Copying the ids out lets the fold run without the lock.
    QSet<WorkSessionID> known;
    {
        std::lock_guard lock(m_mutex);
        known.reserve(m_sessions.size());
        for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
            known.insert(it.key());
    }
    co_return SessionJournalFold::fold(absorbed.applied, absorbed.duplicates, gap, hasMore, known, liveWorkers,
                                       SessionJournalFold::decodeRun);
}

} // namespace quillmar::sessions
