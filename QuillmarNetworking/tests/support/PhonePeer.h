#pragma once
// The phone's side of the local WebSocket link, for tests and benchmarks only: it dials the
// session server, signs, numbers and frames what it sends, and checks what it receives (the
// computer's signature, the replay guard) before yielding it on `inbound`. It behaves as the
// phone does, so the server's tests run against a real client on real sockets. Beside the
// local link it may join the relay with a relay client of its own, which shares its key,
// numbering and replay guard and yields on the same `inbound`. Main thread only.
//
// Inbound drops are logged on "com.quillmar.networking.transport" at critical level:
//   "inbound: decode failed (N bytes): …", "inbound: dropped seq N <kind> — no peer key",
//   "… — signature verify failed", "… — replay guard rejected".

#include "QuillmarNetworking/P2PBulkTransport/BulkDiscovery.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"
#include "QuillmarNetworking/Transport/SessionServer.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/Stream.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/Envelope.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Link/ReplayGuard.h"
#include "protocol/Link/SequenceCounter.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace quillmar {
class Clock;
}

namespace quillmar::testing {

// Where the device's signing key comes from; asked afresh for every envelope.
class SigningKeyProvider {
public:
    virtual ~SigningKeyProvider() = default;
    // Throws when there is no usable key.
    [[nodiscard]] virtual crypto::Ed25519PrivateKey privateKey() const = 0;
};

// The key kept as its 32 raw bytes and rebuilt on every call (throws CryptoError(badKey)).
class RawSigningKeyProvider final : public SigningKeyProvider {
public:
    explicit RawSigningKeyProvider(QByteArray raw) : m_raw(std::move(raw)) {}
    [[nodiscard]] crypto::Ed25519PrivateKey privateKey() const override { return crypto::Ed25519PrivateKey::fromRaw(m_raw); }

private:
    QByteArray m_raw;
};

// The key object itself, handed out on every call.
class KeySigningKeyProvider final : public SigningKeyProvider {
public:
    explicit KeySigningKeyProvider(crypto::Ed25519PrivateKey key) : m_key(std::move(key)) {}
    [[nodiscard]] crypto::Ed25519PrivateKey privateKey() const override { return m_key; }

private:
    crypto::Ed25519PrivateKey m_key;
};

// The payload's label in transport log lines.
[[nodiscard]] QString logKind(const Payload& payload);

// The WebSocket URL of a host and port: "ws://host:port", an IPv6 address in brackets; an
// interface attached to a host name is dropped.
[[nodiscard]] QUrl webSocketEndpoint(const QString& host, quint16 port);

// A QObject only as the context of its socket's connections.
class PhonePeer : public QObject {
public:
    enum class State { disconnected, connecting, connected };

    static constexpr std::chrono::seconds kDefaultConnectTimeout{10};
    // A send waits for the link to connect up to kSendWaits * kSendWait (60 s), a ceiling that
    // only ends a hung test.
    static constexpr int kSendWaits = 1200;
    static constexpr std::chrono::milliseconds kSendWait{50};

    // The first envelope carries `sequenceStart` + 1.
    PhonePeer(DeviceID device, std::shared_ptr<const SigningKeyProvider> signingKey, quint64 sequenceStart,
              const Clock& clock, QObject* parent = nullptr);
    ~PhonePeer() override;

    [[nodiscard]] const DeviceID& deviceID() const { return m_deviceID; }
    [[nodiscard]] State state() const { return m_state; }
    // `localNetwork` while the local link is connecting or connected, else `relay` while the
    // relay client is connected.
    [[nodiscard]] std::optional<transport::TransportRoute> route() const;
    [[nodiscard]] transport::TransportConnectionState connectionState() const;
    // The transport's word for a peer's state (the QUIC client's too).
    [[nodiscard]] static transport::TransportConnectionState connectionStateOf(State state);

    // The computer's 32-byte signing key; throws CryptoError(badKey) and keeps the earlier key
    // for anything else.
    void setPeerSigningKey(const QByteArray& raw);
    // `raw` when it is a 32-byte signing key; throws CryptoError(badKey) otherwise.
    [[nodiscard]] static QByteArray checkedSigningKey(const QByteArray& raw);

    // Starts connecting and returns at once; a connection not ready within `timeout` (on the
    // injected clock) is cancelled.
    void connectTo(const QString& host, quint16 port, std::chrono::nanoseconds timeout = kDefaultConnectTimeout);
    void connectTo(const QUrl& url, std::chrono::nanoseconds timeout = kDefaultConnectTimeout);
    // Builds, signs, frames and sends one envelope. Throws ProtocolError(notPaired) without a
    // connection, or when it is disconnected while waiting for it; the key provider's,
    // signing and framing errors (the number drawn is then used up).
    QCoro::Task<void> send(Payload payload, std::optional<CryptoSuite> suite = std::nullopt);
    // Sends bytes as they are, as one binary (or text) message: for bad-input tests.
    void sendRaw(const QByteArray& message, bool asText = false);
    // Disconnects the local link only.
    void disconnect();

    // Joins the relay room `token` names, as `platform`, with a relay client of its own
    // (replacing an earlier one); the computer's key, once set, is pinned on it.
    void connectRelay(const QUrl& relayURL, const QString& token, const QString& platform = QStringLiteral("ios"));
    // Builds, signs and sends one envelope to `recipient` (the computer's upper-case device
    // id) through the relay. Throws as `RelayClient::send` does, or ProtocolError(notPaired)
    // before `connectRelay`.
    QCoro::Task<void> sendThroughRelay(Payload payload, QString recipient, double timeToLiveSeconds = 300);
    // The same with the payload sealed by `sealer` (the envelope names the sealer's suite).
    QCoro::Task<void> sendSealedThroughRelay(Payload payload, link::PayloadSealer sealer, QString recipient,
                                             double timeToLiveSeconds = 300);
    [[nodiscard]] relay::RelayClient* relayClient() const { return m_relay; }
    // The marks of what the phone accepted, each carrier's alike (a phone pairing again with a
    // computer that numbers from 1 again forgets its mark).
    [[nodiscard]] link::ReplayGuard& replayGuard() const { return *m_replayGuard; }

    // The accepted inbound envelopes; finished when the peer disconnects, for good.
    [[nodiscard]] async::Stream<link::Envelope>& inbound() { return m_inbound; }

    // The phone's ends of a bulk transfer, as the phone runs them: each chunk sealed, or each
    // frame opened, with `sealer` (the phone's own for the computer), times on the injected
    // clock. Both never throw.
    QCoro::Task<bulk::P2PBulkOutcome> sendBulk(QString serviceName, link::PayloadSealer sealer, QString file,
                                               bulk::BulkDiscovery discovery = bulk::BulkDiscovery::avahi());
    QCoro::Task<bulk::P2PBulkOutcome> receiveBulk(QString serviceName, link::PayloadSealer sealer, QString destination,
                                                  std::optional<qint64> size,
                                                  bulk::BulkDiscovery discovery = bulk::BulkDiscovery::avahi(),
                                                  QHostAddress listenAddress = QHostAddress(QHostAddress::Any));

private:
    void setState(State state);
    void finishInbound();
    void handleInbound(const QByteArray& message);
    [[nodiscard]] link::Envelope signedEnvelope(Payload payload, std::optional<CryptoSuite> suite);
    QCoro::Task<void> pumpRelay(QPointer<relay::RelayClient> client);

    DeviceID m_deviceID;
    std::shared_ptr<const SigningKeyProvider> m_signingKey;
    const Clock& m_clock;
    link::SequenceCounter m_sequence;
    std::shared_ptr<link::ReplayGuard> m_replayGuard;
    std::optional<QByteArray> m_peerSigningKey;
    QPointer<QWebSocket> m_socket;
    QPointer<relay::RelayClient> m_relay;
    State m_state = State::disconnected;
    async::ClockTimer m_connectDeadline;
    async::Stream<link::Envelope> m_inbound;
    std::optional<async::StreamWriter<link::Envelope>> m_inboundWriter;
};

// The peer's next accepted inbound envelope; none once its stream has ended.
[[nodiscard]] QCoro::Task<std::optional<link::Envelope>> nextInboundOf(PhonePeer& peer);

} // namespace quillmar::testing
