#pragma once
// This computer's QUIC endpoint for paired phones on the local network: one UDP socket, the
// table of connections by connection ID, and per stream a frame reader whose frames go to
// the session server's admission one at a time, in order. Outbound frames go to the stream a
// device last bound. Trust is not decided here: admission and delivery are the server's,
// reached through `Events`.
//
// A pairing frame binds nothing: it reaches the server with the key of its stream, on which
// the pairing exchange answers and which it may bind once it trusts the device. Only a
// verified envelope of a trusted device binds a stream (replacing, and cancelling, the
// device's earlier one).
//
// Limits: at most 64 connections of 4 bidirectional streams each; a stream no device is
// bound to within 120 s is reset; at most 16 MiB sent and not acknowledged per stream
// (beyond: the stream ends as lost). A send that awaits its stream's `drained` resumes once
// at most 8 MiB is unacknowledged; a stream that has nothing acknowledged for 30 s while a
// send waits ends as lost. A datagram of no known connection that is not a valid
// Initial is dropped, and no stateless reset is ever sent. Main thread only.

#include "QuillmarNetworking/Transport/TransportIdentity.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"

#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QUdpSocket;

namespace quillmar {
class Clock;
}

namespace quillmar::transport {

class DrainGate;
class QUICConnection;
class QUICCredentials;
class QUICStack;
struct QUICAddress;
struct QUICFailure;

class QUICSessionListener : public QObject {
public:
    struct Limits {
        int maxConnections = 64;
        std::chrono::seconds unboundLifetime{120};
        qint64 maxUnacknowledged = qint64(16) << 20;
        qint64 highWater = qint64(8) << 20;
        std::chrono::milliseconds stallLimit{30'000};
    };

    struct Events {
        // The verdict on one frame (its 4-byte prefix included).
        std::function<Admission(QByteArrayView frame)> admit;
        // A stream became the device's by a verified envelope; the flag is always true.
        std::function<QCoro::Task<void>(DeviceID device, bool flag)> bound;
        // A verified envelope of `device`.
        std::function<QCoro::Task<void>(link::Envelope envelope, DeviceID device)> received;
        // An unsigned pairing frame that came on the stream `stream`.
        std::function<QCoro::Task<void>(link::Envelope envelope, quint64 stream)> pairing;
        // The device's bound stream ended (end of stream, reset, reader failure, send
        // failure, its connection lost).
        std::function<void(DeviceID device)> closed;
    };

    // `clock` must outlive the listener.
    QUICSessionListener(Events events, const Clock& clock, Limits limits, QObject* parent = nullptr);
    QUICSessionListener(Events events, const Clock& clock, QObject* parent = nullptr);
    ~QUICSessionListener() override;

    // Listens on UDP `port` (0: any) on all addresses with `identity`'s certificate and key;
    // the port bound. The QUIC module is loaded, and the identity handed to its TLS stack, at
    // the first datagram, so a listener no phone reaches never maps it. Throws quillmar::Error
    // when the module file is missing, the key is not the certificate's or the port cannot be
    // bound. Once only.
    quint16 bind(const TransportIdentity& identity, quint16 port);
    [[nodiscard]] std::optional<quint16> boundPort() const;
    // Closes every connection with CONNECTION_CLOSE and the socket; no `closed` events.
    void stop();

    // Queues the frame on the device's stream; the stream's gate, which a caller passes to
    // wait until the stream has drained to the high water. Throws ProtocolError(notPaired)
    // when the device has none.
    std::shared_ptr<DrainGate> send(const QByteArray& frame, const DeviceID& device);
    // Resets and forgets the device's stream; no `closed` event.
    void close(const DeviceID& device);
    [[nodiscard]] bool hasStream(const DeviceID& device) const { return m_bound.contains(device); }
    [[nodiscard]] QList<DeviceID> devices() const { return m_bound.keys(); }

    // For the pairing exchange, by the key `Events::pairing` gave.
    [[nodiscard]] bool isStreamOpen(quint64 stream) const { return m_streams.count(stream) != 0; }
    // Throws ProtocolError(notPaired) once the stream is gone.
    void sendOnStream(quint64 stream, const QByteArray& frame);
    // Makes the stream the device's, replacing its earlier one. False once the stream is gone.
    bool bindStream(quint64 stream, const DeviceID& device);

    // One datagram as the socket delivers it: the entry of every packet.
    void receiveDatagram(QByteArrayView datagram, const QHostAddress& from, quint16 port);
    [[nodiscard]] int connectionCount() const { return int(m_peers.size()); }
    [[nodiscard]] int streamCount() const { return int(m_streams.size()); }

private:
    struct Stream;
    struct Peer;
    using StreamPtr = std::shared_ptr<Stream>;

    void readPending();
    // The QUIC module and the listener's credentials, loaded at the first call; false (said
    // once, as critical) when they cannot be.
    bool loadStack();
    void transmit(QByteArrayView datagram, const QUICAddress& to);
    void accept(QByteArrayView datagram, const QUICAddress& from);
    void streamData(quint64 peer, qint64 id, QByteArray data, bool fin);
    void peerClosed(quint64 peer);
    QCoro::Task<void> drain(StreamPtr stream);
    void bindTo(const StreamPtr& stream, const DeviceID& device);
    // Ends the stream: reset unless its connection is gone, forgotten, and its device told
    // `closed` when this was its bound stream and `report` is set.
    void endStream(const StreamPtr& stream, bool report);
    void writeFrame(const StreamPtr& stream, const QByteArray& frame);
    void acknowledged(quint64 peer, qint64 id);

    Events m_events;
    const Clock& m_clock;
    Limits m_limits;
    QUdpSocket* m_socket = nullptr;
    // The QUIC module's, from the first datagram on.
    const QUICStack* m_stack = nullptr;
    std::shared_ptr<const QUICCredentials> m_credentials;
    // The bound identity until the stack takes it.
    std::optional<TransportIdentity> m_identity;
    quint64 m_nextKey = 1;
    std::map<quint64, std::unique_ptr<Peer>> m_peers;
    QHash<QByteArray, quint64> m_ids;
    std::map<quint64, StreamPtr> m_streams;
    QHash<DeviceID, StreamPtr> m_bound;
};

} // namespace quillmar::transport
