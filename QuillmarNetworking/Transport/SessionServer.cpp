#include "QuillmarNetworking/Transport/SessionServer.h"

#include "QuillmarCore/Http/ConnectionBudget.h"
#include "QuillmarCore/Http/WebSocketConnection.h"

#include "QuillmarNetworking/Transport/DrainGate.h"
#include "QuillmarNetworking/Transport/PairingChannel.h"
#include "QuillmarNetworking/Transport/QUICSessionListener.h"
#include "QuillmarNetworking/Transport/QuillmarService.h"
#include "QuillmarNetworking/Transport/ReplayMarksFile.h"
#include "QuillmarNetworking/Transport/TransportLogging.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "QuillmarNetworking/Discovery/ServiceAdvertiser.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/Link/ReplayGuard.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace quillmar::transport {

QUILLMAR_LOGGING_CATEGORY(lcTransport, QUILLMAR_LOG_NETWORKING, "transport")

namespace {

constexpr std::chrono::seconds kCloseGrace{5};

using WebSocket = http::WebSocketConnection;

// Close codes of RFC 6455.
constexpr quint16 kCloseNormal = 1000;
constexpr quint16 kCloseGoingAway = 1001;
constexpr quint16 kClosePolicyViolated = 1008;
constexpr quint16 kCloseTooMuchData = 1009;

// The address a peer is counted under: an IPv4 peer of the dual-stack listener as IPv4.
QHostAddress countedAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

// Whether the handshake head names exactly one key, 16 bytes in canonical base64 (RFC 6455
// section 4.1): a key the WebSocket layer would take in any form.
bool hasValidKey(QByteArrayView head)
{
    int keys = 0;
    bool valid = false;
    for (QByteArrayView line : head.toByteArray().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (line.first(colon).compare("sec-websocket-key", Qt::CaseInsensitive) != 0)
            continue;
        ++keys;
        const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
        const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
        valid = decoded && decoded.decoded.size() == 16 && decoded.decoded.toBase64() == value;
    }
    return keys == 1 && valid;
}

// A header line folded onto the one before it (RFC 7230 obs-fold) reads differently to
// different parsers; such a head is no handshake.
bool hasFoldedLine(QByteArrayView head)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty() && (lines[i].front() == ' ' || lines[i].front() == '\t'))
            return true;
    }
    return false;
}

// The values of every line of the header `name` (lower case), split at commas and trimmed.
QList<QByteArray> headerTokens(const QList<QByteArray>& lines, QByteArrayView name)
{
    QList<QByteArray> tokens;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || QByteArrayView(line).first(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& token : line.sliced(colon + 1).split(','))
            tokens.append(token.trimmed());
    }
    return tokens;
}

bool hasToken(const QList<QByteArray>& tokens, QByteArrayView wanted)
{
    return std::any_of(tokens.cbegin(), tokens.cend(), [&](const QByteArray& token) {
        return QByteArrayView(token).compare(wanted, Qt::CaseInsensitive) == 0;
    });
}

enum class HandshakeFault { none, malformed, version };

// What keeps the head from opening a WebSocket (RFC 6455 section 4.2.1) besides its key: a
// GET of HTTP/1.1 with a host, asking to upgrade to "websocket" at version 13.
HandshakeFault handshakeFault(QByteArrayView head)
{
    QList<QByteArray> lines = head.toByteArray().split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    const QList<QByteArray> request = lines.value(0).split(' ');
    if (request.size() != 3 || request[0] != "GET" || !request[1].startsWith('/') || request[2] != "HTTP/1.1")
        return HandshakeFault::malformed;
    lines.removeFirst();
    if (headerTokens(lines, "host").size() != 1 || !hasToken(headerTokens(lines, "upgrade"), "websocket")
        || !hasToken(headerTokens(lines, "connection"), "upgrade"))
        return HandshakeFault::malformed;
    if (headerTokens(lines, "sec-websocket-version") != QList<QByteArray>{"13"})
        return HandshakeFault::version;
    return HandshakeFault::none;
}

// The key's value; the head has exactly one valid key.
QByteArray keyOf(QByteArrayView head)
{
    return headerTokens(head.toByteArray().split('\n'), "sec-websocket-key").value(0);
}

void refuseHandshake(QTcpSocket* socket, QByteArrayView answer = "400 Bad Request\r\n")
{
    socket->disconnect();
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->write("HTTP/1.1 " + answer.toByteArray() + "Connection: close\r\nContent-Length: 0\r\n\r\n");
    socket->disconnectFromHost();
    // A peer that never reads its answer is cut off.
    QTimer::singleShot(kCloseGrace, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace

struct SessionServer::Admitted {
    Admission admission;
    qint64 size = 0;
    // The marks write that must have finished before delivery; 0 for none.
    quint64 generation = 0;
};

struct SessionServer::Connection {
    quint64 id = 0;
    // The frames of the connection, read by our own codec so that a client frame RFC 6455
    // forbids ends it with 1002.
    std::shared_ptr<WebSocket> socket;
    // The sender of the last envelope admitted on this connection.
    std::optional<DeviceID> remembered;
    QHostAddress peer;
    // When it was last heard from, on the server's scale (`m_heard`).
    quint64 heard = 0;
    // Messages not judged yet, then admitted ones not yet delivered; each has its own limit
    // of messages and the byte limit counts both.
    QList<QByteArray> waiting;
    QList<Admitted> admitted;
    qint64 waitingBytes = 0;
    // An admitted pairing frame the delegate has not taken yet: judging waits for it.
    bool pairingAhead = false;
    bool draining = false;
    bool open = true;
    // Released as soon as the connection is dropped: the connection itself may outlive the
    // server (and its clock) in a coroutine still handing on its last message.
    std::unique_ptr<async::ClockTimer> unboundDeadline;
    // Where sends wait for the socket to drain; closed with the connection.
    std::shared_ptr<DrainGate> gate;
};

SessionServer::SessionServer(networking::PairingTrustStore& trust, link::ReplayGuard& replayGuard,
                             ReplayMarksFile* marks, const Clock& clock, Limits limits, QObject* parent)
    : QObject(parent), m_trust(trust), m_replayGuard(replayGuard), m_marks(marks), m_clock(clock), m_limits(limits)
{
}

SessionServer::SessionServer(networking::PairingTrustStore& trust, link::ReplayGuard& replayGuard,
                             ReplayMarksFile* marks, const Clock& clock, QObject* parent)
    : SessionServer(trust, replayGuard, marks, clock, Limits{}, parent)
{
}

SessionServer::~SessionServer()
{
    // Sockets go with the server; none of their signals may reach a half-destroyed server.
    for (auto& [id, connection] : m_open) {
        connection->open = false;
        connection->unboundDeadline.reset();
        // Its callbacks see the connection closed and touch nothing of the server.
        connection->socket->abort();
    }
    // Waiting sends end with an error; they touch nothing of the server.
    const auto open = m_open;
    for (const auto& [id, connection] : open)
        connection->gate->close();
    if (m_listener)
        m_listener->disconnect(this);
    for (const auto& [socket, screening] : m_screening) {
        socket->disconnect(this);
        if (screening.budgeted)
            m_limits.budget->give();
    }
    m_screening.clear();
    stopQUICListener();
}

std::optional<quint16> SessionServer::boundPort() const
{
    if (!m_listener || !m_listener->isListening() || m_listener->serverPort() == 0)
        return std::nullopt;
    return m_listener->serverPort();
}

bool SessionServer::isAdvertised() const
{
    return m_advertise && m_advertiser && boundPort() && m_advertiser->daemonRunning();
}

void SessionServer::restoreMarks()
{
    if (m_marks)
        m_marks->restoreInto(m_replayGuard);
}

QCoro::Task<void> SessionServer::start(QString machineName, quint16 port, bool advertise)
{
    if (m_listener)
        co_await stop();
    m_machineName = std::move(machineName);
    m_advertise = advertise;
    restoreMarks();

    // A TCP listener of our own, so a port in use can be told from other failures; the
    // handshake and the frames are read here.
    auto listener = std::make_unique<QTcpServer>(this);
    if (!listener->listen(QHostAddress::Any, port)) {
        if (listener->serverError() != QAbstractSocket::AddressInUseError)
            throw Error(0, QStringLiteral("The local link could not listen on port %1: %2").arg(port).arg(listener->errorString()));
        qCWarning(lcTransport) << "listener: port" << port << "is in use";
    }
    connect(listener.get(), &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_listener ? m_listener->nextPendingConnection() : nullptr)
            screenHandshake(socket);
    });
    m_listener = listener.release();
    if (const auto bound = boundPort()) {
        qCInfo(lcTransport) << "listener: websocket on tcp" << *bound;
        if (m_advertise)
            advertisePlain();
        if (m_quicIdentity)
            startQUIC(*bound);
    }
}

void SessionServer::startQUIC(quint16 tcpPort)
{
    const QPointer<SessionServer> self(this);
    QUICSessionListener::Events events;
    events.admit = [self](QByteArrayView frame) { return self ? self->admit(frame) : Admission::rejected(); };
    events.bound = [self](DeviceID device, bool) { return quicBound(self, std::move(device)); };
    events.received = [self](link::Envelope envelope, DeviceID device) {
        return quicReceived(self, std::move(envelope), std::move(device));
    };
    events.pairing = [self](link::Envelope envelope, quint64 stream) { return quicPairing(self, std::move(envelope), stream); };
    events.closed = [self](DeviceID device) {
        if (self)
            self->quicClosed(device);
    };
    QUICSessionListener::Limits limits;
    limits.stallLimit = m_limits.stallLimit;
    auto listener = std::make_unique<QUICSessionListener>(std::move(events), m_clock, limits, this);
    quint16 udpPort = 0;
    try {
        udpPort = listener->bind(*m_quicIdentity, tcpPort);
    } catch (const std::exception&) {
        // UDP may be taken under the same number: any port will do, the advert names it.
        try {
            udpPort = listener->bind(*m_quicIdentity, 0);
        } catch (const std::exception& error) {
            qCCritical(lcTransport).noquote() << QStringLiteral("quic listener failed to start: %1").arg(QString::fromUtf8(error.what()));
            return;
        }
    }
    m_quic = listener.release();
    advertiseQUIC(udpPort);
}

void SessionServer::stopQUICListener()
{
    if (!m_quic)
        return;
    m_quic->stop();
    m_quic->deleteLater();
    m_quic = nullptr;
}

bool SessionServer::heldOverQUIC(const DeviceID& device) const
{
    return m_quic && m_quic->hasStream(device);
}

QCoro::Task<void> SessionServer::quicBound(QPointer<SessionServer> server, DeviceID device)
{
    if (!server)
        co_return;
    if (const auto delegate = server->m_delegate.lock())
        co_await delegate->didConnect(*server, device);
}

QCoro::Task<void> SessionServer::quicReceived(QPointer<SessionServer> server, link::Envelope envelope, DeviceID device)
{
    if (!server)
        co_return;
    // As on WebSocket: the mark is on disk before anyone acts on the envelope.
    if (ReplayMarksFile* marks = server->m_marks) {
        const quint64 generation = marks->submit(server->m_replayGuard.snapshot());
        co_await marks->written(generation);
        if (!server)
            co_return;
    }
    if (const auto delegate = server->m_delegate.lock())
        co_await delegate->didReceive(*server, std::move(envelope), device, TransportRoute::localNetwork);
}

QCoro::Task<void> SessionServer::quicPairing(QPointer<SessionServer> server, link::Envelope envelope, quint64 stream)
{
    if (!server)
        co_return;
    // Unsigned: it may name any device, so it binds, replaces and cancels nothing.
    if (const auto delegate = server->m_delegate.lock())
        co_await delegate->didReceivePairing(*server, std::move(envelope),
                                             std::make_shared<PairingChannel>(*server, stream | kQUICChannel));
}

void SessionServer::quicClosed(const DeviceID& device)
{
    // Still reachable over WebSocket: nothing is lost.
    if (m_table.contains(device))
        return;
    reportLost(device);
}

std::optional<QByteArray> SessionServer::spkiHash() const
{
    if (!m_quicIdentity)
        return std::nullopt;
    return m_quicIdentity->spkiHash;
}

void SessionServer::advertisePlain()
{
    if (!m_advertiser)
        m_advertiser = new discovery::ServiceAdvertiser(this);
    m_advertiser->publish({m_machineName, QString::fromLatin1(QuillmarService::kServiceType), *boundPort(), std::nullopt});
}

void SessionServer::advertiseQUIC(quint16 udpPort)
{
    const std::optional<quint16> tcp = boundPort();
    if (!m_quicIdentity || !tcp)
        return;
    m_quicBoundPort = udpPort;
    qCInfo(lcTransport).noquote() << QStringLiteral("quic listener on udp %1 (tcp %2)").arg(udpPort).arg(*tcp);
    if (!m_advertise || !m_advertiser)
        return;
    m_advertiser->publish({m_machineName, QString::fromLatin1(QuillmarService::kServiceType), *tcp,
                           QuillmarService::advertTXT(udpPort, m_quicIdentity->spkiHash)});
}

QCoro::Task<void> SessionServer::stopQUIC()
{
    stopQUICListener();
    m_quicBoundPort.reset();
    // Phones that browse then see this computer without the QUIC keys.
    if (boundPort() && !m_machineName.isEmpty() && m_advertiser && m_advertiser->service())
        advertisePlain();
    co_return;
}

QCoro::Task<void> SessionServer::stop()
{
    stopQUICListener();
    m_quicBoundPort.reset();
    if (m_advertiser)
        m_advertiser->withdraw();
    const auto screening = std::exchange(m_screening, {});
    for (const auto& [socket, screened] : screening) {
        if (screened.budgeted)
            m_limits.budget->give();
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    m_table.clear();
    const auto open = m_open;
    for (const auto& [id, connection] : open)
        dropConnection(connection, Report::nothing, kCloseGoingAway, QStringLiteral("stopping"));
    co_return;
}

void SessionServer::screenHandshake(QTcpSocket* socket)
{
    // Room first: a flood of heads that never end sends its own oldest away, never a
    // connection past its handshake.
    const QHostAddress peer = countedAddress(socket->peerAddress());
    while (std::count_if(m_screening.cbegin(), m_screening.cend(), [&](const auto& entry) {
               return entry.second.peer == peer;
           }) >= std::max(1, m_limits.maxScreeningPerAddress)) {
        if (!dropOldestScreening(&peer))
            break;
    }
    while (qsizetype(m_screening.size()) >= std::max(1, m_limits.maxScreening)) {
        if (!dropOldestScreening(nullptr))
            break;
    }
    bool budgeted = false;
    if (m_limits.budget) {
        while (!(budgeted = m_limits.budget->take())) {
            if (!dropOldestScreening(nullptr))
                break;
        }
        if (!budgeted) {
            qCDebug(lcTransport) << "listener: the process has no descriptors to spare; a connection closed";
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
    // The head stays in the socket's buffer until it is whole; the buffer's bound keeps a head
    // that never ends from growing it.
    socket->setReadBufferSize(m_limits.maxHandshakeBytes);
    auto deadline = std::make_unique<async::ClockTimer>(m_clock);
    const QPointer<QTcpSocket> watched = socket;
    deadline->start(m_limits.handshakeTimeout, [this, watched] {
        if (!watched)
            return;
        qCDebug(lcTransport) << "listener: a handshake did not arrive in time; closed";
        endScreening(watched);
        watched->abort();
        watched->deleteLater();
    });
    m_screening.emplace(socket, Screening{std::move(deadline), peer, ++m_screened, budgeted});
    connect(socket, &QTcpSocket::readyRead, this, [this, watched] {
        if (watched)
            screenRead(watched);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, watched] {
        if (!watched)
            return;
        endScreening(watched);
        watched->deleteLater();
    });
    screenRead(socket);
}

void SessionServer::endScreening(QTcpSocket* socket)
{
    socket->disconnect(this);
    const auto found = m_screening.find(socket);
    if (found == m_screening.end())
        return;
    if (found->second.budgeted)
        m_limits.budget->give();
    m_screening.erase(found);
}

bool SessionServer::dropOldestScreening(const QHostAddress* peer)
{
    QTcpSocket* oldest = nullptr;
    quint64 arrival = 0;
    for (const auto& [socket, screening] : m_screening) {
        if (peer && screening.peer != *peer)
            continue;
        if (!oldest || screening.arrival < arrival) {
            oldest = socket;
            arrival = screening.arrival;
        }
    }
    if (!oldest)
        return false;
    qCDebug(lcTransport) << "listener: the handshake screened longest gives way to a new connection";
    endScreening(oldest);
    oldest->abort();
    oldest->deleteLater();
    return true;
}

void SessionServer::screenRead(QTcpSocket* socket)
{
    const QByteArray seen = socket->peek(m_limits.maxHandshakeBytes);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() < m_limits.maxHandshakeBytes)
            return;
        qCDebug(lcTransport) << "listener: a handshake head over" << m_limits.maxHandshakeBytes << "bytes; refused";
        endScreening(socket);
        refuseHandshake(socket);
        return;
    }
    endScreening(socket);
    if (hasFoldedLine(QByteArrayView(seen).first(end + 2))) {
        qCDebug(lcTransport) << "listener: a handshake with a folded header line; refused";
        refuseHandshake(socket);
        return;
    }
    const QByteArrayView head = QByteArrayView(seen).first(end + 2);
    if (!hasValidKey(head)) {
        qCDebug(lcTransport) << "listener: a handshake without one valid key; refused";
        refuseHandshake(socket);
        return;
    }
    switch (handshakeFault(head)) {
    case HandshakeFault::none:
        break;
    case HandshakeFault::malformed:
        qCDebug(lcTransport) << "listener: a head that is no WebSocket handshake; refused";
        refuseHandshake(socket);
        return;
    case HandshakeFault::version:
        qCDebug(lcTransport) << "listener: a handshake of another WebSocket version; refused";
        refuseHandshake(socket, "426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n");
        return;
    }
    const QByteArray key = keyOf(head);
    // What follows the head is the client's first frames.
    socket->skip(end + 4);
    socket->setParent(nullptr);
    socket->write(WebSocket::handshakeResponse(key));
    acceptConnection(std::unique_ptr<QTcpSocket>(socket));
}

void SessionServer::makeRoomFor(const QHostAddress& peer)
{
    const auto silentLongest = [this](const QHostAddress* from) {
        ConnectionPtr found;
        for (const auto& [id, connection] : m_open) {
            if (isBound(connection) || (from && connection->peer != *from))
                continue;
            if (!found || connection->heard < found->heard)
                found = connection;
        }
        return found;
    };
    const auto count = [this](const QHostAddress* from) {
        int unbound = 0;
        for (const auto& [id, connection] : m_open)
            unbound += !isBound(connection) && (!from || connection->peer == *from) ? 1 : 0;
        return unbound;
    };
    const auto giveWay = [this](const ConnectionPtr& connection) {
        qCDebug(lcTransport) << "listener: the unbound connection silent longest gives way to a new one";
        dropConnection(connection, Report::nothing, kClosePolicyViolated,
                       QStringLiteral("too many connections"));
    };
    while (count(&peer) >= std::max(1, m_limits.maxUnboundPerAddress)) {
        const ConnectionPtr oldest = silentLongest(&peer);
        if (!oldest)
            break;
        giveWay(oldest);
    }
    while (count(nullptr) >= std::max(1, m_limits.maxUnboundConnections)) {
        const ConnectionPtr oldest = silentLongest(nullptr);
        if (!oldest)
            break;
        giveWay(oldest);
    }
}

void SessionServer::acceptConnection(std::unique_ptr<QTcpSocket> socket)
{
    const QHostAddress peer = countedAddress(socket->peerAddress());
    makeRoomFor(peer);
    auto connection = std::make_shared<Connection>();
    connection->id = m_nextConnection++;
    // Our own limit on what is unsent applies (`sendFrame`), not the codec's.
    connection->socket = WebSocket::create(std::move(socket), qsizetype(kMaxMessageSize), std::numeric_limits<qint64>::max());
    connection->peer = peer;
    connection->heard = ++m_heard;
    m_open.emplace(connection->id, connection);
    const std::weak_ptr<Connection> weak = connection;
    const QPointer<SessionServer> self(this);
    // The connection, while it is open: the server is still there then.
    const auto opened = [weak]() -> ConnectionPtr {
        auto connection = weak.lock();
        return connection && connection->open ? connection : nullptr;
    };
    WebSocket& webSocket = *connection->socket;
    // As RFC 6455 asks: a phone that closes gets our close before the end.
    webSocket.answerClose(true);
    webSocket.onMessage = [this, opened](const QByteArray& message, WebSocket::Opcode kind) {
        const auto connection = opened();
        if (!connection)
            return;
        connection->heard = ++m_heard;
        if (kind == WebSocket::Opcode::text)
            dropped(DropReason::textMessage);
        else
            enqueue(connection, message);
    };
    webSocket.onClose = [this, opened] {
        if (const auto connection = opened())
            dropConnection(connection, Report::lostDevices, kCloseNormal, {});
    };
    webSocket.onWritten = [opened] {
        if (const auto connection = opened()) {
            const std::shared_ptr<DrainGate> gate = connection->gate;
            gate->progress();
        }
    };
    connection->gate = std::make_shared<DrainGate>(
        m_clock, DrainGate::Settings{m_limits.highWaterBytes, m_limits.stallLimit},
        [weak] {
            const auto connection = weak.lock();
            return connection ? connection->socket->bytesToWrite() : 0;
        },
        [self, opened] {
            const auto connection = opened();
            if (!self || !connection)
                return;
            qCWarning(lcTransport) << "send: a device took nothing for" << self->m_limits.stallLimit.count()
                                   << "ms; dropped as lost";
            self->dropConnection(connection, Report::lostDevices, kCloseGoingAway, QStringLiteral("not reading"));
        });
    connection->unboundDeadline = std::make_unique<async::ClockTimer>(m_clock);
    connection->unboundDeadline->start(m_limits.unboundLifetime, [this, opened] {
        const auto connection = opened();
        if (connection && !isBound(connection))
            dropConnection(connection, Report::nothing, kClosePolicyViolated, QStringLiteral("not paired in time"));
    });
    // Last: a peer already gone, or frames that came with the head, are acted on at once.
    const std::shared_ptr<WebSocket> started = connection->socket;
    started->start();
}

bool SessionServer::isBound(const ConnectionPtr& connection) const
{
    for (const auto& bound : m_table) {
        if (bound == connection)
            return true;
    }
    return false;
}

void SessionServer::enqueue(const ConnectionPtr& connection, QByteArray message)
{
    if (!connection->open)
        return;
    if (message.isEmpty()) {
        dropped(DropReason::emptyMessage);
        return;
    }
    if (connection->waiting.size() >= m_limits.maxWaitingMessages ||
        connection->admitted.size() >= m_limits.maxJudgedMessages ||
        connection->waitingBytes + message.size() > m_limits.maxWaitingBytes) {
        qCDebug(lcTransport) << "connection: too many messages waiting; closed";
        dropConnection(connection, Report::lostDevices, kCloseTooMuchData,
                       QStringLiteral("too many messages waiting"));
        return;
    }
    connection->waitingBytes += message.size();
    connection->waiting.append(std::move(message));
    if (connection->draining)
        admitAhead(*connection);
    else
        drain(connection);
}

QCoro::Task<void> SessionServer::drain(ConnectionPtr connection)
{
    connection->draining = true;
    const QPointer<SessionServer> self(this);
    while (self) {
        if (connection->open)
            admitAhead(*connection);
        // Without a marks file nothing is judged ahead: one message at a time.
        if (connection->admitted.isEmpty() && connection->open && !connection->waiting.isEmpty()) {
            const QByteArray message = connection->waiting.takeFirst();
            Admission admission = admit(message);
            if (admission.kind == Admission::Kind::rejected) {
                connection->waitingBytes -= message.size();
                continue;
            }
            connection->admitted.append({std::move(admission), message.size(), 0});
        }
        if (connection->admitted.isEmpty())
            break;
        Admitted next = connection->admitted.takeFirst();
        connection->waitingBytes -= next.size;
        // The mark is on disk before anyone acts on the envelope, so a restart cannot take it
        // a second time. An envelope whose connection went meanwhile is still handed on: its
        // mark is taken, a resend would be refused.
        if (next.generation != 0) {
            co_await m_marks->written(next.generation);
            if (!self)
                break;
        }
        const bool pairing = next.admission.kind == Admission::Kind::pairing;
        co_await deliver(connection, std::move(next.admission));
        if (pairing)
            connection->pairingAhead = false;
    }
    connection->draining = false;
}

void SessionServer::admitAhead(Connection& connection)
{
    // With a marks file, what arrives while a write runs is judged at once; its marks go into
    // the next write, shared with everything else judged meanwhile.
    if (!m_marks)
        return;
    while (!connection.pairingAhead && !connection.waiting.isEmpty()) {
        const QByteArray message = connection.waiting.takeFirst();
        Admission admission = admit(message);
        switch (admission.kind) {
        case Admission::Kind::rejected:
            connection.waitingBytes -= message.size();
            break;
        case Admission::Kind::pairing:
            // The delegate may trust a new peer on it: what follows is judged after.
            connection.pairingAhead = true;
            connection.admitted.append({std::move(admission), message.size(), 0});
            break;
        case Admission::Kind::accepted:
            connection.admitted.append({std::move(admission), message.size(), m_marks->submit(m_replayGuard.snapshot())});
            break;
        }
    }
}

Admission SessionServer::admit(QByteArrayView frame)
{
    try {
        const link::ReceivedEnvelope received = link::EnvelopeCodec::decodeHeader(frame);
        if (received.carriesPairing())
            return Admission::pairing(received.unverified());
        const std::optional<QByteArray> key = m_trust.trustedSigningKey(received.sender());
        if (!key)
            throw link::ProtocolError::unknownSender(received.sender());
        link::Envelope envelope = received.verify(*key);
        m_replayGuard.check(envelope);
        return Admission::accepted(std::move(envelope));
    } catch (const link::ProtocolError& error) {
        switch (error.code()) {
        case link::ProtocolErrorCode::frameTooLarge:
            dropped(DropReason::frameTooLarge);
            break;
        case link::ProtocolErrorCode::unknownSender:
            dropped(DropReason::unknownSender);
            break;
        case link::ProtocolErrorCode::badSignature:
            dropped(DropReason::badSignature);
            break;
        case link::ProtocolErrorCode::staleSequence:
            dropped(DropReason::staleSequence);
            break;
        default:
            dropped(DropReason::undecodable);
            break;
        }
    } catch (const std::exception&) {
        dropped(DropReason::undecodable);
    }
    return Admission::rejected();
}

QCoro::Task<void> SessionServer::deliver(ConnectionPtr connection, Admission admission)
{
    const QPointer<SessionServer> self(this);
    link::Envelope envelope = std::move(*admission.envelope);
    const DeviceID sender = envelope.sender;
    try {
        if (admission.kind == Admission::Kind::pairing) {
            // Unsigned: it may name any device, so it binds, replaces and cancels nothing.
            if (const auto delegate = m_delegate.lock())
                co_await delegate->didReceivePairing(*this, std::move(envelope),
                                                     std::make_shared<PairingChannel>(*this, connection->id));
            co_return;
        }
        if (!connection->remembered && connection->open) {
            bindConnection(sender, connection);
            if (const auto delegate = m_delegate.lock()) {
                co_await delegate->didConnect(*this, sender);
                if (!self)
                    co_return;
            }
        }
        connection->remembered = sender;
        if (const auto delegate = m_delegate.lock())
            co_await delegate->didReceive(*this, std::move(envelope), sender, TransportRoute::localNetwork);
    } catch (const std::exception& error) {
        qCWarning(lcTransport).noquote() << "receive: the delegate failed on an envelope from" << sender.description()
                                         << ":" << error.what();
    }
}

void SessionServer::bindConnection(const DeviceID& device, const ConnectionPtr& connection)
{
    const auto earlier = m_table.value(device);
    m_table.insert(device, connection);
    if (connection->unboundDeadline)
        connection->unboundDeadline->stop();
    if (earlier && earlier != connection)
        dropConnection(earlier, Report::lostDevices, kCloseGoingAway,
                       QStringLiteral("replaced"));
}

void SessionServer::dropConnection(const ConnectionPtr& connection, Report report, int closeCode,
                                   const QString& reason)
{
    if (!connection->open)
        return;
    connection->open = false;
    connection->unboundDeadline.reset();
    connection->waiting.clear();
    connection->waitingBytes = 0;
    for (const Admitted& admitted : std::as_const(connection->admitted))
        connection->waitingBytes += admitted.size;
    m_open.erase(connection->id);
    QList<DeviceID> lost;
    for (auto it = m_table.begin(); it != m_table.end();) {
        if (it.value() == connection) {
            lost.append(it.key());
            it = m_table.erase(it);
        } else {
            ++it;
        }
    }
    // Nothing once the peer has ended it; else the close frame, the socket closed once it is
    // out and cut off after a grace.
    connection->socket->close(quint16(closeCode), reason.toUtf8());
    if (report == Report::lostDevices) {
        for (const DeviceID& device : std::as_const(lost))
            reportLost(device);
    }
    // Last: its waiting sends go on with an error, and the server is in order by then.
    const std::shared_ptr<DrainGate> gate = connection->gate;
    gate->close();
}

void SessionServer::reportLost(const DeviceID& device)
{
    // A device whose QUIC stream lives on is still connected.
    if (heldOverQUIC(device))
        return;
    const auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    [](std::shared_ptr<SessionServerDelegate> delegate, QPointer<SessionServer> server,
       DeviceID device) -> QCoro::Task<void> {
        try {
            co_await delegate->didDisconnect(*server, device);
        } catch (const std::exception& error) {
            qCWarning(lcTransport) << "disconnect: the delegate failed:" << error.what();
        }
    }(delegate, this, device);
}

void SessionServer::sendFrame(const ConnectionPtr& connection, QByteArray frame)
{
    const std::shared_ptr<WebSocket> socket = connection->socket;
    if (!connection->open || socket->isClosed())
        throw link::ProtocolError::notPaired();
    // A frame of its own (not shared with other sends) gets its header in place.
    socket->send(WebSocket::encodeFrameInPlace(WebSocket::Opcode::binary, std::move(frame)));
    if (socket->bytesToWrite() > m_limits.maxUnsentBytes) {
        qCWarning(lcTransport) << "send: a device has" << socket->bytesToWrite() << "bytes unsent; dropped as lost";
        dropConnection(connection, Report::lostDevices, kCloseGoingAway,
                       QStringLiteral("not reading"));
    }
}

std::shared_ptr<DrainGate> SessionServer::sendFrameTo(QByteArray frame, const DeviceID& device)
{
    // The device's QUIC stream first; its error goes to the caller, WebSocket is not tried.
    if (heldOverQUIC(device))
        return m_quic->send(frame, device);
    const auto connection = m_table.value(device);
    if (!connection)
        throw link::ProtocolError::notPaired();
    sendFrame(connection, std::move(frame));
    return connection->gate;
}

QCoro::Task<void> SessionServer::sendAndDrain(QByteArray frame, DeviceID device)
{
    const qint64 frameBytes = frame.size();
    std::shared_ptr<DrainGate> gate = sendFrameTo(std::move(frame), device);
    frame = {};
    QCoro::Task<void> drained = DrainGate::pass(std::move(gate), frameBytes);
    co_await drained;
}

QCoro::Task<void> SessionServer::send(link::Envelope envelope, DeviceID device)
{
    QByteArray frame = link::EnvelopeCodec::encodeFrame(envelope);
    QCoro::Task<void> sent = sendAndDrain(std::move(frame), std::move(device));
    co_await sent;
}

QCoro::Task<void> SessionServer::sendEncoded(link::EncodedEnvelope encoded, DeviceID device)
{
    // The sealed payload goes before the frame is made: a large one is not held twice.
    QByteArray body = std::exchange(encoded.body, {});
    encoded = {};
    QByteArray frame = link::EnvelopeCodec::frameBodyInPlace(std::move(body));
    QCoro::Task<void> sent = sendAndDrain(std::move(frame), std::move(device));
    co_await sent;
}

QCoro::Task<void> SessionServer::broadcast(link::Envelope envelope)
{
    QList<DeviceID> targets = m_table.keys();
    if (m_quic) {
        for (const DeviceID& device : m_quic->devices()) {
            if (!m_table.contains(device))
                targets.append(device);
        }
    }
    if (targets.isEmpty()) {
        qCDebug(lcTransport).noquote() << QStringLiteral("broadcast: no bound device connections; envelope seq %1 not sent locally")
                                              .arg(envelope.sequence);
        co_return;
    }
    const auto failed = [](const DeviceID& device, const std::exception& error) {
        qCCritical(lcTransport).noquote()
            << QStringLiteral("broadcast: send to %1 failed: %2").arg(device.description(), QString::fromUtf8(error.what()));
    };
    // Queued everywhere before waiting anywhere: a slow phone holds back no other.
    const QByteArray frame = link::EnvelopeCodec::encodeFrame(envelope);
    QList<std::pair<DeviceID, std::shared_ptr<DrainGate>>> queued;
    for (const DeviceID& device : targets) {
        try {
            queued.append({device, sendFrameTo(frame, device)});
        } catch (const std::exception& error) {
            failed(device, error);
        }
    }
    for (const auto& entry : queued) {
        try {
            QCoro::Task<void> drained = DrainGate::pass(entry.second);
            co_await drained;
        } catch (const std::exception& error) {
            failed(entry.first, error);
        }
    }
}

QCoro::Task<void> SessionServer::disconnect(DeviceID device)
{
    if (m_quic)
        m_quic->close(device);
    if (const auto connection = m_table.take(device))
        dropConnection(connection, Report::lostDevices, kCloseNormal, QStringLiteral("unpaired"));
    co_return;
}

QCoro::Task<void> SessionServer::forgetReplayHistory(DeviceID device)
{
    m_replayGuard.restartNumbering(device);
    if (m_marks)
        co_await m_marks->save(m_replayGuard.snapshot());
}

bool SessionServer::isOpen(quint64 connection) const
{
    if (connection & kQUICChannel)
        return m_quic && m_quic->isStreamOpen(connection & ~kQUICChannel);
    return m_open.count(connection) != 0;
}

void SessionServer::sendOnConnection(quint64 connection, const link::Envelope& envelope)
{
    const QByteArray frame = link::EnvelopeCodec::encodeFrame(envelope);
    if (connection & kQUICChannel) {
        if (!m_quic)
            throw link::ProtocolError::notPaired();
        m_quic->sendOnStream(connection & ~kQUICChannel, frame);
        return;
    }
    const auto found = m_open.find(connection);
    if (found == m_open.end())
        throw link::ProtocolError::notPaired();
    sendFrame(found->second, frame);
}

QCoro::Task<bool> SessionServer::bindChannel(quint64 id, DeviceID device)
{
    if (id & kQUICChannel) {
        if (!m_quic || !m_quic->bindStream(id & ~kQUICChannel, device))
            co_return false;
        if (const auto delegate = m_delegate.lock())
            co_await delegate->didConnect(*this, device);
        co_return true;
    }
    const auto found = m_open.find(id);
    if (found == m_open.end())
        co_return false;
    const ConnectionPtr connection = found->second;
    bindConnection(device, connection);
    connection->remembered = device;
    if (const auto delegate = m_delegate.lock())
        co_await delegate->didConnect(*this, device);
    co_return true;
}

PairingChannel::PairingChannel(SessionServer& server, quint64 connection) : m_server(&server), m_connection(connection) {}

bool PairingChannel::isOpen() const { return m_server && m_server->isOpen(m_connection); }

void PairingChannel::send(const link::Envelope& envelope) const
{
    if (!m_server)
        throw link::ProtocolError::notPaired();
    m_server->sendOnConnection(m_connection, envelope);
}

QCoro::Task<bool> PairingChannel::bind(DeviceID device) const
{
    if (!m_server)
        co_return false;
    co_return co_await m_server->bindChannel(m_connection, device);
}

} // namespace quillmar::transport

#include "moc_SessionServer.cpp"
