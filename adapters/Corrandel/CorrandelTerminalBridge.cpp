#include "adapters/Corrandel/CorrandelTerminalBridge.h"

#include "adapters/Framework/AgentProcess.h"
#include "models/Coding/NDJSONLineBuffer.h"
#include "QuillmarCore/Async/Stream.h"

#include <QObject>
#include <QVarLengthArray>

#include <mutex>
#include <utility>

namespace quillmar::corrandel {

CorrandelTerminalBridgeError CorrandelTerminalBridgeError::readOnly()
{
    return {CorrandelTerminalBridgeErrorCode::readOnly, QStringLiteral("This terminal is only observed: input is not sent.")};
}

CorrandelTerminalBridgeError CorrandelTerminalBridgeError::notRunning()
{
    return {CorrandelTerminalBridgeErrorCode::notRunning, QStringLiteral("The terminal program is no longer running.")};
}

CorrandelTerminalBridgeError CorrandelTerminalBridgeError::launchFailed(const QString& binary)
{
    return {CorrandelTerminalBridgeErrorCode::launchFailed,
            QStringLiteral("The terminal program %1 could not be started.").arg(binary)};
}

class CorrandelTerminalAttachment::Shared {
public:
    explicit Shared(std::pair<async::Stream<CorrandelTerminalFrame>, async::StreamWriter<CorrandelTerminalFrame>> ends)
        : context(new QObject), frames(std::move(ends.first)), writer(std::move(ends.second))
    {
    }
    ~Shared()
    {
        // Queued frames for a stream that is gone are dropped with the context.
        context->deleteLater();
    }

    adapters::AgentProcess process;
    // Lives on the attaching thread; frames and the end reach the stream through it.
    QObject* context;
    async::Stream<CorrandelTerminalFrame> frames;
    async::StreamWriter<CorrandelTerminalFrame> writer;

    mutable std::mutex mutex;
    // The guarded part.
    bool finished = false;
    // The program's bytes after its last line feed.
    QByteArray pending;
    qsizetype waiting = 0;
    bool paused = false;

    // Context thread only.
    bool streamEnded = false;
};

namespace {

using Shared = CorrandelTerminalAttachment::Shared;

qsizetype costOf(const CorrandelTerminalFrame& frame)
{
    // A frame's record counts too, so that a flood of empty frames is held as well.
    const auto* output = std::get_if<CorrandelTerminalFrame::Output>(&frame.value);
    return (output ? output->bytes.size() : 0) + 64;
}

// Ends the stream once, from any thread: the end goes after every frame posted before it.
void finishStream(const std::shared_ptr<Shared>& shared)
{
    {
        const std::lock_guard lock(shared->mutex);
        if (shared->finished)
            return;
        shared->finished = true;
    }
    const std::weak_ptr<Shared> weak = shared;
    QMetaObject::invokeMethod(
        shared->context,
        [weak] {
            if (const std::shared_ptr<Shared> alive = weak.lock(); alive && !alive->streamEnded) {
                alive->streamEnded = true;
                alive->writer.finish();
            }
        },
        Qt::QueuedConnection);
}

// Hands a chunk's frames to the stream in one turn of its thread (from the reader thread),
// and holds the reader when the consumer is too far behind.
void yieldFrames(const std::shared_ptr<Shared>& shared, QList<CorrandelTerminalFrame> frames)
{
    if (frames.isEmpty())
        return;
    qsizetype cost = 0;
    for (const CorrandelTerminalFrame& frame : frames)
        cost += costOf(frame);
    {
        const std::lock_guard lock(shared->mutex);
        if (shared->finished)
            return;
        shared->waiting += cost;
        if (!shared->paused && shared->waiting > CorrandelTerminalAttachment::pauseAboveBytes) {
            shared->paused = true;
            shared->process.pauseReading();
        }
    }
    const std::weak_ptr<Shared> weak = shared;
    QMetaObject::invokeMethod(
        shared->context,
        [weak, frames = std::move(frames)]() mutable {
            const std::shared_ptr<Shared> alive = weak.lock();
            if (!alive || alive->streamEnded)
                return;
            for (CorrandelTerminalFrame& frame : frames)
                alive->writer.yield(std::move(frame));
        },
        Qt::QueuedConnection);
}

void ingest(const std::weak_ptr<Shared>& weak, QByteArrayView chunk)
{
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared)
        return;
    if (chunk.isEmpty()) {
        finishStream(shared);
        return;
    }
    // The lines the chunk finishes, cut as the line buffer of the other readers cuts them (at
    // each line feed, one carriage return before it dropped, an unfinished rest bounded) but
    // kept as bytes: the decoder reads a frame line from its bytes without a copy as text. A
    // blank line decodes to nothing, as the line buffer would have skipped it.
    QByteArray joined;
    QVarLengthArray<QByteArrayView, 16> lines;
    std::optional<QString> tooLong;
    {
        const std::lock_guard lock(shared->mutex);
        if (shared->finished)
            return;
        qsizetype start = 0;
        qsizetype feed = chunk.indexOf('\n');
        if (feed >= 0 && !shared->pending.isEmpty()) {
            joined = std::exchange(shared->pending, QByteArray());
            joined.append(chunk.first(feed));
            lines.append(joined);
            start = feed + 1;
            feed = chunk.indexOf('\n', start);
        }
        while (feed >= 0) {
            lines.append(chunk.sliced(start, feed - start));
            start = feed + 1;
            feed = chunk.indexOf('\n', start);
        }
        const QByteArrayView rest = chunk.sliced(start);
        shared->pending.append(rest);
        if (shared->pending.size() > NDJSONLineBuffer::maxPendingBytes)
            tooLong = QStringLiteral("lineTooLong(%1 bytes)").arg(shared->pending.size());
    }
    if (tooLong) {
        yieldFrames(shared, {CorrandelTerminalFrame::closed(*tooLong)});
        finishStream(shared);
        return;
    }
    QList<CorrandelTerminalFrame> frames;
    frames.reserve(lines.size());
    for (QByteArrayView line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        std::optional<CorrandelTerminalFrame> frame;
        try {
            frame = CorrandelTerminalStream::decode(line);
        } catch (const CorrandelTerminalStream::DecodeFailure& failure) {
            // The rest of the chunk is dropped.
            frames.append(CorrandelTerminalFrame::closed(failure.description()));
            yieldFrames(shared, std::move(frames));
            finishStream(shared);
            return;
        }
        if (!frame)
            continue;
        const bool closing = frame->isClosed();
        frames.append(std::move(*frame));
        if (closing) {
            yieldFrames(shared, std::move(frames));
            finishStream(shared);
            return;
        }
    }
    yieldFrames(shared, std::move(frames));
}

} // namespace

CorrandelTerminalAttachment::CorrandelTerminalAttachment(CorrandelTerminalBridge::Mode mode)
    : m_mode(std::move(mode)), m_shared(std::make_shared<Shared>(async::Stream<CorrandelTerminalFrame>::make()))
{
}

std::unique_ptr<CorrandelTerminalAttachment> CorrandelTerminalAttachment::attach(const CorrandelTerminalBridge& bridge,
                                                                                 const QString& paneID,
                                                                                 const CorrandelTerminalBridge::Mode& mode,
                                                                                 qint64 cols, qint64 rows)
{
    std::unique_ptr<CorrandelTerminalAttachment> attachment(new CorrandelTerminalAttachment(mode));
    const std::weak_ptr<Shared> weak = attachment->m_shared;
    adapters::AgentLaunch launch;
    launch.executable = bridge.binary;
    launch.arguments = bridge.arguments(paneID, mode, cols, rows);
    const bool started = attachment->m_shared->process.startStream(
        launch, [weak](QByteArrayView chunk) { ingest(weak, chunk); },
        [weak](const adapters::AgentExit&) {
            const std::shared_ptr<Shared> shared = weak.lock();
            if (!shared)
                return;
            {
                // A held reader still has output to hand over: its end ends the stream.
                const std::lock_guard lock(shared->mutex);
                if (shared->paused)
                    return;
            }
            finishStream(shared);
        });
    if (!started)
        throw CorrandelTerminalBridgeError::launchFailed(bridge.binary);
    return attachment;
}

CorrandelTerminalAttachment::~CorrandelTerminalAttachment()
{
    close();
}

QCoro::Task<std::optional<CorrandelTerminalFrame>> CorrandelTerminalAttachment::next()
{
    const std::shared_ptr<Shared> shared = m_shared;
    std::optional<CorrandelTerminalFrame> frame = co_await shared->frames.next();
    if (frame) {
        const std::lock_guard lock(shared->mutex);
        shared->waiting -= costOf(*frame);
        if (shared->paused && shared->waiting < resumeBelowBytes) {
            shared->paused = false;
            shared->process.resumeReading();
        }
    }
    co_return frame;
}

void CorrandelTerminalAttachment::send(const CorrandelTerminalControl& control)
{
    if (m_mode.isObserving())
        throw CorrandelTerminalBridgeError::readOnly();
    if (!m_shared->process.isRunning())
        throw CorrandelTerminalBridgeError::notRunning();
    // The process writes each call's bytes whole under its own write lock.
    (void)m_shared->process.write(control.line());
}

void CorrandelTerminalAttachment::close()
{
    m_shared->process.stop();
    {
        // A held reader is let go: nobody takes its frames any more.
        const std::lock_guard lock(m_shared->mutex);
        m_shared->paused = false;
    }
    m_shared->process.resumeReading();
    finishStream(m_shared);
}

bool CorrandelTerminalAttachment::isFinished() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->finished;
}

bool CorrandelTerminalAttachment::isRunning() const
{
    return m_shared->process.isRunning();
}

std::optional<qint64> CorrandelTerminalAttachment::processID() const
{
    return m_shared->process.processID();
}

qsizetype CorrandelTerminalAttachment::waitingBytes() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->waiting;
}

} // namespace quillmar::corrandel
