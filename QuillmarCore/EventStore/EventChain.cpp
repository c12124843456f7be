// The hash chain of the event store: append, the previous hash, the back-fill of migration
// "v2", verification, pruning behind anchors and reading recent events.

#include "QuillmarCore/EventStore/EventChainHash.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/EventStore/EventStoreLogging.h"
#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "models/Coding/Coding.h"
#include "models/Workers/WorkerEvent.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <tuple>

namespace quillmar::eventstore {

using database::DatabaseValue;
using database::ReadTransaction;
using database::Statement;
using database::Transaction;
using database::WriteTransaction;

namespace {

// One hasher per thread: the writer appends while reader threads verify.
chain::LinkHasher& threadLinkHasher()
{
    thread_local chain::LinkHasher hasher;
    return hasher;
}

// The audit log must never lose an event quietly. (A function of its own: a logging
// statement in a coroutine puts a file-local type in its frame, which a unity build warns
// about.)
void logAppendFailure(const WorkerEvent& event, const Error& error)
{
    qCCritical(lcEventStore).noquote() << "append: failed, the audit chain was not extended: event"
                                       << uuidText(event.id) << "of worker" << event.workerID.description() << ":"
                                       << error.message();
}

// The stored times of a chain read in order. Rows written close together share their date,
// hour and minute, whose reading is then reused: the result is always the one
// `dates::parseStoreMilliseconds` gives for the whole text.
class StoreTimeReader {
public:
    std::optional<std::int64_t> milliseconds(QByteArrayView text)
    {
        if (m_minuteStart && text.size() == kLength && std::memcmp(text.data(), m_minute.data(), kMinuteLength) == 0)
            return withinMinute(text);
        const auto parsed = dates::parseStoreMilliseconds(text);
        if (parsed) {
            std::memcpy(m_minute.data(), text.data(), kMinuteLength);
            m_minuteStart = *parsed - *withinMinuteOffset(text);
        }
        return parsed;
    }

private:
    // "yyyy-MM-dd HH:mm" of "yyyy-MM-dd HH:mm:ss.SSS"
    static constexpr qsizetype kLength = 23;
    static constexpr size_t kMinuteLength = 16;

    std::optional<std::int64_t> withinMinute(QByteArrayView text) const
    {
        const auto offset = withinMinuteOffset(text);
        return offset ? std::optional(*m_minuteStart + *offset) : std::nullopt;
    }

    // ":ss.SSS" as milliseconds; the text is kLength long.
    static std::optional<std::int64_t> withinMinuteOffset(QByteArrayView text)
    {
        if (text[16] != ':' || text[19] != '.')
            return std::nullopt;
        int value = 0;
        for (const qsizetype at : {17, 18, 20, 21, 22}) {
            const char c = text[at];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // value is ssSSS
        if (value >= 60'000)
            return std::nullopt;
        return value;
    }

    std::array<char, kMinuteLength> m_minute{};
    // The milliseconds of m_minute at second 0, once a time has been read.
    std::optional<std::int64_t> m_minuteStart;
};

// Stored hash text against the text expected; hashes are 64 digits, compared inline.
bool sameText(QByteArrayView stored, QByteArrayView expected)
{
    constexpr qsizetype kHexLength = std::tuple_size_v<chain::HexDigest>;
    if (stored.size() != expected.size())
        return false;
    if (expected.size() == kHexLength)
        return std::memcmp(stored.data(), expected.data(), kHexLength) == 0;
    return stored == expected;
}

} // namespace

QByteArray EventStore::previousHash(Transaction& tx)
{
    {
        Statement newest = tx.query(u"SELECT entryHash FROM events ORDER BY ordinal DESC LIMIT 1");
        if (newest.step() && !newest.isNull(0)) {
            if (auto bytes = chain::decodeHex(newest.utf8(0)))
                return *bytes;
        }
    }
    {
        Statement anchor = tx.query(u"SELECT anchorHash FROM chain_anchors ORDER BY anchorOrdinal DESC LIMIT 1");
        if (anchor.step() && !anchor.isNull(0)) {
            if (auto bytes = chain::decodeHex(anchor.utf8(0)))
                return *bytes;
        }
    }
    return genesisHash();
}

QCoro::Task<WorkerEvent> EventStore::appended(QCoro::Task<std::int64_t> inserting, WorkerEvent event)
{
    try {
        event.ordinal = static_cast<quint64>(co_await inserting);
    } catch (const Error& error) {
        logAppendFailure(event, error);
        throw;
    }
    co_return event;
}

QCoro::Task<WorkerEvent> EventStore::append(WorkerEvent event) const
{
    try {
        // A tool call's summary, a notice or a task title may carry a credential: the chain
        // records, hashes and answers the event with it taken out.
        const QByteArray encoded = encodeJson(event.kind);
        const QByteArray kind = policy::CredentialRedactor::redactJsonStrings(encoded);
        if (kind != encoded)
            event.kind = decodeJson<WorkerEventKind>(kind);
        // The hash and the stored text carry the same whole millisecond, so a row read back
        // hashes exactly as it was written.
        const auto milliseconds = event.timestamp.unixMilliseconds();
        const Date normalised = milliseconds ? Date::fromUnixMilliseconds(*milliseconds) : Date();
        const auto timeText = milliseconds ? database::databaseDateText(normalised) : std::nullopt;
        if (!timeText)
            throw EncodingError(QStringLiteral("timestamp"), QStringLiteral("The event time cannot be stored: it is out of range."));
        QByteArray id = uuidText(event.id).toUtf8();
        QByteArray workerID = event.workerID.description().toUtf8();
        QByteArray taskID = event.taskID ? event.taskID->description().toUtf8() : QByteArray();
        const bool hasTask = event.taskID.has_value();

        // The previous hash is read inside the job's own savepoint, after the jobs before it
        // in the same drain: the chain comes out as it would one append at a time.
        // Everything but the link is made here, on the caller's thread: the writer only
        // reads the previous hash, hashes and inserts.
        QCoro::Task<std::int64_t> inserting = m_owner->write(
            [id = std::move(id), workerID = std::move(workerID), taskID = std::move(taskID), hasTask, kind,
             timeText = DatabaseValue::utf8(timeText->toUtf8()), milliseconds = *milliseconds](WriteTransaction& tx) {
                const QByteArray previous = previousHash(tx);
                const chain::Digest entry = threadLinkHasher().entryHash(previous, id, workerID, taskID, kind, milliseconds);
                const chain::HexDigest entryHex = chain::hexText(entry);
                tx.execute(u"INSERT INTO events (id, workerID, taskID, kind, timestamp, prevHash, entryHash)\n"
                           u"VALUES (?, ?, ?, ?, ?, ?, ?)",
                           {DatabaseValue::utf8(id), DatabaseValue::utf8(workerID),
                            hasTask ? DatabaseValue::utf8(taskID) : DatabaseValue(), DatabaseValue::utf8(kind), timeText,
                            DatabaseValue::utf8(chain::hexText(previous)),
                            DatabaseValue::utf8(QByteArray(entryHex.data(), static_cast<qsizetype>(entryHex.size())))});
                return tx.lastInsertRowID();
            });
        event.timestamp = normalised;
        return appended(std::move(inserting), std::move(event));
    } catch (const Error& error) {
        logAppendFailure(event, error);
        throw;
    }
}

void EventStore::backfillChain(WriteTransaction& tx)
{
    QByteArray previous = genesisHash();
    Statement rows = tx.query(u"SELECT ordinal, id, workerID, taskID, kind, timestamp\n"
                              u"FROM events ORDER BY ordinal ASC");
    std::int64_t skipped = 0;
    while (rows.step()) {
        const std::int64_t ordinal = rows.int64(0);
        const auto milliseconds = dates::parseStoreMilliseconds(rows.utf8(5));
        if (!milliseconds) {
            // A time this store never writes: the row stays without hashes, so verification
            // reports it rather than the opening failing.
            ++skipped;
            continue;
        }
        const chain::Digest entry = threadLinkHasher().entryHash(
            previous, rows.utf8(1), rows.utf8(2), rows.isNull(3) ? QByteArrayView() : rows.utf8(3), rows.utf8(4),
            *milliseconds);
        const chain::HexDigest entryHex = chain::hexText(entry);
        const QByteArray entryText(entryHex.data(), static_cast<qsizetype>(entryHex.size()));
        tx.execute(u"UPDATE events SET prevHash = ?, entryHash = ? WHERE ordinal = ?",
                   {DatabaseValue::utf8(chain::hexText(previous)), DatabaseValue::utf8(entryText), ordinal});
        previous = QByteArray(reinterpret_cast<const char*>(entry.data()), static_cast<qsizetype>(entry.size()));
    }
    if (skipped > 0)
        qCWarning(lcEventStore) << "migrate: left" << skipped << "events without hashes: their time is unreadable";
}

QCoro::Task<ChainVerification> EventStore::verifyChain() const
{
    return m_owner->read([](ReadTransaction& tx) {
        Statement rows = tx.query(u"SELECT ordinal, id, workerID, taskID, kind, timestamp, prevHash, entryHash\n"
                                  u"FROM events ORDER BY ordinal ASC");
        if (!rows.step())
            return ChainVerification::intact(0);

        // The first row chains to the genesis hash or to the anchor its pruning left.
        QByteArray expected;
        const bool firstPrevIsNull = rows.isNull(6);
        const QByteArray firstPrev = rows.utf8(6).toByteArray();
        if (!firstPrevIsNull && firstPrev == chain::genesisText()) {
            expected = genesisHash();
        } else {
            const std::int64_t firstOrdinal = rows.int64(0);
            Statement anchor = tx.query(u"SELECT anchorHash FROM chain_anchors WHERE anchorOrdinal = ?",
                                        {firstOrdinal - 1});
            if (!anchor.step() || anchor.isNull(0) || firstPrevIsNull || anchor.utf8(0) != firstPrev)
                return ChainVerification::missingAnchor();
            auto decoded = chain::decodeHex(anchor.utf8(0));
            if (!decoded)
                return ChainVerification::missingAnchor();
            expected = std::move(*decoded);
        }

        // The first row links to `expected`, every later one to the link computed before it.
        // A NULL column reads as empty text, which no hash text equals, and a NULL task
        // hashes as no task.
        chain::LinkHasher& hasher = threadLinkHasher();
        const auto view = [](const auto& bytes) {
            return QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        };
        const QByteArray expectedHex = chain::hexText(expected);
        QByteArrayView previous = expected;
        QByteArrayView previousHex = expectedHex;
        chain::Digest link{};
        chain::HexDigest linkHex{};
        StoreTimeReader times;
        const auto broken = [&rows] { return ChainVerification::broken(static_cast<std::uint64_t>(rows.int64(0))); };
        std::int64_t count = 0;
        do {
            const auto milliseconds = times.milliseconds(rows.utf8(5));
            if (!milliseconds || !sameText(rows.utf8(6), previousHex))
                return broken();
            link = hasher.entryHash(previous, rows.utf8(1), rows.utf8(2), rows.utf8(3), rows.utf8(4), *milliseconds);
            linkHex = chain::hexText(link);
            if (!sameText(rows.utf8(7), view(linkHex)))
                return broken();
            previous = view(link);
            previousHex = view(linkHex);
            ++count;
        } while (rows.step());
        return ChainVerification::intact(count);
    });
}

QCoro::Task<std::int64_t> EventStore::prune(Date cutoff, const Clock& clock) const
{
    const DatabaseValue cutoffText(cutoff);
    const DatabaseValue now(clock.now());
    return m_owner->write([cutoffText, now](WriteTransaction& tx) -> std::int64_t {
        std::int64_t cut = 0;
        if (const auto firstKept = tx.int64Value(u"SELECT MIN(ordinal) FROM events WHERE timestamp >= ?", {cutoffText})) {
            // Nothing before the first kept row, or its predecessor already went.
            if (*firstKept < 2)
                return 0;
            cut = *firstKept - 1;
        } else {
            const auto newest = tx.int64Value(u"SELECT MAX(ordinal) FROM events");
            if (!newest)
                return 0;
            cut = *newest;
        }
        const auto anchorHash = tx.textValue(u"SELECT entryHash FROM events WHERE ordinal = ?", {cut});
        if (!anchorHash)
            return 0;
        const auto count = tx.int64Value(u"SELECT COUNT(*) FROM events WHERE ordinal <= ?", {cut});
        if (!count || *count <= 0)
            return 0;
        tx.execute(u"INSERT INTO chain_anchors (anchorOrdinal, anchorHash, prunedAt, prunedCount)\n"
                   u"VALUES (?, ?, ?, ?)",
                   {cut, *anchorHash, now, *count});
        tx.execute(u"DELETE FROM events WHERE ordinal <= ?", {cut});
        qCInfo(lcEventStore) << "prune: removed" << *count << "events up to ordinal" << cut;
        return *count;
    });
}

QCoro::Task<QList<WorkerEvent>> EventStore::recentEvents(std::int64_t limit) const
{
    return m_owner->read([limit](ReadTransaction& tx) {
        QList<WorkerEvent> events;
        Statement rows = tx.query(u"SELECT ordinal, id, workerID, taskID, kind, timestamp\n"
                                  u"FROM events ORDER BY ordinal DESC LIMIT ?",
                                  {limit});
        while (rows.step()) {
            const auto id = parseUuid(rows.text(1));
            const auto workerID = WorkerID::fromString(rows.text(2));
            if (!id || !workerID)
                continue;
            const auto timestamp = rows.date(5);
            if (!timestamp) {
                qCWarning(lcEventStore) << "recent: left out event" << rows.int64(0) << "whose time is unreadable";
                continue;
            }
            WorkerEventKind kind = decodeJson<WorkerEventKind>(rows.utf8(4));
            std::optional<TaskID> taskID;
            if (!rows.isNull(3))
                taskID = TaskID::fromString(rows.text(3));
            events.append(WorkerEvent{*id, *workerID, taskID, std::move(kind), *timestamp,
                                      static_cast<quint64>(rows.int64(0))});
        }
        std::reverse(events.begin(), events.end());
        return events;
    });
}

} // namespace quillmar::eventstore
