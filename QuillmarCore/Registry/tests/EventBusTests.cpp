/*
 * Runs an event bus over a real event store in a temporary SQLite file, so publishes pass through
 * the store's append before their outcome is checked. The fixture opens the store, then the bus
 * over it, and can open a second connection to the same file to install triggers that refuse
 * inserts. Tests block on each coroutine with `runTask` and compare three views of the same
 * events: what `publish` returned, what a subscription holds and what the store reads back. Failed
 * appends are also observed through a process-wide Qt message handler, swapped in for one test.
 */
#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"

#include "models/Coding/Uuid.h"
#include "models/Workers/WorkerEvent.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTemporaryDir>

#include <mutex>
#include <thread>

using namespace quillmar;
using namespace quillmar::database;
using namespace quillmar::eventstore;
using namespace quillmar::registry;
using quillmar::tests::runTask;

namespace eventbus_tests {

const Date kStart = Date::fromUnixMilliseconds(1'700'000'000'000);

// Every call makes a new event id, and a new worker unless one is passed. The ordinal is 0 until
// an append succeeds, so a 0 in a result means the event was not stored.
WorkerEvent makeEvent(int i, WorkerID worker = WorkerID::random())
{
    // A time with a fraction of a millisecond, which the store rounds away.
    return WorkerEvent{randomUuid(), worker, std::nullopt, WorkerEventKind::progress(i / 100.0),
                       kStart.addingSeconds(i + 0.0004), 0};
}

// Collects the error lines logged while it lives, from any thread.
class ErrorLog {
public:
    ErrorLog() : m_previous(qInstallMessageHandler(&ErrorLog::handle)) {}
    ~ErrorLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return store();
    }

private:
    // The mutex and the lines are static because Qt calls a plain function that has no instance to
    // reach. Lines therefore outlive an instance until `clear` is called.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& store()
    {
        static QStringList lines;
        return lines;
    }
    // May run on whichever thread logs, hence the lock. Messages below critical are dropped, and
    // nothing is passed on to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtCriticalMsg) {
            std::lock_guard lock(mutex());
            store().append(text);
        }
    }
    QtMessageHandler m_previous;

public:
    static void clear()
    {
        std::lock_guard lock(mutex());
        store().clear();
    }
};

class EventBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("quillmar.sqlite"));
        m_store = runTask(EventStore::open(m_path));
        m_bus.emplace(*m_store);
    }
    // Goes through its own connection, opened on first use, so a test can change the schema
    // underneath the open store.
    void sql(QStringView statement)
    {
        if (!m_side)
            m_side = Database::open(m_path);
        m_side->write([&](WriteTransaction& tx) { tx.execute(statement); });
    }
    // The limit lies far above the 1100 events of the largest test, so nothing is cut off.
    QList<WorkerEvent> stored() { return runTask(m_store->recentEvents(100'000)); }

    // Declared first and so destroyed last: the bus, the store and the side connection are gone
    // before the directory is deleted.
    QTemporaryDir m_dir;
    QString m_path;
    std::optional<EventStore> m_store;
    std::optional<EventBus> m_bus;
    std::optional<Database> m_side;
};

TEST_F(EventBusTest, withoutSubscribersPublishStillAppendsAndReturnsTheStoredEvent)
{
    const WorkerEvent event = makeEvent(1);
    const WorkerEvent published = runTask(m_bus->publish(event));
    EXPECT_EQ(published.ordinal, 1u);
    EXPECT_EQ(published.id, event.id);
    // The event went in at 1'700'000'001'000.4 ms; the returned copy carries the rounded time,
    // equal to what a later read gives.
    EXPECT_EQ(published.timestamp, Date::fromUnixMilliseconds(1'700'000'001'000));
    EXPECT_EQ(stored(), QList<WorkerEvent>{published});
}

TEST_F(EventBusTest, subscribersReceiveLaterEventsInPublishOrderWithTheirOrdinals)
{
    runTask(m_bus->publish(makeEvent(0)));
    EventSubscription first = m_bus->subscribe();
    EventSubscription second = m_bus->subscribe();
    EXPECT_EQ(m_bus->subscriberCount(), 2);
    QList<WorkerEvent> published;
    for (int i = 1; i <= 5; ++i)
        published.append(runTask(m_bus->publish(makeEvent(i))));

    const QList<WorkerEvent> got = first.takeAll();
    EXPECT_EQ(got, published);
    EXPECT_EQ(second.takeAll(), published);
    ASSERT_EQ(got.size(), 5);
    // The event published before the subscriptions took ordinal 1, so the five received ones run
    // from 2 to 6.
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].ordinal, static_cast<quint64>(i + 2));
    EXPECT_FALSE(first.next().has_value());
}

TEST_F(EventBusTest, aPublishQueuedBeforeTheSubscriptionNeverReachesIt)
{
    // The publish is started before the subscription but awaited after it: the moment of the call
    // decides who receives the event, not the moment the append completes.
    QCoro::Task<WorkerEvent> earlier = m_bus->publish(makeEvent(1));
    EventSubscription late = m_bus->subscribe();
    const WorkerEvent first = runTask(earlier);
    const WorkerEvent second = runTask(m_bus->publish(makeEvent(2)));
    EXPECT_EQ(first.ordinal, 1u);
    EXPECT_EQ(late.takeAll(), QList<WorkerEvent>{second});
}

TEST_F(EventBusTest, aConsumerThatNeverReadKeepsTheNewest1024Events)
{
    EventSubscription idle = m_bus->subscribe();
    QList<WorkerEvent> published;
    for (int i = 0; i < 1100; ++i)
        published.append(runTask(m_bus->publish(makeEvent(i))));
    // With a limit of 1024, 1100 events push out the oldest 76. The first delivery is
    // `published[76]` and reports those 76, the next one reports 0, and the remaining 1022 start
    // at index 78.
    EXPECT_EQ(idle.pending(), EventBus::kBufferLimit);
    EXPECT_EQ(idle.droppedCount(), 1100u - EventBus::kBufferLimit);
    const EventSubscription::Delivery first = idle.nextCountingDrops();
    EXPECT_EQ(first.event, published.value(1100 - EventBus::kBufferLimit));
    EXPECT_EQ(first.droppedBefore, 1100u - EventBus::kBufferLimit);
    EXPECT_EQ(idle.nextCountingDrops().droppedBefore, 0u);
    EXPECT_EQ(idle.takeAll(), published.mid(1100 - EventBus::kBufferLimit + 2));
}

TEST_F(EventBusTest, releasingTheBusEndsTheStreamAndWakesTheConsumerKeepingWhatIsUndelivered)
{
    EventSubscription subscription = m_bus->subscribe();
    int wakes = 0;
    subscription.setWakeUp([&] { ++wakes; });
    const WorkerEvent published = runTask(m_bus->publish(makeEvent(1)));
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(subscription.isEnded());
    m_bus.reset();
    // The end of the stream wakes the consumer once more, so it learns of it without polling.
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(subscription.isEnded());
    EXPECT_EQ(subscription.next(), published);
}

TEST_F(EventBusTest, aFailedAppendIsLoggedCountedAndTheEventDeliveredUnchanged)
{
    ErrorLog log;
    // Must come before the publish, since the collected lines are shared by all instances.
    ErrorLog::clear();
    EventSubscription subscription = m_bus->subscribe();
    sql(u"CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    const WorkerEvent event = makeEvent(7);
    const WorkerEvent returned = runTask(m_bus->publish(event));
    // Full equality shows that the event comes back with its unrounded time and ordinal 0, as no
    // stored form exists.
    EXPECT_EQ(returned, event);
    EXPECT_EQ(subscription.takeAll(), QList<WorkerEvent>{event});
    EXPECT_EQ(m_bus->failedAppendCount(), 1u);
    const QStringList lines = log.lines();
    EXPECT_THAT(lines, ::testing::Contains(::testing::Truly([](const QString& line) {
                    return line.startsWith(u"[EventBus] append FAILED (audit chain not extended): ") &&
                           line.contains(u"disk says no");
                })));
    EXPECT_TRUE(stored().isEmpty());

    sql(u"DROP TRIGGER refuse");
    const WorkerEvent next = runTask(m_bus->publish(makeEvent(8)));
    // The refused append used up no ordinal: the first event that is stored still gets 1.
    EXPECT_EQ(next.ordinal, 1u);
    EXPECT_EQ(subscription.takeAll(), QList<WorkerEvent>{next});
    EXPECT_EQ(m_bus->failedAppendCount(), 1u);
}

TEST_F(EventBusTest, aReleasedSubscriptionIsForgotten)
{
    EventSubscription kept = m_bus->subscribe();
    std::optional<EventSubscription> released(m_bus->subscribe());
    EXPECT_EQ(m_bus->subscriberCount(), 2);
    released.reset();
    EXPECT_EQ(m_bus->subscriberCount(), 1);
    const WorkerEvent event = runTask(m_bus->publish(makeEvent(1)));
    EXPECT_EQ(kept.takeAll(), QList<WorkerEvent>{event});

    // A subscription that outlives its bus just stops receiving.
    m_bus.reset();
    EXPECT_FALSE(kept.next().has_value());
}

TEST_F(EventBusTest, publishersOnFourThreadsDeliverInChainOrderAndKeepTheChainIntact)
{
    EventSubscription first = m_bus->subscribe();
    EventSubscription second = m_bus->subscribe();
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            const WorkerID worker = WorkerID::random();
            for (int i = 0; i < kEach; ++i)
                (void)runTask(m_bus->publish(makeEvent(t * kEach + i, worker)));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // The interleaving of the threads is not fixed, so the expected order is read from the store;
    // both subscriptions must match it exactly.
    const QList<WorkerEvent> chain = stored();
    ASSERT_EQ(chain.size(), kThreads * kEach);
    EXPECT_EQ(first.takeAll(), chain);
    EXPECT_EQ(second.takeAll(), chain);
    EXPECT_EQ(runTask(m_store->verifyChain()), ChainVerification::intact(kThreads * kEach));
}

} // namespace eventbus_tests
