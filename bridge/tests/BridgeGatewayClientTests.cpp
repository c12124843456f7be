// The client against its real peer, the companion's bridge approval gateway, and against a
// scripted server for the answers that gateway never gives.

#include "bridge/BridgeGatewayClient.h"

#include "adapters/Gateways/BridgeApprovalGateway.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <thread>

using namespace quillmar;
using namespace quillmar::bridge;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

// Handed to the gateway and to the clients alike, so their bearer headers match; only the clients
// built with std::nullopt differ.
const QString kToken = QStringLiteral("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// Every field but the tool is fixed, so a second query() gives the same httpBody() and can be
// compared with the bytes a server recorded. With the real gateway the tool name also picks the
// verdict.
BridgeToolCallQuery query(const QString& tool = QStringLiteral("read_file"))
{
    BridgeToolCallQuery q;
    q.workerName = QStringLiteral("alpha");
    q.serverCommand = QStringLiteral("srv");
    q.tool = tool;
    q.argumentsJSON = QStringLiteral("{}");
    q.requestID = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    return q;
}

// The client blocks: it runs on a thread of its own while this one turns the event loop.
BridgeDecision decide(HTTPBridgeGatewayClient& client, const BridgeToolCallQuery& q = query(), int timeoutMs = 20000)
{
    // Set only after `decision` is written. The polling loop reads nothing but this flag, and
    // `decision` is read after join(), so the two threads never touch it at once.
    std::atomic<bool> done{false};
    BridgeDecision decision;
    std::thread asking([&] {
        decision = client.requestDecision(q);
        done = true;
    });
    // A failed wait must still reach join(), since destroying a joinable std::thread ends the
    // process. After a timeout the join blocks, with no event loop turning, until the client gives
    // up at its own deadline.
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, timeoutMs));
    asking.join();
    return decision;
}

// Answers by tool name from inside the approval callback: "approve" and "reject" are resolved at
// once, and any other name, such as "hold", stays unanswered. Each call is recorded first, so held
// ones are listed too. The callbacks capture `this`, so an instance must stay where it was built.
struct Gateway {
    Gateway()
        : gateway(kToken, 300s, [](const QString&) { return std::optional<WorkerID>(); }, SystemClock::shared(),
                  std::make_shared<http::ConnectionBudget>(64))
    {
        gateway.setOnToolCallApproval([this](const gateways::BridgeToolCall& call) {
            calls.append(call);
            if (call.toolName == QStringLiteral("approve"))
                gateway.resolve(call.request.id, ApprovalDecision::Verdict::approve);
            else if (call.toolName == QStringLiteral("reject"))
                gateway.resolve(call.request.id, ApprovalDecision::Verdict::reject);
        });
        gateway.setOnBridgeEvent([this](const gateways::BridgeApprovalGateway::Notice& notice) { notices.append(notice); });
        // start() returns the port it listens on, so the origin can only be formed here. The
        // handlers are set before it, so no request can arrive without them.
        origin = QStringLiteral("http://127.0.0.1:%1").arg(gateway.start());
    }
    gateways::BridgeApprovalGateway gateway;
    QList<gateways::BridgeToolCall> calls;
    QList<gateways::BridgeApprovalGateway::Notice> notices;
    QString origin;
};

} // namespace

TEST(BridgeGatewayClient, DecisionsFromTheRealGateway)
{
    Gateway peer;
    HTTPBridgeGatewayClient client(peer.origin, kToken, 30);
    EXPECT_EQ(decide(client, query(QStringLiteral("approve"))), BridgeDecision::allow());
    EXPECT_EQ(decide(client, query(QStringLiteral("reject"))),
              BridgeDecision::deny(gateways::BridgeApprovalGateway::kDeniedText));
    // Asserted rather than expected, because first() on an empty list is undefined.
    ASSERT_EQ(peer.calls.size(), 2);
    EXPECT_EQ(peer.calls.first().request.title, QStringLiteral("Allow approve?"));

    // An origin with a path, a query and a fragment still asks at the root.
    HTTPBridgeGatewayClient withPath(peer.origin + QStringLiteral("/some/folder/?x=1#f"), kToken, 30);
    EXPECT_EQ(decide(withPath, query(QStringLiteral("approve"))), BridgeDecision::allow());
    HTTPBridgeGatewayClient byName(QStringLiteral("http://localhost:%1/").arg(*peer.gateway.port()), kToken, 30);
    EXPECT_EQ(decide(byName, query(QStringLiteral("approve"))), BridgeDecision::allow());

    // With no token the denial carries the gateway's own mismatch text, so it was the gateway that
    // refused and not the client.
    HTTPBridgeGatewayClient tokenless(peer.origin, std::nullopt, 30);
    EXPECT_EQ(decide(tokenless, query(QStringLiteral("approve"))),
              BridgeDecision::deny(gateways::BridgeApprovalGateway::kTokenMismatchText));
    // Approve, reject, withPath and byName make four. The call without a token was refused before
    // the approval callback and is not recorded.
    EXPECT_EQ(peer.calls.size(), 4);

    // Posted straight from the test thread, without the helper thread decide() needs: there is no
    // answer to block on, and the wait below lets the notice arrive.
    client.postEvent(BridgeEvent{BridgeScreenshotEvent{QStringLiteral("alpha"), QStringLiteral("AA/B"), QStringLiteral("image/png")}});
    ASSERT_TRUE(waitUntil([&] { return !peer.notices.isEmpty(); }));
    EXPECT_EQ(std::get<gateways::BridgeScreenshotNotice>(peer.notices.first()).base64, QStringLiteral("AA/B"));
}

TEST(BridgeGatewayClient, AHeldCallPastTheDeadlineTimesOutAndHangsUp)
{
    Gateway peer;
    // The deadline is in seconds: 0.5 here is the 500 ms that the elapsed check below measures.
    HTTPBridgeGatewayClient client(peer.origin, kToken, 0.5);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(decide(client, query(QStringLiteral("hold"))), BridgeDecision::deny(HTTPBridgeGatewayClient::kTimedOutText));
    // The lower bound shows that the client really waited instead of denying at once; the 50 ms of
    // slack allow for timers that fire a little early.
    EXPECT_GE(elapsed.elapsed(), 450);
    // The client hung up: the gateway withdraws the call rather than hold it to its deadline.
    EXPECT_TRUE(waitUntil([&] { return peer.gateway.heldCount() == 0; }));

    // The scripted peer records that the client went away without its reply.
    ScriptedHttpServer silent;
    silent.script("POST", "/v1/toolcall", ScriptedReply::never());
    HTTPBridgeGatewayClient hanging(QStringLiteral("http://127.0.0.1:%1").arg(silent.start()), kToken, 0.5);
    EXPECT_EQ(decide(hanging), BridgeDecision::deny(HTTPBridgeGatewayClient::kTimedOutText));
    // The hang-up reaches the server through the event loop some time after decide() returns, so
    // it is polled for, and the list is checked for being empty before first() is used.
    EXPECT_TRUE(waitUntil([&] { return !silent.requests().isEmpty() && silent.requests().first().clientClosed; }));

    // A zero deadline has passed before any answer can count: even a tool the gateway approves at
    // once is denied as timed out.
    HTTPBridgeGatewayClient never(peer.origin, kToken, 0);
    EXPECT_EQ(decide(never, query(QStringLiteral("approve"))), BridgeDecision::deny(HTTPBridgeGatewayClient::kTimedOutText));
}

TEST(BridgeGatewayClient, AnswersOtherThanAVerdictDeny)
{
    ScriptedHttpServer server;
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.start());
    HTTPBridgeGatewayClient client(origin, kToken, 30);
    // The error statuses carry this body too, so a client that read the body without looking at
    // the status would allow the call and fail the case.
    const QByteArray allow = R"({"decision":"allow"})";
    struct Case {
        const char* name;
        ScriptedReply reply;
        BridgeDecision expected;
    };
    // Two different denials: this one when the status is not 200 or the body breaks off, the next
    // when a complete 200 reply holds no decision that can be read.
    const BridgeDecision noAnswer = BridgeDecision::deny(HTTPBridgeGatewayClient::kNoAnswerText);
    const BridgeDecision unreadable = BridgeDecision::deny(BridgeDecision::kUnreadableText);
    // The oversized body is valid JSON that says allow: 27 bytes before the padding, 1048576 of
    // padding and 2 after it, 29 over the limit. Only its size can make it unreadable.
    const Case cases[] = {
        {"401", ScriptedReply::text(401, allow, "application/json"), noAnswer},
        {"403", ScriptedReply::text(403, allow, "application/json"), noAnswer},
        {"404", ScriptedReply::text(404, allow, "application/json"), noAnswer},
        {"500", ScriptedReply::text(500, allow, "application/json"), noAnswer},
        {"200 empty", ScriptedReply::text(200, {}, "application/json"), unreadable},
        {"200 allow", ScriptedReply::text(200, allow, "application/json"), BridgeDecision::allow()},
        {"a cut body", ScriptedReply::cut(200, allow, 5), noAnswer},
        {"a body over 1 MiB", ScriptedReply::text(200, R"({"decision":"allow","pad":")" + QByteArray(1024 * 1024, 'x') + "\"}",
                                                  "application/json"),
         unreadable},
    };
    // Each request takes the next reply.
    for (const Case& c : cases)
        server.script("POST", "/v1/toolcall", c.reply);
    // Replies are matched to cases by order alone, so both loops must walk the same array and each
    // decide() must send exactly one request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide(client), c.expected);
    }
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().header("authorization"), "Bearer " + kToken.toUtf8());
    EXPECT_EQ(requests.first().body, query().httpBody());

    // The scripted replies are used up by now, so the decision is ignored; only the recorded
    // target and the missing header matter.
    HTTPBridgeGatewayClient tokenless(origin + QStringLiteral("/deep/path"), std::nullopt, 30);
    (void)decide(tokenless);
    EXPECT_EQ(server.requests().last().target, "/v1/toolcall");
    EXPECT_FALSE(server.requests().last().header("authorization"));
}

TEST(BridgeGatewayClient, AReplyWithMoreThanOneReadingDeniesAndTheNextIsRead)
{
    // Each connection takes the next reply as it stands, once its request is in.
    QList<QByteArray> replies;
    // A bare socket server, since the replies below have repeated or conflicting headers that must
    // go out byte for byte.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        // Taken when the connection opens and captured by value, so refilling `replies` for the
        // next case cannot change an answer already assigned.
        const QByteArray reply = replies.isEmpty() ? QByteArray() : replies.takeFirst();
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received, reply] {
            received->append(socket->readAll());
            const qsizetype end = received->indexOf("\r\n\r\n");
            const qsizetype length = received->indexOf("Content-Length: ");
            if (end < 0 || length < 0)
                return;
            // "Content-Length: " is 16 characters long. For "Content-Length: 20\r" found at 0, the
            // '\r' is at 18, so mid(16, 2) gives "20".
            const qsizetype declared = received->mid(length + 16, received->indexOf('\r', length) - length - 16).toLongLong();
            // The request may arrive in several pieces. The reply waits for the header, its 4-byte
            // blank-line ending and the declared body, so the socket is not closed on a client
            // still sending.
            if (received->size() < end + 4 + declared)
                return;
            socket->write(reply);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    HTTPBridgeGatewayClient client(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), kToken, 30);
    const auto reply = [](const QByteArray& head, const QByteArray& body) -> QByteArray {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + head + "Connection: close\r\n\r\n" + body;
    };
    const auto withLength = [&](const QByteArray& body) -> QByteArray {
        return reply("Content-Length: " + QByteArray::number(body.size()) + "\r\n", body);
    };
    const QByteArray allow = R"({"decision":"allow"})";
    // 40 bytes, two 20-byte decisions back to back: under "two lengths", 20 would frame one valid
    // allow and 40 both of them, so the reply has two readings.
    const QByteArray allowAndMore = allow + QByteArray(R"({"decision":"allow"})");
    struct Case {
        const char* name;
        QByteArray reply;
    };
    const Case cases[] = {
        {"the decision twice", withLength(R"({"decision":"deny","decision":"allow"})")},
        {"the decision twice once escaped", withLength(R"({"decision":"deny","d\u0065cision":"allow"})")},
        {"a lone surrogate", withLength(R"({"decision":"allow","reason":"\ud800"})")},
        {"two lengths", reply("Content-Length: 40\r\nContent-Length: 20\r\n", allowAndMore)},
        {"two equal lengths", reply("Content-Length: 20\r\ncontent-length: 20\r\n", allow)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain allow that follows shows that a refused reply leaves nothing behind in the
        // client to spoil its next request.
        replies = {c.reply, withLength(allow)};
        EXPECT_EQ(decide(client), BridgeDecision::deny(BridgeDecision::kUnreadableText));
        EXPECT_EQ(decide(client), BridgeDecision::allow());
    }
}

TEST(BridgeGatewayClient, OnlyALoopbackHttpOriginIsAsked)
{
    // A closed port: the default denial at once, not after the deadline.
    quint16 closed = 0;
    {
        // Listening briefly finds a free port; leaving the scope closes it, so a later connection
        // there is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    HTTPBridgeGatewayClient refused(QStringLiteral("http://127.0.0.1:%1").arg(closed), kToken, 30);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(decide(refused), BridgeDecision::deny(HTTPBridgeGatewayClient::kNoAnswerText));
    // Far below the client's 30 s deadline, so a client that sat out its deadline on a refused
    // connection would fail.
    EXPECT_LT(elapsed.elapsed(), 5000);

    ScriptedHttpServer server;
    const quint16 port = server.start();
    // All but the first and the empty origin carry the live server's port, so a request sent in
    // spite of the check could show up in its list.
    for (const QString& origin :
         {QStringLiteral("http://example.invalid/"), QStringLiteral("https://127.0.0.1:%1").arg(port),
          QStringLiteral("http://user:pw@127.0.0.1:%1").arg(port), QStringLiteral("http://127.0.0.2:%1").arg(port),
          QStringLiteral("http://0.0.0.0:%1").arg(port), QStringLiteral("127.0.0.1:%1").arg(port), QString(),
          QStringLiteral("http://127.0.0.1.example.invalid:%1").arg(port)}) {
        HTTPBridgeGatewayClient client(origin, kToken, 30);
        EXPECT_EQ(decide(client), BridgeDecision::deny(HTTPBridgeGatewayClient::kURLInvalidText))
            << origin.toStdString();
        client.postEvent(BridgeEvent{BridgePinViolationEvent{}});
    }
    // postEvent() reports nothing back, so the event loop gets some turns in which a stray event
    // could go out before the list is checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing was sent";

    // Nothing needs to listen on ::1: getting the no-answer text instead of the invalid-URL text
    // shows that the origin was accepted.
    HTTPBridgeGatewayClient ipv6(QStringLiteral("http://[::1]:%1").arg(closed), kToken, 30);
    EXPECT_EQ(decide(ipv6), BridgeDecision::deny(HTTPBridgeGatewayClient::kNoAnswerText));
}

TEST(BridgeGatewayClient, EventsInFlightAreBounded)
{
    ScriptedHttpServer server;
    // Events that are never answered stay in flight, so no place is freed for the last four of the
    // twelve.
    server.script("POST", "/v1/event", ScriptedReply::never());
    HTTPBridgeGatewayClient client(QStringLiteral("http://127.0.0.1:%1").arg(server.start()), kToken, 30);
    for (int i = 0; i < 12; ++i)
        client.postEvent(BridgeEvent{BridgePinViolationEvent{QStringLiteral("w"), QStringLiteral("t%1").arg(i), {}, {}}});
    // This 8 must not exceed kEventsAtOnce, or the wait fails. The 300 ms after it give a surplus
    // event time to arrive before the exact count is checked.
    ASSERT_TRUE(server.waitForRequests(8));
    (void)waitUntil([] { return false; }, 300);
    EXPECT_EQ(server.requests().size(), HTTPBridgeGatewayClient::kEventsAtOnce);
}
