#include "QuillmarLLM/LLMModelCatalog.h"

#include "QuillmarLLM/LLMError.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace quillmar;
using namespace quillmar::llm;
using namespace quillmar::testing;

namespace model_catalog_tests {

using Options = QList<LLMModelOption>;

LLMModelOption option(const char* id, const char* label = nullptr)
{
    return {QString::fromUtf8(id), QString::fromUtf8(label ? label : id)};
}

struct Outcome {
    Options models;
    std::optional<LLMError> error;
};

QCoro::Task<Outcome> settle(QCoro::Task<Options> load)
{
    Outcome out;
    try {
        out.models = co_await load;
    } catch (const LLMError& error) {
        out.error = error;
    }
    co_return out;
}

Outcome run(QCoro::Task<Options> load) { return tests::runWithin(settle(std::move(load))); }

const QByteArray kTwoModels = R"({"data": [{"id": "m-1"}, {"id": "m-2"}]})";

class LLMModelCatalogTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    QString base(const char* path = "/v1") const { return server.url(QString::fromUtf8(path)).toString(); }

    ScriptedHttpServer server;
};

} // namespace model_catalog_tests

using namespace model_catalog_tests;

TEST_F(LLMModelCatalogTest, ThePaddedBaseUrlGetsModelsAppendedOnce)
{
    server.script("GET", "/v1/models", ScriptedReply::text(200, kTwoModels, "application/json"));
    const Outcome loaded = run(LLMModelCatalog::loadModels(LLMProviderPreset::openai, u"  " + base("/v1/") + u"\t",
                                                           QStringLiteral("sk-1")));
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(loaded.models, (Options{option("m-1"), option("m-2")}));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].header("accept"), "application/json");
}

TEST_F(LLMModelCatalogTest, HeadersForEachPresetAndKey)
{
    server.script("GET", "/v1/models?limit=100", ScriptedReply::text(200, kTwoModels));
    server.script("GET", "/v1/models", ScriptedReply::text(200, kTwoModels));
    struct Case {
        LLMProviderPreset preset;
        QString key;
        QByteArray target;
        std::optional<QByteArray> apiKey;
        std::optional<QByteArray> authorization;
        std::optional<QByteArray> beta;
    };
    const QList<Case> cases{
        {LLMProviderPreset::anthropic, QStringLiteral("sk-ant-api03-k"), "/v1/models?limit=100", "sk-ant-api03-k",
         std::nullopt, std::nullopt},
        {LLMProviderPreset::anthropic, QStringLiteral("sk-ant-oat01-t"), "/v1/models?limit=100", std::nullopt,
         "Bearer sk-ant-oat01-t", "oauth-2025-04-20"},
        {LLMProviderPreset::openrouter, QStringLiteral("sk-or-k"), "/v1/models", std::nullopt, "Bearer sk-or-k",
         std::nullopt},
        // "Bearer " with no key; a header value's trailing space is not part of it in HTTP.
        {LLMProviderPreset::thisMac, QString(), "/v1/models", std::nullopt, "Bearer", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(run(LLMModelCatalog::loadModels(c.preset, base(), c.key)).error);
    const auto records = server.requests();
    ASSERT_EQ(records.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].target, cases[i].target);
        EXPECT_EQ(records[i].header("x-api-key"), cases[i].apiKey);
        EXPECT_EQ(records[i].header("authorization"), cases[i].authorization);
        EXPECT_EQ(records[i].header("anthropic-beta"), cases[i].beta);
        const bool anthropic = cases[i].preset == LLMProviderPreset::anthropic;
        EXPECT_EQ(records[i].header("anthropic-version"),
                  anthropic ? std::optional<QByteArray>("2023-06-01") : std::nullopt);
    }
}

TEST_F(LLMModelCatalogTest, AnAnthropic401IsRetriedOnceWithTheOtherScheme)
{
    server.script("GET", "/v1/models?limit=100", ScriptedReply::text(401, "no"));
    server.script("GET", "/v1/models?limit=100", ScriptedReply::text(200, kTwoModels));
    const Outcome retried = run(LLMModelCatalog::loadModels(LLMProviderPreset::anthropic, base(), QStringLiteral("sk-ant-api03-k")));
    EXPECT_FALSE(retried.error);
    EXPECT_EQ(retried.models.size(), 2);
    auto records = server.requests();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].header("x-api-key"), "sk-ant-api03-k");
    EXPECT_EQ(records[1].header("x-api-key"), std::nullopt);
    EXPECT_EQ(records[1].header("authorization"), "Bearer sk-ant-api03-k");
    EXPECT_EQ(records[1].header("anthropic-beta"), "oauth-2025-04-20");

    ScriptedHttpServer refusing;
    refusing.start();
    refusing.script("GET", "/v1/models?limit=100", ScriptedReply::text(401, "still no"));
    refusing.script("GET", "/v1/models", ScriptedReply::text(401, "no"));
    const QString refusingBase = refusing.url(QStringLiteral("/v1")).toString();
    const Outcome twice = run(LLMModelCatalog::loadModels(LLMProviderPreset::anthropic, refusingBase, QStringLiteral("sk-ant-oat01-t")));
    ASSERT_TRUE(twice.error);
    EXPECT_EQ(twice.error->code(), LLMErrorCode::http);
    EXPECT_EQ(twice.error->status(), 401);
    EXPECT_EQ(twice.error->body(), QStringLiteral("still no"));
    records = refusing.requests();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].header("authorization"), "Bearer sk-ant-oat01-t");
    EXPECT_EQ(records[1].header("x-api-key"), "sk-ant-oat01-t");
    EXPECT_EQ(records[1].header("authorization"), std::nullopt);

    const Outcome openai = run(LLMModelCatalog::loadModels(LLMProviderPreset::openai, refusingBase, QStringLiteral("sk")));
    ASSERT_TRUE(openai.error);
    EXPECT_EQ(openai.error->status(), 401);
    EXPECT_EQ(refusing.requests().size(), 3);
}

TEST_F(LLMModelCatalogTest, FailuresBeforeAndAfterTheRequest)
{
    server.script("GET", "/v1/models", ScriptedReply::text(200, R"({"data": [{"id": "text-embedding-3"}]})"));
    server.script("GET", "/big/models", ScriptedReply::text(200, QByteArray(http::kMaxWholeBodyBytes + 1, ' ')));
    server.script("GET", "/broken/models", ScriptedReply::text(503, "down \xff"));
    struct Case {
        const char* name;
        LLMProviderPreset preset;
        QString baseURL;
        QString key;
        LLMErrorCode code;
        QString text;
    };
    const QList<Case> cases{
        {"on-device has no catalog", LLMProviderPreset::onDevice, base(), QStringLiteral("k"), LLMErrorCode::unavailable,
         QStringLiteral("On-Device (this computer) has no model catalog to load.")},
        {"custom needs a key", LLMProviderPreset::custom, base(), QString(), LLMErrorCode::missingAPIKey, {}},
        {"no base URL", LLMProviderPreset::custom, QStringLiteral(" / "), QStringLiteral("k"), LLMErrorCode::invalidURL, {}},
        {"no chat model", LLMProviderPreset::openai, base(), QStringLiteral("k"), LLMErrorCode::decoding,
         QStringLiteral("the provider listed no chat models.")},
        {"past the whole-body cap", LLMProviderPreset::openai, base("/big"), QStringLiteral("k"), LLMErrorCode::decoding, {}},
        {"an error status", LLMProviderPreset::gemini, base("/broken"), QStringLiteral("k"), LLMErrorCode::http,
         QStringLiteral("down \uFFFD")},
        {"a key over plain http to another computer", LLMProviderPreset::openai,
         QStringLiteral("http://10.255.255.1:9/v1"), QStringLiteral("k"), LLMErrorCode::notConfigured, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome failed = run(LLMModelCatalog::loadModels(c.preset, c.baseURL, c.key));
        ASSERT_TRUE(failed.error);
        EXPECT_EQ(failed.error->code(), c.code);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(c.code == LLMErrorCode::http ? failed.error->body() : failed.error->text(), c.text);
        }
        EXPECT_TRUE(failed.models.isEmpty());
    }
    EXPECT_EQ(server.requests().size(), 3);
}

TEST(LLMModelCatalogParsing, ParseModels)
{
    struct Case {
        const char* name;
        QByteArray body;
        Options expected;
    };
    const QList<Case> cases{
        {"not JSON", "nope", {}},
        {"not an object", "[]", {}},
        {"data of something else", R"({"data": [1, 2]})", {}},
        {"data wins over models", R"({"data": [{"id": "a"}], "models": [{"id": "b"}]})", {option("a")}},
        {"models when data is not a list of objects", R"({"data": {}, "models": [{"name": "models/gemini-x", "displayName": "Gemini X"}]})",
         {option("gemini-x", "Gemini X")}},
        {"ids trimmed, empties, non-chat markers and repeats dropped",
         R"({"data": [{"id": " a\t"}, {"id": "  "}, {"id": "whisper-1"}, {"id": "gpt-IMAGE-1"}, {"id": "a", "display_name": "second"},
                      {"id": 7, "name": "named"}, {"id": 7}, {"object": "model"}]})",
         {option("a"), option("named")}},
        {"labels taken as they are", R"({"data": [{"id": "a", "display_name": ""}, {"id": "b", "display_name": 3, "displayName": " B "}]})",
         {option("a", ""), option("b", " B ")}},
        {"undated keep their order", R"({"data": [{"id": "b"}, {"id": "a"}, {"id": "c"}]})",
         {option("b"), option("a"), option("c")}},
        {"dated newest first, undated last and stable",
         R"({"data": [{"id": "u1"}, {"id": "old", "created": 100}, {"id": "u2"},
                      {"id": "new", "created_at": "2026-03-01T10:00:00.250Z"}, {"id": "mid", "created_at": "2025-01-01T00:00:00Z"},
                      {"id": "same", "created": 100}, {"id": "bad", "created_at": "yesterday"}]})",
         {option("new"), option("mid"), option("old"), option("same"), option("u1"), option("u2"), option("bad")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LLMModelCatalog::parseModels(c.body), c.expected);
    }
    EXPECT_EQ(LLMModelCatalog::createdTimestamp(QJsonObject{{QStringLiteral("created_at"), QStringLiteral("1970-01-01T00:01:00.5Z")}}), 60.5);
}

TEST(LLMModelCatalogParsing, ParseCursorModels)
{
    EXPECT_TRUE(LLMModelCatalog::parseCursorModels("{}").isEmpty());
    EXPECT_TRUE(LLMModelCatalog::parseCursorModels(R"({"items": ["a"]})").isEmpty());
    EXPECT_EQ(LLMModelCatalog::parseCursorModels(
                  R"({"items": [{"id": "z-model", "displayName": " Z "}, {"id": " a "}, {"id": "a"}, {"id": 3},
                                {"id": "tts-1"}, {"id": "b", "displayName": "  "}]})"),
              (Options{option("z-model", "Z"), option("a"), option("b")}));
}

TEST_F(LLMModelCatalogTest, CursorAndDeepSeekLists)
{
    server.script("GET", "/v1/models", ScriptedReply::text(200, R"({"items": [{"id": "b"}, {"id": "a"}]})"));
    server.script("GET", "/models", ScriptedReply::text(200, R"({"data": []})"));
    const QString host = base("");
    const Outcome cursor = run(LLMModelCatalog::loadCursorModels(QStringLiteral(" key\n"), host));
    EXPECT_FALSE(cursor.error);
    EXPECT_EQ(cursor.models, (Options{option("b"), option("a")}));
    const Outcome deepSeek = run(LLMModelCatalog::loadDeepSeekModels(QStringLiteral("\tds "), host));
    EXPECT_FALSE(deepSeek.error);
    EXPECT_TRUE(deepSeek.models.isEmpty());
    const auto records = server.requests();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].header("authorization"), "Basic " + QByteArray("key:").toBase64());
    EXPECT_EQ(records[1].header("authorization"), "Bearer ds");

    for (const auto& load : {std::function(LLMModelCatalog::loadCursorModels), std::function(LLMModelCatalog::loadDeepSeekModels)}) {
        const Outcome keyless = run(load(QStringLiteral(" \n"), host));
        ASSERT_TRUE(keyless.error);
        EXPECT_EQ(keyless.error->code(), LLMErrorCode::missingAPIKey);
    }
    ScriptedHttpServer failing;
    failing.start();
    failing.script("GET", "/models", ScriptedReply::text(402, "pay"));
    const Outcome unpaid = run(LLMModelCatalog::loadDeepSeekModels(QStringLiteral("k"), failing.url(QString()).toString()));
    ASSERT_TRUE(unpaid.error);
    EXPECT_EQ(unpaid.error->status(), 402);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(LLMModelCatalogCache, PickerOptionsRememberAndFastFirst)
{
    LLMModelCatalog catalog;
    const Options gemini = catalog.pickerOptions({}, LLMProviderPreset::gemini);
    ASSERT_FALSE(gemini.isEmpty());
    EXPECT_EQ(gemini.first(), option("gemini-3.6-flash", "Gemini 3.6 Flash"));
    EXPECT_TRUE(catalog.pickerOptions({}, LLMProviderPreset::custom).isEmpty());
    EXPECT_EQ(catalog.pickerOptions({option("x")}, LLMProviderPreset::gemini), Options{option("x")});

    catalog.remember({{QStringLiteral("openai"), {option("curated")}}, {QStringLiteral("gemini"), {}}});
    catalog.remember({{QStringLiteral("openai"), {}}, {QStringLiteral("extra"), {option("e")}}});
    EXPECT_TRUE(catalog.hasCachedModels(LLMProviderPreset::openai));
    EXPECT_FALSE(catalog.hasCachedModels(LLMProviderPreset::gemini));
    EXPECT_EQ(catalog.pickerOptions({}, LLMProviderPreset::openai), Options{option("curated")});
    EXPECT_EQ(catalog.optionsForKey(QStringLiteral("extra"), {}), Options{option("e")});
    EXPECT_EQ(catalog.optionsFromLoaded({}, QStringLiteral("none"), {{QStringLiteral("L"), QStringLiteral("id")}}),
              Options{option("id", "L")});
    EXPECT_EQ(catalog.cachedModels(QStringLiteral("none")), Options{});

    const Options anthropic = catalog.fastFirstOptions({}, LLMProviderPreset::anthropic);
    ASSERT_EQ(anthropic.size(), 5);
    EXPECT_EQ(anthropic.first().label, QStringLiteral("Haiku 4.5"));
    Options rest;
    for (const LLMModelSuggestion& s : llm_provider_preset::modelSuggestions(LLMProviderPreset::anthropic)) {
        if (s.label != u"Haiku 4.5")
            rest.append({s.modelId, s.label});
    }
    EXPECT_EQ(anthropic.mid(1), rest);
    EXPECT_EQ(catalog.fastFirstOptions({option("big"), option("gpt-MINI"), option("x-flash-lite")}, LLMProviderPreset::openai),
              (Options{option("gpt-MINI"), option("x-flash-lite"), option("big")}));
    // A marker inside a word ("mini" in "gemini", "lite" in "elite") marks nothing.
    EXPECT_EQ(catalog.fastFirstOptions({option("gemini-2.5-pro"), option("elite-7b"), option("gemini-2.5-flash")},
                                       LLMProviderPreset::gemini),
              (Options{option("gemini-2.5-flash"), option("gemini-2.5-pro"), option("elite-7b")}));

    catalog.clearCache();
    EXPECT_FALSE(catalog.hasCachedModels(LLMProviderPreset::openai));
    EXPECT_EQ(catalog.pickerOptions({}, LLMProviderPreset::openai).first().id, QStringLiteral("gpt-5.6-sol"));
}

TEST(LLMModelCatalogCache, OptionCoding)
{
    EXPECT_EQ(fromJson<LLMModelOption>(QJsonObject{{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("label"), QStringLiteral("A")}}),
              option("a", "A"));
    EXPECT_EQ(toJson(option("a", "A")), (QJsonObject{{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("label"), QStringLiteral("A")}}));
    for (const char* missing : {"id", "label"}) {
        QJsonObject object{{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("label"), QStringLiteral("A")}};
        object.remove(QString::fromUtf8(missing));
        EXPECT_THAT([&] { (void)fromJson<LLMModelOption>(object); }, tests::ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    }
}
