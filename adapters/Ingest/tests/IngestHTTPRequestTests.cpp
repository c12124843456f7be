/*
 * Checks how the ingest view reads an HTTP request and what bytes its JSON responses become. Most
 * tests hand the view a request built in memory, so they cover only the view's own reading. The
 * last two send raw bytes to a running HttpServer through CoreFixture, whose handler keeps the
 * request it was given. They show what form a head has once the server has parsed it, and which
 * heads are refused before a handler runs.
 */
#include "adapters/Ingest/IngestHTTPRequest.h"

#include "QuillmarCore/Http/HttpServer.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::testing;

namespace {

// Nothing is parsed or checked here: target and headers reach the view exactly as the test wrote
// them.
http::HttpRequest requestFor(QByteArray target, QList<http::HttpHeader> headers = {})
{
    http::HttpRequest request;
    request.method = "GET";
    request.target = std::move(target);
    request.headers = std::move(headers);
    return request;
}

struct QueryCase {
    const char* name;
    QByteArray target;
    QByteArray path;
    QList<std::pair<QByteArray, QByteArray>> query;
};

// Builds the expected value in the type that query() is compared with. As a map it ignores order,
// and a repeated key would keep its last value.
QMap<QString, QString> mapOf(const QList<std::pair<QByteArray, QByteArray>>& items)
{
    QMap<QString, QString> out;
    for (const auto& [key, value] : items)
        out.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return out;
}

TEST(IngestHTTPRequest, PathAndQuerySplitAndDecodeAsTheGatewayReadsThem)
{
    // The target is cut at the first "?" and each item at its first "=", so "/p?a=1?b=2" gives one
    // item, a with "1?b=2". An item made only of equals signs gives none. An escape needs two hex
    // digits, so "%2" stays as it is. The decoded NUL is built with a count, because a plain "\0"
    // literal would be read as an empty string.
    const QueryCase cases[] = {
        {"escaped space decoded", "/v1/ingest/ws?token=a%20b&x=1", "/v1/ingest/ws", {{"token", "a b"}, {"x", "1"}}},
        {"split at the first question mark", "/p?a=1?b=2", "/p", {{"a", "1?b=2"}}},
        {"a later key wins", "/p?a=1&a=2", "/p", {{"a", "2"}}},
        {"no equals or nothing after it", "/p?a&b=", "/p", {{"a", ""}, {"b", ""}}},
        {"leading equals makes the rest a key", "/p?=abc", "/p", {{"abc", ""}}},
        {"second equals stays in the value", "/p?a=b=c", "/p", {{"a", "b=c"}}},
        {"malformed escapes kept as written", "/p?a=%zz&b=%2&c=x%2", "/p", {{"a", "%zz"}, {"b", "%2"}, {"c", "x%2"}}},
        {"escaped NUL decoded", "/p?c=%00", "/p", {{"c", QByteArray(1, '\0')}}},
        {"plus stays a plus", "/p?a=1+2", "/p", {{"a", "1+2"}}},
        {"only equals signs skipped", "/p?=&==&a=1&&", "/p", {{"a", "1"}}},
        {"path not decoded, no query", "/a%20b", "/a%20b", {}},
        {"empty query", "/p?", "/p", {}},
    };
    for (const auto& c : cases) {
        const http::HttpRequest request = requestFor(c.target);
        const IngestHTTPRequest view(request);
        EXPECT_EQ(view.path(), c.path) << c.name;
        EXPECT_EQ(view.query(), mapOf(c.query)) << c.name;
    }
}

// No authorization means that the header is absent. No token means that no credential was found,
// which is not the same as an empty one.
struct TokenCase {
    const char* name;
    QByteArray target;
    std::optional<QByteArray> authorization;
    std::optional<QByteArray> token;
};

TEST(IngestHTTPRequest, ABearerCredentialWinsAndAnythingElseLeavesTheQueryItem)
{
    // In "bEaReR   h k" the scheme matches in any case, the three blanks are skipped and the rest,
    // "h k", is kept whole. "Basic abc" and a bare "Bearer" carry no bearer credential, so the
    // query's token is used if there is one.
    const TokenCase cases[] = {
        {"other scheme plus query", "/r?token=q", "Basic abc", "q"},
        {"bearer plus query", "/r?token=q", "Bearer h", "h"},
        {"scheme in any case, blanks skipped", "/r", "bEaReR   h k", "h k"},
        {"scheme word alone", "/r?token=q", "Bearer", "q"},
        {"query only, decoded", "/r?token=a%2Bb", std::nullopt, "a+b"},
        {"none at all", "/r?x=1", std::nullopt, std::nullopt},
        {"scheme alone, no query", "/r", "Bearer", std::nullopt},
    };
    for (const auto& c : cases) {
        QList<http::HttpHeader> headers;
        if (c.authorization)
            headers.push_back({"authorization", *c.authorization});
        const http::HttpRequest request = requestFor(c.target, headers);
        EXPECT_EQ(IngestHTTPRequest(request).token(), c.token) << c.name;
    }
}

TEST(IngestHTTPRequest, UpgradeNeedsWebSocketAmongTheProtocolsAndAKey)
{
    // Only the key's presence counts here, so an empty one passes; whether it is valid is left to
    // the handshake. The rows that pass have no Connection header, so that is not looked at
    // either.
    const struct {
        const char* name;
        QList<http::HttpHeader> headers;
        bool upgrade;
    } cases[] = {
        {"capitals among others", {{"upgrade", "h2c, WebSocket"}, {"sec-websocket-key", "k"}}, true},
        {"any key value", {{"upgrade", "websocket"}, {"sec-websocket-key", ""}}, true},
        {"no key", {{"upgrade", "websocket"}}, false},
        {"other protocol", {{"upgrade", "h2c"}, {"sec-websocket-key", "k"}}, false},
        {"no upgrade header", {{"connection", "upgrade"}, {"sec-websocket-key", "k"}}, false},
    };
    for (const auto& c : cases) {
        const http::HttpRequest request = requestFor("/v1/ingest/ws", c.headers);
        EXPECT_EQ(IngestHTTPRequest(request).isWebSocketUpgrade(), c.upgrade) << c.name;
    }
}

TEST(IngestHTTPRequest, JsonResponseWritesExactlyItsHeaderLinesInOrder)
{
    // 401 with "Bad Request" is deliberate input: the phrase is written as given and not derived
    // from the status. The body {"type":"error"} is 16 bytes long.
    EXPECT_EQ(IngestHTTPRequest::jsonResponse(401, "Bad Request", R"({"type":"error"})").serialize(),
              QByteArray("HTTP/1.1 401 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
                         "Connection: close\r\n\r\n{\"type\":\"error\"}"));
    // An empty body still gets its Content-Length of 0, so the reader knows that nothing follows.
    EXPECT_EQ(IngestHTTPRequest::jsonResponse(200, "OK", {}).serialize(),
              QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
}

// The head as the core reads it, seen through the view.
struct CoreFixture {
    CoreFixture()
        : server(http::HttpServerSettings{}, clock)
    {
        // Stores a copy, so the test can still read the request after the handler has returned.
        server.handleAll([this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            seen = request;
            responder.reply(IngestHTTPRequest::jsonResponse(200, "OK", "{}"));
        }, http::HttpRouteOptions{.lengthOnly = true});
        port = server.listen();
    }
    // Must stay above server: members are initialised in the order of declaration, and the
    // server's constructor is given this clock.
    ManualClock clock;
    http::HttpServer server;
    quint16 port = 0;
    // Empty until the handler has run, so it also serves as proof that a refused head never got
    // that far.
    std::optional<http::HttpRequest> seen;
};

TEST(IngestHTTPRequest, HeaderEdgesThroughTheCore)
{
    CoreFixture fixture;
    // The Host value holds a colon of its own, so a name must end at the first one only. X-Spaced
    // has nothing but blanks after it, and X-Twice comes twice with different values.
    const auto exchange = exchangeRaw(fixture.port,
                                      "POST /v1/ingest/frames?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                                      "X-Spaced:   \r\nX-Twice: one\r\nX-Twice: two\r\n"
                                      "Content-Length: 2\r\n\r\nab");
    ASSERT_EQ(exchange.status, 200);
    ASSERT_TRUE(fixture.seen);
    const IngestHTTPRequest view(*fixture.seen);
    const auto headers = view.headers();
    EXPECT_EQ(view.method(), "POST");
    EXPECT_EQ(headers.value("host"), "127.0.0.1:8080");
    // Checked apart from the value, because value() also gives an empty result for a header that
    // is missing.
    EXPECT_TRUE(headers.contains("x-spaced"));
    EXPECT_EQ(headers.value("x-spaced"), "");
    // Of two lines with the same name, the later one is what the view returns.
    EXPECT_EQ(headers.value("x-twice"), "two");
    EXPECT_EQ(view.contentLength(), 2);
    EXPECT_EQ(fixture.seen->body, "ab");
}

TEST(IngestHTTPRequest, HeadsTheCoreRefusesInPlaceOfReadingThemAsZero)
{
    // A lenient number parser would turn "abc" into 0 and take "+1" as 1, and the body would then
    // be cut in the wrong place. A repeated length is refused even though both lines say 1.
    const struct {
        const char* name;
        QByteArray request;
    } cases[] = {
        {"bare LF line ends", "GET /v1/ingest/ws HTTP/1.1\nHost: x\n\n"},
        {"length in letters", "POST /r HTTP/1.1\r\nContent-Length: abc\r\n\r\n"},
        {"negative length", "POST /r HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"plus-signed length", "POST /r HTTP/1.1\r\nContent-Length: +1\r\n\r\nx"},
        {"repeated length", "POST /r HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx"},
        {"transfer encoding", "POST /r HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // A new server for each row, so `seen` starts empty and cannot hold a request from an
        // earlier one.
        CoreFixture fixture;
        const auto exchange = exchangeRaw(fixture.port, c.request);
        EXPECT_EQ(exchange.status, 400) << c.name;
        EXPECT_FALSE(fixture.seen) << c.name;
    }
}

} // namespace
