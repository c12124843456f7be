/*
 * Acts as a phone on the link: it opens a WebSocket to the computer or a relay client, numbers and
 * signs the envelopes it sends, and feeds what it accepts from both into one inbound stream.
 * Socket messages pass through `handleInbound`, which decodes, verifies and checks for replays;
 * relay envelopes come from the relay client through `pumpRelay`. Both routes share the sequence
 * counter, the replay guard and the peer's signing key. The stream is made in the constructor and
 * ends when the socket is lost or `disconnect` is called, so a fresh inbound stream takes a new
 * peer.
 */
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QWebSocket>

namespace quillmar::testing {

namespace {

Q_LOGGING_CATEGORY(lcPeer, QUILLMAR_LOG_NETWORKING ".transport")

// The payload cases transport log lines name; the rest are "other".
constexpr std::u16string_view kLoggedCases[] = {u"event",   u"snapshot", u"approvalRequest", u"chatMessage",
                                                u"pairing", u"ack",      u"sealed"};

} // namespace

QString logKind(const Payload& payload)
{
    if (const auto* unsupported = payload.as<Payload::UnsupportedCase>())
        return u"unsupported(" + unsupported->caseName.name + u')';
    const std::u16string_view name = payload.caseName();
    for (const std::u16string_view logged : kLoggedCases) {
        if (logged == name)
            return textView(name).toString();
    }
    return QStringLiteral("other");
}

QUrl webSocketEndpoint(const QString& host, quint16 port)
{
    QString text = host;
    const QHostAddress address(host);
    // An IPv6 address needs brackets, or its colons would run into the port: `::1` becomes
    // `[::1]`. A text that is no IP address is taken as a host name and cut at the first `%`.
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        text = u'[' + address.toString() + u']';
    else if (address.isNull())
        text = host.section(u'%', 0, 0);
    return QUrl(QStringLiteral("ws://%1:%2").arg(text).arg(port));
}

PhonePeer::PhonePeer(DeviceID device, std::shared_ptr<const SigningKeyProvider> signingKey, quint64 sequenceStart,
                     const Clock& clock, QObject* parent)
    : QObject(parent),
      m_deviceID(std::move(device)),
      m_signingKey(std::move(signingKey)),
      m_clock(clock),
      m_sequence(sequenceStart),
      m_replayGuard(std::make_shared<link::ReplayGuard>(clock)),
      m_connectDeadline(clock)
{
    auto [stream, writer] = async::Stream<link::Envelope>::make();
    m_inbound = std::move(stream);
    m_inboundWriter.emplace(std::move(writer));
}

PhonePeer::~PhonePeer()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    finishInbound();
}

std::optional<transport::TransportRoute> PhonePeer::route() const
{
    // A socket still connecting already counts as the local route, and it wins over a connected
    // relay.
    if (m_state != State::disconnected)
        return transport::TransportRoute::localNetwork;
    if (m_relay && m_relay->state() == relay::RelaySocket::State::connected)
        return transport::TransportRoute::relay;
    return std::nullopt;
}

transport::TransportConnectionState PhonePeer::connectionState() const { return connectionStateOf(m_state); }

transport::TransportConnectionState PhonePeer::connectionStateOf(State state)
{
    switch (state) {
    case State::connecting:
        return transport::TransportConnectionState::connecting;
    case State::connected:
        return transport::TransportConnectionState::connected;
    case State::disconnected:
        break;
    }
    return transport::TransportConnectionState::disconnected;
}

QByteArray PhonePeer::checkedSigningKey(const QByteArray& raw)
{
    // Only the length is checked. The throw comes before `setPeerSigningKey` stores anything, so a
    // wrong size leaves the earlier key in use, here and in the relay client.
    if (raw.size() != crypto::Ed25519PrivateKey::kRawSize)
        throw crypto::CryptoError(crypto::CryptoErrorCode::badKey);
    return raw;
}

void PhonePeer::setPeerSigningKey(const QByteArray& raw)
{
    m_peerSigningKey = checkedSigningKey(raw);
    if (m_relay)
        m_relay->setPeerSigningKey(raw);
}

void PhonePeer::setState(State state)
{
    m_state = state;
}

void PhonePeer::finishInbound()
{
    // Several paths can lead here for one loss, such as the socket's error and disconnected
    // signals, so resetting the writer makes later calls do nothing. Envelopes arriving after that
    // are dropped.
    if (m_inboundWriter) {
        m_inboundWriter->finish();
        m_inboundWriter.reset();
    }
}

void PhonePeer::connectTo(const QString& host, quint16 port, std::chrono::nanoseconds timeout)
{
    connectTo(webSocketEndpoint(host, port), timeout);
}

void PhonePeer::connectTo(const QUrl& url, std::chrono::nanoseconds timeout)
{
    // A connection already stored is cancelled rather than left running beside the new one.
    if (m_socket) {
        // Without this the old socket's late signals would set the new connection's state to
        // disconnected and end the stream.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    socket->setMaxAllowedIncomingMessageSize(transport::kMaxLinkMessageSize);
    socket->setMaxAllowedIncomingFrameSize(transport::kMaxLinkMessageSize);
    m_socket = socket;
    // Set before returning, because `PhonePairing` waits for the state to leave `connecting` and
    // would otherwise stop at once on a leftover `disconnected`.
    setState(State::connecting);
    QObject::connect(socket, &QWebSocket::connected, this, [this] {
        m_connectDeadline.stop();
        setState(State::connected);
    });
    const auto lost = [this] {
        m_connectDeadline.stop();
        setState(State::disconnected);
        finishInbound();
    };
    QObject::connect(socket, &QWebSocket::disconnected, this, lost);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, lost);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, &PhonePeer::handleInbound);
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& message) { handleInbound(message.toUtf8()); });
    m_connectDeadline.start(timeout, [this] {
        if (m_state != State::connected && m_socket)
            m_socket->abort();
    });
    socket->open(url);
}

void PhonePeer::handleInbound(const QByteArray& message)
{
    if (message.isEmpty())
        return;
    link::Envelope envelope;
    std::optional<link::ReceivedEnvelope> received;
    try {
        received = link::EnvelopeCodec::decodeHeader(message);
        envelope = received->unverified();
    } catch (const Error& error) {
        qCCritical(lcPeer).noquote() << QStringLiteral("inbound: decode failed (%1 bytes): %2").arg(message.size()).arg(error.message());
        return;
    }
    const QString kind = logKind(envelope.payload);
    qCDebug(lcPeer).noquote() << QStringLiteral("inbound: seq %1 %2 (%3 bytes)").arg(envelope.sequence).arg(kind).arg(message.size());
    const auto drop = [&](const char* why) {
        qCCritical(lcPeer).noquote()
            << QStringLiteral("inbound: dropped seq %1 %2 — %3").arg(envelope.sequence).arg(kind, QLatin1StringView(why));
    };
    // Until pairing has given it the computer's key, the phone lets the pairing exchange in
    // unchecked.
    if (envelope.payload.as<Payload::PairingCase>() && !m_peerSigningKey) {
        if (m_inboundWriter)
            m_inboundWriter->yield(std::move(envelope));
        return;
    }
    if (!m_peerSigningKey) {
        drop("no peer key");
        return;
    }
    try {
        envelope = received->verify(*m_peerSigningKey);
    } catch (const Error&) {
        drop("signature verify failed");
        return;
    }
    try {
        // Runs after the signature check, so an envelope that fails verification never reaches the
        // guard. Pairing messages let in above, before a key is set, skip both.
        m_replayGuard->check(envelope);
    } catch (const link::ProtocolError&) {
        drop("replay guard rejected");
        return;
    }
    if (m_inboundWriter)
        m_inboundWriter->yield(std::move(envelope));
}

// Waits while the socket is connecting, up to `kSendWaits` sleeps of `kSendWait`, and throws
// `notPaired` if there is no socket or the state turns to disconnected.
QCoro::Task<void> PhonePeer::send(Payload payload, std::optional<CryptoSuite> suite)
{
    // Held across the sleeps so the frame goes to the socket this send began with; if that socket
    // has been deleted by then, nothing is sent.
    const QPointer<QWebSocket> socket = m_socket;
    if (!socket)
        throw link::ProtocolError::notPaired();
    const QPointer<PhonePeer> self(this);
    for (int wait = 0; wait < kSendWaits; ++wait) {
        if (m_state == State::connected)
            break;
        if (m_state == State::disconnected)
            throw link::ProtocolError::notPaired();
        co_await async::sleepFor(m_clock, kSendWait);
        // The peer may be destroyed during the sleep, and `m_state` must not be read then; the
        // send ends without an error.
        if (!self)
            co_return;
    }
    // The number is taken only after the wait, so a send that gives up uses none.
    const QByteArray frame = link::EnvelopeCodec::encodeFrame(signedEnvelope(std::move(payload), suite));
    if (socket)
        socket->sendBinaryMessage(frame);
}

link::Envelope PhonePeer::signedEnvelope(Payload payload, std::optional<CryptoSuite> suite)
{
    link::Envelope envelope;
    envelope.sequence = m_sequence.next();
    envelope.id = randomUuid();
    envelope.timestamp = m_clock.now();
    envelope.sender = m_deviceID;
    envelope.payload = std::move(payload);
    envelope.suite = suite;
    return envelope.sign(m_signingKey->privateKey());
}

void PhonePeer::connectRelay(const QUrl& relayURL, const QString& token, const QString& platform)
{
    delete m_relay.data();
    // The phone keeps its replay marks in memory: no marks file.
    auto* client = new relay::RelayClient(relayURL, token, m_deviceID, platform, m_replayGuard, nullptr,
                                          m_clock, this);
    // A key pinned before this client existed is passed on here; one pinned later reaches it
    // through `setPeerSigningKey`.
    if (m_peerSigningKey)
        client->setPeerSigningKey(*m_peerSigningKey);
    m_relay = client;
    client->connect();
    // QCoro starts the coroutine at once, and it keeps running after the returned task is dropped.
    pumpRelay(client);
}

QCoro::Task<void> PhonePeer::pumpRelay(QPointer<relay::RelayClient> client)
{
    // The client ends its queue when its connection ends; a client deleted meanwhile never
    // resumes this.
    while (client) {
        std::optional<link::Envelope> envelope = co_await client->nextInbound();
        // The end of the relay queue does not finish the inbound stream, which the socket may
        // still be feeding.
        if (!envelope)
            break;
        if (m_inboundWriter)
            m_inboundWriter->yield(std::move(*envelope));
    }
}

QCoro::Task<void> PhonePeer::sendThroughRelay(Payload payload, QString recipient, double timeToLiveSeconds)
{
    const QPointer<relay::RelayClient> client = m_relay;
    if (!client)
        throw link::ProtocolError::notPaired();
    co_await client->send(signedEnvelope(std::move(payload), std::nullopt), std::move(recipient), timeToLiveSeconds);
}

void PhonePeer::sendRaw(const QByteArray& message, bool asText)
{
    if (!m_socket)
        throw link::ProtocolError::notPaired();
    // The bytes go out without envelope, number or signature. As text they pass through `QString`,
    // so bytes that are not valid UTF-8 are altered on the way.
    if (asText)
        m_socket->sendTextMessage(QString::fromUtf8(message));
    else
        m_socket->sendBinaryMessage(message);
}

void PhonePeer::disconnect()
{
    m_connectDeadline.stop();
    if (m_socket) {
        // With the handlers detached, `lost` will not run, so the state and the stream are settled
        // by hand below. The relay client stays as it is.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    setState(State::disconnected);
    finishInbound();
}

} // namespace quillmar::testing
