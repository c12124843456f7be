#include "adapters/Egress/EgressTunnel.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "adapters/Egress/PlainRequestFrame.h"
#include "models/Foundation/Clock.h"

#include <QPointer>
#include <QTcpSocket>

namespace quillmar::egressproxy {

struct EgressTunnel::Direction {
    QTcpSocket* source = nullptr;
    QTcpSocket* destination = nullptr;
    // Client to upstream for a plain request: only the request's own bytes pass.
    PlainRequestFrame* frame = nullptr;
    // The frame's end was reached: later bytes from the source are dropped.
    bool stopped = false;
    bool sourceEnded = false;
};

EgressTunnel::EgressTunnel(std::unique_ptr<QTcpSocket> client, std::unique_ptr<QTcpSocket> upstream, const Clock& clock,
                           std::unique_ptr<PlainRequestFrame> frame, QObject* parent)
    : QObject(parent),
      m_client(std::move(client)),
      m_upstream(std::move(upstream)),
      m_clock(clock),
      m_frame(std::move(frame)),
      m_idleTimer(std::make_unique<async::ClockTimer>(clock)),
      m_toUpstream(std::make_unique<Direction>(Direction{m_client.get(), m_upstream.get(), m_frame.get()})),
      m_toClient(std::make_unique<Direction>(Direction{m_upstream.get(), m_client.get(), nullptr})),
      m_lastActivity(clock.continuousNow())
{
}

EgressTunnel::~EgressTunnel()
{
    m_idleTimer->stop();
    for (QTcpSocket* socket : {m_client.get(), m_upstream.get()}) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}

void EgressTunnel::start(const QByteArray& rest)
{
    if (m_started || m_closed)
        return;
    m_started = true;
    m_lastActivity = m_clock.continuousNow();
    // Qt stops reading from the kernel once a socket holds a few chunks unread, so a
    // direction that stops reading holds its peer back through TCP itself. A few chunks
    // rather than one: each wake-up then passes on several 64 KiB chunks, which keeps the
    // tunnel near the speed of a direct connection.
    m_client->setReadBufferSize(kReadAheadBytes);
    m_upstream->setReadBufferSize(kReadAheadBytes);
    watch(*m_toUpstream, *m_toClient);
    watch(*m_toClient, *m_toUpstream);
    armIdleCheck();

    if (!rest.isEmpty()) {
        const qsizetype passed = m_frame ? m_frame->take(rest) : rest.size();
        if (m_frame && m_frame->failed()) {
            close();
            return;
        }
        m_upstream->write(rest.first(passed));
        m_toUpstream->stopped = m_frame && m_frame->complete();
    }
    pump(*m_toUpstream);
    pump(*m_toClient);
}

void EgressTunnel::watch(Direction& direction, Direction& reverse)
{
    QTcpSocket* source = direction.source;
    connect(source, &QTcpSocket::readyRead, this, [this, &direction] { pump(direction); });
    // The source's destination draining lets it read again; the reverse direction's source
    // is this direction's destination.
    connect(reverse.source, &QTcpSocket::bytesWritten, this, [this, &direction] {
        if (m_ending)
            finishIfFlushed();
        else
            pump(direction);
    });
    connect(source, &QTcpSocket::readChannelFinished, this, [this, &direction] { ended(direction); });
    connect(source, &QTcpSocket::disconnected, this, [this, &direction] { ended(direction); });
    connect(source, &QTcpSocket::errorOccurred, this, [this, &direction](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            ended(direction);
        else
            close();
    });
}

void EgressTunnel::pump(Direction& direction)
{
    if (m_closed || !m_started)
        return;
    QTcpSocket& source = *direction.source;
    QTcpSocket& destination = *direction.destination;
    for (;;) {
        // All the socket holds is taken at once: when that is one block of its buffer (as it
        // nearly always is) the block itself is handed over, and written as a whole array
        // it joins the destination's queue as it is, so the bytes are copied only by the
        // kernel. Taking everything also leaves the socket's buffer empty, which turns its
        // read notifications back on.
        bool wrote = false;
        while (source.bytesAvailable() > 0 && (m_ending || destination.bytesToWrite() <= kMaxUnwrittenBytes)) {
            QByteArray piece = source.read(source.bytesAvailable());
            if (piece.isEmpty())
                break;
            m_lastActivity = m_clock.continuousNow();
            if (direction.stopped)
                continue;
            if (direction.frame) {
                const qsizetype passed = direction.frame->take(piece);
                if (direction.frame->failed()) {
                    close();
                    return;
                }
                direction.stopped = direction.frame->complete();
                piece.truncate(passed);
            }
            if (piece.isEmpty())
                continue;
            destination.write(piece);
            wrote = true;
        }
        if (!wrote)
            break;
        // Handed to the kernel now rather than at the next turn of the event loop. When that
        // empties the destination inside its own bytesWritten, no further bytesWritten comes
        // to resume this direction, so it goes on here.
        destination.flush();
        if (m_closed)
            return;
    }
    if (m_ending)
        finishIfFlushed();
}

void EgressTunnel::ended(Direction& direction)
{
    if (m_closed || direction.sourceEnded)
        return;
    direction.sourceEnded = true;
    // The end of either stream ends both: what was received is written on first, since the
    // peer sent it before it ended, and no half-close is passed on.
    m_ending = true;
    pump(direction);
    finishIfFlushed();
}

void EgressTunnel::finishIfFlushed()
{
    if (m_closed)
        return;
    for (Direction* direction : {m_toUpstream.get(), m_toClient.get()}) {
        const bool destinationGone = direction->destination->state() != QAbstractSocket::ConnectedState;
        if (!destinationGone && (direction->destination->bytesToWrite() > 0 || direction->source->bytesAvailable() > 0))
            return;
    }
    close();
}

void EgressTunnel::armIdleCheck()
{
    QPointer<EgressTunnel> self(this);
    m_idleTimer->start(kIdleCheckPeriod, [self] {
        if (!self || self->m_closed)
            return;
        if (self->m_clock.continuousNow() - self->m_lastActivity >= kIdleLimit) {
            self->close();
            return;
        }
        self->armIdleCheck();
    });
}

void EgressTunnel::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idleTimer->stop();
    for (QTcpSocket* socket : {m_client.get(), m_upstream.get()}) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
    Q_EMIT closed();
}

qint64 EgressTunnel::unwrittenBytes() const
{
    return m_client->bytesToWrite() + m_upstream->bytesToWrite() + m_client->bytesAvailable()
           + m_upstream->bytesAvailable();
}

} // namespace quillmar::egressproxy

#include "moc_EgressTunnel.cpp"
