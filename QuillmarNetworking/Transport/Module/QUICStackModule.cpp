// The QUIC module: ngtcp2 over GnuTLS behind `QUICStack`, loaded by the program when its QUIC
// listener or a client first needs it, so that a start without QUIC never maps GnuTLS, its
// p11-kit, Nettle and GMP, nor runs GnuTLS's initialisation.

#include "QuillmarNetworking/Transport/QUICConnection.h"
#include "QuillmarNetworking/Transport/QUICTransport.h"

#include "models/Foundation/LoadedModule.h"

#include <QPointer>
#include <QTimer>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace quillmar::transport {

namespace {

// Datagrams written in one go before the event loop gets a turn.
constexpr int kDatagramsPerFlush = 64;
// The size of the send buffers; flush goes lower when ngtcp2 allows less on the path.
constexpr std::size_t kMaxDatagram = 1452;
// Stream data vectors handed to ngtcp2 per write.
constexpr int kVectors = 16;

// The time given to ngtcp2 on each call and in its settings. It must not run backwards and must
// come from one clock throughout, since armTimer subtracts it from ngtcp2's expiry.
ngtcp2_tstamp now()
{
    return ngtcp2_tstamp(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void randomBytes(uint8_t* dest, size_t length)
{
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
}

void onRandom(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*)
{
    randomBytes(dest, length);
}

// The path only points into the two addresses, so both must outlive its use. They are taken by
// non-const reference because ngtcp2's fields are non-const pointers.
ngtcp2_path pathOf(QUICAddress& local, QUICAddress& remote)
{
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local.storage);
    path.local.addrlen = local.length;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote.storage);
    path.remote.addrlen = remote.length;
    return path;
}

// The server's check that the client asked for our protocol: with GNUTLS_ALPN_MANDATORY
// GnuTLS already refuses another list, and a ClientHello without the extension ends here.
int checkALPN(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*)
{
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0)
        return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    const QByteArrayView protocol(reinterpret_cast<const char*>(selected.data), qsizetype(selected.size));
    return protocol == QByteArrayView(QUICTransport::kApplicationProtocol) ? 0 : GNUTLS_E_NO_APPLICATION_PROTOCOL;
}

// GnuTLS writes every secret to the file SSLKEYLOGFILE names unless a session has its own
// key log: this one keeps nothing.
int discardKeyLog(gnutls_session_t, const char*, const gnutls_datum_t*)
{
    return 0;
}

// What this end allows its peer: bidirectional streams within the fixed windows and no
// unidirectional ones. connect raises the number of unidirectional streams in one case but leaves
// their data credit at zero.
void setTransportParameters(ngtcp2_transport_params& params)
{
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = QUICConnection::kStreamWindow;
    params.initial_max_stream_data_bidi_remote = QUICConnection::kStreamWindow;
    params.initial_max_stream_data_uni = 0;
    params.initial_max_data = QUICConnection::kConnectionWindow;
    params.initial_max_streams_bidi = QUICConnection::kMaxBidiStreams;
    params.initial_max_streams_uni = 0;
    // ngtcp2 counts in nanoseconds: a count of 5000 milliseconds becomes 5,000,000,000.
    params.max_idle_timeout = ngtcp2_duration(QUICTransport::kIdleTimeout.count()) * NGTCP2_MILLISECONDS;
    params.active_connection_id_limit = 2;
    params.disable_active_migration = 1;
}

void setSettings(ngtcp2_settings& settings)
{
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now();
    // Windows are given back by hand as the owner consumes: no growth beyond them.
    settings.max_stream_window = QUICConnection::kStreamWindow;
    settings.max_window = QUICConnection::kConnectionWindow;
    // The idle limit also bounds the handshake, so a peer that keeps sending without ever
    // completing it is dropped too.
    settings.handshake_timeout = ngtcp2_duration(QUICTransport::kIdleTimeout.count()) * NGTCP2_MILLISECONDS;
}

// A server's certificate and key in GnuTLS's credentials.
class Credentials final : public QUICCredentials {
public:
    Credentials() = default;
    ~Credentials() override
    {
        if (handle)
            gnutls_certificate_free_credentials(handle);
    }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    // Owned by this object. Connections on the server side hold a share of the object, so the
    // handle is freed only after the last session using it has gone.
    gnutls_certificate_credentials_t handle = nullptr;
};

// One QUIC connection, client or server. Most callbacks run inside an ngtcp2 call, where the owner
// must not act on the connection, so they only update the tables and queue an Event; dispatch
// passes the events to the handlers once ngtcp2 has returned. Incoming datagrams, timer expiries
// and the owner's calls lead to flush, which writes packets, dispatches and sets the timer again.
// A handler may destroy the connection, so code that goes on after calling one first checks a
// QPointer to itself.
class Connection final : public QUICConnection {
public:
    explicit Connection(Handlers handlers);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] static std::unique_ptr<Connection> accept(const ngtcp2_pkt_hd& header, const QUICAddress& local,
                                                            const QUICAddress& remote, const QUICTLSConfig& tls,
                                                            Handlers handlers);
    [[nodiscard]] static std::unique_ptr<Connection> connect(const QUICAddress& local, const QUICAddress& remote,
                                                             const QUICTLSConfig& tls, Handlers handlers);

    // For a client this first flush sends the packet that opens the handshake.
    void start() override { flush(); }
    void receive(QByteArrayView datagram, const QUICAddress& remote) override;
    [[nodiscard]] bool handshakeDone() const override { return m_handshakeDone; }
    [[nodiscard]] bool isOver() const override { return m_over; }
    [[nodiscard]] QList<QByteArray> localConnectionIDs() const override;
    [[nodiscard]] QByteArray originalDestinationID() const override { return m_originalDCID; }
    [[nodiscard]] qint64 openStream() override;
    bool write(qint64 stream, QByteArrayView data) override;
    [[nodiscard]] qint64 unacknowledged(qint64 stream) const override;
    void consumed(qint64 stream, qint64 bytes) override;
    void resetStream(qint64 stream) override;
    void close() override;

private:
    // The send queue of one stream. `queued` is the size of the chunks less `skip`, and `sent`
    // never exceeds it. With chunks of 10 and 20 bytes, skip 4 and sent 6, queued is 26 and the
    // next byte to hand over is at 4 + 6 = 10, the start of the second chunk. ngtcp2 keeps
    // pointers to the bytes for retransmission, so a chunk must neither move nor go before it is
    // acknowledged.
    struct OutStream {
        // Unacknowledged bytes, oldest first; `skip` bytes of the first chunk are acknowledged.
        std::deque<QByteArray> chunks;
        qint64 skip = 0;
        // Bytes not yet acknowledged, whether handed to ngtcp2 or still waiting.
        qint64 queued = 0;
        // Bytes handed to ngtcp2, counted from the first unacknowledged byte.
        qint64 sent = 0;
    };
    // Something ngtcp2 reported, kept in order until dispatch. An `acked` event carries no count:
    // the owner asks unacknowledged for what is left.
    struct Event {
        enum class Kind { handshake, data, fin, closedStream, acked } kind;
        // Stays -1 for the handshake, which belongs to no stream.
        qint64 stream = -1;
        QByteArray data;
    };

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
    // Owned. It holds a plain pointer to this object for the callbacks and uses m_session for TLS.
    ngtcp2_conn* m_conn = nullptr;
    gnutls_session_t m_session = nullptr;
    // Set only when the configuration brings no Credentials of this module, and freed by the
    // destructor.
    gnutls_certificate_credentials_t m_ownCredentials = nullptr;
    // The server's, held while its session may use them.
    std::shared_ptr<const QUICCredentials> m_credentials;
    // The way from a GnuTLS session back to this object: the session's user pointer leads here,
    // and ngtcp2's crypto helpers and verifyServer follow it.
    std::unique_ptr<ngtcp2_crypto_conn_ref> m_ref;
    QUICAddress m_local;
    QUICAddress m_remote;
    // The destination ID of the client's first packet. The client goes on using it until it learns
    // the ID the server chose, so early packets still carry it.
    QByteArray m_originalDCID;
    std::function<bool(const QList<QByteArray>&)> m_acceptsChain;
    // Set by verifyServer together with its error, because ngtcp2 passes on only a general TLS
    // failure and failureOf needs the real reason.
    bool m_pinRefused = false;
    QByteArray m_refusedProtocol;
    bool m_server = false;
    bool m_handshakeDone = false;
    // Set once and never cleared. From then on the connection neither reads nor writes, and calls
    // that would do so return at once.
    bool m_over = false;
    // True while ngtcp2 is on the stack. ngtcp2 must not be entered again from its own callbacks,
    // so write, consumed and resetStream then leave the flush to the outer call.
    bool m_inNgtcp2 = false;
    // Ordered by stream number, which the round robin in flush relies on.
    std::map<qint64, OutStream> m_out;
    QList<Event> m_events;
    QList<QByteArray> m_localIDs;
    QTimer* m_timer = nullptr;
};

} // namespace

Connection::Connection(Handlers handlers)
    : m_handlers(std::move(handlers)), m_ref(std::make_unique<ngtcp2_crypto_conn_ref>()), m_timer(new QTimer(this))
{
    m_ref->get_conn = &Connection::connOf;
    m_ref->user_data = this;
    m_timer->setSingleShot(true);
    // A coarse timer may be off by several per cent, too much for ngtcp2's short loss-detection
    // delays.
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, this, &Connection::expire);
}

// Frees in order of use: the ngtcp2 connection refers to the session, and the session to its
// credentials. The shared server credentials and m_ref are members and go after this body. Nothing
// is sent to the peer here; that takes close.
Connection::~Connection()
{
    if (m_conn)
        ngtcp2_conn_del(m_conn);
    if (m_session)
        gnutls_deinit(m_session);
    if (m_ownCredentials)
        gnutls_certificate_free_credentials(m_ownCredentials);
}

ngtcp2_conn* Connection::connOf(ngtcp2_crypto_conn_ref* ref)
{
    return static_cast<Connection*>(ref->user_data)->m_conn;
}

// The two roles differ only in how the first packets are handled. ngtcp2's crypto library supplies
// the TLS and packet protection callbacks, and this class those for randomness, streams and
// connection IDs. Entries not set stay null, which tells ngtcp2 they are not provided.
ngtcp2_callbacks Connection::callbackTable(bool server)
{
    ngtcp2_callbacks callbacks{};
    if (server) {
        callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
        callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = onRandom;
    callbacks.handshake_completed = &Connection::onHandshakeCompleted;
    callbacks.recv_stream_data = &Connection::onStreamData;
    callbacks.acked_stream_data_offset = &Connection::onAcked;
    callbacks.stream_close = &Connection::onStreamClose;
    callbacks.stream_reset = &Connection::onStreamReset;
    callbacks.get_new_connection_id = &Connection::onNewConnectionID;
    callbacks.remove_connection_id = &Connection::onRemoveConnectionID;
    return callbacks;
}

// Makes the server's end from the header of a client's first packet. The packet's content is not
// read here: the caller still has to pass the datagram to receive. Null when ngtcp2 or TLS cannot
// be set up, with the destructor freeing whatever was already made.
std::unique_ptr<Connection> Connection::accept(const ngtcp2_pkt_hd& header, const QUICAddress& local,
                                                       const QUICAddress& remote, const QUICTLSConfig& tls,
                                                       Handlers handlers)
{
    std::unique_ptr<Connection> connection(new Connection(std::move(handlers)));
    connection->m_server = true;
    connection->m_local = local;
    connection->m_remote = remote;
    connection->m_originalDCID = QByteArray(reinterpret_cast<const char*>(header.dcid.data), qsizetype(header.dcid.datalen));

    const ngtcp2_callbacks callbacks = callbackTable(true);

    ngtcp2_settings settings;
    setSettings(settings);
    ngtcp2_transport_params params;
    setTransportParameters(params);
    // The client compares this with the destination ID it first used and gives up the connection
    // when they differ.
    params.original_dcid = header.dcid;

    ngtcp2_cid scid;
    scid.datalen = kConnectionIDLength;
    randomBytes(scid.data, scid.datalen);
    ngtcp2_path path = pathOf(connection->m_local, connection->m_remote);
    // The client's source ID becomes the ID this end sends to, and the fresh `scid` the one the
    // client is to use. The object's address serves as user data; it stays the same when the
    // unique_ptr is moved.
    if (ngtcp2_conn_server_new(&connection->m_conn, &header.scid, &scid, &path, header.version, &callbacks, &settings,
                               &params, nullptr, connection.get()) != 0) {
        connection->m_conn = nullptr;
        return nullptr;
    }
    // The first ID is recorded by hand, since onNewConnectionID sees only later ones. The
    // connectionID handler is not called for it, so the owner has to get it from
    // localConnectionIDs.
    connection->m_localIDs.append(QByteArray(reinterpret_cast<const char*>(scid.data), qsizetype(scid.datalen)));
    if (!connection->setUpTLS(true, tls))
        return nullptr;
    return connection;
}

// Makes the client's end without sending anything; start writes the first packet. Null on failure,
// as in accept.
std::unique_ptr<Connection> Connection::connect(const QUICAddress& local, const QUICAddress& remote,
                                                        const QUICTLSConfig& tls, Handlers handlers)
{
    std::unique_ptr<Connection> connection(new Connection(std::move(handlers)));
    connection->m_local = local;
    connection->m_remote = remote;
    connection->m_acceptsChain = tls.acceptsChain;

    const ngtcp2_callbacks callbacks = callbackTable(false);

    ngtcp2_settings settings;
    setSettings(settings);
    ngtcp2_transport_params params;
    setTransportParameters(params);
    // An HTTP/3 server wants room for its three control streams before it answers; they get
    // no credit.
    if (!tls.alsoOffered.isEmpty())
        params.initial_max_streams_uni = 3;

    ngtcp2_cid dcid;
    ngtcp2_cid scid;
    // The client has to invent the server's ID for its first packets; both sides derive the first
    // packet keys from it, and the server then answers with an ID of its own.
    dcid.datalen = kConnectionIDLength;
    scid.datalen = kConnectionIDLength;
    randomBytes(dcid.data, dcid.datalen);
    randomBytes(scid.data, scid.datalen);
    connection->m_originalDCID = QByteArray(reinterpret_cast<const char*>(dcid.data), qsizetype(dcid.datalen));
    ngtcp2_path path = pathOf(connection->m_local, connection->m_remote);
    if (ngtcp2_conn_client_new(&connection->m_conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                               &params, nullptr, connection.get()) != 0) {
        connection->m_conn = nullptr;
        return nullptr;
    }
    if (!connection->setUpTLS(false, tls))
        return nullptr;
    return connection;
}

// Builds the TLS session for m_conn, which must already exist. It stops at the first failure with
// false; the caller then drops the connection, and the destructor frees what was made up to there.
bool Connection::setUpTLS(bool server, const QUICTLSConfig& tls)
{
    // The server does not send session tickets of its own accord, and the end-of-early-data
    // message is turned off because QUIC does not use it.
    const unsigned flags = (server ? GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
    if (gnutls_init(&m_session, flags) != GNUTLS_E_SUCCESS) {
        m_session = nullptr;
        return false;
    }
    gnutls_session_set_keylog_function(m_session, discardKeyLog);
    if (gnutls_priority_set_direct(m_session, QUICTransport::kTLSPriority, nullptr) != GNUTLS_E_SUCCESS)
        return false;
    // Makes the session hand its secrets and handshake messages to ngtcp2 instead of writing TLS
    // records, and carry the QUIC transport parameters.
    const int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(m_session)
                                  : ngtcp2_crypto_gnutls_configure_client_session(m_session);
    if (configured != 0)
        return false;
    // ngtcp2's helpers look up the connection through this pointer, so it must be set before the
    // handshake begins.
    gnutls_session_set_ptr(m_session, m_ref.get());
    gnutls_certificate_credentials_t credentials = nullptr;
    // The cast gives null both when there are no credentials and when they come from another
    // implementation; either way an empty set is made below.
    if (const auto* given = dynamic_cast<const Credentials*>(tls.credentials.get())) {
        m_credentials = tls.credentials;
        credentials = given->handle;
    } else {
        // A client without trust anchors: the pin is its only check.
        if (gnutls_certificate_allocate_credentials(&m_ownCredentials) != GNUTLS_E_SUCCESS) {
            m_ownCredentials = nullptr;
            return false;
        }
        credentials = m_ownCredentials;
    }
    if (gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, credentials) != GNUTLS_E_SUCCESS)
        return false;
    // A client may offer more protocols after ours, but verifyServer still accepts only ours as
    // the server's choice.
    QList<QByteArray> protocols{QByteArray(QUICTransport::kApplicationProtocol)};
    if (!server)
        protocols.append(tls.alsoOffered);
    std::vector<gnutls_datum_t> alpn;
    // The entries point into `protocols`, so that list must stay alive and unchanged until GnuTLS
    // has copied them below.
    for (QByteArray& protocol : protocols)
        alpn.push_back({reinterpret_cast<unsigned char*>(protocol.data()), unsigned(protocol.size())});
    if (gnutls_alpn_set_protocols(m_session, alpn.data(), unsigned(alpn.size()), GNUTLS_ALPN_MANDATORY) != GNUTLS_E_SUCCESS)
        return false;
    if (server) {
        // No client certificate is asked for.
        gnutls_certificate_server_set_request(m_session, GNUTLS_CERT_IGNORE);
        gnutls_handshake_set_hook_function(m_session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, checkALPN);
    } else {
        // The pin replaces any chain evaluation.
        gnutls_session_set_verify_function(m_session, &Connection::verifyServer);
    }
    ngtcp2_conn_set_tls_native_handle(m_conn, m_session);
    return true;
}

// Runs inside the handshake once the server's certificate has arrived; a result other than 0 ends
// the handshake. The check sees the whole chain as DER, leaf first, and an empty list when the
// server sent none.
int Connection::verifyServer(gnutls_session_t session)
{
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* self = static_cast<Connection*>(ref->user_data);
    unsigned count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    QList<QByteArray> chain;
    for (unsigned i = 0; peers && i < count; ++i)
        chain.append(QByteArray(reinterpret_cast<const char*>(peers[i].data), qsizetype(peers[i].size)));
    // Without a check to ask, the server is refused.
    if (!self->m_acceptsChain || !self->m_acceptsChain(chain)) {
        self->m_pinRefused = true;
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    // The server's choice is known by now (it came before its certificate): ours or nothing.
    gnutls_datum_t selected{};
    const QByteArray chosen = gnutls_alpn_get_selected_protocol(session, &selected) == 0
                                  ? QByteArray(reinterpret_cast<const char*>(selected.data), qsizetype(selected.size))
                                  : QByteArray();
    if (chosen != QByteArrayView(QUICTransport::kApplicationProtocol)) {
        // An empty m_refusedProtocol means that nothing was refused, so a server that chose no
        // protocol needs a word of its own.
        self->m_refusedProtocol = chosen.isEmpty() ? QByteArray("none") : chosen;
        return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
    return 0;
}

QList<QByteArray> Connection::localConnectionIDs() const
{
    return m_localIDs;
}

// The flag changes at once but the handler is called later by dispatch, so handshakeDone is
// already true when the owner hears of it.
int Connection::onHandshakeCompleted(ngtcp2_conn*, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    connection->m_handshakeDone = true;
    connection->m_events.append({Event::Kind::handshake, -1, {}});
    return 0;
}

// Queues received bytes as a copy, since ngtcp2's pointer is good only during the callback. Data
// that also ends the stream makes two events, data first; an end without data makes only the
// second.
int Connection::onStreamData(ngtcp2_conn*, uint32_t flags, int64_t stream, uint64_t, const uint8_t* data,
                                 size_t length, void* self, void*)
{
    auto* connection = static_cast<Connection*>(self);
    // A stream the peer opened can be written from its first bytes on.
    connection->m_out.try_emplace(stream);
    if (length > 0)
        connection->m_events.append(
            {Event::Kind::data, stream, QByteArray(reinterpret_cast<const char*>(data), qsizetype(length))});
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN)
        connection->m_events.append({Event::Kind::fin, stream, {}});
    return 0;
}

// Releases acknowledged bytes from the front of the stream's queue. ngtcp2 reports them in order
// and without gaps, so a length is enough. A stream already removed by resetStream is passed over.
int Connection::onAcked(ngtcp2_conn*, int64_t stream, uint64_t, uint64_t length, void* self, void*)
{
    auto* connection = static_cast<Connection*>(self);
    const auto found = connection->m_out.find(stream);
    if (found == connection->m_out.end())
        return 0;
    OutStream& out = found->second;
    qint64 left = qint64(length);
    // `sent` is counted from the first unacknowledged byte, so it falls by as much as that byte
    // moves forward.
    out.sent -= left;
    out.queued -= left;
    // With chunks of 10 and 20 bytes and skip 4, an acknowledgement of 8 uses the 6 bytes left of
    // the first chunk, drops it, and sets skip to 2 in the second.
    while (left > 0 && !out.chunks.empty()) {
        const qint64 inFront = out.chunks.front().size() - out.skip;
        if (left < inFront) {
            out.skip += left;
            break;
        }
        left -= inFront;
        out.chunks.pop_front();
        out.skip = 0;
    }
    // One event for a run of acknowledgements of the same stream.
    QList<Event>& events = connection->m_events;
    if (events.isEmpty() || events.constLast().kind != Event::Kind::acked || events.constLast().stream != stream)
        events.append({Event::Kind::acked, stream, {}});
    return 0;
}

// From here on write refuses the stream, and bytes still queued for it are gone. The event goes
// behind data already queued, so the owner gets what was received before it hears of the close.
int Connection::onStreamClose(ngtcp2_conn*, uint32_t, int64_t stream, uint64_t, void* self, void*)
{
    auto* connection = static_cast<Connection*>(self);
    connection->m_out.erase(stream);
    connection->m_events.append({Event::Kind::closedStream, stream, {}});
    return 0;
}

int Connection::onStreamReset(ngtcp2_conn*, int64_t stream, uint64_t, uint64_t, void* self, void*)
{
    // A reset ends our reading at once; the stream's close follows from ngtcp2.
    auto* connection = static_cast<Connection*>(self);
    // The owner sees an ordinary end without data and is not told that the peer cut the stream
    // short.
    connection->m_events.append({Event::Kind::fin, stream, {}});
    return 0;
}

// Makes another ID under which the peer may reach this end, with the length ngtcp2 asks for.
int Connection::onNewConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    cid->datalen = length;
    randomBytes(cid->data, length);
    // Stateless resets are never sent, so the token only has to be unguessable.
    randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    const QByteArray id(reinterpret_cast<const char*>(cid->data), qsizetype(length));
    connection->m_localIDs.append(id);
    // Called directly and not queued, so that the owner knows the ID before a packet can arrive
    // under it. The handler therefore runs inside ngtcp2 and must not destroy the connection or
    // call back into it.
    if (connection->m_handlers.connectionID)
        connection->m_handlers.connectionID(id, true);
    return 0;
}

// The counterpart of onNewConnectionID: the peer has retired this ID. The handler is again called
// from inside ngtcp2, now with false.
int Connection::onRemoveConnectionID(ngtcp2_conn*, const ngtcp2_cid* cid, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    const QByteArray id(reinterpret_cast<const char*>(cid->data), qsizetype(cid->datalen));
    connection->m_localIDs.removeAll(id);
    if (connection->m_handlers.connectionID)
        connection->m_handlers.connectionID(id, false);
    return 0;
}

// Feeds one datagram to ngtcp2, then reports what it brought and sends what it calls for. The
// handlers run before the flush, so an answer they cause can share packets with the
// acknowledgements.
void Connection::receive(QByteArrayView datagram, const QUICAddress& remote)
{
    if (m_over)
        return;
    // A copy, because the path needs an address that is not const.
    QUICAddress from = remote;
    ngtcp2_path path = pathOf(m_local, from);
    ngtcp2_pkt_info info{};
    m_inNgtcp2 = true;
    const int read = ngtcp2_conn_read_pkt(m_conn, &path, &info, reinterpret_cast<const uint8_t*>(datagram.data()),
                                          size_t(datagram.size()), now());
    m_inNgtcp2 = false;
    if (read != 0) {
        // The peer's own close also arrives here, as NGTCP2_ERR_DRAINING.
        fail(read);
        return;
    }
    // writeClose sends to this address.
    m_remote = from;
    const QPointer<QUICConnection> self(this);
    dispatch();
    if (self && !m_over)
        flush();
}

// Hands queued events to the owner, outside ngtcp2. A handler may destroy the connection, so
// `self` is tested before any member is read; one that closes it ends the loop as well.
void Connection::dispatch()
{
    const QPointer<QUICConnection> self(this);
    while (self && !m_events.isEmpty() && !m_over) {
        // Taken off the list before its handler runs: a handler that writes causes a flush, which
        // dispatches again, and the event must not be delivered twice.
        Event event = m_events.takeFirst();
        switch (event.kind) {
        case Event::Kind::handshake:
            if (m_handlers.handshakeCompleted)
                m_handlers.handshakeCompleted();
            break;
        case Event::Kind::data:
        case Event::Kind::fin:
            if (m_handlers.streamData)
                m_handlers.streamData(event.stream, std::move(event.data), event.kind == Event::Kind::fin);
            break;
        case Event::Kind::closedStream:
            if (m_handlers.streamClosed)
                m_handlers.streamClosed(event.stream);
            break;
        case Event::Kind::acked:
            if (m_handlers.acknowledged)
                m_handlers.acknowledged(event.stream);
            break;
        }
    }
}

// Returns -1 when the connection is over or the peer's limit on streams is reached. The peer
// learns of the stream only when data is written to it.
qint64 Connection::openStream()
{
    if (m_over)
        return -1;
    int64_t stream = -1;
    if (ngtcp2_conn_open_bidi_stream(m_conn, &stream, nullptr) != 0)
        return -1;
    m_out.emplace(stream, OutStream{});
    return stream;
}

// Queues a copy of the bytes, which has to last until they are acknowledged, and sends as much as
// is allowed now. False means the connection is over or the stream is unknown. There is no upper
// limit: true is returned even when flow control holds everything back, so a sender has to watch
// unacknowledged.
bool Connection::write(qint64 stream, QByteArrayView data)
{
    if (m_over)
        return false;
    const auto found = m_out.find(stream);
    if (found == m_out.end())
        return false;
    if (data.isEmpty())
        return true;
    found->second.chunks.emplace_back(data.toByteArray());
    found->second.queued += data.size();
    if (!m_inNgtcp2)
        flush();
    // Also reached when the flush has just ended the connection: the bytes were accepted, which
    // does not mean delivered.
    return true;
}

// Counts bytes in flight as well as those waiting; 0 also for a stream that is closed or unknown.
qint64 Connection::unacknowledged(qint64 stream) const
{
    const auto found = m_out.find(stream);
    return found == m_out.end() ? 0 : found->second.queued;
}

// Gives the peer credit for bytes the owner has finished with, on the stream and on the whole
// connection, since both limits apply. Without it the peer stops once a window is used up. The
// flush carries the new limits to the peer.
void Connection::consumed(qint64 stream, qint64 bytes)
{
    if (m_over || bytes <= 0)
        return;
    ngtcp2_conn_extend_max_stream_offset(m_conn, stream, uint64_t(bytes));
    ngtcp2_conn_extend_max_offset(m_conn, uint64_t(bytes));
    if (!m_inNgtcp2)
        flush();
}

// Drops the stream's unsent bytes and ends both directions with application code 0. The table
// entry goes first, so the flush finds nothing more to send for the stream; onStreamClose still
// reports the close later.
void Connection::resetStream(qint64 stream)
{
    if (m_over)
        return;
    m_out.erase(stream);
    ngtcp2_conn_shutdown_stream(m_conn, stream, 0);
    if (!m_inNgtcp2)
        flush();
}

// Writes packets until nothing more may go or the limit per turn is reached, then dispatches and
// sets the timer. Data of several streams can share one datagram: each pass offers one stream's
// bytes, and a pass without a stream completes the packet or sends acknowledgements and other
// control frames. A pass that sends no datagram either adds bytes to the packet, sets its stream
// aside in `blocked`, or ends the loop.
void Connection::flush()
{
    if (m_over || !m_conn)
        return;
    std::array<uint8_t, kMaxDatagram> buffer{};
    const size_t limit = std::min(kMaxDatagram, ngtcp2_conn_get_path_max_tx_udp_payload_size(m_conn));
    // Streams that cannot take more now (flow control, or gone) sit out this flush.
    QList<qint64> blocked;
    qint64 last = -1;
    for (int datagrams = 0; datagrams < kDatagramsPerFlush;) {
        // Round robin over the streams with bytes not handed to ngtcp2 yet, looked up afresh
        // each time: callbacks may have changed the table.
        qint64 stream = -1;
        const auto ready = [&](const auto& entry) {
            return entry.second.queued > entry.second.sent && !blocked.contains(entry.first);
        };
        // Continues after the stream served last and wraps round, so a busy stream cannot starve
        // the others. With streams 0, 4 and 8 all ready and last at 4, the next is 8, then 0.
        auto found = std::find_if(m_out.upper_bound(last), m_out.end(), ready);
        if (found == m_out.end())
            found = std::find_if(m_out.begin(), m_out.end(), ready);
        if (found != m_out.end())
            stream = found->first;
        std::array<ngtcp2_vec, kVectors> vectors{};
        std::size_t count = 0;
        if (stream >= 0) {
            last = stream;
            OutStream& out = found->second;
            // Finds the first byte not handed over yet. With chunks of 10 and 20 bytes, skip 4 and
            // sent 8, the offset is 12: the first chunk is passed over and the vector starts at
            // byte 2 of the second, with 18 bytes.
            qint64 skip = out.skip + out.sent;
            for (const QByteArray& chunk : out.chunks) {
                // Chunks beyond the last vector wait for a later pass.
                if (count == vectors.size())
                    break;
                if (skip >= chunk.size()) {
                    skip -= chunk.size();
                    continue;
                }
                vectors[count].base = reinterpret_cast<uint8_t*>(const_cast<char*>(chunk.constData() + skip));
                vectors[count].len = size_t(chunk.size() - skip);
                ++count;
                skip = 0;
            }
        }
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        ngtcp2_ssize written = -1;
        // MORE lets ngtcp2 keep a packet open while it has room; without it each stream's data
        // would go out in a packet of its own. The final pass with no stream omits it, which
        // closes the packet.
        const uint32_t flags = stream >= 0 ? NGTCP2_WRITE_STREAM_FLAG_MORE : NGTCP2_WRITE_STREAM_FLAG_NONE;
        m_inNgtcp2 = true;
        const ngtcp2_ssize length = ngtcp2_conn_writev_stream(m_conn, &storage.path, &info, buffer.data(), limit,
                                                              &written, flags, stream, vectors.data(), count, now());
        m_inNgtcp2 = false;
        if (length < 0) {
            // The bytes are in the open packet but nothing is ready to transmit. They count as
            // sent now, so that the next pass does not offer them again.
            if (length == NGTCP2_ERR_WRITE_MORE) {
                if (const auto out = m_out.find(stream); out != m_out.end())
                    out->second.sent += written;
                continue;
            }
            // These errors concern one stream only; the connection and its other streams go on.
            if (length == NGTCP2_ERR_STREAM_DATA_BLOCKED || length == NGTCP2_ERR_STREAM_SHUT_WR ||
                length == NGTCP2_ERR_STREAM_NOT_FOUND) {
                blocked.append(stream);
                continue;
            }
            fail(int(length));
            return;
        }
        if (stream >= 0 && written > 0) {
            if (const auto out = m_out.find(stream); out != m_out.end())
                out->second.sent += written;
        }
        if (length == 0) {
            if (stream >= 0) {
                // Nothing more fits for this stream now (congestion or flow control).
                blocked.append(stream);
                continue;
            }
            // Nothing is left to write, or congestion control holds it back; an acknowledgement or
            // the timer brings the next flush.
            break;
        }
        ++datagrams;
        QUICAddress to;
        // ngtcp2 chooses the path of each packet, so the destination comes from its answer and not
        // from m_remote.
        std::memcpy(&to.storage, storage.path.remote.addr, storage.path.remote.addrlen);
        to.length = storage.path.remote.addrlen;
        const QPointer<QUICConnection> self(this);
        // The view points into the local buffer and is valid only during this call. Unlike the
        // other handlers, transmit is called without a test and must be set.
        m_handlers.transmit(QByteArrayView(reinterpret_cast<const char*>(buffer.data()), qsizetype(length)), to);
        if (!self || m_over)
            return;
        // What remains goes out on the next turn of the event loop. Qt drops the call if the
        // connection is destroyed before then.
        if (datagrams == kDatagramsPerFlush)
            QTimer::singleShot(0, this, &Connection::flush);
    }
    // Writing can trigger callbacks too, so their events are delivered here. The timer comes last
    // because handlers may write and so change the next expiry.
    const QPointer<QUICConnection> self(this);
    dispatch();
    if (self && !m_over)
        armTimer();
}

// Sets the timer for the moment ngtcp2 next wants to act; UINT64_MAX means that it waits for
// nothing.
void Connection::armTimer()
{
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(m_conn);
    if (expiry == UINT64_MAX) {
        m_timer->stop();
        return;
    }
    const ngtcp2_tstamp at = now();
    // Rounded up, so the timer does not fire just before the expiry and find nothing due:
    // 1,200,000 ns becomes 2 ms, not 1.
    const qint64 milliseconds = expiry <= at ? 0 : qint64((expiry - at + 999'999) / 1'000'000);
    // The cap of one day keeps the value within an int. Waking early does no harm, as expire
    // flushes and sets the timer again.
    m_timer->start(int(std::min<qint64>(milliseconds, 24 * 3600 * 1000)));
}

// Lets ngtcp2 handle what is due, such as a lost packet or the idle limit. The flush then sends
// any retransmission and arms the timer for the next expiry.
void Connection::expire()
{
    if (m_over)
        return;
    m_inNgtcp2 = true;
    const int expired = ngtcp2_conn_handle_expiry(m_conn, now());
    m_inNgtcp2 = false;
    if (expired != 0) {
        fail(expired);
        return;
    }
    flush();
}

// Turns an ngtcp2 error into the reason given to the owner. The two refusals by verifyServer come
// first, because both reach this point as a TLS failure and would otherwise be reported only by
// their alert.
QUICFailure Connection::failureOf(int error) const
{
    QUICFailure failure;
    if (m_pinRefused) {
        failure.domain = QUICFailure::Domain::tls;
        failure.code = QUICFailure::kBadCertificate;
        failure.description = QStringLiteral("the server's certificate does not carry the pinned key");
        return failure;
    }
    if (!m_refusedProtocol.isEmpty()) {
        failure.domain = QUICFailure::Domain::tls;
        // The TLS alert no_application_protocol.
        failure.code = 120;
        failure.description = QStringLiteral("the server chose the application protocol \"%1\"").arg(QString::fromUtf8(m_refusedProtocol));
        return failure;
    }
    if (error == NGTCP2_ERR_IDLE_CLOSE) {
        failure.domain = QUICFailure::Domain::idle;
        failure.description = QStringLiteral("no packet within the idle time-out");
        return failure;
    }
    if (error == NGTCP2_ERR_CRYPTO) {
        failure.domain = QUICFailure::Domain::tls;
        failure.code = ngtcp2_conn_get_tls_alert(m_conn);
        failure.description = QStringLiteral("TLS handshake failed (alert %1)").arg(failure.code);
        return failure;
    }
    if (error == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error close;
        ngtcp2_conn_get_connection_close_error(m_conn, &close);
        const bool application = close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        failure.domain = application ? QUICFailure::Domain::application : QUICFailure::Domain::transport;
        failure.code = qint64(close.error_code);
        // QUIC carries TLS alerts as transport codes 0x100 to 0x1ff, with the alert in the low
        // byte: 0x178 becomes alert 0x78, which is 120.
        if (!application && close.error_code >= 0x100 && close.error_code < 0x200) {
            failure.domain = QUICFailure::Domain::tls;
            failure.code = qint64(close.error_code - 0x100);
        }
        failure.description = QStringLiteral("the peer closed the connection (%1)").arg(close.error_code);
        return failure;
    }
    // For the remaining errors the code is ngtcp2's own negative number, not one from the wire.
    failure.domain = QUICFailure::Domain::transport;
    failure.code = error;
    failure.description = QString::fromUtf8(ngtcp2_strerror(error));
    return failure;
}

// The end for errors found here and for a close by the peer.
void Connection::fail(int error)
{
    if (m_over)
        return;
    const QUICFailure failure = failureOf(error);
    // No close packet when the peer has already closed, when ngtcp2 asks for the connection to be
    // dropped silently, or after the idle limit, when QUIC ends a connection without a word.
    if (error != NGTCP2_ERR_DRAINING && error != NGTCP2_ERR_DROP_CONN && error != NGTCP2_ERR_IDLE_CLOSE)
        writeClose(false, error);
    // Last, since the closed handler may destroy the connection.
    finish(failure);
}

// Sends a single packet telling the peer why the connection ends, unless a close has already gone
// either way. The callers stop the connection right after, so a lost packet is not repeated and
// the peer then runs into its idle limit.
void Connection::writeClose(bool application, int error)
{
    if (!m_conn || ngtcp2_conn_is_in_closing_period(m_conn) || ngtcp2_conn_is_in_draining_period(m_conn))
        return;
    ngtcp2_connection_close_error close;
    ngtcp2_connection_close_error_default(&close);
    // The owner's own close carries application code 0. A TLS failure carries its alert, and other
    // errors are mapped by ngtcp2 to a transport code.
    if (application)
        ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
    else if (error == NGTCP2_ERR_CRYPTO)
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, ngtcp2_conn_get_tls_alert(m_conn), nullptr, 0);
    else
        ngtcp2_connection_close_error_set_transport_error_liberr(&close, error, nullptr, 0);
    std::array<uint8_t, kMaxDatagram> buffer{};
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize length =
        ngtcp2_conn_write_connection_close(m_conn, &storage.path, &info, buffer.data(), buffer.size(), &close, now());
    if (length > 0)
        m_handlers.transmit(QByteArrayView(reinterpret_cast<const char*>(buffer.data()), qsizetype(length)), m_remote);
}

// Puts the connection in its final state before telling the owner, so a handler that calls back in
// finds it over. Undelivered events and unsent bytes are discarded, and no member is used after
// the handler returns.
void Connection::finish(const QUICFailure& failure)
{
    m_over = true;
    m_timer->stop();
    m_events.clear();
    m_out.clear();
    if (m_handlers.closed)
        m_handlers.closed(failure);
}

// The owner's own end to the connection. The closed handler is not called, as the caller already
// knows; calling it again does nothing.
void Connection::close()
{
    if (m_over)
        return;
    writeClose(true, 0);
    m_over = true;
    m_timer->stop();
    m_events.clear();
    m_out.clear();
}


namespace {

// The module's entry to QUIC. It keeps no state: some methods examine a datagram that belongs to
// no connection yet, and the others make credentials and connections.
class Stack final : public QUICStack {
public:
    // Loads a DER certificate and its PKCS #8 key. On failure it returns null with the reason in
    // `error`, and the handle is freed along with the object.
    std::shared_ptr<const QUICCredentials> serverCredentials(const QByteArray& certificateDer,
                                                             QByteArrayView privateKeyPkcs8,
                                                             QString& error) const override
    {
        auto credentials = std::make_shared<Credentials>();
        if (gnutls_certificate_allocate_credentials(&credentials->handle) != GNUTLS_E_SUCCESS) {
            credentials->handle = nullptr;
            error = QStringLiteral("TLS credentials could not be made");
            return nullptr;
        }
        // GnuTLS's type has no const form; the call below only reads the bytes.
        gnutls_datum_t certificate{reinterpret_cast<unsigned char*>(const_cast<char*>(certificateDer.constData())),
                                   unsigned(certificateDer.size())};
        gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(privateKeyPkcs8.data())),
                           unsigned(privateKeyPkcs8.size())};
        const int loaded = gnutls_certificate_set_x509_key_mem2(credentials->handle, &certificate, &key,
                                                                GNUTLS_X509_FMT_DER, nullptr, 0);
        // Success may be a positive index and not 0, so only negative values are errors.
        if (loaded < 0) {
            error = QString::fromUtf8(gnutls_strerror(loaded));
            return nullptr;
        }
        return credentials;
    }

    // Reads just enough of a datagram to find the connection it belongs to. A short header does
    // not state how long its ID is, so kConnectionIDLength has to match the IDs that accept
    // issues.
    Head head(QByteArrayView datagram) const override
    {
        ngtcp2_version_cid version{};
        const int decoded = ngtcp2_pkt_decode_version_cid(&version, reinterpret_cast<const uint8_t*>(datagram.data()),
                                                          size_t(datagram.size()), QUICConnection::kConnectionIDLength);
        if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION)
            return {.kind = Head::Kind::otherVersion, .destinationID = {}};
        if (decoded != 0)
            return {};
        return {.kind = Head::Kind::readable,
                .destinationID = QByteArray(reinterpret_cast<const char*>(version.dcid), qsizetype(version.dcidlen))};
    }

    // Builds the answer to a client that uses a QUIC version not spoken here, naming version 1 as
    // the one supported. The result is empty when the datagram does not call for such an answer or
    // the answer does not fit the buffer.
    QByteArray versionNegotiation(QByteArrayView datagram) const override
    {
        ngtcp2_version_cid version{};
        if (ngtcp2_pkt_decode_version_cid(&version, reinterpret_cast<const uint8_t*>(datagram.data()),
                                          size_t(datagram.size()), QUICConnection::kConnectionIDLength)
            != NGTCP2_ERR_VERSION_NEGOTIATION)
            return {};
        std::array<uint8_t, 256> answer{};
        const uint32_t supported[] = {NGTCP2_PROTO_VER_V1};
        // Fills the bits of the first byte that the protocol leaves unused.
        uint8_t random = 0;
        gnutls_rnd(GNUTLS_RND_NONCE, &random, 1);
        const ngtcp2_ssize length =
            ngtcp2_pkt_write_version_negotiation(answer.data(), answer.size(), random, version.scid, version.scidlen,
                                                 version.dcid, version.dcidlen, supported, 1);
        if (length <= 0)
            return {};
        return QByteArray(reinterpret_cast<const char*>(answer.data()), qsizetype(length));
    }

    // Tells whether the datagram can open a connection: ngtcp2 must accept it as a first packet,
    // and it must be an Initial.
    bool isInitial(QByteArrayView datagram) const override
    {
        ngtcp2_pkt_hd header{};
        return ngtcp2_accept(&header, reinterpret_cast<const uint8_t*>(datagram.data()), size_t(datagram.size())) == 0
               && header.type == NGTCP2_PKT_INITIAL;
    }

    // Decodes the header itself, since Connection::accept needs its IDs and version, and so does
    // not depend on an earlier isInitial. Null when the datagram is not an Initial.
    std::unique_ptr<QUICConnection> accept(QByteArrayView datagram, const QUICAddress& local, const QUICAddress& remote,
                                           const QUICTLSConfig& tls, QUICConnection::Handlers handlers) const override
    {
        ngtcp2_pkt_hd header{};
        if (ngtcp2_accept(&header, reinterpret_cast<const uint8_t*>(datagram.data()), size_t(datagram.size())) != 0
            || header.type != NGTCP2_PKT_INITIAL)
            return nullptr;
        return Connection::accept(header, local, remote, tls, std::move(handlers));
    }

    std::unique_ptr<QUICConnection> connect(const QUICAddress& local, const QUICAddress& remote,
                                            const QUICTLSConfig& tls, QUICConnection::Handlers handlers) const override
    {
        return Connection::connect(local, remote, tls, std::move(handlers));
    }
};

} // namespace

} // namespace quillmar::transport

QUILLMAR_MODULE_ENTRY(quillmar_quic_module, quillmar::transport::QUICStack, quillmar::transport::Stack)
