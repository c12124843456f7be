#pragma once
// An asynchronous throwing stream: one producer writes values through a `StreamWriter`, one
// consumer reads them with `co_await stream.next()`.
//
// - Buffering is unbounded: the producer never waits for the consumer.
// - The producer ends the stream with `finish()` or with a failure; the consumer first reads
//   every value written before that, then gets the end (none) or has the failure thrown at
//   its next read, once. Reads after the end give none.
// - The consumer cancels by dropping the stream, by `cancel()`, or through a token given to
//   `cancelWhen`. The producer sees that on `StreamWriter::token()` and should stop its
//   work; its later writes are dropped. A consumer that reads after cancelling (or is
//   waiting when a linked token is cancelled) gets the stream's cancellation failure, and
//   values still buffered are discarded.
//
// Threads: both ends are used on the thread that made the stream, and the consumer is
// resumed there through its event loop. Only cancellation may come from another thread.

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/CancellationToken.h"

#include <QObject>
#include <QThread>
#include <qcorotask.h>

#include <coroutine>
#include <concepts>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmar::async {

template <typename T>
class Stream;
template <typename T>
class StreamWriter;

// The state the two ends of one stream share.
template <typename T>
class StreamChannel : public std::enable_shared_from_this<StreamChannel<T>> {
public:
    explicit StreamChannel(std::exception_ptr whenCancelled)
        : m_whenCancelled(whenCancelled ? std::move(whenCancelled) : std::make_exception_ptr(AsyncError::cancelled())),
          m_context(new QObject)
    {
    }

    StreamChannel(const StreamChannel&) = delete;
    StreamChannel& operator=(const StreamChannel&) = delete;

    ~StreamChannel()
    {
        m_links.clear();
        m_cancelWake.reset();
        // Queued wake-ups for this stream are dropped with the context.
        m_context->deleteLater();
    }

    [[nodiscard]] static std::shared_ptr<StreamChannel> make(std::exception_ptr whenCancelled)
    {
        auto channel = std::make_shared<StreamChannel>(std::move(whenCancelled));
        std::weak_ptr<StreamChannel> weak = channel;
        // A consumer waiting when the stream is cancelled wakes to its failure.
        channel->m_cancelWake = channel->m_source.token().onCancelled([weak] {
            if (auto alive = weak.lock())
                alive->postWake();
        });
        return channel;
    }

    // Consumer side.

    [[nodiscard]] bool readable() const
    {
        return m_done || m_finished || !m_buffer.empty() || m_source.isCancelled();
    }

    std::optional<T> take()
    {
        if (m_done)
            return std::nullopt;
        if (m_source.isCancelled()) {
            m_done = true;
            m_buffer.clear();
            std::rethrow_exception(m_whenCancelled);
        }
        if (!m_buffer.empty()) {
            std::optional<T> value(std::move(m_buffer.front()));
            m_buffer.pop_front();
            return value;
        }
        if (m_finished) {
            m_done = true;
            if (m_failure)
                std::rethrow_exception(std::exchange(m_failure, nullptr));
        }
        return std::nullopt;
    }

    void wait(std::coroutine_handle<> consumer)
    {
        Q_ASSERT(!m_waiter);
        m_waiter = consumer;
    }

    // Called when a waiting read goes away without being resumed (its coroutine was destroyed).
    void forget(std::coroutine_handle<> consumer)
    {
        if (m_waiter == consumer)
            m_waiter = {};
    }

    void link(const CancellationToken& token)
    {
        std::weak_ptr<StreamChannel> weak = this->shared_from_this();
        m_links.push_back(token.onCancelled([weak] {
            if (auto alive = weak.lock())
                alive->m_source.cancel();
        }));
    }

    // Producer side.

    bool push(T value)
    {
        if (m_finished || m_source.isCancelled())
            return false;
        m_buffer.push_back(std::move(value));
        if (m_waiter && !m_wakePosted) {
            m_wakePosted = true;
            postWake();
        }
        return true;
    }

    void complete(std::exception_ptr failure)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_failure = std::move(failure);
        if (m_waiter)
            postWake();
    }

    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] qsizetype buffered() const { return qsizetype(m_buffer.size()); }

    CancellationSource m_source;

private:
    void postWake()
    {
        std::weak_ptr<StreamChannel> weak = this->shared_from_this();
        QMetaObject::invokeMethod(
            m_context,
            [weak] {
                if (auto alive = weak.lock())
                    alive->wake();
            },
            Qt::QueuedConnection);
    }

    void wake()
    {
        m_wakePosted = false;
        if (!m_waiter || !readable())
            return;
        std::exchange(m_waiter, {}).resume();
    }

    std::exception_ptr m_whenCancelled;
    QObject* m_context;
    CancellationRegistration m_cancelWake;
    std::vector<CancellationRegistration> m_links;
    std::deque<T> m_buffer;
    std::exception_ptr m_failure;
    std::coroutine_handle<> m_waiter;
    bool m_finished = false;
    bool m_done = false;
    bool m_wakePosted = false;
};

// The consumer's end. Move-only; dropping it cancels the stream.
template <typename T>
class [[nodiscard]] Stream {
public:
    // An empty stream: it ends at once.
    Stream() = default;

    // A new stream and the writer that feeds it. A consumer that reads after the stream is
    // cancelled gets `whenCancelled` thrown (`AsyncError::cancelled()` when none is given).
    [[nodiscard]] static std::pair<Stream, StreamWriter<T>> make(std::exception_ptr whenCancelled = {})
    {
        auto channel = StreamChannel<T>::make(std::move(whenCancelled));
        return {Stream(channel), StreamWriter<T>(channel)};
    }

    Stream(Stream&& other) noexcept = default;
    Stream& operator=(Stream&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_channel = std::move(other.m_channel);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { cancel(); }

    class Next {
    public:
        explicit Next(std::shared_ptr<StreamChannel<T>> channel) : m_channel(std::move(channel)) {}
        // The coroutine machinery may copy the awaitable before it suspends; only the
        // copy that suspended keeps the wait.
        Next(const Next& other) : m_channel(other.m_channel) {}
        Next& operator=(const Next&) = delete;
        ~Next()
        {
            if (m_channel && m_waiting)
                m_channel->forget(m_waiting);
        }

        [[nodiscard]] bool await_ready() const { return !m_channel || m_channel->readable(); }
        void await_suspend(std::coroutine_handle<> consumer)
        {
            m_waiting = consumer;
            m_channel->wait(consumer);
        }
        std::optional<T> await_resume()
        {
            m_waiting = {};
            if (!m_channel)
                return std::nullopt;
            return m_channel->take();
        }

    private:
        std::shared_ptr<StreamChannel<T>> m_channel;
        std::coroutine_handle<> m_waiting;
    };

    // The next value; none at the end. Throws the stream's failure, or its cancellation
    // failure once it is cancelled.
    [[nodiscard]] Next next() { return Next(m_channel); }

    void cancel()
    {
        if (m_channel)
            m_channel->m_source.cancel();
    }

    // Cancels the stream when `token` is cancelled (at once when it already is).
    void cancelWhen(const CancellationToken& token)
    {
        if (m_channel)
            m_channel->link(token);
    }

private:
    explicit Stream(std::shared_ptr<StreamChannel<T>> channel) : m_channel(std::move(channel)) {}

    std::shared_ptr<StreamChannel<T>> m_channel;
};

// The producer's end. Move-only; dropping it unfinished fails the stream with
// `AsyncError::abandoned()`, so a producer that dies is never read as a complete answer.
template <typename T>
class StreamWriter {
public:
    StreamWriter(StreamWriter&& other) noexcept = default;
    StreamWriter& operator=(StreamWriter&& other) noexcept
    {
        if (this != &other) {
            abandon();
            m_channel = std::move(other.m_channel);
        }
        return *this;
    }
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;
    ~StreamWriter() { abandon(); }

    // Buffers a value for the consumer; false (and the value dropped) once the stream is
    // finished or cancelled.
    bool yield(T value) { return m_channel && m_channel->push(std::move(value)); }

    void finish()
    {
        if (m_channel)
            m_channel->complete(nullptr);
    }

    void fail(std::exception_ptr failure)
    {
        if (m_channel)
            m_channel->complete(failure ? std::move(failure) : std::make_exception_ptr(AsyncError::abandoned()));
    }

    template <typename E>
        requires std::derived_from<E, std::exception>
    void fail(const E& failure)
    {
        fail(std::make_exception_ptr(failure));
    }

    // Cancelled when the consumer drops or cancels the stream.
    [[nodiscard]] CancellationToken token() const
    {
        return m_channel ? m_channel->m_source.token() : CancellationToken();
    }
    [[nodiscard]] bool isCancelled() const { return m_channel && m_channel->m_source.isCancelled(); }
    // Values written and not yet read, so a producer can bound what a slow consumer leaves.
    [[nodiscard]] qsizetype buffered() const { return m_channel ? m_channel->buffered() : 0; }

private:
    friend class Stream<T>;
    explicit StreamWriter(std::shared_ptr<StreamChannel<T>> channel) : m_channel(std::move(channel)) {}

    void abandon()
    {
        if (m_channel && !m_channel->finished())
            m_channel->complete(std::make_exception_ptr(AsyncError::abandoned()));
    }

    std::shared_ptr<StreamChannel<T>> m_channel;
};

// Runs `producer(writer, args...)`, a coroutine returning `QCoro::Task<>`, as a task of its
// own: its normal end finishes the stream and a failure it throws ends the stream with that
// failure. Started by `produce`.
template <typename T, typename Producer, typename... Args>
QCoro::Task<> runStreamProducer(StreamWriter<T> writer, Producer producer, Args... args)
{
    try {
        co_await producer(writer, std::move(args)...);
        writer.finish();
    } catch (...) {
        writer.fail(std::current_exception());
    }
}

// A stream fed by `producer`, which starts at once and runs until it returns; it should
// return soon after `writer.token()` is cancelled. The arguments are copied into the task.
template <typename T, typename Producer, typename... Args>
[[nodiscard]] Stream<T> produce(std::exception_ptr whenCancelled, Producer producer, Args... args)
{
    auto [stream, writer] = Stream<T>::make(std::move(whenCancelled));
    runStreamProducer<T>(std::move(writer), std::move(producer), std::move(args)...);
    return std::move(stream);
}

} // namespace quillmar::async
