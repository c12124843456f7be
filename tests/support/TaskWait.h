#pragma once
// Runs a nested event loop until a QCoro task ends and hands back its result or rethrows its
// exception (QCoro's own `waitFor` of this version never returns when the task throws);
// `runWithin` also gives up after a deadline (by default a minute, a ceiling that only ends a
// hung test), so a task that hangs fails its test instead of stalling the run. Header-only: only tests and benchmarks that link QCoro include it.

#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quillmar::tests {

template <typename T>
struct TaskOutcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<> settleTask(QCoro::Task<T>& task, TaskOutcome<T>& outcome, QEventLoop& loop)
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

// The task's result; with a limit, throws `std::runtime_error` when it has not ended in time.
template <typename T>
T runTask(QCoro::Task<T>& task, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    QEventLoop loop;
    TaskOutcome<T> outcome;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto settling = settleTask(task, outcome, loop);
    if (!outcome.done) {
        if (limit)
            deadline.start(*limit);
        loop.exec();
    }
    if (!outcome.done)
        throw std::runtime_error("the task did not end in time");
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

template <typename T>
T runTask(QCoro::Task<T>&& task)
{
    return runTask(task);
}

template <typename T>
T runWithin(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return runTask(task, limit);
}

} // namespace quillmar::tests
