#pragma once
// One QUIC connection on ngtcp2 and GnuTLS, either end: the packets of one peer in, the
// datagrams to send out through `transmit`, the streams' bytes both ways with their flow
// control, and the connection's timer from `ngtcp2_conn_get_expiry`. It owns no socket: the
// listener routes datagrams to it by connection ID, the phone's client by its one socket.
//
// The stack itself (ngtcp2, GnuTLS and what GnuTLS loads) is the QUIC module,
// libquillmar-quic.so, loaded when the first listener or client needs it (`quicStack`): a
// start whose QUIC listener no datagram reaches never maps it. The connection here is its interface.
//
// Events (`Handlers`) are collected while ngtcp2 runs and handed out once it has returned, so
// a handler may close or delete the connection. Outbound stream data is kept until the peer
// acknowledges it; inbound stream credit is given back only when the owner says it consumed
// the bytes (`consumed`), so a slow owner holds the peer to one window per stream.
//
// TLS secrets and keys never leave GnuTLS and ngtcp2: no key log, whatever the environment
// says. Main thread only.

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::transport {

// Why a connection ended, for the phone's `lastFailure` and the log.
struct QUICFailure {
    enum class Domain {
        // `code` is a TLS alert, or `kBadCertificate` when the pin refused the server.
        tls,
        // `code` is a QUIC transport error code (or an ngtcp2 library error).
        transport,
        // The peer closed with an application error `code`.
        application,
        // No packet for the idle time-out.
        idle,
        // A socket error; `code` is the socket error.
        posix,
    };
    // The TLS error the phone reports when the pin refused the server's certificate.
    static constexpr int kBadCertificate = -9808;

    Domain domain = Domain::transport;
    qint64 code = 0;
    QString description;

    [[nodiscard]] bool isPinRefusal() const { return domain == Domain::tls && code == kBadCertificate; }
};

// A socket address kept by value.
struct QUICAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    [[nodiscard]] static QUICAddress from(const QHostAddress& host, quint16 port);
    [[nodiscard]] QHostAddress host() const;
    [[nodiscard]] quint16 port() const;
};

// A server's certificate and key as the QUIC module holds them (`QUICStack::serverCredentials`);
// its connections keep it while they run.
class QUICCredentials {
public:
    virtual ~QUICCredentials() = default;
};

// The TLS side of a connection's setup.
struct QUICTLSConfig {
    // Server: the listener's certificate and key. Client: none (made without trust anchors).
    std::shared_ptr<const QUICCredentials> credentials;
    // Client only: the SPKI hash the server's leaf must carry.
    std::optional<QByteArray> pinnedSPKIHash;
    // Client only: the verdict on the server's chain (DER, leaf first), the pin's check;
    // `QUICConnection::connect` sets it from `pinnedSPKIHash`. Empty refuses every chain.
    std::function<bool(const QList<QByteArray>& chainDer)> acceptsChain;
    // Client only, for tests against stacks that speak another protocol: offered after ours;
    // a server that picks one of them is still refused, after the pin check. The client then
    // also allows the three unidirectional streams an HTTP/3 server insists on.
    QList<QByteArray> alsoOffered;
};

class QUICConnection : public QObject {
public:
    // Limits both ends set as transport parameters.
    static constexpr int kMaxBidiStreams = 4;
    // One frame (4 MiB and its prefix) fits with room for the next one's start.
    static constexpr quint64 kStreamWindow = 0x400000 + 4 + 0x10000;
    static constexpr quint64 kConnectionWindow = kStreamWindow * kMaxBidiStreams;
    static constexpr int kConnectionIDLength = 18;

    struct Handlers {
        // One datagram for the peer at `to`.
        std::function<void(QByteArrayView datagram, const QUICAddress& to)> transmit;
        std::function<void()> handshakeCompleted;
        // Bytes of a stream in order; `fin` marks its end (the bytes with it are still given).
        std::function<void(qint64 stream, QByteArray data, bool fin)> streamData;
        // The stream is gone (closed by either side, reset, or its connection ended).
        std::function<void(qint64 stream)> streamClosed;
        // The peer acknowledged bytes sent on the stream (once per packet at most).
        std::function<void(qint64 stream)> acknowledged;
        // The connection is over; called once, never after `close`.
        std::function<void(const QUICFailure& failure)> closed;
        // Server only: a connection ID the peer may now use or must no longer use.
        std::function<void(const QByteArray& id, bool added)> connectionID;
    };

    ~QUICConnection() override = default;

    // A client connection to `remote` pinning `tls.pinnedSPKIHash`; its first Initial leaves on
    // `start`. None when the QUIC module is missing (`error` says so) or ngtcp2 or GnuTLS
    // refuses to set one up.
    [[nodiscard]] static std::unique_ptr<QUICConnection> connect(const QUICAddress& local, const QUICAddress& remote,
                                                                 const QUICTLSConfig& tls, Handlers handlers,
                                                                 QString* error = nullptr);

    virtual void start() = 0;
    // One datagram from `remote`; answers, timers and events follow.
    virtual void receive(QByteArrayView datagram, const QUICAddress& remote) = 0;

    [[nodiscard]] virtual bool handshakeDone() const = 0;
    [[nodiscard]] virtual bool isOver() const = 0;
    // The IDs the peer uses to reach this end (server side).
    [[nodiscard]] virtual QList<QByteArray> localConnectionIDs() const = 0;
    // The client's first destination ID, by which its Initial packets find the connection.
    [[nodiscard]] virtual QByteArray originalDestinationID() const = 0;

    // Client: a new bidirectional stream, or -1 when the peer allows none now.
    [[nodiscard]] virtual qint64 openStream() = 0;
    // Queues bytes on a stream. False when the stream is gone.
    virtual bool write(qint64 stream, QByteArrayView data) = 0;
    // Bytes queued on the stream and not acknowledged yet.
    [[nodiscard]] virtual qint64 unacknowledged(qint64 stream) const = 0;
    // Gives the peer back `bytes` of credit on the stream and the connection.
    virtual void consumed(qint64 stream, qint64 bytes) = 0;
    // Ends a stream both ways with an application error.
    virtual void resetStream(qint64 stream) = 0;
    // Sends CONNECTION_CLOSE (application error 0) and ends the connection; no `closed`.
    virtual void close() = 0;

protected:
    QUICConnection() = default;
};

// What the QUIC module offers: the listener's credentials, the reading of a datagram's head,
// and connections of either end. Qt types only; the module throws nothing across.
class QUICStack {
public:
    static constexpr int interfaceVersion = 1;
    virtual ~QUICStack() = default;

    // The head of a datagram as the listener routes it.
    struct Head {
        enum class Kind {
            // Not a QUIC packet the listener can read: dropped.
            unreadable,
            // A long header of a version we do not speak: answered with version negotiation.
            otherVersion,
            // A packet of version 1 or a short header: `destinationID` finds its connection.
            readable,
        } kind = Kind::unreadable;
        QByteArray destinationID;
    };

    // A certificate (DER) and its PKCS#8 key loaded for a server; none, with `error` set to
    // GnuTLS's reason, when they do not load.
    [[nodiscard]] virtual std::shared_ptr<const QUICCredentials>
    serverCredentials(const QByteArray& certificateDer, QByteArrayView privateKeyPkcs8, QString& error) const = 0;
    [[nodiscard]] virtual Head head(QByteArrayView datagram) const = 0;
    // The version negotiation packet answering `datagram` (of `Head::Kind::otherVersion`),
    // offering version 1; empty when none can be written.
    [[nodiscard]] virtual QByteArray versionNegotiation(QByteArrayView datagram) const = 0;
    // Whether `datagram` opens a connection: a client's first Initial.
    [[nodiscard]] virtual bool isInitial(QByteArrayView datagram) const = 0;
    // A server connection for a client's first Initial `datagram` (which the caller feeds with
    // `receive` next), or nothing when it is none or ngtcp2 or GnuTLS refuses to set one up.
    [[nodiscard]] virtual std::unique_ptr<QUICConnection> accept(QByteArrayView datagram, const QUICAddress& local,
                                                                 const QUICAddress& remote, const QUICTLSConfig& tls,
                                                                 QUICConnection::Handlers handlers) const = 0;
    // A client connection to `remote`, checking the server's chain with `tls.acceptsChain`.
    [[nodiscard]] virtual std::unique_ptr<QUICConnection> connect(const QUICAddress& local, const QUICAddress& remote,
                                                                  const QUICTLSConfig& tls,
                                                                  QUICConnection::Handlers handlers) const = 0;
};

// The QUIC module, loaded at the first call; none, with `error` set when given, when it is
// missing or broken.
[[nodiscard]] const QUICStack* quicStack(QString* error = nullptr);
// The QUIC module's file name.
[[nodiscard]] QString quicModuleFileName();

} // namespace quillmar::transport
