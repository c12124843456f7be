// Journal rows: tenures in session_tenures, entries in session_checkpoints (rows whose tenure
// is set), read back into a session's journal and written one entry at a time.

#include "QuillmarCore/SessionStore/JournalRows.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

#include "models/Automation/StepCheckpoint.h"
#include "models/Coding/Uuid.h"
#include "models/Sessions/WorkSession.h"

#include <algorithm>
#include <limits>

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

// The entry of a journal row in `tenure`; none for a row the journal leaves out. The row's
// columns: entryID, tenure, ordinal, at, kind, body.
std::optional<SessionJournalEntry> rowEntry(const Statement& rows, const QUuid& tenure, const QUuid& authority,
                                            const WorkSessionID& sessionID)
{
    const auto kind = rows.isNull(4) ? std::nullopt : enumFromRawValue<SessionJournalEntry::Kind>(rows.text(4));
    const auto at = rows.date(3);
    if (rows.isNull(2) || !kind || !at)
        return std::nullopt;
    const std::int64_t stored = rows.int64(2);
    if (stored < 0) {
        // Never written by this store: an ordinal is stored only when it fits the column.
        qCWarning(lcSessionStore).noquote() << "journal: left out the entry of session" << sessionID.description()
                                            << "in tenure" << uuidText(tenure) << "with the negative ordinal"
                                            << stored;
        return std::nullopt;
    }
    SessionJournalEntry entry;
    entry.tenure = tenure;
    entry.ordinal = static_cast<quint64>(stored);
    const std::optional<QUuid> storedID = rows.isNull(0) ? std::nullopt : parseUuid(rows.text(0));
    entry.id = storedID ? *storedID : entry.slot().entryID();
    entry.at = *at;
    entry.authority = authority;
    entry.kind = *kind;
    entry.body = rows.blob(5);
    return entry;
}

// Appends to `out`, in ordinal order, the readable entries of the tenure whose ordinal is
// above `after`, until `out` holds `wanted`. Within a tenure a slot is one row (the slot
// index), so the ordinal alone gives journal order.
void appendTenureRows(Transaction& tx, const WorkSessionID& sessionID, const SessionTenure& tenure,
                      std::int64_t after, qsizetype wanted, QList<SessionJournalEntry>& out)
{
    std::int64_t passed = 0;
    while (out.size() < wanted) {
        const std::int64_t asked = wanted - out.size();
        Statement rows = tx.query(u"SELECT entryID, tenure, ordinal, at, kind, body FROM session_checkpoints\n"
                                  u"WHERE sessionID = ? AND tenure = ? AND ordinal > ?\n"
                                  u"ORDER BY ordinal ASC LIMIT ? OFFSET ?",
                                  {sessionID, tenure.id, after, asked, passed});
        std::int64_t returned = 0;
        while (rows.step()) {
            ++returned;
            std::optional<SessionJournalEntry> entry = rowEntry(rows, tenure.id, tenure.authority, sessionID);
            // A stored ordinal that is no integer (never written by this store) reads as the
            // integer below it, which may be the cursor's own.
            if (entry && static_cast<std::int64_t>(entry->ordinal) > after)
                out.append(std::move(*entry));
        }
        // Fewer rows than asked: the tenure has no more. Otherwise some were left out, and the
        // rows after those returned are asked for.
        if (returned < asked)
            return;
        passed += returned;
    }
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
        if (!tenure)
            continue;
        const std::optional<SessionJournalEntry> entry =
            rowEntry(rows, *tenure, authorities.value(*tenure, SessionJournal::unknownAuthority), sessionID);
        if (!entry)
            continue;
        try {
            out.absorb(*entry);
        } catch (const SessionJournal::JournalError&) {
            // An entry of a tenure the session does not hold stays out of its journal.
        }
    }
    return out;
}

SessionStore::JournalPage SessionStore::journalPage(Transaction& tx, const WorkSessionID& sessionID,
                                                    const SessionJournalCursor& cursor, qsizetype limit)
{
    // Journal order is the chain's order of tenures, then the ordinal; identifiers bind as
    // one canonical text, so a tenure's rows are found by its id's text in the slot index.
    const QList<SessionTenure> chain = tenures(tx, sessionID);
    qsizetype cursorPlace = -1;
    if (cursor.afterTenure) {
        const auto found = std::find_if(chain.cbegin(), chain.cend(),
                                        [&](const SessionTenure& tenure) { return tenure.id == *cursor.afterTenure; });
        if (found != chain.cend())
            cursorPlace = found - chain.cbegin();
    }

    JournalPage out;
    // One entry past the page tells whether more follow.
    const qsizetype wanted = std::clamp<qsizetype>(limit, 1, std::numeric_limits<qsizetype>::max() - 1) + 1;
    // No stored ordinal is above the largest the column holds: a cursor past it sees nothing
    // more in its tenure.
    const auto afterOrdinal = static_cast<std::int64_t>(std::min(cursor.afterOrdinal, journalrows::kLargestStoredOrdinal));
    constexpr std::int64_t everyOrdinal = -1;
    // A cursor naming a tenure the session does not hold has nothing after it.
    if (!cursor.afterTenure || cursorPlace >= 0) {
        for (qsizetype place = std::max<qsizetype>(cursorPlace, 0); place < chain.size() && out.entries.size() < wanted;
             ++place) {
            // The cursor's tenure is read after its ordinal. Without a tenure, the page starts
            // at the first entry in journal order above the ordinal and runs on from there.
            const bool afterCursor = cursor.afterTenure ? place == cursorPlace : out.entries.isEmpty();
            appendTenureRows(tx, sessionID, chain.at(place), afterCursor ? afterOrdinal : everyOrdinal, wanted,
                             out.entries);
        }
    }
    out.hasMore = out.entries.size() == wanted;
    if (out.hasMore)
        out.entries.removeLast();

    // What the cursor has not seen below each tenure's lowest held ordinal, from the cursor's
    // tenure on (every tenure for a cursor without one, or with one the session does not hold).
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    for (qsizetype place = std::max<qsizetype>(cursorPlace, 0); place < chain.size(); ++place) {
        quint64 firstUnseen = 1;
        if (place == cursorPlace) {
            if (cursor.afterOrdinal == largest)
                continue;
            firstUnseen = cursor.afterOrdinal + 1;
        }
        QList<SessionJournalEntry> lowest;
        appendTenureRows(tx, sessionID, chain.at(place), everyOrdinal, 1, lowest);
        if (lowest.isEmpty() || lowest.constFirst().ordinal <= firstUnseen)
            continue;
        const quint64 hole = lowest.constFirst().ordinal - firstUnseen;
        out.missing = hole > largest - out.missing ? largest : out.missing + hole;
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
        return quillmar::sessionAuthority(decodeJson<WorkSession>(row.utf8(0)));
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
