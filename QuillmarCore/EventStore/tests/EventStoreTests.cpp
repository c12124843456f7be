#include "QuillmarCore/Database/DatabaseMigrator.h"
#include "QuillmarCore/EventStore/EventStore.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Coding.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerTask.h"

#include "DatabaseMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TaskWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <span>
#include <thread>

using namespace quillmar;
using namespace Qt::StringLiterals;
using namespace quillmar::database;
using namespace quillmar::eventstore;
using quillmar::tests::runTask;
using quillmar::tests::ThrowsDatabaseError;

namespace eventstore_tests {

const QByteArray kGenesisText(64, '0');
const Date kStart = Date::fromUnixMilliseconds(1'700'000'000'000);

WorkerEvent makeEvent(WorkerEventKind kind, Date timestamp, std::optional<TaskID> taskID = std::nullopt,
                      WorkerID workerID = WorkerID::random())
{
    return WorkerEvent{randomUuid(), workerID, taskID, std::move(kind), timestamp, 0};
}

// The link hash computed here with Qt's SHA-256, apart from the store's own code.
QByteArray expectedEntryHash(const QByteArray& previous, const QByteArray& id, const QByteArray& worker,
                             const QByteArray& task, const QByteArray& kind, qint64 milliseconds)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(previous);
    hash.addData(id);
    hash.addData(worker);
    hash.addData(task);
    hash.addData(kind);
    char time[8];
    qToBigEndian(milliseconds, time);
    hash.addData(QByteArrayView(time, 8));
    return hash.result();
}

struct StoredRow {
    qint64 ordinal;
    QByteArray id, workerID, kind, timestamp, prevHash, entryHash;
    std::optional<QByteArray> taskID;
};

class EventStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        openStore(m_dir.filePath(QStringLiteral("quillmar.sqlite")));
    }
    void openStore(const QString& path)
    {
        m_side.reset();
        m_store.reset();
        m_path = path;
        m_store = runTask(EventStore::open(m_path));
    }
    QString path() const { return m_path; }
    const EventStore& store() const { return *m_store; }
    // A connection of the test's own on the store's file, for looking at rows and tampering
    // with them as another program would.
    const Database& side()
    {
        if (!m_side)
            m_side = Database::open(m_path);
        return *m_side;
    }

    // Appends `count` events an hour apart from kStart, alternating with and without a task.
    QList<WorkerEvent> appendEvents(int count, Date start = kStart)
    {
        QList<WorkerEvent> stored;
        const WorkerID worker = WorkerID::random();
        for (int i = 0; i < count; ++i) {
            stored.append(runTask(store().append(makeEvent(WorkerEventKind::progress(i / 10.0, QStringLiteral("step/%1").arg(i)),
                                                   start.addingSeconds(3600.0 * i),
                                                   i % 2 ? std::optional(TaskID::random()) : std::nullopt, worker))));
        }
        return stored;
    }

    void sql(QStringView statement, std::initializer_list<DatabaseValue> arguments = {})
    {
        side().write([&](WriteTransaction& tx) { tx.execute(statement, arguments); });
    }
    qint64 count(QStringView statement)
    {
        return side().read([&](ReadTransaction& tx) { return tx.int64Value(statement).value_or(-1); });
    }
    QList<StoredRow> rows()
    {
        return side().read([](ReadTransaction& tx) {
            QList<StoredRow> out;
            Statement r = tx.query(u"SELECT ordinal, id, workerID, taskID, kind, timestamp, prevHash, entryHash "
                                   u"FROM events ORDER BY ordinal");
            while (r.step()) {
                out.append({r.int64(0), r.utf8(1).toByteArray(), r.utf8(2).toByteArray(), r.utf8(4).toByteArray(),
                            r.utf8(5).toByteArray(), r.utf8(6).toByteArray(), r.utf8(7).toByteArray(),
                            r.isNull(3) ? std::nullopt : std::optional(r.utf8(3).toByteArray())});
            }
            return out;
        });
    }

    struct TamperingCase {
        const char* name;
        const char16_t* statement;
        ChainVerification expected;
    };
    // Each case on a database of its own, so every case sees ordinals 1 to 5: the five events
    // `appendFive` writes verify, the statement tampers with them, and the chain is verified again.
    void expectEachTamperingFound(std::span<const TamperingCase> cases, const std::function<void()>& appendFive)
    {
        for (const TamperingCase& c : cases) {
            SCOPED_TRACE(c.name);
            openStore(m_dir.filePath(QString::fromUtf8(c.name) + u".sqlite"));
            appendFive();
            ASSERT_EQ(runTask(store().verifyChain()), ChainVerification::intact(5));
            sql(QStringView(c.statement));
            EXPECT_EQ(runTask(store().verifyChain()), c.expected);
        }
    }

    QTemporaryDir m_dir;
    QString m_path;
    std::optional<EventStore> m_store;
    std::optional<Database> m_side;
};

// ---------------------------------------------------------------------------------------
// Append

TEST_F(EventStoreTest, theFirstEventChainsToGenesisAndTheNextToIt)
{
    const WorkerID worker(*parseUuid(u"11111111-2222-3333-4444-555555555555"));
    const TaskID task(*parseUuid(u"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
    WorkerEvent first = makeEvent(WorkerEventKind::startedTask(QStringLiteral("Build")), kStart, task, worker);
    first.id = *parseUuid(u"01234567-89ab-cdef-0123-456789abcdef");
    const WorkerEvent stored = runTask(store().append(first));
    const WorkerEvent second = runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart.addingSeconds(1), {}, worker)));

    EXPECT_EQ(stored.ordinal, 1u);
    EXPECT_EQ(second.ordinal, 2u);
    const QList<StoredRow> stored_ = rows();
    ASSERT_EQ(stored_.size(), 2);
    const StoredRow& row = stored_[0];
    // The chain hashes the coding layer's exact bytes: this text must never change.
    EXPECT_EQ(row.kind, QByteArray(R"({"startedTask":{"title":"Build"}})"));
    EXPECT_EQ(row.id, QByteArray("01234567-89AB-CDEF-0123-456789ABCDEF"));
    EXPECT_EQ(row.workerID, QByteArray("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(row.taskID, QByteArray("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
    EXPECT_EQ(row.timestamp, QByteArray("2023-11-14 22:13:20.000"));
    EXPECT_EQ(row.prevHash, kGenesisText);
    const QByteArray firstHash =
        expectedEntryHash(QByteArray(32, '\0'), row.id, row.workerID, *row.taskID, row.kind, 1'700'000'000'000);
    EXPECT_EQ(row.entryHash, firstHash.toHex());

    // Without a task nothing is hashed in its place and the column is NULL.
    const StoredRow& next = stored_[1];
    EXPECT_FALSE(next.taskID.has_value());
    EXPECT_EQ(next.kind, QByteArray(R"({"idle":{}})"));
    EXPECT_EQ(next.prevHash, firstHash.toHex());
    EXPECT_EQ(next.entryHash, expectedEntryHash(firstHash, next.id, next.workerID, {}, next.kind, 1'700'000'001'000).toHex());
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(2));
}

TEST_F(EventStoreTest, timesAreRoundedToTheMillisecondBeforeHashingAndStoring)
{
    struct Case {
        double seconds;
        qint64 milliseconds;
        const char* text;
    };
    // Halves go away from zero; the values are exact in binary so the half is a real half.
    const Case cases[] = {
        {1'700'000'000.0625, 1'700'000'000'063, "2023-11-14 22:13:20.063"},
        {1'700'000'000.123'4, 1'700'000'000'123, "2023-11-14 22:13:20.123"},
        {1'700'000'000.999'9, 1'700'000'001'000, "2023-11-14 22:13:21.000"},
        {-0.0625, -63, "1969-12-31 23:59:59.937"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const WorkerEvent stored =
            runTask(store().append(makeEvent(WorkerEventKind::paused(), Date::fromUnixSeconds(c.seconds))));
        EXPECT_EQ(stored.timestamp, Date::fromUnixMilliseconds(c.milliseconds));
        const StoredRow row = rows().constLast();
        EXPECT_EQ(row.timestamp, QByteArray(c.text));
        EXPECT_EQ(row.entryHash, expectedEntryHash(QByteArray::fromHex(row.prevHash), row.id, row.workerID, {}, row.kind,
                                                   c.milliseconds)
                                     .toHex());
        // Read back, the event is exactly the one append returned.
        EXPECT_EQ(runTask(store().recentEvents(1)), QList<WorkerEvent>{stored});
    }
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(4));
}

TEST_F(EventStoreTest, aFailedAppendStoresNothingAndIsLoggedAsAnError)
{
    static QStringList criticals;
    criticals.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg)
            criticals.append(text);
    });
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

    const WorkerEvent first = runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart)));
    // The same event id again breaks the UNIQUE constraint inside the transaction.
    WorkerEvent duplicate = makeEvent(WorkerEventKind::idle(), kStart);
    duplicate.id = first.id;
    EXPECT_THROW(runTask(store().append(duplicate)), DatabaseError);
    // A time with no stored form fails before the database is touched.
    EXPECT_THROW(runTask(store().append(makeEvent(WorkerEventKind::idle(), Date::fromUnixSeconds(1e15)))), EncodingError);

    ASSERT_EQ(criticals.size(), 2);
    EXPECT_TRUE(criticals[0].startsWith(u"append: failed, the audit chain was not extended")) << criticals[0].toStdString();
    EXPECT_TRUE(criticals[0].contains(uuidText(first.id)));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM events"), 1);
    // The failed appends used no ordinal the chain depends on: the next one verifies.
    EXPECT_EQ(runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart))).ordinal, 2u);
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(2));
}

// ---------------------------------------------------------------------------------------
// Verification

TEST_F(EventStoreTest, everyKindOfTamperingIsFoundAtTheRightRow)
{
    const TamperingCase cases[] = {
        {"kind changed", u"UPDATE events SET kind = replace(kind, 'step', 'stop') WHERE ordinal = 3",
         ChainVerification::broken(3)},
        {"timestamp changed by a millisecond", u"UPDATE events SET timestamp = replace(timestamp, '.000', '.001') WHERE ordinal = 3",
         ChainVerification::broken(3)},
        {"timestamp in another form of the same instant",
         u"UPDATE events SET timestamp = replace(timestamp, ' ', 'T') WHERE ordinal = 3", ChainVerification::broken(3)},
        {"entry hash changed", u"UPDATE events SET entryHash = iif(substr(entryHash, 1, 1) = 'a', 'b', 'a') || substr(entryHash, 2) "
         u"WHERE ordinal = 3",
         ChainVerification::broken(3)},
        {"entry hash in upper case", u"UPDATE events SET entryHash = upper(entryHash) WHERE ordinal = 4",
         ChainVerification::broken(4)},
        {"previous hash changed", u"UPDATE events SET prevHash = iif(substr(prevHash, 1, 1) = 'a', 'b', 'a') || substr(prevHash, 2) "
         u"WHERE ordinal = 3",
         ChainVerification::broken(3)},
        {"id changed", u"UPDATE events SET id = lower(id) WHERE ordinal = 2", ChainVerification::broken(2)},
        {"worker changed", u"UPDATE events SET workerID = '00000000-0000-0000-0000-000000000000' WHERE ordinal = 5",
         ChainVerification::broken(5)},
        {"task removed", u"UPDATE events SET taskID = NULL WHERE ordinal = 2", ChainVerification::broken(2)},
        {"hashes wiped", u"UPDATE events SET entryHash = NULL WHERE ordinal = 5", ChainVerification::broken(5)},
        {"middle row deleted", u"DELETE FROM events WHERE ordinal = 3", ChainVerification::broken(4)},
        {"last row deleted", u"DELETE FROM events WHERE ordinal = 5", ChainVerification::intact(4)},
        {"row inserted at the end",
         u"INSERT INTO events (id, workerID, kind, timestamp, prevHash, entryHash) "
         u"SELECT '99999999-9999-9999-9999-999999999999', workerID, kind, timestamp, entryHash, entryHash "
         u"FROM events WHERE ordinal = 5",
         ChainVerification::broken(6)},
        {"first rows deleted", u"DELETE FROM events WHERE ordinal <= 2", ChainVerification::missingAnchor()},
        {"first previous hash changed", u"UPDATE events SET prevHash = '1' || substr(prevHash, 2) WHERE ordinal = 1",
         ChainVerification::missingAnchor()},
    };
    expectEachTamperingFound(cases, [this] { appendEvents(5); });
}

// Events seconds apart share their minute: a time changed only in its seconds or fraction,
// or written in a form the store never writes, still breaks the chain at its row.
TEST_F(EventStoreTest, timesWithinOneMinuteAreReadInFull)
{
    // Rows 1 to 5 at 22:13:20, 22:13:40, 22:14:00, 22:14:20 and 22:14:40.
    const TamperingCase cases[] = {
        {"the next minute written as second 60", u"UPDATE events SET timestamp = replace(timestamp, ':14:00.', ':13:60.') WHERE ordinal = 3",
         ChainVerification::broken(3)},
        {"second changed", u"UPDATE events SET timestamp = replace(timestamp, ':40.', ':41.') WHERE ordinal = 5",
         ChainVerification::broken(5)},
        {"a letter in the seconds", u"UPDATE events SET timestamp = replace(timestamp, ':40.', ':4x.') WHERE ordinal = 2",
         ChainVerification::broken(2)},
        {"a letter in the fraction", u"UPDATE events SET timestamp = replace(timestamp, '.000', '.00x') WHERE ordinal = 4",
         ChainVerification::broken(4)},
        {"another fraction separator", u"UPDATE events SET timestamp = replace(timestamp, '.000', ',000') WHERE ordinal = 4",
         ChainVerification::broken(4)},
        {"a longer fraction", u"UPDATE events SET timestamp = timestamp || '0' WHERE ordinal = 5", ChainVerification::broken(5)},
    };
    expectEachTamperingFound(cases, [this] {
        const WorkerID worker = WorkerID::random();
        for (int i = 0; i < 5; ++i)
            runTask(store().append(makeEvent(WorkerEventKind::progress(0.5, QStringLiteral("step")), kStart.addingSeconds(20.0 * i),
                                             std::nullopt, worker)));
        ASSERT_EQ(count(u"SELECT COUNT(*) FROM events WHERE ordinal = 3 AND timestamp = '2023-11-14 22:14:00.000'"), 1);
    });
}

TEST_F(EventStoreTest, anInsertedRowCopiedWithValidHashesStillBreaksTheChainAfterIt)
{
    appendEvents(4);
    // Forge a row between 2 and 3: correct for its own predecessor, but row 3 no longer
    // chains to what comes before it.
    const QList<StoredRow> before = rows();
    const StoredRow& two = before[1];
    sql(u"UPDATE events SET ordinal = ordinal + 10 WHERE ordinal >= 3");
    const QByteArray id("99999999-9999-9999-9999-999999999999");
    const QByteArray forged = expectedEntryHash(QByteArray::fromHex(two.entryHash), id, two.workerID, {}, two.kind,
                                                1'700'003'600'000 + 1);
    sql(u"INSERT INTO events (ordinal, id, workerID, kind, timestamp, prevHash, entryHash) VALUES (3, ?, ?, ?, ?, ?, ?)",
        {DatabaseValue::utf8(id), DatabaseValue::utf8(two.workerID), DatabaseValue::utf8(two.kind),
         QStringLiteral("2023-11-14 23:13:20.001"), DatabaseValue::utf8(two.entryHash),
         DatabaseValue::utf8(forged.toHex())});
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::broken(13));
}

// ---------------------------------------------------------------------------------------
// Pruning and clearing

TEST_F(EventStoreTest, pruningLeavesAnAnchorAndTheRestVerifies)
{
    ManualClock clock(kStart.addingSeconds(86400));
    const QList<WorkerEvent> events = appendEvents(5);

    // Before the oldest event: nothing goes and no anchor is written.
    EXPECT_EQ(runTask(store().prune(kStart.addingSeconds(-1), clock)), 0);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM chain_anchors"), 0);

    // Between the second and third event: the first two go behind one anchor.
    EXPECT_EQ(runTask(store().prune(kStart.addingSeconds(3600 * 1.5), clock)), 2);
    const auto anchor = side().read([](ReadTransaction& tx) {
        Statement r = tx.query(u"SELECT anchorOrdinal, anchorHash, prunedAt, prunedCount FROM chain_anchors");
        EXPECT_TRUE(r.step());
        return std::tuple(r.int64(0), r.text(1), r.text(2), r.int64(3));
    });
    EXPECT_EQ(std::get<0>(anchor), 2);
    EXPECT_EQ(std::get<1>(anchor).toLatin1(), rows().constFirst().prevHash);
    EXPECT_EQ(std::get<2>(anchor), QStringLiteral("2023-11-15 22:13:20.000"));
    EXPECT_EQ(std::get<3>(anchor), 2);
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(3));

    // The same cutoff again removes nothing more.
    EXPECT_EQ(runTask(store().prune(kStart.addingSeconds(3600 * 1.5), clock)), 0);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM chain_anchors"), 1);

    runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart.addingSeconds(3600 * 6))));
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(4));

    // Without its anchor the remaining chain leads nowhere.
    sql(u"DELETE FROM chain_anchors");
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::missingAnchor());
}

TEST_F(EventStoreTest, pruningPastTheNewestEventRemovesAllAndTheNextAppendChainsToTheAnchor)
{
    ManualClock clock;
    appendEvents(3);
    const QByteArray lastHash = rows().constLast().entryHash;
    EXPECT_EQ(runTask(store().prune(kStart.addingSeconds(86400), clock)), 3);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM events"), 0);
    EXPECT_EQ(count(u"SELECT anchorOrdinal FROM chain_anchors"), 3);
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(0));

    const WorkerEvent next = runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart.addingSeconds(90000))));
    EXPECT_EQ(next.ordinal, 4u);
    EXPECT_EQ(rows().constFirst().prevHash, lastHash);
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(1));
    // Nothing older than the cutoff at the head: the kept head's predecessor is gone already.
    EXPECT_EQ(runTask(store().prune(kStart.addingSeconds(86400), clock)), 0);
}

TEST_F(EventStoreTest, pruningRemovesOnlyTheLeadingRunOfOldEvents)
{
    ManualClock clock;
    for (double hours : {1.0, 5.0, 2.0, 6.0})
        runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart.addingSeconds(3600 * hours))));
    // The first event at or after the cutoff is the second row: the older third row stays.
    EXPECT_EQ(runTask(store().prune(kStart.addingSeconds(3600 * 4), clock)), 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM events"), 3);
    EXPECT_EQ(count(u"SELECT MIN(ordinal) FROM events"), 2);
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(3));
}

TEST_F(EventStoreTest, clearingTheTimelineStartsANewChainAboveEveryOrdinalUsed)
{
    EXPECT_EQ(runTask(store().clearTimeline()), 0);
    ManualClock clock;
    appendEvents(4);
    runTask(store().prune(kStart.addingSeconds(3600 * 1.5), clock));
    runTask(store().upsertWorker(Worker{}));
    ASSERT_TRUE(runTask(store().recordApprovalDecision({randomUuid(), QStringLiteral("approved"), QStringLiteral("user"), kStart,
                                                false, ApprovalDecisionRecord::Source::device, QStringLiteral("w"), {},
                                                QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("safe"), 1, {}})));

    EXPECT_EQ(runTask(store().clearTimeline()), 2);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM chain_anchors"), 0);
    EXPECT_EQ(runTask(store().storageCounts()), (EventStore::StorageCounts{0, 1, 1, 0}));

    const WorkerEvent next = runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart)));
    EXPECT_EQ(next.ordinal, 5u);
    EXPECT_EQ(rows().constFirst().prevHash, kGenesisText);
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(1));
}

// ---------------------------------------------------------------------------------------
// Recent events

TEST_F(EventStoreTest, recentEventsAreTheNewestInAscendingOrder)
{
    const QList<WorkerEvent> stored = appendEvents(6);
    EXPECT_EQ(runTask(store().recentEvents(3)), stored.mid(3));
    EXPECT_EQ(runTask(store().recentEvents(100)), stored);
    EXPECT_TRUE(runTask(store().recentEvents(0)).isEmpty());

    // A row whose id is no UUID is left out; a task id that is none reads as no task.
    sql(u"UPDATE events SET id = 'not-a-uuid' WHERE ordinal = 6");
    sql(u"UPDATE events SET taskID = 'nope' WHERE ordinal = 4");
    const QList<WorkerEvent> read = runTask(store().recentEvents(3));
    ASSERT_EQ(read.size(), 2);
    WorkerEvent withoutTask = stored[3];
    ASSERT_TRUE(withoutTask.taskID.has_value());
    withoutTask.taskID.reset();
    EXPECT_EQ(read[0], withoutTask);
    EXPECT_EQ(read[1].ordinal, 5u);

    // A kind that does not decode fails the read.
    sql(u"UPDATE events SET kind = '{\"noSuchKind\":{}}' WHERE ordinal = 5");
    EXPECT_THROW(runTask(store().recentEvents(3)), DecodingError);
}

// ---------------------------------------------------------------------------------------
// Migrations

TEST(EventStoreMigrationTest, aVersionOneDatabaseIsMigratedAndItsChainBackFilled)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.sqlite"));
    {
        const Database old = Database::open(path, {{QStringLiteral("PRAGMA journal_mode = WAL")}});
        EventStore::migrator().migrate(old, QStringLiteral("v1"));
        old.write([](WriteTransaction& tx) {
            const char16_t* insert = u"INSERT INTO events (id, workerID, taskID, kind, timestamp) VALUES (?, ?, ?, ?, ?)";
            tx.execute(insert, {QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"),
                                QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001"),
                                QStringLiteral("CCCCCCCC-0000-0000-0000-000000000001"),
                                QStringLiteral(R"({"startedTask":{"title":"Old"}})"), QStringLiteral("2023-01-01 00:00:00.500")});
            tx.execute(insert, {QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002"),
                                QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001"), nullptr,
                                QStringLiteral(R"({"idle":{}})"), QStringLiteral("2023-01-01 00:00:01.000")});
        });
        EXPECT_EQ(DatabaseMigrator::appliedMigrations(old), QStringList{QStringLiteral("v1")});
    }

    const EventStore store = runTask(EventStore::open(path));
    const Database side = Database::open(path);
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(side),
              (QStringList{QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v3")}));
    const auto hashes = side.read([](ReadTransaction& tx) {
        QList<std::pair<QByteArray, QByteArray>> out;
        Statement r = tx.query(u"SELECT prevHash, entryHash FROM events ORDER BY ordinal");
        while (r.step())
            out.append({r.utf8(0).toByteArray(), r.utf8(1).toByteArray()});
        return out;
    });
    const QByteArray first = expectedEntryHash(QByteArray(32, '\0'), "AAAAAAAA-0000-0000-0000-000000000001",
                                               "BBBBBBBB-0000-0000-0000-000000000001",
                                               "CCCCCCCC-0000-0000-0000-000000000001",
                                               R"({"startedTask":{"title":"Old"}})", 1'672'531'200'500);
    const QByteArray second = expectedEntryHash(first, "AAAAAAAA-0000-0000-0000-000000000002",
                                                "BBBBBBBB-0000-0000-0000-000000000001", {}, R"({"idle":{}})",
                                                1'672'531'201'000);
    ASSERT_EQ(hashes.size(), 2);
    EXPECT_EQ(hashes[0], std::pair(kGenesisText, first.toHex()));
    EXPECT_EQ(hashes[1], std::pair(first.toHex(), second.toHex()));
    EXPECT_EQ(runTask(store.verifyChain()), ChainVerification::intact(2));
    // The later tables exist and work.
    EXPECT_EQ(runTask(store.storageCounts()), (EventStore::StorageCounts{2, 0, 0, 0}));
    EXPECT_TRUE(runTask(store.pendingApprovals()).isEmpty());

    // New events chain onto the back-filled ones; a second opening migrates nothing.
    runTask(store.append(makeEvent(WorkerEventKind::idle(), kStart)));
    store.close();
    const EventStore again = runTask(EventStore::open(path));
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(side).size(), 3);
    EXPECT_EQ(runTask(again.verifyChain()), ChainVerification::intact(3));
}

TEST(EventStoreMigrationTest, aBackFilledRowWithAnUnreadableTimeIsReportedByVerification)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.sqlite"));
    {
        const Database old = Database::open(path);
        EventStore::migrator().migrate(old, QStringLiteral("v1"));
        old.write([](WriteTransaction& tx) {
            for (const char16_t* time : {u"2023-01-01 00:00:00.000", u"yesterday", u"2023-01-01 00:00:02.000"}) {
                tx.execute(u"INSERT INTO events (id, workerID, kind, timestamp) VALUES (?, ?, ?, ?)",
                           {randomUuid(), WorkerID::random(), QStringLiteral(R"({"idle":{}})"), QString::fromUtf16(time)});
            }
        });
    }
    const EventStore store = runTask(EventStore::open(path));
    EXPECT_EQ(runTask(store.verifyChain()), ChainVerification::broken(2));
}

// ---------------------------------------------------------------------------------------
// Workers and tasks

Worker makeWorker(const QString& name)
{
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    worker.runtime = QStringLiteral("claude");
    worker.lastEventAt = kStart;
    return worker;
}

WorkerTask makeTask(WorkerID workerID, const QString& title)
{
    WorkerTask task;
    task.id = TaskID::random();
    task.workerID = workerID;
    task.title = title;
    task.startedAt = kStart;
    return task;
}

TEST_F(EventStoreTest, workersAndTasksAreStoredReplacedAndDeleted)
{
    EXPECT_EQ(runTask(store().storageCounts()), (EventStore::StorageCounts{0, 0, 0, 0}));
    Worker alice = makeWorker(QStringLiteral("alice"));
    const Worker bob = makeWorker(QStringLiteral("bob"));
    runTask(store().upsertWorker(alice));
    runTask(store().upsertWorker(bob));
    alice.name = QStringLiteral("alice/2");
    runTask(store().upsertWorker(alice));
    const QList<Worker> workers = runTask(store().loadWorkers());
    ASSERT_EQ(workers.size(), 2);
    EXPECT_TRUE(workers.contains(alice));
    EXPECT_TRUE(workers.contains(bob));
    // Stored in the wire coding: "/" is not escaped.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM workers WHERE json LIKE '%\"alice/2\"%'"), 1);

    WorkerTask a1 = makeTask(alice.id, QStringLiteral("a1"));
    const WorkerTask a2 = makeTask(alice.id, QStringLiteral("a2"));
    const WorkerTask b1 = makeTask(bob.id, QStringLiteral("b1"));
    for (const WorkerTask& task : {a1, a2, b1})
        runTask(store().upsertTask(task));
    // A later upsert replaces the JSON but keeps the worker the row was first filed under.
    a1.workerID = bob.id;
    a1.title = QStringLiteral("moved");
    runTask(store().upsertTask(a1));
    EXPECT_TRUE(runTask(store().loadTasks()).contains(a1));
    EXPECT_EQ(runTask(store().loadTask(a1.id)), a1);
    EXPECT_EQ(runTask(store().loadTask(TaskID::random())), std::nullopt);
    EXPECT_EQ(side().read([&](ReadTransaction& tx) {
        return tx.textValue(u"SELECT workerID FROM tasks WHERE id = ?", {a1.id});
    }),
              alice.id.description());
    EXPECT_EQ(runTask(store().storageCounts()), (EventStore::StorageCounts{0, 0, 2, 3}));

    runTask(store().deleteTasks({}));
    runTask(store().deleteTasks({b1.id, TaskID::random()}));
    EXPECT_EQ(runTask(store().loadTasks()).size(), 2);

    // Deleting alice takes the tasks filed under her, a1 included.
    runTask(store().deleteWorker(alice.id));
    EXPECT_EQ(runTask(store().loadWorkers()), QList<Worker>{bob});
    EXPECT_TRUE(runTask(store().loadTasks()).isEmpty());
}

TEST_F(EventStoreTest, aStoredWorkerThatDoesNotDecodeHidesNoOther)
{
    const Worker good = makeWorker(QStringLiteral("good"));
    const WorkerTask task = makeTask(good.id, QStringLiteral("t"));
    runTask(store().upsertWorker(good));
    runTask(store().upsertTask(task));
    sql(u"INSERT INTO workers (id, json) VALUES ('X', '{\"name\": 3}')");
    sql(u"INSERT INTO workers (id, json) VALUES ('Y', 'not json')");
    sql(u"INSERT INTO tasks (id, workerID, json) VALUES ('Z', 'W', '{}')");
    EXPECT_EQ(runTask(store().loadWorkers()), QList<Worker>{good});
    EXPECT_EQ(runTask(store().loadTasks()), QList<WorkerTask>{task});
}

TEST_F(EventStoreTest, aDamagedEventsTableFailsItsOperationsWithTheDatabaseErrorAndNothingElse)
{
    appendEvents(20);
    const Worker worker = makeWorker(QStringLiteral("kept"));
    runTask(store().upsertWorker(worker));
    const auto [pageSize, eventsPage] = side().read([](ReadTransaction& tx) {
        return std::pair(*tx.int64Value(u"PRAGMA page_size"),
                         *tx.int64Value(u"SELECT rootpage FROM sqlite_master WHERE name = 'events'"));
    });
    // The last connection folds the log back into the file.
    m_side.reset();
    m_store.reset();
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek((eventsPage - 1) * pageSize));
        file.write(QByteArray(static_cast<qsizetype>(pageSize), '\x55'));
    }

    openStore(path());
    const auto expectCorrupt = [](const char* what, const std::function<void()>& body) {
        SCOPED_TRACE(what);
        try {
            body();
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.code(), DatabaseErrorCode::corrupt) << error.message().toStdString();
        }
    };
    expectCorrupt("verify", [&] { runTask(store().verifyChain()); });
    expectCorrupt("recent", [&] { runTask(store().recentEvents(5)); });
    expectCorrupt("append", [&] { runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart))); });
    expectCorrupt("prune", [&] { runTask(store().prune(kStart.addingSeconds(3600 * 3), ManualClock())); });
    // Every failure gave its connection back in a clean state: the other tables still serve.
    EXPECT_EQ(runTask(store().loadWorkers()), QList<Worker>{worker});
    runTask(store().upsertWorker(makeWorker(QStringLiteral("new"))));
    EXPECT_EQ(runTask(store().loadWorkers()).size(), 2);
}

// ---------------------------------------------------------------------------------------
// Concurrency

// One producer: appends `count` events one after the other, each awaited before the next.
QCoro::Task<QList<WorkerEvent>> produce(EventStore store, int producer, int count)
{
    QList<WorkerEvent> stored;
    const WorkerID worker = WorkerID::random();
    for (int i = 0; i < count; ++i) {
        // Named, not temporaries: GCC 12 destroys temporaries of a co_await expression twice.
        WorkerEvent event = makeEvent(WorkerEventKind::progress(i, QString::number(producer)), kStart.addingSeconds(i),
                                      std::nullopt, worker);
        QCoro::Task<WorkerEvent> appending = store.append(std::move(event));
        stored.append(co_await appending);
    }
    co_return stored;
}

struct VerifierLog {
    bool stop = false;
    int verifications = 0;
    bool sawBadResult = false;
};

// Verifies and reads while the producers run: every result is a whole committed chain.
QCoro::Task<void> verifyUntilStopped(EventStore store, VerifierLog* log)
{
    std::int64_t last = 0;
    while (!log->stop) {
        QCoro::Task<ChainVerification> verifying = store.verifyChain();
        const ChainVerification result = co_await verifying;
        QCoro::Task<QList<WorkerEvent>> reading = store.recentEvents(5);
        const QList<WorkerEvent> events = co_await reading;
        if (!result.isIntact() || result.count() < last)
            log->sawBadResult = true;
        for (qsizetype i = 1; i < events.size(); ++i) {
            if (events[i].ordinal <= events[i - 1].ordinal)
                log->sawBadResult = true;
        }
        last = result.count();
        ++log->verifications;
    }
}

TEST_F(EventStoreTest, concurrentProducersCommitInGroupsKeepingOrderAndTheChain)
{
    constexpr int kProducers = 20;
    constexpr int kEach = 25;
    VerifierLog log;
    auto verifier = verifyUntilStopped(store(), &log);
    std::vector<QCoro::Task<QList<WorkerEvent>>> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.push_back(produce(store(), p, kEach));
    // One more caller whose append fails in the middle of the drains: only it hears of it.
    std::vector<QList<WorkerEvent>> results;
    results.push_back(runTask(producers[0]));
    WorkerEvent duplicate = makeEvent(WorkerEventKind::idle(), kStart);
    duplicate.id = results[0].constFirst().id;
    EXPECT_THAT([&] { runTask(store().append(duplicate)); }, ThrowsDatabaseError(DatabaseErrorCode::constraint));
    for (int p = 1; p < kProducers; ++p)
        results.push_back(runTask(producers[static_cast<size_t>(p)]));

    QList<quint64> ordinals;
    for (const QList<WorkerEvent>& stored : results) {
        ASSERT_EQ(stored.size(), kEach);
        // Each producer's events are stored in the order it sent them.
        for (qsizetype i = 1; i < stored.size(); ++i)
            EXPECT_LT(stored[i - 1].ordinal, stored[i].ordinal);
        for (const WorkerEvent& event : stored)
            ordinals.append(event.ordinal);
    }
    log.stop = true;
    runTask(verifier);
    EXPECT_FALSE(log.sawBadResult);
    EXPECT_GT(log.verifications, 0);

    // Every event got its own ordinal, with no gap, and the chain links exactly as appends
    // one at a time would link it (recomputed here apart from the store's own code).
    std::sort(ordinals.begin(), ordinals.end());
    for (qsizetype i = 0; i < ordinals.size(); ++i)
        ASSERT_EQ(ordinals[i], static_cast<quint64>(i + 1));
    QByteArray previous(32, '\0');
    for (const StoredRow& row : rows()) {
        SCOPED_TRACE(row.ordinal);
        ASSERT_EQ(row.prevHash, previous.toHex());
        const QByteArray entry = expectedEntryHash(previous, row.id, row.workerID, row.taskID.value_or(QByteArray()),
                                                   row.kind, *dates::parseStoreMilliseconds(row.timestamp));
        ASSERT_EQ(row.entryHash, entry.toHex());
        previous = entry;
    }
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(kProducers * kEach));
}

TEST_F(EventStoreTest, closingWithQueuedAppendsFinishesOrRefusesEachOfThem)
{
    std::vector<QCoro::Task<QList<WorkerEvent>>> producers;
    for (int p = 0; p < 5; ++p)
        producers.push_back(produce(store(), p, 1));
    // Closing with refusal: the appends not yet run are refused and nothing half-done stays.
    store().close(StoreOwner::QueuedJobs::refuse);
    int stored = 0;
    for (auto& producer : producers) {
        try {
            stored += static_cast<int>(runTask(producer).size());
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.code(), DatabaseErrorCode::abort);
        }
    }
    EXPECT_THAT([&] { runTask(store().append(makeEvent(WorkerEventKind::idle(), kStart))); },
                ThrowsDatabaseError(DatabaseErrorCode::abort));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM events"), stored);

    // Closing by finishing: every queued append is stored and its caller gets it.
    openStore(m_dir.filePath(QStringLiteral("finish.sqlite")));
    std::vector<QCoro::Task<QList<WorkerEvent>>> finishing;
    for (int p = 0; p < 5; ++p)
        finishing.push_back(produce(store(), p, 1));
    store().close();
    for (auto& producer : finishing)
        EXPECT_EQ(runTask(producer).size(), 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM events"), 5);
    // With the test's own connection gone too, the clean close left no log behind.
    m_side.reset();
    EXPECT_FALSE(QFile::exists(path() + u"-wal"));
    EXPECT_FALSE(QFile::exists(path() + u"-shm"));
}

TEST_F(EventStoreTest, deletingManyTasksUsesAFewStatementTextsInOneTransaction)
{
    const WorkerID worker = WorkerID::random();
    QList<TaskID> ids;
    for (int i = 0; i < 200; ++i) {
        WorkerTask task = makeTask(worker, QString::number(i));
        runTask(store().upsertTask(task));
        ids.append(task.id);
    }
    // 150 ids: two full chunks and one of 22 padded to 32, all in one transaction.
    runTask(store().deleteTasks(ids.mid(0, 150)));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM tasks"), 50);
    const QList<WorkerTask> left = runTask(store().loadTasks());
    for (const WorkerTask& task : left)
        EXPECT_TRUE(ids.indexOf(task.id) >= 150);
    runTask(store().deleteTasks({ids[150]}));
    runTask(store().deleteTasks(ids.mid(151)));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM tasks"), 0);
}

TEST(EventStoreInMemoryTest, keepsTheSameSchemaWithoutAFile)
{
    const EventStore store = runTask(EventStore::openInMemory());
    for (int i = 0; i < 3; ++i)
        runTask(store.append(makeEvent(WorkerEventKind::idle(), kStart.addingSeconds(i))));
    EXPECT_EQ(runTask(store.verifyChain()), ChainVerification::intact(3));
    ManualClock clock;
    EXPECT_EQ(runTask(store.prune(kStart.addingSeconds(1.5), clock)), 2);
    EXPECT_EQ(runTask(store.verifyChain()), ChainVerification::intact(1));
    EXPECT_TRUE(runTask(store.pendingApprovals()).isEmpty());
    runTask(store.clearEverything());
    EXPECT_EQ(runTask(store.storageCounts()), (EventStore::StorageCounts{0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------
// Approval tables

ApprovalDecisionRecord makeDecision(Date decidedAt)
{
    ApprovalDecisionRecord record;
    record.requestID = randomUuid();
    record.verdict = QStringLiteral("approved");
    record.decidedBy = QStringLiteral("phone");
    record.decidedAt = decidedAt;
    record.biometricsSatisfied = true;
    record.source = ApprovalDecisionRecord::Source::macLocal;
    record.workerID = WorkerID::random().description();
    record.taskID = TaskID::random().description();
    record.title = QStringLiteral("Run tests");
    record.detail = QStringLiteral("ctest -j4");
    record.risk = QStringLiteral("caution");
    record.policyVersion = 7;
    record.matchedRuleID = QStringLiteral("rule-1");
    return record;
}

TEST_F(EventStoreTest, aDecisionIsRecordedOnceAndTheFirstStays)
{
    const ApprovalDecisionRecord first = makeDecision(kStart);
    ApprovalDecisionRecord later = first;
    later.verdict = QStringLiteral("rejected");
    later.source = ApprovalDecisionRecord::Source::expiry;
    EXPECT_TRUE(runTask(store().recordApprovalDecision(first)));
    EXPECT_FALSE(runTask(store().recordApprovalDecision(later)));
    EXPECT_EQ(runTask(store().approvalDecisions(10)), QList<ApprovalDecisionRecord>{first});

    // Absent optionals are NULL columns and read back absent.
    ApprovalDecisionRecord bare = makeDecision(kStart.addingSeconds(1));
    bare.taskID.reset();
    bare.matchedRuleID.reset();
    bare.biometricsSatisfied = false;
    EXPECT_TRUE(runTask(store().recordApprovalDecision(bare)));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM approval_decisions WHERE taskID IS NULL AND matchedRuleID IS NULL"), 1);
    EXPECT_EQ(runTask(store().approvalDecisions(1)), QList<ApprovalDecisionRecord>{bare});

    EXPECT_EQ(runTask(store().clearApprovalDecisions()), 2);
    EXPECT_TRUE(runTask(store().approvalDecisions(10)).isEmpty());
}

TEST_F(EventStoreTest, decisionsAreListedNewestFirstUpToTheLimitLeavingOutUnreadableRows)
{
    QList<ApprovalDecisionRecord> all;
    // Recorded out of time order, so the order comes from decidedAt.
    for (int i = 0; i < 300; ++i) {
        all.append(makeDecision(kStart.addingSeconds((i * 7919) % 300)));
        runTask(store().recordApprovalDecision(all.constLast()));
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.decidedAt > b.decidedAt; });
    EXPECT_EQ(runTask(store().approvalDecisions(200)), all.mid(0, 200));

    sql(u"UPDATE approval_decisions SET source = 'somewhere' WHERE requestID = ?", {all[0].requestID});
    sql(u"UPDATE approval_decisions SET requestID = 'nope' WHERE requestID = ?", {all[1].requestID});
    EXPECT_EQ(runTask(store().approvalDecisions(3)), QList<ApprovalDecisionRecord>{all[2]});
}

TEST(ApprovalDecisionRecordTest, everyFieldTakesPartInEqualityHashAndCoding)
{
    using Record = ApprovalDecisionRecord;
    quillmar::tests::checkFieldChanges<Record>(makeDecision(kStart), {
        {"requestID", [](Record& r) { r.requestID = quillmar::tests::sampleUuid(9); }},
        {"verdict", [](Record& r) { r.verdict += u'x'; }},
        {"decidedBy", [](Record& r) { r.decidedBy += u'x'; }},
        {"decidedAt", [](Record& r) { r.decidedAt = r.decidedAt.addingSeconds(1); }},
        {"biometricsSatisfied", [](Record& r) { r.biometricsSatisfied = !r.biometricsSatisfied; }},
        {"source", [](Record& r) { r.source = Record::Source::expiry; }},
        {"workerID", [](Record& r) { r.workerID += u'x'; }},
        {"taskID", [](Record& r) { r.taskID.reset(); }},
        {"title", [](Record& r) { r.title += u'x'; }},
        {"detail", [](Record& r) { r.detail += u'x'; }},
        {"risk", [](Record& r) { r.risk += u'x'; }},
        {"policyVersion", [](Record& r) { ++r.policyVersion; }},
        {"matchedRuleID", [](Record& r) { r.matchedRuleID.reset(); }},
    });
}

TEST(ApprovalDecisionRecordTest, codesWithItsFieldNamesAndLeavesOutAbsentOptionals)
{
    ApprovalDecisionRecord record = makeDecision(Date::fromUnixMilliseconds(1'700'000'000'250));
    record.requestID = *parseUuid(u"01234567-89ab-cdef-0123-456789abcdef");
    record.workerID = QStringLiteral("W");
    record.taskID.reset();
    EXPECT_EQ(encodeJson(record),
              QByteArray(R"({"biometricsSatisfied":true,"decidedAt":"2023-11-14T22:13:20.250Z","decidedBy":"phone",)"
                         R"("detail":"ctest -j4","matchedRuleID":"rule-1","policyVersion":7,)"
                         R"("requestID":"01234567-89AB-CDEF-0123-456789ABCDEF","risk":"caution","source":"macLocal",)"
                         R"("title":"Run tests","verdict":"approved","workerID":"W"})"));
    EXPECT_EQ(decodeJson<ApprovalDecisionRecord>(encodeJson(record)), record);
    EXPECT_THROW((void)decodeJson<ApprovalDecisionRecord>(QByteArray(encodeJson(record)).replace("macLocal", "laptop")),
                 DecodingError);
    EXPECT_EQ(enumFromRawValue<ApprovalDecisionRecord::Source>(u"interruptedByRestart"),
              ApprovalDecisionRecord::Source::interruptedByRestart);
    EXPECT_EQ(enumFromRawValue<ApprovalDecisionRecord::Source>(u"Device"), std::nullopt);
}

PendingApprovalRecord makePending(Date createdAt, std::optional<WorkSessionID> session = std::nullopt)
{
    ApprovalRequest request;
    request.id = randomUuid();
    request.workerID = WorkerID::random();
    request.title = QStringLiteral("Write /etc/hosts");
    request.detail = QStringLiteral("echo x > /etc/hosts");
    request.risk = RiskLevel::critical;
    request.createdAt = createdAt;
    return {request, PendingApprovalRecord::Origin::agent, session};
}

TEST(PendingApprovalRecordTest, everyFieldTakesPartInEqualityHashAndCoding)
{
    using Record = PendingApprovalRecord;
    quillmar::tests::checkFieldChanges<Record>(makePending(kStart, WorkSessionID::random()), {
        {"request", [](Record& r) { r.request.title += u'x'; }},
        {"origin", [](Record& r) { r.origin = Record::Origin::authority; }},
        {"sessionID", [](Record& r) { r.sessionID.reset(); }},
    });
}

TEST_F(EventStoreTest, pendingApprovalsAreKeptByRequestAndListedOldestFirst)
{
    const PendingApprovalRecord late = makePending(kStart.addingSeconds(60), WorkSessionID::random());
    PendingApprovalRecord early = makePending(kStart);
    runTask(store().savePendingApproval(late));
    runTask(store().savePendingApproval(early));
    EXPECT_EQ(runTask(store().pendingApprovals()), (QList<PendingApprovalRecord>{early, late}));

    // Saving the same request again replaces its row whole, its time included.
    early.origin = PendingApprovalRecord::Origin::authority;
    early.request.createdAt = kStart.addingSeconds(120);
    runTask(store().savePendingApproval(early));
    EXPECT_EQ(runTask(store().pendingApprovals()), (QList<PendingApprovalRecord>{late, early}));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM pending_approvals"), 2);

    // A payload that does not decode is left out and stays in the table.
    sql(u"INSERT INTO pending_approvals (requestID, workerID, raisedAt, payload) VALUES ('A', 'B', '2000-01-01 00:00:00.000', '{')");
    EXPECT_EQ(runTask(store().pendingApprovals()), (QList<PendingApprovalRecord>{late, early}));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM pending_approvals"), 3);

    runTask(store().removePendingApproval(late.request.id));
    runTask(store().removePendingApproval(randomUuid()));
    EXPECT_EQ(runTask(store().pendingApprovals()), QList<PendingApprovalRecord>{early});

    // Clearing everything else leaves waiting approvals for the restart reconciliation.
    runTask(store().clearEverything());
    EXPECT_EQ(runTask(store().pendingApprovals()), QList<PendingApprovalRecord>{early});
    runTask(store().clearPendingApprovals());
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM pending_approvals"), 0);
}

TEST_F(EventStoreTest, aPendingRowHoldsItsColumnsAndThePlainJsonPayload)
{
    const PendingApprovalRecord record = makePending(Date::fromReferenceSeconds(100.5));
    runTask(store().savePendingApproval(record));
    const auto row = side().read([](ReadTransaction& tx) {
        Statement r = tx.query(u"SELECT requestID, workerID, raisedAt, payload FROM pending_approvals");
        EXPECT_TRUE(r.step());
        return std::tuple(r.text(0), r.text(1), r.text(2), r.text(3));
    });
    EXPECT_EQ(std::get<0>(row), uuidText(record.request.id));
    EXPECT_EQ(std::get<1>(row), record.request.workerID.description());
    EXPECT_EQ(std::get<2>(row), QStringLiteral("2001-01-01 00:01:40.500"));
    const QString payload = std::get<3>(row);
    EXPECT_TRUE(payload.contains(u"\"createdAt\":100.5")) << payload.toStdString();
    EXPECT_TRUE(payload.contains(u"\\/etc\\/hosts")) << payload.toStdString();
    EXPECT_FALSE(payload.contains(u"sessionID"));
    EXPECT_EQ(EventStore::pendingApprovalPayload(record), payload);
}

// ---------------------------------------------------------------------------------------
// Credentials

// Each kind of credential, put in each text the store keeps, reaches neither the database
// nor its log in the clear; the chain still verifies and what the store answers is redacted.
TEST_F(EventStoreTest, noCredentialReachesTheFileInTheClear)
{
    const QStringList secrets = {u"sk-ant-api03-Q7vT2xKp9LmN4bR8cW1zY6hJ"_s, u"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5"_s,
                                 u"hunter2Hunter2"_s};
    const QString carrier = u"curl -H 'Authorization: Bearer "_s + secrets[1] + u"' https://alice:"_s + secrets[2]
                            + u"@git.example.com/x --key "_s + secrets[0];
    const WorkerID worker = WorkerID::random();

    // Where each copy was put.
    const WorkerEvent tool = runTask(
        store().append(makeEvent(WorkerEventKind::toolInvoked(u"t1"_s, u"Bash"_s, carrier), kStart, std::nullopt, worker)));
    const WorkerEvent started =
        runTask(store().append(makeEvent(WorkerEventKind::startedTask(carrier), kStart.addingSeconds(1), std::nullopt, worker)));
    runTask(store().append(makeEvent(WorkerEventKind::unknown(u"Approval reject: "_s + carrier), kStart.addingSeconds(2),
                                     std::nullopt, worker)));
    runTask(store().upsertTask(makeTask(worker, carrier)));
    ApprovalDecisionRecord decision = makeDecision(kStart);
    decision.title = carrier;
    decision.detail = carrier;
    EXPECT_TRUE(runTask(store().recordApprovalDecision(decision)));
    PendingApprovalRecord pending = makePending(kStart);
    pending.request.title = carrier;
    pending.request.detail = carrier;
    runTask(store().savePendingApproval(pending));

    for (const QString& suffix : {u""_s, u"-wal"_s}) {
        QFile file(path() + suffix);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << suffix.toStdString();
        const QByteArray bytes = file.readAll();
        for (const QString& secret : secrets)
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString() << " in quillmar.sqlite" << suffix.toStdString();
    }
    EXPECT_EQ(runTask(store().verifyChain()), ChainVerification::intact(3));

    const QString expected = u"curl -H 'Authorization: \u2039redacted: bearer token\u203a' \u2039redacted: credential "
                             u"in URL\u203agit.example.com/x --key \u2039redacted: Anthropic key\u203a"_s;
    EXPECT_EQ(tool.kind, WorkerEventKind::toolInvoked(u"t1"_s, u"Bash"_s, expected));
    EXPECT_EQ(started.kind, WorkerEventKind::startedTask(expected));
    EXPECT_EQ(runTask(store().recentEvents(3)).constLast().kind, WorkerEventKind::unknown(u"Approval reject: "_s + expected));
    EXPECT_EQ(runTask(store().loadTasks()).constFirst().title, expected);
    const ApprovalDecisionRecord kept = runTask(store().approvalDecisions(1)).constFirst();
    EXPECT_EQ(kept.detail, expected);
    EXPECT_EQ(kept.title, expected);
    EXPECT_EQ(runTask(store().pendingApprovals()).constFirst().request.detail, expected);
}

TEST(ChainVerificationTest, eachResultHasItsStatusLine)
{
    EXPECT_EQ(ChainVerification::intact(0).statusLine(), QStringLiteral("Audit log intact \u2014 0 chained events"));
    EXPECT_EQ(ChainVerification::intact(1200).statusLine(), QStringLiteral("Audit log intact \u2014 1200 chained events"));
    EXPECT_EQ(ChainVerification::broken(18446744073709551615ULL).statusLine(),
              QStringLiteral("\u26A0\uFE0F Audit log TAMPERED at event #18446744073709551615"));
    EXPECT_EQ(ChainVerification::missingAnchor().statusLine(),
              QStringLiteral("\u26A0\uFE0F Audit log anchor missing \u2014 chain unverifiable"));
}

} // namespace eventstore_tests
