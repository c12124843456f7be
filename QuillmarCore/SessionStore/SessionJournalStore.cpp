// Step checkpoints, the session journal and its tenures: the store's transactional
// operations over the journal rows.

#include "QuillmarCore/SessionStore/JournalRows.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

#include "models/Automation/StepCheckpoint.h"
#include "models/Coding/Uuid.h"

namespace quillmar::sessionstore {

using database::ReadTransaction;
using database::Statement;
using database::WriteTransaction;

namespace {

// The session's current tenure: the last of the chain, or its founding tenure under
// `authority`, stored now, when it has none.
SessionTenure currentOrFounding(WriteTransaction& tx, const WorkSessionID& sessionID, const QUuid& authority,
                                Date at)
{
    const QList<SessionTenure> chain = SessionStore::tenures(tx, sessionID);
    // Once a chain exists, the `authority` and `at` passed in have no effect; the caller has to
    // compare the returned authority with its own.
    if (!chain.isEmpty())
        return chain.last();
    const SessionTenure founding = SessionTenure::founding(sessionID, authority, at);
    // Index 0 opens the chain. The unique index on (sessionID, chainIndex) rejects a second
    // founding row for the same session.
    journalrows::insertTenure(tx, sessionID, founding, 0);
    return founding;
}

QString slotText(const SessionJournalEntry& entry)
{
    return uuidText(entry.tenure) + u'/' + QString::number(entry.ordinal);
}

// Why an entry received from another machine is refused; none when it may be taken in.
std::optional<QString> refusal(const SessionJournal& journal, const SessionJournalEntry& entry, const QUuid& own)
{
    // Checked before anything else, because ordinals are cast to a signed 64-bit integer when they
    // are stored.
    if (entry.ordinal > journalrows::kLargestStoredOrdinal)
        return QStringLiteral("its ordinal is past the largest the store keeps");
    // For a tenure the journal already knows, the entry must name the same authority, and that
    // authority must be another machine: entries of this machine's tenures are made here and not
    // received.
    for (const SessionTenure& tenure : journal.tenures()) {
        if (tenure.id != entry.tenure)
            continue;
        if (tenure.authority != entry.authority)
            return QStringLiteral("it names ") + uuidText(entry.authority) + QStringLiteral(" for a tenure of ")
                + uuidText(tenure.authority);
        if (tenure.authority == own)
            return QStringLiteral("the tenure is this machine's own");
        return std::nullopt;
    }
    // The tenure is unknown at this point. An entry from a foreign authority may open it, but one
    // that claims this machine's authority may not.
    if (entry.authority == own)
        return QStringLiteral("it opens a tenure of this machine's that this machine never opened");
    return std::nullopt;
}

// Kept out of the coroutine, whose frame would otherwise hold the logging macro's locals.
void logNoPage(const WorkSessionID& sessionID, const std::exception& error)
{
    qCWarning(lcSessionStore).noquote() << "journal: no page for session" << sessionID.description() << ":"
                                        << QString::fromUtf8(error.what());
}

} // namespace

QCoro::Task<void> SessionStore::appendCheckpoint(const WorkSessionID& sessionID, const QString& runID,
                                                 const StepCheckpoint& checkpoint) const
{
    // Coded before the write is queued. A checkpoint that cannot be coded leaves this empty and is
    // still stored, with its step, time and note but no body.
    std::optional<QByteArray> body;
    try {
        body = encodeJson(checkpoint);
    } catch (const EncodingError&) {
    }
    // The job runs later on the writer's thread, so it holds copies of the arguments and of
    // m_authority instead of references to them or to this store.
    return m_writer->write([sessionID, runID, checkpoint, body, own = m_authority](WriteTransaction& tx) {
        std::optional<SessionJournalEntry::Slot> slot;
        try {
            const SessionTenure current = currentOrFounding(tx, sessionID, own, checkpoint.at);
            // While another machine holds the current tenure, the slot stays empty and the
            // checkpoint is stored outside the journal, without a warning.
            if (current.authority == own)
                slot = SessionJournalEntry::Slot{current.id, nextOrdinal(tx, sessionID, current.id)};
            if (slot && slot->ordinal > journalrows::kLargestStoredOrdinal)
                throw SessionJournal::JournalError::ordinalsExhausted(current.id);
        } catch (const std::exception& error) {
            // The checkpoint itself still counts: it is stored without a journal position.
            qCWarning(lcSessionStore).noquote() << "checkpoint: session" << sessionID.description()
                                                << "gets no journal entry for step" << checkpoint.step << ":"
                                                << QString::fromUtf8(error.what());
            // The slot may already be filled when the ordinal check throws, so it has to be
            // cleared before the row is built.
            slot.reset();
        }
        using database::DatabaseValue;
        // The entry's id, tenure, ordinal and kind are set together or not at all; the body also
        // needs the coding to have succeeded. trimJournal() tells journal rows from plain
        // checkpoints by the tenure column.
        const DatabaseValue entryID = slot ? DatabaseValue(slot->entryID()) : DatabaseValue();
        const DatabaseValue tenure = slot ? DatabaseValue(slot->tenure) : DatabaseValue();
        const DatabaseValue ordinal = slot ? DatabaseValue(static_cast<std::int64_t>(slot->ordinal)) : DatabaseValue();
        const DatabaseValue kind = slot ? DatabaseValue(rawValue(SessionJournalEntry::Kind::checkpoint)) : DatabaseValue();
        const DatabaseValue coded = slot && body ? DatabaseValue(*body) : DatabaseValue();
        tx.execute(u"INSERT INTO session_checkpoints\n"
                   u"    (sessionID, runID, step, at, note, entryID, tenure, ordinal, kind, body)\n"
                   u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {sessionID, runID, checkpoint.step, checkpoint.at, checkpoint.note, entryID, tenure, ordinal, kind,
                    coded});
    });
}

QCoro::Task<QList<StepCheckpoint>> SessionStore::checkpoints(const QString& runID) const
{
    return m_writer->read([runID](ReadTransaction& tx) {
        QList<StepCheckpoint> out;
        // Ordered by insertion and not by time, so checkpoints whose clock ran backwards still
        // come out in the order they were stored.
        Statement rows =
            tx.query(u"SELECT step, at, note FROM session_checkpoints WHERE runID = ? ORDER BY seq ASC", {runID});
        while (rows.step()) {
            const auto at = rows.date(1);
            if (rows.isNull(0) || !at) {
                qCWarning(lcSessionStore).noquote() << "checkpoints: left out an unreadable checkpoint of run" << runID;
                continue;
            }
            out.append(StepCheckpoint{rows.text(0), *at, rows.optionalText(2)});
        }
        return out;
    });
}

QCoro::Task<SessionTenure> SessionStore::currentTenure(const WorkSessionID& sessionID, Date at) const
{
    // A write although it looks like a read: a session without a chain gets its founding tenure
    // stored here, with `at` as its start.
    return m_writer->write([sessionID, at, own = m_authority](WriteTransaction& tx) {
        return currentOrFounding(tx, sessionID, own, at);
    });
}

QCoro::Task<SessionTenure> SessionStore::beginTenure(const WorkSessionID& sessionID, const QUuid& authority,
                                                     SessionTenure::Entry entry, Date at, const QUuid& id) const
{
    return m_writer->write([sessionID, authority, entry, at, id](WriteTransaction& tx) {
        SessionJournal held = journal(tx, sessionID);
        const std::optional<SessionTenure> last =
            held.tenures().isEmpty() ? std::nullopt : std::optional<SessionTenure>(held.tenures().last());
        const SessionTenure tenure = SessionTenure::successor(id, authority, last, at, entry);
        // Opened in the loaded journal before it is stored, so an exception here leaves no row
        // behind. It also makes size() - 1 the new tenure's index: with two tenures held, the new
        // one is the third and gets index 2.
        held.openTenure(tenure);
        journalrows::insertTenure(tx, sessionID, tenure, held.tenures().size() - 1);
        return tenure;
    });
}

QCoro::Task<SessionJournalEntry> SessionStore::appendJournalEntry(const WorkSessionID& sessionID,
                                                                  SessionJournalEntry::Kind kind, QByteArray body,
                                                                  Date at, std::optional<QUuid> id) const
{
    return m_writer->write([sessionID, kind, body, at, id, own = m_authority](WriteTransaction& tx) {
        // Two separate checks must pass: the authority recorded for the session, if there is one,
        // and the authority of its current tenure. The recorded one is text, so letter case is
        // ignored. Unlike in appendCheckpoint(), a mismatch is thrown to the caller and nothing is
        // appended.
        if (const std::optional<QString> recorded = sessionAuthority(tx, sessionID);
            recorded && recorded->compare(uuidText(own), Qt::CaseInsensitive) != 0)
            throw SessionJournal::JournalError::authorityElsewhere(*recorded);
        const SessionTenure current = currentOrFounding(tx, sessionID, own, at);
        if (current.authority != own)
            throw SessionJournal::JournalError::authorityElsewhere(uuidText(current.authority));
        SessionJournalEntry entry;
        entry.tenure = current.id;
        // Read and used within one write transaction, so two appends cannot be given the same
        // ordinal.
        entry.ordinal = nextOrdinal(tx, sessionID, current.id);
        // The slot is made from the tenure and the ordinal, so both must be set before the id is
        // derived. An id passed by the caller takes precedence.
        entry.id = id.value_or(entry.slot().entryID());
        entry.at = at;
        entry.authority = current.authority;
        entry.kind = kind;
        entry.body = body;
        insertJournalRow(tx, entry, sessionID);
        return entry;
    });
}

QCoro::Task<SessionStore::Absorbed> SessionStore::absorbJournalEntries(const WorkSessionID& sessionID,
                                                                       QList<SessionJournalEntry> entries) const
{
    if (entries.isEmpty())
        co_return Absorbed{};
    QCoro::Task<Absorbed> written =
        m_writer->write([sessionID, entries = std::move(entries), own = m_authority](WriteTransaction& tx) {
            Absorbed out;
            // Loaded once and updated along the way, so an entry is judged against the tenures and
            // entries taken in earlier in the same batch.
            SessionJournal held = journal(tx, sessionID);
            for (const SessionJournalEntry& entry : entries) {
                if (const std::optional<QString> why = refusal(held, entry, own)) {
                    qCWarning(lcSessionStore).noquote()
                        << "journal: refused the entry of session" << sessionID.description() << "in slot"
                        << slotText(entry) << "received from another machine:" << *why;
                    // Refused entries are returned among the duplicates, so that list means "not
                    // stored" and not strictly "already held"; the reason is found in the log
                    // alone.
                    out.duplicates.append(entry);
                    continue;
                }
                const qsizetype before = held.tenures().size();
                // Opens the entry's tenure in the loaded journal if it is new. The grown count is
                // the sign that a row has to be stored, ahead of the entry that refers to it. The
                // tenure row stays even when the entry itself is then turned down.
                const SessionTenure tenure = held.ensureTenure(entry);
                if (held.tenures().size() != before)
                    journalrows::insertTenure(tx, sessionID, tenure, held.tenures().size() - 1);
                bool taken = false;
                try {
                    // A JournalError counts as not taken and the batch goes on; another kind of
                    // exception leaves the lambda and ends the whole batch.
                    taken = held.absorb(entry);
                } catch (const SessionJournal::JournalError&) {
                }
                if (!taken) {
                    out.duplicates.append(entry);
                    continue;
                }
                insertJournalRow(tx, entry, sessionID);
                out.applied.append(entry);
            }
            return out;
        });
    co_return co_await std::move(written);
}

QCoro::Task<SessionJournal> SessionStore::loadJournal(const WorkSessionID& sessionID) const
{
    return m_writer->read([sessionID](ReadTransaction& tx) { return journal(tx, sessionID); });
}

QCoro::Task<SessionJournalCursor> SessionStore::journalEndCursor(const WorkSessionID& sessionID) const
{
    // Builds the session's journal just to ask for its end, so it costs as much as loadJournal().
    return m_writer->read([sessionID](ReadTransaction& tx) { return journal(tx, sessionID).endCursor(); });
}

QCoro::Task<SessionStore::JournalPage> SessionStore::journalPage(const WorkSessionID& sessionID,
                                                                 SessionJournalCursor cursor, qsizetype limit) const
{
    // The call inside the lambda picks the overload that takes a transaction, not this coroutine.
    QCoro::Task<JournalPage> read = m_writer->read(
        [sessionID, cursor, limit](ReadTransaction& tx) { return journalPage(tx, sessionID, cursor, limit); });
    try {
        co_return co_await std::move(read);
    } catch (const std::exception& error) {
        logNoPage(sessionID, error);
    }
    // A failed read gives the same value as a default page, so the caller learns of the failure
    // from the log and not from the result.
    co_return JournalPage{};
}

QCoro::Task<std::int64_t> SessionStore::trimJournal(const WorkSessionID& sessionID, std::int64_t keep) const
{
    // SQLite reads a negative LIMIT as no limit, which would keep all the rows; returning early
    // gives the same count without a transaction.
    if (keep < 0)
        co_return 0;
    QCoro::Task<std::int64_t> deleted = m_writer->write([sessionID, keep](WriteTransaction& tx) {
        // With journal rows at seq 1 to 5 and keep = 2, the inner query picks 5 and 4, rows 1 to 3
        // are deleted and the result is 3. Keep = 0 deletes all the session's journal rows.
        // Checkpoints without a tenure are neither counted nor deleted. The deleted rows are also
        // gone from checkpoints(), which reads the same table.
        tx.execute(u"DELETE FROM session_checkpoints\n"
                   u"WHERE sessionID = ?1 AND tenure IS NOT NULL AND seq NOT IN (\n"
                   u"    SELECT seq FROM session_checkpoints WHERE sessionID = ?1 AND tenure IS NOT NULL\n"
                   u"    ORDER BY seq DESC LIMIT ?2)",
                   {sessionID, keep});
        return tx.changes();
    });
    co_return co_await std::move(deleted);
}

} // namespace quillmar::sessionstore
