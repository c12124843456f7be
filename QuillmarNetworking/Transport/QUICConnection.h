#pragma once
// One QUIC connection on ngtcp2 and GnuTLS, either end: the packets of one peer in, the
// datagrams to send out through `transmit`, the streams' bytes both ways with their flow
// control, and the connection's timer from `ngtcp2_conn_get_expiry`. It owns no socket: the
// listener routes datagrams to it by connection ID, the phone's client by its one socket.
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
#include <QObject>
#include <QString>

#include <sys/socket.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

struct ngtcp2_conn;
struct ngtcp2_pkt_hd;
struct ngtcp2_crypto_conn_ref;
struct ngtcp2_cid;
struct ngtcp2_callbacks;
typedef struct gnutls_session_int* gnutls_session_t;
typedef struct gnutls_certificate_credentials_st* gnutls_certificate_credentials_t;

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

// The TLS side of a connection's setup.
struct QUICTLSConfig {
    // Server: the listener's certificate and key. Client: none (made without trust anchors).
    gnutls_certificate_credentials_t credentials = nullptr;
    // Client only: the SPKI hash the server's leaf must carry.
    std::optional<QByteArray> pinnedSPKIHash;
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

    ~QUICConnection() override;

    // A server connection for a client's first Initial `header` (from `ngtcp2_accept`) or
    // nothing when ngtcp2 or GnuTLS refuses to set one up. The caller feeds that Initial
    // with `receive` next.
    [[nodiscard]] static std::unique_ptr<QUICConnection> accept(const ngtcp2_pkt_hd& header, const QUICAddress& local,
                                                                const QUICAddress& remote, const QUICTLSConfig& tls,
                                                                Handlers handlers);
    // A client connection to `remote`; its first Initial leaves on `start`.
    [[nodiscard]] static std::unique_ptr<QUICConnection> connect(const QUICAddress& local, const QUICAddress& remote,
                                                                 const QUICTLSConfig& tls, Handlers handlers);

    void start() { flush(); }
    // One datagram from `remote`; answers, timers and events follow.
    void receive(QByteArrayView datagram, const QUICAddress& remote);

    [[nodiscard]] bool handshakeDone() const { return m_handshakeDone; }
    [[nodiscard]] bool isOver() const { return m_over; }
    // The IDs the peer uses to reach this end (server side).
    [[nodiscard]] QList<QByteArray> localConnectionIDs() const;
    // The client's first destination ID, by which its Initial packets find the connection.
    [[nodiscard]] QByteArray originalDestinationID() const { return m_originalDCID; }

    // Client: a new bidirectional stream, or -1 when the peer allows none now.
    [[nodiscard]] qint64 openStream();
    // Queues bytes on a stream. False when the stream is gone.
    bool write(qint64 stream, QByteArrayView data);
    // Bytes queued on the stream and not acknowledged yet.
    [[nodiscard]] qint64 unacknowledged(qint64 stream) const;
    // Gives the peer back `bytes` of credit on the stream and the connection.
    void consumed(qint64 stream, qint64 bytes);
    // Ends a stream both ways with an application error.
    void resetStream(qint64 stream);
    // Sends CONNECTION_CLOSE (application error 0) and ends the connection; no `closed`.
    void close();

private:
    struct OutStream {
        // Unacknowledged bytes, oldest first; `skip` bytes of the first chunk are acknowledged.
        std::deque<QByteArray> chunks;
        qint64 skip = 0;
        qint64 queued = 0;
        // Bytes handed to ngtcp2, counted from the first unacknowledged byte.
        qint64 sent = 0;
    };
    struct Event {
        enum class Kind { handshake, data, fin, closedStream, acked } kind;
        qint64 stream = -1;
        QByteArray data;
    };

    explicit QUICConnection(Handlers handlers);
    [[nodiscard]] static ngtcp2_callbacks callbackTable(bool server);
    bool setUpTLS(bool server, const QUICTLSConfig& tls);
    void flush();
    void armTimer();
    void expire();
    // Ends the connection after a fatal ngtcp2 error `error`.
    void fail(int error);
    void finish(const QUICFailure& failure);
    void writeClose(bool application, int error);
    void dispatch();
    [[nodiscard]] QUICFailure failureOf(int error) const;

    static int onHandshakeCompleted(ngtcp2_conn* conn, void* self);
    static int onStreamData(ngtcp2_conn* conn, uint32_t flags, int64_t stream, uint64_t offset, const uint8_t* data,
                            size_t length, void* self, void* streamData);
    static int onAcked(ngtcp2_conn* conn, int64_t stream, uint64_t offset, uint64_t length, void* self,
                       void* streamData);
    static int onStreamClose(ngtcp2_conn* conn, uint32_t flags, int64_t stream, uint64_t error, void* self,
                             void* streamData);
    static int onStreamReset(ngtcp2_conn* conn, int64_t stream, uint64_t size, uint64_t error, void* self,
                             void* streamData);
    static int onNewConnectionID(ngtcp2_conn* conn, ngtcp2_cid* cid, uint8_t* token, size_t length, void* self);
    static int onRemoveConnectionID(ngtcp2_conn* conn, const ngtcp2_cid* cid, void* self);
    static ngtcp2_conn* connOf(ngtcp2_crypto_conn_ref* ref);
    static int verifyServer(gnutls_session_t session);

    Handlers m_handlers;
    ngtcp2_conn* m_conn = nullptr;
    gnutls_session_t m_session = nullptr;
    gnutls_certificate_credentials_t m_ownCredentials = nullptr;
    std::unique_ptr<ngtcp2_crypto_conn_ref> m_ref;
    QUICAddress m_local;
    QUICAddress m_remote;
    QByteArray m_originalDCID;
    std::optional<QByteArray> m_pin;
    bool m_pinRefused = false;
    QByteArray m_refusedProtocol;
    bool m_server = false;
    bool m_handshakeDone = false;
    bool m_over = false;
    bool m_inNgtcp2 = false;
    std::map<qint64, OutStream> m_out;
    QList<Event> m_events;
    QList<QByteArray> m_localIDs;
    QTimer* m_timer = nullptr;
};

} // namespace quillmar::transport
