#pragma once
// One pane's terminal mirrored through the Corrandel command-line program: the program runs
// for the pane (by its absolute path, never through a shell, in a process group of its own),
// its frame lines become an ordered stream of frames, and controls are written to it.
//
// - The stream ends once: at the end of the program's output, its exit, a `closed` frame it
//   printed, a bad line (after one synthesized `closed` frame naming the failure; the rest
//   of that chunk is dropped) or `close`.
// - A consumer that falls behind holds the program: reading pauses while more than 8 MiB of
//   frames wait, and resumes below 2 MiB. Nothing is lost; the program blocks on its pipe.
// - `close` and disposal stop the program in stages: the terminate signal to its group, the
//   kill signal after 3 s, and the child reaped.
//
// The attachment is used on the thread that attached (an event loop): frames are read and
// the stream ended there. `send` and `close` may come from any thread.

#include "adapters/Corrandel/CorrandelTerminal.h"

#include "models/Foundation/Error.h"

#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>

namespace quillmar::corrandel {

enum class CorrandelTerminalBridgeErrorCode { readOnly, notRunning, launchFailed };

class CorrandelTerminalBridgeError : public ErrorWithCode<CorrandelTerminalBridgeErrorCode> {
public:
    // A send on an observing attachment.
    [[nodiscard]] static CorrandelTerminalBridgeError readOnly();
    // A send after the program ended.
    [[nodiscard]] static CorrandelTerminalBridgeError notRunning();
    // The program could not be started (a relative path included).
    [[nodiscard]] static CorrandelTerminalBridgeError launchFailed(const QString& binary);
    friend bool operator==(const CorrandelTerminalBridgeError& a, const CorrandelTerminalBridgeError& b)
    {
        return a.code() == b.code();
    }

private:
    using ErrorWithCode::ErrorWithCode;
};

class CorrandelTerminalAttachment {
public:
    // Reading pauses above this many bytes of frames not yet taken, resumes below the other.
    static constexpr qsizetype pauseAboveBytes = qsizetype(8) * 1024 * 1024;
    static constexpr qsizetype resumeBelowBytes = qsizetype(2) * 1024 * 1024;

    // Starts the program for the pane; throws `launchFailed`.
    [[nodiscard]] static std::unique_ptr<CorrandelTerminalAttachment>
    attach(const CorrandelTerminalBridge& bridge, const QString& paneID, const CorrandelTerminalBridge::Mode& mode,
           qint64 cols, qint64 rows);

    CorrandelTerminalAttachment(const CorrandelTerminalAttachment&) = delete;
    CorrandelTerminalAttachment& operator=(const CorrandelTerminalAttachment&) = delete;
    // Runs `close`.
    ~CorrandelTerminalAttachment();

    // The next frame; none once the stream has ended. One reader at a time.
    [[nodiscard]] QCoro::Task<std::optional<CorrandelTerminalFrame>> next();
    // Writes the control's line whole (lines of concurrent senders never interleave); throws
    // `readOnly` or `notRunning`. A failed write of a running program is not reported.
    void send(const CorrandelTerminalControl& control);
    // Stops the program and ends the stream; any number of times.
    void close();

    [[nodiscard]] const CorrandelTerminalBridge::Mode& mode() const noexcept { return m_mode; }
    [[nodiscard]] bool isFinished() const;
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] std::optional<qint64> processID() const;
    // Bytes of frames read from the program and not yet taken.
    [[nodiscard]] qsizetype waitingBytes() const;

    class Shared;

private:
    explicit CorrandelTerminalAttachment(CorrandelTerminalBridge::Mode mode);

    CorrandelTerminalBridge::Mode m_mode;
    std::shared_ptr<Shared> m_shared;
};

} // namespace quillmar::corrandel
