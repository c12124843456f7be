#include "QuillmarCore/Http/HttpServer.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>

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
