// The egress proxy over real loopback sockets: raw clients, upstreams on 127.0.0.1 named
// "allowed.test" and "refused.test" by a scripted resolver, and every log line and audit
// event of each test searched for the tokens.

#include "adapters/Egress/EgressProxy.h"
#include "adapters/Egress/EgressProxyWire.h"
#include "adapters/Egress/EgressResolver.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include "QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace quillmar::egressproxy {
namespace {

using namespace std::chrono_literals;
using egress::EgressPolicy;
using testing::RawHttpClient;
using testing::waitUntil;

// Lets the event loop run for a short real while.
void idleFor(int ms)
{
    // Pending events are handled without blocking between them, so this spins until the time is
    // up. The slots of `EchoUpstream` run on this loop; a plain sleep would leave them unserved
    // and prove nothing.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Names resolved from a table: each call takes the next answer (the last one repeats); a
// name marked silent blocks until the test lets it go.
class ScriptedResolver final : public EgressResolver {
public:
    // The call is counted before anything else, so a test can wait for `calls()` to rise and know
    // that a silent lookup has begun. The wait itself happens outside the lock; holding it would
    // block `answer()`, `silence()` and `calls()` for as long as the name stays silent.
    QStringList resolve(const QString& host) override
    {
        {
            QMutexLocker lock(&m_mutex);
            ++m_calls[host];
            if (!m_silent.contains(host)) {
                // A name nobody scripted gets an empty list here and so resolves to no address.
                QList<QStringList>& answers = m_answers[host];
                if (answers.isEmpty())
                    return {};
                // With the answers {A}, {B}, the first call returns A, and the second and all
                // later ones return B, because the last entry is read but not taken.
                return answers.size() > 1 ? answers.takeFirst() : answers.first();
            }
        }
        (void)m_release.tryAcquire(1, 20'000);
        // Reached after a release or after 20 seconds, whichever comes first. The late answer is a
        // reachable loopback address, so a proxy that still acted on it would show up as a
        // connection at the upstream.
        return {QStringLiteral("127.0.0.1")};
    }

    // Replaces whatever was left of the earlier answers; the call count goes on from where it was.
    void answer(const QString& host, QList<QStringList> answers)
    {
        QMutexLocker lock(&m_mutex);
        m_answers[host] = std::move(answers);
    }
    void silence(const QString& host)
    {
        QMutexLocker lock(&m_mutex);
        m_silent.insert(host);
    }
    // Each permit lets one blocked call go. Permits nobody waits for are kept, so a later silent
    // lookup would pass without blocking.
    void releaseSilent(int count) { m_release.release(count); }
    int calls(const QString& host) const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls.value(host);
    }

private:
    // Guards the three containers below, and is mutable for the const `calls()`. The semaphore
    // does its own locking and must be waited on without this mutex.
    mutable QMutex m_mutex;
    QHash<QString, QList<QStringList>> m_answers;
    QSet<QString> m_silent;
    QHash<QString, int> m_calls;
    QSemaphore m_release;
};

// An upstream that records what it receives and echoes it back.
class EchoUpstream {
public:
    EchoUpstream()
    {
        // Port 0 lets the system choose a free port, which `port()` then reports, so tests running
        // side by side do not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* peer = m_server.nextPendingConnection()) {
                ++accepted;
                QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer] {
                    const QByteArray bytes = peer->readAll();
                    // Bytes of all connections run together here, in the order they are read.
                    received += bytes;
                    peer->write(bytes);
                });
            }
        });
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

    // Plain fields without a lock: they change only in slots on the thread that created the
    // upstream, which is also the thread of the test body reading them. They move on only while
    // that thread runs its event loop.
    int accepted = 0;
    QByteArray received;

private:
    QTcpServer m_server;
};

// Qt's message handler is a plain function with no context argument, so the running test's log is
// reached through this pointer. It is null outside `SetUp` to `TearDown`, and messages are then
// dropped.
QList<QString>* capturedLog = nullptr;
void captureEgressLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (capturedLog)
        capturedLog->append(message);
}

// `startProxy` registers the first token for "iris"; tests needing a second worker register the
// other one; the unknown token is never registered. `TearDown` searches for all three, so a token
// added here belongs in that list too.
const QString kToken = QStringLiteral("5b0f8f42-3c1e-4c55-9a57-6f1f3e0c2d11");
const QString kOtherToken = QStringLiteral("0d2c6a8e-8c43-4bd0-b0a6-29a2b7b4f0e3");
const QString kUnknownToken = QStringLiteral("9e1d7a0b-2f4c-4e8a-8b3d-5c6f7a8b9c0d");

// The token is the password of a Basic login whose user is "quillmar". The result is a whole
// header line with its own CRLF, so a caller adds just one more CRLF to end the head, or leaves it
// out to keep the head unfinished.
QByteArray basicCredentials(const QString& token)
{
    return "Proxy-Authorization: Basic " + QByteArray("quillmar:" + token.toUtf8()).toBase64() + "\r\n";
}

// Each test gets its own resolver, proxy, log and event list. A test scripts names on `resolver`,
// calls `startProxy`, then talks to `port` with raw clients and compares replies with `events()`.
class EgressProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        capturedLog = &m_log;
        m_previousHandler = qInstallMessageHandler(captureEgressLog);
        // Both names lead to loopback, so "refused.test" would be reachable if the policy let it
        // through: its refusal comes from the policy and not from a failed lookup.
        resolver->answer(u"allowed.test"_qs, {{u"127.0.0.1"_qs}});
        resolver->answer(u"refused.test"_qs, {{u"127.0.0.1"_qs}});
    }

    void TearDown() override
    {
        // Comes before the proxy is destroyed, so that a lookup still blocked in the resolver does
        // not sit out its 20 seconds during the teardown.
        resolver->releaseSilent(16);
        // Destroyed while the handler is still installed, so that lines logged as the proxy goes
        // down are searched as well.
        proxy.reset();
        qInstallMessageHandler(m_previousHandler);
        capturedLog = nullptr;
        // Never a token in a log line or an audit event.
        for (const QString& token : {kToken, kOtherToken, kUnknownToken}) {
            for (const QString& line : m_log)
                EXPECT_FALSE(line.contains(token)) << "log line holds a token";
            for (const EgressProxy::AuditEvent& event : events())
                EXPECT_FALSE(event.workerName.contains(token) || event.host.contains(token)
                             || event.reason.contains(token))
                    << "audit event holds a token";
        }
    }

    // A started proxy on loopback; `kToken` registered for "iris" with `policy` and `ports`.
    void startProxy(std::optional<EgressPolicy> policy = EgressPolicy::unrestricted(), QList<int> ports = {},
                    EgressProxy::Options options = EgressProxy::Options())
    {
        // Overrides any resolver in the options passed in, so no test looks names up on the real
        // network.
        options.resolver = resolver;
        proxy = std::make_unique<EgressProxy>(options);
        // Set before `start`, so that no connection can be judged without its event being
        // recorded.
        proxy->setOnAudit([this](const EgressProxy::AuditEvent& event) {
            QMutexLocker lock(&m_eventsMutex);
            m_events.append(event);
        });
        port = proxy->start(u"127.0.0.1"_qs);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(port, 0);
        EXPECT_TRUE(proxy->isRunning());
        EXPECT_EQ(proxy->port(), port);
        EgressProxy::Registration registration{u"iris"_qs, std::move(policy)};
        // An empty `ports` means the registration's own default ports, not "no port allowed".
        if (!ports.isEmpty())
            registration.allowedPorts = ports;
        proxy->registerToken(kToken, registration);
    }

    // Hands out a copy made under the lock, so a test can walk through it while new events arrive.
    // Two calls may therefore return different lists.
    [[nodiscard]] QList<EgressProxy::AuditEvent> events() const
    {
        QMutexLocker lock(&m_eventsMutex);
        return m_events;
    }

    // A CONNECT through the proxy, acknowledged; the client stays open.
    std::unique_ptr<RawHttpClient> openTunnel(const QByteArray& target, const QString& token = kToken,
                                              const QByteArray& early = {})
    {
        // Returns as soon as the request is written. The caller waits for `kEstablished.size()`
        // bytes before it may count on the tunnel being open. `early` goes out in the same write,
        // directly behind the blank line.
        auto client = std::make_unique<RawHttpClient>(port);
        client->write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + basicCredentials(token) + "\r\n"
                      + early);
        return client;
    }

    // Shared with the proxy, so a test can change answers while the proxy runs and still read the
    // call counts after it is stopped.
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
    std::unique_ptr<EgressProxy> proxy;
    quint16 port = 0;

private:
    QList<QString> m_log;
    QtMessageHandler m_previousHandler = nullptr;
    mutable QMutex m_eventsMutex;
    QList<EgressProxy::AuditEvent> m_events;
};

// Compared byte for byte. Its length also marks the border in what a client receives: whatever
// follows it came through the tunnel.
const QByteArray kEstablished(wire::kConnectEstablished);

// One connection per case against a single running proxy. A refusal must give the exact reply,
// close the connection and, once a host could be read from the head, leave exactly one event.
TEST_F(EgressProxyTest, RefusesEachBadRequestWithItsReplyAndOneEvent)
{
    EchoUpstream upstream;
    const QByteArray up = QByteArray::number(upstream.port());
    EgressPolicy policy;
    // "refused.test" and "denied.test" are left out on purpose; the other names pass this list so
    // that their cases get as far as the port, the lookup or the address check.
    policy.allowedHosts = {u"allowed.test"_qs, u"blocked.test"_qs, u"bad.test"_qs, u"empty.test"_qs, u"loop.test"_qs};
    policy.deniedHosts = {u"denied.test"_qs};
    policy.denyPrivateNetworks = true;
    // "allowed.test" and "loop.test" both resolve to loopback, but only the first is exempt here,
    // so the second must end as a blocked address.
    policy.privateNetworkAllowedHosts = {u"allowed.test"_qs};
    startProxy(policy, {80, 443, upstream.port()});
    // The link-local address stands between two public ones: a single forbidden address refuses
    // the whole name, wherever it is in the answer.
    resolver->answer(u"bad.test"_qs, {{u"93.184.215.14"_qs, u"169.254.169.254"_qs, u"93.184.215.15"_qs}});
    resolver->answer(u"empty.test"_qs, {{}});
    resolver->answer(u"loop.test"_qs, {{u"127.0.0.1"_qs}});
    EgressPolicy spawnPolicy;
    spawnPolicy.denyPrivateNetworks = true;
    // No list of allowed hosts in this policy, so the loopback literal further down is refused for
    // its address and not for missing from a list.
    proxy->registerToken(kOtherToken, {u"juno"_qs, spawnPolicy, {upstream.port()}});

    struct Case {
        const char* name;
        QByteArray head;
        // The worker of the one event; none: no event.
        std::optional<QString> worker;
        // Gives both expectations at once: the bytes sent to the client through `wire::reply` and
        // the event's text through `wire::reason`.
        Refusal refusal;
        // As the audit names it, without port or brackets: "[fe80::1%eth0]:443" is expected as
        // "fe80::1%eth0".
        QString host;
    };
    const QByteArray credentials = basicCredentials(kToken);
    // The name of each case tells which rule should stop it, and all earlier rules must let it
    // pass. "mail port" uses an allowed host, so only port 25, which is not among 80, 443 and the
    // upstream's, can refuse it. The look-alike host carries U+0430, a Cyrillic letter, as the two
    // bytes D0 B0. The two cases without a worker fail before a host is known, hence no event.
    const QList<Case> cases = {
        {"no credentials", "CONNECT allowed.test:443 HTTP/1.1\r\n\r\n", u"unknown"_qs, Refusal::noCredentials,
         u"allowed.test"_qs},
        {"unknown token", "CONNECT allowed.test:443 HTTP/1.1\r\n" + basicCredentials(kUnknownToken) + "\r\n",
         u"unknown"_qs, Refusal::unknownToken, u"allowed.test"_qs},
        {"digest scheme", "CONNECT allowed.test:443 HTTP/1.1\r\nProxy-Authorization: Digest x\r\n\r\n", u"unknown"_qs,
         Refusal::noCredentials, u"allowed.test"_qs},
        {"origin form", "GET /index.html HTTP/1.1\r\n" + credentials + "\r\n", std::nullopt, Refusal::unparseable, {}},
        {"bare LF", "CONNECT allowed.test:443 HTTP/1.1\nX: y\r\n" + credentials + "\r\n", std::nullopt,
         Refusal::malformed, {}},
        {"metadata literal", "CONNECT 169.254.169.254:80 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::hostBlocked, u"169.254.169.254"_qs},
        {"numeric-ending name", "CONNECT 127.1:443 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::hostBlocked, u"127.1"_qs},
        {"look-alike letter", "CONNECT ex\xD0\xB0mple.com:443 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::hostBlocked, u"ex\u0430mple.com"_qs},
        {"link-local with zone", "CONNECT [fe80::1%eth0]:443 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::hostBlocked, u"fe80::1%eth0"_qs},
        {"denied host", "CONNECT denied.test:443 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::hostBlocked, u"denied.test"_qs},
        {"not on allowlist", "CONNECT refused.test:443 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::notAllowlisted, u"refused.test"_qs},
        {"mail port", "CONNECT allowed.test:25 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::hostBlocked, u"allowed.test"_qs},
        {"metadata among good", "CONNECT bad.test:443 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::blockedAddress, u"bad.test"_qs},
        {"no address", "CONNECT empty.test:443 HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::didNotResolve, u"empty.test"_qs},
        {"private address", "CONNECT loop.test:" + up + " HTTP/1.1\r\n" + credentials + "\r\n", u"iris"_qs,
         Refusal::blockedAddress, u"loop.test"_qs},
        // The policy a boxed worker is registered with: no private network, no exempt host.
        {"loopback literal", "GET http://127.0.0.1:" + up + "/ HTTP/1.1\r\nHost: 127.0.0.1:" + up + "\r\n"
                                 + basicCredentials(kOtherToken) + "\r\n",
         u"juno"_qs, Refusal::blockedAddress, u"127.0.0.1"_qs},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Taken anew for each case, so cases can be added or reordered without adjusting any
        // count.
        const qsizetype before = events().size();
        RawHttpClient client(port);
        // The heads above already end with their blank line, so this CRLF arrives as extra bytes
        // behind the head and must not change the reply.
        client.write(test.head + "\r\n");
        ASSERT_TRUE(client.waitClosed());
        EXPECT_EQ(client.received(), wire::reply(test.refusal));
        const QList<EgressProxy::AuditEvent> now = events();
        if (!test.worker) {
            EXPECT_EQ(now.size(), before);
            continue;
        }
        // Checked as an ASSERT because the lines below read the last event, which would otherwise
        // belong to an earlier case.
        ASSERT_EQ(now.size(), before + 1);
        EXPECT_EQ(now.last().workerName, *test.worker);
        EXPECT_EQ(now.last().host, test.host);
        EXPECT_FALSE(now.last().allowed);
        EXPECT_EQ(now.last().reason, wire::reason(test.refusal));
    }
    // Hosts refused on their text alone never reached the resolver.
    for (const char* host : {"169.254.169.254", "127.1", "denied.test", "refused.test", "fe80::1%eth0"})
        EXPECT_EQ(resolver->calls(QString::fromLatin1(host)), 0) << host;
    // Some refused targets, such as "loop.test" and the loopback literal, name this upstream's
    // real port, so a request let through by mistake would be counted here.
    EXPECT_EQ(upstream.accepted, 0);
}

TEST_F(EgressProxyTest, PlainRequestArrivesInOriginFormFollowedByTheRest)
{
    testing::ScriptedHttpServer upstream;
    const quint16 upstreamPort = upstream.start();
    upstream.script("POST", "/submit?x=1", testing::ScriptedReply::text(201, "made"));
    startProxy(EgressPolicy::unrestricted(), {upstreamPort});

    const QByteArray authority = "allowed.test:" + QByteArray::number(upstreamPort);
    RawHttpClient client(port);
    // Head and body leave in one write, so the five bytes of "hello" can reach the proxy together
    // with the head. They must follow the rewritten head upstream instead of being lost with the
    // buffer it was cut from.
    client.write("POST http://" + authority + "/submit?x=1 HTTP/1.0\r\nHost: " + authority + "\r\n"
                 + basicCredentials(kToken) + "Proxy-Connection: keep-alive\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_TRUE(upstream.waitForRequests(1));
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.status(), 201);
    EXPECT_EQ(client.body(), "made");
    const testing::RecordedRequest request = upstream.requests().constFirst();
    EXPECT_EQ(request.target, "/submit?x=1");
    EXPECT_EQ(request.body, "hello");
    // The credentials and the other proxy header are meant for the proxy alone; forwarding the
    // first would hand the worker's token to the upstream.
    EXPECT_FALSE(request.header("Proxy-Authorization"));
    EXPECT_FALSE(request.header("Proxy-Connection"));
    // The port stays in the Host line, since it is not the default one.
    EXPECT_EQ(request.header("Host"), authority);

    ASSERT_EQ(events().size(), 1);
    EXPECT_EQ(events().constFirst().workerName, u"iris"_qs);
    EXPECT_TRUE(events().constFirst().allowed);
    EXPECT_EQ(events().constFirst().reason, u"ok"_qs);
}

// An endpoint granted to the worker (a model server on this computer's loopback) is reached
// at its address under the boxed worker's policy, unresolved; its name on another port, and
// the address itself, are judged as any other request.
TEST_F(EgressProxyTest, APinnedEndpointReachesItsAddressAloneAndOnlyOnItsPort)
{
    testing::ScriptedHttpServer upstream;
    const quint16 upstreamPort = upstream.start();
    upstream.script("POST", "/v1/messages", testing::ScriptedReply::text(200, "answered"));
    EgressPolicy spawnPolicy;
    // Without the pin this policy would refuse the loopback upstream, so the answer below can come
    // only through the grant.
    spawnPolicy.denyPrivateNetworks = true;
    startProxy(spawnPolicy);
    EgressProxy::Registration registration{u"iris"_qs, spawnPolicy};
    registration.pinned = {{u"models.box.internal"_qs, upstreamPort, u"127.0.0.1"_qs}};
    // Registers the same token again, this time with the pinned endpoint, which replaces the
    // registration made by `startProxy`.
    proxy->registerToken(kToken, registration);

    // Mixed case against the lower-case pin: the match ignores case, while the Host line reaches
    // the upstream as the client wrote it.
    const QByteArray authority = "Models.Box.Internal:" + QByteArray::number(upstreamPort);
    RawHttpClient client(port);
    client.write("POST http://" + authority + "/v1/messages HTTP/1.1\r\nHost: " + authority + "\r\n"
                 + basicCredentials(kToken) + "Content-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(upstream.waitForRequests(1));
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.body(), "answered");
    EXPECT_EQ(upstream.requests().constFirst().header("Host"), authority);
    // The address comes from the pin itself, so no lookup can lead the granted name elsewhere.
    EXPECT_EQ(resolver->calls(u"models.box.internal"_qs), 0);
    ASSERT_EQ(events().size(), 1);
    EXPECT_TRUE(events().constFirst().allowed);

    const QByteArray up = QByteArray::number(upstreamPort);
    struct Case {
        const char* name;
        QByteArray target;
        Refusal refusal;
    };
    // With nothing to resolve to, the name on port 443 must end as "did not resolve". That outcome
    // shows that the request went to the resolver and the pin was not applied to another port.
    resolver->answer(u"models.box.internal"_qs, {{}});
    for (const Case& test : {Case{"the name on another port", "models.box.internal:443", Refusal::didNotResolve},
                             Case{"the address by itself", "127.0.0.1:" + up, Refusal::blockedAddress}}) {
        SCOPED_TRACE(test.name);
        RawHttpClient refused(port);
        refused.write("CONNECT " + test.target + " HTTP/1.1\r\n" + basicCredentials(kToken) + "\r\n");
        ASSERT_TRUE(refused.waitClosed());
        EXPECT_EQ(refused.received(), wire::reply(test.refusal));
    }
    // Still the one granted request; neither refused CONNECT added another.
    EXPECT_EQ(upstream.requests().size(), 1);
}

TEST_F(EgressProxyTest, ConnectSendsTheClientsBytesOnlyAfterTheAcknowledgement)
{
    EchoUpstream upstream;
    startProxy(EgressPolicy::unrestricted(), {upstream.port()});
    const auto client = openTunnel("allowed.test:" + QByteArray::number(upstream.port()), kToken, "early bytes");
    // 11 is the length of "early bytes", so the wait ends when acknowledgement and echo are both
    // complete.
    ASSERT_TRUE(client->waitReceived(kEstablished.size() + 11));
    // The acknowledgement first, exactly, then the upstream's echo of what came after the head.
    EXPECT_EQ(client->received(), kEstablished + "early bytes");
    // Exactly the client's bytes: the CONNECT head with its credentials stays at the proxy.
    EXPECT_EQ(upstream.received, "early bytes");
    EXPECT_EQ(resolver->calls(u"allowed.test"_qs), 1);
}

TEST_F(EgressProxyTest, AHeadOfTheLimitWaitsAndOneByteMoreIsRefused)
{
    startProxy();
    RawHttpClient atLimit(port);
    // No blank line among these bytes, so the head is unfinished but not yet too long; the proxy
    // has to keep waiting.
    atLimit.write(QByteArray(kMaxHeadBytes, 'a'));
    RawHttpClient past(port);
    past.write(QByteArray(kMaxHeadBytes + 1, 'a'));
    ASSERT_TRUE(past.waitClosed());
    EXPECT_EQ(past.received(), wire::reply(Refusal::malformed));
    // Time for a wrong refusal to arrive; without it the two checks below could pass too early.
    idleFor(200);
    EXPECT_FALSE(atLimit.serverClosed());
    EXPECT_TRUE(atLimit.received().isEmpty());
    // A head cut short by the end of the client's stream: the client, still reading, gets the
    // 400, and nothing is judged.
    RawHttpClient cut(port);
    cut.write("CONNECT allowed.test:443 HTTP/1.1\r\n" + basicCredentials(kToken));
    // Closes only the sending side. The client can still read, which is how the refusal reaches
    // it.
    cut.finishSending();
    ASSERT_TRUE(cut.waitClosed());
    EXPECT_EQ(cut.received(), wire::reply(Refusal::malformed));
    // The cut head named a host and carried a valid token, yet without its blank line it must not
    // be judged, so no event exists.
    EXPECT_TRUE(events().isEmpty());
    // Cut short with nothing sent at all: the same.
    RawHttpClient silent(port);
    silent.finishSending();
    ASSERT_TRUE(silent.waitClosed());
    EXPECT_EQ(silent.received(), wire::reply(Refusal::malformed));
}

TEST_F(EgressProxyTest, RegistrationsLiveUntilUnregisterOrStopAndTunnelsOutliveStop)
{
    EchoUpstream upstream;
    startProxy(EgressPolicy::unrestricted(), {upstream.port()});
    const QByteArray target = "allowed.test:" + QByteArray::number(upstream.port());

    // The second registration of a token replaces the first.
    proxy->registerToken(kOtherToken, {u"first"_qs, std::nullopt, {upstream.port()}});
    // Same policy and port as before; only the worker's name differs, so the event tells which
    // registration was used.
    proxy->registerToken(kOtherToken, {u"second"_qs, std::nullopt, {upstream.port()}});
    const auto replaced = openTunnel(target, kOtherToken);
    ASSERT_TRUE(replaced->waitReceived(kEstablished.size()));
    EXPECT_EQ(events().constLast().workerName, u"second"_qs);

    // A token unregistered while its head is read is unknown by the time the head ends.
    RawHttpClient reading(port);
    // Everything but the blank line. The pause that follows lets the proxy read the credentials
    // while the token is still valid, so the refusal proves that the token is looked up when the
    // head ends.
    reading.write("CONNECT " + target + " HTTP/1.1\r\n" + basicCredentials(kOtherToken));
    idleFor(50);
    proxy->unregisterToken(kOtherToken);
    reading.write("\r\n");
    ASSERT_TRUE(reading.waitClosed());
    EXPECT_EQ(reading.received(), wire::reply(Refusal::unknownToken));

    // Stopped: the open tunnel carries on, a head still being read is refused, the port closes.
    const auto open = openTunnel(target);
    // The acknowledgement has to be in before `stop`, or the tunnel would count as a head still
    // being read and be refused.
    ASSERT_TRUE(open->waitReceived(kEstablished.size()));
    RawHttpClient late(port);
    late.write("CONNECT " + target + " HTTP/1.1\r\n" + basicCredentials(kToken));
    idleFor(50);
    proxy->stop();
    EXPECT_FALSE(proxy->isRunning());
    late.write("\r\n");
    ASSERT_TRUE(late.waitClosed());
    EXPECT_EQ(late.received(), wire::reply(Refusal::unknownToken));
    open->write("still here");
    // 10 is the length of "still here", echoed by the upstream through the tunnel after the stop.
    ASSERT_TRUE(open->waitReceived(kEstablished.size() + 10));
    EXPECT_EQ(open->received(), kEstablished + "still here");
    RawHttpClient afterStop(port);
    EXPECT_TRUE(afterStop.waitClosed(2000));
    // Stopping is final: the same object cannot be started again.
    EXPECT_THROW(proxy->start(u"127.0.0.1"_qs), EgressProxyError);
}

TEST_F(EgressProxyTest, ConnectsOnlyToTheAddressItVetted)
{
    EchoUpstream loopback;
    EgressPolicy policy;
    policy.denyPrivateNetworks = true;
    EgressProxy::Options options;
    // The public address is not expected to answer, so a short limit keeps the test from waiting
    // long for the failed connect.
    options.connectLimit = 300ms;
    startProxy(policy, {loopback.port()}, options);
    // A public address first, loopback on every later lookup.
    resolver->answer(u"rebind.test"_qs, {{u"192.88.99.7"_qs}, {u"127.0.0.1"_qs}});

    const QByteArray target = "rebind.test:" + QByteArray::number(loopback.port());
    RawHttpClient first(port);
    first.write("CONNECT " + target + " HTTP/1.1\r\n" + basicCredentials(kToken) + "\r\n");
    ASSERT_TRUE(first.waitClosed(5000));
    // The vetted address did not answer: the client is closed without a reply, and the name
    // was not looked up again to find another address.
    EXPECT_TRUE(first.received().isEmpty());
    // One lookup serves both the judgement and the connection. Looking up again before connecting
    // would have returned loopback, which was never vetted for this request.
    EXPECT_EQ(resolver->calls(u"rebind.test"_qs), 1);
    // The event records the judgement, which was favourable; that the connect then failed does not
    // turn it into a refusal.
    EXPECT_EQ(events().constLast().reason, u"ok"_qs);

    RawHttpClient second(port);
    second.write("CONNECT " + target + " HTTP/1.1\r\n" + basicCredentials(kToken) + "\r\n");
    ASSERT_TRUE(second.waitClosed());
    // A new request means a new lookup, which now gives loopback and is refused under the same
    // policy.
    EXPECT_EQ(second.received(), wire::reply(Refusal::blockedAddress));
    // The upstream listens on loopback at the very port both requests named, so a connection to
    // the swapped address would have been counted.
    EXPECT_EQ(loopback.accepted, 0);

    // An allowed host whose upstream refuses: closed without a reply as well.
    quint16 nobody = 0;
    {
        // Listens only to learn a free port; the end of this block closes it, so a connect to that
        // port is refused.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        nobody = closed.serverPort();
    }
    proxy->registerToken(kOtherToken, {u"juno"_qs, std::nullopt, {nobody}});
    RawHttpClient refused(port);
    refused.write("CONNECT allowed.test:" + QByteArray::number(nobody) + " HTTP/1.1\r\n" + basicCredentials(kOtherToken)
                  + "\r\n");
    ASSERT_TRUE(refused.waitClosed());
    EXPECT_TRUE(refused.received().isEmpty());
    EXPECT_EQ(events().constLast().workerName, u"juno"_qs);
}

TEST_F(EgressProxyTest, SilentResolverAndClientGoneDuringResolution)
{
    EchoUpstream upstream;
    EgressProxy::Options options;
    // Far below the 20 seconds a silent lookup may block, so it is the proxy's limit that ends the
    // wait.
    options.resolveLimit = 300ms;
    startProxy(EgressPolicy::unrestricted(), {upstream.port()}, options);
    resolver->silence(u"silent.test"_qs);
    const QByteArray target = "silent.test:" + QByteArray::number(upstream.port());

    RawHttpClient waiting(port);
    waiting.write("CONNECT " + target + " HTTP/1.1\r\n" + basicCredentials(kToken) + "\r\n");
    ASSERT_TRUE(waiting.waitClosed(5000));
    EXPECT_EQ(waiting.received(), wire::reply(Refusal::didNotResolve));
    EXPECT_EQ(events().constLast().reason, wire::reason(Refusal::didNotResolve));

    // A client that leaves while its name resolves: the late answer opens nothing.
    {
        RawHttpClient leaving(port);
        leaving.write("CONNECT " + target + " HTTP/1.1\r\n" + basicCredentials(kToken) + "\r\n");
        // The first client made call one; the count of two means the second client's lookup is
        // under way, and only then may it leave.
        ASSERT_TRUE(waitUntil([&] { return resolver->calls(u"silent.test"_qs) == 2; }));
        leaving.close();
    }
    idleFor(50);
    // Two permits, because the first client's lookup is still blocked as well although its client
    // was answered long ago. Both now return loopback.
    resolver->releaseSilent(2);
    idleFor(200);
    EXPECT_EQ(upstream.accepted, 0);
    // Only the timed-out request was audited; the client that left adds no event.
    EXPECT_EQ(events().size(), 1);
}

TEST_F(EgressProxyTest, ConnectionsPastATokensShareOrTheProxysAreClosed)
{
    EchoUpstream upstream;
    EgressProxy::Options options;
    // Chosen to meet both limits in one test: 64 tunnels of the first token and 6 of the second
    // make exactly 70.
    options.maxConnections = 70;
    startProxy(EgressPolicy::unrestricted(), {upstream.port()}, options);
    proxy->registerToken(kOtherToken, {u"juno"_qs, std::nullopt, {upstream.port()}});
    const QByteArray target = "allowed.test:" + QByteArray::number(upstream.port());

    // One after another, each past its head before the next comes: heads not yet whole have
    // a smaller share of their own, which a loaded machine could otherwise reach here.
    std::vector<std::unique_ptr<RawHttpClient>> tunnels;
    for (int i = 0; i < 64; ++i) {
        tunnels.push_back(openTunnel(target));
        ASSERT_TRUE(tunnels.back()->waitReceived(kEstablished.size())) << "tunnel " << i;
    }
    const auto sixtyFifth = openTunnel(target);
    // Only 64 of the 70 places are taken here, so it is the token's share that closes this one,
    // without a reply.
    ASSERT_TRUE(sixtyFifth->waitClosed());
    EXPECT_TRUE(sixtyFifth->received().isEmpty());
    // Another token still has its own share, up to the proxy's limit.
    std::vector<std::unique_ptr<RawHttpClient>> others;
    for (int i = 0; i < 6; ++i) {
        others.push_back(openTunnel(target, kOtherToken));
        ASSERT_TRUE(others.back()->waitReceived(kEstablished.size())) << "other " << i;
    }
    // Sends nothing: with 70 connections open the proxy closes it before any head or token could
    // be read.
    RawHttpClient pastProxy(port);
    ASSERT_TRUE(pastProxy.waitClosed());
    EXPECT_TRUE(pastProxy.received().isEmpty());

    // A closed tunnel gives its place back.
    tunnels.front()->close();
    tunnels.erase(tunnels.begin());
    idleFor(200);
    const auto again = openTunnel(target);
    EXPECT_TRUE(again->waitReceived(kEstablished.size()));
}

TEST_F(EgressProxyTest, SlowHeadsGiveWayOldestFirstAndNeverLockTunnelsOut)
{
    EchoUpstream upstream;
    EgressProxy::Options options;
    // Half of 8 is 4, the most unfinished heads allowed at once.
    options.maxConnections = 8;
    startProxy(EgressPolicy::unrestricted(), {upstream.port()}, options);
    const QByteArray target = "allowed.test:" + QByteArray::number(upstream.port());

    // Half the places at most for heads not yet whole: the fifth sends the first away.
    std::vector<std::unique_ptr<RawHttpClient>> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(std::make_unique<RawHttpClient>(port));
        // A request line without the blank line keeps the connection in the head stage. The pause
        // after it fixes the order of arrival, on which "oldest" depends.
        slow.back()->write("CONNECT allowed.test:443 HTTP/1.1\r\n");
        idleFor(30);
    }
    ASSERT_TRUE(slow.front()->waitClosed());
    idleFor(100);
    for (std::size_t i = 1; i < slow.size(); ++i)
        EXPECT_FALSE(slow[i]->serverClosed()) << "slow head " << i;

    // Tunnels past their heads take the remaining places; a newcomer then takes the place of
    // the oldest slow head, never a tunnel's.
    std::vector<std::unique_ptr<RawHttpClient>> tunnels;
    for (int i = 0; i < 4; ++i)
        tunnels.push_back(openTunnel(target));
    // All four must be past their heads before the newcomer connects; one still reading its head
    // could rightly be sent away.
    for (const auto& tunnel : tunnels)
        ASSERT_TRUE(tunnel->waitReceived(kEstablished.size()));
    const auto late = openTunnel(target);
    EXPECT_TRUE(late->waitReceived(kEstablished.size()));
    idleFor(100);
    for (const auto& tunnel : tunnels)
        EXPECT_FALSE(tunnel->serverClosed());
}

TEST_F(EgressProxyTest, ListensOnOneAddressOnly)
{
    // Both wildcard addresses, an empty host and a name instead of an address: each would leave
    // open where the proxy listens, so `start` throws.
    for (const char* host : {"0.0.0.0", "::", "", "localhost.example"}) {
        EgressProxy refused({.resolver = resolver});
        EXPECT_THROW(refused.start(QString::fromLatin1(host)), EgressProxyError) << host;
    }
    EgressProxy first({.resolver = resolver});
    const quint16 taken = first.start(u"127.0.0.1"_qs);
    EgressProxy second({.resolver = resolver});
    // Written out instead of EXPECT_THROW because the error's code is checked too. The ADD_FAILURE
    // catches a `start` that succeeds on the taken port.
    try {
        second.start(u"127.0.0.1"_qs, taken);
        ADD_FAILURE() << "a taken port was bound";
    } catch (const EgressProxyError& error) {
        EXPECT_EQ(error.code(), EgressProxyErrorCode::cannotListen);
    }
    // A failed start leaves the object stopped, not half running.
    EXPECT_FALSE(second.isRunning());
}

} // namespace
} // namespace quillmar::egressproxy
