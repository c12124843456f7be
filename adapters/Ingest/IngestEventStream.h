#pragma once
// The event stream of one ingest session: after its head, the connection carries each server
// frame as one event ("data: " + the frame's JSON + a blank line) and a keepalive comment
// every 15 seconds; what the worker sends on it is read and dropped.
//
// Sends do not wait for the worker to read: a worker that stops reading while more than
// 4 MiB wait to be written loses its stream (its session is not touched). The end of the
// connection, for whatever reason, is reported once, from the event loop, never from within
// `send` or `close`.
//
// Thread: the thread of the socket it is given.

#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

class QTcpSocket;

namespace quillmar::ingest {

class IngestEventStream final : public IngestDownstream, public std::enable_shared_from_this<IngestEventStream> {
    struct Passkey {};

public:
    static constexpr qint64 kMaximumUnwrittenBytes = 4 * 1024 * 1024;
    static constexpr std::chrono::seconds kKeepaliveInterval{15};
    static constexpr qint64 kReadBytes = 4096;
    // How long a closed stream may take to write what it was sent last.
    static constexpr std::chrono::seconds kClosingGrace{5};
    static inline const QByteArray kKeepalive = QByteArrayLiteral(": keepalive\n\n");
    static inline const QByteArray kHead = QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                                             "Content-Type: text/event-stream\r\n"
                                                             "Cache-Control: no-cache\r\n"
                                                             "Connection: keep-alive\r\n\r\n");

    using Ended = std::function<void(const IngestEventStream* stream)>;

    // Runs the stream over `socket`, whose head is already written; the first keepalive goes
    // out 15 seconds on `clock` from now.
    [[nodiscard]] static std::shared_ptr<IngestEventStream> open(std::unique_ptr<QTcpSocket> socket, const Clock& clock,
                                                                 Ended onEnded);
    IngestEventStream(Passkey, std::unique_ptr<QTcpSocket> socket, const Clock& clock, Ended onEnded);
    IngestEventStream(const IngestEventStream&) = delete;
    IngestEventStream& operator=(const IngestEventStream&) = delete;
    ~IngestEventStream() override;

    void send(const IngestServerFrame& frame) override;
    void close() override;
    [[nodiscard]] bool isOpen() const { return !m_ended && !m_closing; }

private:
    struct SocketDeleter {
        void operator()(QTcpSocket* socket) const;
    };

    void start();
    void write(const QByteArray& bytes);
    void scheduleKeepalive();
    void end();

    std::unique_ptr<QTcpSocket, SocketDeleter> m_socket;
    const Clock& m_clock;
    async::ClockTimer m_keepalive;
    std::chrono::nanoseconds m_nextKeepalive{};
    Ended m_onEnded;
    bool m_ended = false;
    bool m_closing = false;
};

} // namespace quillmar::ingest
