// The command reviewer over the real OpenAI-compatible client: at the time limit the request
// the review made is aborted, not left running.

#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "QuillmarCore/Policy/ApprovalGuardian.h"
#include "models/Foundation/Clock.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

using namespace quillmar;
using namespace quillmar::llm;
using namespace quillmar::testing;
using namespace std::chrono_literals;
namespace guardian = quillmar::policy::ApprovalGuardian;

namespace {

// The completion the application builds: a system and a user message, the reply joined.
QCoro::Task<QString> askModel(OpenAICompatibleClient client, QString system, QString user,
                              async::CancellationToken token)
{
    const QList<LLMMessage> messages{LLMMessage{LLMRole::system, std::move(system), {}, {}, {}},
                                     LLMMessage{LLMRole::user, std::move(user), {}, {}, {}}};
    co_return co_await client.completeByStreaming(messages, QStringLiteral("reviewer"), token);
}

} // namespace

TEST(CommandReviewOverClientTest, TheLimitAbortsTheModelRequest)
{
    ScriptedHttpServer server;
    server.start();
    server.script("POST", "/v1/chat/completions", ScriptedReply::never());
    const OpenAICompatibleClient client(server.url(QStringLiteral("/v1")).toString(), std::nullopt, {}, {},
                                        std::nullopt, 64, {});
    const guardian::Completion complete = [client](QString system, QString user, async::CancellationToken token) {
        return askModel(client, std::move(system), std::move(user), std::move(token));
    };

    ManualClock clock;
    auto review = guardian::review(QStringLiteral("rm -rf ~/work # tidy"), std::nullopt, 3s, complete, clock);
    ASSERT_TRUE(server.waitForRequests(1));
    const QJsonArray messages =
        QJsonDocument::fromJson(server.requests().value(0).body).object().value(u"messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(u"role"), QStringLiteral("system"));
    EXPECT_EQ(messages[1].toObject().value(u"content"), QStringLiteral("<command>\nrm -rf ~/work\n</command>"));
    EXPECT_FALSE(server.requests().value(0).clientClosed);

    clock.advance(3001ms);
    EXPECT_EQ(tests::runTask(review, 2000ms), guardian::Verdict::escalate);
    EXPECT_TRUE(waitUntil([&server] { return server.requests().value(0).clientClosed; }));
}
