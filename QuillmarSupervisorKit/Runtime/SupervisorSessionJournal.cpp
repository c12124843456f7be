/*
 * Reads, extends and serves the journal of a session from the session manager's store. Methods
 * copy the shared Deps pointer into their own frame before waiting, which keeps the store's
 * manager and the callbacks alive until the call ends. An append goes to the current tenure and
 * opens none itself; currentTenure is the call that finds or opens one. Reads turn store failures
 * into no value or an empty page, while openTenure and appendJournal let them through, apart from
 * a failed trim.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorSessionJournal.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/SupervisorRules/SessionJournalReaders.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"

#include <limits>

namespace quillmar::supervisor {

namespace JournalReaders = supervisorrules::SessionJournalReaders;

namespace {

// Builds both the refusal and the real answer, so a requester gets the same payload kind in either
// case.
Payload journalAnswer(const WorkSessionID& sessionID, QList<SessionJournalEntry> entries, bool hasMore, qint64 gap)
{
    return Payload::SessionJournalCase{
        .sessionID = sessionID, .entries = std::move(entries), .hasMore = hasMore, .gap = gap};
}

} // namespace

SupervisorSessionJournal::SupervisorSessionJournal(Deps deps) : m_deps(std::make_shared<Deps>(std::move(deps))) {}

// No value means there is no store or the read failed, which is different from a journal that was
// read and holds nothing. The method currentTenure relies on this: it opens no tenure over a
// journal it could not read.
QCoro::Task<std::optional<SessionJournal>> SupervisorSessionJournal::loadJournal(WorkSessionID sessionID)
{
    const std::shared_ptr<Deps> deps = m_deps;
    const std::optional<sessionstore::SessionStore>& store = deps->sessions->store();
    std::optional<SessionJournal> journal;
    if (!store)
        co_return journal;
    try {
        SessionJournal loaded = co_await store->loadJournal(sessionID);
        journal = std::move(loaded);
    } catch (const std::exception&) {
    }
    co_return journal;
}

QCoro::Task<SessionTenure> SupervisorSessionJournal::openTenure(WorkSessionID sessionID, SessionTenure::Entry entry,
                                                                Date startedAt)
{
    const std::shared_ptr<Deps> deps = m_deps;
    const std::optional<sessionstore::SessionStore>& store = deps->sessions->store();
    // Without a store nothing can be recorded, so this fails with the journal's own error for a
    // missing tenure, as appendJournal does.
    if (!store)
        throw SessionJournal::JournalError::noOpenTenure();
    SessionTenure tenure = co_await store->beginTenure(sessionID, deps->machineID, entry, startedAt, QUuid::createUuid());
    co_return tenure;
}

QCoro::Task<std::optional<SessionTenure>> SupervisorSessionJournal::currentTenure(WorkSessionID sessionID)
{
    const std::shared_ptr<Deps> deps = m_deps;
    std::optional<SessionTenure> current;
    const std::optional<SessionJournal> journal = co_await loadJournal(sessionID);
    if (!journal)
        co_return current;
    const QList<SessionTenure>& tenures = journal->tenures();
    // Only the last tenure counts. On machine A, the holders A, B, A reuse the last one, while A,
    // B lead to a new granted tenure although A held the journal earlier.
    if (!tenures.isEmpty() && tenures.last().authority == deps->machineID) {
        current = tenures.last();
        co_return current;
    }
    const SessionTenure::Entry entry = tenures.isEmpty() ? SessionTenure::Entry::genesis : SessionTenure::Entry::granted;
    // A failure to open is swallowed and leaves the result empty, so callers have to check for a
    // tenure before they write under it.
    try {
        SessionTenure opened = co_await openTenure(sessionID, entry, deps->clock->now());
        current = std::move(opened);
    } catch (const std::exception&) {
    }
    co_return current;
}

QCoro::Task<SessionJournalEntry> SupervisorSessionJournal::appendJournal(WorkSessionID sessionID,
                                                                         SessionJournalEntry::Kind kind,
                                                                         QByteArray body, Date at)
{
    const std::shared_ptr<Deps> deps = m_deps;
    const std::optional<sessionstore::SessionStore>& store = deps->sessions->store();
    if (!store)
        throw SessionJournal::JournalError::noOpenTenure();
    SessionJournalEntry entry = co_await store->appendJournalEntry(sessionID, kind, std::move(body), at, std::nullopt);
    // By now the entry is stored, so a failing trim must not look like a failing append: a caller
    // that tried again would write the entry twice. With 5000 entries held, the append makes 5001
    // and the trim removes the oldest.
    try {
        const std::int64_t trimmed = co_await store->trimJournal(sessionID, journalCap);
        (void)trimmed;
    } catch (const std::exception&) {
        // More than the cap stays until the next trim that works.
    }
    co_return entry;
}

QCoro::Task<void> SupervisorSessionJournal::serveJournal(WorkSessionID sessionID, SessionJournalCursor cursor,
                                                         qint64 pageSize, DeviceID requester)
{
    const std::shared_ptr<Deps> deps = m_deps;
    const std::optional<WorkSession> session = deps->sessions->session(sessionID);
    // An unknown session is not refused at this point; it only leaves the reader rule without an
    // owner to compare with.
    const std::optional<DeviceID> owner = session ? std::optional<DeviceID>(session->owner) : std::nullopt;
    const QList<QUuid> supervisors = deps->supervisorDevices ? deps->supervisorDevices(sessionID) : QList<QUuid>();
    // The phone check comes first and is enough by itself, so the reader rule is asked only for
    // other devices. An unset phone callback counts as not paired.
    const bool allowed = (deps->isPairedPhone && deps->isPairedPhone(requester))
                         || JournalReaders::mayRead(owner, requester, supervisors);
    if (!allowed) {
        deps->log(QStringLiteral("sessionJournalRequest from a peer that neither owns the session nor supervises "
                                 "it \u2014 answering empty"));
        // The refusal has no entries, no further pages and a gap of 0. The payload does not say
        // that access was denied; only the log line does.
        Payload empty = journalAnswer(sessionID, {}, false, 0);
        co_await deps->sendToDevice(requester, std::move(empty));
        co_return;
    }
    const std::optional<sessionstore::SessionStore>& store = deps->sessions->store();
    // Filled only once a read has completed, so a missing store or a failed read leaves the
    // default page, and the requester still gets an answer instead of waiting for one.
    sessionstore::SessionStore::JournalPage page;
    if (store) {
        try {
            // The page size comes from the requester, so it goes through the shared page size rule
            // before it reaches the store.
            sessionstore::SessionStore::JournalPage read =
                co_await store->journalPage(sessionID, cursor, JournalReaders::pageSize(pageSize));
            page = std::move(read);
        } catch (const std::exception&) {
            // Answered as an empty journal.
        }
    }
    // The store counts missing entries unsigned and the payload carries a signed number. A plain
    // cast of 2^63 would turn negative, and the hole would then fail the test below; the clamp
    // reports 9223372036854775807 instead. A count of 12 passes unchanged.
    const qint64 gap = page.missing > static_cast<quint64>(std::numeric_limits<qint64>::max())
                           ? std::numeric_limits<qint64>::max()
                           : static_cast<qint64>(page.missing);
    if (gap > 0)
        deps->log(QStringLiteral("answering a journal request with a %1-entry hole \u2014 evicted under the "
                                 "%2-entry cap, and said so rather than swallowed")
                      .arg(gap)
                      .arg(journalCap));
    // The entries are moved out of the page, which is not used again after this line.
    Payload answer = journalAnswer(sessionID, std::move(page.entries), page.hasMore, gap);
    co_await deps->sendToDevice(requester, std::move(answer));
}

} // namespace quillmar::supervisor
