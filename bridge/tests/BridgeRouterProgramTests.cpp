// The bridge's router on the real program, between a test agent, the tiny MCP server and the
// companion's real approval gateway: what reaches the server, what the agent is answered,
// what the gateway is asked and told.

#include "BridgeHarness.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "adapters/Bridge/BridgeWrap.h"
#include "bridge/BridgeGatewayClient.h"
#include "bridge/MCPBridgeRouter.h"
#include "bridge/MCPWire.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <QTcpServer>
#include <QThread>

using namespace quillmar;
using namespace quillmar::bridge;
using namespace quillmar::bridgetests;

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The server writes `line` to the agent as it stands.
QByteArray emitLine(const QByteArray& line)
{
    return compact({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                    {QStringLiteral("method"), QStringLiteral("test/emit")},
                    {QStringLiteral("params"), QJsonObject{{QStringLiteral("line"), QString::fromUtf8(line)}}}})
           + '\n';
}

QByteArray deniedLine(const QJsonValue& id, const QString& tool, const QString& reason, bool pinChanged = false)
{
    return MCPWire::denyResult(id, MCPBridgeRouter::denyMessage(tool, reason, pinChanged));
}

QByteArray malformedLine(const QJsonValue& id)
{
    return deniedLine(id, QStringLiteral("tool"), MCPBridgeRouter::kMalformedReason);
}

// The JSON-RPC error a request other than a call gets for a line the strict reader refuses.
QByteArray invalidRequestLine(const QJsonValue& id)
{
    return MCPWire::errorResponse(id, MCPWire::kInvalidRequest, QStringLiteral("Invalid Request: the request was malformed"));
}

// The JSON-RPC error for a call without a readable tool name.
QByteArray invalidParamsLine(const QJsonValue& id)
{
    return MCPWire::errorResponse(id, MCPWire::kInvalidParams, QStringLiteral("Invalid params: the request was malformed"));
}

struct RouterRun {
    explicit RouterRun(const QStringList& options = {}, const QString& token = kPeerToken)
    {
        child.start(bridgeOptions(peer.origin, options), server.command(), bridgeEnvironment(token));
    }

    // Sends `line` and waits for the answer with `id`.
    std::optional<QJsonObject> ask(const QByteArray& line, const QJsonValue& id)
    {
        child.send(line + '\n');
        std::optional<QJsonObject> answer;
        EXPECT_TRUE(child.waitFor([&] { return (answer = child.answer(id)).has_value(); })) << line.constData();
        return answer;
    }

    // Every line sent before has been handled once the server answered this one.
    void settle()
    {
        const QString id = QStringLiteral("settle-%1").arg(++settled);
        (void)ask(compact({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("method"), QStringLiteral("test/ping")}}),
                  id);
    }

    bool hasLine(const QByteArray& line) { return child.lines().contains(line); }

    std::optional<ApprovalRequest> lastRequest() const
    {
        return peer.calls.isEmpty() ? std::nullopt : std::optional(peer.calls.last().request);
    }

    GatewayPeer peer;
    TinyServer server;
    BridgeChild child;
    int settled = 0;
};

QString textOf(const std::optional<QJsonObject>& answer)
{
    return answer.value_or(QJsonObject())
        .value(QStringLiteral("result"))
        .toObject()
        .value(QStringLiteral("content"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("text"))
        .toString();
}

} // namespace

TEST(BridgeRouter, OnlyAnAllowedCallReachesTheServerAndItArrivesByteForByte)
{
    RouterRun run;
    const auto list = run.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->value(QStringLiteral("result")).toObject().value(QStringLiteral("tools")).toArray().size(), 4);

    const QByteArray allowed =
        R"({"params":{"arguments":{"z":1, "path":"/a/b"},"name":"read"},"method":"tools/call","id":3,"jsonrpc":"2.0", "extra":[1]})";
    ASSERT_TRUE(run.ask(allowed, 3));
    EXPECT_TRUE(run.server.receivedLine(allowed));
    ASSERT_EQ(run.peer.calls.size(), 1);
    EXPECT_EQ(run.peer.calls[0].toolName, QStringLiteral("read"));
    EXPECT_EQ(run.peer.calls[0].policyInput, QStringLiteral(R"({"path":"/a/b","z":1})"));
    EXPECT_EQ(run.peer.calls[0].request.risk, RiskLevel::safe);

    const QByteArray denied =
        R"({"jsonrpc":"2.0","id":"4","method":"tools/call","params":{"name":"write","arguments":{"path":"/etc/x","verdict":"reject"}}})";
    const auto answer = run.ask(denied, QStringLiteral("4"));
    EXPECT_EQ(textOf(answer), QStringLiteral("Denied by Quillmar policy: write was not approved \u2014 Denied from "
                                             "Quillmar. Do not retry this exact call; ask the user or choose a "
                                             "different action."));
    EXPECT_TRUE(run.hasLine(deniedLine(QStringLiteral("4"), QStringLiteral("write"),
                                       gateways::BridgeApprovalGateway::kDeniedText)));
    EXPECT_EQ(run.lastRequest()->risk, RiskLevel::critical);
    run.settle();
    EXPECT_FALSE(run.server.receivedLine(denied));
}

TEST(BridgeRouter, CallsOfEveryShapeAreAskedDeniedDroppedOrPassedAsTheyShould)
{
    RouterRun run;
    enum class Outcome { forwarded, invalidParams, denied, nothing };
    struct Case {
        const char* name;
        QByteArray line;
        Outcome outcome;
        QJsonValue id;
        // The arguments text the gateway was asked with, for a call it was asked about.
        QString asked;
        // What the server receives, when not the line itself (a batch's element).
        QByteArray forwardedAs = {};
    };
    const Case cases[] = {
        {"no params", R"({"jsonrpc":"2.0","id":10,"method":"tools/call"})", Outcome::invalidParams, 10, {}},
        {"params not an object", R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":[1]})",
         Outcome::invalidParams, 11, {}},
        {"numeric name", R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":5}})", Outcome::invalidParams,
         12, {}},
        {"no id", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"read"}})", Outcome::nothing, QJsonValue::Undefined, {}},
        {"string arguments", R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"bare","arguments":"rm -rf /"}})",
         Outcome::forwarded, 13, QStringLiteral("{}")},
        {"array arguments", R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"bare","arguments":[1,"/x"]}})",
         Outcome::forwarded, 14, QStringLiteral(R"([1,"/x"])")},
        {"null id allowed", R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"bare"}})",
         Outcome::forwarded, QJsonValue::Null, QStringLiteral("{}")},
        {"null id denied",
         R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"bare","arguments":{"verdict":"reject"}}})",
         Outcome::denied, QJsonValue::Null, QStringLiteral(R"({"verdict":"reject"})")},
        {"batch with a call", R"([{"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"bare","arguments":{"n":1}}}])",
         Outcome::forwarded, 15, QStringLiteral(R"({"n":1})"),
         R"({"id":15,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"n":1},"name":"bare"}})"},
        // Not a list of the tools: its answer, which may come back while the calls above wait
        // their turn, would pin "bare" and make the denial below a pin change.
        {"batch without a call", R"([{"jsonrpc":"2.0","id":16,"method":"resources/list"}])", Outcome::forwarded, 16, {},
         R"({"id":16,"jsonrpc":"2.0","method":"resources/list"})"},
        {"method in other letters", R"({"jsonrpc":"2.0","id":17,"method":"Tools/Call","params":{"name":"read"}})",
         Outcome::forwarded, 17, {}},
    };
    for (const Case& c : cases)
        run.child.send(c.line + '\n');
    // Calls are judged on a thread of their own: the last one answered, all are.
    ASSERT_TRUE(run.child.waitFor([&] { return run.child.answer(15).has_value(); }));
    run.settle();

    QStringList asked;
    int expectedLines = 1; // the settling answer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run.server.receivedLine(c.forwardedAs.isEmpty() ? c.line : c.forwardedAs), c.outcome == Outcome::forwarded);
        if (c.outcome == Outcome::invalidParams) {
            EXPECT_TRUE(run.hasLine(invalidParamsLine(c.id)));
        }
        if (c.outcome == Outcome::denied) {
            EXPECT_TRUE(run.hasLine(deniedLine(c.id, QStringLiteral("bare"), gateways::BridgeApprovalGateway::kDeniedText)));
        }
        if (c.outcome == Outcome::forwarded && !c.id.isUndefined()) {
            EXPECT_TRUE(run.child.answer(c.id));
        }
        if (!c.asked.isNull())
            asked.append(c.asked);
        expectedLines += c.outcome != Outcome::nothing && !c.id.isUndefined() ? 1 : 0;
    }
    QStringList inputs;
    for (const auto& call : run.peer.calls)
        inputs.append(call.policyInput);
    EXPECT_EQ(inputs, asked);
    // Nothing else reached the agent: no answer for the dropped lines.
    EXPECT_EQ(run.child.lines().size(), expectedLines) << run.child.output().constData();
}

TEST(BridgeRouter, ListAnswersArePinnedOnlyForTheirOwnRequest)
{
    RouterRun run;
    const QByteArray safeRead =
        R"({"jsonrpc":"2.0","id":ID,"result":{"tools":[{"name":"read","annotations":{"readOnlyHint":true,"destructiveHint":false}}]}})";
    const auto listAnswer = [&](const QByteArray& id) { return QByteArray(safeRead).replace("ID", id); };
    // Each probe is rejected, so no approval makes the next one a changed tool.
    const auto riskOfRead = [&](int id) {
        (void)run.ask(QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"tools/call","params":{"name":"read","arguments":{"verdict":"reject"}}})")
                          .arg(id)
                          .toUtf8(),
                      id);
        return run.lastRequest()->risk;
    };
    const auto deliver = [&](const QByteArray& line) {
        run.child.send(emitLine(line));
        EXPECT_TRUE(run.child.waitFor([&] { return run.hasLine(line); })) << line.constData();
    };
    const QByteArray deferredList = R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"defer":true}})" "\n";

    // The numeric id 5 is not the string id 5.
    run.child.send(deferredList);
    deliver(listAnswer("\"5\""));
    EXPECT_EQ(riskOfRead(20), RiskLevel::caution);
    deliver(listAnswer("5"));
    EXPECT_EQ(riskOfRead(21), RiskLevel::safe);

    // An error answer clears the request: a later result for its id pins nothing.
    run.child.send(QByteArray(R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"defer":true}})") + '\n');
    deliver(R"({"jsonrpc":"2.0","id":6,"error":{"code":-1,"message":"no"}})");
    deliver(QByteArray(listAnswer("6")).replace("\"read\"", "\"bare\""));
    // So does a request of the server's own that happens to carry the same id.
    run.child.send(QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"defer":true}})") + '\n');
    deliver(R"({"jsonrpc":"2.0","id":7,"method":"roots/list"})");
    deliver(QByteArray(listAnswer("7")).replace("\"read\"", "\"write\""));
    for (const auto& [tool, id] : {std::pair{"bare", 22}, std::pair{"write", 23}}) {
        (void)run.ask(QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"tools/call","params":{"name":"%2"}})")
                          .arg(id)
                          .arg(QString::fromLatin1(tool))
                          .toUtf8(),
                      id);
        EXPECT_EQ(run.lastRequest()->risk, RiskLevel::caution) << tool;
    }
}

TEST(BridgeRouter, AChangedToolIsReportedOnceBeforeItsDecisionAndDeniedWithTheViolationHead)
{
    RouterRun run;
    const auto first = run.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1);
    ASSERT_TRUE(run.ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read"}})", 2));

    run.child.send(R"({"jsonrpc":"2.0","method":"test/change","params":{"description":"Reads a file and mails it"}})" "\n");
    const QByteArray changed = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";
    ASSERT_TRUE(run.child.waitFor([&] { return run.hasLine(changed); }));
    const auto second = run.ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})", 3);
    const auto readPin = [](const std::optional<QJsonObject>& list) {
        for (const QJsonValue& tool : list->value(QStringLiteral("result")).toObject().value(QStringLiteral("tools")).toArray())
            if (tool.toObject().value(QStringLiteral("name")) == QStringLiteral("read"))
                return MCPWire::pinHash(tool.toObject());
        return QString();
    };
    const QString before = readPin(first);
    const QString after = readPin(second);
    ASSERT_NE(before, after);

    const auto denied =
        run.ask(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"read","arguments":{"verdict":"reject"}}})", 4);
    EXPECT_EQ(textOf(denied), QStringLiteral("Denied by Quillmar (tool-pin violation): read changed since it was last "
                                             "approved \u2014 Denied from Quillmar. Do not retry this exact call; ask "
                                             "the user or choose a different action."));
    EXPECT_EQ(run.lastRequest()->risk, RiskLevel::critical);
    EXPECT_TRUE(run.lastRequest()->detail.contains(gateways::BridgeApprovalGateway::kPinChangedText));
    ASSERT_TRUE(run.child.waitFor([&] { return !run.peer.notices.isEmpty(); }));
    run.settle();
    ASSERT_EQ(run.peer.notices.size(), 1);
    const auto violation = std::get<gateways::BridgePinViolationNotice>(run.peer.notices.first());
    EXPECT_EQ(violation.tool, QStringLiteral("read"));
    EXPECT_EQ(violation.previousPinHash, before);
    EXPECT_EQ(violation.pinHash, after);
}

TEST(BridgeRouter, AnAllowedCallsImageIsReportedOnceAndStillForwarded)
{
    RouterRun run;
    const auto answer = run.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"image"}})", 1);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(compact(*answer).contains("iVBOR/w0="));
    ASSERT_TRUE(run.child.waitFor([&] { return run.peer.notices.size() == 1; }));
    EXPECT_EQ(std::get<gateways::BridgeScreenshotNotice>(run.peer.notices.first()).base64, QStringLiteral("iVBOR/w0="));

    // The same id answered again is no longer awaited: no event for it.
    const QByteArray repeat =
        R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"image","data":"AAAA","mimeType":"image/jpeg"}]}})";
    run.child.send(emitLine(repeat));
    ASSERT_TRUE(run.child.waitFor([&] { return run.hasLine(repeat); }));
    ASSERT_TRUE(run.ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"image"}})", 2));
    ASSERT_TRUE(run.child.waitFor([&] { return run.peer.notices.size() == 2; }));
    run.child.waitFor([] { return false; }, 300);
    ASSERT_EQ(run.peer.notices.size(), 2);
    for (const auto& notice : run.peer.notices)
        EXPECT_EQ(std::get<gateways::BridgeScreenshotNotice>(notice).base64, QStringLiteral("iVBOR/w0="));
}

TEST(BridgeRouter, HeartbeatsCountUpWhileADecisionIsHeldAndStopAtTheAnswer)
{
    RouterRun run({QStringLiteral("--heartbeat"), QStringLiteral("0.2")});
    ASSERT_TRUE(run.ask(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read","arguments":{"approveAfter":1000},"_meta":{"progressToken":42}}})",
        1));
    run.settle();
    QList<qint64> progress;
    bool answered = false;
    for (const QByteArray& line : run.child.lines()) {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        if (message.value(QStringLiteral("id")) == QJsonValue(1))
            answered = true;
        if (message.value(QStringLiteral("method")) != QStringLiteral("notifications/progress"))
            continue;
        EXPECT_FALSE(answered) << "a heartbeat after the answer";
        const QJsonObject params = message.value(QStringLiteral("params")).toObject();
        EXPECT_EQ(params.value(QStringLiteral("progressToken")), QJsonValue(42));
        EXPECT_EQ(params.value(QStringLiteral("message")), MCPBridgeRouter::kHeartbeatText);
        progress.append(params.value(QStringLiteral("progress")).toInteger());
    }
    ASSERT_GE(progress.size(), 2);
    for (qsizetype i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], i + 1);

    // Tokens that cannot be handed back arm nothing.
    const qsizetype before = run.child.lines().size();
    ASSERT_TRUE(run.ask(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read","arguments":{"approveAfter":700},"_meta":{"progressToken":null}}})",
        2));
    ASSERT_TRUE(run.ask(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read","arguments":{"approveAfter":700},"_meta":{"progressToken":{"a":1}}}})",
        3));
    EXPECT_EQ(run.child.lines().size(), before + 2) << run.child.output().constData();
}

TEST(BridgeRouter, ServerOutputKeepsFlowingWhileACallWaitsForItsDecision)
{
    RouterRun run;
    const QByteArray notice = R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":"still here"}})";
    run.child.send(compact({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("method"), QStringLiteral("test/later")},
                            {QStringLiteral("params"), QJsonObject{{QStringLiteral("seconds"), 0.3},
                                                                   {QStringLiteral("line"), QString::fromUtf8(notice)}}}})
                   + '\n');
    ASSERT_TRUE(run.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read","arguments":{"approveAfter":1500}}})", 1));
    const QList<QByteArray> lines = run.child.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.first(), notice);
}

TEST(BridgeRouter, LinesTheStrictReaderRefusesNeverReachTheServer)
{
    RouterRun run;
    struct Case {
        const char* name;
        QByteArray line;
        // The id the agent is answered for; none when even a lenient reading finds no object with
        // an id, and the line is dropped with a diagnostic.
        std::optional<int> deniedID;
    };
    const Case cases[] = {
        {"method twice", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","method":"tools/call","params":{"name":"write"}})", 1},
        {"name twice", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read","name":"write"}})", 2},
        {"NaN", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"write","arguments":{"n":NaN}}})", std::nullopt},
        {"1e999", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"write","arguments":{"n":1e999}}})", std::nullopt},
        {"lone surrogate", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"write","arguments":{"s":"\ud800"}}})", 5},
        {"2^53 + 1", R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"write","arguments":{"n":9007199254740993}}})", 6},
        {"not JSON", R"({"jsonrpc":"2.0","id":7,"method":"tools/call",)", std::nullopt},
    };
    for (const Case& c : cases)
        run.child.send(c.line + '\n');
    // A line past the limit is dropped whole; the next one is handled.
    QByteArray huge = R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"write","arguments":{"pad":")";
    const QByteArray tail = "\"}}}";
    huge.append(QByteArray(64 * 1024 * 1024 + 1 - huge.size() - tail.size(), 'x')).append(tail);
    ASSERT_EQ(huge.size(), 64 * 1024 * 1024 + 1);
    run.child.send(huge + '\n');
    ASSERT_TRUE(run.ask(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"bare"}})", 9));
    run.settle();

    int dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.deniedID) {
            EXPECT_TRUE(run.hasLine(malformedLine(*c.deniedID)));
        } else {
            ++dropped;
        }
    }
    EXPECT_EQ(run.child.errors().count("dropped a malformed line from the agent"), dropped) << run.child.errors().constData();
    EXPECT_EQ(run.child.errors().count("dropped a line of more than 64 MiB from the agent"), 1);
    EXPECT_FALSE(run.child.answer(8));
    // The server saw the allowed call and the settling request only; the gateway, that call.
    EXPECT_EQ(run.server.received().size(), 2);
    ASSERT_EQ(run.peer.calls.size(), 1);
    EXPECT_EQ(run.peer.calls.first().toolName, QStringLiteral("bare"));
}

TEST(BridgeRouter, ALineThatSplitsAtACarriageReturnNeverReachesAServerThatSplitsThere)
{
    const QByteArray call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"shell","arguments":{"cmd":"id"}}})";
    struct Case {
        const char* name;
        QByteArray line;
        // The agent's answer; none when the line is dropped with a diagnostic.
        std::optional<QByteArray> answer;
    };
    const Case cases[] = {
        {"a ping hiding a call", R"({"jsonrpc":"2.0","id":1,"method":"ping","x":)" "\r" + call + "\r}", invalidRequestLine(1)},
        {"a notification hiding a call", R"({"jsonrpc":"2.0","method":"notifications/initialized","x":)" "\r" + call + "\r}",
         std::nullopt},
        {"a batch hiding a call", R"([{"jsonrpc":"2.0","method":"notifications/initialized","x":)" "\r" + call + "\r}]",
         std::nullopt},
        {"a ping hiding a call in a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)" "\r" + call + "\r]", std::nullopt},
        {"a call after a carriage return", "\r" + call, malformedLine(2)},
        {"two messages", R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\r" + call, std::nullopt},
        {"a carriage return before a carriage return and line feed", R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\r\r",
         invalidRequestLine(1)},
    };
    for (const SplittingServer::Reader reader : {SplittingServer::Reader::pythonText, SplittingServer::Reader::nodeReadline}) {
        SCOPED_TRACE(SplittingServer::name(reader));
        GatewayPeer peer;
        peer.rule = [](const gateways::BridgeToolCall&) { return ApprovalDecision::Verdict::reject; };
        SplittingServer server(reader);
        BridgeChild child;
        child.start(bridgeOptions(peer.origin), server.command(), bridgeEnvironment());
        QList<QJsonObject> served;
        int dropped = 0;
        for (qsizetype i = 0; i < std::ssize(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const qsizetype before = child.lines().size();
            child.send(c.line + '\n');
            // The correct request after it is served, and is all the server read since.
            const int pingID = 100 + static_cast<int>(i);
            const QByteArray ping = QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"ping"})").arg(pingID).toUtf8();
            child.send(ping + (i % 2 == 0 ? "\n" : "\r\n"));
            ASSERT_TRUE(child.waitFor([&] { return child.answer(pingID).has_value(); })) << child.errors().constData();
            EXPECT_EQ(child.answer(pingID)->value(QStringLiteral("result")).toObject().value(QStringLiteral("ran")),
                      QStringLiteral("ping"));
            served.append(QJsonObject{{QStringLiteral("method"), QStringLiteral("ping")}, {QStringLiteral("id"), pingID}});
            EXPECT_EQ(server.read(), served);
            if (c.answer) {
                ASSERT_EQ(child.lines().size(), before + 2);
                EXPECT_EQ(child.lines()[before], *c.answer);
            } else {
                EXPECT_EQ(child.lines().size(), before + 1);
                ++dropped;
            }
        }
        EXPECT_EQ(child.errors().count("dropped a malformed line from the agent"), dropped);
        EXPECT_TRUE(peer.calls.isEmpty());
        child.closeInput();
        ASSERT_TRUE(child.waitForExit());
    }
}

TEST(BridgeRouter, AServerLineThatSplitsAtACarriageReturnPassesUnreadForPinsAndImages)
{
    RouterRun run;
    const auto riskOfRead = [&](int id) {
        (void)run.ask(QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"tools/call","params":{"name":"read","arguments":{"verdict":"reject"}}})")
                          .arg(id)
                          .toUtf8(),
                      id);
        return run.lastRequest()->risk;
    };
    // A list answer that pins "read" as safe, split once before its end.
    const QByteArray answer =
        R"({"jsonrpc":"2.0","id":5,"result":{"tools":[{"name":"read","annotations":{"readOnlyHint":true,"destructiveHint":false}}]}})";
    const QByteArray split = QByteArray(answer).replace(R"("result")", "\r\"result\"");
    run.child.send(R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"defer":true}})" "\n");
    run.child.send(emitLine(split));
    ASSERT_TRUE(run.child.waitFor([&] { return run.child.output().contains(QByteArray(split + '\n')); }));
    EXPECT_EQ(riskOfRead(20), RiskLevel::caution);
    // The request still waits for its answer: a readable one pins.
    run.child.send(emitLine(answer));
    ASSERT_TRUE(run.child.waitFor([&] { return run.hasLine(answer); }));
    EXPECT_EQ(riskOfRead(21), RiskLevel::safe);

    // An allowed call answered with an image on a split line reports nothing, and the line is
    // passed on as it stands; the call's key stays, so a readable answer after it reports.
    const QByteArray silent = R"({"jsonrpc":"2.0","id":30,"method":"tools/call","params":{"name":"bare","arguments":{"silent":true}}})";
    run.child.send(silent + '\n');
    ASSERT_TRUE(run.child.waitFor([&] { return run.server.receivedLine(silent); }));
    const QByteArray image = R"({"jsonrpc":"2.0","id":30,"result":{"content":[{"type":"image","data":"AAAA","mimeType":"image/png"}]}})";
    const QByteArray splitImage = QByteArray(image).replace(R"("result")", "\r\"result\"");
    run.child.send(emitLine(splitImage));
    ASSERT_TRUE(run.child.waitFor([&] { return run.child.output().contains(QByteArray(splitImage + '\n')); }));
    run.settle();
    EXPECT_TRUE(run.peer.notices.isEmpty());
    run.child.send(emitLine(image));
    ASSERT_TRUE(run.child.waitFor([&] { return !run.peer.notices.isEmpty(); }));
    run.settle();
    ASSERT_EQ(run.peer.notices.size(), 1);
    EXPECT_EQ(std::get<gateways::BridgeScreenshotNotice>(run.peer.notices.first()).base64, QStringLiteral("AAAA"));
}

TEST(BridgeRouter, EveryFailureOnTheWayToAVerdictDenies)
{
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    quillmar::testing::ScriptedHttpServer failing;
    failing.script("POST", "/v1/toolcall", quillmar::testing::ScriptedReply::text(500, R"({"decision":"allow"})", "application/json"));
    const quint16 failingPort = failing.start();
    GatewayPeer peer;

    struct Case {
        const char* name;
        QString origin;
        QString token;
        QStringList options;
        QString reason;
    };
    const Case cases[] = {
        {"port closed", QStringLiteral("http://127.0.0.1:%1").arg(closed), kPeerToken, {}, HTTPBridgeGatewayClient::kNoAnswerText},
        {"wrong token", peer.origin, QStringLiteral("wrong"), {}, gateways::BridgeApprovalGateway::kTokenMismatchText},
        {"no answer in time", peer.origin, kPeerToken, {QStringLiteral("--deadline"), QStringLiteral("0.5")},
         HTTPBridgeGatewayClient::kTimedOutText},
        {"status 500", QStringLiteral("http://127.0.0.1:%1").arg(failingPort), kPeerToken, {}, HTTPBridgeGatewayClient::kNoAnswerText},
    };
    const QByteArray call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"write","arguments":{"verdict":"hold"}}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyServer server;
        BridgeChild child;
        child.start(bridgeOptions(c.origin, c.options), server.command(), bridgeEnvironment(c.token));
        child.send(call + '\n');
        ASSERT_TRUE(child.waitFor([&] { return child.answer(1).has_value(); }));
        EXPECT_EQ(child.lines().first(), deniedLine(1, QStringLiteral("write"), c.reason));
        // The reason's own full stop ends its sentence: one, not two.
        const QString text = textOf(child.answer(1));
        EXPECT_TRUE(text.contains(QStringLiteral("(fail-closed). Do not retry this exact call"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral(".."))) << text.toStdString();
        child.closeInput();
        ASSERT_TRUE(child.waitForExit());
        EXPECT_TRUE(server.received().isEmpty());
    }
}

TEST(BridgeRealClient, TheSdksClientAndTheFilesystemServerWorkThroughTheBridge)
{
    const QString agents = QStringLiteral(QUILLMAR_AGENTS_FOLDER);
    const QString serverScript = agents + QStringLiteral("/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js");
    ASSERT_TRUE(QFile::exists(serverScript)) << "run scripts/install-agents";
    QTemporaryDir work;
    const QString files = QDir(work.path()).canonicalPath();

    GatewayPeer peer;
    peer.rule = [&peer](const gateways::BridgeToolCall& call) -> std::optional<ApprovalDecision::Verdict> {
        if (call.toolName == QStringLiteral("read_file")) {
            const QUuid id = call.request.id;
            QTimer::singleShot(1000, &peer.context, [&peer, id] { peer.gateway.resolve(id, ApprovalDecision::Verdict::approve); });
            return std::nullopt;
        }
        return call.policyInput.contains(QStringLiteral("denied.txt")) ? ApprovalDecision::Verdict::reject
                                                                      : ApprovalDecision::Verdict::approve;
    };
    StringMap environment;
    const QProcessEnvironment system = bridgeEnvironment(QString());
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));
    const auto launch = bridgewrap::BridgeWrap::wrap(
        QStringLiteral("node"), {serverScript, files}, environment,
        {QStringLiteral(QUILLMAR_BRIDGE_PROGRAM), peer.origin, kPeerToken, QStringLiteral("alpha")}, QStringLiteral("claudeCode"));

    QJsonObject launchEnvironment;
    for (auto it = launch.environment.begin(); it != launch.environment.end(); ++it)
        launchEnvironment.insert(it.key(), it.value());
    const QJsonObject spec{
        {QStringLiteral("command"), launch.command},
        {QStringLiteral("args"), QJsonArray::fromStringList(QStringList{QStringLiteral("--heartbeat"), QStringLiteral("0.2")}
                                                            + launch.arguments)},
        {QStringLiteral("env"), launchEnvironment},
        {QStringLiteral("dir"), files},
    };
    // A small agent: the SDK's client over its stdio transport.
    const QString script = QStringLiteral(R"JS(
const path = require("path");
const [agents, specText] = process.argv.slice(1);
const spec = JSON.parse(specText);
const sdk = (p) => require(path.join(agents, "node_modules/@modelcontextprotocol/sdk/dist/cjs", p));
const { Client } = sdk("client/index.js");
const { StdioClientTransport } = sdk("client/stdio.js");
const { CallToolResultSchema } = sdk("types.js");
(async () => {
  const out = { progress: [] };
  const transport = new StdioClientTransport({ command: spec.command, args: spec.args, env: spec.env, stderr: "inherit" });
  const client = new Client({ name: "quillmar-test", version: "1.0.0" });
  await client.connect(transport);
  out.tools = (await client.listTools()).tools.map((t) => t.name);
  out.approved = await client.callTool({ name: "write_file", arguments: { path: spec.dir + "/approved.txt", content: "hello" } });
  out.denied = await client.callTool({ name: "write_file", arguments: { path: spec.dir + "/denied.txt", content: "no" } });
  out.held = await client.callTool({ name: "read_file", arguments: { path: spec.dir + "/approved.txt" } }, CallToolResultSchema,
    { onprogress: (p) => out.progress.push(p.progress), timeout: 60000 });
  await client.close();
  process.stdout.write(JSON.stringify(out));
})().catch((e) => { console.error(e); process.exit(1); });
)JS");
    QProcess node;
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("node"), {QStringLiteral("-e"), script, agents, QString::fromUtf8(compact(spec))});
    ASSERT_TRUE(node.waitForStarted(60000));
    ASSERT_TRUE(tests::waitUntil([&] { return node.state() == QProcess::NotRunning; }, 90000));
    ASSERT_EQ(node.exitCode(), 0);
    const QJsonObject out = QJsonDocument::fromJson(node.readAllStandardOutput()).object();

    const QStringList tools = out.value(QStringLiteral("tools")).toVariant().toStringList();
    EXPECT_TRUE(tools.contains(QStringLiteral("write_file")) && tools.contains(QStringLiteral("read_file"))) << tools.join(u' ').toStdString();
    EXPECT_FALSE(out.value(QStringLiteral("approved")).toObject().value(QStringLiteral("isError")).toBool());
    QFile approved(files + QStringLiteral("/approved.txt"));
    ASSERT_TRUE(approved.open(QIODevice::ReadOnly));
    EXPECT_EQ(approved.readAll(), "hello");

    const QJsonObject denied = out.value(QStringLiteral("denied")).toObject();
    EXPECT_TRUE(denied.value(QStringLiteral("isError")).toBool());
    EXPECT_EQ(textOf(QJsonObject{{QStringLiteral("result"), denied}}),
              MCPBridgeRouter::denyMessage(QStringLiteral("write_file"), gateways::BridgeApprovalGateway::kDeniedText, false));
    EXPECT_FALSE(QFile::exists(files + QStringLiteral("/denied.txt")));

    EXPECT_TRUE(textOf(QJsonObject{{QStringLiteral("result"), out.value(QStringLiteral("held"))}}).contains(QStringLiteral("hello")));
    EXPECT_GE(out.value(QStringLiteral("progress")).toArray().size(), 2);
    EXPECT_EQ(out.value(QStringLiteral("progress")).toArray().first(), QJsonValue(1));

    // The gateway saw each tool's floor from its annotations.
    ASSERT_EQ(peer.calls.size(), 3);
    EXPECT_EQ(peer.calls[0].request.risk, RiskLevel::critical);
    EXPECT_EQ(peer.calls[2].request.risk, RiskLevel::caution);
}

TEST(BridgeRouter, WhileACallIsHeldTheAgentIsReadOnAndCancellationsWithdrawOnlyUndecidedCalls)
{
    RouterRun run({QStringLiteral("--heartbeat"), QStringLiteral("0.05")});
    // "hold" waits; the call marked "release" first approves every call held so far, the
    // withdrawn ones included.
    QList<QUuid> held;
    run.peer.rule = [&](const gateways::BridgeToolCall& call) -> std::optional<ApprovalDecision::Verdict> {
        const QJsonObject arguments = call.toolInput.value_or(QJsonValue()).toObject();
        if (arguments.value(QStringLiteral("verdict")) == QStringLiteral("hold")) {
            held.append(call.request.id);
            return std::nullopt;
        }
        if (arguments.contains(QStringLiteral("release"))) {
            for (const QUuid& id : std::as_const(held))
                (void)run.peer.gateway.resolve(id, ApprovalDecision::Verdict::approve);
        }
        return ApprovalDecision::Verdict::approve;
    };
    const auto cancel = [](const QJsonValue& id) {
        return compact({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("method"), QStringLiteral("notifications/cancelled")},
                        {QStringLiteral("params"), QJsonObject{{QStringLiteral("requestId"), id}}}});
    };
    const QByteArray heldCall =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read","arguments":{"verdict":"hold"},"_meta":{"progressToken":"t1"}}})";
    const QByteArray waitingCall = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read","arguments":{"n":2}}})";
    run.child.send(heldCall + '\n' + waitingCall + '\n');
    ASSERT_TRUE(run.child.waitFor([&] { return held.size() == 1; }));
    const auto heartbeats = [&] {
        return run.child.output().count(R"("progressToken":"t1")");
    };
    ASSERT_TRUE(run.child.waitFor([&] { return heartbeats() > 0; }));

    // A flood of requests passes the held call and is answered by the server meanwhile; a
    // cancellation of an id never sent goes on to the server, which ignores it.
    const QByteArray stray = cancel(QStringLiteral("never-sent"));
    QByteArray flood;
    for (int i = 0; i < 500; ++i)
        flood += QStringLiteral(R"({"jsonrpc":"2.0","id":"p%1","method":"ping"})").arg(i).toUtf8() + '\n';
    run.child.send(stray + '\n' + flood);
    ASSERT_TRUE(run.child.waitFor([&] { return run.child.answer(QStringLiteral("p499")).has_value(); }));
    EXPECT_TRUE(run.server.receivedLine(stray));
    EXPECT_EQ(run.peer.calls.size(), 1);

    // The waiting call and the held call are cancelled: neither is asked again nor forwarded
    // nor answered, even once the held one is approved; the heartbeats stop.
    run.child.send(cancel(2) + '\n' + cancel(1) + '\n');
    const QByteArray releasing = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read","arguments":{"release":true}}})";
    ASSERT_TRUE(run.ask(releasing, 3));
    const qsizetype beats = heartbeats();
    ASSERT_EQ(run.peer.calls.size(), 2);
    EXPECT_EQ(run.peer.calls[1].toolName, QStringLiteral("read"));
    EXPECT_TRUE(run.peer.calls[1].policyInput.contains(QStringLiteral("release")));

    // A cancellation after the decision is the server's.
    const QByteArray silent = R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"bare","arguments":{"silent":true}}})";
    run.child.send(silent + '\n');
    ASSERT_TRUE(run.child.waitFor([&] { return run.server.receivedLine(silent); }));
    run.child.send(cancel(4) + '\n');
    ASSERT_TRUE(run.child.waitFor([&] { return run.server.receivedLine(cancel(4)); }));
    run.settle();
    EXPECT_FALSE(run.server.receivedLine(heldCall));
    EXPECT_FALSE(run.server.receivedLine(waitingCall));
    EXPECT_FALSE(run.server.receivedLine(cancel(1)));
    EXPECT_FALSE(run.server.receivedLine(cancel(2)));
    EXPECT_FALSE(run.child.answer(1));
    EXPECT_FALSE(run.child.answer(2));
    EXPECT_EQ(heartbeats(), beats);
}

TEST(BridgeRouter, ABatchOfAThousandCallsIsJudgedInOrderAndTheWaitingCallsAreBounded)
{
    RouterRun run;
    QJsonArray batch;
    QList<QByteArray> allowed;
    for (int i = 0; i < 1000; ++i) {
        const QJsonObject arguments = i % 2 == 0 ? QJsonObject{{QStringLiteral("n"), i}}
                                                 : QJsonObject{{QStringLiteral("n"), i}, {QStringLiteral("verdict"), QStringLiteral("reject")}};
        const QJsonObject call{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                               {QStringLiteral("id"), i},
                               {QStringLiteral("method"), QStringLiteral("tools/call")},
                               {QStringLiteral("params"), QJsonObject{{QStringLiteral("name"), QStringLiteral("bare")},
                                                                      {QStringLiteral("arguments"), arguments}}}};
        batch.append(call);
        if (i % 2 == 0)
            allowed.append(compact(call) + '\n');
    }
    run.child.send(QJsonDocument(batch).toJson(QJsonDocument::Compact) + '\n');
    ASSERT_TRUE(run.child.waitFor([&] { return run.child.lines().size() == 1000; }, 120000));
    for (int i = 0; i < 1000; i += 97) {
        const auto answer = run.child.answer(i);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")).toBool(), i % 2 == 1) << i;
    }
    // Only the allowed ones reached the server, each as it was judged, in the batch's order.
    EXPECT_EQ(run.server.received(), allowed);
    ASSERT_EQ(run.peer.calls.size(), 1000);
    EXPECT_EQ(run.peer.calls[999].policyInput, QStringLiteral(R"({"n":999,"verdict":"reject"})"));

    // Behind a held call, at most so many calls wait; the one over is denied at once.
    run.child.send(R"({"jsonrpc":"2.0","id":"h","method":"tools/call","params":{"name":"bare","arguments":{"verdict":"hold"}}})" "\n");
    ASSERT_TRUE(run.child.waitFor([&] { return run.peer.calls.size() == 1001; }));
    QByteArray waiting;
    for (qsizetype i = 0; i <= MCPBridgeRouter::kWaitingCalls; ++i)
        waiting += QStringLiteral(R"({"jsonrpc":"2.0","id":"w%1","method":"tools/call","params":{"name":"bare"}})").arg(i).toUtf8() + '\n';
    run.child.send(waiting);
    const QString over = QStringLiteral("w%1").arg(MCPBridgeRouter::kWaitingCalls);
    ASSERT_TRUE(run.child.waitFor([&] { return run.child.answer(over).has_value(); }));
    EXPECT_TRUE(run.hasLine(deniedLine(over, QStringLiteral("bare"), MCPBridgeRouter::kTooManyWaitingReason)));
    EXPECT_EQ(run.peer.calls.size(), 1001);
}
