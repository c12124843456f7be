#pragma once
// Where senders wait for one outbound connection (a WebSocket connection, a QUIC stream) to
// drain: a send queues its frame first, so envelopes leave in the order they were handed
// over, then passes the gate, which holds it while the connection has more than the high
// water of bytes unsent. The owner reports progress (bytes taken by the socket, bytes
// acknowledged) and closes the gate when the connection ends. A connection that makes no
// progress for the stall limit while someone waits is handed to `stalled`, which drops it.
//
// Main thread only. Waiters are resumed from `progress` and `close`, inside the caller.

#include "QuillmarCore/Async/ClockTimer.h"

#include <qcorotask.h>

#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace quillmar {
class Clock;
}

namespace quillmar::transport {

class DrainGate : public std::enable_shared_from_this<DrainGate> {
public:
    struct Settings {
        // A waiter passes once at most this many bytes are unsent.
        qint64 highWater = 0;
        // How long the connection may make no progress while someone waits.
        std::chrono::nanoseconds stallLimit{0};
    };

    // `unsent` tells the bytes queued and not yet taken; `stalled` is called once when the
    // stall limit runs out. `clock` must outlive the gate, which is always held by a
    // shared_ptr (a waiter keeps it alive).
    DrainGate(const Clock& clock, Settings settings, std::function<qint64()> unsent, std::function<void()> stalled);
    DrainGate(const DrainGate&) = delete;
    DrainGate& operator=(const DrainGate&) = delete;

    // Resumes once at most the high water is unsent, or, after a frame of `frameBytes` above
    // the high water, once nothing is (the socket lets go of a frame only when all of it is
    // taken, and such a frame is not kept beside its sender's next); throws
    // ProtocolError(notPaired) when the gate is closed before or while it waits.
    static QCoro::Task<void> pass(std::shared_ptr<DrainGate> gate, qint64 frameBytes = 0);

    // Bytes moved on: the stall limit starts again and waiters look once more.
    void progress();
    // The connection is gone: waiters throw and no later `pass` waits.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] bool hasWaiters() const { return !m_waiters.empty(); }

private:
    void resumeWaiters();
    void armStall();

    Settings m_settings;
    std::function<qint64()> m_unsent;
    std::function<void()> m_stalled;
    async::ClockTimer m_stall;
    bool m_closed = false;
    // Each waiting `pass`'s handle, held by its frame: a frame destroyed while it waits leaves
    // an expired entry.
    std::vector<std::weak_ptr<std::coroutine_handle<>>> m_waiters;
};

} // namespace quillmar::transport
