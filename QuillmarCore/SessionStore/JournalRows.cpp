// Journal rows: tenures in session_tenures, entries in session_checkpoints (rows whose tenure
// is set), read back into a session's journal and written one entry at a time.

#include "QuillmarCore/SessionStore/JournalRows.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

#include "models/Automation/StepCheckpoint.h"
#include "models/Coding/Uuid.h"
#include "models/Sessions/WorkSession.h"

namespace quillmar::sessionstore {

using database::Statement;
using database::Transaction;
using database::WriteTransaction;

namespace {

// The step column of an entry row: a checkpoint's own step when its body is one, else the
// kind's word.
QString entryStep(const SessionJournalEntry& entry)
{
    if (entry.kind == SessionJournalEntry::Kind::checkpoint) {
        try {
            return decodeJson<StepCheckpoint>(entry.body).step;
        } catch (const DecodingError&) {
        }
    }
    return rawValue(entry.kind);
}

} // namespace

void journalrows::insertTenure(WriteTransaction& tx, const WorkSessionID& sessionID, const SessionTenure& tenure,
                               std::int64_t chainIndex)
{
    tx.execute(u"INSERT INTO session_tenures\n"
               u"    (id, sessionID, authority, predecessor, startedAt, entry, chainIndex)\n"
               u"VALUES (?, ?, ?, ?, ?, ?, ?)\n"
               u"ON CONFLICT(id) DO NOTHING",
               {tenure.id, sessionID, tenure.authority, tenure.predecessor, tenure.startedAt, rawValue(tenure.entry),
                chainIndex});
}

QList<SessionTenure> SessionStore::tenures(Transaction& tx, const WorkSessionID& sessionID)
{
    QList<SessionTenure> out;
    Statement rows = tx.query(u"SELECT id, authority, predecessor, startedAt, entry FROM session_tenures\n"
                              u"WHERE sessionID = ? ORDER BY chainIndex ASC",
                              {sessionID});
    while (rows.step()) {
        const auto id = parseUuid(rows.text(0));
        const auto authority = parseUuid(rows.text(1));
        const auto startedAt = rows.date(3);
        const auto entry = enumFromRawValue<SessionTenure::Entry>(rows.text(4));
        if (!id || !authority || !startedAt || !entry) {
            qCWarning(lcSessionStore).noquote() << "journal: left out an unreadable tenure row of session"
                                                << sessionID.description();
            continue;
        }
        std::optional<QUuid> predecessor;
        if (!rows.isNull(2))
            predecessor = parseUuid(rows.text(2));
        out.append(SessionTenure{*id, *authority, predecessor, *startedAt, *entry});
    }
    return out;
}

SessionJournal SessionStore::journal(Transaction& tx, const WorkSessionID& sessionID)
{
    const QList<SessionTenure> chain = tenures(tx, sessionID);
    QHash<QUuid, QUuid> authorities;
    authorities.reserve(chain.size());
    for (const SessionTenure& tenure : chain)
        authorities.insert(tenure.id, tenure.authority);

    SessionJournal out(chain);
    Statement rows = tx.query(u"SELECT entryID, tenure, ordinal, at, kind, body FROM session_checkpoints\n"
                              u"WHERE sessionID = ? AND tenure IS NOT NULL ORDER BY seq ASC",
                              {sessionID});
    // The rows of one tenure run together: its text is parsed once per run.
    QByteArray tenureText;
    std::optional<QUuid> tenure;
    while (rows.step()) {
        if (const QByteArrayView text = rows.utf8(1); text != tenureText) {
            tenureText = text.toByteArray();
            tenure = parseUuid(QString::fromUtf8(tenureText));
        }
        const auto kind = rows.isNull(4) ? std::nullopt : enumFromRawValue<SessionJournalEntry::Kind>(rows.text(4));
        const auto at = rows.date(3);
        if (!tenure || rows.isNull(2) || !kind || !at)
            continue;
        const std::int64_t stored = rows.int64(2);
        if (stored < 0) {
            // Never written by this store: an ordinal is stored only when it fits the column.
            qCWarning(lcSessionStore).noquote() << "journal: left out the entry of session" << sessionID.description()
                                                << "in tenure" << uuidText(*tenure) << "with the negative ordinal"
                                                << stored;
            continue;
        }
        SessionJournalEntry entry;
        entry.tenure = *tenure;
        entry.ordinal = static_cast<quint64>(stored);
        const std::optional<QUuid> storedID = rows.isNull(0) ? std::nullopt : parseUuid(rows.text(0));
        entry.id = storedID ? *storedID : entry.slot().entryID();
        entry.at = *at;
        entry.authority = authorities.value(*tenure, SessionJournal::unknownAuthority);
        entry.kind = *kind;
        entry.body = rows.blob(5);
        try {
            out.absorb(entry);
        } catch (const SessionJournal::JournalError&) {
            // An entry of a tenure the session does not hold stays out of its journal.
        }
    }
    return out;
}

quint64 SessionStore::nextOrdinal(Transaction& tx, const WorkSessionID& sessionID, const QUuid& tenure)
{
    const std::optional<std::int64_t> highest =
        tx.int64Value(u"SELECT MAX(ordinal) FROM session_checkpoints WHERE sessionID = ? AND tenure = ?",
                      {sessionID, tenure});
    if (!highest)
        return 1;
    return static_cast<quint64>(std::max<std::int64_t>(*highest, 0)) + 1;
}

std::optional<QString> SessionStore::sessionAuthority(Transaction& tx, const WorkSessionID& sessionID)
{
    Statement row = tx.query(u"SELECT json FROM sessions WHERE id = ?", {sessionID});
    if (!row.step())
        return std::nullopt;
    try {
        return quillmar::authority(decodeJson<WorkSession>(row.utf8(0)));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void SessionStore::insertJournalRow(WriteTransaction& tx, const SessionJournalEntry& entry,
                                    const WorkSessionID& sessionID)
{
    // Stored as signed 64-bit, a larger ordinal would come back negative.
    if (entry.ordinal > journalrows::kLargestStoredOrdinal)
        throw SessionJournal::JournalError::ordinalsExhausted(entry.tenure);
    tx.execute(u"INSERT INTO session_checkpoints\n"
               u"    (sessionID, runID, step, at, note, entryID, tenure, ordinal, kind, body)\n"
               u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
               u"ON CONFLICT(sessionID, tenure, ordinal) DO NOTHING",
               {sessionID, QString(), entryStep(entry), entry.at, nullptr, entry.id, entry.tenure,
                static_cast<std::int64_t>(entry.ordinal), rawValue(entry.kind), entry.body});
}

} // namespace quillmar::sessionstore
