/*
 * Hands events from producer threads to one awaiting coroutine through a buffer. A read that finds
 * nothing parks its handle and a context object in the stream; the next yield or finish posts a
 * wake-up to that object's thread, which takes the handle out and resumes it. The resumed read
 * pops the front event, and an empty buffer at that point means the end.
 */
#include "adapters/Framework/WorkerEventStream.h"

#include "models/Coding/Uuid.h"

namespace quillmar::adapters {

bool WorkerEventStream::yield(WorkerEvent event)
{
    const std::lock_guard lock(m_mutex);
    if (m_finished)
        return false;
    m_buffer.push_back(std::move(event));
    wakeLocked();
    return true;
}

bool WorkerEventStream::emit(const std::optional<WorkerID>& worker, const std::optional<TaskID>& task,
                             WorkerEventKind kind, const Date& now)
{
    if (!worker)
        return false;
    WorkerEvent event;
    event.id = randomUuid();
    event.workerID = *worker;
    event.taskID = task;
    event.kind = std::move(kind);
    event.timestamp = now;
    event.ordinal = 0;
    return yield(std::move(event));
}

void WorkerEventStream::finish()
{
    const std::lock_guard lock(m_mutex);
    if (m_finished)
        return;
    m_finished = true;
    wakeLocked();
}

bool WorkerEventStream::isFinished() const
{
    const std::lock_guard lock(m_mutex);
    return m_finished;
}

std::size_t WorkerEventStream::waiting() const
{
    const std::lock_guard lock(m_mutex);
    return m_buffer.size();
}

void WorkerEventStream::wakeLocked()
{
    // One posted call is enough: after three quick yields the woken reader takes the first event,
    // and its next two reads find the others without waiting.
    if (!m_reader || m_wakePosted)
        return;
    m_wakePosted = true;
    // The context belongs to the waiting read and dies with it, taking this posted call along.
    QMetaObject::invokeMethod(
        m_readerContext,
        [this] {
            std::coroutine_handle<> reader;
            {
                const std::lock_guard lock(m_mutex);
                m_wakePosted = false;
                if (!m_reader || !readableLocked())
                    return;
                reader = std::exchange(m_reader, {});
                m_readerContext = nullptr;
            }
            // Resumed outside the lock because `await_resume` takes the same mutex, which is not
            // recursive.
            reader.resume();
        },
        Qt::QueuedConnection);
}

WorkerEventStream::Next::~Next()
{
    if (!m_waiting)
        return;
    // The reading coroutine went away while it waited.
    const std::lock_guard lock(m_stream.m_mutex);
    // A different context means a wake-up has already taken this reader out, so there is nothing
    // of its own to clear.
    if (m_stream.m_readerContext == m_context.get()) {
        m_stream.m_reader = {};
        m_stream.m_readerContext = nullptr;
        m_stream.m_wakePosted = false;
    }
}

bool WorkerEventStream::Next::await_ready() const
{
    const std::lock_guard lock(m_stream.m_mutex);
    return m_stream.readableLocked();
}

bool WorkerEventStream::Next::await_suspend(std::coroutine_handle<> reader)
{
    const std::lock_guard lock(m_stream.m_mutex);
    // Checks again because an event may arrive after `await_ready`; it found no reader to wake, so
    // suspending now could wait forever.
    if (m_stream.readableLocked())
        return false;
    m_context = std::make_unique<QObject>();
    m_waiting = true;
    m_stream.m_reader = reader;
    m_stream.m_readerContext = m_context.get();
    m_stream.m_wakePosted = false;
    return true;
}

std::optional<WorkerEvent> WorkerEventStream::Next::await_resume()
{
    m_waiting = false;
    const std::lock_guard lock(m_stream.m_mutex);
    if (m_stream.m_buffer.empty())
        return std::nullopt;
    std::optional<WorkerEvent> event(std::move(m_stream.m_buffer.front()));
    m_stream.m_buffer.pop_front();
    return event;
}

} // namespace quillmar::adapters
