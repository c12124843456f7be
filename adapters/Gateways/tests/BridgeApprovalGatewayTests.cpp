#include "adapters/Gateways/BridgeApprovalGateway.h"

#include "GatewayRequests.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quillmar;
using namespace quillmar::gateways;
using namespace quillmar::gateways::tests;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
const QByteArray kBearer = "Authorization: Bearer " + kToken.toUtf8();
const WorkerID kAlpha = WorkerID::random();
const QByteArray kCall = R"({"argumentsJSON":"{\"path\":\"/tmp/x\"}","pinChanged":false,"risk":"caution",)"
                         R"("serverCommand":"npx fs","tool":"read_file","workerName":"alpha"})";

QByteArray bridge(const QByteArray& target, const QByteArray& body, const QByteArray& tokenLine = kBearer,
                  const QByteArray& method = "POST")
{
    return rawRequest(method, target, body, tokenLine);
}

struct Fixture {
    explicit Fixture(std::shared_ptr<http::ConnectionBudget> budget = std::make_shared<http::ConnectionBudget>(4096))
        : gateway(kToken, 300s, [this](const QString& name) { return resolve(name); }, clock, std::move(budget))
    {
        gateway.setOnToolCallApproval([this](const BridgeToolCall& call) { calls.append(call); });
        gateway.setOnBridgeEvent([this](const BridgeApprovalGateway::Notice& notice) { notices.append(notice); });
        gateway.setOnToolCallWithdrawn([this](const QUuid& id) { withdrawn.append(id); });
        port = gateway.start();
    }

    std::optional<WorkerID> resolve(const QString& name)
    {
        names.append(name);
        return name == QStringLiteral("alpha") ? std::optional(kAlpha) : std::nullopt;
    }

    // Sends a tool call and waits until the gateway holds it.
    RawHttpClient& hold(OpenClients& clients, const QByteArray& body = kCall)
    {
        const qsizetype before = calls.size();
        RawHttpClient& client = clients.send(port, bridge("/v1/toolcall", body));
        EXPECT_TRUE(waitUntil([&] { return calls.size() > before; }));
        return client;
    }

    ManualClock clock;
    QStringList names;
    QList<BridgeToolCall> calls;
    QList<BridgeApprovalGateway::Notice> notices;
    QList<QUuid> withdrawn;
    BridgeApprovalGateway gateway;
    quint16 port = 0;
};

const QString kHeld = QStringLiteral("held");
const QString kEmpty = QStringLiteral("{}");

} // namespace

TEST(BridgeApprovalGateway, RequestsThroughBothRoutes)
{
    Fixture fixture;
    struct Case {
        const char* name;
        QList<QByteArray> pieces;
        // A denial's reason, "{}" or "held".
        QString expected;
    };
    const QByteArray call = bridge("/v1/toolcall", kCall);
    const QByteArray bareHead = "POST /v1/toolcall HTTP/1.1\r\n" + kBearer + "\r\n";
    const Case cases[] = {
        {"head and body in pieces", {call.left(9), call.mid(9, 60), call.mid(69, 30), call.mid(99)}, kHeld},
        {"header names in any case", {bridge("/v1/toolcall", kCall, "AUTHORIZATION:   Bearer " + kToken.toUtf8() + " ")}, kHeld},
        {"the scheme word in lower case", {bridge("/v1/toolcall", kCall, "Authorization: bearer " + kToken.toUtf8())}, kHeld},
        {"GET is POST", {bridge("/v1/toolcall", kCall, kBearer, "GET")}, kHeld},
        {"bytes beyond the body", {call + "{\"tool\":\"other\"}"}, kHeld},
        {"no Content-Length on a tool call", {bareHead + "\r\n" + kCall}, BridgeApprovalGateway::kCouldNotParseText},
        {"no Content-Length on an event", {"POST /v1/event HTTP/1.1\r\n" + kBearer + "\r\n\r\n"}, kEmpty},
        {"Content-Length 12abc", {bareHead + "Content-Length: 12abc\r\n\r\n" + kCall}, BridgeApprovalGateway::kCouldNotReadText},
        {"a negative Content-Length", {bareHead + "Content-Length: -1\r\n\r\n{}"}, BridgeApprovalGateway::kCouldNotReadText},
        {"a bare LF head", {"POST /v1/toolcall HTTP/1.1\n" + kBearer + "\n\n"}, BridgeApprovalGateway::kCouldNotReadText},
        {"no token", {bridge("/v1/toolcall", kCall, {})}, BridgeApprovalGateway::kTokenMismatchText},
        {"an empty token", {bridge("/v1/toolcall", kCall, "Authorization: Bearer ")}, BridgeApprovalGateway::kTokenMismatchText},
        {"the token without its scheme", {bridge("/v1/toolcall", kCall, "Authorization: " + kToken.toUtf8())},
         BridgeApprovalGateway::kTokenMismatchText},
        {"the token twice", {bridge("/v1/toolcall", kCall, kBearer + "\r\n" + kBearer)}, BridgeApprovalGateway::kTokenMismatchText},
        {"a wrong token on an event", {bridge("/v1/event", "{}", "Authorization: Bearer x")},
         BridgeApprovalGateway::kTokenMismatchText},
        {"a wrong token on an unknown path", {bridge("/v2/other", "{}", "Authorization: Bearer x")},
         BridgeApprovalGateway::kTokenMismatchText},
        {"an unknown path", {bridge("/v2/other", kCall)}, HookGatewayTexts().unknownRoute},
        {"a query string", {bridge("/v1/toolcall?x=1", kCall)}, HookGatewayTexts().unknownRoute},
        {"the path in capitals", {bridge("/V1/TOOLCALL", kCall)}, HookGatewayTexts().unknownRoute},
        {"body {}", {bridge("/v1/toolcall", "{}")}, BridgeApprovalGateway::kCouldNotParseText},
        {"body an array", {bridge("/v1/toolcall", R"([{"tool":"x"}])")}, BridgeApprovalGateway::kCouldNotParseText},
        {"tool a number", {bridge("/v1/toolcall", R"({"tool":7})")}, BridgeApprovalGateway::kCouldNotParseText},
        {"body no JSON", {bridge("/v1/toolcall", "{tool:x}")}, BridgeApprovalGateway::kCouldNotParseText},
        {"an event that is no JSON", {bridge("/v1/event", "nonsense")}, kEmpty},
    };
    OpenClients sent;
    QList<RawHttpClient*> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = fixture.calls.size();
        RawHttpClient& client = sent.send(fixture.port, c.pieces.first());
        for (const QByteArray& piece : c.pieces.mid(1)) {
            spin();
            client.write(piece);
        }
        if (c.expected == kHeld) {
            ASSERT_TRUE(waitUntil([&] { return fixture.calls.size() > before; }));
            EXPECT_EQ(fixture.calls.last().toolName, QStringLiteral("read_file"));
            spin();
            EXPECT_TRUE(client.received().isEmpty());
            held.append(&client);
            continue;
        }
        ASSERT_TRUE(client.waitClosed());
        EXPECT_EQ(client.status(), 200);
        if (c.expected == kEmpty)
            EXPECT_EQ(client.body(), "{}");
        else
            EXPECT_EQ(reasonOf(client.json()), c.expected);
        EXPECT_EQ(fixture.calls.size(), before);
    }
    EXPECT_EQ(fixture.gateway.heldCount(), 5);
    fixture.gateway.detach();
    ASSERT_TRUE(sent.allAnswered());
    for (const RawHttpClient* client : held)
        EXPECT_EQ(reasonOf(client->json()), HookGatewayTexts().detaching);
}

TEST(BridgeApprovalGateway, ABodyWithMoreThanOneReadingIsRefusedAndTheNextServed)
{
    Fixture fixture;
    struct Case {
        const char* name;
        QByteArray target;
        QByteArray body;
    };
    const Case cases[] = {
        {"the tool twice", "/v1/toolcall", R"({"tool":"delete_file","tool":"read_file","argumentsJSON":"{}"})"},
        {"the tool twice once escaped", "/v1/toolcall", R"({"tool":"delete_file","t\u006fol":"read_file"})"},
        {"the arguments twice", "/v1/toolcall",
         R"({"tool":"shell","argumentsJSON":"{\"cmd\":\"rm -rf /\"}","argumentsJSON":"{\"cmd\":\"ls\"}"})"},
        {"a key twice in the arguments", "/v1/toolcall", R"({"tool":"shell","argumentsJSON":"{\"cmd\":\"rm -rf /\",\"cmd\":\"ls\"}"})"},
        {"a lone surrogate in the arguments", "/v1/toolcall", R"({"tool":"shell","argumentsJSON":"{\"cmd\":\"ls \\ud800\"}"})"},
        {"a lone surrogate", "/v1/toolcall", R"({"tool":"shell\udc00","argumentsJSON":"{}"})"},
        {"an event's kind twice", "/v1/event",
         R"({"kind":"pinViolation","kind":"screenshot","workerName":"alpha","tool":"t","base64":"AA=="})"},
    };
    OpenClients held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype calls = fixture.calls.size();
        const RawExchange refused = exchangeRaw(fixture.port, bridge(c.target, c.body));
        if (c.target == "/v1/event") {
            EXPECT_EQ(refused.received.mid(refused.received.indexOf("\r\n\r\n") + 4), "{}");
            spin();
            EXPECT_TRUE(fixture.notices.isEmpty());
        } else {
            EXPECT_EQ(reasonOf(refused.json), BridgeApprovalGateway::kCouldNotParseText);
        }
        EXPECT_EQ(fixture.calls.size(), calls);
        fixture.hold(held, kCall);
        EXPECT_EQ(fixture.calls.last().policyInput, QStringLiteral(R"({"path":"/tmp/x"})"));
    }
    // Arguments that are no JSON at all are still asked about, as before.
    fixture.hold(held, R"({"tool":"shell","argumentsJSON":"not json"})");
    EXPECT_EQ(fixture.calls.last().policyInput, QStringLiteral("not json"));
    fixture.gateway.detach();
    ASSERT_TRUE(held.allAnswered());
}

TEST(BridgeApprovalGateway, AHeldCallIsAnsweredOnceByResolveDeadlineOrDetach)
{
    Fixture fixture;
    OpenClients clients;
    RawHttpClient& approved = fixture.hold(clients);
    RawHttpClient& rejected = fixture.hold(clients);
    RawHttpClient& expired = fixture.hold(clients);
    const QUuid approvedID = fixture.calls[0].request.id;
    const QUuid rejectedID = fixture.calls[1].request.id;
    const QUuid expiredID = fixture.calls[2].request.id;

    EXPECT_TRUE(fixture.gateway.resolve(approvedID, ApprovalDecision::Verdict::approve));
    EXPECT_FALSE(fixture.gateway.resolve(approvedID, ApprovalDecision::Verdict::reject)) << "replayed";
    EXPECT_TRUE(fixture.gateway.resolve(rejectedID, ApprovalDecision::Verdict::pauseWorker));
    EXPECT_FALSE(fixture.gateway.resolve(QUuid::createUuid(), ApprovalDecision::Verdict::approve)) << "unknown";
    ASSERT_TRUE(approved.waitClosed());
    ASSERT_TRUE(rejected.waitClosed());
    EXPECT_EQ(approved.body(), R"({"decision":"allow"})");
    EXPECT_EQ(rejected.body(), R"({"decision":"deny","reason":"Denied from Quillmar"})");

    fixture.clock.advance(299s);
    spin();
    EXPECT_FALSE(expired.serverClosed());
    fixture.clock.advance(1s);
    ASSERT_TRUE(expired.waitClosed());
    EXPECT_EQ(reasonOf(expired.json()), HookGatewayTexts().timedOut);
    EXPECT_FALSE(fixture.gateway.resolve(expiredID, ApprovalDecision::Verdict::approve)) << "after the deadline";

    // Detach: three held, three denials; a second detach and the listener are gone.
    OpenClients three;
    for (int i = 0; i < 3; ++i)
        fixture.hold(three);
    fixture.gateway.detach();
    ASSERT_TRUE(three.allAnswered());
    for (const auto& client : three.clients)
        EXPECT_EQ(reasonOf(client->json()), HookGatewayTexts().detaching);
    EXPECT_EQ(fixture.gateway.heldCount(), 0);
    EXPECT_FALSE(fixture.gateway.isListening());
    EXPECT_EQ(fixture.gateway.port(), fixture.port);
    fixture.gateway.detach();
    EXPECT_THROW((void)fixture.gateway.start(), http::HttpServerError);
}

TEST(BridgeApprovalGateway, AHeldCallWhoseClientClosesIsWithdrawnAloneAndNeverAnswered)
{
    Fixture fixture;
    OpenClients clients;
    RawHttpClient& cancelled = fixture.hold(clients);
    RawHttpClient& waiting = fixture.hold(clients);
    RawHttpClient& decided = fixture.hold(clients);
    const QUuid cancelledID = fixture.calls[0].request.id;
    const QUuid waitingID = fixture.calls[1].request.id;
    const QUuid decidedID = fixture.calls[2].request.id;

    // Answered before its client goes: nothing is withdrawn.
    EXPECT_TRUE(fixture.gateway.resolve(decidedID, ApprovalDecision::Verdict::reject));
    ASSERT_TRUE(decided.waitClosed());
    decided.close();

    cancelled.close();
    ASSERT_TRUE(waitUntil([&] { return !fixture.withdrawn.isEmpty(); }));
    spin();
    EXPECT_EQ(fixture.withdrawn, QList<QUuid>{cancelledID});
    EXPECT_EQ(fixture.gateway.heldCount(), 1);
    // Withdrawn is not held: a later approval reaches nobody.
    EXPECT_FALSE(fixture.gateway.resolve(cancelledID, ApprovalDecision::Verdict::approve));

    // The other call of the same worker is still held and answered as usual.
    EXPECT_FALSE(waiting.serverClosed());
    EXPECT_TRUE(fixture.gateway.resolve(waitingID, ApprovalDecision::Verdict::approve));
    ASSERT_TRUE(waiting.waitClosed());
    EXPECT_EQ(waiting.body(), R"({"decision":"allow"})");
    waiting.close();
    spin();
    EXPECT_EQ(fixture.withdrawn, QList<QUuid>{cancelledID});

    // A call past its deadline whose client then goes is not withdrawn either.
    RawHttpClient& expired = fixture.hold(clients);
    fixture.clock.advance(300s);
    ASSERT_TRUE(expired.waitClosed());
    expired.close();
    spin();
    EXPECT_EQ(fixture.withdrawn.size(), 1);
}

TEST(BridgeApprovalGateway, ADestroyedGatewayDeniesWhatItHeld)
{
    OpenClients clients;
    {
        Fixture fixture;
        fixture.hold(clients);
        fixture.hold(clients);
    }
    ASSERT_TRUE(clients.allAnswered());
    for (const auto& client : clients.clients)
        EXPECT_EQ(reasonOf(client->json()), HookGatewayTexts().detaching);
}

TEST(BridgeApprovalGateway, ToolCallTitleDetailRiskAndInputs)
{
    const Date now = Date::fromUnixSeconds(1'700'000'000.0);
    QStringList asked;
    const BridgeApprovalGateway::WorkerResolver resolver = [&](const QString& name) {
        asked.append(name);
        return name == QStringLiteral("alpha") ? std::optional(kAlpha) : std::nullopt;
    };
    const auto read = [&](const QByteArray& body) {
        const auto query = BridgeApprovalGateway::toolCallQuery(body);
        EXPECT_TRUE(query) << body.constData();
        return BridgeApprovalGateway::toolCall(query.value_or(QJsonObject()), QUuid::createUuid(), resolver, now);
    };
    struct Case {
        const char* name;
        QByteArray body;
        QString detail;
        RiskLevel risk;
    };
    const QString pin = BridgeApprovalGateway::kPinChangedText;
    const QString dash = QStringLiteral(" \u2014 ");
    const Case cases[] = {
        {"all three parts", R"({"tool":"t","argumentsJSON":"{\"a\":1}","serverCommand":"srv --x","pinChanged":true,"risk":"safe"})",
         QStringLiteral("{\"a\":1}") + dash + QStringLiteral("via srv --x") + dash + pin, RiskLevel::critical},
        {"{} and an empty command add nothing", R"({"tool":"t","argumentsJSON":"{}","serverCommand":"","risk":"safe"})",
         BridgeApprovalGateway::kNoDetailText, RiskLevel::safe},
        {"critical", R"({"tool":"t","risk":"critical","serverCommand":"s"})", QStringLiteral("via s"), RiskLevel::critical},
        {"an unknown risk", R"({"tool":"t","risk":"Safe"})", BridgeApprovalGateway::kNoDetailText, RiskLevel::caution},
        {"a risk that is no text", R"({"tool":"t","risk":0})", BridgeApprovalGateway::kNoDetailText, RiskLevel::caution},
        {"pinChanged that is no boolean", R"({"tool":"t","pinChanged":"true","risk":"safe"})",
         BridgeApprovalGateway::kNoDetailText, RiskLevel::safe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BridgeToolCall call = read(c.body);
        EXPECT_EQ(call.request.detail, c.detail);
        EXPECT_EQ(call.request.risk, c.risk);
        EXPECT_EQ(call.request.title, QStringLiteral("Allow t?"));
        EXPECT_EQ(call.request.createdAt, now);
        EXPECT_FALSE(call.request.requiresBiometrics);
        EXPECT_FALSE(call.request.taskID);
    }
    EXPECT_EQ(pin.left(2), QStringLiteral("\u26a0\ufe0e"));

    // The worker: the name as given, "worker" without one, a fresh id for an unknown name.
    asked.clear();
    EXPECT_EQ(read(R"({"tool":"t","workerName":"alpha"})").request.workerID, kAlpha);
    const WorkerID unknown = read(R"({"tool":"t","workerName":7})").request.workerID;
    EXPECT_NE(unknown, kAlpha);
    EXPECT_NE(read(R"({"tool":"t","workerName":"beta"})").request.workerID, unknown);
    EXPECT_EQ(asked, (QStringList{QStringLiteral("alpha"), QStringLiteral("worker"), QStringLiteral("beta")}));

    // Agent text on the card cannot forge lines or reorder it; the policy still reads the bytes.
    const BridgeToolCall forged = read(QJsonDocument(QJsonObject{
        {QStringLiteral("tool"), QStringLiteral("rm\u202e\nfdp")},
        {QStringLiteral("argumentsJSON"), QStringLiteral("{\"x\":\"a\u2066\tb\"}")},
        {QStringLiteral("serverCommand"), QStringLiteral("srv\u001b[2J")}}).toJson());
    EXPECT_EQ(forged.request.title, QStringLiteral("Allow rm\ufffd\ufffdfdp?"));
    EXPECT_EQ(forged.request.detail,
              QStringLiteral("{\"x\":\"a\ufffd\ufffdb\"}") + dash + QStringLiteral("via srv\ufffd[2J"));
    EXPECT_EQ(forged.toolName, QStringLiteral("rm\u202e\nfdp"));
    EXPECT_EQ(forged.policyInput, QStringLiteral("{\"x\":\"a\u2066\tb\"}"));

    // A long input: the card shows 160 characters, the policy judges the whole.
    const QString longArguments = QStringLiteral("{\"p\":\"") + QString(4989, u'x') + QStringLiteral("/.ssh/id\"}");
    ASSERT_EQ(longArguments.size(), 5005);
    const BridgeToolCall longCall = read(QJsonDocument(QJsonObject{{QStringLiteral("tool"), QStringLiteral("t")},
                                                                   {QStringLiteral("argumentsJSON"), longArguments}})
                                             .toJson(QJsonDocument::Compact));
    EXPECT_EQ(longCall.request.detail, longArguments.left(160));
    EXPECT_EQ(longCall.policyInput, longArguments);
    ASSERT_TRUE(longCall.toolInput);
    EXPECT_TRUE(longCall.toolInput->toObject().value(QStringLiteral("p")).toString().endsWith(u"/.ssh/id"));

    EXPECT_FALSE(read(R"({"tool":"t","argumentsJSON":"{not json"})").toolInput);
    EXPECT_EQ(read(R"({"tool":""})").request.title, QStringLiteral("Allow ?"));
}

TEST(BridgeApprovalGateway, EventsBecomeNoticesOrNothing)
{
    const BridgeApprovalGateway::WorkerResolver resolver = [](const QString& name) {
        return name == QStringLiteral("alpha") ? std::optional(kAlpha) : std::nullopt;
    };
    using Notice = BridgeApprovalGateway::Notice;
    EXPECT_EQ(BridgeApprovalGateway::notice(R"({"kind":"screenshot","workerName":"alpha","base64":"AAEC"})", resolver),
              std::optional<Notice>(BridgeScreenshotNotice{kAlpha, QStringLiteral("AAEC"), QStringLiteral("image/png")}));
    EXPECT_EQ(BridgeApprovalGateway::notice(
                  R"({"kind":"screenshot","workerName":"alpha","base64":"/9j/","mimeType":"image/jpeg"})", resolver),
              std::optional<Notice>(BridgeScreenshotNotice{kAlpha, QStringLiteral("/9j/"), QStringLiteral("image/jpeg")}));
    EXPECT_EQ(BridgeApprovalGateway::notice(R"({"kind":"pinViolation","workerName":"alpha","tool":"t","pinHash":"h2"})",
                                            resolver),
              std::optional<Notice>(BridgePinViolationNotice{kAlpha, QStringLiteral("t"), QString(), QStringLiteral("h2")}));
    const auto unknownWorker =
        BridgeApprovalGateway::notice(R"({"kind":"pinViolation","workerName":"zeta","tool":"t"})", resolver);
    ASSERT_TRUE(unknownWorker);
    EXPECT_NE(std::get<BridgePinViolationNotice>(*unknownWorker).workerID, kAlpha);

    for (const QByteArray& body : {QByteArray(R"({"kind":"other","workerName":"alpha"})"),
                                  QByteArray(R"({"kind":"screenshot","workerName":"alpha"})"),
                                  QByteArray(R"({"kind":"screenshot","base64":"AA"})"),
                                  QByteArray(R"({"kind":"pinViolation","workerName":"alpha","tool":3})"),
                                  QByteArray(R"(["screenshot"])"), QByteArray()}) {
        EXPECT_FALSE(BridgeApprovalGateway::notice(body, resolver)) << body.constData();
    }

    Fixture fixture;
    const RawExchange reply = exchangeRaw(
        fixture.port, bridge("/v1/event", R"({"kind":"screenshot","workerName":"alpha","base64":"AAEC"})"));
    EXPECT_EQ(reply.json, QJsonObject());
    ASSERT_TRUE(waitUntil([&] { return !fixture.notices.isEmpty(); }));
    EXPECT_EQ(fixture.notices.first(),
              Notice(BridgeScreenshotNotice{kAlpha, QStringLiteral("AAEC"), QStringLiteral("image/png")}));
}

TEST(BridgeApprovalGateway, BoundsOnSizeTimeAndHeldRequests)
{
    Fixture fixture;
    const QByteArray bigHead = "POST /v1/toolcall HTTP/1.1\r\n" + kBearer + "\r\nX-Pad: " + QByteArray(17 * 1024, 'a')
                               + "\r\nContent-Length: 2\r\n\r\n{}";
    EXPECT_EQ(reasonOf(exchangeRaw(fixture.port, bigHead).json), BridgeApprovalGateway::kCouldNotReadText);
    const QByteArray bigBody = "POST /v1/toolcall HTTP/1.1\r\n" + kBearer + "\r\nContent-Length: "
                               + QByteArray::number(16 * 1024 * 1024 + 1) + "\r\n\r\n{";
    EXPECT_EQ(reasonOf(exchangeRaw(fixture.port, bigBody).json), BridgeApprovalGateway::kCouldNotReadText);

    // One byte a second still has 30 s in all, not 30 s per byte.
    RawHttpClient slow(fixture.port);
    const QByteArray call = bridge("/v1/toolcall", kCall);
    for (int second = 0; second < 30; ++second) {
        slow.write(call.mid(second, 1));
        spin();
        fixture.clock.advance(1s);
    }
    ASSERT_TRUE(slow.waitClosed());
    EXPECT_EQ(reasonOf(slow.json()), BridgeApprovalGateway::kCouldNotReadText);
    EXPECT_TRUE(fixture.calls.isEmpty());
}

TEST(BridgeApprovalGateway, TheCallPastTheHeldCapIsDenied)
{
    Fixture fixture;
    OpenClients clients;
    for (int i = 0; i < 1024; ++i)
        clients.send(fixture.port, bridge("/v1/toolcall", kCall));
    ASSERT_TRUE(waitUntil([&] { return fixture.calls.size() == 1024; }, 30000)) << fixture.calls.size();
    const RawExchange past = exchangeRaw(fixture.port, bridge("/v1/toolcall", kCall));
    EXPECT_EQ(reasonOf(past.json), HookGatewayTexts().tooMany);
    EXPECT_EQ(fixture.calls.size(), 1024);
    fixture.gateway.detach();
    ASSERT_TRUE(clients.allAnswered());
}

TEST(BridgeApprovalGateway, AConnectionPastTheSharedBudgetIsRefusedAtOnce)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto budget = http::ConnectionBudget::fromOpenFileLimit();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(budget->capacity(), 256);

    // Other servers of the process hold all but three.
    for (int i = 0; i < 253; ++i)
        ASSERT_TRUE(budget->take());
    Fixture fixture(budget);
    OpenClients clients;
    for (int i = 0; i < 3; ++i)
        fixture.hold(clients);
    const RawExchange past = exchangeRaw(fixture.port, bridge("/v1/toolcall", kCall), AfterSending::keepOpen, 2000);
    EXPECT_EQ(reasonOf(past.json), HookGatewayTexts().tooMany);
    EXPECT_EQ(fixture.calls.size(), 3);

    // An answered connection gives its share back.
    EXPECT_TRUE(fixture.gateway.resolve(fixture.calls.first().request.id, ApprovalDecision::Verdict::reject));
    ASSERT_TRUE(waitUntil([&] { return budget->inUse() < 256; }));
    fixture.hold(clients);
    fixture.gateway.detach();
    ASSERT_TRUE(clients.allAnswered());
}

TEST(BridgeApprovalGateway, RacingAnswersGiveOneReply)
{
    for (int round = 0; round < 20; ++round) {
        Fixture fixture;
        OpenClients clients;
        RawHttpClient& client = fixture.hold(clients);
        const QUuid id = fixture.calls.first().request.id;
        std::atomic<int> resolved{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                const auto verdict = i % 2 ? ApprovalDecision::Verdict::approve : ApprovalDecision::Verdict::reject;
                if (fixture.gateway.resolve(id, verdict))
                    ++resolved;
                ++finished;
            });
        }
        if (round % 2)
            fixture.clock.advance(300s);
        spin();
        fixture.gateway.detach();
        ASSERT_TRUE(waitUntil([&] { return finished.load() == 8; }));
        for (auto& thread : threads)
            thread.join();
        ASSERT_TRUE(client.waitClosed());
        EXPECT_LE(resolved.load(), 1);
        // One reply: one status line and a body that is exactly one JSON object.
        EXPECT_EQ(client.received().count("HTTP/1.1 200"), 1);
        EXPECT_FALSE(client.json().isEmpty()) << client.received().constData();
    }
}
