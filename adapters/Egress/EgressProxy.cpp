#include "adapters/Egress/EgressProxy.h"

#include "adapters/Egress/EgressProxyWire.h"
#include "adapters/Egress/EgressResolver.h"
#include "adapters/Egress/EgressTunnel.h"
#include "adapters/Egress/PlainRequestFrame.h"
#include "models/Foundation/Clock.h"

#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace quillmar::egressproxy {

namespace {

using egress::EgressPolicy;
using egress::EgressVerdict;

// Registrations are kept and looked up by the digest of their token, so no token text is
// compared byte by byte or held where a lookup's timing could tell it.
QByteArray egressTokenDigest(QStringView token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// Keep-alive on both connections: idle 60 s, then a probe every 15 s, 4 probes.
void keepEgressSocketAlive(QTcpSocket& socket)
{
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0)
        return;
    const int idle = 60;
    const int interval = 15;
    const int probes = 4;
    ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

bool isEveryInterface(const QHostAddress& address)
{
    return address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6)
           || address == QHostAddress(QHostAddress::Any);
}

// Where a finished name resolution is posted: the proxy's host object while it lives.
struct EgressResolveMailbox {
    QMutex mutex;
    QObject* host = nullptr;
};

} // namespace

class EgressProxyHost;

class EgressProxy::Core {
public:
    explicit Core(Options options);
    ~Core();

    // On the proxy's thread; blocking when called from another.
    void onProxyThread(const std::function<void()>& work);
    [[nodiscard]] std::optional<Registration> lookup(const QByteArray& digest) const;

    Options options;
    Audit audit;
    QThread thread;
    std::unique_ptr<QThreadPool> pool;
    std::shared_ptr<EgressResolveMailbox> mailbox = std::make_shared<EgressResolveMailbox>();
    EgressProxyHost* host = nullptr;

    mutable QMutex mutex;
    QHash<QByteArray, Registration> registrations;
    std::optional<quint16> boundPort;
    bool started = false;
    bool stopped = false;
};

// The proxy's side on its own thread: the listener, and the count of connections held.
class EgressProxyHost final : public QObject {
public:
    explicit EgressProxyHost(EgressProxy::Core& core) : m_core(core) {}
    ~EgressProxyHost() override;

    // The port bound, or none with the listener's error.
    [[nodiscard]] std::optional<quint16> listen(const QHostAddress& address, quint16 port, QString* error);
    void close();
    // Takes a place for one more connection of the token; false when it holds its share.
    [[nodiscard]] bool admit(const QByteArray& digest);
    void release(const QByteArray& digest);

    EgressProxy::Core& core() { return m_core; }

private:
    void accept();
    // Room for one more connection: while the places are taken, or the connections that have
    // not yet sent a whole head hold their share, the oldest of those gives way. False when
    // every place is held by a connection past its head.
    [[nodiscard]] bool makeRoom();

    EgressProxy::Core& m_core;
    QTcpServer* m_server = nullptr;
    int m_live = 0;
    quint64 m_accepted = 0;
    QHash<QByteArray, int> m_perToken;
};

// One connection's place in the counts, held by the connection and then by its tunnel.
class EgressConnectionSlot final : public QObject {
public:
    EgressConnectionSlot(EgressProxyHost& host, QObject* parent) : QObject(parent), m_host(host) {}
    ~EgressConnectionSlot() override { m_host.release(digest); }

    QByteArray digest;

private:
    EgressProxyHost& m_host;
};

// One client connection from its accept until its reply is out or its tunnel takes over.
class EgressProxyConnection final : public QObject {
public:
    EgressProxyConnection(EgressProxyHost& host, QTcpSocket* client, quint64 serial);
    ~EgressProxyConnection() override;

    // Still sending its head, or being refused: its place may go to a newer connection.
    [[nodiscard]] bool mayGiveWay() const { return m_phase == Phase::head || m_phase == Phase::replying; }
    [[nodiscard]] quint64 serial() const { return m_serial; }
    // Reads what has arrived of the head; true when there was something to read.
    bool catchUp();

private:
    enum class Phase { head, resolving, connecting, joining, replying };

    void readHead();
    void clientEnded();
    void handle(const QByteArray& head);
    void refuse(Refusal refusal);
    void deny(Refusal refusal);
    void audit(const QString& worker, bool allowed, const QString& reason) const;
    void resolve();
    void resolved(const QStringList& found);
    void connectUpstream(const QHostAddress& address);
    void joined();
    void startTunnel();
    void drop();
    // Lets go of the second descriptor kept while the head is read.
    void releaseHeadDescriptor();
    // The 400 written through that descriptor to a client that ended its stream mid-head.
    void answerCutShortHead();

    EgressProxyHost& m_host;
    EgressProxy::Core& m_core;
    const quint64 m_serial;
    std::unique_ptr<QTcpSocket> m_client;
    std::unique_ptr<QTcpSocket> m_upstream;
    EgressConnectionSlot* m_slot = nullptr;
    QTimer m_deadline;
    Phase m_phase = Phase::head;
    QByteArray m_buffer;
    QByteArray m_rest;
    ParsedRequest m_request;
    QByteArray m_forwardedHead;
    std::unique_ptr<PlainRequestFrame> m_frame;
    EgressProxy::Registration m_registration;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    // A second descriptor of the client's socket while its head is read. Qt closes a socket as
    // soon as its peer ends its stream, so without it a client that ends its stream with its
    // head cut short (it still reads) could not be given its 400.
    int m_headDescriptor = -1;
};

// --- Core

EgressProxy::Core::Core(Options given) : options(std::move(given)), pool(std::make_unique<QThreadPool>())
{
    if (!options.resolver)
        options.resolver = EgressResolver::system();
    if (!options.clock)
        options.clock = &SystemClock::shared();
    pool->setMaxThreadCount(4);
    thread.setObjectName(QStringLiteral("egress proxy"));
    host = new EgressProxyHost(*this);
    host->moveToThread(&thread);
    {
        QMutexLocker lock(&mailbox->mutex);
        mailbox->host = host;
    }
    thread.start();
}

EgressProxy::Core::~Core()
{
    pool->clear();
    onProxyThread([this] {
        delete host;
        host = nullptr;
    });
    thread.quit();
    thread.wait();
    // A resolution still blocked in the resolver finishes on its own: its result has nowhere
    // to go any more, and the pool is let go rather than waited on without end.
    if (!pool->waitForDone(2000))
        (void)pool.release();
}

void EgressProxy::Core::onProxyThread(const std::function<void()>& work)
{
    if (QThread::currentThread() == &thread) {
        work();
        return;
    }
    QMetaObject::invokeMethod(host, work, Qt::BlockingQueuedConnection);
}

std::optional<EgressProxy::Registration> EgressProxy::Core::lookup(const QByteArray& digest) const
{
    QMutexLocker lock(&mutex);
    const auto found = registrations.constFind(digest);
    if (found == registrations.constEnd())
        return std::nullopt;
    return *found;
}

// --- Host

EgressProxyHost::~EgressProxyHost()
{
    {
        QMutexLocker lock(&m_core.mailbox->mutex);
        m_core.mailbox->host = nullptr;
    }
    // Connections and tunnels give their places back while the counts still exist.
    while (!children().isEmpty())
        delete children().constFirst();
}

std::optional<quint16> EgressProxyHost::listen(const QHostAddress& address, quint16 port, QString* error)
{
    auto* server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        *error = server->errorString();
        delete server;
        return std::nullopt;
    }
    m_server = server;
    connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    return m_server->serverPort();
}

void EgressProxyHost::close()
{
    delete m_server;
    m_server = nullptr;
}

void EgressProxyHost::accept()
{
    while (m_server) {
        QTcpSocket* client = m_server->nextPendingConnection();
        if (!client)
            break;
        if (!makeRoom()) {
            client->abort();
            client->deleteLater();
            continue;
        }
        ++m_live;
        new EgressProxyConnection(*this, client, ++m_accepted);
    }
}

bool EgressProxyHost::makeRoom()
{
    const int places = std::max(1, m_core.options.maxConnections);
    const int share = std::max(1, places / 2);
    for (;;) {
        int waiting = 0;
        EgressProxyConnection* oldest = nullptr;
        for (QObject* child : children()) {
            auto* connection = dynamic_cast<EgressProxyConnection*>(child);
            if (!connection || !connection->mayGiveWay())
                continue;
            ++waiting;
            if (!oldest || connection->serial() < oldest->serial())
                oldest = connection;
        }
        if (waiting < share && m_live < places)
            return true;
        if (!oldest)
            return false;
        // A connection of the same burst may not have been read yet: a whole head that has
        // arrived is taken first, so a burst of whole requests never sends itself away.
        if (oldest->catchUp())
            continue;
        delete oldest;
    }
}

bool EgressProxyHost::admit(const QByteArray& digest)
{
    int& held = m_perToken[digest];
    if (held >= m_core.options.maxConnectionsPerToken) {
        if (held == 0)
            m_perToken.remove(digest);
        return false;
    }
    ++held;
    return true;
}

void EgressProxyHost::release(const QByteArray& digest)
{
    --m_live;
    if (digest.isEmpty())
        return;
    const auto found = m_perToken.find(digest);
    if (found != m_perToken.end() && --*found <= 0)
        m_perToken.erase(found);
}

// --- Connection

EgressProxyConnection::EgressProxyConnection(EgressProxyHost& host, QTcpSocket* client, quint64 serial)
    : QObject(&host), m_host(host), m_core(host.core()), m_serial(serial), m_client(client)
{
    m_client->setParent(nullptr);
    m_slot = new EgressConnectionSlot(host, this);
    keepEgressSocketAlive(*m_client);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::resolving)
            deny(Refusal::didNotResolve);
        else
            drop();
    });
    m_deadline.start(m_core.options.headLimit);
    if (const qintptr descriptor = m_client->socketDescriptor(); descriptor >= 0)
        m_headDescriptor = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
    connect(m_client.get(), &QTcpSocket::readyRead, this, [this] { readHead(); });
    connect(m_client.get(), &QTcpSocket::readChannelFinished, this, [this] { clientEnded(); });
    connect(m_client.get(), &QTcpSocket::disconnected, this, [this] { clientEnded(); });
    readHead();
}

EgressProxyConnection::~EgressProxyConnection()
{
    releaseHeadDescriptor();
    m_cancelled->store(true);
    for (QTcpSocket* socket : {m_client.get(), m_upstream.get()}) {
        if (!socket)
            continue;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}

bool EgressProxyConnection::catchUp()
{
    if (m_phase != Phase::head || m_client->bytesAvailable() <= 0)
        return false;
    readHead();
    return true;
}

void EgressProxyConnection::readHead()
{
    if (m_phase != Phase::head)
        return;
    while (m_client->bytesAvailable() > 0) {
        m_buffer += m_client->read(std::min<qint64>(m_client->bytesAvailable(), kMaxHeadBytes));
        HeadCut cut = wire::cutHead(m_buffer);
        if (cut.status == HeadStatus::oversize) {
            refuse(Refusal::malformed);
            return;
        }
        if (cut.status == HeadStatus::complete) {
            m_buffer.clear();
            m_rest = std::move(cut.rest);
            // What the client sends on waits in the socket, bounded, until the tunnel reads it.
            m_client->setReadBufferSize(EgressTunnel::kReadAheadBytes);
            handle(cut.head);
            return;
        }
    }
}

void EgressProxyConnection::clientEnded()
{
    switch (m_phase) {
    case Phase::head:
        readHead();
        // A head cut short by the end of the client's stream: its 400 goes out through the
        // descriptor kept for it, as Qt has closed its own by now.
        if (m_phase == Phase::head) {
            answerCutShortHead();
            refuse(Refusal::malformed);
        }
        return;
    case Phase::replying:
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
        return;
    case Phase::resolving:
    case Phase::connecting:
    case Phase::joining:
        drop();
        return;
    }
}

void EgressProxyConnection::releaseHeadDescriptor()
{
    if (m_headDescriptor >= 0)
        ::close(m_headDescriptor);
    m_headDescriptor = -1;
}

void EgressProxyConnection::answerCutShortHead()
{
    if (m_headDescriptor < 0)
        return;
    if (m_client->state() != QAbstractSocket::ConnectedState) {
        // The reply is small: the socket's send buffer takes it whole, or the client has gone.
        const QByteArray reply = wire::reply(Refusal::malformed);
        (void)::send(m_headDescriptor, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(m_headDescriptor, SHUT_RDWR);
    }
    releaseHeadDescriptor();
}

void EgressProxyConnection::audit(const QString& worker, bool allowed, const QString& reason) const
{
    if (m_core.audit)
        m_core.audit(EgressProxy::AuditEvent{worker, m_request.host, allowed, reason});
}

void EgressProxyConnection::refuse(Refusal refusal)
{
    m_phase = Phase::replying;
    m_deadline.start(m_core.options.headLimit);
    if (m_client->state() != QAbstractSocket::ConnectedState) {
        deleteLater();
        return;
    }
    wire::respond(*m_client, refusal);
    if (m_client->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

void EgressProxyConnection::deny(Refusal refusal)
{
    m_cancelled->store(true);
    audit(m_registration.workerName, false, wire::reason(refusal));
    refuse(refusal);
}

void EgressProxyConnection::drop()
{
    m_cancelled->store(true);
    m_phase = Phase::replying;
    m_deadline.stop();
    deleteLater();
}

void EgressProxyConnection::handle(const QByteArray& head)
{
    // The head is whole: from here on the client's socket is Qt's alone.
    releaseHeadDescriptor();
    // One reading of the head for the proxy, the framing and the upstream, or none.
    if (!wire::isWellFormedHead(head)) {
        refuse(Refusal::malformed);
        return;
    }
    const QString text = QString::fromUtf8(head);
    const std::optional<ParsedRequest> request = wire::parseRequest(text);
    if (!request) {
        refuse(Refusal::unparseable);
        return;
    }
    m_request = *request;
    if (m_request.method != u"CONNECT") {
        const std::optional<QString> forwarded = wire::rewriteHead(text, m_request);
        if (!forwarded) {
            refuse(Refusal::unparseable);
            return;
        }
        m_forwardedHead = forwarded->toUtf8();
        m_frame = PlainRequestFrame::forHead(m_forwardedHead);
        if (!m_frame) {
            refuse(Refusal::malformed);
            return;
        }
    }

    const std::optional<ProxyToken> token = wire::proxyToken(text);
    const QString unknown = EgressProxy::kUnknownWorker.toString();
    if (!token) {
        audit(unknown, false, wire::reason(Refusal::noCredentials));
        refuse(Refusal::noCredentials);
        return;
    }
    const QByteArray digest = token->text.isEmpty() ? QByteArray() : egressTokenDigest(token->text);
    const std::optional<EgressProxy::Registration> registration =
        digest.isEmpty() ? std::nullopt : m_core.lookup(digest);
    if (!registration) {
        audit(unknown, false, wire::reason(Refusal::unknownToken));
        refuse(Refusal::unknownToken);
        return;
    }
    if (!m_host.admit(digest)) {
        drop();
        return;
    }
    m_slot->digest = digest;
    m_registration = *registration;

    // A name the resolver could read as another host than the one judged, or a metadata
    // host: refused before any resolution.
    const QString& host = m_request.host;
    if (!EgressPolicy::isAcceptableRequestHost(host) || EgressPolicy::isMetadataHost(host)) {
        deny(Refusal::hostBlocked);
        return;
    }
    const QString normalized = EgressPolicy::normalizeHost(host);
    for (const egress::PinnedEndpoint& pinned : std::as_const(m_registration.pinned)) {
        if (pinned.host != normalized || pinned.port != m_request.port)
            continue;
        const QHostAddress address(pinned.address);
        if (address.isNull() || EgressPolicy::isMetadataAddress(pinned.address)) {
            deny(Refusal::hostBlocked);
            return;
        }
        audit(m_registration.workerName, true, QStringLiteral("ok"));
        connectUpstream(address);
        return;
    }
    const egress::EgressDecision decision = EgressPolicy::decide(host, m_registration.policy);
    if (!decision.allow) {
        deny(decision.verdict == EgressVerdict::notAllowlisted ? Refusal::notAllowlisted : Refusal::hostBlocked);
        return;
    }
    resolve();
}

void EgressProxyConnection::resolve()
{
    if (const std::optional<egress::IPAddress> literal = egress::IPAddress::parse(m_request.host)) {
        resolved({literal->canonicalText()});
        return;
    }
    m_phase = Phase::resolving;
    m_deadline.start(m_core.options.resolveLimit);
    QPointer<EgressProxyConnection> self(this);
    m_core.pool->start([resolver = m_core.options.resolver, mailbox = m_core.mailbox, host = m_request.host,
                        cancelled = m_cancelled, self]() mutable {
        if (cancelled->load())
            return;
        QStringList found = resolver->resolve(host);
        QMutexLocker lock(&mailbox->mutex);
        if (!mailbox->host || cancelled->load())
            return;
        QMetaObject::invokeMethod(
            mailbox->host,
            [self, found = std::move(found)] {
                if (self)
                    self->resolved(found);
            },
            Qt::QueuedConnection);
    });
}

void EgressProxyConnection::resolved(const QStringList& found)
{
    if (m_phase != Phase::resolving && m_phase != Phase::head)
        return;
    m_deadline.stop();
    QStringList addresses;
    QSet<QString> seen;
    for (const QString& address : found) {
        if (address.isEmpty() || seen.contains(address))
            continue;
        seen.insert(address);
        addresses.append(address);
    }
    const std::optional<QString> vetted =
        EgressPolicy::vetResolvedAddresses(m_request.host, m_registration.policy, addresses);
    if (!vetted) {
        deny(addresses.isEmpty() ? Refusal::didNotResolve : Refusal::blockedAddress);
        return;
    }
    // Only the ports the worker may reach: an allowed host is no relay to its mail or
    // database ports.
    if (!m_registration.allowedPorts.contains(m_request.port)) {
        deny(Refusal::hostBlocked);
        return;
    }
    audit(m_registration.workerName, true, QStringLiteral("ok"));
    // The connection goes to the vetted address text alone; the name is never resolved again.
    const QHostAddress address(*vetted);
    if (address.isNull()) {
        refuse(Refusal::unroutable);
        return;
    }
    connectUpstream(address);
}

void EgressProxyConnection::connectUpstream(const QHostAddress& address)
{
    m_phase = Phase::connecting;
    m_deadline.start(m_core.options.connectLimit);
    m_upstream = std::make_unique<QTcpSocket>();
    connect(m_upstream.get(), &QTcpSocket::connected, this, [this] { joined(); });
    connect(m_upstream.get(), &QTcpSocket::errorOccurred, this, [this] {
        if (m_phase == Phase::connecting || m_phase == Phase::joining)
            drop();
    });
    m_upstream->connectToHost(address, quint16(m_request.port));
}

void EgressProxyConnection::joined()
{
    if (m_phase != Phase::connecting)
        return;
    m_phase = Phase::joining;
    keepEgressSocketAlive(*m_upstream);
    if (m_frame) {
        m_upstream->write(m_forwardedHead);
        startTunnel();
        return;
    }
    // The client's own bytes go upstream only once the acknowledgement is out.
    m_client->write(wire::kConnectEstablished);
    m_client->flush();
    if (m_client->bytesToWrite() == 0) {
        startTunnel();
        return;
    }
    connect(m_client.get(), &QTcpSocket::bytesWritten, this, [this] {
        if (m_phase == Phase::joining && m_client->bytesToWrite() == 0)
            startTunnel();
    });
}

void EgressProxyConnection::startTunnel()
{
    m_deadline.stop();
    if (m_client->state() != QAbstractSocket::ConnectedState) {
        drop();
        return;
    }
    QObject::disconnect(m_client.get(), nullptr, this, nullptr);
    QObject::disconnect(m_upstream.get(), nullptr, this, nullptr);
    auto* tunnel = new EgressTunnel(std::move(m_client), std::move(m_upstream), *m_core.options.clock,
                                    std::move(m_frame), &m_host);
    m_slot->setParent(tunnel);
    m_slot = nullptr;
    connect(tunnel, &EgressTunnel::closed, tunnel, &QObject::deleteLater);
    m_phase = Phase::replying;
    tunnel->start(m_rest);
    deleteLater();
}

// --- EgressProxy

EgressProxy::EgressProxy() : EgressProxy(Options{}) {}

EgressProxy::EgressProxy(Options options) : m_core(std::make_unique<Core>(std::move(options))) {}

EgressProxy::~EgressProxy() = default;

void EgressProxy::setOnAudit(Audit audit)
{
    m_core->audit = std::move(audit);
}

quint16 EgressProxy::start(const QString& host, std::optional<quint16> preferredPort)
{
    {
        QMutexLocker lock(&m_core->mutex);
        if (m_core->started || m_core->stopped)
            throw EgressProxyError(EgressProxyErrorCode::alreadyStarted,
                                   QStringLiteral("This egress proxy was started before; a new one is needed."));
        m_core->started = true;
    }
    const QHostAddress address(host.trimmed());
    if (address.isNull() || isEveryInterface(address))
        throw EgressProxyError(EgressProxyErrorCode::invalidBindHost,
                               u"The egress proxy listens on one address, and \u201C"_qs + host
                                   + u"\u201D is none; nothing was started."_qs);
    std::optional<quint16> bound;
    QString error;
    m_core->onProxyThread([&] { bound = m_core->host->listen(address, preferredPort.value_or(0), &error); });
    if (!bound)
        throw EgressProxyError(EgressProxyErrorCode::cannotListen,
                               u"The egress proxy could not listen on "_qs + host + u": "_qs + error);
    QMutexLocker lock(&m_core->mutex);
    if (m_core->stopped) {
        lock.unlock();
        m_core->onProxyThread([this] { m_core->host->close(); });
        return *bound;
    }
    m_core->boundPort = bound;
    return *bound;
}

void EgressProxy::registerToken(const QString& token, Registration registration)
{
    if (token.isEmpty())
        return;
    QMutexLocker lock(&m_core->mutex);
    m_core->registrations.insert(egressTokenDigest(token), std::move(registration));
}

void EgressProxy::unregisterToken(const QString& token)
{
    if (token.isEmpty())
        return;
    QMutexLocker lock(&m_core->mutex);
    m_core->registrations.remove(egressTokenDigest(token));
}

void EgressProxy::stop()
{
    {
        QMutexLocker lock(&m_core->mutex);
        m_core->stopped = true;
        m_core->registrations.clear();
    }
    m_core->onProxyThread([this] { m_core->host->close(); });
}

bool EgressProxy::isRunning() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->started && !m_core->stopped && m_core->boundPort.has_value();
}

std::optional<quint16> EgressProxy::port() const
{
    QMutexLocker lock(&m_core->mutex);
    return m_core->boundPort;
}

} // namespace quillmar::egressproxy
