#pragma once
// The byte pipe between a boxed worker's connection and its vetted upstream: what each socket
// read brings is passed on each way as it arrives, closed as one when either side ends or
// fails, or after 300 s without a received byte in either direction (checked every 150 s on
// the injected clock's continuous time). A direction stops reading while its destination holds
// more than 1 MiB not yet written, so a slow reader never makes the proxy buffer without bound.
// For a plain request the client's bytes pass only to the end of that one request.
//
// A tunnel whose bytes pass unexamined (CONNECT) takes both connections over from Qt and moves
// the bytes between them through a pipe of its own with splice(2), so they never come up to
// the proxy's memory; the pipe holds at most 1 MiB each way. The Qt path (each socket read, at
// most `kReadAheadBytes`, passed on whole without a copy of its own) carries a plain request,
// and a tunnel that cannot have the descriptors for a pipe.
//
// Thread: lives on the thread of its two sockets (the proxy's own); `closed` is emitted there.

#include "adapters/Egress/PlainRequestFrame.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <memory>

class QTcpSocket;

namespace quillmar {
class Clock;
}

namespace quillmar::async {
class ClockTimer;
}

namespace quillmar::egressproxy {

class EgressTunnel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kChunkBytes = 65'536;
    static constexpr qint64 kMaxUnwrittenBytes = 1 << 20;
    // What each socket may hold received and not yet read by the tunnel.
    static constexpr qint64 kReadAheadBytes = 8 * kChunkBytes;
    static constexpr std::chrono::seconds kIdleCheckPeriod{150};
    static constexpr std::chrono::seconds kIdleLimit{300};

    // Both sockets connected. `frame`, for a plain request, is the frame of the head already
    // sent upstream; without one (CONNECT) the client's bytes pass unexamined.
    EgressTunnel(std::unique_ptr<QTcpSocket> client, std::unique_ptr<QTcpSocket> upstream, const Clock& clock,
                 std::unique_ptr<PlainRequestFrame> frame = nullptr, QObject* parent = nullptr);
    ~EgressTunnel() override;

    // Arms the idle check and starts both pumps; `rest` (what came after the head) goes
    // upstream first, within the request's frame.
    void start(const QByteArray& rest = {});
    // Cancels both connections; the second and later calls do nothing.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }
    // Bytes received and not yet written on, both directions together.
    [[nodiscard]] qint64 unwrittenBytes() const;

Q_SIGNALS:
    void closed();

private:
    struct Direction;
    struct Spliced;
    struct Flow;
    [[nodiscard]] bool takeOver(const QByteArray& rest);
    void pumpSpliced(Flow& flow);
    [[nodiscard]] bool drain(Flow& flow);
    void endSpliced(Flow& flow);
    void pump(Direction& direction);
    void ended(Direction& direction);
    void finishIfFlushed();
    void armIdleCheck();
    void watch(Direction& direction, Direction& reverse);

    std::unique_ptr<QTcpSocket> m_client;
    std::unique_ptr<QTcpSocket> m_upstream;
    const Clock& m_clock;
    std::unique_ptr<PlainRequestFrame> m_frame;
    std::unique_ptr<async::ClockTimer> m_idleTimer;
    std::unique_ptr<Direction> m_toUpstream;
    std::unique_ptr<Direction> m_toClient;
    // Set once the tunnel moves the bytes itself.
    std::unique_ptr<Spliced> m_spliced;
    std::chrono::nanoseconds m_lastActivity{0};
    bool m_started = false;
    bool m_closed = false;
    // An end of stream was met: the bytes already received are written on, then both close.
    bool m_ending = false;
};

} // namespace quillmar::egressproxy
