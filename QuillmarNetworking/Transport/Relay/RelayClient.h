#pragma once
// One connection of this computer to the relay, in the pairing-agent room its token names:
// envelopes for paired devices out, checked envelopes from them in. The client never
// reconnects, retries or logs; its owner makes a new client for a new connection.
//
// Received frames are checked in order: UTF-8 text, a relay frame, strict base64, an
// envelope frame within the limit, the pinned key (per sender when any per-sender key is
// pinned, else the one key) and its signature, then the replay guard. Without a key only a
// pairing envelope passes, unchecked. Anything failing is dropped silently. The replay guard
// is the link's own, shared with every other carrier, so an envelope delivered by one is
// refused by all. With the link's marks file the client tops the guard up from it when made,
// and an envelope it checked waits in the queue until a write holding its mark has finished,
// so a restart cannot take it a second time.

#include "QuillmarNetworking/Transport/Relay/RelaySocket.h"

#include "protocol/Link/Envelope.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Clock.h"

#include <QHash>

#include <memory>

namespace quillmar::link {
class ReplayGuard;
}

namespace quillmar::transport {
class ReplayMarksFile;
}

namespace quillmar::relay {

// What the link asks the relay carrier to send.
struct RelayOutbound {
    link::Envelope envelope;
    // The recipient's device id as upper-case UUID text.
    QString recipient;
    double timeToLive = 300;
    QString hint;
};

class RelayClient final : public RelaySocket {
public:
    // `relayURL` is already in its WebSocket form. `marks` (may be null: marks kept in memory
    // only) and `clock` must outlive the client.
    RelayClient(QUrl relayURL, QString pairingToken, DeviceID deviceID, QString platform,
                std::shared_ptr<link::ReplayGuard> replayGuard, transport::ReplayMarksFile* marks,
                const Clock& clock = SystemClock::shared(), QObject* parent = nullptr);
    ~RelayClient() override;

    // Throws ProtocolError(badKeyLength) and changes nothing for a key that is not 32 bytes.
    void setPeerSigningKey(const QByteArray& rawKey);
    void addPeerSigningKey(const QByteArray& rawKey, const DeviceID& deviceID);

    // ws(s)://host/path/agents/pairing-agent/<token>?device=<ID>&platform=<word>. Throws
    // ProtocolError(notPaired) when no such URL can be had, plain ws to another computer
    // included.
    [[nodiscard]] QUrl pairingAgentURL() const;
    void connect();

    // Throws ProtocolError(notPaired) without a socket, ProtocolError(frameTooLarge), or
    // quillmar::Error for a lifetime out of range (nothing is sent then) or a refused send.
    QCoro::Task<> send(link::Envelope envelope, QString recipient, double timeToLiveSeconds,
                       std::optional<QString> hint = std::nullopt);
    QCoro::Task<> send(RelayOutbound outbound);
    QCoro::Task<> registerPushToken(QString token);

    // The next checked envelope; none once the connection has ended and the queue is empty.
    QCoro::Task<std::optional<link::Envelope>> nextInbound();

    // Checks and delivers one received text (the receive loop calls it; public for tests and
    // the fuzzer).
    void handleText(const QString& text) override;

private:
    void endInbound() override;

    QUrl m_relayURL;
    QString m_pairingToken;
    DeviceID m_deviceID;
    QString m_platform;
    std::shared_ptr<link::ReplayGuard> m_replayGuard;
    transport::ReplayMarksFile* m_marks;
    const Clock& m_clock;
    std::optional<QByteArray> m_peerSigningKey;
    QHash<DeviceID, QByteArray> m_peerSigningKeys;
    RelayInbound<link::Envelope> m_inbound;
};

} // namespace quillmar::relay
