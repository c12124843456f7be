#include "QuillmarCore/Http/HttpClient.h"

#include "QtPrinters.h"
#include "QuillmarCore/Async/AsyncError.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>

using namespace quillmar;
using namespace quillmar::http;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace http_client_tests {

struct Read {
    int status = 0;
    std::optional<QByteArray> contentType;
    QList<QByteArray> lines;
};

QCoro::Task<Read> readLines(HttpClientRequest request, qsizetype maxBytes = kMaxLineBytes,
                            LongLine longLine = LongLine::fail)
{
    const async::CancellationToken uncancelled;
    HttpResponse response = co_await HttpClient::open(std::move(request), uncancelled);
    Read read{response.status(), response.header("content-type"), {}};
    while (std::optional<QByteArray> line = co_await response.nextLine(maxBytes, longLine))
        read.lines.append(*line);
    co_return read;
}

QCoro::Task<QByteArray> readWhole(HttpClientRequest request, qsizetype maxBytes)
{
    const async::CancellationToken uncancelled;
    HttpResponse response = co_await HttpClient::open(std::move(request), uncancelled);
    co_return co_await response.readAll(maxBytes);
}

HttpClientRequest post(const ScriptedHttpServer& server, QByteArray body = "{}")
{
    HttpClientRequest request;
    request.method = "POST";
    request.url = server.url(QStringLiteral("/v1/x"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

template <typename T>
HttpClientErrorCode failureCode(QCoro::Task<T> task)
{
    try {
        (void)tests::runWithin(std::move(task));
    } catch (const HttpClientError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no HttpClientError";
    return HttpClientErrorCode::transport;
}

} // namespace http_client_tests

using namespace http_client_tests;

TEST(HttpClient, LinesEndAtEveryBreakAlsoWhenSplitAcrossReads)
{
    ScriptedHttpServer server;
    server.start();
    server.script("POST", "/v1/x",
                  ScriptedReply::sse({{"one\ntwo\r\nthr"},
                                      {"ee\r", 20ms},
                                      {"\nfour\r", 20ms},
                                      {"five\r\r\nsix", 20ms},
                                      {"\n\nlast", 20ms}}));
    const Read read = tests::runWithin(readLines(post(server, "{\"a\":1}")));
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.contentType, "text/event-stream");
    EXPECT_EQ(read.lines, (QList<QByteArray>{"one", "two", "three", "four", "five", "", "six", "", "last"}));
    const auto records = server.requests();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].method, "POST");
    EXPECT_EQ(records[0].body, "{\"a\":1}");
    EXPECT_EQ(records[0].header("content-type"), "application/json");
}

TEST(HttpClient, StatusAndHeadersArriveBeforeTheBody)
{
    ScriptedHttpServer server;
    server.start();
    // The body's first line comes only after a minute: open returns before it.
    server.script("GET", "/slow", ScriptedReply::sse({{"data: late\n", 60s}}));

    HttpClientRequest request;
    request.url = server.url(QStringLiteral("/slow"));
    async::CancellationSource stop;
    auto opening = [](HttpClientRequest request, async::CancellationToken token) -> QCoro::Task<int> {
        HttpResponse response = co_await HttpClient::open(std::move(request), token);
        co_return response.status();
    };
    EXPECT_EQ(tests::runWithin(opening(request, stop.token())), 200);
}

TEST(HttpClient, LongLinesFailOrAreCut)
{
    ScriptedHttpServer server;
    server.start();
    const QByteArray longLine(100, 'x');
    server.script("POST", "/v1/x", ScriptedReply::sse({{"ok\n" + longLine.left(40)}, {longLine.mid(40) + "\nnext\n", 10ms}}));

    EXPECT_EQ(failureCode(readLines(post(server), 64)), HttpClientErrorCode::tooLarge);
    const Read cut = tests::runWithin(readLines(post(server), 64, LongLine::cut));
    EXPECT_EQ(cut.lines, (QList<QByteArray>{"ok", longLine.left(64), "next"}));
    const Read fits = tests::runWithin(readLines(post(server), 100));
    EXPECT_EQ(fits.lines, (QList<QByteArray>{"ok", longLine, "next"}));
}

TEST(HttpClient, WholeBodyUpToItsCap)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
    };
    const Case cases[] = {
        {"length declared", ScriptedReply::text(500, "0123456789")},
        {"no length, in pieces", ScriptedReply::sse({{"01234"}, {"", 10ms}, {"56789", 10ms}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.start();
        server.script("POST", "/v1/x", c.reply);
        EXPECT_EQ(tests::runWithin(readWhole(post(server), 10)), "0123456789");
        EXPECT_EQ(tests::runWithin(readWhole(post(server), 1000)), "0123456789");
        try {
            (void)tests::runWithin(readWhole(post(server), 9));
            ADD_FAILURE() << "a body past the cap was read";
        } catch (const HttpClientError& error) {
            EXPECT_EQ(error.code(), HttpClientErrorCode::tooLarge);
            EXPECT_EQ(error.message(), QStringLiteral("The response is longer than 9 bytes."));
        }
    }
}

// A declared length past the cap is refused as the answer begins: here the rest of the body
// is held back for ten minutes, so a reader that waited for it would hang. Within the cap, a
// body cut short reads as the transport failure it is.
TEST(HttpClient, ADeclaredLengthPastTheCapIsRefusedBeforeTheBody)
{
    ScriptedHttpServer server;
    server.start();
    ScriptedReply held;
    held.kind = ScriptedReply::Kind::pieces;
    held.headers = {{"Content-Length", "100"}};
    held.pieces = {ScriptedPiece{QByteArray(10, 'x')}, ScriptedPiece{QByteArray(90, 'x'), std::chrono::minutes(10)}};
    server.script("POST", "/v1/x", held);
    EXPECT_EQ(failureCode(readWhole(post(server), 99)), HttpClientErrorCode::tooLarge);
    ScriptedHttpServer cutting;
    cutting.start();
    cutting.script("POST", "/v1/x", ScriptedReply::cut(200, QByteArray(100, 'x'), 0));
    EXPECT_EQ(failureCode(readWhole(post(cutting), 100)), HttpClientErrorCode::transport);
}

TEST(HttpClient, CredentialsGoOnlyOverHttpsOrToThisComputer)
{
    const auto request = [](const char* url, QByteArray header) {
        HttpClientRequest r;
        r.url = QUrl(QString::fromUtf8(url));
        r.headers = {{std::move(header), "secret"}};
        return r;
    };
    EXPECT_FALSE(credentialTransportAllowed(request("http://10.0.0.7:8080/v1", "Authorization")));
    EXPECT_FALSE(credentialTransportAllowed(request("http://example.com/v1", "X-API-KEY")));
    EXPECT_TRUE(credentialTransportAllowed(request("http://example.com/v1", "X-Title")));
    EXPECT_TRUE(credentialTransportAllowed(request("https://example.com/v1", "Authorization")));
    EXPECT_TRUE(credentialTransportAllowed(request("http://127.0.0.1:1/v1", "Authorization")));
    EXPECT_TRUE(credentialTransportAllowed(request("http://localhost:1/v1", "Authorization")));
    EXPECT_TRUE(credentialTransportAllowed(request("http://[::1]:1/v1", "Authorization")));

    // Refused before anything is sent: the address is never contacted.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    HttpClientRequest refused = request("http://10.255.255.1/v1", "Authorization");
    EXPECT_EQ(failureCode(readWhole(refused, 10)), HttpClientErrorCode::insecureCredential);

    ScriptedHttpServer server;
    server.start();
    server.script("POST", "/v1/x?key=secret", ScriptedReply::text(200, "fine"));
    HttpClientRequest allowed = post(server);
    allowed.headers.append(HttpHeader{"Authorization", "Bearer secret"});
    allowed.headers.append(HttpHeader{"x-api-key", "secret"});
    allowed.url.setQuery(QStringLiteral("key=secret"));
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        logged.append(text);
    });
    const QByteArray body = tests::runWithin(readWhole(allowed, 100));
    qInstallMessageHandler(previous);
    EXPECT_EQ(body, "fine");
    EXPECT_EQ(server.requests().value(0).header("authorization"), "Bearer secret");
    // The request is logged, its credentials are not.
    EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) { return line.contains(u"request:"); }));
    for (const QString& line : std::as_const(logged))
        EXPECT_FALSE(line.contains(u"secret")) << line.toStdString();
}

TEST(HttpClient, TransportFailuresCarryTheNetworkText)
{
    // A port nobody listens on.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const quint16 port = listener.serverPort();
    listener.close();
    HttpClientRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    try {
        (void)tests::runWithin(readWhole(request, 100));
        ADD_FAILURE() << "no failure";
    } catch (const HttpClientError& error) {
        EXPECT_EQ(error.code(), HttpClientErrorCode::transport);
        EXPECT_FALSE(error.message().isEmpty());
    }

    // A body cut before its declared length is a failure, not a short answer.
    ScriptedHttpServer server;
    server.start();
    server.script("POST", "/v1/x", ScriptedReply::cut(200, "line one\nline two\n", 12));
    EXPECT_EQ(failureCode(readLines(post(server))), HttpClientErrorCode::transport);

    HttpClientRequest notHttp;
    notHttp.url = QUrl(QStringLiteral("ftp://127.0.0.1/"));
    EXPECT_EQ(failureCode(readWhole(notHttp, 10)), HttpClientErrorCode::invalidURL);
}

TEST(HttpClient, SilenceLongerThanTheTransferTimeOutFails)
{
    ManualClock clock;
    ScriptedHttpServer server(clock);
    server.start();
    // Data every 30 s keeps a 40 s limit alive; then 60 s of silence ends it.
    server.script("POST", "/v1/x", ScriptedReply::sse({{"a\n"}, {"b\n", 30s}, {"c\n", 30s}, {"d\n", 60s}}));
    HttpClientRequest request = post(server);
    request.transferTimeout = 40s;

    QList<QByteArray> lines;
    std::optional<HttpClientErrorCode> failure;
    bool done = false;
    auto reading = [](HttpClientRequest request, const Clock& clock, QList<QByteArray>* lines,
                      std::optional<HttpClientErrorCode>* failure, bool* done) -> QCoro::Task<> {
        try {
            const async::CancellationToken uncancelled;
            HttpResponse response = co_await HttpClient::open(std::move(request), uncancelled, clock);
            while (std::optional<QByteArray> line = co_await response.nextLine())
                lines->append(*line);
        } catch (const HttpClientError& error) {
            *failure = error.code();
        }
        *done = true;
    };
    auto task = reading(request, clock, &lines, &failure, &done);
    const auto settle = [&](int count) {
        return waitUntil([&] { return lines.size() >= count || done; });
    };
    ASSERT_TRUE(settle(1));
    for (int step = 0; step < 2; ++step) {
        clock.advance(30s);
        ASSERT_TRUE(settle(step + 2));
    }
    clock.advance(45s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(lines, (QList<QByteArray>{"a", "b", "c"}));
    EXPECT_EQ(failure, HttpClientErrorCode::timedOut);
}

TEST(HttpClient, CancellingAbortsTheTransfer)
{
    ScriptedHttpServer server;
    server.start();
    server.script("POST", "/v1/x", ScriptedReply::sse({{"first\n"}, {"never\n", 60s}}));
    async::CancellationSource stop;
    QList<QByteArray> lines;
    bool cancelled = false;
    bool done = false;
    auto reading = [](HttpClientRequest request, async::CancellationToken token, QList<QByteArray>* lines,
                      bool* cancelled, bool* done) -> QCoro::Task<> {
        try {
            HttpResponse response = co_await HttpClient::open(std::move(request), token);
            while (std::optional<QByteArray> line = co_await response.nextLine())
                lines->append(*line);
        } catch (const async::AsyncError& error) {
            *cancelled = error.code() == async::AsyncErrorCode::cancelled;
        }
        *done = true;
    };
    auto task = reading(post(server), stop.token(), &lines, &cancelled, &done);
    ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); }));
    stop.cancel();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(lines, QList<QByteArray>{"first"});
    ASSERT_TRUE(waitUntil([&] { return server.requests().value(0).clientClosed; }));
}

TEST(HttpClient, RedirectsToAnotherOriginAreNotFollowed)
{
    ScriptedHttpServer elsewhere;
    elsewhere.start();
    elsewhere.script("GET", "/v1/x", ScriptedReply::text(200, "moved here"));
    ScriptedHttpServer server;
    server.start();
    ScriptedReply moved = ScriptedReply::text(302, "");
    moved.headers.append(HttpHeader{"Location", elsewhere.url(QStringLiteral("/v1/x")).toEncoded()});
    server.script("GET", "/v1/x", moved);

    HttpClientRequest request;
    request.url = server.url(QStringLiteral("/v1/x"));
    request.headers = {{"Authorization", "Bearer secret"}};
    try {
        const QByteArray body = tests::runWithin(readWhole(request, 100));
        EXPECT_NE(body, "moved here");
    } catch (const HttpClientError& error) {
        EXPECT_EQ(error.code(), HttpClientErrorCode::transport);
    }
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(HttpClient, ErrorTextStopsOnceLongEnoughAndCutsHugeLines)
{
    const auto gather = [](HttpClientRequest request, qsizetype characters) -> QCoro::Task<QString> {
        const async::CancellationToken uncancelled;
        HttpResponse response = co_await HttpClient::open(std::move(request), uncancelled);
        co_return co_await response.errorText(characters);
    };
    ScriptedHttpServer server;
    server.start();
    const QByteArray huge(kMaxErrorLineBytes + 100, 'h');
    server.script("POST", "/v1/x", ScriptedReply::text(500, "abc\nde\r\nfgh\nij"));
    server.script("POST", "/v1/x", ScriptedReply::text(500, huge + "\nafter"));
    EXPECT_EQ(tests::runWithin(gather(post(server), 5)), QStringLiteral("abcde"));
    EXPECT_EQ(tests::runWithin(gather(post(server), kErrorTextCharacters)),
              QString::fromLatin1(huge.left(kMaxErrorLineBytes)));
}

namespace http_client_tests {

struct Chunks {
    int status = 0;
    std::optional<QByteArray> location;
    QList<QByteArray> pieces;
};

QCoro::Task<Chunks> readChunks(HttpClientRequest request, qsizetype maxBytes)
{
    HttpResponse response = co_await HttpClient::open(std::move(request));
    Chunks read{response.status(), response.header("location"), {}};
    while (std::optional<QByteArray> piece = co_await response.nextChunk(maxBytes))
        read.pieces.append(*piece);
    co_return read;
}

} // namespace http_client_tests

TEST(HttpClient, WithoutRedirectsTheRedirectAnswerIsTheResponse)
{
    ScriptedHttpServer server;
    server.start();
    server.script("GET", "/there", ScriptedReply::text(200, "moved here"));
    ScriptedReply moved = ScriptedReply::text(302, "");
    moved.headers.append(HttpHeader{"Location", "/there"});
    server.script("GET", "/here", moved);

    HttpClientRequest request;
    request.url = server.url(QStringLiteral("/here"));
    request.redirects = Redirects::none;
    const Chunks read = tests::runWithin(readChunks(request, 1024));
    EXPECT_EQ(read.status, 302);
    EXPECT_EQ(read.location, QByteArray("/there"));
    EXPECT_TRUE(read.pieces.isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpClient, NoCookieIsKeptBetweenRequests)
{
    ScriptedHttpServer server;
    server.start();
    ScriptedReply setting = ScriptedReply::text(200, "hi");
    setting.headers.append(HttpHeader{"Set-Cookie", "session=abc; Path=/"});
    server.script("GET", "/a", setting);

    HttpClientRequest request;
    request.url = server.url(QStringLiteral("/a"));
    for (int i = 0; i < 2; ++i)
        (void)tests::runWithin(readWhole(request, 100));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(1).header("cookie"), std::nullopt);
}

TEST(HttpClient, RawChunksAreBoundedAndWholeAndACutBodyFailsAfterWhatArrived)
{
    ScriptedHttpServer server;
    server.start();
    QByteArray body(300 * 1024, 'x');
    for (qsizetype i = 0; i < body.size(); i += 997)
        body[i] = char('a' + i % 26);
    server.script("GET", "/big", ScriptedReply::text(200, body, "application/octet-stream"));
    server.script("GET", "/cut", ScriptedReply::cut(200, body, 100 * 1024));

    HttpClientRequest request;
    request.url = server.url(QStringLiteral("/big"));
    const Chunks read = tests::runWithin(readChunks(request, 4096));
    QByteArray joined;
    for (const QByteArray& piece : read.pieces) {
        EXPECT_GE(piece.size(), 1);
        EXPECT_LE(piece.size(), 4096);
        joined += piece;
    }
    EXPECT_EQ(joined, body);

    const auto cutRead = [](HttpClientRequest request, QByteArray& received) -> QCoro::Task<void> {
        HttpResponse response = co_await HttpClient::open(std::move(request));
        while (std::optional<QByteArray> piece = co_await response.nextChunk(kReadBufferBytes))
            received += *piece;
    };
    QByteArray received;
    request.url = server.url(QStringLiteral("/cut"));
    EXPECT_THROW(tests::runWithin(cutRead(request, received)), HttpClientError);
    EXPECT_EQ(received, body.first(received.size()));
}

namespace http_client_tests {

constexpr const char* kProgramEndChild = "QUILLMAR_HTTP_PROGRAM_END_CHILD";

} // namespace http_client_tests

// Run only as the child of the test below: an https request on the main thread whose TLS
// connection the listener drops, then the program's usual end.
TEST(HttpClientProgramEnd, ChildRun)
{
    if (!qEnvironmentVariableIsSet(kProgramEndChild))
        GTEST_SKIP() << "the child run of HttpClientProgramEnd.TheMainThreadsManagerEndsBeforeTheTlsBackend";
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&listener] {
        while (QTcpSocket* socket = listener.nextPendingConnection())
            socket->abort();
    });
    HttpClientRequest request;
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(listener.serverPort()));
    EXPECT_EQ(failureCode(readWhole(request, 100)), HttpClientErrorCode::transport);
}

// The manager of the main thread ends while the application still holds its TLS backend, so
// its connection thread closes what it kept without Qt reaching for a backend already gone.
TEST(HttpClientProgramEnd, TheMainThreadsManagerEndsBeforeTheTlsBackend)
{
    if (qEnvironmentVariableIsSet(kProgramEndChild))
        GTEST_SKIP() << "this is the child run";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kProgramEndChild), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=HttpClientProgramEnd.ChildRun")});
    ASSERT_TRUE(child.waitForFinished(60'000)) << "the child run did not end within a minute";
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_FALSE(output.contains("invalid nullptr parameter")) << output.toStdString();
}
