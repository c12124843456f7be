/*
 * Runs a scripted HTTP server on loopback and checks what it sends from the client's side and what
 * it received from its own record. Each test starts its server before asking for a URL, scripts
 * replies for a method and path, then drives it with Qt's network classes or, where the connection
 * itself is under test, with a raw client. The timed stream hangs on a manual clock, so its pauses
 * of seconds pass without real waiting.
 */
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <chrono>

using namespace quillmar;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

struct Fetch {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

// Waits for the reply to end, then copies out error, status and body before the reply is released.
// A reply that never got a response head has no status attribute, which reads as 0.
Fetch fetch(QNetworkAccessManager& manager, QNetworkReply* reply)
{
    const bool done = waitUntil([reply] { return reply->isFinished(); });
    EXPECT_TRUE(done);
    Fetch result{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    (void)manager;
    return result;
}

} // namespace

TEST(ScriptedHttpServer, CannedRepliesInOrderAndACompleteRecord)
{
    ScriptedHttpServer server;
    server.start();
    server.script("POST", "/v1/chat", ScriptedReply::json(200, {{QStringLiteral("n"), 1}}));
    server.script("POST", "/v1/chat", ScriptedReply::text(429, "slow down"));
    QNetworkAccessManager manager;

    QList<Fetch> fetched;
    for (int i = 0; i < 3; ++i) {
        QNetworkRequest request(server.url(QStringLiteral("/v1/chat")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("X-Attempt", QByteArray::number(i));
        fetched.push_back(fetch(manager, manager.post(request, "{\"q\":" + QByteArray::number(i) + "}")));
    }
    EXPECT_EQ(fetched[0].status, 200);
    EXPECT_EQ(fetched[0].body, "{\"n\":1}");
    EXPECT_EQ(fetched[1].status, 429);
    EXPECT_EQ(fetched[1].body, "slow down");
    // Two replies were scripted and three requests sent: once the list runs out, its last reply is
    // given again.
    EXPECT_EQ(fetched[2].status, 429);

    const Fetch unknown = fetch(manager, manager.get(QNetworkRequest(server.url(QStringLiteral("/other")))));
    EXPECT_EQ(unknown.status, 404);

    const auto records = server.requests();
    ASSERT_EQ(records.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].method, "POST");
        EXPECT_EQ(records[i].target, "/v1/chat");
        // The name is looked up in another case than it was set in, so the record's header lookup
        // must ignore case.
        EXPECT_EQ(records[i].header("x-attempt"), QByteArray::number(i));
        EXPECT_EQ(records[i].header("Content-Type"), "application/json");
        EXPECT_EQ(records[i].body, "{\"q\":" + QByteArray::number(i) + "}");
        EXPECT_FALSE(records[i].clientClosed);
    }
    EXPECT_EQ(records[3].method, "GET");
    EXPECT_EQ(records[3].target, "/other");
}

// Each pause counts from the piece before it. The second piece is due at 5 s and the third at 6 s,
// so the clock stops at 4 s to show that nothing comes early.
TEST(ScriptedHttpServer, EventStreamPiecesKeepTheirPauses)
{
    ManualClock clock;
    ScriptedHttpServer server(clock);
    server.start();
    server.script("GET", "/events", ScriptedReply::sse({{"data: one\n\n", 0ms}, {"data: two\n\n", 5000ms}, {"data: three\n\n", 1000ms}}));
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(server.url(QStringLiteral("/events"))));
    QByteArray seen;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { seen += reply->readAll(); });

    ASSERT_TRUE(waitUntil([&] { return seen == "data: one\n\n"; }));
    clock.advance(4s);
    // The 100 is real milliseconds of listening; 11 is the length of the first event, its two line
    // ends included.
    EXPECT_FALSE(waitUntil([&] { return seen.size() > 11; }, 100));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return seen == "data: one\n\ndata: two\n\n"; }));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    seen += reply->readAll();
    EXPECT_EQ(seen, "data: one\n\ndata: two\n\ndata: three\n\n");
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("text/event-stream"));
    reply->deleteLater();
}

TEST(ScriptedHttpServer, ACutReplyIsATransportErrorAndASilentRouteSeesTheClientLeave)
{
    ScriptedHttpServer server;
    server.start();
    server.script("GET", "/cut", ScriptedReply::cut(200, QByteArray(4000, 'z'), 1000));
    server.script("GET", "/never", ScriptedReply::never());
    QNetworkAccessManager manager;

    const Fetch cut = fetch(manager, manager.get(QNetworkRequest(server.url(QStringLiteral("/cut")))));
    EXPECT_NE(cut.error, QNetworkReply::NoError);
    // Qt numbers its connection and proxy errors below ContentAccessDenied and those taken from an
    // HTTP status from there up.
    EXPECT_LT(cut.error, QNetworkReply::ContentAccessDenied) << "a transport error, not an HTTP one";

    RawHttpClient client(server.url(QStringLiteral("/")).port());
    client.write("GET /never HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_FALSE(waitUntil([&] { return client.serverClosed(); }, 100));
    client.close();
    // The cut request is record 0 and the silent one record 1. value() gives a default record
    // rather than failing if the index is not there.
    ASSERT_TRUE(waitUntil([&] { return server.requests().value(1).clientClosed; }));
    EXPECT_FALSE(server.requests()[0].clientClosed);
}
