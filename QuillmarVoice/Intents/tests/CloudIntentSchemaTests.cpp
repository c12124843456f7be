// The cloud intent exchange: its fixed texts and response format against goldens, the reading
// of answers, and one resolution, over a scripted fetch and over the real chat-completions
// client talking to a scripted model server.

#include "QuillmarVoice/Intents/CloudIntentSchema.h"

#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "models/Coding/Coding.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include <chrono>
#include <stdexcept>

using namespace quillmar;
using namespace quillmar::llm;
using namespace quillmar::testing;
using namespace quillmar::voice;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Gives the raw bytes of a golden file. One that cannot be opened gives a sentence with its path
// instead, so the comparison fails with the file's name in the message rather than against an
// empty array.
QByteArray golden(const char* name)
{
    QFile file(QStringLiteral(QUILLMAR_INTENTS_GOLDEN_DIR "/") + QString::fromLatin1(name));
    // Opened without text mode, so no line ending is translated and the goldens count byte for
    // byte.
    if (!file.open(QIODevice::ReadOnly))
        return "(missing golden " + file.fileName().toUtf8() + ")";
    return file.readAll();
}

// Turns an intent into its JSON, so expectations can be written as plain strings. "none" stands
// for no intent and cannot be mistaken for an encoded one, since those begin with a brace.
std::string text(const std::optional<ResolvedIntent>& intent)
{
    return intent ? encodeJson(*intent).toStdString() : "none";
}

ResolutionResult run(QCoro::Task<ResolutionResult> task)
{
    return quillmar::tests::runTask(task, 30s);
}

TEST(CloudIntentSchemaTest, TheFixedTextsAndFormatMatchTheirGoldens)
{
    const QByteArray prompt = CloudIntentSchema::systemPrompt().toUtf8();
    EXPECT_EQ(prompt, golden("cloud-system-prompt.txt"));
    // Size and newline count are pinned beside the golden, so rewriting the golden along with the
    // prompt still fails here until the numbers are changed too. The size is in UTF-8 bytes, not
    // characters.
    EXPECT_EQ(prompt.size(), 1530);
    EXPECT_EQ(prompt.count('\n'), 15);
    // The format is compared in canonical form and the golden is trimmed, so a final newline in
    // that file does not matter. In the prompt golden above it does.
    EXPECT_EQ(canonicalJson(CloudIntentSchema::responseFormat()), golden("cloud-response-format.json").trimmed());
    const QJsonArray names =
        CloudIntentSchema::responseFormat()[u"json_schema"][u"schema"][u"properties"][u"intent"][u"enum"].toArray();
    // JSON arrays compare by position, so the vocabulary must list the same 13 names in the same
    // order as the schema's enum.
    EXPECT_EQ(names.size(), 13);
    EXPECT_EQ(QJsonArray::fromStringList(CloudIntentSchema::vocabulary()), names);
}

TEST(CloudIntentSchemaTest, TheUserMessageNamesTheWorkersAndQuotesTheUtteranceAsItStands)
{
    EXPECT_EQ(CloudIntentSchema::userPrompt(u"pause atlas"_s, {}),
              u"Workers: (none)\nUtterance: \"pause atlas\"\nReturn the JSON intent."_s);
    // The utterance keeps its outer spaces. The next case shows that inner quotes and newlines go
    // in unescaped and that the names keep the order of the list rather than being sorted.
    EXPECT_EQ(CloudIntentSchema::userPrompt(u" x "_s, {u"atlas"_s}),
              u"Workers: atlas\nUtterance: \" x \"\nReturn the JSON intent."_s);
    EXPECT_EQ(CloudIntentSchema::userPrompt(u"say \"hi\"\nthen stop"_s, {u"bolt"_s, u"atlas"_s, u"night owl"_s}),
              u"Workers: bolt, atlas, night owl\nUtterance: \"say \"hi\"\nthen stop\"\nReturn the JSON intent."_s);
}

TEST(CloudIntentSchemaTest, AnAnswerGivesOneIntentOfTheVocabularyOrNothing)
{
    // The list holds atlas alone, yet "night owl" and "ghost" below come back as spoken names:
    // decoding does not check a name against the workers. Binding it to one is the validator's
    // task.
    const QList<WorkerSummary> workers{{WorkerID(QUuid::createUuid()), u"atlas"_s}};
    // A nullptr means that no intent may be read. The intent must be an exact vocabulary string,
    // so "Pause" and "keepLocal" are refused while "keep_local" is read. The other fields are
    // lenient: a worker that is blank or no string counts as none, such a prompt becomes empty,
    // and extra keys are ignored. The whole answer must be one JSON object, with nothing but
    // whitespace around it; a code fence or a leading sentence makes it unreadable.
    const QList<std::pair<QString, const char*>> cases{
        {uR"({"intent":"pause","worker":"  night owl \n","prompt":null,"confidence":0.7})"_s,
         R"({"pause":{"worker":{"spokenName":"night owl"}}})"},
        {uR"( {"intent":"keep_local","worker":null,"prompt":"x","confidence":1.5} )"_s, R"({"keepLocal":{}})"},
        {uR"({"intent":"freeform","worker":null,"prompt":null,"confidence":null})"_s, R"({"freeform":{"prompt":""}})"},
        {uR"({"intent":"freeform","worker":"ghost","prompt":"  run the suite\n"})"_s,
         R"({"freeform":{"prompt":"run the suite","worker":{"spokenName":"ghost"}}})"},
        {uR"({"intent":"freeform","prompt":"   "})"_s, R"({"freeform":{"prompt":""}})"},
        {uR"({"intent":"freeform","prompt":7})"_s, R"({"freeform":{"prompt":""}})"},
        {uR"({"intent":"status","worker":"   "})"_s, R"({"status":{}})"},
        {uR"({"intent":"stop","worker":3})"_s, R"({"stop":{}})"},
        {uR"({"intent":"unsupported","worker":"atlas","prompt":"x","extra":[1]})"_s, R"({"unsupported":{}})"},
        {uR"({"intent":"unclear"})"_s, R"({"unclear":{}})"},
        {uR"({"intent":"why","worker":"atlas","confidence":"high"})"_s, R"({"why":{"worker":{"spokenName":"atlas"}}})"},
        {uR"({"intent":"Pause"})"_s, nullptr},
        {uR"({"intent":"restart"})"_s, nullptr},
        {uR"({"intent":"keepLocal"})"_s, nullptr},
        {uR"({"intent":3})"_s, nullptr},
        {uR"({"worker":"atlas"})"_s, nullptr},
        {u"{}"_s, nullptr},
        {uR"([{"intent":"pause"}])"_s, nullptr},
        {uR"("pause")"_s, nullptr},
        {u"pause atlas"_s, nullptr},
        {QString(), nullptr},
        {u"```json\n{\"intent\":\"pause\"}\n```"_s, nullptr},
        {u"Here you go: {\"intent\":\"pause\"}"_s, nullptr},
        {uR"({"intent":"pause"} trailing)"_s, nullptr},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer.toStdString());
        const std::optional<ResolvedIntent> intent = CloudIntentSchema::decode(answer, workers);
        // The null test comes first because a std::string must not be built from a null pointer.
        EXPECT_EQ(text(intent), expected ? std::string(expected) : "none");
        const std::optional<ResolutionResult> result = CloudIntentSchema::decodeResult(answer, workers);
        // Both readings must agree on whether there is an intent. This has to be an ASSERT, since
        // the block below dereferences `intent` after testing `result` alone.
        ASSERT_EQ(result.has_value(), intent.has_value());
        if (result) {
            EXPECT_EQ(result->intent, *intent);
            EXPECT_EQ(result->source, ResolverSource::cloud);
            EXPECT_EQ(result->advisoryConfidence, CloudIntentSchema::confidence(answer));
        }
    }
}

TEST(CloudIntentSchemaTest, TheConfidenceIsClampedAndOnlyANumber)
{
    // Numbers are clamped to 0 through 1, so 1.5 gives 1.0 and -0.1 gives 0.0. Nothing is
    // converted: "0.5" as a string, true and null all give none, as does a number outside an
    // object.
    const QList<std::pair<QString, std::optional<double>>> cases{
        {uR"({"intent":"pause","confidence":0.7})"_s, 0.7},
        {uR"({"intent":"pause","confidence":1.5})"_s, 1.0},
        {uR"({"intent":"pause","confidence":-0.1})"_s, 0.0},
        {uR"({"intent":"pause","confidence":-0.2})"_s, 0.0},
        {uR"({"intent":"pause","confidence":1})"_s, 1.0},
        {uR"({"intent":"pause","confidence":0})"_s, 0.0},
        // Read apart from the intent.
        {uR"({"intent":"restart","confidence":0.4})"_s, 0.4},
        {uR"({"confidence":0.4})"_s, 0.4},
        {uR"({"intent":"pause","confidence":"high"})"_s, std::nullopt},
        {uR"({"intent":"pause","confidence":"0.5"})"_s, std::nullopt},
        {uR"({"intent":"pause","confidence":null})"_s, std::nullopt},
        {uR"({"intent":"pause","confidence":true})"_s, std::nullopt},
        {uR"({"intent":"pause"})"_s, std::nullopt},
        {uR"([{"confidence":0.5}])"_s, std::nullopt},
        {u"0.5"_s, std::nullopt},
        {u"not json"_s, std::nullopt},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(CloudIntentSchema::confidence(answer), expected) << answer.toStdString();
}

// Hands out the scripted answers in turn (a none fails the attempt), counting the calls.
struct ScriptedFetch {
    QList<std::optional<QString>> answers;
    int calls = 0;

    // The closure holds a pointer to this struct, which must therefore outlive the resolution. It
    // is a plain function that calls the coroutine `next()`, so the coroutine's frame refers to
    // the struct and not to the closure.
    CloudIntentSchema::Fetch fetch()
    {
        return [this]() -> QCoro::Task<QString> { return next(); };
    }

    QCoro::Task<QString> next()
    {
        // The call is counted before it can fail, so failed attempts show in `calls`. Past the end
        // of the list value() gives none, which makes an exhausted script fail like an unreachable
        // provider.
        const std::optional<QString> answer = answers.value(calls++, std::nullopt);
        if (!answer)
            throw std::runtime_error("provider unreachable");
        co_return *answer;
    }
};

TEST(CloudIntentSchemaTest, AResolutionTriesRetriesPlusOneTimesThenFallsBackToUnclear)
{
    const QString readable = uR"({"intent":"retry","worker":"atlas","prompt":null,"confidence":0.9})"_s;
    struct Case {
        int retries;
        QList<std::optional<QString>> answers;
        int calls;
        bool resolved;
    };
    // Attempts are the retries plus one, and a negative number counts as zero: 2 allows three, -5
    // allows one. An unreadable answer uses up an attempt just as an exception does. In the third
    // row the readable answer stands fourth, behind three failures, and is not reached.
    const QList<Case> cases{
        {2, {readable}, 1, true},
        {2, {std::nullopt, u"{\"intent\":\"restart\"}"_s, readable}, 3, true},
        {2, {std::nullopt, u"not json"_s, std::nullopt, readable}, 3, false},
        {0, {std::nullopt, readable}, 1, false},
        {-5, {u"{}"_s, readable}, 1, false},
        {-5, {readable}, 1, true},
        {4, {}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        ScriptedFetch fetch{c.answers};
        const ResolutionResult result = run(CloudIntentSchema::resolve({}, c.retries, fetch.fetch()));
        EXPECT_EQ(fetch.calls, c.calls);
        // The source is cloud even for the fallback, so it cannot tell an understood answer from a
        // failed resolution; the intent does that.
        EXPECT_EQ(result.source, ResolverSource::cloud);
        if (c.resolved) {
            EXPECT_EQ(result.intent, (ResolvedIntent{ResolvedIntent::Retry{WorkerRef{u"atlas"_s}}}));
            EXPECT_EQ(result.advisoryConfidence, 0.9);
        } else {
            EXPECT_EQ(result.intent, ResolvedIntent::unclear());
            EXPECT_EQ(result.advisoryConfidence, std::nullopt);
        }
    }
}

// The request a cloud resolver makes of a provider: the two texts under the response format.
QCoro::Task<QString> askProvider(OpenAICompatibleClient client, QString transcript, QStringList workerNames)
{
    const QList<LLMMessage> messages{
        LLMMessage{LLMRole::system, CloudIntentSchema::systemPrompt(), {}, {}, {}},
        LLMMessage{LLMRole::user, CloudIntentSchema::userPrompt(transcript, workerNames), {}, {}, {}}};
    co_return co_await client.completeJSON(messages, u"intent-model"_s, CloudIntentSchema::responseFormat(), {});
}

// Each rule is limited to one use, so a test can queue one reply for each attempt.
ModelRule answerOnce(const QString& text, std::optional<ModelFault> fault = std::nullopt)
{
    ModelRule rule;
    rule.text = text;
    rule.times = 1;
    rule.fault = std::move(fault);
    return rule;
}

class CloudIntentOverClientTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    CloudIntentSchema::Fetch fetch() const
    {
        const OpenAICompatibleClient client(server.url(u"/v1"_s).toString(), u"sk-test-dummy"_s, {}, {}, std::nullopt,
                                            256, {});
        // The client is captured by copy because the local one ends with this function, while the
        // closure is called later, once for each attempt.
        return [client] { return askProvider(client, u"pause the \"night owl\""_s, {u"atlas"_s, u"night owl"_s}); };
    }

    ScriptedModelServer server;
};

TEST_F(CloudIntentOverClientTest, AnswersAfterAFailedRequestAndSendsTheFixedRequest)
{
    server.addRule(answerOnce({}, ModelFault::httpStatus(503, QJsonObject{{u"error"_s, u"overloaded"_s}})));
    server.addRule(answerOnce(uR"({"intent":"pause","worker":"night owl","prompt":null,"confidence":0.8})"_s));

    const ResolutionResult result = run(CloudIntentSchema::resolve({}, 2, fetch()));
    EXPECT_EQ(result.intent, (ResolvedIntent{ResolvedIntent::Pause{WorkerRef{u"night owl"_s}}}));
    EXPECT_EQ(result.source, ResolverSource::cloud);
    EXPECT_EQ(result.advisoryConfidence, 0.8);

    const QList<RecordedRequest> requests = server.requests("/v1/chat/completions");
    // Two retries would allow three requests. Exactly two shows that the resolution stops at the
    // first readable answer and that the client adds no retry of its own for the 503.
    ASSERT_EQ(requests.size(), 2);
    for (const RecordedRequest& request : requests)
        EXPECT_EQ(canonicalJson(parseJson(request.body)), golden("cloud-request.json").trimmed());
}

TEST_F(CloudIntentOverClientTest, EveryAttemptFailedGivesUnclear)
{
    server.addRule(answerOnce({}, ModelFault::httpStatus(500, QJsonObject{{u"error"_s, u"down"_s}})));
    server.addRule(answerOnce(u"I think you want to pause."_s));
    server.addRule(answerOnce(uR"({"intent":"pause"})"_s, ModelFault::cut()));
    // A success status whose body is no event stream.
    server.addRule(answerOnce({}, ModelFault::httpStatus(200, QJsonObject{{u"intent"_s, u"pause"_s}})));
    // A fifth request would get this readable answer and give a pause, so one attempt too many
    // shows in the intent as well as in the count below.
    server.setDefaultText(uR"({"intent":"pause"})"_s);

    const ResolutionResult result = run(CloudIntentSchema::resolve({}, 3, fetch()));
    EXPECT_EQ(result.intent, ResolvedIntent::unclear());
    EXPECT_EQ(result.source, ResolverSource::cloud);
    EXPECT_EQ(result.advisoryConfidence, std::nullopt);
    EXPECT_EQ(server.requests("/v1/chat/completions").size(), 4);
}

} // namespace
