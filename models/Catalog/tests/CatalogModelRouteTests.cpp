/*
 * Checks how a capability is mapped to a provider and model. A route holds up to one pick per
 * policy; ModelRouteResolver::resolve tries an override, then the pin, then the picks of the
 * capability's route, and passes over a pick whose provider is unavailable. Further tests cover
 * tolerant decoding, laying one list of routes over another, and the pin's candidates, labels and
 * storage. Many expectations refer to the built-in routes by index and model name, so a change
 * there shows up in several tests. The store tests work on the UserDefaults file at its standard
 * path.
 */
#include "models/Catalog/ModelRoute.h"
#include "models/Catalog/VisionModelPin.h"
#include "models/Foundation/UserDefaults.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

using namespace quillmar;

namespace {

ModelRoute routeFrom(const char* json)
{
    return decodeJson<ModelRoute>(QByteArray(json));
}

// Leaves the optional fields unset, so the result does not equal a pick that carries a reason,
// tiers or a privacy flag.
RoutePick pick(const QString& provider, const QString& model)
{
    RoutePick p;
    p.provider = provider;
    p.model = model;
    return p;
}

// Reduces a pick to provider/model for readable comparisons. Differences in the other fields go
// unnoticed, so checks that care about them compare whole picks.
QString key(const std::optional<RoutePick>& p)
{
    return p ? p->provider + u'/' + p->model : u"(none)"_qs;
}

ModelRoute route(const QString& capability, QMap<RoutePolicy, RoutePick> picks = {})
{
    ModelRoute r;
    r.capability = capability;
    r.picks = std::move(picks);
    return r;
}

// Each call makes a new store object on the same path, so a test can destroy one and read back
// through another what reached the file.
std::unique_ptr<UserDefaults> openDefaults()
{
    return std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
}

} // namespace

TEST(CatalogModelRoute, DecodingIsTolerantExceptForCapability)
{
    const ModelRoute bare = routeFrom(R"({"capability":"vision.ocr"})");
    // A missing policy becomes balanced and missing picks an empty map, which is what route()
    // builds from the capability alone.
    EXPECT_EQ(bare, route(u"vision.ocr"_qs));
    EXPECT_EQ(bare.defaultPolicy, RoutePolicy::balanced);
    EXPECT_FALSE(bare.notes || bare.updatedAt);

    struct Case {
        const char* name;
        const char* json;
        RoutePolicy defaultPolicy;
        QStringList picks; // "policy=provider/model"
    };
    // Two kinds of fault in picks are treated differently. A broken pick under a known policy
    // empties the whole map, even of the valid cost pick beside it, while an unknown policy key
    // such as turbo loses only its own entry. A defaultPolicy that is unknown, null or a number
    // becomes balanced.
    const Case cases[] = {
        {"a pick without model drops every pick",
         R"({"capability":"c","picks":{"cost":{"provider":"gemini","model":"m"},"quality":{"provider":"openai"}}})",
         RoutePolicy::balanced, {}},
        {"a pick with a bad optional drops every pick",
         R"({"capability":"c","picks":{"cost":{"provider":"gemini","model":"m"},"quality":{"provider":"o","model":"q","isPrivate":"yes"}}})",
         RoutePolicy::balanced, {}},
        {"an unknown policy key is skipped",
         R"({"capability":"c","picks":{"turbo":{"provider":"o","model":"t"},"cost":{"provider":"gemini","model":"m"}}})",
         RoutePolicy::balanced, {u"cost=gemini/m"_qs}},
        {"unknown default policy", R"({"capability":"c","defaultPolicy":"cheapest"})", RoutePolicy::balanced, {}},
        {"null default policy", R"({"capability":"c","defaultPolicy":null})", RoutePolicy::balanced, {}},
        {"numeric default policy", R"({"capability":"c","defaultPolicy":2})", RoutePolicy::balanced, {}},
        {"known default policy", R"({"capability":"c","defaultPolicy":"latency"})", RoutePolicy::latency, {}},
        {"picks not an object", R"({"capability":"c","picks":[{"provider":"o","model":"m"}]})", RoutePolicy::balanced,
         {}},
        {"null optionals in a pick",
         R"({"capability":"c","picks":{"quality":{"provider":"o","model":"m","why":null,"isPrivate":null}}})",
         RoutePolicy::balanced, {u"quality=o/m"_qs}},
    };
    for (const Case& c : cases) {
        const ModelRoute r = routeFrom(c.json);
        QStringList picks;
        for (auto it = r.picks.begin(); it != r.picks.end(); ++it)
            picks << rawValue(it.key()) + u'=' + it->provider + u'/' + it->model;
        EXPECT_EQ(r.defaultPolicy, c.defaultPolicy) << c.name;
        EXPECT_EQ(picks, c.picks) << c.name;
    }

    // Notes of the wrong type are dropped without failing the route. updatedAt is kept as plain
    // text, so a value with only year and month is accepted unchanged.
    const ModelRoute texts = routeFrom(R"({"capability":"c","notes":5,"updatedAt":"2026-05"})");
    EXPECT_FALSE(texts.notes);
    EXPECT_EQ(texts.updatedAt, u"2026-05"_qs);

    // Lookup and merging go by capability, so it has no fallback: missing, a number or null, it
    // throws.
    for (const char* json : {R"({})", R"({"capability":7})", R"({"capability":null})", R"({"defaultPolicy":"cost"})"})
        EXPECT_THROW(routeFrom(json), DecodingError) << json;
}

TEST(CatalogModelRoute, PickCodingAndEquality)
{
    // Decoded by itself, a pick is strict down to the type of its optionals. The same faults
    // inside a route do not throw but empty its picks.
    for (const char* json : {R"({"provider":"o"})", R"({"model":"m"})", R"({"provider":1,"model":"m"})",
                             R"({"provider":"o","model":"m","why":3})", R"({"provider":"o","model":"m","costTier":[]})"})
        EXPECT_THROW((void)decodeJson<RoutePick>(QByteArray(json)), DecodingError) << json;

    RoutePick p = pick(u"onDevice"_qs, u"m"_qs);
    EXPECT_EQ(QByteArray(encodeJson(p)), QByteArray(R"({"model":"m","provider":"onDevice"})"));
    // Unset and false are distinct states of isPrivate: they compare unequal, hash differently
    // here, and only false is written out.
    RoutePick privateFalse = p;
    privateFalse.isPrivate = false;
    EXPECT_NE(p, privateFalse);
    EXPECT_NE(qHash(p), qHash(privateFalse));
    EXPECT_EQ(QByteArray(encodeJson(privateFalse)), QByteArray(R"({"isPrivate":false,"model":"m","provider":"onDevice"})"));
}

TEST(CatalogModelRoute, EncodingWritesPicksByRawValue)
{
    // defaultPolicy and picks are written even when untouched, while unset notes and updatedAt are
    // omitted. Keys come out in alphabetical order, so the text can be compared byte for byte.
    EXPECT_EQ(QByteArray(encodeJson(route(u"c"_qs))), QByteArray(R"({"capability":"c","defaultPolicy":"balanced","picks":{}})"));

    ModelRoute r = route(u"c"_qs, {{RoutePolicy::latency, pick(u"o"_qs, u"m"_qs)}});
    r.defaultPolicy = RoutePolicy::quality;
    r.notes = u"n"_qs;
    EXPECT_EQ(QByteArray(encodeJson(r)),
              QByteArray(R"({"capability":"c","defaultPolicy":"quality","notes":"n","picks":{"latency":{"model":"m","provider":"o"}}})"));

    // Because route decoding is tolerant, a pick damaged on the way would vanish silently;
    // comparing with the original is what reveals it.
    for (const ModelRoute& builtIn : ModelRouteCatalog::routes())
        EXPECT_EQ(decodeJson<ModelRoute>(encodeJson(builtIn)), builtIn) << builtIn.capability.toStdString();
}

TEST(CatalogModelRoute, BuiltInRoutes)
{
    const QList<ModelRoute>& routes = ModelRouteCatalog::routes();
    QStringList summary;
    qsizetype pickCount = 0;
    for (const ModelRoute& r : routes) {
        summary << r.capability + u'|' + rawValue(r.defaultPolicy) + u'|' + QString::number(r.picks.size());
        pickCount += r.picks.size();
        EXPECT_FALSE(r.updatedAt);
        for (const RoutePick& p : r.picks) {
            EXPECT_TRUE(ModelRouteResolver::knownProviders().contains(p.provider)) << p.provider.toStdString();
            // Built-in picks have to fill in both tiers and the privacy flag, although decoding
            // treats these as optional.
            EXPECT_TRUE(p.costTier && p.latencyTier && p.isPrivate);
            // The flag has to agree with the provider: true for onDevice and custom, false for the
            // others.
            EXPECT_EQ(*p.isPrivate, p.provider == u"onDevice" || p.provider == u"custom");
        }
    }
    // The order is part of the check, because lookups by index here and in later tests rely on it:
    // vision.ocr at 1, vision.caption at 2, vision.classify at 3, vision.extract at 4.
    EXPECT_EQ(summary, (QStringList{u"vision.semantic|balanced|4"_qs, u"vision.ocr|balanced|3"_qs,
                                    u"vision.caption|quality|3"_qs, u"vision.classify|cost|3"_qs,
                                    u"vision.extract|balanced|3"_qs, u"vision.compare|balanced|3"_qs}));
    // One route with 4 picks and five routes with 3 make 4 + 15 = 19.
    EXPECT_EQ(pickCount, 19);
    EXPECT_EQ(routes.at(1).notes,
              u"Gemini 3 Flash tops OCR Arena \u2014 promote gemini-3.x-flash via catalog once ID stabilizes"_qs);
    EXPECT_EQ(routes.at(4).notes, u"promote gemini-3.x-flash via catalog"_qs);
    EXPECT_FALSE(routes.at(0).notes);
    const RoutePick quality = routes.at(2).picks.value(RoutePolicy::quality);
    EXPECT_EQ(quality.why, u"writing-optimized flagship"_qs);
    EXPECT_EQ(quality.costTier, u"$$$"_qs);
    EXPECT_FALSE(routes.at(2).picks.value(RoutePolicy::cost).why);

    // Lookup by name is exact and case-sensitive, and a capability without a route gives nullopt.
    EXPECT_EQ(ModelRouteCatalog::route(u"vision.caption"), routes.at(2));
    EXPECT_FALSE(ModelRouteCatalog::route(u"vision.document"));
    EXPECT_FALSE(ModelRouteCatalog::route(u"Vision.OCR"));

    const QStringList& all = ModelCapability::all();
    // Stops the test on a wrong size, since first() and last() need a list that is not empty.
    // mid(6, 6) then reads indexes 6 to 11, where the list passes from vision to image, video and
    // speech.
    ASSERT_EQ(all.size(), 18);
    EXPECT_EQ(all.first(), u"vision.semantic"_qs);
    EXPECT_EQ(all.mid(6, 6), (QStringList{u"vision.compare"_qs, u"image.generate"_qs, u"image.edit"_qs,
                                          u"video.generate"_qs, u"video.edit"_qs, u"speech.stt"_qs}));
    EXPECT_EQ(all.last(), u"moderation"_qs);
    EXPECT_EQ(ModelRouteResolver::knownProviders(),
              (QSet<QString>{u"anthropic"_qs, u"openai"_qs, u"gemini"_qs, u"onDevice"_qs, u"custom"_qs}));
}

TEST(CatalogModelRoute, ResolutionOverTheBuiltInRoutes)
{
    const std::optional<RoutePick> none;
    const RoutePick openaiPin = pick(u"openai"_qs, u"gpt-pinned"_qs);
    struct Case {
        const char* capability;
        RoutePolicy policy;
        std::optional<RoutePick> override;
        std::optional<RoutePick> pin;
        QSet<QString> available;
        QString expected;
    };
    using P = RoutePolicy;
    // An unavailable provider hands over to the next step: an anthropic override with only openai
    // available gives way to the openai pin. The pin needs no matching route, so gpt-pinned is
    // returned although no built-in route lists it, even for vision.document, which has no route
    // at all. Within a route, another policy's pick fills in when the requested one cannot be
    // used: vision.semantic at latency gives onDevice if that is available, and gemini-2.5-flash
    // if only gemini is.
    const Case cases[] = {
        {"vision.classify", P::quality, none, none, {u"openai"_qs}, u"(none)"_qs},
        {"vision.classify", P::quality, none, none, {u"gemini"_qs}, u"gemini/gemini-2.5-flash"_qs},
        {"vision.classify", P::quality, none, none, {u"onDevice"_qs}, u"onDevice/apple-foundation"_qs},
        {"vision.caption", P::cost, none, none, {u"anthropic"_qs}, u"anthropic/claude-fable-5"_qs},
        {"vision.semantic", P::latency, none, none, {u"gemini"_qs}, u"gemini/gemini-2.5-flash"_qs},
        {"vision.ocr", P::balanced, none, none, {u"anthropic"_qs}, u"anthropic/claude-opus-5"_qs},
        {"vision.ocr", P::cost, none, none, {u"custom"_qs, u"gemini"_qs}, u"custom/qwen3-vl-235b-a22b-instruct"_qs},
        {"vision.semantic", P::latency, none, none, {u"onDevice"_qs, u"gemini"_qs}, u"onDevice/apple-foundation"_qs},
        {"vision.semantic", P::balanced, none, none, {}, u"(none)"_qs},
        {"vision.ocr", P::balanced, none, openaiPin, {u"openai"_qs, u"gemini"_qs}, u"openai/gpt-pinned"_qs},
        {"vision.ocr", P::balanced, none, openaiPin, {u"gemini"_qs}, u"gemini/gemini-2.5-flash"_qs},
        {"vision.ocr", P::balanced, pick(u"gemini"_qs, u"override"_qs), openaiPin, {u"openai"_qs, u"gemini"_qs},
         u"gemini/override"_qs},
        {"vision.ocr", P::balanced, pick(u"anthropic"_qs, u"override"_qs), openaiPin, {u"openai"_qs},
         u"openai/gpt-pinned"_qs},
        {"vision.document", P::balanced, none, openaiPin, {u"openai"_qs}, u"openai/gpt-pinned"_qs},
        {"translation", P::balanced, none, none, {u"anthropic"_qs, u"openai"_qs, u"gemini"_qs}, u"(none)"_qs},
        {"translation", P::balanced, none, openaiPin, {u"gemini"_qs}, u"(none)"_qs},
        {"VISION.OCR", P::balanced, none, none, {u"gemini"_qs}, u"(none)"_qs},
    };
    for (const Case& c : cases) {
        const auto result = ModelRouteResolver::resolve(QString::fromUtf8(c.capability), c.policy, c.override, c.pin,
                                                        ModelRouteCatalog::routes(), c.available);
        EXPECT_EQ(key(result), c.expected) << c.capability << " " << rawValue(c.policy).toStdString();
    }

    // The resolved pick is the route's own, with every field.
    const auto classify = ModelRouteResolver::resolve(u"vision.classify"_qs, P::cost, none, none,
                                                      ModelRouteCatalog::routes(), {u"onDevice"_qs});
    EXPECT_EQ(classify, ModelRouteCatalog::routes().at(3).picks.value(P::cost));
}

TEST(CatalogModelRoute, ResolutionReadsOnlyTheFirstRouteOfACapability)
{
    const QList<ModelRoute> routes{
        route(u"c"_qs, {{RoutePolicy::quality, pick(u"openai"_qs, u"first"_qs)}}),
        route(u"c"_qs, {{RoutePolicy::balanced, pick(u"gemini"_qs, u"second"_qs)}}),
    };
    // Only gemini is available, and the first route has nothing but an openai pick. The gemini
    // pick in the second route is not consulted, although it matches the policy exactly.
    EXPECT_EQ(key(ModelRouteResolver::resolve(u"c"_qs, RoutePolicy::balanced, std::nullopt, std::nullopt, routes,
                                              {u"gemini"_qs})),
              u"(none)"_qs);
    // Once openai is available, the first route's quality pick stands in for the missing balanced
    // one, ahead of the second route's exact match.
    EXPECT_EQ(key(ModelRouteResolver::resolve(u"c"_qs, RoutePolicy::balanced, std::nullopt, std::nullopt, routes,
                                              {u"openai"_qs, u"gemini"_qs})),
              u"openai/first"_qs);
}

TEST(CatalogModelRoute, MergeByCapability)
{
    const ModelRoute a = route(u"a"_qs), b = route(u"b"_qs);
    ModelRoute a2 = route(u"a"_qs);
    a2.notes = u"second a"_qs;
    const QList<ModelRoute> base{a, b, a2};
    // An empty overlay returns base unchanged, even with its two entries for a.
    EXPECT_EQ(ModelRouteCatalog::merged(base, {}), base);
    // A single new route is enough to trigger the removal of duplicates: the first a stays, a2 is
    // dropped, and z goes to the end.
    EXPECT_EQ(ModelRouteCatalog::merged(base, {route(u"z"_qs)}), (QList<ModelRoute>{a, b, route(u"z"_qs)}));

    ModelRoute bNew = route(u"b"_qs);
    bNew.defaultPolicy = RoutePolicy::cost;
    ModelRoute c1 = route(u"c"_qs), c2 = route(u"c"_qs);
    c2.notes = u"later"_qs;
    // b is replaced in its old position, and of the two new entries for c the later one counts,
    // placed after the routes from base.
    EXPECT_EQ(ModelRouteCatalog::merged(base, {c1, bNew, c2}), (QList<ModelRoute>{a, bNew, c2}));

    // A route is replaced as a whole, not pick by pick. The overlay for vision.ocr has no picks,
    // so the capability ends up without any, while the count stays at six and the next route is
    // untouched.
    const QList<ModelRoute> overOCR = ModelRouteCatalog::merged(ModelRouteCatalog::routes(), {route(u"vision.ocr"_qs)});
    ASSERT_EQ(overOCR.size(), 6);
    EXPECT_TRUE(overOCR.at(1).picks.isEmpty());
    EXPECT_EQ(overOCR.at(2), ModelRouteCatalog::routes().at(2));
}

TEST(CatalogVisionModelPin, CandidatesAndLabels)
{
    const QList<RoutePick> candidates = VisionModelPin::candidates(ModelRouteCatalog::routes());
    QStringList keys;
    for (const RoutePick& p : candidates)
        keys << key(p);
    // The 19 built-in picks come down to nine, because a pair of provider and model is listed
    // once, in the position where it first occurs.
    EXPECT_EQ(keys, (QStringList{u"gemini/gemini-2.5-flash"_qs, u"gemini/gemini-2.5-flash-lite"_qs,
                                 u"gemini/gemini-3.1-pro-preview"_qs, u"onDevice/apple-foundation"_qs,
                                 u"custom/qwen3-vl-235b-a22b-instruct"_qs, u"anthropic/claude-opus-5"_qs,
                                 u"anthropic/claude-sonnet-5"_qs, u"openai/gpt-5.6-luna"_qs,
                                 u"anthropic/claude-fable-5"_qs}));
    // Each kept with the fields of its first occurrence.
    EXPECT_EQ(candidates.at(0), ModelRouteCatalog::routes().at(0).picks.value(RoutePolicy::balanced));
    EXPECT_EQ(candidates.at(3).why,
              u"on-device multimodal, WWDC26 LanguageModel protocol; free/private/instant, lower ceiling"_qs);

    // The image route is left out, so its openai pick must not appear. Within the vision route the
    // picks come in policy order, cost before latency, and not in the order in which they are
    // written here.
    const QList<ModelRoute> mixed{route(u"image.generate"_qs, {{RoutePolicy::balanced, pick(u"openai"_qs, u"img"_qs)}}),
                                  route(u"vision.x"_qs, {{RoutePolicy::latency, pick(u"gemini"_qs, u"l"_qs)},
                                                         {RoutePolicy::cost, pick(u"gemini"_qs, u"c"_qs)}})};
    QStringList mixedKeys;
    for (const RoutePick& p : VisionModelPin::candidates(mixed))
        mixedKeys << key(p);
    EXPECT_EQ(mixedKeys, (QStringList{u"gemini/c"_qs, u"gemini/l"_qs}));

    struct Case {
        const char* provider;
        const char* label;
    };
    // An id without a display name is shown as it is, which is how onDevice gets its label. The
    // capitalised Anthropic therefore reads the same as the proper label for anthropic.
    for (const Case& c : {Case{"anthropic", "Anthropic \u00b7 m"}, Case{"openai", "OpenAI \u00b7 m"},
                          Case{"gemini", "Gemini \u00b7 m"}, Case{"custom", "Custom endpoint \u00b7 m"},
                          Case{"onDevice", "onDevice \u00b7 m"}, Case{"Anthropic", "Anthropic \u00b7 m"}})
        EXPECT_EQ(VisionModelPin::label(pick(QString::fromUtf8(c.provider), u"m"_qs)), QString::fromUtf8(c.label));
    EXPECT_EQ(VisionModelPin::label(candidates.at(3)), u"onDevice \u00b7 apple-foundation"_qs);

    QStringList providers;
    // onDevice is absent from this list although it is a known provider and appears among the
    // candidates, so the list cannot stand in for knownProviders().
    for (const auto& [id, label] : VisionModelPin::providers())
        providers << id + u'=' + label;
    EXPECT_EQ(providers, (QStringList{u"anthropic=Anthropic"_qs, u"openai=OpenAI"_qs, u"gemini=Gemini"_qs,
                                      u"custom=Custom endpoint"_qs}));
}

TEST(CatalogVisionModelPin, SaveReloadAndClearInTheStore)
{
    const QString storeKey = VisionModelPin::kDefaultsKey.toString();
    // This built-in pick has tiers and a privacy flag set, so the comparisons after loading also
    // show that the optional fields survive storage.
    RoutePick pinned = ModelRouteCatalog::routes().at(1).picks.value(RoutePolicy::cost);
    {
        // The enclosing block ends the store's lifetime, so the next store has to read from the
        // file. The first check requires that the file holds no decodable pin when the test
        // starts.
        auto defaults = openDefaults();
        EXPECT_FALSE(VisionModelPin::load(*defaults));
        VisionModelPin::save(pinned, *defaults);
        EXPECT_EQ(VisionModelPin::load(*defaults), pinned);
        defaults->setString(u"companion.other"_qs, u"kept"_qs);
    }
    ASSERT_TRUE(QFile::exists(UserDefaults::standardFilePath()));
    {
        auto reopened = openDefaults();
        EXPECT_EQ(VisionModelPin::load(*reopened), pinned);
        const RoutePick replacement = pick(u"anthropic"_qs, u"claude-opus-5"_qs);
        VisionModelPin::save(replacement, *reopened);
        EXPECT_EQ(VisionModelPin::load(*reopened), replacement);
        // Saving nullopt removes the key itself and does not leave an empty or null entry behind.
        VisionModelPin::save(std::nullopt, *reopened);
        EXPECT_FALSE(reopened->contains(storeKey));
        EXPECT_FALSE(VisionModelPin::load(*reopened));
    }
    auto last = openDefaults();
    EXPECT_FALSE(last->contains(storeKey));
    // This key was written by the first store and must survive the replacing and clearing of the
    // pin in the second.
    EXPECT_EQ(last->stringValue(u"companion.other"_qs), u"kept"_qs);
}

TEST(CatalogVisionModelPin, UndecodableDataIsNoPinAndStaysStored)
{
    auto defaults = openDefaults();
    // In turn: text that is not JSON, a pick without a model, an array holding the right values,
    // and raw bytes. The explicit length 3 is needed because the zero byte would otherwise end the
    // array after its first byte.
    for (const QByteArray& stored : {QByteArray("not json"), QByteArray(R"({"provider":"openai"})"),
                                     QByteArray(R"(["openai","m"])"), QByteArray("\xff\x00\x01", 3)}) {
        defaults->setData(VisionModelPin::kDefaultsKey.toString(), stored);
        EXPECT_FALSE(VisionModelPin::load(*defaults)) << stored.toStdString();
        // Loading only reads: data it cannot decode is neither removed nor overwritten.
        EXPECT_EQ(defaults->data(VisionModelPin::kDefaultsKey.toString()), stored);
    }
    // The store is destroyed before another is opened on the same path, so the last check sees
    // what was persisted. The expected bytes are the final entry of the loop, zero byte included.
    defaults.reset();
    EXPECT_EQ(openDefaults()->data(VisionModelPin::kDefaultsKey.toString()), QByteArray("\xff\x00\x01", 3));
}
