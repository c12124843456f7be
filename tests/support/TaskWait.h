#pragma once
// Runs a nested event loop until a QCoro task ends and hands back its result or rethrows its
// exception (QCoro's own `waitFor` of this version never returns when the task throws).
// Header-only: only tests that link QCoro include it.

#include <qcoro/qcorotask.h>

#include <QEventLoop>

#include <exception>
#include <optional>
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

template <typename T>
T runTask(QCoro::Task<T>& task)
{
    QEventLoop loop;
    TaskOutcome<T> outcome;
    auto settling = settleTask(task, outcome, loop);
    if (!outcome.done)
        loop.exec();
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

} // namespace quillmar::tests
