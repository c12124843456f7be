/*
 * Takes UDP datagrams from one socket, routes each by connection ID to its peer, and turns the
 * peers' stream bytes into frames for the server's callbacks. A datagram passes receiveDatagram,
 * then either a known connection or accept; the stream bytes come back through the handlers into
 * streamData and are worked off by drain. Outbound frames go through writeFrame, with a DrainGate
 * per stream for senders that wait. Peers and streams are found by number in shared tables, and
 * callbacks may change those tables, so entries are looked up afresh. Apart from stop, every end
 * of a stream goes through endStream.
 */
#include "QuillmarNetworking/Transport/QUICSessionListener.h"

#include "QuillmarNetworking/Transport/DrainGate.h"
#include "QuillmarNetworking/Transport/QUICConnection.h"
#include "QuillmarNetworking/Transport/QUICTransport.h"
#include "QuillmarNetworking/Transport/TransportLogging.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "protocol/Link/ProtocolError.h"

#include "models/Foundation/Error.h"
#include "models/Foundation/LoadedModule.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QUdpSocket>

#include <deque>
#include <utility>

namespace quillmar::transport {

namespace {

// A peer that tries a version we do not speak is told ours, but only for a datagram at least
// as large as a client's first one, so the answer never amplifies.
constexpr qsizetype kMinInitialDatagram = 1200;
// The length field of UDP has 16 bits, so a buffer of this size takes any datagram whole;
// readDatagram would discard what does not fit.
constexpr qint64 kLargestDatagram = 65536;

} // namespace

struct QUICSessionListener::Stream {
    // Unique across all connections, unlike `id`: the first stream a client opens is 0 on every
    // connection. `peer` is the key of the owning entry in m_peers.
    quint64 key = 0;
    quint64 peer = 0;
    qint64 id = -1;
    // Becomes null by itself when the connection is deleted, which may happen while a drain or a
    // sender still holds the stream.
    QPointer<QUICConnection> connection;
    // The device this stream's last admitted envelope came from.
    std::optional<DeviceID> device;
    EnvelopeFrameReader reader;
    // Chunks not fed to the reader yet; their credit goes back once handled.
    std::deque<QByteArray> pending;
    // True while a drain coroutine runs for this stream, even a suspended one; streamData then
    // only queues, so two drains never interleave frames.
    bool draining = false;
    bool open = true;
    std::unique_ptr<async::ClockTimer> unboundDeadline;
    // Where sends wait for the peer to acknowledge; closed with the stream.
    std::shared_ptr<DrainGate> gate;
};

struct QUICSessionListener::Peer {
    quint64 key = 0;
    // Handed to deleteLater when the peer ends, not destroyed with this struct, because one of the
    // connection's own handlers may be on the call stack.
    std::unique_ptr<QUICConnection> connection;
    std::map<qint64, StreamPtr> streams;
};

QUICSessionListener::QUICSessionListener(Events events, const Clock& clock, Limits limits, QObject* parent)
    : QObject(parent), m_events(std::move(events)), m_clock(clock), m_limits(limits)
{
}

QUICSessionListener::QUICSessionListener(Events events, const Clock& clock, QObject* parent)
    : QUICSessionListener(std::move(events), clock, Limits{}, parent)
{
}

QUICSessionListener::~QUICSessionListener()
{
    // Done while the socket still exists, so that the connections' closing datagrams can still
    // leave.
    stop();
}

quint16 QUICSessionListener::bind(const TransportIdentity& identity, quint16 port)
{
    if (m_socket)
        throw Error(0, QStringLiteral("The QUIC listener is bound already"));
    // The stack is loaded at the first datagram, not here: a listener no phone reaches maps
    // none of it. What would keep it from loading then is refused now, so that the start fails
    // plainly and not a first phone's handshake: a module file that is not there, a key that
    // is not the certificate's.
    if (!m_stack) {
        QString unavailable;
        if (!modules::moduleIsPresent(quicModuleFileName(), &unavailable))
            throw Error(0, unavailable);
        if (!TransportIdentityStore::keyMatchesCertificate(identity))
            throw Error(0, QStringLiteral("the TLS identity does not load: its key is not a P-256 key of its certificate"));
        m_identity = identity;
    }
    // Held by the unique_ptr until all checks have passed: a throw below deletes the socket and
    // leaves m_socket null, so bind may be called again. After the release the QObject parent owns
    // it.
    auto socket = std::make_unique<QUdpSocket>(this);
    // Phones on the local network reach the socket itself: no proxy is looked up for it (the
    // system's look-up would start a thread of its own for the process to keep).
    socket->setProxy(QNetworkProxy::NoProxy);
    // Not shared: no other socket may take datagrams meant for this port.
    if (!socket->bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress))
        throw Error(int(socket->error()), QStringLiteral("UDP port %1: %2").arg(port).arg(socket->errorString()));
    if (socket->localPort() == 0)
        throw Error(49, QStringLiteral("UDP port %1: address not available").arg(port));
    connect(socket.get(), &QUdpSocket::readyRead, this, &QUICSessionListener::readPending);
    m_socket = socket.release();
    return m_socket->localPort();
}

std::optional<quint16> QUICSessionListener::boundPort() const
{
    if (!m_socket)
        return std::nullopt;
    return m_socket->localPort();
}

void QUICSessionListener::stop()
{
    // The tables are emptied before any gate is closed, so a sender that resumes finds no stream
    // or binding left. Clearing `open` also makes a suspended drain leave its loop when it
    // resumes. endStream is not used, hence no `closed` event.
    const auto streams = m_streams;
    m_streams.clear();
    m_bound.clear();
    for (const auto& [key, stream] : streams) {
        stream->open = false;
        stream->pending.clear();
        stream->unboundDeadline.reset();
        stream->gate->close();
    }
    auto peers = std::move(m_peers);
    m_peers.clear();
    m_ids.clear();
    // Before the socket goes: close() sends its CONNECTION_CLOSE through transmit, which drops
    // everything once m_socket is null.
    for (auto& [key, peer] : peers) {
        peer->connection->close();
        peer->connection.release()->deleteLater();
    }
    if (m_socket) {
        // Stops readyRead first. Deletion is deferred because readPending may be further up the
        // stack; the null pointer set below ends its loop.
        m_socket->disconnect(this);
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void QUICSessionListener::readPending()
{
    QByteArray buffer(kLargestDatagram, Qt::Uninitialized);
    // A datagram can lead to a callback that deletes the listener or calls stop, so both are
    // tested again before each read.
    const QPointer<QUICSessionListener> self(this);
    while (self && m_socket && m_socket->hasPendingDatagrams()) {
        QHostAddress from;
        quint16 port = 0;
        const qint64 length = m_socket->readDatagram(buffer.data(), buffer.size(), &from, &port);
        if (length <= 0)
            continue;
        receiveDatagram(QByteArrayView(buffer.constData(), length), from, port);
    }
}

void QUICSessionListener::transmit(QByteArrayView datagram, const QUICAddress& to)
{
    if (m_socket)
        m_socket->writeDatagram(datagram.data(), datagram.size(), to.host(), to.port());
}

void QUICSessionListener::receiveDatagram(QByteArrayView datagram, const QHostAddress& fromHost, quint16 port)
{
    // ngtcp2 asserts on an empty packet; UDP may deliver one.
    if (datagram.isEmpty())
        return;
    if (!loadStack())
        return;
    const QUICAddress from = QUICAddress::from(fromHost, port);
    const QUICStack::Head head = m_stack->head(datagram);
    if (head.kind == QUICStack::Head::Kind::otherVersion) {
        // Measured on the datagram received: 1199 bytes get no answer, 1200 bytes do.
        if (datagram.size() < kMinInitialDatagram)
            return;
        const QByteArray answer = m_stack->versionNegotiation(datagram);
        if (!answer.isEmpty())
            transmit(answer, from);
        return;
    }
    if (head.kind != QUICStack::Head::Kind::readable)
        return;
    // Known IDs come before accept, so a repeated Initial reaches the connection it already opened
    // and does not start a second one.
    if (const auto found = m_ids.constFind(head.destinationID); found != m_ids.constEnd()) {
        const auto peer = m_peers.find(found.value());
        if (peer != m_peers.end())
            peer->second->connection->receive(datagram, from);
        return;
    }
    accept(datagram, from);
}

bool QUICSessionListener::loadStack()
{
    if (m_stack)
        return true;
    // Nothing is read before a bind, and a stack that failed to load is not tried again.
    if (!m_identity)
        return false;
    // Emptied before the attempt, so there is just one: after a failure m_stack stays null and
    // later datagrams stop at the test above. The local copy must live until serverCredentials
    // returns, as `key` only views its bytes.
    const TransportIdentity identity = *std::exchange(m_identity, std::nullopt);
    QString failure;
    const QUICStack* stack = quicStack(&failure);
    std::shared_ptr<const QUICCredentials> credentials;
    if (stack) {
        const QByteArrayView key(identity.privateKeyPkcs8.data(), qsizetype(identity.privateKeyPkcs8.size()));
        credentials = stack->serverCredentials(identity.certificateDer, key, failure);
        if (!credentials)
            failure = QStringLiteral("the TLS identity does not load: %1").arg(failure);
    }
    // Covers both failures, since a missing stack leaves the credentials null as well. The members
    // are set only past this point, so a set m_stack implies set credentials.
    if (!credentials) {
        qCCritical(lcTransport).noquote() << QStringLiteral("quic listener cannot take connections: %1").arg(failure);
        return false;
    }
    m_stack = stack;
    m_credentials = std::move(credentials);
    return true;
}

void QUICSessionListener::accept(QByteArrayView datagram, const QUICAddress& from)
{
    if (!m_socket || !m_stack || !m_credentials || !m_stack->isInitial(datagram))
        return;
    // With the default limit the 65th peer gets no answer at all; its Initial is dropped before
    // any state is made for it.
    if (int(m_peers.size()) >= m_limits.maxConnections) {
        qCDebug(lcTransport) << "quic listener: too many connections; an Initial dropped";
        return;
    }
    // Peers and streams draw from the same counter. The key is taken before the connection exists
    // because the handlers carry it in place of a pointer to the peer.
    const quint64 key = m_nextKey++;
    const QPointer<QUICSessionListener> self(this);
    QUICConnection::Handlers handlers;
    handlers.transmit = [this](QByteArrayView out, const QUICAddress& to) { transmit(out, to); };
    handlers.handshakeCompleted = [this, key] {
        const auto peer = m_peers.find(key);
        if (peer == m_peers.end())
            return;
        for (const auto& [id, stream] : peer->second->streams) {
            if (!stream->draining && !stream->pending.empty())
                drain(stream);
        }
    };
    handlers.streamData = [this, key](qint64 stream, QByteArray data, bool fin) {
        streamData(key, stream, std::move(data), fin);
    };
    handlers.streamClosed = [this, key](qint64 id) {
        const auto peer = m_peers.find(key);
        if (peer == m_peers.end())
            return;
        const auto stream = peer->second->streams.find(id);
        if (stream != peer->second->streams.end())
            endStream(stream->second, true);
    };
    handlers.acknowledged = [this, key](qint64 id) { acknowledged(key, id); };
    handlers.closed = [this, key](const QUICFailure&) { peerClosed(key); };
    handlers.connectionID = [this, key](const QByteArray& id, bool added) {
        if (added)
            m_ids.insert(id, key);
        else
            m_ids.remove(id);
    };
    QUICTLSConfig tls;
    tls.credentials = m_credentials;
    const QUICAddress local = QUICAddress::from(m_socket->localAddress(), m_socket->localPort());
    std::unique_ptr<QUICConnection> connection = m_stack->accept(datagram, local, from, tls, std::move(handlers));
    if (!connection)
        return;
    auto peer = std::make_unique<Peer>();
    peer->key = key;
    QUICConnection* raw = connection.get();
    peer->connection = std::move(connection);
    // A client addresses its Initials to this ID until it learns one of ours, so both kinds must
    // lead to the same key.
    m_ids.insert(raw->originalDestinationID(), key);
    for (const QByteArray& id : raw->localConnectionIDs())
        m_ids.insert(id, key);
    m_peers.emplace(key, std::move(peer));
    // Last, and after the peer is in the tables: the handlers this call sets off look the peer up
    // by key and would ignore their events otherwise. They may also end the peer, so nothing uses
    // `raw` afterwards.
    raw->receive(datagram, from);
}

void QUICSessionListener::peerClosed(quint64 key)
{
    const auto found = m_peers.find(key);
    if (found == m_peers.end())
        return;
    // Taken out of the table first, so that a `closed` callback raised by endStream below can no
    // longer reach this peer by key.
    std::unique_ptr<Peer> peer = std::move(found->second);
    m_peers.erase(found);
    // One connection has several IDs, its original one among them, so the whole table is searched
    // for its key.
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        if (it.value() == key)
            it = m_ids.erase(it);
        else
            ++it;
    }
    const auto streams = peer->streams;
    for (const auto& [id, stream] : streams)
        endStream(stream, true);
    // Its handler is running: the connection goes once it has returned.
    peer->connection.release()->deleteLater();
}

void QUICSessionListener::streamData(quint64 key, qint64 id, QByteArray data, bool fin)
{
    const auto peer = m_peers.find(key);
    if (peer == m_peers.end())
        return;
    auto& streams = peer->second->streams;
    auto found = streams.find(id);
    if (found == streams.end()) {
        // A stream of ours is never opened; the bytes of one already ended are ignored.
        if (fin || id % 4 != 0)
            return;
        auto stream = std::make_shared<Stream>();
        stream->key = m_nextKey++;
        stream->peer = key;
        stream->id = id;
        stream->connection = peer->second->connection.get();
        stream->unboundDeadline = std::make_unique<async::ClockTimer>(m_clock);
        // The stream owns both the timer and the gate, so their callbacks hold it weakly; a strong
        // pointer would form a cycle and keep the stream alive for good.
        const std::weak_ptr<Stream> weak = stream;
        stream->unboundDeadline->start(m_limits.unboundLifetime, [this, weak] {
            const auto stream = weak.lock();
            if (stream && stream->open && !(stream->device && m_bound.value(*stream->device) == stream)) {
                qCDebug(lcTransport) << "quic listener: a stream not bound in time; reset";
                endStream(stream, false);
            }
        });
        const QPointer<QUICConnection> connection = stream->connection;
        const QPointer<QUICSessionListener> self(this);
        stream->gate = std::make_shared<DrainGate>(
            m_clock, DrainGate::Settings{m_limits.highWater, m_limits.stallLimit},
            [connection, id] { return connection ? connection->unacknowledged(id) : 0; },
            [self, weak] {
                const auto stream = weak.lock();
                if (!self || !stream || !stream->open)
                    return;
                qCWarning(lcTransport) << "quic listener: a stream had nothing acknowledged for"
                                       << self->m_limits.stallLimit.count() << "ms; ended as lost";
                self->endStream(stream, true);
            });
        m_streams.emplace(stream->key, stream);
        found = streams.emplace(id, std::move(stream)).first;
    }
    // A pointer of its own, not a reference into the table, because endStream erases the table's
    // entry while the stream is still in use.
    const StreamPtr stream = found->second;
    if (!stream->open)
        return;
    if (fin) {
        // Reading ends here; what has not been handed on is not looked at.
        endStream(stream, true);
        return;
    }
    stream->pending.push_back(std::move(data));
    // Bytes that arrive before the handshake is done stay in `pending`; handshakeCompleted starts
    // their drain.
    if (!stream->draining && stream->connection && stream->connection->handshakeDone())
        drain(stream);
}

// Works off the stream's chunks one by one and waits for the server to finish each frame before
// the next, which keeps them in order. Chunks that arrive during a wait join `pending` and are
// taken by the same loop. The stream is passed by value because the coroutine must keep it alive
// across suspensions, after the tables may have dropped it.
QCoro::Task<void> QUICSessionListener::drain(StreamPtr stream)
{
    stream->draining = true;
    const QPointer<QUICSessionListener> self(this);
    while (self && stream->open && !stream->pending.empty()) {
        const QByteArray chunk = std::move(stream->pending.front());
        stream->pending.pop_front();
        QList<QByteArray> frames;
        try {
            frames = stream->reader.feed(chunk);
        } catch (const std::exception& error) {
            qCCritical(lcTransport).noquote()
                << QStringLiteral("quic listener: %1 — closing stream").arg(QString::fromUtf8(error.what()));
            endStream(stream, true);
            break;
        }
        for (const QByteArray& frame : std::as_const(frames)) {
            // Each await below may let the listener be deleted or the stream end; the remaining
            // frames of the chunk are then dropped.
            if (!self || !stream->open)
                break;
            Admission admission = m_events.admit(frame);
            // A rejected frame costs only itself: the stream stays open, but a stream not yet
            // bound still runs towards its deadline.
            if (admission.kind == Admission::Kind::rejected)
                continue;
            link::Envelope envelope = std::move(*admission.envelope);
            // Copied before the envelope is moved away, as the binding, the delivery and the log
            // line still need it.
            const DeviceID sender = envelope.sender;
            try {
                if (admission.kind == Admission::Kind::pairing) {
                    QCoro::Task<void> delivered = m_events.pairing(std::move(envelope), stream->key);
                    co_await delivered;
                    continue;
                }
                // The first verified envelope binds the stream, and `bound` finishes before that
                // envelope is delivered. If `bound` throws, the envelope is dropped but the
                // binding stands, so the next one goes straight to `received`.
                if (!stream->device) {
                    bindTo(stream, sender);
                    stream->device = sender;
                    QCoro::Task<void> bound = m_events.bound(sender, true);
                    co_await bound;
                    if (!self)
                        break;
                }
                stream->device = sender;
                QCoro::Task<void> received = m_events.received(std::move(envelope), sender);
                co_await received;
            } catch (const std::exception& error) {
                qCWarning(lcTransport).noquote()
                    << "quic listener: an envelope from" << sender.description() << "was not taken:" << error.what();
            }
        }
        // Credit counts the chunk's bytes, not its frames, so a chunk that completes no frame is
        // credited too. It comes after the awaits: a slow server thereby slows the peer down.
        if (self && stream->open && stream->connection)
            stream->connection->consumed(stream->id, chunk.size());
    }
    // Touches only the stream, which the coroutine holds itself, so this also works when the
    // listener is gone.
    stream->draining = false;
}

void QUICSessionListener::bindTo(const StreamPtr& stream, const DeviceID& device)
{
    const StreamPtr earlier = m_bound.value(device);
    // Replaced before the older stream ends. If a device moves from stream 5 to stream 9, the
    // table already says 9 when endStream(5) compares, so the new binding is kept.
    m_bound.insert(device, stream);
    if (stream->unboundDeadline)
        stream->unboundDeadline->stop();
    // The older stream ends silently: the device is still here.
    if (earlier && earlier != stream)
        endStream(earlier, false);
}

bool QUICSessionListener::bindStream(quint64 key, const DeviceID& device)
{
    const auto found = m_streams.find(key);
    if (found == m_streams.end())
        return false;
    const StreamPtr stream = found->second;
    // Raises no `bound` event, and since `device` is set here, drain will not raise one for this
    // stream later either.
    bindTo(stream, device);
    stream->device = device;
    return true;
}

void QUICSessionListener::endStream(const StreamPtr& stream, bool report)
{
    if (!stream->open)
        return;
    // Set before anything else, so a nested call, such as one from a streamClosed that the reset
    // brings about, returns at once.
    stream->open = false;
    stream->pending.clear();
    stream->unboundDeadline.reset();
    m_streams.erase(stream->key);
    if (const auto peer = m_peers.find(stream->peer); peer != m_peers.end())
        peer->second->streams.erase(stream->id);
    // Runs for a peer's fin as well, so both directions of the stream end together.
    if (stream->connection)
        stream->connection->resetStream(stream->id);
    // True only for the stream the device currently uses; one already replaced or taken out by
    // close() reports nothing.
    if (stream->device && m_bound.value(*stream->device) == stream) {
        m_bound.remove(*stream->device);
        if (report && m_events.closed)
            m_events.closed(*stream->device);
    }
    // Last: its waiters go on with an error, and the listener is in order by then.
    stream->gate->close();
}

void QUICSessionListener::acknowledged(quint64 key, qint64 id)
{
    const auto peer = m_peers.find(key);
    if (peer == m_peers.end())
        return;
    const auto found = peer->second->streams.find(id);
    if (found == peer->second->streams.end())
        return;
    // Holds the gate itself, so it outlives the call even if the stream is ended during it.
    const std::shared_ptr<DrainGate> gate = found->second->gate;
    gate->progress();
}

void QUICSessionListener::writeFrame(const StreamPtr& stream, const QByteArray& frame)
{
    QUICConnection* connection = stream->connection;
    if (!stream->open || !connection)
        throw link::ProtocolError::notPaired();
    // The new frame counts too: with the default of 16 MiB, 14 MiB outstanding and a 2 MiB frame
    // pass, while a 3 MiB frame ends the stream. That raises no exception; the caller of send gets
    // a gate that is already closed.
    if (connection->unacknowledged(stream->id) + frame.size() > m_limits.maxUnacknowledged) {
        qCWarning(lcTransport) << "quic listener: a stream has" << connection->unacknowledged(stream->id)
                               << "bytes unacknowledged; ended as lost";
        endStream(stream, true);
        return;
    }
    if (!connection->write(stream->id, frame))
        endStream(stream, true);
}

std::shared_ptr<DrainGate> QUICSessionListener::send(const QByteArray& frame, const DeviceID& device)
{
    // Keeps the stream alive through writeFrame, which may end it, so that its gate can still be
    // returned.
    const StreamPtr stream = m_bound.value(device);
    if (!stream)
        throw link::ProtocolError::notPaired();
    writeFrame(stream, frame);
    return stream->gate;
}

void QUICSessionListener::sendOnStream(quint64 key, const QByteArray& frame)
{
    const auto found = m_streams.find(key);
    if (found == m_streams.end())
        throw link::ProtocolError::notPaired();
    writeFrame(found->second, frame);
}

void QUICSessionListener::close(const DeviceID& device)
{
    // Taking the binding out first frees the device for a new stream before the old one is reset.
    if (const StreamPtr stream = m_bound.take(device))
        endStream(stream, false);
}

} // namespace quillmar::transport
