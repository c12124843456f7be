#include "QuillmarCore/Http/HttpServer.h"

#include "QuillmarCore/Http/ConnectionBudget.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QHostAddress>

#include <chrono>

using namespace quillmar;
using namespace quillmar::http;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray kToken = "s3cret-token";

QByteArray post(const QByteArray& target, const QByteArray& body, const QByteArray& extraHeaders = {},
                const QByteArray& token = kToken)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A server with a bearer token, an echo route (64-byte bodies), a ping route, a route that
// holds its requests and one that streams.
struct Fixture {
    explicit Fixture(HttpServerSettings settings = defaults()) : server(std::move(settings), clock)
    {
        server.route("POST", "/v1/echo", [this](const HttpRequest& request, const HttpResponder& responder) {
            ++handled;
            responder.reply(HttpReply::ok({{QStringLiteral("echo"), QString::fromUtf8(request.body)}}));
        }, 64);
        server.route("GET", "/v1/ping", [this](const HttpRequest&, const HttpResponder& responder) {
            ++handled;
            responder.reply(HttpReply::ok());
        });
        server.route("POST", "/v1/hold", [this](const HttpRequest&, const HttpResponder& responder) {
            ++handled;
            held.push_back(server.hold(responder, 30s, HttpReply::error(504, QStringLiteral("timed out"))));
        });
        port = server.listen();
    }

    static HttpServerSettings defaults()
    {
        HttpServerSettings settings;
        settings.token = HttpTokenCheck{kToken};
        return settings;
    }

    ManualClock clock;
    HttpServer server;
    quint16 port = 0;
    int handled = 0;
    QList<QUuid> held;
};

[[maybe_unused]] void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

struct RawCase {
    const char* name;
    QByteArray request;
    AfterSending after;
    int status;
    const char* error; // or the echoed body when the status is 200
};

} // namespace

TEST(HttpServer, RawRequestsGetTheirAnswer)
{
    Fixture fixture;
    const QByteArray manyHeaders = [] {
        QByteArray headers;
        for (int i = 0; i < 101; ++i)
            headers += "X-H" + QByteArray::number(i) + ": v\r\n";
        return headers;
    }();
    const RawCase cases[] = {
        {"valid", post("/v1/echo", "hi"), AfterSending::keepOpen, 200, "hi"},
        {"header names in any case",
         "POST /v1/echo HTTP/1.1\r\nAUTHORIZATION: bearer " + kToken + "\r\ncontent-LENGTH: 2\r\n\r\nhi",
         AfterSending::keepOpen, 200, "hi"},
        {"body longer than declared", post("/v1/echo", "hi") + "EXTRA BYTES", AfterSending::keepOpen, 200, "hi"},
        {"body in a chunked encoding",
         "POST /v1/echo HTTP/1.1\r\nAuthorization: Bearer " + kToken
             + "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n1\r\n!\r\n0\r\n\r\n",
         AfterSending::keepOpen, 200, "hi!"},
        {"no token", "GET /v1/ping HTTP/1.1\r\n\r\n", AfterSending::keepOpen, 401, "missing or wrong token"},
        {"wrong token", post("/v1/echo", "hi", {}, "s3cret-tokeN"), AfterSending::keepOpen, 401, "missing or wrong token"},
        {"token prefix only", post("/v1/echo", "hi", {}, "s3cret-toke"), AfterSending::keepOpen, 401, "missing or wrong token"},
        {"token without the bearer scheme",
         "GET /v1/ping HTTP/1.1\r\nAuthorization: " + kToken + "\r\n\r\n", AfterSending::keepOpen, 401,
         "missing or wrong token"},
        {"token header given twice",
         "GET /v1/ping HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nAuthorization: Bearer other\r\n\r\n",
         AfterSending::keepOpen, 401, "missing or wrong token"},
        {"wrong token on an unknown path", post("/nowhere", "hi", {}, "bad"), AfterSending::keepOpen, 401,
         "missing or wrong token"},
        {"token header with a blank before its colon",
         "GET /v1/ping HTTP/1.1\r\nAuthorization : Bearer " + kToken + "\r\n\r\n", AfterSending::keepOpen, 401,
         "missing or wrong token"},
        {"head ended by bare LF LF", "GET /v1/ping HTTP/1.1\nAuthorization: Bearer " + kToken + "\n\n",
         AfterSending::keepOpen, 400, "malformed request"},
        {"malformed request line", "GARBAGE\r\n\r\n", AfterSending::keepOpen, 400, "malformed request"},
        {"request line without a version", "GET /v1/ping\r\n\r\n", AfterSending::keepOpen, 400, "malformed request"},
        {"invalid UTF-8 in a header",
         "GET /v1/ping HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nX-Name: \xff\xfe\xc3\r\n\r\n",
         AfterSending::keepOpen, 400, "malformed request"},
        {"Content-Length and Transfer-Encoding",
         post("/v1/echo", "hi", "Transfer-Encoding: chunked\r\n"), AfterSending::keepOpen, 400, "malformed request"},
        {"Content-Length twice", post("/v1/echo", "hi", "Content-Length: 2\r\n"), AfterSending::keepOpen, 400,
         "malformed request"},
        {"negative Content-Length",
         "POST /v1/echo HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: -2\r\n\r\nhi",
         AfterSending::keepOpen, 400, "malformed request"},
        {"overflowing Content-Length",
         "POST /v1/echo HTTP/1.1\r\nAuthorization: Bearer " + kToken
             + "\r\nContent-Length: 99999999999999999999999\r\n\r\nhi",
         AfterSending::keepOpen, 400, "malformed request"},
        {"unknown route", post("/v1/nothing", "hi"), AfterSending::keepOpen, 404, "unknown route"},
        {"query string on a route", post("/v1/echo?x=1", "hi"), AfterSending::keepOpen, 404, "unknown route"},
        {"route in capitals", post("/V1/ECHO", "hi"), AfterSending::keepOpen, 404, "unknown route"},
        {"wrong method", "GET /v1/echo HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n",
         AfterSending::keepOpen, 405, "method not allowed"},
        {"oversized head", post("/v1/echo", "hi", "X-Big: " + QByteArray(17 * 1024, 'a') + "\r\n"),
         AfterSending::keepOpen, 431, "request head too large"},
        {"too many headers", post("/v1/echo", "hi", manyHeaders), AfterSending::keepOpen, 431, "too many header fields"},
        {"declared body over the route's limit", post("/v1/echo", QByteArray(65, 'b')), AfterSending::keepOpen, 413,
         "request body too large"},
        {"chunked body over the route's limit",
         "POST /v1/echo HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n"
             + QByteArray(65, 'b') + "\r\n0\r\n\r\n",
         AfterSending::keepOpen, 413, "request body too large"},
        // The socket closes with the client's end of sending: no one is left to answer.
        {"truncated head, then the client ends", "POST /v1/echo HTTP/1.1\r\nAuthoriz", AfterSending::finishSending, 0, ""},
        {"truncated body, then the client ends", post("/v1/echo", "hello").chopped(3), AfterSending::finishSending, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int handledBefore = fixture.handled;
        const RawExchange answer = exchangeRaw(fixture.port, c.request, c.after);
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(answer.status, c.status) << answer.received.constData();
        if (c.status == 0) {
            EXPECT_TRUE(answer.received.isEmpty());
            EXPECT_EQ(fixture.handled, handledBefore);
        } else if (c.status == 200) {
            EXPECT_EQ(answer.json, (QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("echo"), QString::fromUtf8(c.error)}}));
            EXPECT_EQ(fixture.handled, handledBefore + 1);
        } else {
            EXPECT_EQ(answer.json, (QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromUtf8(c.error)}}));
            EXPECT_EQ(fixture.handled, handledBefore);
        }
    }
    // Still serving after all of that.
    EXPECT_EQ(exchangeRaw(fixture.port, post("/v1/echo", "again")).status, 200);
}

TEST(HttpServer, SlowOrStalledClientsAreCutOffByTheTimeLimitsWhileOthersAreServed)
{
    Fixture fixture;
    // One byte a second never completes a head within ten seconds.
    RawHttpClient slow(fixture.port);
    const QByteArray request = post("/v1/echo", "hi");
    for (int second = 0; second < 10; ++second) {
        slow.write(request.mid(second, 1));
        spin();
        EXPECT_FALSE(slow.serverClosed()) << second;
        fixture.clock.advance(1s);
    }
    ASSERT_TRUE(slow.waitClosed());
    EXPECT_EQ(slow.status(), 408);
    EXPECT_EQ(slow.json().value(QStringLiteral("error")).toString(), QStringLiteral("request not delivered in time"));

    // A truncated body waits for the body limit, which starts with the head.
    RawHttpClient stalled(fixture.port);
    stalled.write(post("/v1/echo", "hello").chopped(2));
    spin();
    fixture.clock.advance(9s);
    EXPECT_EQ(exchangeRaw(fixture.port, post("/v1/echo", "meanwhile")).status, 200);
    spin();
    EXPECT_FALSE(stalled.serverClosed());
    fixture.clock.advance(1s);
    ASSERT_TRUE(stalled.waitClosed());
    EXPECT_EQ(stalled.status(), 408);
    EXPECT_EQ(fixture.handled, 1);
}

TEST(HttpServer, AWrongTokenIsRefusedAfterTheHeadWithoutReadingTheBody)
{
    Fixture fixture;
    const QByteArray head = "POST /v1/echo HTTP/1.1\r\nAuthorization: Bearer wrong\r\nContent-Length: "
        + QByteArray::number(100LL * 1024 * 1024) + "\r\n\r\n";
    RawHttpClient client(fixture.port);
    client.write(head);
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.status(), 401);
    EXPECT_EQ(fixture.server.bytesReceived(), static_cast<quint64>(head.size()));
    // Body bytes sent now are never taken in.
    client.write(QByteArray(256 * 1024, 'x'));
    spin();
    EXPECT_EQ(fixture.server.bytesReceived(), static_cast<quint64>(head.size()));
    EXPECT_EQ(fixture.handled, 0);

    // The same goes for a body over the route's limit.
    const quint64 before = fixture.server.bytesReceived();
    const QByteArray bigHead = "POST /v1/echo HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: 65\r\n\r\n";
    const RawExchange big = exchangeRaw(fixture.port, bigHead);
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(fixture.server.bytesReceived(), before + static_cast<quint64>(bigHead.size()));
}

TEST(HttpServer, HeldRequestsAreAnsweredOnceByOwnerDeadlineOrDetach)
{
    Fixture fixture;
    const QByteArray hold = post("/v1/hold", "{}");

    // Owner first: the deadline later sends nothing.
    RawHttpClient owner(fixture.port);
    owner.write(hold);
    ASSERT_TRUE(waitUntil([&] { return fixture.held.size() == 1; }));
    EXPECT_EQ(fixture.server.heldCount(), 1);
    EXPECT_TRUE(fixture.server.answer(fixture.held[0], HttpReply::ok({{QStringLiteral("decision"), QStringLiteral("allow")}})));
    EXPECT_FALSE(fixture.server.answer(fixture.held[0], HttpReply::ok()));
    ASSERT_TRUE(owner.waitClosed());
    EXPECT_EQ(owner.json(), (QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("decision"), QStringLiteral("allow")}}));

    // Deadline first: a later owner answer reports false and sends nothing.
    RawHttpClient late(fixture.port);
    late.write(hold);
    ASSERT_TRUE(waitUntil([&] { return fixture.held.size() == 2; }));
    fixture.clock.advance(29s);
    spin();
    EXPECT_FALSE(late.serverClosed());
    fixture.clock.advance(1s);
    ASSERT_TRUE(late.waitClosed());
    EXPECT_EQ(late.status(), 504);
    const QByteArray afterDeadline = late.received();
    EXPECT_FALSE(fixture.server.answer(fixture.held[1], HttpReply::ok()));
    spin();
    EXPECT_EQ(late.received(), afterDeadline);
    EXPECT_EQ(fixture.server.heldCount(), 0);

    // Detach answers every held request once; a second detach sends nothing.
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawHttpClient>(fixture.port));
        clients.back()->write(hold);
    }
    ASSERT_TRUE(waitUntil([&] { return fixture.held.size() == 5; }));
    fixture.server.detach(HttpReply::error(503, QStringLiteral("detaching")));
    fixture.server.detach(HttpReply::error(503, QStringLiteral("twice")));
    EXPECT_EQ(fixture.server.heldCount(), 0);
    EXPECT_FALSE(fixture.server.isListening());
    for (const auto& client : clients) {
        ASSERT_TRUE(client->waitClosed());
        EXPECT_EQ(client->json().value(QStringLiteral("error")).toString(), QStringLiteral("detaching"));
        EXPECT_EQ(client->received().count("HTTP/1.1"), 1);
    }
    for (const auto& id : fixture.held)
        EXPECT_FALSE(fixture.server.answer(id, HttpReply::ok()));
    fixture.clock.advance(60s);
    spin();
}

TEST(HttpServer, EachHeldRequestMeetsItsOwnDeadline)
{
    Fixture fixture;
    const QByteArray hold = post("/v1/hold", "{}");
    RawHttpClient first(fixture.port);
    first.write(hold);
    ASSERT_TRUE(waitUntil([&] { return fixture.held.size() == 1; }));
    fixture.clock.advance(10s);
    RawHttpClient second(fixture.port);
    second.write(hold);
    RawHttpClient third(fixture.port);
    third.write(hold);
    ASSERT_TRUE(waitUntil([&] { return fixture.held.size() == 3; }));

    // The earliest is answered by its owner: the others still wait for their own deadlines.
    EXPECT_TRUE(fixture.server.answer(fixture.held[0], HttpReply::ok()));
    ASSERT_TRUE(first.waitClosed());
    fixture.clock.advance(25s);
    spin();
    EXPECT_FALSE(second.serverClosed());
    EXPECT_FALSE(third.serverClosed());
    EXPECT_TRUE(fixture.server.answer(fixture.held[2], HttpReply::ok()));
    fixture.clock.advance(5s);
    ASSERT_TRUE(second.waitClosed());
    EXPECT_EQ(second.status(), 504);
    ASSERT_TRUE(third.waitClosed());
    EXPECT_EQ(third.status(), 200);
    EXPECT_EQ(fixture.server.heldCount(), 0);
}

TEST(HttpServer, AHandlerThatFailsOrForgetsStillGetsTheRequestAnswered)
{
    Fixture fixture;
    fixture.server.route("GET", "/throws", [](const HttpRequest&, const HttpResponder&) {
        throw std::runtime_error("broken handler");
    });
    fixture.server.route("GET", "/forgets", [](const HttpRequest&, const HttpResponder&) {});
    HttpResponder kept;
    fixture.server.route("GET", "/twice", [&kept](const HttpRequest&, const HttpResponder& responder) {
        kept = responder;
        EXPECT_TRUE(responder.reply(HttpReply::ok()));
        EXPECT_FALSE(responder.reply(HttpReply::error(500, QStringLiteral("second"))));
    });
    const QByteArray auth = "Authorization: Bearer " + kToken + "\r\n\r\n";
    EXPECT_EQ(exchangeRaw(fixture.port, "GET /throws HTTP/1.1\r\n" + auth).status, 500);
    EXPECT_EQ(exchangeRaw(fixture.port, "GET /forgets HTTP/1.1\r\n" + auth).status, 500);
    const RawExchange twice = exchangeRaw(fixture.port, "GET /twice HTTP/1.1\r\n" + auth);
    EXPECT_EQ(twice.status, 200);
    EXPECT_EQ(twice.received.count("HTTP/1.1"), 1);
    EXPECT_FALSE(kept.reply(HttpReply::ok()));
}

TEST(HttpServer, StreamedRepliesArriveInPiecesAndEndWhenTheClientCloses)
{
    Fixture fixture;
    HttpStream stream;
    fixture.server.route("GET", "/events", [&stream](const HttpRequest&, const HttpResponder& responder) {
        stream = responder.stream(200, {{"Content-Type", "text/event-stream"}});
    });
    RawHttpClient client(fixture.port);
    client.write("GET /events HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return stream.isOpen(); }));
    ASSERT_TRUE(client.waitReceived(1));
    const qsizetype headSize = client.received().size();
    EXPECT_TRUE(client.received().startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"));
    EXPECT_FALSE(client.received().contains("Content-Length"));

    EXPECT_TRUE(stream.write("data: one\n\n"));
    ASSERT_TRUE(client.waitReceived(headSize + 11));
    EXPECT_TRUE(stream.write("data: two\n\n"));
    ASSERT_TRUE(client.waitReceived(headSize + 22));
    EXPECT_EQ(client.body(), "data: one\n\ndata: two\n\n");

    bool ended = false;
    const auto watch = stream.clientClosed().onCancelled([&ended] { ended = true; });
    client.close();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(stream.write("data: three\n\n"));

    // A stream ended by the server closes the connection after its pieces.
    fixture.server.route("GET", "/short", [](const HttpRequest&, const HttpResponder& responder) {
        const HttpStream s = responder.stream(200, {});
        s.write("a");
        s.write("b");
        s.end();
    });
    const RawExchange shortStream = exchangeRaw(fixture.port, "GET /short HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n");
    EXPECT_TRUE(shortStream.closed);
    EXPECT_TRUE(shortStream.received.endsWith("\r\n\r\nab"));
}

TEST(HttpServer, RefusalsFollowTheServersOwnFormAndTheConnectionLimit)
{
    HttpServerSettings settings = Fixture::defaults();
    settings.limits.connections = 2;
    settings.refusalReply = [](HttpRefusal refusal) {
        return HttpReply::json(200, QJsonObject{{QStringLiteral("decision"), QStringLiteral("deny")},
                                                {QStringLiteral("reason"), QString::number(static_cast<int>(refusal))}});
    };
    Fixture fixture(settings);
    const RawExchange badToken = exchangeRaw(fixture.port, post("/v1/echo", "hi", {}, "nope"));
    EXPECT_EQ(badToken.status, 200);
    EXPECT_EQ(badToken.json.value(QStringLiteral("decision")).toString(), QStringLiteral("deny"));
    EXPECT_EQ(badToken.json.value(QStringLiteral("reason")).toString(), QString::number(static_cast<int>(HttpRefusal::badToken)));

    RawHttpClient first(fixture.port);
    first.write(post("/v1/hold", "{}"));
    RawHttpClient second(fixture.port);
    second.write(post("/v1/hold", "{}"));
    ASSERT_TRUE(waitUntil([&] { return fixture.held.size() == 2; }));
    const RawExchange third = exchangeRaw(fixture.port, post("/v1/echo", "hi"));
    EXPECT_EQ(third.json.value(QStringLiteral("reason")).toString(),
              QString::number(static_cast<int>(HttpRefusal::tooManyConnections)));
    fixture.server.answer(fixture.held[0], HttpReply::ok());
    ASSERT_TRUE(first.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return fixture.server.openConnections() < 2; }));
    EXPECT_EQ(exchangeRaw(fixture.port, post("/v1/echo", "hi")).status, 200);
}

TEST(HttpServer, UnfinishedHeadsGiveWayOldestFirstSoAWholeRequestFindsRoom)
{
    HttpServerSettings settings = Fixture::defaults();
    // Half of them, 4, for connections still sending their head.
    settings.limits.connections = 8;
    Fixture fixture(settings);
    const QByteArray whole = post("/v1/echo", "hi");
    // `count` clients that send `sent` and no more, each accepted before the next, so the
    // oldest are known; `before` connections were open and at most `cap` stay open.
    const auto openSlowly = [&](const QByteArray& sent, int count, int before, int cap) {
        std::vector<std::unique_ptr<RawHttpClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<RawHttpClient>(fixture.port));
            if (!sent.isEmpty())
                clients.back()->write(sent);
            EXPECT_TRUE(waitUntil([&] { return fixture.server.openConnections() == std::min(before + i + 1, cap); }));
        }
        return clients;
    };
    const auto closedWith = [](const std::vector<std::unique_ptr<RawHttpClient>>& clients, int status) {
        int count = 0;
        for (const auto& client : clients)
            count += client->serverClosed() && client->status() == status ? 1 : 0;
        return count;
    };

    struct Case {
        const char* name;
        QByteArray sent;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"one byte of the request line", whole.left(1)},
        {"the request line", whole.left(whole.indexOf("\r\n") + 2)},
        {"the headers without the empty line", whole.left(whole.indexOf("\r\n\r\n") + 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto slow = openSlowly(c.sent, 12, 0, 4);
            // 12 heads in a share of 4: the 8 oldest were sent away as timed out.
            ASSERT_TRUE(waitUntil([&] { return closedWith(slow, 408) == 8; })) << closedWith(slow, 408);
            for (int i = 8; i < 12; ++i)
                EXPECT_FALSE(slow[i]->serverClosed()) << i;
            EXPECT_EQ(exchangeRaw(fixture.port, whole).status, 200);
            // The request took the place of the oldest head left.
            EXPECT_TRUE(slow[8]->waitClosed());
            EXPECT_EQ(slow[8]->status(), 408);
        }
        ASSERT_TRUE(waitUntil([&] { return fixture.server.openConnections() == 0; }));
    }

    // Requests past their head never give way: with 6 held, the heads have what is left, and
    // a whole request still finds room; once all 8 are held, one more is refused.
    {
        std::vector<std::unique_ptr<RawHttpClient>> holders;
        const auto hold = [&] {
            holders.push_back(std::make_unique<RawHttpClient>(fixture.port));
            holders.back()->write(post("/v1/hold", "{}"));
            return waitUntil([&] { return static_cast<std::size_t>(fixture.held.size()) == holders.size(); });
        };
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(hold());
        auto slow = openSlowly(whole.left(3), 4, 6, 8);
        ASSERT_TRUE(waitUntil([&] { return closedWith(slow, 408) == 2; }));
        EXPECT_EQ(exchangeRaw(fixture.port, whole).status, 200);
        ASSERT_TRUE(waitUntil([&] { return closedWith(slow, 408) == 3; }));
        ASSERT_TRUE(hold());
        ASSERT_TRUE(hold());
        EXPECT_EQ(closedWith(slow, 408), 4);
        EXPECT_EQ(exchangeRaw(fixture.port, whole).status, 503);
        for (const auto& holder : holders)
            EXPECT_FALSE(holder->serverClosed());
        for (const QUuid& id : fixture.held)
            EXPECT_TRUE(fixture.server.answer(id, HttpReply::ok()));
        fixture.held.clear();
    }
    ASSERT_TRUE(waitUntil([&] { return fixture.server.openConnections() == 0; }));
}

TEST(HttpServer, WholeRequestsArrivingTogetherNeverSendEachOtherAway)
{
    HttpServerSettings settings = Fixture::defaults();
    settings.limits.connections = 8;
    Fixture fixture(settings);
    // Six whole requests, more than the heads' share, written before the server has taken
    // any: it accepts them in one go, before it has read one.
    std::vector<std::unique_ptr<QTcpSocket>> burst;
    for (int i = 0; i < 6; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, fixture.port);
        ASSERT_TRUE(socket->waitForConnected(60000));
        socket->write(post("/v1/hold", "{}"));
        ASSERT_TRUE(socket->waitForBytesWritten(60000));
        burst.push_back(std::move(socket));
    }
    ASSERT_TRUE(waitUntil([&] { return fixture.held.size() == 6; }));
    for (const auto& socket : burst)
        EXPECT_EQ(socket->bytesAvailable(), 0);
    for (const QUuid& id : fixture.held)
        EXPECT_TRUE(fixture.server.answer(id, HttpReply::ok()));
}

TEST(HttpServer, AnUnfinishedHeadClosesAtOnceWhenTheProcessBudgetIsSpent)
{
    HttpServerSettings settings = Fixture::defaults();
    const auto budget = std::make_shared<ConnectionBudget>(3);
    settings.limits.budget = budget;
    Fixture fixture(settings);
    const QByteArray whole = post("/v1/echo", "hi");
    std::vector<std::unique_ptr<RawHttpClient>> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(std::make_unique<RawHttpClient>(fixture.port));
        slow.back()->write(whole.left(5));
        ASSERT_TRUE(waitUntil([&] { return fixture.server.openConnections() == std::min(i + 1, 3); }));
    }
    // Closed without an answer: the budget counts open sockets, and a lingering one is one.
    EXPECT_TRUE(slow[0]->waitClosed());
    EXPECT_TRUE(slow[1]->waitClosed());
    EXPECT_TRUE(slow[0]->received().isEmpty());
    EXPECT_EQ(budget->inUse(), 3);
    EXPECT_EQ(exchangeRaw(fixture.port, whole).status, 200);
    EXPECT_TRUE(slow[2]->waitClosed());
    EXPECT_FALSE(slow[4]->serverClosed());
}

TEST(HttpServer, ListensOnLoopbackOnly)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.server.isListening());
    EXPECT_EQ(fixture.server.port(), fixture.port);
    HttpServer second(HttpServerSettings{}, fixture.clock);
    EXPECT_THROW((void)second.listen(fixture.port), HttpServerError);
}

namespace {

// A request built from valid ones by the seeded generator: kept whole, cut, flipped,
// stretched, given stray bytes, or replaced by noise.
QByteArray fuzzedRequest(QRandomGenerator& random)
{
    static const QList<QByteArray> seeds = {
        post("/v1/echo", "hi"),
        post("/v1/echo", "{\"a\":1}", "X-Extra: yes\r\n"),
        "GET /v1/ping HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n",
        post("/v1/hold", "{}"),
        "POST /v1/echo HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
        post("/nowhere", "x", {}, "bad"),
    };
    QByteArray request = seeds[random.bounded(seeds.size())];
    const int mutations = random.bounded(4);
    for (int m = 0; m < mutations; ++m) {
        const int position = random.bounded(static_cast<int>(request.size()) + 1);
        switch (random.bounded(6)) {
        case 0: // flip a byte
            if (!request.isEmpty())
                request[std::min<int>(position, static_cast<int>(request.size()) - 1)] = static_cast<char>(random.bounded(256));
            break;
        case 1: // cut
            request.truncate(position);
            break;
        case 2: // insert stray bytes
            for (int i = random.bounded(1, 8); i > 0; --i)
                request.insert(position, static_cast<char>(random.bounded(256)));
            break;
        case 3: // repeat a slice
            request.insert(position, request.mid(random.bounded(static_cast<int>(request.size()) + 1), random.bounded(40)));
            break;
        case 4: // a line break of the wrong kind
            request.insert(position, random.bounded(2) ? "\n" : "\r");
            break;
        default: // noise
            request = QByteArray(random.bounded(1, 200), '\0');
            for (auto& byte : request)
                byte = static_cast<char>(random.bounded(256));
            break;
        }
    }
    return request;
}

} // namespace

TEST(HttpServer, SeededRandomRequestsAreAllAnsweredOrClosed)
{
    HttpServerSettings settings = Fixture::defaults();
    settings.limits.connections = 128;
    Fixture fixture(settings);
    QRandomGenerator random(20240611);
    constexpr int kRequests = 20'000;
    constexpr int kBatch = 50;
    QElapsedTimer elapsed;
    elapsed.start();
    int answered = 0;
    for (int sent = 0; sent < kRequests; sent += kBatch) {
        ASSERT_LT(elapsed.elapsed(), 100'000) << "stopped after " << sent << " requests";
        std::vector<std::unique_ptr<RawHttpClient>> clients;
        for (int i = 0; i < kBatch; ++i) {
            clients.push_back(std::make_unique<RawHttpClient>(fixture.port));
            clients.back()->write(fuzzedRequest(random));
            // Most clients end their sending; the rest are left to the time limits.
            if (i % 4 != 0)
                clients.back()->finishSending();
        }
        (void)waitUntil([&] {
            for (int i = 0; i < kBatch; ++i) {
                if (i % 4 != 0 && !clients[i]->serverClosed())
                    return false;
            }
            return true;
        });
        for (int round = 0; round < 3; ++round) {
            fixture.clock.advance(11s);
            spin();
        }
        const bool allClosed = waitUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->serverClosed(); });
        });
        ASSERT_TRUE(allClosed) << "a connection was left open in the batch from " << sent;
        for (const auto& client : clients) {
            if (!client->received().isEmpty()) {
                ++answered;
                EXPECT_NE(client->status(), 0) << client->received().left(80).constData();
            }
        }
    }
    EXPECT_GT(answered, kRequests / 10);
    EXPECT_EQ(exchangeRaw(fixture.port, post("/v1/echo", "still here")).status, 200);
}

TEST(HttpServer, APlainTokenHeaderMatchesInAnyCaseAndOnlyExactly)
{
    HttpServerSettings settings;
    settings.token = HttpTokenCheck{kToken, "x-quillmar-token", TokenScheme::plain};
    Fixture fixture(settings);
    const auto ping = [&](const QByteArray& tokenLine) {
        return exchangeRaw(fixture.port, "GET /v1/ping HTTP/1.1\r\n" + tokenLine + "\r\n").status;
    };
    EXPECT_EQ(ping("X-Quillmar-Token: " + kToken + "\r\n"), 200);
    EXPECT_EQ(ping("x-quillmar-token:\t" + kToken + "  \r\n"), 200);
    EXPECT_EQ(ping("X-Quillmar-Token: Bearer " + kToken + "\r\n"), 401);
    EXPECT_EQ(ping("X-Quillmar-Token:\r\n"), 401);
    EXPECT_EQ(ping("Authorization: Bearer " + kToken + "\r\n"), 401);
    EXPECT_EQ(fixture.handled, 2);
}
