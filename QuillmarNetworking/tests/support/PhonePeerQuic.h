#pragma once
// The phone's side of the local QUIC link, for tests and benchmarks only: one QUIC connection
// whose handshake accepts the listener only when its certificate carries the pinned SPKI
// hash, one stream on which it writes signed, numbered envelope frames, and the bytes coming
// back cut into frames and checked (the computer's signature, the replay guard) before they
// are yielded on `inbound`. Main thread only.
//
// Log lines on "com.quillmar.networking.transport": "quic: pin refused (…)" and, at critical
// level, "quic inbound: … — closing", "quic inbound: decode failed (N bytes): …",
// "quic inbound: dropped seq N — no peer key" / "— signature verify failed" /
// "— replay guard rejected".

#include "QuillmarNetworking/Transport/QUICConnection.h"
#include "QuillmarNetworking/Transport/QUICTransport.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "QuillmarCore/Async/Stream.h"

#include "protocol/Link/Envelope.h"
#include "protocol/Link/ReplayGuard.h"
#include "protocol/Link/SequenceCounter.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QUdpSocket;

namespace quillmar::testing {

class QUICSessionClient : public QObject {
public:
    using State = PhonePeer::State;

    // The first envelope carries `sequenceStart` + 1.
    QUICSessionClient(DeviceID device, std::shared_ptr<const SigningKeyProvider> signingKey, quint64 sequenceStart,
                      const Clock& clock, QObject* parent = nullptr);
    ~QUICSessionClient() override;

    [[nodiscard]] const DeviceID& deviceID() const { return m_deviceID; }
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] transport::TransportConnectionState connectionState() const;
    // The last failure the connection reported; cleared by `connect`.
    [[nodiscard]] const std::optional<transport::QUICFailure>& lastFailure() const { return m_lastFailure; }
    [[nodiscard]] static bool isPinRefusal(const transport::QUICFailure& failure) { return failure.isPinRefusal(); }

    // The computer's 32-byte signing key; throws CryptoError(badKey) and keeps the earlier key.
    void setPeerSigningKey(const QByteArray& raw);

    // Starts connecting to `host`:`port`, pinning `expectedSPKIHash`, and returns at once.
    // There is no deadline of its own: a handshake that never ends runs into the idle
    // time-out. A connection already there is closed first.
    void connect(const QHostAddress& host, quint16 port, std::optional<QByteArray> expectedSPKIHash);
    // For runs against QUIC stacks that are not ours: protocols offered after "quillmar/1" by
    // the next `connect`. A server choosing one of them is refused all the same.
    void offerAlso(QList<QByteArray> protocols) { m_alsoOffered = std::move(protocols); }
    // Builds, signs, frames and writes one envelope on the stream. Throws
    // ProtocolError(notPaired) without a connection or once it is disconnected while waiting
    // (up to 100 × 50 ms) for it; the key provider's, signing and framing errors.
    QCoro::Task<void> send(Payload payload, std::optional<CryptoSuite> suite = std::nullopt);
    // Writes bytes as they are on the stream: for bad-input tests. Throws notPaired before the
    // stream is open.
    void sendRaw(const QByteArray& bytes);
    // Closes the connection (CONNECTION_CLOSE) and finishes `inbound`.
    void disconnect();
    // A phone that stops reading: what arrives on the stream is kept unread and no credit
    // goes back, so the computer's side fills up. `releaseReading` takes what waited, in order.
    void holdReading() { m_holding = true; }
    void releaseReading();

    // Accepted inbound envelopes; finished on the first disconnect, for good.
    [[nodiscard]] async::Stream<link::Envelope>& inbound() { return m_inbound; }

private:
    void readPending();
    void connected();
    void received(qint64 stream, const QByteArray& data, bool fin);
    void lost(const transport::QUICFailure& failure);
    void handleFrame(const QByteArray& frame);
    void take(qint64 stream, const QByteArray& data);
    void ended();
    void finishInbound();

    DeviceID m_deviceID;
    std::shared_ptr<const SigningKeyProvider> m_signingKey;
    const Clock& m_clock;
    link::SequenceCounter m_sequence;
    link::ReplayGuard m_replayGuard;
    std::optional<QByteArray> m_peerSigningKey;
    std::optional<transport::QUICFailure> m_lastFailure;
    State m_state = State::disconnected;
    QPointer<QUdpSocket> m_socket;
    std::unique_ptr<transport::QUICConnection> m_connection;
    qint64 m_stream = -1;
    QList<QByteArray> m_alsoOffered;
    transport::EnvelopeFrameReader m_reader;
    bool m_holding = false;
    QList<QByteArray> m_held;
    async::Stream<link::Envelope> m_inbound;
    std::optional<async::StreamWriter<link::Envelope>> m_inboundWriter;
};

} // namespace quillmar::testing
