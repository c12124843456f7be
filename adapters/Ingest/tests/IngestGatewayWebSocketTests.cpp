// Workers on the gateway's WebSocket route, with Qt's client on the other end.

#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "adapters/Ingest/tests/IngestGatewayFixture.h"

#include "QuillmarCore/tests/support/ProtocolPeers.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/WebSocketFrames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::ingest::fixture;

namespace {

// A worker's end of the connection. Signals fill frames, disconnects and closeCode while the event
// loop runs, so tests wait on these fields and do not block. QWebSocket can be neither copied nor
// moved, so lists of these hold unique_ptr.
struct WorkerSocket {
    WorkerSocket()
    {
        // The socket is also the context object, so the connection goes away with it.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] {
            ++disconnects;
            closeCode = socket.closeCode();
        });
    }
    // Returns true only if the upgrade was accepted and the socket is still connected.
    bool open(quint16 port, const QString& token)
    {
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ingest/ws").arg(port)));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        socket.open(request);
        // The wait also ends on a disconnect, so a refusal need not run into the timeout. That is
        // why the state is checked once more after it.
        return quillmar::testing::waitUntil(
                   [this] { return socket.state() == QAbstractSocket::ConnectedState || disconnects > 0; })
               && socket.state() == QAbstractSocket::ConnectedState;
    }
    // Sends `text` and waits for the next answer.
    QJsonObject exchange(const QByteArray& text)
    {
        // Counted before sending, so a frame already received is not taken for the answer. On a
        // timeout the empty object makes the caller's comparison with an expected type or code
        // fail.
        const qsizetype before = frames.size();
        socket.sendTextMessage(QString::fromUtf8(text));
        if (!quillmar::testing::waitUntil([&] { return frames.size() > before; }))
            return {};
        return frames.last();
    }
    bool waitClosed() { return quillmar::testing::waitUntil([this] { return disconnects > 0; }); }

    QWebSocket socket;
    QList<QJsonObject> frames;
    int disconnects = 0;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

class IngestWebSocketRoute : public IngestGatewayTest {
protected:
    static QByteArray registerText(const QString& name)
    {
        return frameText(IngestClientFrame::Register{name, testManifest()});
    }
    // The smallest event a worker can be shown to deliver here: idle, with both optional fields
    // left out.
    static QByteArray eventText(const WorkerID& workerID)
    {
        return frameText(
            IngestClientFrame::Event{workerID, IngestEventBody{WorkerEventKind::idle(), std::nullopt, std::nullopt}});
    }
    // Sends a frame that is not answered, then a ping, so the frame was handled once the pong is in.
    static void performed(WorkerSocket& worker, const QByteArray& text)
    {
        worker.socket.sendTextMessage(QString::fromUtf8(text));
        EXPECT_EQ(worker.exchange(frameText(IngestClientFrame::Ping{})).value(u"type").toString(), u"pong");
    }
    static QString code(const QJsonObject& frame) { return frame.value(u"code").toString(); }
};

// Takes one socket through its states: unbound, bound by a register, still bound after refused
// frames, and lastly receiving a prompt. Using the same socket throughout shows that none of the
// refusals closes it.
TEST_F(IngestWebSocketRoute, ARegisteredConnectionCarriesItsWorkersFramesBothWays)
{
    WorkerSocket worker;
    ASSERT_TRUE(worker.open(port, kGatewayToken));
    const WorkerID stranger = WorkerID::random();

    // Before a register the connection owns no worker, so an event for any ID is refused. Neither
    // this nor the broken JSON below stops the register that follows.
    const QJsonObject early = worker.exchange(eventText(stranger));
    EXPECT_EQ(code(early), u"unknownWorker");
    EXPECT_EQ(early.value(u"message").toString(), u"Frame targets a worker this WS session does not own.");
    EXPECT_EQ(code(worker.exchange("{not json")), u"malformedFrame");

    const QJsonObject registered = worker.exchange(registerText(QStringLiteral("box")));
    ASSERT_EQ(registered.value(u"type").toString(), u"registered");
    EXPECT_EQ(registered.value(u"sdkVersion").toInt(), 3);
    const WorkerID workerID = *WorkerID::fromString(registered.value(u"workerID").toString());
    const auto handle = handleOf(workerID);
    // Stops the test here if the callback stored no handle, since the handle is dereferenced
    // below.
    ASSERT_TRUE(handle);

    performed(worker, eventText(workerID));
    // Exactly one: the stranger's event sent earlier did not reach this worker. Draining also
    // empties the stream for the second count further down.
    EXPECT_EQ(drain(*handle->events()).size(), 1);

    struct Case {
        const char* name;
        QByteArray text;
        QString code;
        QString message;
    };
    // Two of these rows share the code malformedFrame, so only the message shows which rule
    // refused the frame.
    const Case refusals[] = {
        {"second register", registerText(QStringLiteral("other")), u"malformedFrame"_qs,
         u"This WS connection already registered a worker."_qs},
        {"another worker's event", eventText(stranger), u"unknownWorker"_qs,
         u"Frame targets a worker this WS session does not own."_qs},
        {"authorityPinned", frameText(IngestClientFrame::AuthorityPinned{workerID, QUuid::createUuid()}),
         u"malformedFrame"_qs, u"authorityPinned belongs to a relay worker channel, not to this transport."_qs},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        const QJsonObject answer = worker.exchange(c.text);
        EXPECT_EQ(code(answer), c.code);
        EXPECT_EQ(answer.value(u"message").toString(), c.message);
    }
    // The binding stayed.
    performed(worker, eventText(workerID));
    // The stream was drained before the refusals, so a count of one means that this event arrived
    // and none of the refused frames added another.
    EXPECT_EQ(drain(*handle->events()).size(), 1);

    // Counted before sendPrompt, because waitFor runs the event loop and the prompt may arrive
    // during that call. Counting afterwards could wait for a second frame that does not come.
    const qsizetype before = worker.frames.size();
    QCoro::waitFor(handle->sendPrompt(QStringLiteral("go")));
    ASSERT_TRUE(quillmar::testing::waitUntil([&] { return worker.frames.size() > before; }));
    EXPECT_EQ(worker.frames.last().value(u"type").toString(), u"prompt");
    EXPECT_EQ(worker.frames.last().value(u"text").toString(), u"go");
}

// Ends a session from the worker's side while an approval is still open, then checks the three
// places where the end shows: liveness, the event stream and the session token.
TEST_F(IngestWebSocketRoute, ClosingTheConnectionEndsItsSession)
{
    WorkerSocket worker;
    ASSERT_TRUE(worker.open(port, kGatewayToken));
    const QJsonObject registered = worker.exchange(registerText(QStringLiteral("box")));
    const WorkerID workerID = *WorkerID::fromString(registered.value(u"workerID").toString());
    const QString sessionToken = registered.value(u"sessionToken").toString();
    // An approval request gets no direct answer, so performed sends a ping after it; once the pong
    // is in, the callback has stored the request.
    performed(worker, frameText(IngestClientFrame::RequestApproval{workerID, QUuid::createUuid(), QStringLiteral("Run"),
                                                                   QStringLiteral("make"), RiskLevel::caution,
                                                                   std::nullopt}));
    ASSERT_EQ(approvals.size(), 1);

    worker.socket.close();
    // The close handshake needs turns of the event loop on both ends, so liveness is polled and
    // not read once.
    ASSERT_TRUE(quillmar::testing::waitUntil([&] { return !gateway->isLive(workerID); }));
    EXPECT_TRUE(handleOf(workerID)->events()->isFinished());
    // The request still carries the gateway's own token, which is accepted elsewhere, so the 401
    // comes from the ended session.
    EXPECT_EQ(postFrames(sessionToken, eventText(workerID)).status, 401);
}

// A revoked worker token leaves nothing open: its WebSockets, registered or not, close and the
// sessions it registered over HTTP end with their approvals rejected.
TEST_F(IngestWebSocketRoute, ARevokedTokenClosesItsWebSocketsAndEndsItsSessions)
{
    // Two tokens, so that the second can show that revoking the first touches nothing else.
    const QString revoked = QStringLiteral("token-of-worker-r");
    const QString kept = QStringLiteral("token-of-worker-k");
    gateway->acceptToken(revoked, IngestTokenGrant::worker(QStringLiteral("r")));
    gateway->acceptToken(kept, IngestTokenGrant::worker(QStringLiteral("k")));
    WorkerSocket bound;
    ASSERT_TRUE(bound.open(port, revoked));
    const QJsonObject registered = bound.exchange(registerText(QStringLiteral("r")));
    const WorkerID workerID = *WorkerID::fromString(registered.value(u"workerID").toString());
    // Opened on the revoked token but left unregistered. It has no session, so it can be closed
    // only if the gateway also ties bare connections to their token.
    WorkerSocket unbound;
    ASSERT_TRUE(unbound.open(port, revoked));
    WorkerSocket other;
    ASSERT_TRUE(other.open(port, kept));
    const QJsonObject otherRegistered = other.exchange(registerText(QStringLiteral("k")));
    const WorkerID otherID = *WorkerID::fromString(otherRegistered.value(u"workerID").toString());

    gateway->revokeToken(revoked);
    EXPECT_TRUE(bound.waitClosed());
    EXPECT_TRUE(unbound.waitClosed());
    // The policy code tells a revoked worker apart from one whose connection was merely lost or
    // closed normally.
    EXPECT_EQ(bound.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(unbound.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_FALSE(gateway->isLive(workerID));
    EXPECT_TRUE(handleOf(workerID)->events()->isFinished());
    // The worker on the kept token is the control: its session is live, it still gets a pong, and
    // its socket saw no disconnect.
    EXPECT_TRUE(gateway->isLive(otherID));
    EXPECT_EQ(other.exchange(frameText(IngestClientFrame::Ping{})).value(u"type").toString(), u"pong");
    EXPECT_EQ(other.disconnects, 0);
}

// Checks the limits on one worker token in turn: which name it may register, how many sockets it
// may hold, and how long a socket may stay unregistered.
TEST_F(IngestWebSocketRoute, UpgradesAndRegistrationsAreBounded)
{
    // Without upgrade headers the path is no route.
    EXPECT_EQ(request("GET", "/v1/ingest/ws", {}).status, 404);

    // A worker's token registers its own name only.
    const QString tokenA = QStringLiteral("token-of-worker-a");
    gateway->acceptToken(tokenA, IngestTokenGrant::worker(QStringLiteral("a")));
    // The name b has a token of its own, so the refusal below comes from using a's token for it
    // and not from an unknown name.
    gateway->acceptToken(QStringLiteral("token-of-worker-b"), IngestTokenGrant::worker(QStringLiteral("b")));
    WorkerSocket asA;
    ASSERT_TRUE(asA.open(port, tokenA));
    EXPECT_EQ(code(asA.exchange(registerText(QStringLiteral("b")))), u"unauthorized");
    // The same socket registers after the refusal, so a wrong name neither closes nor binds the
    // connection.
    EXPECT_EQ(asA.exchange(registerText(QStringLiteral("a"))).value(u"type").toString(), u"registered");

    // At most four on one token.
    std::vector<std::unique_ptr<WorkerSocket>> open;
    // asA already holds one of the four places, so three more fill the limit and the next one is
    // refused.
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<WorkerSocket>());
        ASSERT_TRUE(open.back()->open(port, tokenA));
    }
    WorkerSocket fifth;
    EXPECT_FALSE(fifth.open(port, tokenA));

    // One that does not register in time is closed; the registered one stays.
    clock.advanceSeconds(30);
    // The time passes on the manual clock, so the limit is reached without a real wait. The closes
    // arrive once waitClosed runs the event loop.
    for (const auto& unbound : open) {
        EXPECT_TRUE(unbound->waitClosed());
        EXPECT_EQ(unbound->closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
    }
    // asA was opened before the sockets that were closed, so what kept it is its registration and
    // not its age.
    EXPECT_EQ(asA.disconnects, 0);
    EXPECT_EQ(asA.exchange(frameText(IngestClientFrame::Ping{})).value(u"type").toString(), u"pong");
}

// Fills the gateway to its total limit while staying inside the limit of four per token, so that a
// refusal can only come from the total.
TEST_F(IngestWebSocketRoute, The257thWebSocketIsRefused)
{
    std::vector<std::unique_ptr<WorkerSocket>> open;
    for (int i = 0; i < ExternalRuntimeGateway::kMaximumWebSockets; ++i) {
        // Integer division gives four sockets to each token: i = 0 to 3 use token-0, i = 4 to 7
        // use token-1. A new token is accepted at the first i of each group, before the socket
        // that needs it.
        const QString token = QStringLiteral("token-%1").arg(i / 4);
        if (i % 4 == 0)
            gateway->acceptToken(token, IngestTokenGrant::worker(QStringLiteral("worker-%1").arg(i / 4)));
        // None of these sockets registers. The manual clock is not advanced in this test, so they
        // are not closed for being late while the rest are opened.
        open.push_back(std::make_unique<WorkerSocket>());
        ASSERT_TRUE(open.back()->open(port, token)) << i;
    }
    // A token with no sockets yet, so its own limit cannot be the cause of the refusal.
    gateway->acceptToken(QStringLiteral("token-last"), IngestTokenGrant::worker(QStringLiteral("last")));
    WorkerSocket refused;
    EXPECT_FALSE(refused.open(port, QStringLiteral("token-last")));

    // A closed one makes room.
    open.front()->socket.close();
    // Waits until the close is done before the next attempt, since the place is not free while the
    // connection is still up.
    ASSERT_TRUE(open.front()->waitClosed());
    WorkerSocket admitted;
    EXPECT_TRUE(admitted.open(port, QStringLiteral("token-last")));
}

// The head of an upgrade on the gateway's route, with the gateway's token.
QByteArray upgradeHead(const QByteArray& requestLine, const QByteArray& lines)
{
    // Each line in `lines` must end with its own CRLF; the last CRLF here is the blank line that
    // ends the head.
    return requestLine + "\r\nAuthorization: Bearer " + kGatewayToken.toUtf8() + "\r\n" + lines + "\r\n";
}

// The parts are kept apart so that a test can leave out, repeat or replace one of them and keep
// the rest valid.
const QByteArray kUpgradeLines = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
const QByteArray kKeyLine = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
// Built at start-up from the constants above, so it must stay below them: objects at namespace
// scope in one file are initialised in the order of their definition.
const QByteArray kGoodHead = upgradeHead("GET /v1/ingest/ws HTTP/1.1",
                                         "Host: 127.0.0.1\r\n" + kUpgradeLines + kKeyLine + "Sec-WebSocket-Version: 13\r\n");

// Each refused row departs from a valid head in one point, so its status can be put down to that
// point. The last row is the counterpart: unusual spelling that is still a valid handshake.
TEST_F(IngestWebSocketRoute, TheUpgradeIsAnRfc6455HandshakeOrIsRefused)
{
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray version = "Sec-WebSocket-Version: 13\r\n";
    const QByteArray line = "GET /v1/ingest/ws HTTP/1.1";
    const auto key = [](const QByteArray& value) -> QByteArray { return "Sec-WebSocket-Key: " + value + "\r\n"; };
    // The key must decode to 16 bytes, which base64 writes as 24 characters ending in "==". 15
    // bytes give 20 characters, but 17 bytes also give 24, ending in one "=", so a check of the
    // text's length alone would let that row through. Without its padding the 16-byte key has 22
    // characters.
    const struct {
        const char* name;
        QByteArray head;
        int status;
    } cases[] = {
        {"version 8", upgradeHead(line, host + kUpgradeLines + kKeyLine + "Sec-WebSocket-Version: 8\r\n"), 426},
        {"no version", upgradeHead(line, host + kUpgradeLines + kKeyLine), 426},
        {"HTTP/1.0", upgradeHead("GET /v1/ingest/ws HTTP/1.0", host + kUpgradeLines + kKeyLine + version), 400},
        {"no host", upgradeHead(line, kUpgradeLines + kKeyLine + version), 400},
        {"two hosts", upgradeHead(line, host + "Host: other\r\n" + kUpgradeLines + kKeyLine + version), 400},
        {"no connection upgrade", upgradeHead(line, host + "Upgrade: websocket\r\n" + kKeyLine + version), 400},
        {"a key of 15 bytes", upgradeHead(line, host + kUpgradeLines + key(QByteArray(15, 'k').toBase64()) + version), 400},
        {"a key of 17 bytes", upgradeHead(line, host + kUpgradeLines + key(QByteArray(17, 'k').toBase64()) + version), 400},
        {"a key that is not base64", upgradeHead(line, host + kUpgradeLines + key("!!!!!!!!!!!!!!!!!!!!!!==") + version), 400},
        {"a key without its padding",
         upgradeHead(line, host + kUpgradeLines + key(QByteArray(16, 'k').toBase64(QByteArray::OmitTrailingEquals)) + version),
         400},
        {"two keys", upgradeHead(line, host + kUpgradeLines + kKeyLine + kKeyLine + version), 400},
        {"tokens in lists, in any case",
         upgradeHead(line, host + "Upgrade: WebSocket\r\nConnection: keep-alive, upgrade\r\n" + kKeyLine + version), 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillmar::testing::RawWebSocketPeer peer(port, c.head);
        EXPECT_EQ(peer.answer(), c.status);
        if (c.status == 426) {
            // A 426 has to name the version the server does speak, so that the client can try
            // again with it. The CRLF on both sides makes the match a whole header line.
            EXPECT_TRUE(peer.received().contains("\r\nSec-WebSocket-Version: 13\r\n"));
        }
        // A refusal also ends the connection; after a 101 it stays open, so that row is not waited
        // on.
        if (c.status != 101) {
            EXPECT_TRUE(peer.waitClosed());
        }
    }
}

TEST_F(IngestWebSocketRoute, FramesAreReadAndClosesAnsweredAsRfc6455Says)
{
    using quillmar::testing::clientFrame;
    using quillmar::testing::closePayload;
    // Each case gets a connection of its own, because each one ends with a close.
    for (const quillmar::testing::FramingCase& c : quillmar::testing::framingCases()) {
        SCOPED_TRACE(c.name);
        quillmar::testing::RawWebSocketPeer peer(port, kGoodHead);
        ASSERT_EQ(peer.answer(), 101);
        // A ping first, so the frames are read on a connection known to be open.
        peer.write(clientFrame(0x89, "hi"));
        // 0x89 is a final ping frame and 0x8a the final pong that answers it; 0x02 is the length
        // of "hi", sent without a mask as server frames must be.
        ASSERT_TRUE(quillmar::testing::waitUntil([&] { return peer.frames().startsWith(QByteArray("\x8a\x02hi", 4)); }));
        peer.write(c.bytes);
        // A case without an answer is one the gateway must accept without closing, so the test
        // sends its own close to end the exchange.
        if (!c.answer) {
            // Still open: a close of ours is answered with its code.
            peer.write(clientFrame(0x88, closePayload(1000)));
        }
        // Expects the case's own close payload, or the echo of 1000 where the case has none.
        // Comparing optionals makes a close that never comes a failure too.
        EXPECT_EQ(peer.waitClose(), std::optional(c.answer.value_or(closePayload(1000))));
        EXPECT_TRUE(peer.waitClosed());
    }
}

// Runs the same table through a complete client library, which shows that the closes are
// understood by a real peer and not just correct byte for byte.
TEST_F(IngestWebSocketRoute, TheWsClientSeesEachOfTheTablesClosesAsRfc6455Says)
{
    const QList<quillmar::testing::FramingCase> cases = quillmar::testing::framingCases();
    // All cases go to the client in one run, and the outcomes come back as one array in the order
    // of the table.
    const std::optional<QJsonArray> outcomes = quillmar::testing::runWsClient(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ingest/ws").arg(port)), kGatewayToken.toUtf8(),
        quillmar::testing::wsClientCases(cases));
    ASSERT_TRUE(outcomes);
    // Outcomes are matched to cases by index below, so a missing one would shift every later
    // comparison.
    ASSERT_EQ(outcomes->size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QJsonObject outcome = outcomes->at(i).toObject();
        EXPECT_EQ(outcome.value(u"code").toInt(), quillmar::testing::wsCloseCode(cases[i]));
        EXPECT_TRUE(outcome.value(u"error").isNull()) << outcome.value(u"error").toString().toStdString();
    }
}

// Python's `websockets` as the worker: a message over the cap gets the error frame, then the
// close of a message too big, which the client reads as 1009 (not the 1006 of a cut connection).
TEST_F(IngestWebSocketRoute, PythonsWebsocketsReadsTheCloseOfAMessageTooBig)
{
    // max_size=None lifts the client's own limit, so only the gateway's applies. The loop collects
    // texts until the connection closes. If no close frame came, rcvd is None and the code is
    // printed as null, which toInt reads as 0 and not 1009. A wait of more than 20 seconds raises
    // and gives a failing exit code.
    static const QString script = QStringLiteral(
        "import asyncio, json, sys, websockets\n"
        "async def main():\n"
        "    texts = []\n"
        "    async with websockets.connect(sys.argv[1], extra_headers={'Authorization': 'Bearer ' + sys.argv[2]},\n"
        "                                  max_size=None, open_timeout=20, close_timeout=20) as ws:\n"
        "        await ws.send('x' * 300000)\n"
        "        try:\n"
        "            while True:\n"
        "                texts.append(await asyncio.wait_for(ws.recv(), 20))\n"
        "        except websockets.ConnectionClosed as closed:\n"
        "            rcvd = closed.rcvd\n"
        "            print(json.dumps({'code': rcvd.code if rcvd else None, 'texts': texts}))\n"
        "asyncio.run(main())\n");
    QProcess python;
    // With -c, sys.argv[0] is "-c" itself, so the URL is argv[1] and the token argv[2].
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, QStringLiteral("ws://127.0.0.1:%1/v1/ingest/ws").arg(port), kGatewayToken});
    // Blocking is possible only for the start. Waiting for the end with waitForFinished would hold
    // up the event loop that the gateway needs to answer this client.
    ASSERT_TRUE(python.waitForStarted(30'000));
    // The gateway answers on this thread's event loop while the client runs.
    ASSERT_TRUE(quillmar::testing::waitUntil([&] { return python.state() == QProcess::NotRunning; }, 60'000));
    // A missing `websockets` module or an exception in the script ends up here, with Python's
    // error text in the failure message.
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject outcome = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    EXPECT_EQ(outcome.value(u"code").toInt(), 1009);
    const QJsonArray texts = outcome.value(u"texts").toArray();
    // One text exactly: the error frame is sent once, and nothing else comes before the close.
    ASSERT_EQ(texts.size(), 1);
    // The client printed the frame as a string inside its own JSON, so the frame has to be parsed
    // a second time.
    EXPECT_EQ(code(QJsonDocument::fromJson(texts.first().toString().toUtf8()).object()), u"frameTooLarge");
}

} // namespace
