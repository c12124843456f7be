#pragma once
// This computer's end of the direct local link to paired phones: a plain WebSocket listener
// on all addresses, the table of connected devices, admission of what arrives and delivery
// of envelopes to one device or to all. Main thread only.
//
// Each connection's messages are delivered one at a time, in order; the next is handed on only
// after the delegate has taken the previous one. With a marks file, the messages that arrived
// while a write runs are judged as they come and their marks share the next write (group
// commit); judging never runs ahead of a pairing frame the delegate has not taken yet. Admission: a pairing frame goes to the
// delegate with a `PairingChannel` and binds nothing; anything else must come from a trusted
// peer (`PairingTrustStore::trustedSigningKey`), verify, and pass the link's replay guard,
// whose marks are on disk before the envelope is handed on. Whatever fails is dropped
// without an answer (counted per reason) and the connection stays open.
//
// Limits against a flooding or idle peer: at most 32 connections that no device is bound
// to, at most 8 of them from one peer address, each closed 120 s after it opened unless
// bound; a newcomer that finds its address's share or all of them taken is let in, and the
// unbound connection silent longest (of that address, or of all) is closed with 1008, so
// idle peers cannot keep a phone out. 10 s for the WebSocket handshake, whose head this
// server reads itself (at most 16 KiB): a GET of HTTP/1.1 with one host, an upgrade to
// "websocket" and exactly one `Sec-WebSocket-Key` that is 16 bytes in canonical base64, else
// answered 400 (426 for a version other than 13) and closed. The frames are read by the
// shared codec (`http::WebSocketConnection`): a client frame RFC 6455 forbids (unmasked,
// RSV bits, an unknown opcode, a control frame fragmented or over 125 bytes, a continuation
// of nothing, a new message inside an unfinished one, a 64-bit length with its top bit, a close
// of one byte or with a code that may not be sent) closes the connection with 1002, text or a
// close reason that is not UTF-8 with 1007, and a phone's valid close is answered with ours; messages of at most 0x400400 bytes (larger ones close
// it with 1009); per connection 64 messages waiting to be judged, 4 096 judged envelopes
// waiting for their marks' write or the delegate, 16 MiB waiting in all (beyond: closed with
// 1009). The
// judged get a limit of their own so that everything judged while a marks write runs can
// share the next write: counted with the others, they would cap every write, and so the
// link's rate, at 64 envelopes per disk flush. Only a trusted sender with fresh numbers gets
// an envelope judged.
//
// Sending: a frame is queued on the device's connection at once, so envelopes leave in the
// order they were handed over; `send` then waits while the connection has more than 1 MiB
// not yet taken by the socket (over QUIC: more than 8 MiB unacknowledged), so a large file
// goes out at the speed the phone takes it and a sender that waits leaves at most its last
// frame and that 1 MiB in our buffers; the kernel's own buffer keeps the link busy meanwhile.
// A device that takes nothing for 30 s while a send waits is dropped as lost, and so is one
// with 32 MiB unsent, which only senders that do not wait can reach.

#include "QuillmarNetworking/Transport/SessionServerDelegate.h"
#include "QuillmarNetworking/Transport/TransportIdentity.h"

#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

class QHostAddress;
class QTcpServer;
class QTcpSocket;

namespace quillmar {
class Clock;
}

namespace quillmar::async {
class ClockTimer;
}

namespace quillmar::discovery {
class ServiceAdvertiser;
}

namespace quillmar::link {
class ReplayGuard;
}

namespace quillmar::networking {
class PairingTrustStore;
}

namespace quillmar::http {
class ConnectionBudget;
} // namespace quillmar::http

namespace quillmar::transport {

struct Admission;
class DrainGate;
class QUICSessionListener;
class ReplayMarksFile;

// The largest WebSocket message of the local link, both ways: a 4 MiB frame and 1 KiB to
// spare.
inline constexpr quint64 kMaxLinkMessageSize = 0x400400;

class SessionServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint64 kMaxMessageSize = kMaxLinkMessageSize;

    struct Limits {
        int maxUnboundConnections = 32;
        int maxUnboundPerAddress = 8;
        // Sockets whose handshake head is still coming, in all and from one address; past
        // either the oldest of them gives way to a newcomer.
        int maxScreening = 64;
        int maxScreeningPerAddress = 16;
        // The process's budget of descriptors shared by its servers: each socket takes a place
        // while its head is screened (the oldest screened one closed for a newcomer when it is
        // spent); none leaves only the counts above.
        std::shared_ptr<http::ConnectionBudget> budget;
        qsizetype maxHandshakeBytes = 16 * 1024;
        std::chrono::seconds unboundLifetime{120};
        std::chrono::milliseconds handshakeTimeout{10'000};
        int maxWaitingMessages = 64;
        int maxJudgedMessages = 4096;
        qint64 maxWaitingBytes = qint64(16) << 20;
        qint64 maxUnsentBytes = qint64(32) << 20;
        // A send over WebSocket resumes once its device has at most this much unsent (over
        // QUIC the listener's own high water of unacknowledged bytes applies).
        qint64 highWaterBytes = qint64(1) << 20;
        // How long a device may take nothing while a send to it waits.
        std::chrono::milliseconds stallLimit{30'000};
    };

    // Why a message was dropped; counted for debugging, never answered.
    enum class DropReason {
        textMessage,
        emptyMessage,
        undecodable,
        frameTooLarge,
        unknownSender,
        badSignature,
        staleSequence,
    };
    static constexpr std::size_t kDropReasons = 7;

    // `trust`, `replayGuard`, `marks` (may be null: marks kept in memory only) and `clock` must
    // outlive the server.
    SessionServer(networking::PairingTrustStore& trust, link::ReplayGuard& replayGuard, ReplayMarksFile* marks,
                  const Clock& clock, Limits limits, QObject* parent = nullptr);
    SessionServer(networking::PairingTrustStore& trust, link::ReplayGuard& replayGuard, ReplayMarksFile* marks,
                  const Clock& clock, QObject* parent = nullptr);
    ~SessionServer() override;

    // Held weakly.
    void setDelegate(std::weak_ptr<SessionServerDelegate> delegate) { m_delegate = std::move(delegate); }
    [[nodiscard]] std::shared_ptr<SessionServerDelegate> delegate() const { return m_delegate.lock(); }

    // The listening TCP port; none before `start`, after `stop` and when the port could not
    // be bound.
    [[nodiscard]] std::optional<quint16> boundPort() const;
    [[nodiscard]] const QString& machineName() const { return m_machineName; }

    // The TLS identity of the QUIC listener; without one the link is WebSocket only. Set
    // before `start`.
    void setQuicIdentity(std::optional<TransportIdentity> identity) { m_quicIdentity = std::move(identity); }
    // The identity's SPKI hash; none without an identity.
    [[nodiscard]] std::optional<QByteArray> spkiHash() const;
    // The UDP port of the running QUIC listener; none when there is none.
    [[nodiscard]] std::optional<quint16> quicBoundPort() const { return m_quicBoundPort; }

    // Listens on `port` (0: any) on all addresses, after restoring the marks file into the
    // replay guard. A server already listening is stopped first. A port in use is no error:
    // `boundPort` then stays absent. Any other listen failure throws quillmar::Error. With
    // `advertise`, the listening port is advertised by DNS-SD as `machineName` of type
    // "_quillmar._tcp", without a TXT record; advertising never fails `start`.
    QCoro::Task<void> start(QString machineName, quint16 port, bool advertise);
    // Whether the listening port is advertised now: asked for, and a DNS-SD daemon serves it.
    [[nodiscard]] bool isAdvertised() const;
    // Closes the listener and every connection and withdraws the advert; reports nothing to
    // the delegate.
    QCoro::Task<void> stop();
    // The QUIC listener bound `udpPort`: it is recorded and, while the server advertises,
    // the advert gains the TXT record "quic" (the port) and "spki" (the identity's hash).
    // Needs a QUIC identity and a listening server; otherwise nothing changes.
    void advertiseQUIC(quint16 udpPort);
    // Ends QUIC for this run: no UDP port any more, and an advert back to the plain one.
    QCoro::Task<void> stopQUIC();
    // The running QUIC listener; none without an identity, after `stopQUIC` and `stop`, or
    // when it could not bind.
    [[nodiscard]] QUICSessionListener* quicListener() const { return m_quic; }

    // The verdict on one frame; never throws.
    [[nodiscard]] Admission admit(QByteArrayView frame);

    // Frames the envelope, queues it on the device's connection and resumes once the
    // connection has drained to the high water. Throws the framing error, or
    // ProtocolError(notPaired) when the device has no connection or its connection ends (or
    // is dropped for taking nothing) before the frame has left.
    QCoro::Task<void> send(link::Envelope envelope, DeviceID device);
    // The same for an envelope already rendered: its body is framed as it stands.
    QCoro::Task<void> sendEncoded(link::EncodedEnvelope encoded, DeviceID device);
    // Sends to every bound device: queued on each first, then waiting for each to drain; logs
    // each failure, never throws.
    QCoro::Task<void> broadcast(link::Envelope envelope);
    // Drops the device's connection without reporting it.
    QCoro::Task<void> disconnect(DeviceID device);
    // Lets a re-paired device number its envelopes from 1 again without reopening the
    // envelopes it sent before (`ReplayGuard::restartNumbering`).
    QCoro::Task<void> forgetReplayHistory(DeviceID device);

    // For debugging and tests: messages dropped for `reason` since the server was made.
    [[nodiscard]] quint64 dropCount(DropReason reason) const { return m_drops.at(std::size_t(reason)); }
    // The devices with a connection, in no order.
    [[nodiscard]] QList<DeviceID> connectedDevices() const { return m_table.keys(); }
    // Connections open now, bound or not.
    [[nodiscard]] int openConnectionCount() const { return int(m_open.size()); }

private:
    friend class PairingChannel;
    struct Admitted;
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;
    enum class Report { lostDevices, nothing };

    // Reads the handshake's head as it arrives, without taking it off the socket until it is
    // whole, and answers it with the 101 once it passes.
    void screenHandshake(QTcpSocket* socket);
    void screenRead(QTcpSocket* socket);
    void endScreening(QTcpSocket* socket);
    // Closes the socket screened longest (from `peer` when given); false when there is none.
    bool dropOldestScreening(const QHostAddress* peer);
    // A socket past its 101 becomes an unbound connection.
    void acceptConnection(std::unique_ptr<QTcpSocket> socket);
    // Closes unbound connections, silent longest first, until `peer` has room for one more.
    void makeRoomFor(const QHostAddress& peer);
    void enqueue(const ConnectionPtr& connection, QByteArray message);
    QCoro::Task<void> drain(ConnectionPtr connection);
    // Judges the waiting messages up to and including the first pairing frame, when there is
    // a marks file; the rejected ones are dropped.
    void admitAhead(Connection& connection);
    QCoro::Task<void> deliver(ConnectionPtr connection, Admission admission);
    void bindConnection(const DeviceID& device, const ConnectionPtr& connection);
    [[nodiscard]] bool isBound(const ConnectionPtr& connection) const;
    // Closes the connection; devices still bound to it are reported lost unless `report`
    // says otherwise. Callers that cancel a connection unbind its device first.
    void dropConnection(const ConnectionPtr& connection, Report report, int closeCode, const QString& reason);
    void sendFrame(const ConnectionPtr& connection, QByteArray frame);
    // The frame to the device over its QUIC stream, else its WebSocket connection; the gate of
    // the connection it was queued on.
    std::shared_ptr<DrainGate> sendFrameTo(QByteArray frame, const DeviceID& device);
    // Queues the frame and waits at its connection's gate.
    QCoro::Task<void> sendAndDrain(QByteArray frame, DeviceID device);
    void reportLost(const DeviceID& device);
    void dropped(DropReason reason) { ++m_drops.at(std::size_t(reason)); }
    void restoreMarks();

    // QUIC: the listener bound to the TCP port's number on UDP, or else to any port.
    void startQUIC(quint16 tcpPort);
    void stopQUICListener();
    [[nodiscard]] bool heldOverQUIC(const DeviceID& device) const;
    static QCoro::Task<void> quicBound(QPointer<SessionServer> server, DeviceID device);
    static QCoro::Task<void> quicReceived(QPointer<SessionServer> server, link::Envelope envelope, DeviceID device);
    static QCoro::Task<void> quicPairing(QPointer<SessionServer> server, link::Envelope envelope, quint64 stream);
    void quicClosed(const DeviceID& device);

    // For PairingChannel; ids with `kQUICChannel` set name a QUIC stream.
    static constexpr quint64 kQUICChannel = quint64(1) << 63;
    [[nodiscard]] bool isOpen(quint64 connection) const;
    void sendOnConnection(quint64 connection, const link::Envelope& envelope);
    QCoro::Task<bool> bindChannel(quint64 connection, DeviceID device);

    networking::PairingTrustStore& m_trust;
    link::ReplayGuard& m_replayGuard;
    ReplayMarksFile* m_marks;
    const Clock& m_clock;
    Limits m_limits;
    std::weak_ptr<SessionServerDelegate> m_delegate;
    void advertisePlain();

    std::optional<TransportIdentity> m_quicIdentity;
    std::optional<quint16> m_quicBoundPort;
    QUICSessionListener* m_quic = nullptr;
    discovery::ServiceAdvertiser* m_advertiser = nullptr;
    QTcpServer* m_listener = nullptr;
    QString m_machineName;
    bool m_advertise = false;
    quint64 m_nextConnection = 1;
    // Grows with each connection opened and each message heard: the lowest mark is the
    // connection silent longest.
    quint64 m_heard = 0;
    // Connections whose handshake head is still coming, each with its deadline, its address,
    // its place in the order of arrival and whether it holds a place of the budget.
    struct Screening {
        std::unique_ptr<async::ClockTimer> deadline;
        QHostAddress peer;
        quint64 arrival = 0;
        bool budgeted = false;
    };
    std::map<QTcpSocket*, Screening> m_screening;
    quint64 m_screened = 0;
    std::map<quint64, ConnectionPtr> m_open;
    QHash<DeviceID, ConnectionPtr> m_table;
    std::array<quint64, kDropReasons> m_drops{};
};

} // namespace quillmar::transport
