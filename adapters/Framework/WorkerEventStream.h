#pragma once
// The one stream of worker events an adapter publishes: unbounded, fed by any number of
// producers on any threads (the adapter's reader thread, its exit watcher, the caller of
// `send`), read by one consumer that awaits `next()` on a thread with an event loop.
//
// - Nothing a producer does waits for the consumer.
// - Each producer's events arrive in the order it yielded them.
// - `finish` is idempotent; a yield after it is dropped. The consumer reads every event
//   yielded before the finish, then gets the end (none).
// - Events yielded before the first read wait in the buffer.
//
// Thread safety: one mutex guards the buffer and the waiting reader; the reader is resumed
// through its own thread's event loop, never on a producer's thread.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/WorkerEvent.h"

#include <QObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::adapters {

class WorkerEventStream {
public:
    WorkerEventStream() = default;
    WorkerEventStream(const WorkerEventStream&) = delete;
    WorkerEventStream& operator=(const WorkerEventStream&) = delete;

    // Buffers the event; false (and the event dropped) once the stream is finished.
    bool yield(WorkerEvent event);
    // Builds and yields an event of `kind` for `worker` and `task` at `now`, with a fresh id
    // and ordinal 0. With no worker attached the event is dropped (false).
    bool emit(const std::optional<WorkerID>& worker, const std::optional<TaskID>& task, WorkerEventKind kind,
              const Date& now);
    void finish();
    [[nodiscard]] bool isFinished() const;
    // Events yielded and not yet read.
    [[nodiscard]] std::size_t waiting() const;

    class Next {
    public:
        explicit Next(WorkerEventStream& stream) : m_stream(stream) {}
        Next(const Next& other) : m_stream(other.m_stream) {}
        Next& operator=(const Next&) = delete;
        ~Next();

        [[nodiscard]] bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> reader);
        std::optional<WorkerEvent> await_resume();

    private:
        WorkerEventStream& m_stream;
        // Lives on the reader's thread: wake-ups are posted to it.
        std::unique_ptr<QObject> m_context;
        bool m_waiting = false;
    };

    // The next event; none once the stream is finished and drained. One reader at a time.
    [[nodiscard]] Next next() { return Next(*this); }

private:
    [[nodiscard]] bool readableLocked() const { return m_finished || !m_buffer.empty(); }
    void wakeLocked();

    mutable std::mutex m_mutex;
    std::deque<WorkerEvent> m_buffer;
    bool m_finished = false;
    std::coroutine_handle<> m_reader;
    QObject* m_readerContext = nullptr;
    bool m_wakePosted = false;
};

} // namespace quillmar::adapters
