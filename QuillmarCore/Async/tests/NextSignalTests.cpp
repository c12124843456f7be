#include "QuillmarCore/Async/NextSignal.h"

#include "EventWait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace quillmar::async {
namespace {

// Runs the event loop for `time`, whatever happens in it.
void spinFor(std::chrono::milliseconds time)
{
    tests::waitUntil([] { return false; }, int(time.count()));
}

QCoro::Task<void> waitOnce(QObject* sender, std::chrono::milliseconds limit, std::optional<bool>& result)
{
    result = co_await nextSignal(sender, &QObject::objectNameChanged, limit);
}

// The waits of the hub: loop until what they wait for was recorded, each turn one wait.
QCoro::Task<void> waitUntilNamed(QObject* sender, int& waits, bool& done)
{
    while (sender->objectName().isEmpty()) {
        ++waits;
        co_await nextSignal(sender, &QObject::objectNameChanged, 5s);
    }
    done = true;
}

TEST(NextSignal, TheSignalTheLimitOrTheSendersEndEndsTheWaitFromALaterTurn)
{
    {
        QObject sender;
        std::optional<bool> result;
        QCoro::Task<void> waiting = waitOnce(&sender, 5s, result);
        sender.setObjectName(QStringLiteral("a"));
        EXPECT_FALSE(result.has_value()) << "resumed inside the emission";
        ASSERT_TRUE(tests::waitUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(*result);
    }
    {
        QObject sender;
        std::optional<bool> result;
        QElapsedTimer took;
        took.start();
        QCoro::Task<void> waiting = waitOnce(&sender, 30ms, result);
        ASSERT_TRUE(tests::waitUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        EXPECT_GE(took.elapsed(), 25);
    }
    {
        auto sender = std::make_unique<QObject>();
        std::optional<bool> result;
        QCoro::Task<void> waiting = waitOnce(sender.get(), -1ms, result);
        sender.reset();
        ASSERT_TRUE(tests::waitUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
    }
    {
        std::optional<bool> result;
        QCoro::Task<void> waiting = waitOnce(nullptr, 5s, result);
        EXPECT_EQ(result, std::optional<bool>(false));
    }
}

// Three emissions in one turn: the waiter ends after the first wake and its wait is gone
// when the others would be delivered. A queued slot that
// pointed at the ended wait would run on freed memory here.
TEST(NextSignal, EmissionsAfterTheWaitEndedResumeAndTouchNothing)
{
    QObject sender;
    int waits = 0;
    bool done = false;
    QCoro::Task<void> waiting = waitUntilNamed(&sender, waits, done);
    sender.setObjectName(QStringLiteral("a"));
    sender.setObjectName(QStringLiteral("b"));
    sender.setObjectName(QStringLiteral("c"));
    ASSERT_TRUE(tests::waitUntil([&] { return done; }));
    spinFor(50ms);
    EXPECT_EQ(waits, 1);
    sender.setObjectName(QStringLiteral("d"));
    spinFor(20ms);
    EXPECT_EQ(waits, 1);
}

} // namespace
} // namespace quillmar::async
