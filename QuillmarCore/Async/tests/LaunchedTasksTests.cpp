#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarCore/Async/AsyncError.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QCoroTimer>

#include <chrono>
#include <functional>
#include <stdexcept>

using namespace std::chrono_literals;

namespace quillmar::async {
namespace {

QCoro::Task<void> quick(int& ended)
{
    ++ended;
    co_return;
}

QCoro::Task<void> slow(int& ended, std::chrono::milliseconds time)
{
    co_await QCoro::sleepFor(time);
    ++ended;
}

// Ends only once `open` is set: keeps `settled` waiting however long the event loop stalls.
QCoro::Task<void> gated(int& ended, const bool& open)
{
    while (!open)
        co_await QCoro::sleepFor(1ms);
    ++ended;
}

bool spinUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A long-lived owner launches a task per broadcast: the ended ones must not pile up.
TEST(LaunchedTasks, EndedTasksAreLetGoAndSettledStillAwaitsTheRunningOnes)
{
    LaunchedTasks tasks;
    int ended = 0;
    for (int i = 0; i < 5000; ++i)
        tasks.launch(QStringLiteral("quick"), quick(ended));
    tasks.launch(QStringLiteral("slow"), slow(ended, 60ms));
    for (int i = 0; i < 5000; ++i)
        tasks.launch(QStringLiteral("slow"), slow(ended, 5ms));
    bool open = false;
    tasks.launch(QStringLiteral("gated"), gated(ended, open));
    EXPECT_EQ(tasks.running(), 5002);
    ASSERT_TRUE(spinUntil([&] { return tasks.kept() <= 5002; }));

    bool settled = false;
    auto waiting = [](LaunchedTasks& owner, bool& done) -> QCoro::Task<void> {
        co_await owner.settled();
        done = true;
    }(tasks, settled);
    // Launched while `settled` waits: awaited too.
    tasks.launch(QStringLiteral("late"), slow(ended, 100ms));
    open = true;
    ASSERT_TRUE(spinUntil([&] { return settled; }));
    EXPECT_EQ(ended, 10003);
    EXPECT_EQ(tasks.running(), 0);
    ASSERT_TRUE(spinUntil([&] { return tasks.kept() == 0; }));
}

QCoro::Task<void> failing(std::exception_ptr failure)
{
    co_await QCoro::sleepFor(1ms);
    std::rethrow_exception(failure);
}

// Only an action the user started reports its failure, after the task's own awaits; a
// cancellation is how a task is stopped, never a failure.
TEST(LaunchedTasks, AFailedActionIsReportedOnceAndNothingElseIs)
{
    LaunchedTasks tasks;
    QStringList reported;
    tasks.setFailureReport([&](const QString& line) { reported.append(line); });
    tasks.launchAction(QStringLiteral("Deleting the worker"),
                       failing(std::make_exception_ptr(std::runtime_error("the store is closed"))));
    tasks.launchAction(QStringLiteral("Renaming the worker"), failing(std::make_exception_ptr(AsyncError::cancelled())));
    tasks.launch(QStringLiteral("registry sync"), failing(std::make_exception_ptr(std::runtime_error("offline"))));
    int ended = 0;
    tasks.launchAction(QStringLiteral("Sending"), quick(ended));
    ASSERT_TRUE(spinUntil([&] { return tasks.running() == 0; }));
    EXPECT_EQ(reported, QStringList{QStringLiteral("Deleting the worker failed: the store is closed")});
}

} // namespace
} // namespace quillmar::async
