/*
 * Drives an ImageBakeCoordinator with builds that stand still until the test lets them go, so that
 * a chosen moment of a bake can be set up and checked. The fixture's launch() awaits
 * coordinator->bake() and writes each outcome to a shared log. A typical test starts launches,
 * waits until the build is suspended, then releases, fails or cancels it and waits for the log to
 * grow. The key's state is read through isBaking() and waiterCount(). Waits go through helpers
 * with a time limit, so a waiter that is never resumed fails the test instead of hanging it.
 */
#include "QuillmarCore/Sandbox/ImageBakeCoordinator.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace quillmar;
using namespace quillmar::sandboxrules;
using Outcome = ImageBakeCoordinator::Outcome;

namespace quillmar::sandboxrules {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the printed type. Without it a failed comparison of outcomes would not show these words.
void PrintTo(const ImageBakeCoordinator::Outcome& outcome, std::ostream* os)
{
    *os << (outcome.isAbandoned() ? "abandoned" : outcome.imageBuilt() ? "built(true)" : "built(false)");
}
} // namespace quillmar::sandboxrules

namespace {

// Upper limit in milliseconds for one wait, reached only when something expected doesn't happen.
constexpr int kWaitMs = 5000;

// The tests compare this text literally, so a change here has to be made in their expected lines
// too.
QString describe(const Outcome& outcome)
{
    if (outcome.isAbandoned())
        return QStringLiteral("abandoned");
    return outcome.imageBuilt() ? QStringLiteral("built(true)") : QStringLiteral("built(false)");
}

// A build the test ends by hand: it counts its starts and waits until released.
class ManualBuild {
public:
    // The callable keeps a bare pointer to this object, which therefore must not move or die while
    // a build may still start or run. The fixture ensures that by holding each ManualBuild in a
    // unique_ptr.
    ImageBakeCoordinator::Build build()
    {
        return [this] { return run(); };
    }

    [[nodiscard]] int starts() const { return m_starts; }
    // Set only on the normal way out; a build ended through fail() leaves it false.
    [[nodiscard]] bool ended() const { return m_ended; }
    // True from the moment the build suspends until release() or fail() takes the handle away.
    [[nodiscard]] bool waiting() const { return static_cast<bool>(m_waiting); }

    // Call it only once waiting() is true. Before that it resumes nothing, and the build would
    // still suspend at its gate later. After the build has ended, a further call resumes nothing
    // either.
    void release(bool imageBuilt) { end(imageBuilt, false); }
    void fail() { end(false, true); }

private:
    // Suspends in every case, since await_ready is false, and leaves the handle with the build for
    // end() to resume.
    struct Gate {
        ManualBuild* build;
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const { build->m_waiting = handle; }
        void await_resume() const noexcept {}
    };

    QCoro::Task<bool> run()
    {
        // Counted before the gate, so a build that has started but not ended is already visible in
        // starts().
        ++m_starts;
        co_await Gate{this};
        // Read only after the resumption, when end() has stored what this build is to do.
        if (m_throws)
            throw std::runtime_error("the engine went away");
        m_ended = true;
        co_return std::as_const(m_result);
    }

    void end(bool imageBuilt, bool throws)
    {
        // Both values must be stored before resume(), which runs the rest of the build inside this
        // very call.
        m_result = imageBuilt;
        m_throws = throws;
        // The handle is taken out first. By the time the build goes on, waiting() is false, and a
        // second release can't resume a coroutine that has already finished.
        if (m_waiting)
            std::exchange(m_waiting, {}).resume();
    }

    int m_starts = 0;
    bool m_ended = false;
    bool m_result = false;
    bool m_throws = false;
    std::coroutine_handle<> m_waiting;
};

class ImageBakeCoordinatorTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Waiters still suspended are resumed (abandoned) and builds ended while the log and
        // the builds they write to still exist.
        coordinator.reset();
        for (auto& build : builds) {
            if (build->waiting())
                build->release(false);
        }
        // The condition never holds, so this is simply 50 ms in which queued resumptions can run.
        tests::waitUntil([] { return false; }, 50);
    }

    // The reference stays valid when the vector grows, as only the pointers to the builds are
    // moved.
    ManualBuild& newBuild()
    {
        builds.push_back(std::make_unique<ManualBuild>());
        return *builds.back();
    }

    // A launch waiting for `key`: its outcome goes into the log as "<name>: <outcome>".
    QCoro::Task<> launch(QString name, QString key, ImageBakeCoordinator::Build build,
                         async::CancellationToken cancellation = {})
    {
        // The arguments of launch() are taken by value, so the coroutine's own frame holds them
        // while it is suspended. The line below runs on resumption, which makes the log a record
        // of who was resumed and in which order.
        const Outcome outcome = co_await coordinator->bake(std::move(key), std::move(build), std::move(cancellation));
        log << name + u": " + describe(outcome);
    }

    // The waiters of one build are resumed in no particular order.
    [[nodiscard]] QStringList sortedLog() const
    {
        QStringList sorted = log;
        sorted.sort();
        return sorted;
    }

    bool logHolds(qsizetype count)
    {
        // Waits for at least this many lines. The tests compare the content or the size
        // afterwards, so a line too many still shows.
        return tests::waitUntil([&] { return log.size() >= count; }, kWaitMs);
    }

    // Held by pointer so that TearDown and a test can destroy it while launches are still
    // suspended.
    std::unique_ptr<ImageBakeCoordinator> coordinator = std::make_unique<ImageBakeCoordinator>();
    std::vector<std::unique_ptr<ManualBuild>> builds;
    QStringList log;
};

// These tests rely only on the two keys being different.
const QString kKey = QStringLiteral("docker|recipe|quillmar/agent:r-web");
const QString kOtherKey = QStringLiteral("docker|base|quillmar/agent:claude");

TEST_F(ImageBakeCoordinatorTest, CallersOfOneKeyShareOneBuildAndItsResult)
{
    // Both rounds use the same key, so the second one also needs the first to have left nothing
    // behind.
    for (const bool result : {true, false}) {
        SCOPED_TRACE(result);
        log.clear();
        ManualBuild& build = newBuild();
        ManualBuild& second = newBuild();
        auto first = launch(QStringLiteral("first"), kKey, build.build());
        auto other = launch(QStringLiteral("second"), kKey, second.build());
        // Checked without any wait in between: the coroutines run at once up to their first
        // suspension, so both callers must already be registered here.
        EXPECT_TRUE(coordinator->isBaking(kKey));
        EXPECT_EQ(coordinator->waiterCount(kKey), 2);
        ASSERT_TRUE(tests::waitUntil([&] { return build.waiting(); }, kWaitMs));

        build.release(result);
        ASSERT_TRUE(logHolds(2));
        const QString expected = result ? QStringLiteral("built(true)") : QStringLiteral("built(false)");
        EXPECT_EQ(sortedLog(), QStringList({u"first: " + expected, u"second: " + expected}));
        EXPECT_EQ(build.starts(), 1);
        // The second caller brought a build of its own, and joining the first one must leave it
        // unstarted.
        EXPECT_EQ(second.starts(), 0);
        EXPECT_FALSE(coordinator->isBaking(kKey));
        EXPECT_EQ(coordinator->waiterCount(kKey), 0);
    }
}

TEST_F(ImageBakeCoordinatorTest, TwoKeysBakeSideBySide)
{
    ManualBuild& recipe = newBuild();
    ManualBuild& base = newBuild();
    auto first = launch(QStringLiteral("recipe"), kKey, recipe.build());
    auto second = launch(QStringLiteral("base"), kOtherKey, base.build());
    // Both run before either ends.
    ASSERT_TRUE(tests::waitUntil([&] { return recipe.waiting() && base.waiting(); }, kWaitMs));

    // The build started last ends first, to show that neither key waits for the other. The wait
    // for one line before the next release fixes the order of the log, so it is compared unsorted.
    base.release(false);
    ASSERT_TRUE(logHolds(1));
    EXPECT_TRUE(coordinator->isBaking(kKey));
    EXPECT_FALSE(coordinator->isBaking(kOtherKey));
    recipe.release(true);
    ASSERT_TRUE(logHolds(2));
    EXPECT_EQ(log, QStringList({QStringLiteral("base: built(false)"), QStringLiteral("recipe: built(true)")}));
}

TEST_F(ImageBakeCoordinatorTest, CancelledWaitersLeaveWhileTheBuildGoesOn)
{
    ManualBuild& build = newBuild();
    async::CancellationSource firstLeaves;
    async::CancellationSource secondLeaves;
    auto first = launch(QStringLiteral("first"), kKey, build.build(), firstLeaves.token());
    auto second = launch(QStringLiteral("second"), kKey, build.build(), secondLeaves.token());
    auto stays = launch(QStringLiteral("stays"), kKey, build.build());
    ASSERT_TRUE(tests::waitUntil([&] { return build.waiting(); }, kWaitMs));

    firstLeaves.cancel();
    ASSERT_TRUE(logHolds(1));
    // Three waiters less the cancelled one. The token of the second is never cancelled, and merely
    // holding one must not change its result.
    EXPECT_EQ(coordinator->waiterCount(kKey), 2);
    EXPECT_TRUE(coordinator->isBaking(kKey));

    build.release(true);
    ASSERT_TRUE(logHolds(3));
    EXPECT_EQ(sortedLog(), QStringList({QStringLiteral("first: abandoned"), QStringLiteral("second: built(true)"),
                                QStringLiteral("stays: built(true)")}));
    EXPECT_EQ(build.starts(), 1);
    EXPECT_TRUE(build.ended());
}

TEST_F(ImageBakeCoordinatorTest, TheLastWaiterLeavingClearsTheKeyButNotTheBuild)
{
    ManualBuild& build = newBuild();
    async::CancellationSource leaves;
    auto only = launch(QStringLiteral("only"), kKey, build.build(), leaves.token());
    ASSERT_TRUE(tests::waitUntil([&] { return build.waiting(); }, kWaitMs));
    leaves.cancel();
    ASSERT_TRUE(logHolds(1));
    // No waiter is left, yet the key stays taken, because leaving ends the wait and not the build.
    EXPECT_EQ(coordinator->waiterCount(kKey), 0);
    EXPECT_TRUE(coordinator->isBaking(kKey));

    // A launch arriving now joins the same build.
    auto late = launch(QStringLiteral("late"), kKey, newBuild().build());
    EXPECT_EQ(coordinator->waiterCount(kKey), 1);
    build.release(true);
    ASSERT_TRUE(logHolds(2));
    EXPECT_EQ(log, QStringList({QStringLiteral("only: abandoned"), QStringLiteral("late: built(true)")}));
    EXPECT_FALSE(coordinator->isBaking(kKey));
    // The last build in the list is the one the late launch brought along; it was never needed.
    EXPECT_EQ(builds.back()->starts(), 0);
}

// Whichever comes first, cancellation or the build's end, the waiter is resumed once.
TEST_F(ImageBakeCoordinatorTest, ResumedOnceWhateverTheCancellationsMoment)
{
    // The moments run from a token cancelled before the call to one cancelled after the result is
    // in the log.
    enum class Moment { beforeTheCall, whileWaiting, justBeforeTheBuildEnds, afterTheBuildEnds, afterTheResult,
                        onAnotherThread };
    const struct {
        const char* name;
        Moment moment;
        const char* outcome;
    } cases[] = {
        {"before the call", Moment::beforeTheCall, "abandoned"},
        {"while waiting", Moment::whileWaiting, "abandoned"},
        // The abandonment hops through the event loop; the build's end is there first.
        {"just before the build ends", Moment::justBeforeTheBuildEnds, "built(true)"},
        {"after the build ended, before the waiter ran", Moment::afterTheBuildEnds, "built(true)"},
        {"after the result arrived", Moment::afterTheResult, "built(true)"},
        {"on another thread", Moment::onAnotherThread, "abandoned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ManualBuild& build = newBuild();
        async::CancellationSource source;
        if (c.moment == Moment::beforeTheCall)
            source.cancel();
        auto waiter = launch(QStringLiteral("waiter"), kKey, build.build(), source.token());
        // This waiter has no token. It shows that the cancellation touches one caller only, and
        // its line makes the expected log two lines long in every case.
        auto other = launch(QStringLiteral("other"), kKey, build.build());
        ASSERT_TRUE(tests::waitUntil([&] { return build.waiting(); }, kWaitMs));
        switch (c.moment) {
        case Moment::beforeTheCall:
            break;
        case Moment::whileWaiting:
            source.cancel();
            // Waiting for the line here lets the abandonment arrive before the build is released.
            ASSERT_TRUE(logHolds(1));
            break;
        case Moment::justBeforeTheBuildEnds:
            // No wait follows, so the release below happens before the event loop has had a turn.
            source.cancel();
            break;
        case Moment::afterTheBuildEnds:
            // The shared release further down then finds no handle and does nothing.
            build.release(true);
            source.cancel();
            break;
        case Moment::afterTheResult:
            break;
        case Moment::onAnotherThread: {
            std::unique_ptr<QThread> canceller(QThread::create([&source] { source.cancel(); }));
            canceller->start();
            // Blocks until cancel() has returned on the other thread, so the source outlives its
            // use there. The waiter's line is awaited only afterwards.
            ASSERT_TRUE(canceller->wait(kWaitMs));
            ASSERT_TRUE(logHolds(1));
            break;
        }
        }
        // Ends the build for the cases that haven't ended it themselves.
        build.release(true);
        ASSERT_TRUE(logHolds(2));
        if (c.moment == Moment::afterTheResult)
            source.cancel();
        // Whatever was still queued has run.
        tests::waitUntil([] { return false; }, 50);
        const QString expected = u"waiter: " + QString::fromUtf8(c.outcome);
        // A waiter resumed twice could add its line twice, so both this line and the total are
        // counted, after the pause above.
        EXPECT_EQ(log.count(expected), 1) << log.join(u" | ").toStdString();
        EXPECT_EQ(log.size(), 2) << log.join(u" | ").toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("other: built(true)")));
        EXPECT_EQ(build.starts(), 1);
        EXPECT_FALSE(coordinator->isBaking(kKey));
        EXPECT_EQ(coordinator->waiterCount(kKey), 0);
    }
}

// A finished result isn't kept for later callers: the first build gives false, and the next call
// with the same key starts a build that gives true.
TEST_F(ImageBakeCoordinatorTest, ACallAfterTheBuildEndedStartsANewOne)
{
    ManualBuild& first = newBuild();
    auto before = launch(QStringLiteral("before"), kKey, first.build());
    ASSERT_TRUE(tests::waitUntil([&] { return first.waiting(); }, kWaitMs));
    first.release(false);
    ASSERT_TRUE(logHolds(1));

    ManualBuild& second = newBuild();
    auto after = launch(QStringLiteral("after"), kKey, second.build());
    EXPECT_TRUE(coordinator->isBaking(kKey));
    ASSERT_TRUE(tests::waitUntil([&] { return second.waiting(); }, kWaitMs));
    second.release(true);
    ASSERT_TRUE(logHolds(2));
    EXPECT_EQ(log, QStringList({QStringLiteral("before: built(false)"), QStringLiteral("after: built(true)")}));
    EXPECT_EQ(first.starts(), 1);
    EXPECT_EQ(second.starts(), 1);
}

TEST_F(ImageBakeCoordinatorTest, JoiningABuildThatEndedGivesItsResult)
{
    ManualBuild& build = newBuild();
    // Taking the task and joining it in two steps opens a gap in which the build can end. The key
    // is already free when join() is called, so the answer has to come from the finished task.
    const ImageBakeCoordinator::BuildTask task = coordinator->buildTask(kKey, build.build());
    ASSERT_TRUE(tests::waitUntil([&] { return build.waiting(); }, kWaitMs));
    build.release(true);
    ASSERT_TRUE(tests::waitUntil([&] { return task.isFinished(); }, kWaitMs));
    EXPECT_FALSE(coordinator->isBaking(kKey));
    EXPECT_EQ(tests::runWithin(coordinator->join(kKey, task), std::chrono::milliseconds(kWaitMs)), Outcome::built(true));
}

TEST_F(ImageBakeCoordinatorTest, AThrowingBuildIsAFailedBuildLoggedOnce)
{
    const struct {
        const char* name;
        bool throwsAtOnce;
    } cases[] = {{"throws while running", false}, {"throws before its first wait", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Created anew for each case, so the lines of one case can't count in the next.
        tests::LogCapture lines("com.quillmar.core.image-bake");
        ManualBuild& build = newBuild();
        ImageBakeCoordinator::Build operation = build.build();
        // This lambda has no co_await or co_return and so is no coroutine: the exception leaves
        // the call itself instead of being stored in a task. In this case the manual build is
        // never used.
        if (c.throwsAtOnce)
            operation = []() -> QCoro::Task<bool> { throw std::runtime_error("no engine"); };
        auto first = launch(QStringLiteral("first"), kKey, operation);
        auto second = launch(QStringLiteral("second"), kKey, operation);
        if (!c.throwsAtOnce) {
            ASSERT_TRUE(tests::waitUntil([&] { return build.waiting(); }, kWaitMs));
            build.fail();
        }
        ASSERT_TRUE(logHolds(2));
        EXPECT_EQ(sortedLog(),
                  QStringList({QStringLiteral("first: built(false)"), QStringLiteral("second: built(false)")}));
        EXPECT_FALSE(coordinator->isBaking(kKey));
        // Two waiters, but one line: the warning belongs to the build and names its key, not the
        // exception's text.
        EXPECT_EQ(lines.lines,
                  QStringList({u"warning image: bake of " + kKey + u" threw; counted as not built"}));
    }
}

TEST_F(ImageBakeCoordinatorTest, ABuildThatNeverWaitsStillClearsItsKey)
{
    // This coroutine ends inside the call that starts it, so the build is over before anyone could
    // wait for it. The key must not stay marked as baking afterwards.
    const auto done = []() -> QCoro::Task<bool> { co_return true; };
    EXPECT_EQ(tests::runWithin(coordinator->bake(kKey, done), std::chrono::milliseconds(kWaitMs)),
              Outcome::built(true));
    EXPECT_FALSE(coordinator->isBaking(kKey));
    EXPECT_EQ(coordinator->waiterCount(kKey), 0);
}

TEST_F(ImageBakeCoordinatorTest, ADestroyedCoordinatorLetsItsWaitersGoAndItsBuildEnd)
{
    ManualBuild& build = newBuild();
    auto first = launch(QStringLiteral("first"), kKey, build.build());
    auto second = launch(QStringLiteral("second"), kKey, build.build());
    ASSERT_TRUE(tests::waitUntil([&] { return build.waiting(); }, kWaitMs));

    coordinator.reset();
    // Destroying the coordinator has to resume its waiters, or the two launches would stay
    // suspended and this wait would time out.
    ASSERT_TRUE(logHolds(2));
    EXPECT_EQ(sortedLog(), QStringList({QStringLiteral("first: abandoned"), QStringLiteral("second: abandoned")}));

    // The build runs to its end and finds no coordinator to report to.
    build.release(true);
    EXPECT_TRUE(build.ended());
    tests::waitUntil([] { return false; }, 50);
    // The late end of the build must not resume the launches a second time.
    EXPECT_EQ(log.size(), 2);
}

} // namespace
