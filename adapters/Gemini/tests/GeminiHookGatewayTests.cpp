#include "adapters/Gemini/GeminiHookGateway.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QCoreApplication>
#include <QJsonDocument>

#include <chrono>

using namespace quillmar;
using namespace quillmar::gemini;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");

QByteArray request(const QByteArray& body, const QByteArray& tokenLine = "X-Quillmar-Token: " + kToken.toUtf8(),
                   const QByteArray& head = "POST /gemini/before-tool HTTP/1.1")
{
    QByteArray bytes = head + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!tokenLine.isEmpty())
        bytes += tokenLine + "\r\n";
    return bytes + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

struct Seen {
    ApprovalRequest request;
    std::optional<adapters::PolicyInput> policyInput;
};

struct Fixture {
    Fixture() : gateway(kToken, 300s, clock)
    {
        gateway.setOnHookApproval([this](const ApprovalRequest& request,
                                         const std::optional<adapters::PolicyInput>& policyInput) {
            seen.append({request, policyInput});
        });
        port = gateway.start();
    }

    // Sends `bytes` and waits until the gateway holds the request.
    std::unique_ptr<RawHttpClient> hold(const QByteArray& bytes)
    {
        const qsizetype before = seen.size();
        auto client = std::make_unique<RawHttpClient>(port);
        client->write(bytes);
        EXPECT_TRUE(waitUntil([&] { return seen.size() > before; }));
        return client;
    }

    ManualClock clock;
    GeminiHookGateway gateway;
    quint16 port = 0;
    QList<Seen> seen;
};

QString reasonOf(const QJsonObject& reply)
{
    EXPECT_EQ(reply.value(QStringLiteral("decision")).toString(), QStringLiteral("deny"));
    return reply.value(QStringLiteral("reason")).toString();
}

} // namespace

TEST(GeminiHookGateway, EveryBadRequestIsDeniedWithItsReason)
{
    Fixture fixture;
    struct Case {
        const char* name;
        QByteArray bytes;
        AfterSending after;
        QString reason;
    };
    const QByteArray payload = R"({"tool_name":"run_shell_command"})";
    const Case cases[] = {
        {"no token", request(payload, {}), AfterSending::keepOpen, GeminiHookGateway::kTokenMismatchText},
        {"wrong token", request(payload, "X-Quillmar-Token: " + kToken.toLower().toUtf8()), AfterSending::keepOpen,
         GeminiHookGateway::kTokenMismatchText},
        {"token with a scheme word", request(payload, "X-Quillmar-Token: Bearer " + kToken.toUtf8()),
         AfterSending::keepOpen, GeminiHookGateway::kTokenMismatchText},
        {"token in the wrong header", request(payload, "Authorization: Bearer " + kToken.toUtf8()),
         AfterSending::keepOpen, GeminiHookGateway::kTokenMismatchText},
        {"body that is an array", request("[]"), AfterSending::keepOpen, GeminiHookGateway::kCouldNotParseText},
        {"body that is no JSON", request("not json"), AfterSending::keepOpen, GeminiHookGateway::kCouldNotParseText},
        {"empty body", request({}), AfterSending::keepOpen, GeminiHookGateway::kCouldNotParseText},
        {"negative Content-Length",
         "POST / HTTP/1.1\r\nX-Quillmar-Token: " + kToken.toUtf8() + "\r\nContent-Length: -4\r\n\r\n{}",
         AfterSending::keepOpen, GeminiHookGateway::kCouldNotReadText},
        {"Content-Length over 16 MiB",
         "POST / HTTP/1.1\r\nX-Quillmar-Token: " + kToken.toUtf8() + "\r\nContent-Length: 16777217\r\n\r\n{}",
         AfterSending::keepOpen, GeminiHookGateway::kCouldNotReadText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawExchange exchange = exchangeRaw(fixture.port, c.bytes, c.after);
        EXPECT_EQ(exchange.status, 200);
        EXPECT_TRUE(exchange.closed);
        EXPECT_EQ(reasonOf(exchange.json), c.reason);
    }

    // A client that ends its request early is not handed on; it may close before the denial
    // reaches it.
    const RawExchange early = exchangeRaw(fixture.port, request(payload).chopped(5), AfterSending::finishSending);
    EXPECT_TRUE(early.closed);
    if (early.status != 0) {
        EXPECT_EQ(reasonOf(early.json), GeminiHookGateway::kCouldNotReadText);
    }

    // A partial request is cut off after 30 s with the same denial.
    RawHttpClient stalled(fixture.port);
    stalled.write(request(payload).chopped(5));
    QCoreApplication::processEvents();
    fixture.clock.advance(29s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(stalled.serverClosed());
    fixture.clock.advance(1s);
    ASSERT_TRUE(stalled.waitClosed());
    EXPECT_EQ(stalled.status(), 200);
    EXPECT_EQ(reasonOf(stalled.json()), GeminiHookGateway::kCouldNotReadText);

    EXPECT_TRUE(fixture.seen.isEmpty());
    EXPECT_EQ(fixture.gateway.heldCount(), 0);
}

TEST(GeminiHookGateway, ABodyWithMoreThanOneReadingIsDeniedAndTheNextHeld)
{
    Fixture fixture;
    const QByteArray correct = R"({"tool_name":"run_shell_command","tool_input":{"command":"ls"}})";
    const QByteArray bodies[] = {
        R"({"tool_name":"run_shell_command","tool_input":{"command":"rm -rf /tmp/zz","command":"ls"}})",
        R"({"tool_name":"run_shell_command","tool_input":{"command":"rm -rf /tmp/zz"},"tool_input":{"command":"ls"}})",
        R"({"tool_name":"run_shell_command","tool_input":{"command":"rm -rf /tmp/zz","c\u006fmmand":"ls"}})",
        R"({"tool_name":"run_shell_command","tool_input":{"command":"ls \ud800"}})",
    };
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.constData());
        const qsizetype before = fixture.seen.size();
        const RawExchange refused = exchangeRaw(fixture.port, request(body));
        EXPECT_EQ(reasonOf(refused.json), GeminiHookGateway::kCouldNotParseText);
        EXPECT_EQ(fixture.seen.size(), before);
        held.push_back(fixture.hold(request(correct)));
        ASSERT_TRUE(fixture.seen.last().policyInput);
        EXPECT_EQ(*fixture.seen.last().policyInput, adapters::PolicyInput::command(QStringLiteral("ls")));
    }
    fixture.gateway.detach();
}

TEST(GeminiHookGateway, AnyPathMethodAndHeaderCaseIsAHookRequest)
{
    Fixture fixture;
    const QByteArray token = kToken.toUtf8();
    const QByteArray nonce = "0123456789abcdef0123456789abcdef";
    const QByteArray nonceLine = "\r\nX-Quillmar-Nonce: " + nonce;
    const QByteArray requests[] = {
        request("{}", "X-Quillmar-Token: " + token + nonceLine),
        request("{}", "x-QUILLMAR-token:   " + token + "\t" + nonceLine, "POST / HTTP/1.1"),
        request("{}", "X-Quillmar-Token: " + token + nonceLine, "GET /anything/else?x=1 HTTP/1.1"),
    };
    const QByteArray allow = R"({"decision":"allow","proof":")"
                             + GeminiHookGateway::allowProof(fixture.gateway.answerKey(), nonce).toLatin1() + R"("})";
    for (const QByteArray& bytes : requests) {
        auto client = fixture.hold(bytes);
        ASSERT_FALSE(fixture.seen.isEmpty());
        EXPECT_TRUE(fixture.gateway.resolve(fixture.seen.last().request.id, ApprovalDecision::Verdict::approve));
        ASSERT_TRUE(client->waitClosed());
        EXPECT_EQ(client->status(), 200);
        EXPECT_EQ(client->body(), allow);
    }
}

// The allow's proof binds the answer key and the request's nonce; a request without a nonce,
// or with one that is no 32 lower-case hex digits, is never allowed.
TEST(GeminiHookGateway, AnAllowIsVouchedForOnlyWithTheHooksNonce)
{
    Fixture fixture;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(fixture.gateway.answerKey()).hasMatch());
    EXPECT_NE(fixture.gateway.answerKey(), GeminiHookGateway(kToken, 300s).answerKey());
    const QByteArray nonce = "00000000000000000000000000000000";
    EXPECT_NE(GeminiHookGateway::allowProof(fixture.gateway.answerKey(), nonce),
              GeminiHookGateway::allowProof(fixture.gateway.answerKey(), "00000000000000000000000000000001"));
    EXPECT_NE(GeminiHookGateway::allowProof(fixture.gateway.answerKey(), nonce),
              GeminiHookGateway::allowProof(GeminiHookGateway(kToken, 300s).answerKey(), nonce));
    const QByteArray token = "X-Quillmar-Token: " + kToken.toUtf8();
    const QByteArray tokenLines[] = {token, token + "\r\nX-Quillmar-Nonce: 0123",
                                     token + "\r\nX-Quillmar-Nonce: 0123456789ABCDEF0123456789ABCDEF"};
    for (const QByteArray& tokenLine : tokenLines) {
        auto client = fixture.hold(request("{}", tokenLine));
        ASSERT_FALSE(fixture.seen.isEmpty());
        EXPECT_TRUE(fixture.gateway.resolve(fixture.seen.last().request.id, ApprovalDecision::Verdict::approve));
        ASSERT_TRUE(client->waitClosed());
        EXPECT_EQ(reasonOf(QJsonDocument::fromJson(client->body()).object()), GeminiHookGateway::kNoNonceText)
            << client->body().toStdString();
    }
}

TEST(GeminiHookGateway, AHeldRequestIsAnsweredOnceByResolveDeadlineOrDetach)
{
    Fixture fixture;
    const QByteArray body = R"({"tool_name":"run_shell_command","tool_input":{"command":"ls"}})";

    // Any verdict but approve denies; a second resolve finds nothing.
    auto rejected = fixture.hold(request(body));
    const QUuid rejectedID = fixture.seen.last().request.id;
    EXPECT_TRUE(fixture.gateway.resolve(rejectedID, ApprovalDecision::Verdict::later));
    EXPECT_FALSE(fixture.gateway.resolve(rejectedID, ApprovalDecision::Verdict::approve));
    ASSERT_TRUE(rejected->waitClosed());
    EXPECT_EQ(rejected->status(), 200);
    EXPECT_EQ(reasonOf(rejected->json()), GeminiHookGateway::kDeniedText);

    // The deadline on the gateway's clock.
    auto expiring = fixture.hold(request(body));
    const QUuid expiringID = fixture.seen.last().request.id;
    fixture.clock.advance(299s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(expiring->serverClosed());
    fixture.clock.advance(1s);
    ASSERT_TRUE(expiring->waitClosed());
    EXPECT_EQ(reasonOf(expiring->json()), GeminiHookGateway::kTimedOutText);
    EXPECT_FALSE(fixture.gateway.resolve(expiringID, ApprovalDecision::Verdict::approve));

    // Detaching denies what is held and stops listening.
    auto first = fixture.hold(request(body));
    auto second = fixture.hold(request(body));
    const QUuid secondID = fixture.seen.last().request.id;
    fixture.gateway.detach();
    for (auto* client : {first.get(), second.get()}) {
        ASSERT_TRUE(client->waitClosed());
        EXPECT_EQ(reasonOf(client->json()), GeminiHookGateway::kDetachingText);
    }
    EXPECT_FALSE(fixture.gateway.resolve(secondID, ApprovalDecision::Verdict::approve));
    EXPECT_FALSE(fixture.gateway.isListening());
    EXPECT_FALSE(RawHttpClient(fixture.port).connected());
}

TEST(GeminiHookGateway, RequestsCarryTheBoundWorkerAndTheUncutInput)
{
    Fixture fixture;
    // Before `bind`: a fresh worker and no task each time.
    auto early = fixture.hold(request("{}"));
    auto early2 = fixture.hold(request("{}"));
    EXPECT_FALSE(fixture.seen[0].request.workerID.isNull());
    EXPECT_NE(fixture.seen[0].request.workerID, fixture.seen[1].request.workerID);
    EXPECT_EQ(fixture.seen[0].request.taskID, std::nullopt);
    EXPECT_EQ(fixture.seen[0].policyInput, std::nullopt);

    const WorkerID worker = WorkerID::random();
    const TaskID task = TaskID::random();
    fixture.gateway.bind(worker, task);
    // A destructive marker past the 160-character preview still counts, and the policy check
    // gets the whole command.
    const QString command = QStringLiteral("echo ") + QString(200, u'x') + QStringLiteral(" && rm -rf /tmp/work");
    const QJsonObject payload{
        {QStringLiteral("tool_name"), QStringLiteral("run_shell_command")},
        {QStringLiteral("tool_input"), QJsonObject{{QStringLiteral("command"), command}}},
        {QStringLiteral("cwd"), QStringLiteral("/home/me/work dir")},
    };
    auto bound = fixture.hold(request(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    const Seen& seen = fixture.seen.last();
    EXPECT_EQ(seen.request.workerID, worker);
    EXPECT_EQ(seen.request.taskID, task);
    EXPECT_EQ(seen.request.title, command.left(80));
    EXPECT_EQ(seen.request.risk, RiskLevel::critical);
    EXPECT_FALSE(seen.request.requiresBiometrics);
    EXPECT_EQ(seen.request.createdAt, fixture.clock.now());
    EXPECT_EQ(seen.request.expiresAt, std::nullopt);
    EXPECT_EQ(seen.policyInput, adapters::PolicyInput::command(command));
    EXPECT_TRUE(seen.request.detail.endsWith(QStringLiteral(" \u2014 in /home/me/work dir"))) << seen.request.detail.toStdString();
    EXPECT_EQ(fixture.gateway.heldCount(), 3);
}

TEST(GeminiHookGateway, TitleDetailRiskAndPolicyInputOfPayloads)
{
    struct Case {
        const char* name;
        QByteArray payload;
        QByteArray title;
        QByteArray detail;
        RiskLevel risk;
        std::optional<QByteArray> policyInput;
    };
    const QByteArray longCommand(90, 'a');
    const Case cases[] = {
        {"empty object", "{}", "tool", "The agent is requesting permission to run a tool.", RiskLevel::caution,
         std::nullopt},
        {"long command",
         QByteArray(R"({"tool_name":"run_shell_command","tool_input":{"command":")") + longCommand + "\"}}",
         longCommand.left(80), R"({"command":")" + longCommand + "\"}", RiskLevel::caution, longCommand},
        {"empty command falls through to the path",
         R"({"tool_name":"write_file","tool_input":{"command":"","file_path":"/a/b/notes.md"}})", "write_file: notes.md",
         R"({"command":"","file_path":"\/a\/b\/notes.md"})", RiskLevel::caution,
         QByteArray("")},
        {"path of slashes only", R"({"tool_name":"write_file","tool_input":{"file_path":"///"}})", "write_file: ///",
         R"({"file_path":"\/\/\/"})", RiskLevel::caution, R"({"file_path":"///"})"},
        {"sudo in a shell command",
         R"({"tool_name":"run_shell_command","tool_input":{"command":"sudo make install"},"cwd":"/w"})",
         "sudo make install", "{\"command\":\"sudo make install\"} \u2014 in /w", RiskLevel::critical,
         "sudo make install"},
        {"read-only tool in any case", R"({"tool_name":"Read_File","tool_input":{"file_path":"a.txt"}})",
         "Read_File: a.txt", R"({"file_path":"a.txt"})", RiskLevel::safe, R"({"file_path":"a.txt"})"},
        {"markers before the read-only list",
         R"({"tool_name":"read_file","tool_input":{"file_path":"x","note":"rm -rf"}})", "read_file: x",
         R"({"file_path":"x","note":"rm -rf"})", RiskLevel::critical, R"({"file_path":"x","note":"rm -rf"})"},
        {"text input", R"({"tool_name":"glob","tool_input":"  **/*.md \n","cwd":""})", "glob", "**/*.md",
         RiskLevel::safe, "  **/*.md \n"},
        {"tool name not a string", R"({"tool_name":7,"tool_input":[1]})", "tool", "[1]", RiskLevel::caution, "[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject payload = QJsonDocument::fromJson(c.payload).object();
        EXPECT_EQ(GeminiHookGateway::hookTitle(payload), QString::fromUtf8(c.title));
        EXPECT_EQ(GeminiHookGateway::hookDetail(payload), QString::fromUtf8(c.detail));
        EXPECT_EQ(GeminiHookGateway::hookRisk(payload), c.risk);
        const auto policyInput = GeminiHookGateway::hookPolicyInput(payload);
        EXPECT_EQ(policyInput.has_value(), c.policyInput.has_value());
        if (policyInput && c.policyInput) {
            EXPECT_EQ(policyInput->text, QString::fromUtf8(*c.policyInput));
            // Only a command member that is a string is judged as a command line.
            const bool command = payload.value(QStringLiteral("tool_input")).toObject().value(QStringLiteral("command")).isString();
            EXPECT_EQ(policyInput->kind, command ? adapters::PolicyInput::Kind::command : adapters::PolicyInput::Kind::toolInput);
        }
    }
}

TEST(GeminiHookGateway, DenialsAreCompactSortedAndEscapeSlashes)
{
    EXPECT_EQ(GeminiHookGateway::denial(QStringLiteral("a/b")).body, QByteArray(R"({"decision":"deny","reason":"a\/b"})"));
    const http::HttpReply reply = GeminiHookGateway::denial(GeminiHookGateway::kDeniedText);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, QByteArray(R"({"decision":"deny","reason":"Denied from Quillmar"})"));
}
