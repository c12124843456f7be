// What a gateway with many tokens, open routes and a sandbox's address asks of the core,
// and the hand-over of a connection after a protocol switch.

#include "QuillmarCore/Http/HttpServer.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpSocket>

#include <set>

using namespace quillmar;
using namespace quillmar::http;
using namespace quillmar::testing;

namespace {

const QByteArray kQueryToken = "q-token-7f3a";

// Two accepted tokens read from the bearer header or the query; a locked route that
// reports the credential it saw, an open one, one that switches protocols.
struct TokenSetFixture {
    explicit TokenSetFixture(HttpServerSettings settings = defaults()) : server(std::move(settings), clock)
    {
        server.route("GET", "/v1/locked", [this](const HttpRequest& request, const HttpResponder& responder) {
            credentials.push_back(request.credential);
            responder.reply(HttpReply::ok());
        }, HttpRouteOptions{.anyQuery = true});
        server.route("POST", "/v1/open", [](const HttpRequest&, const HttpResponder& responder) {
            responder.reply(HttpReply::ok());
        }, HttpRouteOptions{.bodyBytes = 8, .open = true, .refusalReply = [](HttpRefusal refusal) {
            return HttpReply{refusal == HttpRefusal::bodyTooLarge ? 413 : 400, {}, {}, QByteArray("Own")};
        }});
        server.route("GET", "/v1/switch", [this](const HttpRequest&, const HttpResponder& responder) {
            taken = responder.takeOver("HTTP/1.1 101 Switching Protocols\r\n\r\n");
            if (!taken)
                responder.reply(HttpReply{400, {}, {}, QByteArray("Bad Request")});
        }, HttpRouteOptions{.anyQuery = true});
        port = server.listen();
    }

    static HttpServerSettings defaults()
    {
        HttpServerSettings settings;
        settings.limits.headBytes = 64 * 1024;
        HttpTokenCheck token;
        token.accepts = [](QByteArrayView presented) { return presented == "h-token" || presented == kQueryToken; };
        token.queryItem = true;
        settings.token = token;
        return settings;
    }

    ManualClock clock;
    HttpServer server;
    quint16 port = 0;
    QList<QByteArray> credentials;
    std::unique_ptr<QTcpSocket> taken;
};

QByteArray getRequest(const QByteArray& target, const QByteArray& headers = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

TEST(HttpServerTokenSet, ListensOnOneExplicitAddressNeverOnEveryAddress)
{
    TokenSetFixture fixture;
    HttpServer other(TokenSetFixture::defaults(), fixture.clock);
    const quint16 port = other.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    other.route("GET", "/v1/ping", [](const HttpRequest&, const HttpResponder& responder) { responder.reply(HttpReply::ok()); });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(getRequest("/v1/ping", "Authorization: Bearer h-token\r\n"));
    QByteArray reply;
    ASSERT_TRUE(waitUntil([&] {
        reply += socket.readAll();
        return reply.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK")) << reply.constData();

    for (const char* any : {"0.0.0.0", "::", "::ffff:0.0.0.0"}) {
        HttpServer refused(TokenSetFixture::defaults(), fixture.clock);
        try {
            (void)refused.listen(QHostAddress(QString::fromLatin1(any)), 0);
            ADD_FAILURE() << any << " was listened on";
        } catch (const HttpServerError& error) {
            EXPECT_EQ(error.code(), HttpServerErrorCode::listenFailed) << any;
        }
        EXPECT_FALSE(refused.isListening()) << any;
    }
}

TEST(HttpServerTokenSet, TokensFromTheBearerHeaderOrTheQueryThroughTheGatewaysTable)
{
    const struct {
        const char* name;
        QByteArray request;
        int status;
        QByteArray credential;
    } cases[] = {
        {"bearer", getRequest("/v1/locked", "Authorization: Bearer h-token\r\n"), 200, "h-token"},
        {"query", getRequest("/v1/locked?token=" + kQueryToken), 200, kQueryToken},
        {"other scheme leaves the query", getRequest("/v1/locked?token=" + kQueryToken, "Authorization: Basic eA==\r\n"), 200, kQueryToken},
        {"scheme word alone leaves the query", getRequest("/v1/locked?token=" + kQueryToken, "Authorization: Bearer\r\n"), 200, kQueryToken},
        {"bearer wins over the query", getRequest("/v1/locked?token=" + kQueryToken, "Authorization: Bearer wrong\r\n"), 401, {}},
        {"unknown token", getRequest("/v1/locked?token=nope"), 401, {}},
        {"no token", getRequest("/v1/locked"), 401, {}},
        {"unknown route without a token", getRequest("/v1/elsewhere"), 401, {}},
        {"unknown route with one", getRequest("/v1/elsewhere", "Authorization: Bearer h-token\r\n"), 404, {}},
    };
    for (const auto& c : cases) {
        TokenSetFixture fixture;
        const auto exchange = exchangeRaw(fixture.port, c.request);
        EXPECT_EQ(exchange.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(fixture.credentials, QList<QByteArray>{c.credential}) << c.name;
        }
    }
}

TEST(HttpServerTokenSet, AnOpenRouteNeedsNoTokenAndAnswersRefusalsItsOwnWay)
{
    TokenSetFixture fixture;
    const auto open = exchangeRaw(fixture.port, "POST /v1/open HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(open.status, 200);
    const auto tooLarge = exchangeRaw(fixture.port, "POST /v1/open HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789");
    EXPECT_TRUE(tooLarge.received.startsWith("HTTP/1.1 413 Own\r\n")) << tooLarge.received.constData();
    // Another route keeps the server's answers.
    const auto locked = exchangeRaw(fixture.port, getRequest("/v1/locked"));
    EXPECT_TRUE(locked.received.startsWith("HTTP/1.1 401 Unauthorized\r\n")) << locked.received.constData();
}

TEST(HttpServerTokenSet, APrefixRouteAndTheCatchAllBesideExactRoutes)
{
    HttpServerSettings settings = TokenSetFixture::defaults();
    ManualClock clock;
    HttpServer server(std::move(settings), clock);
    std::vector<QByteArray> seen;
    const auto record = [&seen](QByteArray name) {
        return [&seen, name](const HttpRequest& request, const HttpResponder& responder) {
            seen.push_back(name + " " + request.target);
            responder.reply(HttpReply::ok());
        };
    };
    server.route("POST", "/v1/exact", record("exact"));
    server.route("POST", "/hook/", record("prefix"), HttpRouteOptions{.open = true, .prefix = true});
    server.handleAll(record("rest"));
    const quint16 port = server.listen();

    const auto post = [port](const QByteArray& target, bool withToken) {
        return exchangeRaw(port, "POST " + target + " HTTP/1.1\r\n" + (withToken ? "Authorization: Bearer h-token\r\n" : "")
                                     + "Content-Length: 0\r\n\r\n")
            .status;
    };
    EXPECT_EQ(post("/v1/exact", true), 200);
    EXPECT_EQ(post("/hook/a-1?x=2", false), 200);
    // The catch-all takes what no route does, a route's own target under another method
    // included, behind the server's token.
    EXPECT_EQ(post("/v1/other", true), 200);
    EXPECT_EQ(exchangeRaw(port, getRequest("/v1/exact", "Authorization: Bearer h-token\r\n")).status, 200);
    EXPECT_EQ(post("/v1/other", false), 401);
    EXPECT_EQ(post("/hoo", false), 401);
    EXPECT_EQ(seen, (std::vector<QByteArray>{"exact /v1/exact", "prefix /hook/a-1?x=2", "rest /v1/other", "rest /v1/exact"}));
}

TEST(HttpServerTokenSet, TheReplysOwnPhraseAndAHeadOverItsBound)
{
    EXPECT_TRUE((HttpReply{403, {}, {}, QByteArray("Bad Request")}.serialize().startsWith("HTTP/1.1 403 Bad Request\r\n")));
    EXPECT_TRUE((HttpReply{403, {}, {}, QByteArray("Bad\r\nX: y")}.serialize().startsWith("HTTP/1.1 403 Bad  X: y\r\n")));
    EXPECT_TRUE((HttpReply{403, {}, {}}.serialize().startsWith("HTTP/1.1 403 Forbidden\r\n")));

    TokenSetFixture fixture;
    const QByteArray padding = "X-Pad: " + QByteArray(65 * 1024, 'p') + "\r\n";
    const auto exchange = exchangeRaw(fixture.port, getRequest("/v1/locked", "Authorization: Bearer h-token\r\n" + padding));
    EXPECT_EQ(exchange.status, 431);
    EXPECT_TRUE(fixture.credentials.isEmpty());
}

TEST(HttpServerTokenSet, ASwitchHandsTheSocketOverUnlessBytesCameEarly)
{
    TokenSetFixture fixture;
    RawHttpClient client(fixture.port);
    client.write(getRequest("/v1/switch?token=" + kQueryToken));
    ASSERT_TRUE(client.waitReceived(36));
    EXPECT_EQ(client.received(), "HTTP/1.1 101 Switching Protocols\r\n\r\n");
    ASSERT_TRUE(fixture.taken);
    EXPECT_EQ(fixture.server.openConnections(), 0);
    // The socket is the caller's now: both ways still work.
    client.write("ping");
    ASSERT_TRUE(waitUntil([&] { return fixture.taken->bytesAvailable() >= 4; }));
    EXPECT_EQ(fixture.taken->readAll(), "ping");
    fixture.taken->write("pong");
    ASSERT_TRUE(client.waitReceived(40));
    EXPECT_TRUE(client.received().endsWith("pong"));

    TokenSetFixture early;
    const auto exchange = exchangeRaw(early.port, getRequest("/v1/switch?token=" + kQueryToken) + "too soon");
    EXPECT_EQ(exchange.status, 400);
    EXPECT_FALSE(early.taken);
}

TEST(HttpServerTokenSet, AQueryTokenReachesNoLogLine)
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.core.*=true"));
    for (const char* category : {"com.quillmar.core.http", "com.quillmar.core.http-server"}) {
        tests::LogCapture capture(category);
        {
            TokenSetFixture fixture;
            (void)exchangeRaw(fixture.port, getRequest("/v1/locked?token=" + kQueryToken));
            (void)exchangeRaw(fixture.port, getRequest("/v1/elsewhere?token=" + kQueryToken));
            (void)exchangeRaw(fixture.port, getRequest("/v1/switch?token=" + kQueryToken) + "early");
            (void)exchangeRaw(fixture.port, "GET /v1/locked?token=" + kQueryToken + " HTTP/1.1\nbare LF\n\n");
        }
        EXPECT_FALSE(capture.lines.isEmpty()) << category << ": the capture saw nothing";
        for (const QString& line : capture.lines)
            EXPECT_FALSE(line.contains(QString::fromUtf8(kQueryToken))) << line.toStdString();
    }
    QLoggingCategory::setFilterRules({});
}

} // namespace
