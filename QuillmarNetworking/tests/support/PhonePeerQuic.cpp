/*
 * Runs a QUIC client over one UDP socket: datagrams read from the socket go into the connection,
 * which calls back through the handlers set in `connect`. A completed handshake opens the single
 * stream, and the bytes arriving on it are cut into frames, decoded, checked and yielded. The
 * state becomes connected only once that stream is open, and this is what a waiting `send` polls
 * for. Losing or closing the connection finishes the inbound stream, whose writer is made only in
 * the constructor, so a later connection yields nothing there.
 */
#include "QuillmarNetworking/tests/support/PhonePeerQuic.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"

#include <QLoggingCategory>
#include <QUdpSocket>

#include <utility>

namespace quillmar::testing {

namespace {

Q_LOGGING_CATEGORY(lcQuicPeer, QUILLMAR_LOG_NETWORKING ".transport")

// A send waits up to 60 s for the connection, a ceiling that only ends a hung test.
constexpr int kSendWaits = 1200;
constexpr std::chrono::milliseconds kSendWait{50};
// Larger than any UDP payload, whose 16-bit length field stops at 65535, so no datagram is cut
// short.
constexpr qint64 kMaxReceive = 65536;

} // namespace

QUICSessionClient::QUICSessionClient(DeviceID device, std::shared_ptr<const SigningKeyProvider> signingKey,
                                     quint64 sequenceStart, const Clock& clock, QObject* parent)
    : QObject(parent),
      m_deviceID(std::move(device)),
      m_signingKey(std::move(signingKey)),
      m_clock(clock),
      m_sequence(sequenceStart),
      m_replayGuard(clock)
{
    auto [stream, writer] = async::Stream<link::Envelope>::make();
    m_inbound = std::move(stream);
    m_inboundWriter.emplace(std::move(writer));
}

QUICSessionClient::~QUICSessionClient()
{
    // Closing in the destructor's body means that the socket and the members the handlers use
    // still exist if closing sends a last datagram or reports back.
    if (m_connection)
        m_connection->close();
    finishInbound();
}

transport::TransportConnectionState QUICSessionClient::connectionState() const
{
    return PhonePeer::connectionStateOf(m_state);
}

void QUICSessionClient::setPeerSigningKey(const QByteArray& raw) { m_peerSigningKey = PhonePeer::checkedSigningKey(raw); }

void QUICSessionClient::finishInbound()
{
    // Dropping the writer makes a second call do nothing. `handleFrame` tests the same optional,
    // so a frame handled after the end is discarded instead of being written to a finished stream.
    if (m_inboundWriter) {
        m_inboundWriter->finish();
        m_inboundWriter.reset();
    }
}

void QUICSessionClient::connect(const QHostAddress& host, quint16 port, std::optional<QByteArray> expectedSPKIHash)
{
    if (m_connection) {
        m_connection->close();
        m_connection.release()->deleteLater();
    }
    if (m_socket)
        m_socket->deleteLater();
    // Stream numbers belong to one connection. With -1 here, `send` and `sendRaw` cannot write to
    // the old number before the new handshake has opened a stream.
    m_stream = -1;
    m_lastFailure.reset();
    auto* socket = new QUdpSocket(this);
    m_socket = socket;
    // The socket is bound to the wildcard address of the target's own family, because an IPv4
    // socket cannot reach an IPv6 host. Port 0 lets the system choose, and the chosen port is read
    // back below for the connection's local address.
    const QHostAddress any = host.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                                              : QHostAddress(QHostAddress::AnyIPv4);
    if (!socket->bind(any, 0)) {
        m_lastFailure = transport::QUICFailure{transport::QUICFailure::Domain::posix, socket->error(), socket->errorString()};
        m_state = State::disconnected;
        finishInbound();
        return;
    }
    QObject::connect(socket, &QUdpSocket::readyRead, this, &QUICSessionClient::readPending);
    transport::QUICConnection::Handlers handlers;
    handlers.transmit = [this](QByteArrayView datagram, const transport::QUICAddress& to) {
        if (m_socket)
            m_socket->writeDatagram(datagram.data(), datagram.size(), to.host(), to.port());
    };
    handlers.handshakeCompleted = [this] { connected(); };
    handlers.streamData = [this](qint64 stream, QByteArray data, bool fin) { received(stream, data, fin); };
    handlers.streamClosed = [this](qint64 stream) {
        if (stream == m_stream)
            ended();
    };
    handlers.closed = [this](const transport::QUICFailure& failure) { lost(failure); };
    transport::QUICTLSConfig tls;
    tls.pinnedSPKIHash = std::move(expectedSPKIHash);
    tls.alsoOffered = m_alsoOffered;
    m_connection = transport::QUICConnection::connect(transport::QUICAddress::from(any, socket->localPort()),
                                                      transport::QUICAddress::from(host, port), tls, std::move(handlers));
    if (!m_connection) {
        m_lastFailure = transport::QUICFailure{transport::QUICFailure::Domain::transport, 0,
                                               QStringLiteral("the QUIC connection could not be set up")};
        m_state = State::disconnected;
        finishInbound();
        return;
    }
    // Set before `start`, so that a handler running during that call has the last word: a failure
    // reported at once leaves the state disconnected instead of being overwritten.
    m_state = State::connecting;
    m_connection->start();
}

void QUICSessionClient::readPending()
{
    QByteArray buffer(kMaxReceive, Qt::Uninitialized);
    // Feeding a datagram runs the handlers, which can drop the connection, so both pointers are
    // tested again on each round. Datagrams still waiting after that are read and thrown away.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        QHostAddress from;
        quint16 port = 0;
        const qint64 length = m_socket->readDatagram(buffer.data(), buffer.size(), &from, &port);
        if (length <= 0 || !m_connection)
            continue;
        m_connection->receive(QByteArrayView(buffer.constData(), length), transport::QUICAddress::from(from, port));
    }
}

void QUICSessionClient::connected()
{
    // The stream is opened before the state changes, so a `send` that sees connected also finds a
    // valid stream number.
    m_stream = m_connection->openStream();
    if (m_stream < 0) {
        m_lastFailure = transport::QUICFailure{transport::QUICFailure::Domain::transport, 0,
                                               QStringLiteral("the listener allows no stream")};
        disconnect();
        return;
    }
    m_state = State::connected;
}

void QUICSessionClient::lost(const transport::QUICFailure& failure)
{
    m_lastFailure = failure;
    if (failure.isPinRefusal())
        qCCritical(lcQuicPeer).noquote() << QStringLiteral("quic: pin refused (%1)").arg(failure.description);
    // The connection is in its own handler: it goes once that has returned.
    if (m_connection)
        m_connection.release()->deleteLater();
    ended();
}

void QUICSessionClient::ended()
{
    m_state = State::disconnected;
    finishInbound();
}

void QUICSessionClient::received(qint64 stream, const QByteArray& data, bool fin)
{
    // Only the stream this client opened counts, and nothing is taken once the link has ended.
    if (stream != m_stream || m_state == State::disconnected)
        return;
    // The end of the stream is handled ahead of holding. It therefore finishes the inbound stream
    // even while held bytes wait, and `releaseReading` then drops those bytes.
    if (fin) {
        // Bytes that come with the end of the stream are not looked at.
        ended();
        return;
    }
    if (m_holding) {
        m_held.append(data);
        return;
    }
    take(stream, data);
}

void QUICSessionClient::releaseReading()
{
    // The flag is cleared and the list swapped out before the loop, so data arriving meanwhile is
    // not appended to the list being walked. Each round first checks that the client still exists
    // and is not disconnected, since taking one chunk may end either; the remaining chunks are
    // then dropped.
    m_holding = false;
    const QPointer<QUICSessionClient> self(this);
    const QList<QByteArray> held = std::exchange(m_held, {});
    for (const QByteArray& data : held) {
        if (!self || m_state == State::disconnected)
            return;
        take(m_stream, data);
    }
}

void QUICSessionClient::take(qint64 stream, const QByteArray& data)
{
    QList<QByteArray> frames;
    try {
        // One chunk may complete several frames or none. A framing error closes the connection
        // because the next frame's start is no longer known, while a frame that merely fails to
        // decode is dropped alone.
        frames = m_reader.feed(data);
    } catch (const std::exception& error) {
        qCCritical(lcQuicPeer).noquote() << QStringLiteral("quic inbound: %1 — closing").arg(QString::fromUtf8(error.what()));
        disconnect();
        return;
    }
    for (const QByteArray& frame : std::as_const(frames))
        handleFrame(frame);
    // Credit goes back for raw bytes, not for frames: a 150-byte chunk with one 100-byte frame and
    // 50 bytes of the next handles one frame and returns 150. The connection is tested because
    // handling a frame may have ended it.
    if (m_connection)
        m_connection->consumed(stream, data.size());
}

void QUICSessionClient::handleFrame(const QByteArray& frame)
{
    std::optional<link::ReceivedEnvelope> received;
    link::Envelope envelope;
    try {
        received = link::EnvelopeCodec::decodeHeader(frame);
        // The unverified content serves the log lines and the pairing test below; `verify`
        // replaces it before a checked envelope is yielded.
        envelope = received->unverified();
    } catch (const Error& error) {
        qCCritical(lcQuicPeer).noquote()
            << QStringLiteral("quic inbound: decode failed (%1 bytes): %2").arg(frame.size()).arg(error.message());
        return;
    }
    qCDebug(lcQuicPeer).noquote()
        << QStringLiteral("quic inbound: seq %1 %2 (%3 bytes)").arg(envelope.sequence).arg(logKind(envelope.payload)).arg(frame.size());
    const auto drop = [&](const char* why) {
        qCCritical(lcQuicPeer).noquote()
            << QStringLiteral("quic inbound: dropped seq %1 — %2").arg(envelope.sequence).arg(QLatin1StringView(why));
    };
    // Before a key is set there is nothing to verify a pairing payload with, so it is yielded as
    // decoded and never reaches the replay guard. Once a key is set, pairing payloads take the
    // same checks as the rest.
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
    // The guard comes after the signature, so the number of an envelope that failed verification
    // cannot affect its marks.
    try {
        m_replayGuard.check(envelope);
    } catch (const link::ProtocolError&) {
        drop("replay guard rejected");
        return;
    }
    if (m_inboundWriter)
        m_inboundWriter->yield(std::move(envelope));
}

QCoro::Task<void> QUICSessionClient::send(Payload payload, std::optional<CryptoSuite> suite)
{
    if (!m_connection)
        throw link::ProtocolError::notPaired();
    const QPointer<QUICSessionClient> self(this);
    // Running out of rounds does not throw here. The code goes on, and the test before the write
    // throws because no stream is open; the number drawn is used up by then.
    for (int wait = 0; wait < kSendWaits; ++wait) {
        if (m_state == State::connected)
            break;
        if (m_state == State::disconnected)
            throw link::ProtocolError::notPaired();
        co_await async::sleepFor(m_clock, kSendWait);
        // If the client was deleted during the sleep, no member may be touched, so the task ends
        // normally with nothing sent.
        if (!self)
            co_return;
    }
    link::Envelope envelope;
    // Nothing suspends between drawing the number and writing the frame, so overlapping sends
    // reach the stream in number order.
    envelope.sequence = m_sequence.next();
    envelope.id = randomUuid();
    envelope.timestamp = m_clock.now();
    envelope.sender = m_deviceID;
    envelope.payload = std::move(payload);
    envelope.suite = suite;
    envelope = envelope.sign(m_signingKey->privateKey());
    const QByteArray frame = link::EnvelopeCodec::encodeFrame(envelope);
    if (!m_connection || m_stream < 0 || !m_connection->write(m_stream, frame))
        throw link::ProtocolError::notPaired();
}

void QUICSessionClient::sendRaw(const QByteArray& bytes)
{
    if (!m_connection || m_stream < 0 || !m_connection->write(m_stream, bytes))
        throw link::ProtocolError::notPaired();
}

void QUICSessionClient::disconnect()
{
    // This is also reached from inside the connection's own handlers, through `connected` and
    // `take`, so the object is deleted later, not on the spot.
    if (m_connection) {
        m_connection->close();
        m_connection.release()->deleteLater();
    }
    ended();
}

} // namespace quillmar::testing
