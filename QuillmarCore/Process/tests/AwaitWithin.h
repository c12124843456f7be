#pragma once
// Runs a task to its end on a local event loop, but never longer than a limit: a test whose
// child process hangs fails instead of hanging the test run.

#include <QEventLoop>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillmar::tests {

template <typename T>
struct AwaitedOutcome {
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop* loop = nullptr;
};

// Shared with the collecting task, which may outlive a wait that gave up.
template <typename T>
QCoro::Task<> collectOutcome(QCoro::Task<T> task, std::shared_ptr<AwaitedOutcome<T>> outcome)
{
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

// The task's value, or its failure thrown; std::runtime_error when `limit` passes first.
template <typename T>
T awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<AwaitedOutcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    auto collecting = collectOutcome(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(limit, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done)
        throw std::runtime_error("the task did not end in time");
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    return std::move(*outcome->value);
}

} // namespace quillmar::tests
