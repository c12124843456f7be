#pragma once
// Runs a nested event loop until a task ends or a deadline passes, for tests of network
// clients: a client that hangs fails its test instead of stalling the whole run.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quillmar::tests {

template <typename T>
struct BoundedOutcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<> settleBounded(QCoro::Task<T>& task, BoundedOutcome<T>& outcome, QEventLoop& loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome.value.emplace(co_await task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
    loop.quit();
}

// The task's result, or its exception rethrown; fails the test and throws
// `std::runtime_error` when it has not ended within `limit`.
template <typename T>
T runWithin(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QEventLoop loop;
    BoundedOutcome<T> outcome;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto settling = settleBounded(task, outcome, loop);
    if (!outcome.done) {
        deadline.start(limit);
        loop.exec();
    }
    if (!outcome.done) {
        ADD_FAILURE() << "the task did not end in time";
        throw std::runtime_error("task did not end in time");
    }
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

} // namespace quillmar::tests
