#pragma once
// Waits with a deadline on a QCoro task that may outlive the wait. A task that has not ended
// when the deadline passes stays suspended; whatever resumes it later (a stream that gets a
// value or is cancelled, a timer) must find nothing of the wait's stack. Here the task and its
// outcome live on the heap, held by the task's own runner: a wait that gives up only unhooks
// its event loop, and the task ends on its own later, writing into state it owns. Main thread
// only; for tests and benchmarks.

#include "QuillmarCore/Async/Stream.h"

#include <qcorotask.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quillmar::testing {

template <typename T>
class OwnedTask {
public:
    explicit OwnedTask(QCoro::Task<T> task) : m_state(std::make_shared<State>())
    {
        m_runner.emplace(run(std::move(task), m_state));
    }
    OwnedTask(const OwnedTask&) = delete;
    OwnedTask& operator=(const OwnedTask&) = delete;
    // A task still running is left to end by itself; its runner then frees it.
    ~OwnedTask() { m_state->loop = nullptr; }

    [[nodiscard]] bool done() const { return m_state->done; }

    // Runs the event loop until the task has ended or `limit` has passed; whether it ended.
    bool waitWithin(std::chrono::milliseconds limit)
    {
        if (m_state->done)
            return true;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(limit);
        m_state->loop = &loop;
        loop.exec();
        m_state->loop = nullptr;
        return m_state->done;
    }

    // The result of an ended task, or its exception rethrown.
    T take()
    {
        if (m_state->error)
            std::rethrow_exception(std::exchange(m_state->error, nullptr));
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

private:
    struct State {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
        QEventLoop* loop = nullptr;
        bool done = false;
    };

    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
            } else {
                T value = co_await task;
                state->value.emplace(std::move(value));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (QEventLoop* loop = std::exchange(state->loop, nullptr))
            loop->quit();
    }

    std::shared_ptr<State> m_state;
    std::optional<QCoro::Task<>> m_runner;
};

// The task's result; throws `std::runtime_error` when it has not ended within `limit`, and
// the task's own exception.
template <typename T>
T runOwned(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    OwnedTask<T> owned(std::move(task));
    if (!owned.waitWithin(limit))
        throw std::runtime_error("the task did not end in time");
    return owned.take();
}

// Reads a stream with a deadline on each read. A read that gives up stays pending and the
// next read takes it up, so no value is lost between the two and the stream never has two
// readers at once.
template <typename T>
class StreamReader {
public:
    explicit StreamReader(async::Stream<T>& stream) : m_stream(stream) {}

    // The next value; none when the stream ended, failed or nothing came within `limit`.
    std::optional<T> next(std::chrono::milliseconds limit)
    {
        if (!m_pending)
            m_pending.emplace(read(m_stream));
        if (!m_pending->waitWithin(limit))
            return std::nullopt;
        std::optional<T> value;
        try {
            value = m_pending->take();
        } catch (const std::exception&) {
        }
        m_pending.reset();
        return value;
    }

private:
    static QCoro::Task<std::optional<T>> read(async::Stream<T>& stream)
    {
        auto next = stream.next();
        std::optional<T> value = co_await next;
        co_return value;
    }

    async::Stream<T>& m_stream;
    std::optional<OwnedTask<std::optional<T>>> m_pending;
};

} // namespace quillmar::testing
