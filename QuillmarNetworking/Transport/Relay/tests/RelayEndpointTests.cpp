// The relay's address normalised and its health probed, against scripted loopback servers.

#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include "TaskWait.h"
#include "TestRelay.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace quillmar::relay::tests {
namespace {

using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;

TEST(RelayEndpoint, NormalisesWhatTheUserTyped)
{
    struct Case {
        QString text;
        std::optional<QString> normalized;
        std::optional<QString> health;
    };
    const QList<Case> cases{
        {QStringLiteral("  wss://relay.example.org \n"), QStringLiteral("wss://relay.example.org"),
         QStringLiteral("https://relay.example.org/health")},
        {QStringLiteral("HTTPS://Relay.example.org/base/p"), QStringLiteral("wss://relay.example.org/base/p"),
         QStringLiteral("https://relay.example.org/health")},
        {QStringLiteral("http://127.0.0.1:8443/r?x=1#f"), QStringLiteral("ws://127.0.0.1:8443/r?x=1#f"),
         QStringLiteral("http://127.0.0.1:8443/health")},
        {QStringLiteral("ws://user:pw@h:9/"), QStringLiteral("ws://user:pw@h:9/"), QStringLiteral("http://user:pw@h:9/health")},
        {QStringLiteral("ftp://relay.example.org"), std::nullopt, std::nullopt},
        {QStringLiteral("relay.example.org"), std::nullopt, std::nullopt},
        {QStringLiteral("wss:///nohost"), std::nullopt, std::nullopt},
        {QStringLiteral("   \n"), std::nullopt, std::nullopt},
        {QString(), std::nullopt, std::nullopt},
        {QStringLiteral("wss://bad host/"), std::nullopt, std::nullopt},
    };
    // The trace names the typed text, so a failing row can be told from its neighbours.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(RelayEndpoint::normalizedString(c.text), c.normalized);
        const auto health = RelayHealth::healthURL(c.text);
        // The optional URL is turned into an optional string first, so a refused address compares
        // equal to the row's nullopt.
        EXPECT_EQ(health ? std::optional(health->toString()) : std::nullopt, c.health);
    }
}

TEST(RelayHealth, TurnsEveryAnswerIntoAResult)
{
    struct Case {
        int status;
        RelayHealth::Result expected;
    };
    // Both 200 and 204 count as healthy. Other answers keep their status, so 404 and 503 remain
    // distinguishable results.
    for (const Case& c : {Case{204, RelayHealth::Result::ok()}, Case{200, RelayHealth::Result::ok()},
                          Case{404, RelayHealth::Result::badStatus(404)}, Case{503, RelayHealth::Result::badStatus(503)}}) {
        ScriptedHttpServer server;
        server.start();
        server.script("GET", "/health", ScriptedReply::text(c.status, c.status == 204 ? QByteArray() : "body"));
        // The relay's own path and query are not asked.
        QUrl relay = server.url(QStringLiteral("/relay/p?token=t"));
        // With a ws scheme the check has to map the address back to http before it can reach the
        // scripted server.
        relay.setScheme(QStringLiteral("ws"));
        EXPECT_EQ(quillmar::tests::runWithin(RelayHealth::check(relay.toString())), c.expected) << c.status;
        // Exactly one request is expected, after a 503 as well: a bad status is reported and not
        // retried.
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().target, QByteArray("/health"));
    }

    // The test relay answers on the port its rooms use.
    testing::TestRelay relay;
    relay.start();
    relay.setHealthStatus(503);
    EXPECT_EQ(quillmar::tests::runWithin(RelayHealth::check(relay.url().toString())),
              RelayHealth::Result::badStatus(503));

    // An address without a health URL gives invalidURL, kept apart from unreachable.
    EXPECT_EQ(quillmar::tests::runWithin(RelayHealth::check(QStringLiteral("ftp://x"))),
              RelayHealth::Result::invalidURL());

    // Nobody listens: unreachable with the network layer's reason.
    QTcpServer closed;
    // Port 0 lets the system choose a free port. Its number is read before close(), which forgets
    // it.
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    const auto refused =
        quillmar::tests::runWithin(RelayHealth::check(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    // The wording of the reason belongs to the network layer, so only its presence is checked.
    EXPECT_EQ(refused.kind, RelayHealth::Result::Kind::unreachable);
    EXPECT_FALSE(refused.reason.isEmpty());
}

TEST(RelayHealth, ASilentRelayIsUnreachableAfterTheTimeOut)
{
    // The server and the check share this clock, so the time-out passes only when the test
    // advances it.
    ManualClock clock;
    ScriptedHttpServer server(clock);
    server.start();
    server.script("GET", "/health", ScriptedReply::never());
    auto task = RelayHealth::check(server.url(QStringLiteral("/")).toString(), RelayHealth::kDefaultTimeout, clock);
    // The request has to be at the server before time moves. The check is then waiting for a
    // reply, and the time-out is what ends it.
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(std::chrono::milliseconds(4900));
    // Anything already due gets its chance to run here; without this, isReady() could be false
    // merely because no event had been handled.
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady());
    // 4900 + 200 = 5100 ms, so the two steps place the default time-out between 4.9 and 5.1
    // seconds.
    clock.advance(std::chrono::milliseconds(200));
    const RelayHealth::Result result = quillmar::tests::runWithin(std::move(task));
    EXPECT_EQ(result.kind, RelayHealth::Result::Kind::unreachable);
    EXPECT_FALSE(result.reason.isEmpty());
}

} // namespace
} // namespace quillmar::relay::tests
