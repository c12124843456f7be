// The loopback token server as its owners configure it: a real listener on 127.0.0.1 reached
// with raw bytes, one route or every route, the owner's words for the core's refusals.

#include "QuillmarCore/Http/LoopbackTokenServer.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>

#include <memory>

using namespace quillmar;
using namespace quillmar::http;
using namespace quillmar::testing;

namespace loopback_token_server_tests {

// The test of `told` gives this same name to `LogCapture`, so the two strings have to change
// together or the expected lines are no longer captured.
Q_LOGGING_CATEGORY(lcOwner, "com.quillmar.tests.loopback-owner")

const QString kServerToken = QStringLiteral("t0ken-4f1e");

// The owner's words: the refusal's number as the body, so each test reads which one it was.
HttpReply ownersRefusalWords(HttpRefusal refusal)
{
    // `badToken` alone answers 401; every other refusal shares 400, so the number in the body is
    // what tells an unknown route from a large body or a failed owner. The cases spell the token
    // refusal as `refused 0`, which ties them to that enumerator being 0.
    return HttpReply{refusal == HttpRefusal::badToken ? 401 : 400, {}, "refused " + QByteArray::number(int(refusal))};
}

// The handler captures `this`, so a fixture has to stay at the address it was built at for as long
// as its server may call the handler.
struct TokenServerFixture {
    explicit TokenServerFixture(std::optional<LoopbackTokenServer::Route> route)
    {
        LoopbackTokenServer::Settings settings;
        settings.route = std::move(route);
        // Low enough for a 17-byte body to go over it, while `{}` and `throw` still fit.
        settings.bodyBytes = 16;
        settings.refusalReply = &ownersRefusalWords;
        server = std::make_unique<LoopbackTokenServer>(
            std::move(settings),
            [this](HttpRequest request) -> QCoro::Task<HttpReply> {
                // Recorded before the handler can throw, so an empty list shows that the server
                // refused the request without calling its owner.
                targets.push_back(request.target);
                // The body picks the failure path: the exception leaves through the returned task,
                // and the server is expected to turn it into the `internalError` refusal.
                if (request.body == "throw")
                    throw std::runtime_error("the owner failed");
                co_return HttpReply{200, {}, "handled " + request.method + ' ' + request.target};
            },
            clock);
    }

    // Declared before `server`, so the clock exists when the server is given it and is destroyed
    // after it.
    ManualClock clock;
    std::unique_ptr<LoopbackTokenServer> server;
    QList<QByteArray> targets;
};

// Builds the request byte for byte, with Content-Length counted from `body` so that the two agree.
// An empty `authorization` leaves the header out altogether; it does not send an empty one.
QByteArray postTo(const QByteArray& target, const QByteArray& authorization, const QByteArray& body = {})
{
    QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!authorization.isEmpty())
        head += "Authorization: " + authorization + "\r\n";
    return head + "\r\n" + body;
}

QByteArray replyBodyOf(const RawExchange& exchange)
{
    // The first blank line ends the head, and the 4 steps over its two CRLF pairs. A reply without
    // one yields an empty body, which fails the comparison with the text each case expects.
    const qsizetype end = exchange.received.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : exchange.received.sliced(end + 4);
}

// Each case gets its own server and sends it one request. The order shows where a request breaks
// several rules: without a token, at `/elsewhere`, with 64 bytes against a limit of 16, it is
// still answered 401. The query takes no part in matching the route, yet the handler receives the
// target with it.
TEST(LoopbackTokenServer, TheTokenComesFirstThenTheRouteTheSizeAndTheOwner)
{
    const QByteArray bearer = "Bearer " + kServerToken.toUtf8();
    const struct {
        const char* name;
        // True configures the single route `POST /signal`; false passes no route.
        bool oneRoute;
        QByteArray request;
        int status;
        QByteArray body;
    } cases[] = {
        {"the token and the route", true, postTo("/signal?x=1", bearer, "{}"), 200, "handled POST /signal?x=1"},
        {"the scheme in any case", true, postTo("/signal", "bEaReR " + kServerToken.toUtf8()), 200, "handled POST /signal"},
        {"no token", true, postTo("/signal", {}), 401, "refused 0"},
        {"a wrong token", true, postTo("/signal", "Bearer t0ken-4f1f"), 401, "refused 0"},
        {"a longer token", true, postTo("/signal", bearer + "x"), 401, "refused 0"},
        {"another scheme", true, postTo("/signal", "Basic " + kServerToken.toUtf8()), 401, "refused 0"},
        // Before its route or its size is looked at.
        {"no token, elsewhere", true, postTo("/elsewhere", {}, QByteArray(64, 'x')), 401, "refused 0"},
        {"elsewhere", true, postTo("/elsewhere", bearer), 400, "refused " + QByteArray::number(int(HttpRefusal::unknownRoute))},
        {"too large", true, postTo("/signal", bearer, QByteArray(17, 'x')), 400,
         "refused " + QByteArray::number(int(HttpRefusal::bodyTooLarge))},
        {"the owner throws", true, postTo("/signal", bearer, "throw"), 400,
         "refused " + QByteArray::number(int(HttpRefusal::internalError))},
        // Every target reaches the owner, who answers routes itself.
        {"every route", false, postTo("/cases", bearer), 200, "handled POST /cases"},
        {"every route, no token", false, postTo("/cases", {}), 401, "refused 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TokenServerFixture fixture(c.oneRoute ? std::optional(LoopbackTokenServer::Route{"POST", "/signal"}) : std::nullopt);
        // Port 0 lets the system choose a free port, so runs side by side don't compete for a
        // fixed one; the number to connect to comes from the result.
        const LoopbackTokenServer::Listening listening = fixture.server->listen({0}, kServerToken);
        ASSERT_TRUE(listening.port);
        const RawExchange exchange = exchangeRaw(*listening.port, c.request);
        EXPECT_EQ(exchange.status, c.status);
        EXPECT_EQ(replyBodyOf(exchange), c.body);
        // Only the 401 cases promise an untouched owner: the 400 of the throwing handler comes
        // after its target was recorded.
        if (c.status == 401) {
            EXPECT_TRUE(fixture.targets.isEmpty());
        }
    }
}

TEST(LoopbackTokenServer, ATokenReplacedTakesEffectAtOnceAndNoneRefusesEverything)
{
    TokenServerFixture fixture(LoopbackTokenServer::Route{"POST", "/signal"});
    const std::optional<quint16> port = fixture.server->listen({0}, kServerToken).port;
    ASSERT_TRUE(port);
    EXPECT_EQ(exchangeRaw(*port, postTo("/signal", "Bearer " + kServerToken.toUtf8())).status, 200);

    // The listener stays open on the same port: the old token fails and the new one passes without
    // another `listen`.
    fixture.server->setToken(QStringLiteral("rotated"));
    EXPECT_EQ(exchangeRaw(*port, postTo("/signal", "Bearer " + kServerToken.toUtf8())).status, 401);
    EXPECT_EQ(exchangeRaw(*port, postTo("/signal", "Bearer rotated")).status, 200);
    // The same order when the owner hands a request on itself.
    HttpRequest direct{"POST", "/signal", {{"authorization", "Bearer rotated"}}, {}, {}};
    // Calling `handle` directly skips the socket but not the token check, as the 401 for the same
    // request further down shows.
    EXPECT_EQ(QCoro::waitFor(fixture.server->handle(direct)).status, 200);

    fixture.server->setToken(std::nullopt);
    EXPECT_EQ(exchangeRaw(*port, postTo("/signal", "Bearer rotated")).status, 401);
    EXPECT_EQ(QCoro::waitFor(fixture.server->handle(direct)).status, 401);
    // An empty token counts as none: a header with nothing after the scheme must not match it as
    // equal to empty.
    fixture.server->setToken(QString());
    EXPECT_EQ(QCoro::waitFor(fixture.server->handle(HttpRequest{"POST", "/signal", {{"authorization", "Bearer "}}, {}, {}})).status,
              401);
}

TEST(LoopbackTokenServer, ItBindsTheFirstFreeCandidateOnceAndClosesAtOnce)
{
    // Stays open until the test ends, so that `taken` is refused both to the first server and to
    // `every`.
    QTcpServer held;
    ASSERT_TRUE(held.listen(QHostAddress::LocalHost, 0));
    QTcpServer free;
    ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
    const quint16 taken = held.serverPort();
    const quint16 open = free.serverPort();
    // Closing frees the port while its number is kept in `open`, which gives the test a candidate
    // it can expect to bind.
    free.close();

    TokenServerFixture fixture(std::nullopt);
    // The candidates are tried in order: `taken` fails and is listed in `unavailable`, then `open`
    // binds.
    LoopbackTokenServer::Listening listening = fixture.server->listen({taken, open}, kServerToken);
    EXPECT_EQ(listening.port, open);
    EXPECT_EQ(listening.unavailable, std::vector<quint16>{taken});
    EXPECT_TRUE(fixture.server->isListening());
    // Listening already: its port, nothing bound, the token kept.
    listening = fixture.server->listen({0}, QStringLiteral("other"));
    EXPECT_EQ(listening.port, open);
    EXPECT_EQ(fixture.server->token(), kServerToken);

    fixture.server->close();
    EXPECT_FALSE(fixture.server->isListening());
    EXPECT_EQ(fixture.server->boundPort(), std::nullopt);
    RawHttpClient client(open);
    // Either outcome passes: no connection at all, or one on which nothing is received.
    EXPECT_FALSE(client.connected() && client.waitReceived(1, 200));

    // With its only candidate taken, the server reports no port, lists the one it passed over and
    // stays closed.
    TokenServerFixture every(std::nullopt);
    listening = every.server->listen({taken}, kServerToken);
    EXPECT_EQ(listening.port, std::nullopt);
    EXPECT_EQ(listening.unavailable, std::vector<quint16>{taken});
    EXPECT_FALSE(every.server->isListening());
}

// The `Listening` values are written by hand, so no socket is involved. `told` logs one line for
// each unavailable port, in order and with the port in place of `%1`, then the closing words only
// if no port was bound. With 4100 and 4101 passed over and 4102 bound, that makes two lines.
TEST(LoopbackTokenServer, AListenIsToldInItsOwnersWordsAtItsOwnersLevel)
{
    const LoopbackTokenServer::ListenWords critical{&lcOwner, QtCriticalMsg, "port %1 passed over", "none bound"};
    const struct {
        const char* name;
        LoopbackTokenServer::Listening listening;
        LoopbackTokenServer::ListenWords words;
        QStringList lines;
    } cases[] = {
        {"bound at once", {4100, {}, false}, critical, {}},
        {"bound after two", {4102, {4100, 4101}, false}, critical,
         {QStringLiteral("critical port 4100 passed over"), QStringLiteral("critical port 4101 passed over")}},
        {"none bound", {std::nullopt, {4100}, false}, critical,
         {QStringLiteral("critical port 4100 passed over"), QStringLiteral("critical none bound")}},
        {"as warnings", {std::nullopt, {4100}, false}, {&lcOwner, QtWarningMsg, "port %1 taken", "closed"},
         {QStringLiteral("warning port 4100 taken"), QStringLiteral("warning closed")}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // A new capture for each case keeps the lines of one out of the next one's comparison.
        quillmar::tests::LogCapture log("com.quillmar.tests.loopback-owner");
        EXPECT_EQ(example.listening.told(example.words), example.listening.port);
        EXPECT_EQ(log.lines, example.lines);
    }
}

TEST(LoopbackTokenServer, AStartTakesItsTokenOnceAndNoTokenKeepsItClosed)
{
    int asked = 0;
    // Makes a token source that yields `token` and counts its calls in `asked`, so the test can
    // tell a token that was fetched from one that was not.
    const auto source = [&asked](std::optional<QString> token) {
        return [&asked, token]() -> QCoro::Task<std::optional<QString>> {
            ++asked;
            co_return token;
        };
    };
    TokenServerFixture closed(std::nullopt);
    // Without a token `start` returns no `Listening` at all, which differs from a `Listening`
    // whose `port` is empty because no candidate could be bound.
    EXPECT_EQ(QCoro::waitFor(closed.server->start(source(std::nullopt), {0})), std::nullopt);
    EXPECT_FALSE(closed.server->isListening());
    EXPECT_EQ(asked, 1);

    // Counting starts again here, so the later check for 1 covers both starts of this second
    // server.
    asked = 0;
    TokenServerFixture fixture(std::nullopt);
    const std::optional<LoopbackTokenServer::Listening> first = QCoro::waitFor(fixture.server->start(source(kServerToken), {0}));
    // Both levels are checked because the lines below dereference the result and its port.
    ASSERT_TRUE(first && first->port);
    EXPECT_FALSE(first->already);
    EXPECT_EQ(exchangeRaw(*first->port, postTo("/cases", "Bearer " + kServerToken.toUtf8())).status, 200);
    // Listening already: no token is fetched and nothing is bound.
    const std::optional<LoopbackTokenServer::Listening> again =
        QCoro::waitFor(fixture.server->start(source(QStringLiteral("other")), {0}));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->already);
    EXPECT_EQ(again->port, first->port);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fixture.server->token(), kServerToken);
}

// A remembered port moves to the front and is not repeated: 8767 gives 8767, 8765, 8766. One
// outside the list, such as 9000, is still tried first. Values outside 1 to 65535 leave the
// candidates as they are.
TEST(LoopbackTokenServer, CandidatesAfterARememberedPort)
{
    const std::vector<quint16> candidates{8765, 8766, 8767};
    const struct {
        // Wider than a port, so that -1 and 65536 arrive as they are; in 16 bits 65536 would turn
        // into 0.
        qint64 remembered;
        std::vector<quint16> order;
    } cases[] = {
        {0, candidates},
        {8767, {8767, 8765, 8766}},
        {9000, {9000, 8765, 8766, 8767}},
        {65535, {65535, 8765, 8766, 8767}},
        {65536, candidates},
        {-1, candidates},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoopbackTokenServer::candidatesAfter(c.remembered, candidates), c.order) << c.remembered;
}

// The scheme matches in any case but must start the header and be followed by a space; a tab in
// that place gives none. Spaces and tabs around the credential are dropped and inner ones kept, so
// `Bearer a b` gives `a b`.
TEST(LoopbackTokenServer, BearerCredentialAndTokensMatch)
{
    const struct {
        std::optional<QByteArray> header;
        std::optional<QByteArray> token;
    } credentials[] = {
        {"Bearer abc", "abc"},
        {"BEARER abc", "abc"},
        {"bearer    abc \t ", "abc"},
        {"Bearer a b", "a b"},
        {"Bearer \tabc", "abc"},
        {"Bearer", std::nullopt},
        {"Bearer ", std::nullopt},
        {"Bearer   \t ", std::nullopt},
        {"Basic abc", std::nullopt},
        {"Bearerabc", std::nullopt},
        {"Bearer\tabc", std::nullopt},
        {" Bearer abc", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : credentials) {
        HttpRequest request;
        // A missing header and an empty one are separate cases, so no header is added for
        // `nullopt`.
        if (c.header)
            request.headers.push_back({"authorization", *c.header});
        EXPECT_EQ(LoopbackTokenServer::bearerCredential(request), c.token) << c.header.value_or("(none)").toStdString();
    }

    // The presented bytes are compared with the expected token as UTF-8, so `c3 a9` equals `é`.
    // Case and length count, a prefix does not match, and an empty or absent expected token
    // matches nothing, not even an empty credential.
    const struct {
        QByteArray presented;
        std::optional<QString> expected;
        bool match;
    } matches[] = {
        {"abc", QStringLiteral("abc"), true},
        {"caf\xc3\xa9", QStringLiteral("caf\u00e9"), true},
        {"abc", QStringLiteral("abd"), false},
        {"abc", QStringLiteral("abcd"), false},
        {"abcd", QStringLiteral("abc"), false},
        {"abc", QStringLiteral("ABC"), false},
        {"", QString(), false},
        {"abc", QString(), false},
        {"", QStringLiteral("abc"), false},
        {"abc", std::nullopt, false},
    };
    for (const auto& c : matches)
        EXPECT_EQ(LoopbackTokenServer::tokensMatch(c.presented, c.expected), c.match) << c.presented.toStdString();
}

} // namespace loopback_token_server_tests
