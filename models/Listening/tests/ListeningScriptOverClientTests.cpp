// The spoken-script prompt through the real chat-completions client to a scripted model server
// and its answer back into the decoding. Compiled on its own, outside the unity batches: the
// server's header brings a `quillmar::testing` that would make other tests' `testing::` (the
// test framework's) ambiguous.

#include "models/Listening/BriefScriptPrompt.h"

#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "ListeningScriptFixtures.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

using namespace std::chrono_literals;

namespace quillmar::tests::spoken_script {

namespace {

// What a producer of the spoken script does: the prompt through the client, the reply decoded;
// a failed request leaves no script.
QCoro::Task<std::optional<BriefScript>> askForScript(llm::OpenAICompatibleClient client, Brief brief)
{
    // The same two names go to the prompt, the format and the decoding, which must agree on who
    // may speak. The client and the brief are parameters by value, so the coroutine frame keeps
    // its own copies across the suspension.
    const QString a = q("Alex");
    const QString b = q("Sam");
    const QList<llm::LLMMessage> messages{
        llm::LLMMessage{llm::LLMRole::system, BriefScriptPrompt::system(ListenStyle::show, a, b), {}, {}, {}},
        llm::LLMMessage{llm::LLMRole::user, BriefScriptPrompt::user(brief), {}, {}, {}}};
    // Declared outside the try block because the decoding after it needs the answer. Only an
    // LLMError turns into no script; any other exception reaches the caller.
    QString answer;
    try {
        answer = co_await client.completeJSON(messages, q("scripter"),
                                              BriefScriptPrompt::responseFormat(brief, ListenStyle::show, a, b), {});
    } catch (const llm::LLMError&) {
        co_return std::nullopt;
    }
    co_return BriefScriptPrompt::decode(answer, brief, ListenStyle::show, a, b, sampleDate());
}

} // namespace

TEST(ListeningScriptPrompt, aRoundTripThroughTheModelClient)
{
    testing::ScriptedModelServer server;
    server.start();
    testing::ModelRule script;
    // The rule is picked by text in the user message, where the brief's headline stands. Each of
    // the two briefs here has its own headline, so each request meets just one rule.
    script.userTextHolds = q("A quiet night with one merge.");
    // The object is wrapped in prose and a code fence, and progress comes before the opening; the
    // script must drop the wrapping and put the opening first.
    script.text = q("Sure! Here is the script.\n```json\n"
                    R"({"segments":[{"chapter":"progress","turns":[{"speaker":"Alex","text":"The parser rewrite merged.",)"
                    R"("tokens":["#1a2b3c4d"]},{"speaker":"Sam","text":"Anything else?","tokens":[]}]},)"
                    R"({"chapter":"opening","turns":[{"speaker":"Alex","text":"A quiet night with one merge.","tokens":[]}]}]})"
                    "\n```\n");
    server.addRule(script);
    testing::ModelRule failing;
    failing.userTextHolds = q("Nothing works.");
    failing.fault = testing::ModelFault::httpStatus(500, QJsonObject{{q("error"), q("overloaded")}});
    server.addRule(failing);
    const llm::OpenAICompatibleClient client(server.url(q("/v1")).toString(), q("sk-test-dummy"), {}, {}, std::nullopt,
                                             512, {});

    const Brief show = showBrief();
    const std::optional<BriefScript> made = runWithin(askForScript(client, show), 20s);
    EXPECT_EQ(spokenLines(made), (QStringList{q("Opening | Alex: A quiet night with one merge."),
                                              q("Progress | Alex: The parser rewrite merged. [#1a2b3c4d]"),
                                              q("Progress | Sam: Anything else?")}));
    const QList<testing::RecordedRequest> requests = server.requests("/v1/chat/completions");
    // Counted before the failing request is sent, so exactly one call belongs to this script.
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
    // Comparing parsed objects rather than bytes keeps key order and spacing out of the check.
    EXPECT_EQ(body[u"response_format"].toObject(),
              BriefScriptPrompt::responseFormat(show, ListenStyle::show, q("Alex"), q("Sam")));
    const QJsonArray messages = body[u"messages"].toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0][u"content"].toString(), BriefScriptPrompt::system(ListenStyle::show, q("Alex"), q("Sam")));
    EXPECT_EQ(messages[1][u"content"].toString(), BriefScriptPrompt::user(show));

    // This brief has a headline and a chapter with something to say, so it is the server's 500
    // answer that leaves no script.
    EXPECT_EQ(runWithin(askForScript(client, brief("Nothing works.", {chapter(Kind::topic, "Costs", "Flat.")})), 20s),
              std::nullopt);
}

} // namespace quillmar::tests::spoken_script
