// The schedule half of the supervisor's tick: how long it sleeps for the next wake, a tick
// with nothing due, and one with a schedule due in five seconds.

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorScheduleTick.h"

#include "SupervisorHoldingFixture.h"

namespace quillmar::tests {
namespace tick_tests {

using namespace holding;
using supervisor::SupervisorApprovals;
using supervisor::SupervisorScheduleTick;
namespace Projection = supervisor::SupervisorProjection;

TEST(SupervisorProjection, SleepIntervalKeepsWithinTheFloorAndTheCeiling)
{
    const Date now = Date::fromUnixSeconds(1'700'000'000.0);
    const struct {
        std::optional<double> wakeIn;
        // Without a wake the ceiling of 300 holds. A wake 0.2 seconds off or 30 seconds past gives
        // the floor of 1, 299.5 passes unchanged, and 7200 is cut to 300.
        double seconds;
    } cases[] = {{std::nullopt, 300}, {0.2, 1}, {-30, 1}, {5, 5}, {299.5, 299.5}, {7200, 300}};
    for (const auto& c : cases) {
        const std::optional<Date> wake = c.wakeIn ? std::optional(now.addingSeconds(*c.wakeIn)) : std::nullopt;
        EXPECT_DOUBLE_EQ(Projection::sleepInterval(wake, now, 1, 300), c.seconds) << c.wakeIn.value_or(-1);
    }
}

// Members are destroyed in reverse order, so the tick goes before the approvals and the holding it
// was built from. The hooks read this object's fields at each call, which lets a test change them
// between ticks.
class ScheduleTickTest : public ::testing::Test {
protected:
    ScheduleTickTest()
    {
        approvals.emplace(h.gateway, h.store, h.family.identity.machineID, h.family.identity.deviceID, h.clock,
                          SupervisorApprovals::Hooks{});
        hooks.publishSnapshot = h.snapshotHook();
        hooks.sweepStuckSteps = [this](Date) { return swept; };
        hooks.offerLimitResets = [this](Date) -> QCoro::Task<void> {
            ++offers;
            co_return;
        };
        tick.emplace(*approvals, h.store, h.clock, hooks);
    }

    Holding h;
    std::optional<SupervisorApprovals> approvals;
    SupervisorScheduleTick::Hooks hooks;
    std::optional<SupervisorScheduleTick> tick;
    bool swept = false;
    int offers = 0;
};

TEST_F(ScheduleTickTest, ATickWithNothingDueChangesNothing)
{
    EXPECT_EQ(runWithin(tick->tick(h.clock.now())), SupervisorScheduleTick::kMaximumSleep);
    EXPECT_EQ(h.snapshots, 0);
    EXPECT_TRUE(tick->dueNow().isEmpty());
    // The offer of limit resets is made on a tick even when no schedule is due.
    EXPECT_EQ(offers, 1);

    swept = true;
    EXPECT_EQ(runWithin(tick->tick(h.clock.now())), SupervisorScheduleTick::kMaximumSleep);
    // The total is 1 because the first tick published nothing; the moved step alone causes a
    // snapshot, with no schedule due.
    EXPECT_EQ(h.snapshots, 1) << "a moved step is news for the phone";
}

TEST_F(ScheduleTickTest, AScheduleDueInFiveSecondsWakesTheLoopThen)
{
    WorkSession session;
    session.id = WorkSessionID::random();
    session.name = QStringLiteral("work");
    session.createdAt = h.clock.now();
    session.updatedAt = h.clock.now();
    runWithin(h.store->upsertSession(session));
    WorkTask task;
    task.id = WorkTaskID::random();
    task.sessionID = session.id;
    task.name = QStringLiteral("nightly");
    task.status = WorkTaskStatus::draft;
    task.schedule = TaskSchedule{h.clock.now().addingSeconds(5), std::nullopt, std::nullopt};
    task.createdAt = h.clock.now();
    task.updatedAt = h.clock.now();
    runWithin(h.store->upsertTask(task));

    // The wake lies between floor and ceiling, so the sleep is exactly the time left.
    EXPECT_DOUBLE_EQ(runWithin(tick->tick(h.clock.now())), 5);
    EXPECT_TRUE(tick->dueNow().isEmpty());
    h.clock.advanceSeconds(5);
    // The clock now stands exactly on the due time, which already counts as due. A schedule that
    // has come due is no longer a wake to sleep for, so the ceiling returns instead of the floor.
    EXPECT_EQ(runWithin(tick->tick(h.clock.now())), SupervisorScheduleTick::kMaximumSleep);
    ASSERT_EQ(tick->dueNow().size(), 1);
    EXPECT_EQ(tick->dueNow().front().taskID, task.id);
}

TEST_F(ScheduleTickTest, TheLoopTicksAtOnceThenAfterEachSleepUntilCancelled)
{
    // Without a store every tick ends at once, so the loop is asleep between the moves below.
    SupervisorScheduleTick storeless(*approvals, std::nullopt, h.clock, hooks);
    async::CancellationSource cancel;
    // The task is held, not awaited: it runs up to its first sleep inside this call, which is why
    // one offer is already counted.
    auto running = storeless.run(cancel.token());
    EXPECT_EQ(offers, 1) << "the first tick runs as the loop starts";
    h.clock.advanceSeconds(299);
    // Pending events are handled here so that a loop waking a second too early would be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(offers, 1);
    h.clock.advanceSeconds(1);
    EXPECT_TRUE(waitUntil([&] { return offers == 2; }));
    cancel.cancel();
    // Cancelling during a sleep ends the loop normally, without an exception reaching whoever
    // awaits it.
    EXPECT_NO_THROW(runWithin(std::move(running)));
    // Twice the longest sleep, enough for further ticks if the loop were still alive.
    h.clock.advanceSeconds(600);
    QCoreApplication::processEvents();
    EXPECT_EQ(offers, 2);
}

} // namespace tick_tests
} // namespace quillmar::tests
