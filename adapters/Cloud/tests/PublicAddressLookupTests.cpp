// The public address lookup against a scripted loopback endpoint, and with performers that
// stand in for the network.

#include "adapters/Cloud/PublicAddressLookup.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace quillmar;
using namespace quillmar::cloud;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

// Runs one lookup to its end. The server must be started and its "/ip" scripted beforehand. The
// empty second argument names no performer, so the request really travels over the loopback.
std::optional<QString> lookUp(const ScriptedHttpServer& server)
{
    const PublicAddressLookup lookup{server.url(QStringLiteral("/ip")), {}, 5s};
    return tests::runWithin(lookup.currentIPv4());
}

QCoro::Task<PerformedReply> throwingPerformer(http::HttpClientRequest)
{
    throw std::runtime_error("offline");
    // Never reached, but the keyword makes this function a coroutine: the exception is then kept
    // in the task and rises where the task is awaited, instead of leaving the plain call.
    co_return PerformedReply{};
}

// Gives the address for the expected host alone. A request built for another host gets an empty
// body, which the lookup reads as no address.
QCoro::Task<PerformedReply> answeringPerformer(http::HttpClientRequest request)
{
    // Nothing goes to the network: the unreachable address proves it.
    co_return PerformedReply{200, request.url.host() == u"192.0.2.1" ? QByteArray("203.0.113.7\n") : QByteArray()};
}

} // namespace

TEST(PublicAddressLookup, ReadsTheAddressOfAShortPlainAnswer)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> address;
    };
    const Case cases[] = {
        {200, "203.0.113.7\n", QStringLiteral("203.0.113.7")},
        {200, "  203.0.113.7 \r\n", QStringLiteral("203.0.113.7")},
        {200, "\n203.0.113.7", QStringLiteral("203.0.113.7")},
        {200, "010.0.0.1", QStringLiteral("010.0.0.1")},
        {201, "203.0.113.7", QStringLiteral("203.0.113.7")},
        {404, "203.0.113.7", std::nullopt},
        {503, "203.0.113.7", std::nullopt},
        {200, "2001:db8::1", std::nullopt},
        {200, "myhost.example", std::nullopt},
        {200, "203.0.113.7 is your address", std::nullopt},
        {200, QByteArray(64, ' ') + "203.0.113.7", std::nullopt},
        {200, "256.1.1.1", std::nullopt},
        {200, "1.2.3", std::nullopt},
        {200, "1.2.3.4.5", std::nullopt},
        {200, "1..2.3", std::nullopt},
        {200, "1234.1.1.1", std::nullopt},
        {200, "203.0.113.7\xff", std::nullopt},
        {200, "", std::nullopt},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.body.toStdString());
        // A new server for every case, so that no script or recorded request carries over from the
        // one before.
        ScriptedHttpServer server;
        server.start();
        server.script("GET", "/ip", ScriptedReply::text(entry.status, entry.body));
        EXPECT_EQ(lookUp(server), entry.address);
    }
}

TEST(PublicAddressLookup, AsksAfreshWithoutACredential)
{
    ScriptedHttpServer server;
    server.start();
    server.script("GET", "/ip", ScriptedReply::text(200, "203.0.113.7"));
    EXPECT_EQ(lookUp(server), QStringLiteral("203.0.113.7"));
    const QList<RecordedRequest> requests = server.requests();
    // ASSERT and not EXPECT: front() on an empty list below would be undefined behaviour.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.front().method, QByteArray("GET"));
    EXPECT_EQ(requests.front().header("cache-control"), QByteArray("no-cache"));
    EXPECT_FALSE(requests.front().header("authorization"));
    EXPECT_FALSE(requests.front().header("cookie"));

    // A redirect to another origin is not followed.
    ScriptedHttpServer elsewhere;
    elsewhere.start();
    elsewhere.script("GET", "/ip", ScriptedReply::text(200, "198.51.100.9"));
    ScriptedReply moved = ScriptedReply::text(302, "");
    moved.headers = {{"Location", elsewhere.url(QStringLiteral("/ip")).toEncoded()}};
    // The two servers listen on different ports, which makes them different origins.
    ScriptedHttpServer redirecting;
    redirecting.start();
    redirecting.script("GET", "/ip", moved);
    EXPECT_EQ(lookUp(redirecting), std::nullopt);
    // The missing address alone would not prove the point, as the redirect has an empty body; that
    // nothing was asked of the target does.
    EXPECT_EQ(elsewhere.requests().size(), 0);
}

TEST(PublicAddressLookup, FailuresAreNoAddress)
{
    // An endpoint that never answers runs into the time-out.
    ScriptedHttpServer silent;
    silent.start();
    silent.script("GET", "/ip", ScriptedReply::never());
    // A short time-out of its own keeps the test quick; lookUp() would wait its full 5 seconds
    // here.
    const PublicAddressLookup waiting{silent.url(QStringLiteral("/ip")), {}, 300ms};
    EXPECT_EQ(tests::runWithin(waiting.currentIPv4()), std::nullopt);

    // A reply cut mid-body and a port nobody listens on.
    ScriptedHttpServer cut;
    cut.start();
    // The status line says 200, so this case shows that a good status does not make up for an
    // incomplete body.
    cut.script("GET", "/ip", ScriptedReply::cut(200, "203.0.113.7", 4));
    EXPECT_EQ(lookUp(cut), std::nullopt);
    const PublicAddressLookup nowhere{QUrl(QStringLiteral("http://127.0.0.1:1/ip")), {}, 2s};
    EXPECT_EQ(tests::runWithin(nowhere.currentIPv4()), std::nullopt);
    // A URL that is not HTTP ends as no address too, even where the file it names exists.
    const PublicAddressLookup notHTTP{QUrl(QStringLiteral("file:///etc/hostname")), {}, 2s};
    EXPECT_EQ(tests::runWithin(notHTTP.currentIPv4()), std::nullopt);
}

TEST(PublicAddressLookup, PerformersStandInForTheNetwork)
{
    const PublicAddressLookup throwing{QUrl(QStringLiteral("https://192.0.2.1/ip")), &throwingPerformer, 5s};
    EXPECT_EQ(tests::runWithin(throwing.currentIPv4()), std::nullopt);
    const PublicAddressLookup answering{QUrl(QStringLiteral("https://192.0.2.1/ip")), &answeringPerformer, 5s};
    EXPECT_EQ(tests::runWithin(answering.currentIPv4()), QStringLiteral("203.0.113.7"));
}
