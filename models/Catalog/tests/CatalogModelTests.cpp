/*
 * Pins how model entries are read from JSON, written back, compared and looked up in the built-in
 * catalog. The decoding tests start from the smallest valid entry, apply the expected difference
 * and compare the whole struct, so a value landing in the wrong member is noticed too. Lenient
 * reading of a model's members is set against strict reading of ids, lone enumeration words and
 * seeds. The later tests cover the router list, merging by id, and the environment variables
 * chosen for a runtime and a provider. The tests share no changing state and may run in any order.
 */
#include "models/Catalog/ModelCatalog.h"
#include "models/Catalog/ModelInfo.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmar;

namespace {

// Runs the real decoder on literal JSON. A DecodingError passes straight through to the caller, so
// the same helper serves the tests that expect a failure.
ModelInfo modelFrom(const QByteArray& json)
{
    return decodeJson<ModelInfo>(json);
}

// The entry {"id":"m1"} decodes to.
ModelInfo bareModel()
{
    ModelInfo model;
    model.id = u"m1"_qs;
    // An entry without a usable name takes its id as the name, so the expected value repeats the
    // id here.
    model.name = u"m1"_qs;
    return model;
}

// The marker goes into the tags so that two entries with one id still compare unequal. With the id
// a, the default call carries the tag 0 and a marker of 2 the tag 2, which lets the merge test
// tell which of the two survived.
ModelInfo withID(const QString& id, int marker = 0)
{
    ModelInfo model;
    model.id = id;
    model.name = id;
    model.tags = {QString::number(marker)};
    return model;
}

} // namespace

// Each row adds members to a lone id and states what should differ from bareModel(). An empty
// function means the added members must leave no trace: a bad value falls back to that member's
// default while the rest of the entry still decodes.
TEST(CatalogModelInfo, MembersDecodeToTheirDefaultsWhenMalformed)
{
    using M = ModelModality;
    struct Case {
        const char* name;
        const char* members; // appended after "id":"m1"
        std::function<void(ModelInfo&)> expect;
    };
    // Lists treat two kinds of bad element differently. An unknown word is dropped, so image,
    // smell, image gives two images with the repeat kept, and a list left with nothing goes back
    // to the default. An element that is not text spoils the whole list, so image followed by the
    // number 1 gives the default rather than one image.
    const Case cases[] = {
        {"only id", "", [](ModelInfo&) {}},
        {"null members", R"(,"name":null,"provider":null,"pricing":null,"tags":null,"blurb":null)", [](ModelInfo&) {}},
        {"empty name", R"(,"name":"")", [](ModelInfo&) {}},
        {"numeric name", R"(,"name":7)", [](ModelInfo&) {}},
        {"name", R"(,"name":"Model One","provider":"acme")",
         [](ModelInfo& m) {
             m.name = u"Model One"_qs;
             m.provider = u"acme"_qs;
         }},
        {"capitalised category", R"(,"category":"Text")", [](ModelInfo&) {}},
        {"unknown category", R"(,"category":"hologram")", [](ModelInfo&) {}},
        {"numeric category", R"(,"category":3)", [](ModelInfo&) {}},
        {"known category", R"(,"category":"router")", [](ModelInfo& m) { m.category = ModelCategory::router; }},
        {"unknown router kind", R"(,"routerKind":"Auto")", [](ModelInfo&) {}},
        {"router kind auto", R"(,"routerKind":"auto")", [](ModelInfo& m) { m.routerKind = RouterKind::automatic; }},
        {"repeated and unknown inputs", R"(,"inputs":["image","smell","image"])",
         [](ModelInfo& m) { m.inputs = {M::image, M::image}; }},
        {"only unknown inputs", R"(,"inputs":["smell"])", [](ModelInfo&) {}},
        {"empty inputs", R"(,"inputs":[])", [](ModelInfo&) {}},
        {"inputs as a string", R"(,"inputs":"image")", [](ModelInfo&) {}},
        {"inputs with a number", R"(,"inputs":["image",1])", [](ModelInfo&) {}},
        {"outputs", R"(,"outputs":["embedding","file"])", [](ModelInfo& m) { m.outputs = {M::embedding, M::file}; }},
        {"fractional and text limits", R"(,"contextLength":1.5,"maxOutputTokens":"4096")", [](ModelInfo&) {}},
        {"integer limits", R"(,"contextLength":200000,"maxOutputTokens":8192)",
         [](ModelInfo& m) {
             // Limits take JSON integers alone. In the row before, 1.5 and the text 4096 are both
             // ignored, with no rounding and no parsing of text.
             m.contextLength = 200000;
             m.maxOutputTokens = 8192;
         }},
        {"numbers as text", R"(,"throughputTokensPerSec":"fast","pricePercentile":"0.4")", [](ModelInfo&) {}},
        {"numbers", R"(,"throughputTokensPerSec":42.5,"pricePercentile":0.25)",
         [](ModelInfo& m) {
             // These two take fractions, but not as text; reading numeric text is peculiar to the
             // prices further down.
             m.throughputTokensPerSec = 42.5;
             m.pricePercentile = 0.25;
         }},
        {"flags as text", R"(,"supportsTools":"yes","supportsReasoning":1,"cheapToday":"true")", [](ModelInfo&) {}},
        {"flags", R"(,"supportsTools":false,"supportsReasoning":true,"cheapToday":true)",
         [](ModelInfo& m) {
             // An explicit false must be stored. supportsTools is optional, so false and absent
             // are different values.
             m.supportsTools = false;
             m.supportsReasoning = true;
             m.cheapToday = true;
         }},
        {"tags with a number", R"(,"tags":["agentic",1,"coding"])", [](ModelInfo&) {}},
        {"tags", R"(,"tags":["agentic","coding"])", [](ModelInfo& m) { m.tags = {u"agentic"_qs, u"coding"_qs}; }},
        {"texts of the wrong kind", R"(,"blurb":1,"updatedAt":{},"credentialEnvVar":[],"getKeyURL":true)",
         [](ModelInfo&) {}},
        {"texts", R"(,"blurb":"b","updatedAt":"yesterday","credentialEnvVar":"K","getKeyURL":"https://k")",
         [](ModelInfo& m) {
             m.blurb = u"b"_qs;
             m.updatedAt = u"yesterday"_qs;
             m.credentialEnvVar = u"K"_qs;
             m.getKeyURL = u"https://k"_qs;
         }},
        {"pricing as a string", R"(,"pricing":"0.1")", [](ModelInfo&) {}},
        {"prices as numbers and text", R"(,"pricing":{"prompt":"0.000003","completion":0.000015,"image":"n/a","request":true})",
         [](ModelInfo& m) {
             // A price may be a number or numeric text, and each one is judged alone. The text n/a
             // and the boolean true leave image and request absent without touching the prompt and
             // completion prices beside them.
             m.pricing.prompt = 0.000003;
             m.pricing.completion = 0.000015;
         }},
        {"unreadable price texts",
         R"(,"pricing":{"prompt":" 1","completion":"1 ","image":"0,5","audio":"inf","request":"nan","cacheRead":"1e999","cacheWrite":"0x10"})",
         [](ModelInfo&) {}},
        {"readable price texts", R"(,"pricing":{"prompt":"-0.5","cacheRead":"1e-3","cacheWrite":"2."})",
         [](ModelInfo& m) {
             // The text must be one complete, finite number. A sign, an exponent and a bare
             // trailing point pass, so "2." reads as 2.0. The row before shows what leaves a price
             // absent: surrounding spaces, a decimal comma, hexadecimal, inf, nan and the
             // overflowing 1e999. Negative prices are not filtered out.
             m.pricing.prompt = -0.5;
             m.pricing.cacheRead = 0.001;
             m.pricing.cacheWrite = 2.0;
         }},
        {"unknown members", R"(,"vendorExtra":{"x":1})", [](ModelInfo&) {}},
    };
    for (const Case& c : cases) {
        ModelInfo expected = bareModel();
        c.expect(expected);
        // The members text brings its own leading comma, so an empty one still closes to valid
        // JSON. The known category row becomes {"id":"m1","category":"router"}.
        const QByteArray json = QByteArray(R"({"id":"m1")") + c.members + '}';
        ModelInfo decoded;
        // After a throw, decoded would not hold this row's value, so the assertion ends the test
        // instead of comparing it. The checks after it only record a failure and let the remaining
        // rows run.
        ASSERT_NO_THROW(decoded = modelFrom(json)) << c.name;
        EXPECT_EQ(decoded, expected) << c.name << ": " << encodeJson(decoded).toStdString();
        // Whatever was read, the entry has a JSON form again.
        EXPECT_NO_THROW((void)encodeJson(decoded)) << c.name;
    }
}

// The id has no fallback, unlike the members above. A name does not stand in for it, and a
// document that is not an object fails in the same way.
TEST(CatalogModelInfo, OnlyAMissingOrNonTextIDFails)
{
    for (const char* json : {R"({})", R"({"id":5})", R"({"id":null})", R"({"name":"m1"})", R"([])"})
        EXPECT_THROW(modelFrom(json), DecodingError) << json;
}

TEST(CatalogModelInfo, ReencodingWritesRequiredMembersAndOmitsAbsentOnes)
{
    // An explicit null reads as absent, so contextLength must not come back as null in the written
    // form.
    const ModelInfo bare = modelFrom(R"({"id":"m1","contextLength":null})");
    const QJsonObject written = toJson(bare).toObject();
    // Comparing canonical bytes pins both the set of members and their sorted order. Members with
    // a plain default, such as the empty provider and tags, are written even though the input
    // lacked them, while absent optional ones are left out.
    EXPECT_EQ(QByteArray(canonicalJson(written)),
              QByteArray(R"({"category":"text","cheapToday":false,"id":"m1","inputs":["text"],"name":"m1",)"
                         R"("outputs":["text"],"pricing":{},"provider":"","tags":[]})"));
    EXPECT_EQ(fromJson<ModelInfo>(written), bare);

    const ModelInfo full = modelFrom(
        R"({"id":"x/y","name":"Y","provider":"x","category":"image","routerKind":"latest","inputs":["text","video"],)"
        R"("outputs":["image"],"contextLength":1000,"maxOutputTokens":10,"pricing":{"prompt":"0.5","cacheWrite":0},)"
        R"("throughputTokensPerSec":3.5,"supportsTools":true,"supportsReasoning":false,"tags":["t"],"cheapToday":true,)"
        R"("pricePercentile":0.9,"blurb":"b","updatedAt":"u","credentialEnvVar":"E","getKeyURL":"https://g"})");
    const QJsonObject fullJson = toJson(full).toObject();
    // Twenty is the number of members the input sets, so an optional one lost in encoding would
    // lower it.
    EXPECT_EQ(fullJson.size(), 20);
    EXPECT_EQ(fullJson.value(u"routerKind"), QJsonValue(u"latest"_qs));
    // The price read from the text 0.5 is written as a number. The zero cacheWrite stays, because
    // a price of zero is a value and not an absence.
    EXPECT_EQ(fullJson.value(u"pricing"), QJsonValue(QJsonObject{{u"prompt"_qs, 0.5}, {u"cacheWrite"_qs, 0}}));
    EXPECT_EQ(fromJson<ModelInfo>(fullJson), full);
}

TEST(CatalogModelInfo, EqualityAndHashTakeEveryField)
{
    ModelInfo a = bareModel();
    ModelInfo b = bareModel();
    EXPECT_EQ(qHash(a), qHash(b));
    // A price of zero and no price at all must stay distinct, even inside the nested pricing.
    b.pricing.cacheRead = 0.0;
    EXPECT_NE(a, b);
    // Unequal values may share a hash in general. This pair is expected not to, which shows that
    // the nested price takes part in the hash.
    EXPECT_NE(qHash(a), qHash(b));
    b = a;
    b.supportsTools = false;
    EXPECT_NE(a, b);
}

TEST(CatalogModelInfo, InitStoresTheIDForAnEmptyName)
{
    // The constructor applies the same id-for-name fallback as decoding. Its arguments are
    // positional, with the router kind right after the category; a text model without a kind does
    // not count as a router.
    const ModelInfo model(u"vendor/model"_qs, QString(), u"vendor"_qs, ModelCategory::text, std::nullopt,
                          {ModelModality::text}, {ModelModality::text}, std::nullopt, std::nullopt, {}, std::nullopt,
                          std::nullopt, std::nullopt, {}, false, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt);
    EXPECT_EQ(model.name, u"vendor/model"_qs);
    EXPECT_FALSE(model.isRouter());
}

TEST(CatalogModelInfo, PricingIsFreeAndPerMillion)
{
    struct Case {
        const char* pricing;
        bool free;
    };
    // Free needs at least one price besides the cache ones, and those present must be zero. No
    // prices at all is not free, and a lone cacheRead of zero is not enough. A cacheWrite of 0.5
    // beside a zero prompt does no harm, but a single paid part such as audio at 0.002 does.
    const Case cases[] = {
        {R"({"prompt":0,"completion":0})", true},
        {R"({})", false},
        {R"({"prompt":0,"request":0.01})", false},
        {R"({"cacheRead":0})", false},
        {R"({"prompt":0,"cacheWrite":0.5})", true},
        {R"({"image":"0","audio":0.0})", true},
        {R"({"completion":0,"audio":0.002})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeJson<ModelPricing>(QByteArray(c.pricing)).isFree(), c.free) << c.pricing;

    const ModelPricing pricing = fromJson<ModelPricing>(QJsonObject{{u"prompt"_qs, u"0.000003"_qs},
                                                                     {u"completion"_qs, 0.000015}});
    // Both values must be present before they are dereferenced below. The first price becomes
    // 0.000003 * 1000000 = 3 per million, and the comparison allows for the rounding of that
    // product.
    ASSERT_TRUE(pricing.promptPerMillion() && pricing.completionPerMillion());
    EXPECT_DOUBLE_EQ(*pricing.promptPerMillion(), 3.0);
    EXPECT_DOUBLE_EQ(*pricing.completionPerMillion(), 15.0);
    // An absent price stays absent per million instead of turning into zero, which would look like
    // a known price.
    EXPECT_FALSE(ModelPricing{}.promptPerMillion());
    EXPECT_EQ(QByteArray(encodeJson(ModelPricing{})), QByteArray("{}"));
}

TEST(CatalogModelInfo, EnumerationsAreStrictAloneAndLabelled)
{
    // The C++ name differs from the JSON word because auto is a reserved word.
    EXPECT_EQ(fromJson<RouterKind>(QJsonValue(u"auto"_qs)), RouterKind::automatic);
    EXPECT_EQ(toJson(RouterKind::automatic), QJsonValue(u"auto"_qs));
    // Read alone, an unknown or wrongly capitalised word throws. Inside a model entry the same
    // word falls back to the default, so the leniency belongs to the entry and not to the
    // enumeration.
    EXPECT_THROW((void)fromJson<RouterKind>(QJsonValue(u"Auto"_qs)), DecodingError);
    EXPECT_THROW((void)fromJson<ModelCategory>(QJsonValue(u"Text"_qs)), DecodingError);
    EXPECT_THROW((void)fromJson<ModelModality>(QJsonValue(u"smell"_qs)), DecodingError);
    EXPECT_EQ(fromJson<ModelModality>(QJsonValue(u"file"_qs)), ModelModality::file);

    QStringList categories;
    // One joined line pins the order in which the cases are listed as well as the JSON word, label
    // and symbol of each.
    for (ModelCategory category : allCases<ModelCategory>())
        categories << rawValue(category) + u'=' + displayName(category) + u'=' + symbolName(category);
    EXPECT_EQ(categories.join(u'|'),
              u"text=Text=text.bubble|image=Image=photo|embedding=Embeddings=point.3.connected.trianglepath.dotted|"
              u"audio=Audio=waveform|video=Video=video|rerank=Rerank=arrow.up.arrow.down|"
              u"speech=Speech=speaker.wave.2|transcription=Transcription=text.viewfinder|router=Auto=sparkles"_qs);

    QStringList kinds;
    // The label cannot be derived from the word: custom is shown as Router, and pareto as Auto
    // (Coding).
    for (RouterKind kind : allCases<RouterKind>())
        kinds << rawValue(kind) + u'=' + displayName(kind);
    EXPECT_EQ(kinds.join(u'|'),
              u"auto=Auto|pareto=Auto (Coding)|free=Free|fusion=Fusion|latest=Latest|custom=Router"_qs);
}

TEST(CatalogModelInfo, ProviderModelSeedNeedsIDAndLabel)
{
    // The unknown member x is accepted on reading and is gone after writing.
    const auto seed = decodeJson<ProviderModelSeed>(QByteArray(R"({"id":"gpt-5","label":"GPT-5","x":1})"));
    EXPECT_EQ(seed, (ProviderModelSeed{u"gpt-5"_qs, u"GPT-5"_qs}));
    EXPECT_EQ(QByteArray(encodeJson(seed)), QByteArray(R"({"id":"gpt-5","label":"GPT-5"})"));
    // Neither member is filled in from the other, in contrast to a model's name, which falls back
    // to its id.
    for (const char* json : {R"({"id":"a"})", R"({"label":"A"})", R"({"id":"a","label":1})", R"({"id":null,"label":"A"})"})
        EXPECT_THROW((void)decodeJson<ProviderModelSeed>(QByteArray(json)), DecodingError) << json;
}

// ---------------------------------------------------------------------------------------
// ModelCatalog and friends

TEST(CatalogModelCatalog, RouterEntries)
{
    const QList<ModelInfo>& routers = ModelCatalog::routers();
    // Later lines index this list up to position 3, so a wrong size must end the test here.
    ASSERT_EQ(routers.size(), 4);
    QStringList summary;
    for (const ModelInfo& router : routers) {
        // The kind is dereferenced directly, so each entry in the router list has to carry one.
        summary << router.id + u'|' + router.name + u'|' + rawValue(*router.routerKind) + u'|'
                       + QString::number(router.inputs.size()) + u'|' + router.tags.join(u',') + u'|'
                       + (router.cheapToday ? u"cheap"_qs : u"-"_qs) + u'|'
                       + (router.pricing.isFree() ? u"free"_qs : u"-"_qs);
        EXPECT_EQ(router.provider, u"openrouter"_qs);
        EXPECT_TRUE(router.isRouter());
        EXPECT_EQ(router.outputs, QList<ModelModality>{ModelModality::text});
        EXPECT_EQ(router.credentialEnvVar, u"OPENROUTER_API_KEY"_qs);
        EXPECT_EQ(router.getKeyURL, ModelCatalog::kDefaultOpenRouterKeysURL.toString());
        EXPECT_TRUE(router.getKeyURL->startsWith(u"https://") && router.getKeyURL->endsWith(u"/keys"));
        // The check is on presence: an optional that holds false or 0 counts as set and would fail
        // here.
        EXPECT_FALSE(router.contextLength || router.maxOutputTokens || router.throughputTokensPerSec
                     || router.supportsTools || router.supportsReasoning || router.pricePercentile || router.updatedAt);
        EXPECT_EQ(fromJson<ModelInfo>(toJson(router)), router) << router.id.toStdString();
    }
    EXPECT_EQ(summary, (QStringList{
                           u"openrouter/auto-beta|Auto|auto|2|agentic,reasoning,coding,auto|-|-"_qs,
                           u"openrouter/pareto-code|Auto (Coding)|pareto|1|coding,agentic,auto|-|-"_qs,
                           u"openrouter/free|Free|free|2|free,cheap|cheap|free"_qs,
                           u"openrouter/fusion|Fusion|fusion|1|reasoning,quality|-|-"_qs,
                       }));
    // Prompt and completion alone are zero. The other prices stay absent, and equality would catch
    // a zero in one of them.
    ModelPricing free;
    free.prompt = 0.0;
    free.completion = 0.0;
    EXPECT_EQ(ModelCatalog::freeRouter().pricing, free);
    EXPECT_EQ(ModelCatalog::fusionRouter().blurb,
              u"A panel of models deliberate in parallel, then an analyst synthesizes. ~4\u20135\u00d7 cost "
              u"\u2014 for high-stakes questions."_qs);
    // The named accessors must give the same entries as the list. Position 2, the free router, is
    // covered by the summary above.
    EXPECT_EQ(ModelCatalog::autoRouter(), routers.at(0));
    EXPECT_EQ(ModelCatalog::paretoRouter(), routers.at(1));
    EXPECT_EQ(ModelCatalog::fusionRouter(), routers.at(3));

    EXPECT_EQ(ModelCatalog::router(u"openrouter/free"), ModelCatalog::freeRouter());
    // Lookup by id is exact: no case folding, no trimming, and an empty id finds nothing.
    EXPECT_FALSE(ModelCatalog::router(u"OpenRouter/Free"));
    EXPECT_FALSE(ModelCatalog::router(u"openrouter/free "));
    EXPECT_FALSE(ModelCatalog::router(u""));
}

TEST(CatalogModelCatalog, MergeByID)
{
    const ModelInfo a = withID(u"a"_qs), b = withID(u"b"_qs), a2 = withID(u"a"_qs, 2);
    // The base holds the id a twice, told apart by the tags 0 and 2, to show what a merge does
    // with duplicates that were already there.
    const QList<ModelInfo> base{a, b, a2};
    struct Case {
        const char* name;
        QList<ModelInfo> overlay;
        QList<ModelInfo> expected;
    };
    const ModelInfo bNew = withID(u"b"_qs, 9), c1 = withID(u"c"_qs, 1), c2 = withID(u"c"_qs, 2);
    // An empty overlay returns the base untouched, duplicates included. With one entry in the
    // overlay the ids become unique: the first a stays and a2 goes. A known id is replaced at its
    // place and new ids follow the base in overlay order. For c1, bNew, c2 the later c2 takes the
    // place that c1 opened.
    const Case cases[] = {
        {"empty overlay keeps duplicates", {}, {a, b, a2}},
        {"one entry drops the duplicate", {withID(u"z"_qs)}, {a, b, withID(u"z"_qs)}},
        {"replaces the second in place", {bNew}, {a, bNew}},
        {"appends a new id after the base", {c1, bNew}, {a, bNew, c1}},
        {"a repeated new id keeps the later at the first place", {c1, bNew, c2}, {a, bNew, c2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelCatalog::merge(base, c.overlay), c.expected) << c.name;
}

TEST(CatalogModelCatalog, OpenRouterIDs)
{
    EXPECT_EQ(OpenRouterRouting::modelID(RouterKind::automatic), u"openrouter/auto-beta"_qs);
    EXPECT_EQ(OpenRouterRouting::modelID(RouterKind::pareto), u"openrouter/pareto-code"_qs);
    EXPECT_EQ(OpenRouterRouting::modelID(RouterKind::free), u"openrouter/free"_qs);
    EXPECT_EQ(OpenRouterRouting::modelID(RouterKind::fusion), u"openrouter/fusion"_qs);
    // Neither of these kinds has a fixed id. For latest it depends on two names and is composed
    // below as a tilde, the first name, a slash, the second name and the suffix -latest.
    EXPECT_FALSE(OpenRouterRouting::modelID(RouterKind::latest));
    EXPECT_FALSE(OpenRouterRouting::modelID(RouterKind::custom));
    for (const ModelInfo& router : ModelCatalog::routers())
        EXPECT_EQ(OpenRouterRouting::modelID(*router.routerKind), router.id);
    EXPECT_EQ(OpenRouterRouting::latestModelID(u"p"_qs, u"f"_qs), u"~p/f-latest"_qs);
    EXPECT_EQ(OpenRouterRouting::latestModelID(u"anthropic"_qs, u"claude-sonnet"_qs), u"~anthropic/claude-sonnet-latest"_qs);
}

TEST(CatalogAgentModelResolver, ModelEnvVar)
{
    const std::optional<QString> none;
    struct Case {
        const char* runtime;
        std::optional<QString> provider;
        std::optional<QString> variable;
    };
    // A runtime must match as a whole, ignoring case, so a leading space or an extra suffix gives
    // nothing. A recognised provider goes before the runtime's own variable and even serves aider,
    // which has none. Provider names are found inside longer text, so deepseek-chat counts. An
    // empty provider is the same as none, while openrouter under claude gives no variable at all.
    const Case cases[] = {
        {"Claude-Code", none, u"ANTHROPIC_MODEL"_qs},
        {"CLAUDE", none, u"ANTHROPIC_MODEL"_qs},
        {"claude", u"Moonshot AI"_qs, u"MOONSHOT_MODEL"_qs},
        {"claude", u"KIMI"_qs, u"MOONSHOT_MODEL"_qs},
        {"claude", u"openrouter"_qs, none},
        {"claude", u""_qs, u"ANTHROPIC_MODEL"_qs},
        {"codex", u"z-glm-4"_qs, u"ZHIPUAI_MODEL"_qs},
        {"aider", u"Zhipu"_qs, u"ZHIPUAI_MODEL"_qs},
        {"aider", u"deepseek-chat"_qs, u"DEEPSEEK_MODEL"_qs},
        {"codex", none, u"OPENAI_MODEL"_qs},
        {"gemini", none, u"GEMINI_MODEL"_qs},
        {"grok", none, u"XAI_MODEL"_qs},
        {"OpenCode", none, u"OPENCODE_MODEL"_qs},
        {"cursor-agent", none, u"CURSOR_MODEL"_qs},
        {"pi", none, u"OPENROUTER_MODEL"_qs},
        {"aider", none, none},
        {" codex", none, none},
        {"claude-code-x", none, none},
    };
    for (const Case& c : cases) {
        const QString runtime = QString::fromUtf8(c.runtime);
        EXPECT_EQ(AgentModelResolver::modelEnvVar(runtime, c.provider), c.variable)
            << c.runtime << " / " << c.provider.value_or(u"(none)"_qs).toStdString();
        // The yes-or-no query must agree with the lookup in each row, so that the two cannot drift
        // apart.
        EXPECT_EQ(AgentModelResolver::supportsModelOverride(runtime, c.provider), c.variable.has_value()) << c.runtime;
    }
}

TEST(CatalogAgentModelResolver, EnvironmentTrimsTheModel)
{
    EXPECT_EQ(AgentModelResolver::environment(u"gemini"_qs, std::nullopt, u"  gemini-2.5-pro \t\n"_qs),
              (StringMap{{u"GEMINI_MODEL"_qs, u"gemini-2.5-pro"_qs}}));
    EXPECT_EQ(AgentModelResolver::environment(u"claude"_qs, u"DeepSeek"_qs, u"deepseek-v4"_qs),
              (StringMap{{u"DEEPSEEK_MODEL"_qs, u"deepseek-v4"_qs}}));
    // A model made of blanks, the no-break space included, gives an empty map rather than a
    // variable set to nothing. A runtime without a variable gives an empty map as well.
    EXPECT_TRUE(AgentModelResolver::environment(u"gemini"_qs, std::nullopt, u" \n\u00a0 "_qs).isEmpty());
    EXPECT_TRUE(AgentModelResolver::environment(u"aider"_qs, std::nullopt, u"gpt-5"_qs).isEmpty());
}

TEST(CatalogLocalModelServer, Defaults)
{
    // The port stands both in this URL and in kPort, so the two have to change together.
    EXPECT_EQ(LocalModelServer::baseURL(), u"http://127.0.0.1:11434/v1"_qs);
    EXPECT_EQ(LocalModelServer::kPort, 11434);
    EXPECT_EQ(LocalModelServer::previewWorkerID().description(), u"00000000-0000-0000-0000-00000000B0DA"_qs);
    // $HOME is kept as literal text, so the constant is not a usable path until something expands
    // it.
    EXPECT_EQ(LocalModelServer::kModelsDirectory, u"$HOME/.local/share/Quillmar/LocalModels");
    EXPECT_EQ(LocalModelServer::kURLEnvVar, u"QUILLMAR_LOCAL_MODEL_URL");
    EXPECT_EQ(LocalModelServer::kModelEnvVar, u"QUILLMAR_LOCAL_MODEL");
}
