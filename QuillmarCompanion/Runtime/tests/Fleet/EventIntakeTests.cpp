// The worker event intake over the real bus, store and registry.

#include "QuillmarCompanion/Runtime/Fleet/EventIntake.h"

#include "HubFixture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <limits>


namespace quillmar::runtime::tests {
namespace {

using namespace std::chrono_literals;
using quillmar::tests::runWithin;

QCoro::Task<void> sleepUntil(std::function<bool()> done)
{
    while (!done())
        co_await QCoro::sleepFor(2ms);
}

class EventIntakeTest : public ::testing::Test, protected HubFixture {
protected:
    void SetUp() override
    {
        openStores();
        worker = makeWorker(QStringLiteral("ada"));
        registry->upsertWorker(worker);
    }
    WorkerEvent event(WorkerEventKind kind, std::optional<TaskID> task = std::nullopt)
    {
        return WorkerEvent{QUuid::createUuid(), worker.id, task, std::move(kind), clock.now(), 0};
    }
    WorkerEvent publish(WorkerEvent e) { return runWithin(bus->publish(std::move(e))); }
    void waitForEvents(qsizetype count)
    {
        runWithin(sleepUntil([&] { return broadcaster->events.size() >= count; }), 20s);
    }
    // Published a second after the last (so that the fold changes the registry) and taken
    // through the whole chain.
    void publishAndFold(WorkerEventKind kind)
    {
        clock.advanceSeconds(1);
        const qsizetype before = broadcaster->events.size();
        publish(event(std::move(kind)));
        waitForEvents(before + 1);
    }
    // What a snapshot built from the store now would hold.
    QList<WorkerEvent> storesNewest() const
    {
        return runWithin(stores().store()->recentEvents(FleetService::kSnapshotRecentEvents));
    }
    void endIntake(QCoro::Task<void>& intake)
    {
        bus.reset();
        stores().setBus(nullptr);
        runWithin(std::move(intake));
    }
    Worker worker;
};

TEST_F(EventIntakeTest, eachEventRunsTheWholeChainInOrderAndStampsTheSync)
{
    QCoro::Task<void> intake = runEventIntake(*bus, &fleet());
    clock.advanceSeconds(5);
    const Date at = clock.now();
    // A note changes nothing in the registry: no snapshot, but the rest of the chain runs.
    const WorkerEvent first = publish(event(WorkerEventKind::progress(10, QStringLiteral("note"))));
    const WorkerEvent second = publish(event(WorkerEventKind::startedTask(QStringLiteral("Build"))));
    waitForEvents(2);
    const QString host = u"host@" + QString::number(at.unixSeconds());
    QStringList expected;
    for (const WorkerEvent& e : {first, second}) {
        const QString n = QString::number(e.ordinal);
        expected += {u"event " + n, u"toolchain " + n, u"usage " + n, u"lease " + n, host + u" " + n};
    }
    EXPECT_EQ(*calls, expected);
    EXPECT_LT(first.ordinal, second.ordinal);
    EXPECT_EQ(fleet().lastSyncAt(), at);
    // Only the task start changed the registry, and its snapshot was applied, not sent.
    EXPECT_EQ(fleet().activeTasks().size(), 1);
    EXPECT_TRUE(broadcaster->snapshots.isEmpty());

    bus.reset();
    stores().setBus(nullptr);
    runWithin(std::move(intake));
}

TEST_F(EventIntakeTest, anEventOfAnUnknownWorkerIsStillSentAndStamped)
{
    QCoro::Task<void> intake = runEventIntake(*bus, &fleet());
    const std::uint64_t version = registry->snapshotVersion();
    WorkerEvent stranger = event(WorkerEventKind::startedTask(QStringLiteral("x")));
    stranger.workerID = WorkerID::random();
    publish(stranger);
    waitForEvents(1);
    EXPECT_EQ(registry->snapshotVersion(), version);
    EXPECT_TRUE(fleet().lastSyncAt().has_value());
    bus.reset();
    stores().setBus(nullptr);
    runWithin(std::move(intake));
}

TEST_F(EventIntakeTest, eventsDroppedByTheBusAreReadBackFromTheStoreAndRunFirst)
{
    QCoro::Task<void> intake = runEventIntake(*bus, &fleet());
    RuntimeLogCapture log;
    const TaskID task = TaskID::random();
    // The intake is held in the chain of a first event while 1 100 more are published: the
    // bus drops the oldest 76, among them the start and the finish of the task.
    broadcaster->holdEvents = true;
    publish(event(WorkerEventKind::progress(0)));
    waitForEvents(1);
    QList<WorkerEvent> events{event(WorkerEventKind::startedTask(QStringLiteral("Build")), task),
                              event(WorkerEventKind::finishedTask(true), task)};
    for (int i = 2; i < 1100; ++i)
        events.append(event(WorkerEventKind::progress(i % 100)));
    for (WorkerEvent& e : events)
        publish(std::move(e));
    broadcaster->holdEvents = false;
    waitForEvents(1101);

    QList<quint64> ordinals;
    for (const WorkerEvent& e : broadcaster->events)
        ordinals.append(e.ordinal);
    QList<quint64> expected;
    for (quint64 i = ordinals.first(); i < ordinals.first() + 1101; ++i)
        expected.append(i);
    EXPECT_EQ(ordinals, expected);
    // The finished task does not stay running.
    EXPECT_TRUE(fleet().activeTasks().isEmpty());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("warning event intake: 76 events dropped by the bus, 76 read back from the store")});
    // The events read back took their places in the mirror's newest events.
    publishAndFold(WorkerEventKind::startedTask(QStringLiteral("Next")));
    EXPECT_EQ(fleet().recentEvents(), storesNewest());

    endIntake(intake);
}

// The fold keeps the newest stored events itself instead of reading them for every event:
// after each fold they are what a read of the store gives, through the texts and numbers the
// store's coding carries and past the window's length.
TEST_F(EventIntakeTest, afterEveryFoldTheMirrorsNewestEventsAreTheStoresOwn)
{
    QCoro::Task<void> intake = runEventIntake(*bus, &fleet());
    WorkerUsage usage;
    usage.costUSD = 0.1 + 0.2;
    usage.inputTokens = std::numeric_limits<qint64>::max();
    usage.model = QStringLiteral("m\u00e9\"/\n");
    const QList<WorkerEventKind> kinds{
        WorkerEventKind::startedTask(QStringLiteral("Bau \U0001F6A7 \u0001 \"quoted\"")),
        WorkerEventKind::progress(100.0 / 3, QStringLiteral("a third")),
        WorkerEventKind::progress(1e-7),
        WorkerEventKind::usageUpdated(usage),
        WorkerEventKind::toolInvoked(QStringLiteral("t1"), QStringLiteral("Bash"), QString()),
        WorkerEventKind::error(QString(2000, u'x')),
        WorkerEventKind::finishedTask(false, QStringLiteral("line\r\nnext"), std::nullopt, std::nullopt, true),
    };
    for (int i = 0; i < 130; ++i) {
        SCOPED_TRACE(i);
        publishAndFold(kinds[i % kinds.size()]);
        EXPECT_EQ(fleet().recentEvents(), storesNewest());
        if (HasFailure())
            break;
    }
    EXPECT_EQ(fleet().recentEvents().size(), FleetService::kSnapshotRecentEvents);
    endIntake(intake);
}

TEST_F(EventIntakeTest, aPruneMakesTheNextFoldReadTheStoresNewestAgain)
{
    QCoro::Task<void> intake = runEventIntake(*bus, &fleet());
    publishAndFold(WorkerEventKind::startedTask(QStringLiteral("Old")));
    publishAndFold(WorkerEventKind::progress(50));
    clock.advanceSeconds(200 * 86400);
    runWithin(runtime->approvals().pruneExpiredEvents());
    EXPECT_EQ(storesNewest().size(), 0);

    publishAndFold(WorkerEventKind::progress(60));
    EXPECT_EQ(fleet().recentEvents(), storesNewest());
    EXPECT_EQ(fleet().recentEvents().size(), 1);
    endIntake(intake);
}

// Events stored through a new bus before its intake began reach no fold: the mirror has them
// from the store.
TEST_F(EventIntakeTest, eventsANewBusStoredBeforeItsIntakeBeganAreInTheMirror)
{
    QCoro::Task<void> first = runEventIntake(*bus, &fleet());
    publishAndFold(WorkerEventKind::startedTask(QStringLiteral("Build")));
    endIntake(first);

    bus = std::make_shared<registry::EventBus>(*stores().store());
    stores().setBus(bus);
    clock.advanceSeconds(1);
    publish(event(WorkerEventKind::progress(10, QStringLiteral("unseen"))));
    QCoro::Task<void> second = runEventIntake(*bus, &fleet());
    publishAndFold(WorkerEventKind::progress(20));
    EXPECT_EQ(fleet().recentEvents(), storesNewest());
    EXPECT_EQ(fleet().recentEvents().size(), 3);
    endIntake(second);
}

TEST_F(EventIntakeTest, onceTheRuntimeIsGoneEventsAreDroppedUntilTheStreamEnds)
{
    QCoro::Task<void> intake = runEventIntake(*bus, &fleet());
    publish(event(WorkerEventKind::progress(1)));
    waitForEvents(1);
    runtime.reset();
    publish(event(WorkerEventKind::progress(2)));
    publish(event(WorkerEventKind::progress(3)));
    runWithin(sleepUntil([] { return true; }));
    EXPECT_EQ(broadcaster->events.size(), 1);
    bus.reset();
    runWithin(std::move(intake));
}

TEST(EventIntakeRead, missedEventsWithoutAStoreOrOrdinalAreNone)
{
    EXPECT_TRUE(runWithin(readMissedEvents(std::nullopt, 3, 10, 0)).isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
