// Seeded mutations of every route's body, sent as whole requests with the right token: each
// is answered "200 OK" with one of the answers the route may give, and never with an allow.

#include "adapters/Gateways/BridgeApprovalGateway.h"
#include "adapters/Gateways/ClaudeTagGateway.h"

#include "GatewayRequests.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <chrono>
#include <iostream>

using namespace quillmar;
using namespace quillmar::gateways;
using namespace quillmar::gateways::tests;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

// Needs at least one seed, because fuzz() picks one by a random index.
struct FuzzRoute {
    QByteArray target;
    QList<QByteArray> seeds;
};

// Applies none to four random edits to its own copy of the seed. About one body in five is
// therefore sent unchanged, which keeps some requests valid enough to reach the callbacks.
QByteArray mutated(QByteArray body, QRandomGenerator& random)
{
    // Pieces that upset a JSON reader: unbalanced brackets and quotes, half a surrogate pair, a
    // number beyond the range of a double, and bytes such as 0xff that are not valid UTF-8.
    static const QList<QByteArray> fragments = {"\"", "\\", "\\u", "\\ud800", "{", "}", "[", "]", ",", ":", "null",
                                                "1e999", "-0", "\"tool\":", "\xff", "\xc3", "\0", "\x1b", "\u202e"};
    const int mutations = random.bounded(5);
    for (int m = 0; m < mutations; ++m) {
        // Runs from 0 to the size inclusive, so an insertion may also append. The added one keeps
        // the bound above zero when an earlier edit has emptied the body.
        const int position = random.bounded(static_cast<int>(body.size()) + 1);
        switch (random.bounded(5)) {
        case 0:
            // For a body of 10 bytes the position may be 10, which is one past the end, so it is
            // lowered to 9. An empty body has no byte to overwrite.
            if (!body.isEmpty())
                body[std::min<int>(position, static_cast<int>(body.size()) - 1)] = static_cast<char>(random.bounded(256));
            break;
        case 1:
            body.truncate(position);
            break;
        case 2:
            body.insert(position, fragments[random.bounded(fragments.size())]);
            break;
        case 3:
            // Copies up to 59 bytes of the body to another place in it, which can produce repeated
            // keys and nested fragments.
            body.insert(position, body.mid(random.bounded(static_cast<int>(body.size()) + 1), random.bounded(60)));
            break;
        default:
            body.remove(position, random.bounded(8));
            break;
        }
    }
    return body;
}

// Sends `count` mutated requests in batches; `settle` answers whatever the gateway holds;
// `acceptable` judges each reply body.
void fuzz(quint16 port, const QByteArray& tokenLine, const QList<FuzzRoute>& routes, int count,
          const std::function<void()>& settle, const std::function<bool(const QByteArray&)>& acceptable)
{
    // The fixed seed makes each run send the same sequence of bodies, so a failure can be
    // repeated.
    QRandomGenerator random(20261217);
    constexpr int kBatch = 50;
    QElapsedTimer elapsed;
    elapsed.start();
    // Counts in whole batches, so 20'000 requests make 400 rounds and a count that is no multiple
    // of 50 is rounded up.
    for (int sent = 0; sent < count; sent += kBatch) {
        // Measures real time, not the gateway's manual clock. A failed ASSERT only leaves fuzz(),
        // so the calling test still runs its closing checks.
        ASSERT_LT(elapsed.elapsed(), 90'000) << "stopped after " << sent << " requests";
        OpenClients batch;
        for (int i = 0; i < kBatch; ++i) {
            const FuzzRoute& route = routes[random.bounded(routes.size())];
            const QByteArray body = mutated(route.seeds[random.bounded(route.seeds.size())], random);
            // Every third request is a GET, 17 in a batch of 50, and it must meet the same
            // expectations as a POST.
            batch.send(port, rawRequest(i % 3 ? "POST" : "GET", route.target, body, tokenLine));
        }
        // The order matters: the requests have to reach the gateway before settle() moves the
        // clock, or one held afterwards would stay unanswered.
        spin();
        settle();
        ASSERT_TRUE(batch.allAnswered()) << "a request was left unanswered in the batch from " << sent;
        for (const auto& client : batch.clients) {
            ASSERT_EQ(client->status(), 200) << client->received().left(200).constData();
            ASSERT_TRUE(acceptable(client->body())) << client->body().left(200).constData();
        }
    }
    std::cout << "[ measure ] " << count << " fuzzed requests in " << elapsed.elapsed() << " ms" << std::endl;
}

} // namespace

TEST(GatewayFuzz, EveryBridgeRouteBodyIsDeniedOrAcknowledged)
{
    ManualClock clock;
    const QString token = QStringLiteral("B7E1D0C2-6F4A-4E3B-9D8C-1A2B3C4D5E6F");
    // The worker lookup finds nobody, so no call is ever matched to a known worker.
    BridgeApprovalGateway gateway(token, 300s, [](const QString&) { return std::optional<WorkerID>(); }, clock,
                                  std::make_shared<http::ConnectionBudget>(4096));
    int calls = 0;
    gateway.setOnToolCallApproval([&](const BridgeToolCall& call) {
        ++calls;
        for (const QChar c : QString(call.request.title + call.request.detail))
            ASSERT_EQ(HookGateway::cardText(QString(c)), QString(c)) << "card text not cleaned";
    });
    const quint16 port = gateway.start();
    const QList<FuzzRoute> routes = {
        {"/v1/toolcall",
         {R"({"argumentsJSON":"{\"path\":\"/etc/hosts\"}","pinChanged":false,"pinHash":"ab","requestID":"1","risk":"safe","serverCommand":"npx srv","tool":"read","workerName":"w"})",
          R"({"argumentsJSON":"{}","pinChanged":true,"previousPinHash":"aa","provider":"p","risk":"critical","tool":"x\u202e"})",
          R"({"tool":""})"}},
        {"/v1/event",
         {R"({"base64":"AAEC","kind":"screenshot","mimeType":"image/png","workerName":"w"})",
          R"({"kind":"pinViolation","pinHash":"b","previousPinHash":"a","tool":"t","workerName":"w"})"}},
    };
    // Advancing by the full hold time expires every held call, so each ends in a denial and
    // nothing in this test approves.
    fuzz(port, "Authorization: Bearer " + token.toUtf8(), routes, 20'000, [&] { clock.advance(300s); },
         [](const QByteArray& body) {
             // An empty object acknowledges an event. Any other reply must be a denial whose
             // reason is a string.
             if (body == "{}")
                 return true;
             const QJsonObject reply = QJsonDocument::fromJson(body).object();
             return reply.value(QStringLiteral("decision")) == QStringLiteral("deny")
                    && reply.value(QStringLiteral("reason")).isString();
         });
    // Keeps the test from passing emptily, which it could if nearly every body were refused before
    // reaching the callback.
    EXPECT_GT(calls, 1000);
    EXPECT_EQ(gateway.heldCount(), 0);
}

TEST(GatewayFuzz, EveryTagRouteBodyIsDeniedOrAnswered)
{
    ManualClock clock;
    const QString token = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ClaudeTagGateway gateway(token, 600s, clock, std::make_shared<http::ConnectionBudget>(4096));
    int held = 0;
    gateway.setOnHookApproval([&](const ClaudeTagGateway::TagHookRequest& hook) {
        ++held;
        // Cleaning text that is already clean must change nothing, so equality shows that the
        // gateway cleaned it before the callback.
        for (const QString& text : {hook.request.title, hook.request.detail, hook.projectName, hook.toolName})
            ASSERT_EQ(HookGateway::cardText(text), text) << "card text not cleaned";
    });
    gateway.setOnCommand([&](const ClaudeTagGateway::TagCommandRequest& command) {
        ++held;
        // An empty command is refused with a reply of its own, so the callback must never see one.
        ASSERT_FALSE(command.command.isEmpty());
    });
    const quint16 port = gateway.start();
    const QList<FuzzRoute> routes = {
        {"/v1/hook",
         {R"({"cwd":"/w/app","hook_event_name":"PreToolUse","permission_mode":"default","session_id":"s","tool_input":{"command":"ls -la /tmp","description":"List"},"tool_name":"Bash","transcript_path":"/nonexistent/t.jsonl"})",
          R"({"_quillmarMode":"quiet","_quillmarTool":"codex","cwd":"/","tool_input":{"content":"x\u202e","file_path":"/w/a.txt"},"tool_name":"Write"})"}},
        {"/v1/stop", {R"({"cwd":"/w/app","session_id":"s","stop_hook_active":false,"transcript_path":"/nonexistent"})"}},
        {"/v1/command", {R"({"args":"why","command":"Ask","cwd":"/w","session_id":"s","tool":"cursor"})"}},
    };
    fuzz(port, "X-Quillmar-Token: " + token.toUtf8(), routes, 20'000, [&] { clock.advance(600s); },
         [](const QByteArray& body) {
             const QJsonObject reply = QJsonDocument::fromJson(body).object();
             if (reply.contains(QStringLiteral("decision")))
                 return reply.value(QStringLiteral("decision")) == QStringLiteral("deny");
             // "ok":true is accepted only as the sole member, which is how a stop is acknowledged.
             // Together with a text it would be an answered command, and nothing here answers one.
             return reply.value(QStringLiteral("ok")).isBool()
                    && (reply.value(QStringLiteral("ok")) == false || reply.size() == 1);
         });
    EXPECT_GT(held, 1000);
    // The last batch was settled as well, so nothing may remain held.
    EXPECT_EQ(gateway.heldCount(), 0);
}
