#include "adapters/Ingest/IngestEventStream.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"

#include <QTcpSocket>
#include <QTimer>

QUILLMAR_LOGGING_CATEGORY(lcIngestEventStream, QUILLMAR_LOG_COMPANION, "ingest-stream")

namespace quillmar::ingest {

void IngestEventStream::SocketDeleter::operator()(QTcpSocket* socket) const
{
    // It may be inside one of its own signals.
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

std::shared_ptr<IngestEventStream> IngestEventStream::open(std::unique_ptr<QTcpSocket> socket, const Clock& clock,
                                                           Ended onEnded)
{
    auto stream = std::make_shared<IngestEventStream>(Passkey{}, std::move(socket), clock, std::move(onEnded));
    stream->start();
    return stream;
}

IngestEventStream::IngestEventStream(Passkey, std::unique_ptr<QTcpSocket> socket, const Clock& clock, Ended onEnded)
    : m_socket(socket.release()), m_clock(clock), m_keepalive(clock), m_onEnded(std::move(onEnded))
{
}

IngestEventStream::~IngestEventStream() = default;

void IngestEventStream::start()
{
    const std::weak_ptr<IngestEventStream> weak = weak_from_this();
    QTcpSocket* socket = m_socket.get();
    const auto gone = [weak] {
        if (const auto self = weak.lock())
            self->end();
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        while (socket->bytesAvailable() > 0) {
            if (socket->read(kReadBytes).isEmpty())
                break;
        }
    });
    QObject::connect(socket, &QTcpSocket::readChannelFinished, socket, gone);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, gone);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, gone);
    // Anything sent before the stream opened is dropped like the rest.
    while (socket->bytesAvailable() > 0 && !socket->read(kReadBytes).isEmpty()) {
    }
    m_nextKeepalive = m_clock.continuousNow() + kKeepaliveInterval;
    scheduleKeepalive();
    if (socket->state() != QAbstractSocket::ConnectedState)
        end();
}

void IngestEventStream::scheduleKeepalive()
{
    const std::weak_ptr<IngestEventStream> weak = weak_from_this();
    m_keepalive.start(m_nextKeepalive - m_clock.continuousNow(), [weak] {
        const auto self = weak.lock();
        if (!self || self->m_ended)
            return;
        // Each deadline 15 seconds after the one before, however late this one ran.
        self->m_nextKeepalive += kKeepaliveInterval;
        self->write(kKeepalive);
        if (!self->m_ended)
            self->scheduleKeepalive();
    });
}

void IngestEventStream::send(const IngestServerFrame& frame)
{
    write("data: " + IngestServerFrame::encode(frame) + "\n\n");
}

void IngestEventStream::close()
{
    if (m_ended || std::exchange(m_closing, true))
        return;
    // What was sent last (the session's closing decisions) still goes out: the stream keeps
    // itself until it is written or a worker that does not read has had its grace.
    const std::shared_ptr<IngestEventStream> self = shared_from_this();
    const auto finished = [self] {
        const std::shared_ptr<IngestEventStream> keep = self;
        keep->end();
    };
    QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected, m_socket.get(), finished);
    QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, m_socket.get(), finished);
    m_keepalive.start(kClosingGrace, [weak = weak_from_this()] {
        if (const auto stream = weak.lock())
            stream->end();
    });
    m_socket->disconnectFromHost();
}

void IngestEventStream::write(const QByteArray& bytes)
{
    if (m_ended || m_closing)
        return;
    // Not waited for; a failed write shows as the connection's end.
    m_socket->write(bytes);
    if (m_socket->bytesToWrite() > kMaximumUnwrittenBytes) {
        qCInfo(lcIngestEventStream) << "closed: the worker stopped reading its stream";
        end();
    }
}

void IngestEventStream::end()
{
    if (std::exchange(m_ended, true))
        return;
    m_keepalive.stop();
    m_closing = false;
    QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
    m_socket->abort();
    if (!m_onEnded)
        return;
    // Reported from the event loop: the owner may drop this stream in answer.
    // A stream already let go was detached by its owner.
    QTimer::singleShot(0, [weak = weak_from_this(), onEnded = std::exchange(m_onEnded, nullptr)] {
        if (const auto self = weak.lock())
            onEnded(self.get());
    });
}

} // namespace quillmar::ingest
