/*
 * Chooses a provider and model for a capability, and converts routes to and from JSON. resolve
 * tries an override, then a pin, then the first matching route, and tests each pick against the
 * caller's set of available providers before returning it. The built-in routes are written as
 * literal rows, which builtInRoute turns into records that own their text when routes() is first
 * called. merged lays one list of routes over another, so resolve can be given the built-in list
 * or a combined one.
 */
#include "models/Catalog/ModelRoute.h"

#include "models/Catalog/CatalogMerge.h"

#include <algorithm>
#include <initializer_list>

namespace quillmar {

namespace {

// The match is exact and case-sensitive: "OnDevice" does not match "onDevice". An empty set makes
// no pick usable. The model name plays no part.
bool usable(const RoutePick& pick, const QSet<QString>& available)
{
    return available.contains(pick.provider);
}

// A policy without a pick and a pick whose provider is unavailable both give nullopt, so resolve
// can move to its next step without telling them apart. The pick is returned as a copy and does
// not depend on the route staying alive.
std::optional<RoutePick> usablePick(const ModelRoute& route, RoutePolicy policy, const QSet<QString>& available)
{
    const auto pick = route.picks.constFind(policy);
    if (pick != route.picks.constEnd() && usable(*pick, available))
        return *pick;
    return std::nullopt;
}

// One literal row for builtInRoute, filled by position. The five text columns share a type, so two
// swapped ones still compile. The views point at string literals, and builtInRoute copies their
// text into the record.
struct PickRow {
    RoutePolicy policy;
    QStringView provider;
    QStringView model;
    QStringView why; // empty: none
    QStringView costTier;
    QStringView latencyTier;
    bool isPrivate;
};

// Rows go into a map keyed by policy, so of two rows with the same policy the later one wins.
// updatedAt stays unset, and nothing requires a row for the default policy.
ModelRoute builtInRoute(QStringView capability, RoutePolicy defaultPolicy, QStringView notes,
                        std::initializer_list<PickRow> rows)
{
    ModelRoute route;
    route.capability = capability.toString();
    route.defaultPolicy = defaultPolicy;
    if (!notes.isEmpty())
        route.notes = notes.toString();
    for (const PickRow& row : rows) {
        RoutePick pick;
        pick.provider = row.provider.toString();
        pick.model = row.model.toString();
        // An empty view leaves why unset instead of set to an empty string. The two tiers have no
        // such test and are set for every row.
        if (!row.why.isEmpty())
            pick.why = row.why.toString();
        pick.costTier = row.costTier.toString();
        pick.latencyTier = row.latencyTier.toString();
        pick.isPrivate = row.isPrivate;
        route.picks.insert(row.policy, pick);
    }
    return route;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Records

void RoutePick::encode(JsonObjectWriter& out) const
{
    out.write(u"provider", provider);
    out.write(u"model", model);
    out.write(u"why", why);
    out.write(u"costTier", costTier);
    out.write(u"latencyTier", latencyTier);
    out.write(u"isPrivate", isPrivate);
}

// What a failure costs depends on the caller: ModelRoute::decode loses its whole map of picks,
// while VisionModelPin::load treats the pin as absent.
RoutePick RoutePick::decode(const JsonObjectReader& in)
{
    RoutePick pick;
    pick.provider = in.required<QString>(u"provider");
    pick.model = in.required<QString>(u"model");
    pick.why = in.optional<QString>(u"why");
    pick.costTier = in.optional<QString>(u"costTier");
    pick.latencyTier = in.optional<QString>(u"latencyTier");
    pick.isPrivate = in.optional<bool>(u"isPrivate");
    return pick;
}

void ModelRoute::encode(JsonObjectWriter& out) const
{
    // Keys are written as raw policy strings, the form that decode maps back with
    // enumFromRawValue. This map sorts by that string, not by policy case order.
    QMap<QString, RoutePick> byRawValue;
    for (auto it = picks.begin(); it != picks.end(); ++it)
        byRawValue.insert(rawValue(it.key()), it.value());
    out.write(u"capability", capability);
    out.write(u"defaultPolicy", defaultPolicy);
    out.write(u"picks", byRawValue);
    out.write(u"notes", notes);
    out.write(u"updatedAt", updatedAt);
}

ModelRoute ModelRoute::decode(const JsonObjectReader& in)
{
    ModelRoute route;
    route.capability = in.required<QString>(u"capability");
    // Unknown text such as "fastest" becomes balanced, so a route with an unfamiliar policy name
    // still loads.
    if (const auto policy = in.tolerant<QString>(u"defaultPolicy"))
        route.defaultPolicy = enumFromRawValue<RoutePolicy>(*policy).value_or(RoutePolicy::balanced);
    // Every pick must decode, or the route keeps none of them.
    if (const auto picks = in.tolerant<QMap<QString, RoutePick>>(u"picks")) {
        // Keys are examined only after the whole map has decoded. With "cost" and "turbo" entries
        // the second is merely skipped, but a malformed pick under "turbo" would already have cost
        // the route its "cost" pick as well.
        for (auto it = picks->begin(); it != picks->end(); ++it) {
            if (const auto policy = enumFromRawValue<RoutePolicy>(it.key()))
                route.picks.insert(*policy, it.value());
        }
    }
    route.notes = in.tolerant<QString>(u"notes");
    route.updatedAt = in.tolerant<QString>(u"updatedAt");
    return route;
}

// ---------------------------------------------------------------------------------------
// ModelCapability

const QStringList& ModelCapability::all()
{
    // Listed by hand, so a new capability constant appears in all() only once it is added here
    // too. The static is initialised once, even under concurrent first calls.
    static const QStringList list = [] {
        QStringList out;
        for (QStringView name : {kVisionSemantic, kVisionOCR, kVisionDocument, kVisionCaption, kVisionClassify,
                                 kVisionExtract, kVisionCompare, kImageGenerate, kImageEdit, kVideoGenerate,
                                 kVideoEdit, kSpeechSTT, kSpeechTTS, kEmbedding, kReasoning, kCoding, kTranslation,
                                 kModeration})
            out.append(name.toString());
        return out;
    }();
    return list;
}

// ---------------------------------------------------------------------------------------
// ModelRouteResolver

const QSet<QString>& ModelRouteResolver::knownProviders()
{
    // resolve does not consult this set; it tests only the providers passed to it as available.
    static const QSet<QString> providers{QStringLiteral("anthropic"), QStringLiteral("openai"),
                                         QStringLiteral("gemini"), QStringLiteral("onDevice"),
                                         QStringLiteral("custom")};
    return providers;
}

// Take the built-in vision.ocr route, policy latency and only "anthropic" available. The route has
// no latency pick and its balanced default names gemini, so the loop runs: balanced (gemini) and
// cost (custom) are passed over, and quality yields claude-opus-5.
std::optional<RoutePick> ModelRouteResolver::resolve(const QString& capability, RoutePolicy policy,
                                                     const std::optional<RoutePick>& override,
                                                     const std::optional<RoutePick>& pin,
                                                     const QList<ModelRoute>& routes, const QSet<QString>& available)
{
    // An unusable override is passed over without an error, so the caller may receive a different
    // model from the one it asked for. Neither the override nor the pin is compared with the
    // capability.
    if (override && usable(*override, available))
        return override;
    if (pin && usable(*pin, available))
        return pin;

    // Only the first match counts. A later route for the same capability is not tried, even when
    // this one has no usable pick.
    const auto route = std::find_if(routes.begin(), routes.end(),
                                    [&capability](const ModelRoute& r) { return r.capability == capability; });
    if (route == routes.end())
        return std::nullopt;

    if (auto pick = usablePick(*route, policy, available))
        return pick;
    if (auto pick = usablePick(*route, route->defaultPolicy, available))
        return pick;
    // Policies tried above come round again and fail the same way, so they need no special
    // handling.
    for (RoutePolicy next : allCases<RoutePolicy>()) {
        if (auto pick = usablePick(*route, next, available))
            return pick;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// ModelRouteCatalog

const QList<ModelRoute>& ModelRouteCatalog::routes()
{
    static const QList<ModelRoute> list = [] {
        using P = RoutePolicy;
        // The rows cover six vision capabilities. Any other name, kVisionDocument included,
        // resolves against this list only through an override or a pin. Only vision.semantic has a
        // latency row; elsewhere a latency request moves on to the route's default policy.
        return QList<ModelRoute>{
            builtInRoute(ModelCapability::kVisionSemantic, P::balanced, {},
                         {
                             {P::balanced, u"gemini", u"gemini-2.5-flash",
                              u"strong vision, flat 258-token image floor keeps batch cost tiny", u"$", u"medium", false},
                             {P::cost, u"gemini", u"gemini-2.5-flash-lite", {}, u"$", u"low", false},
                             {P::quality, u"gemini", u"gemini-3.1-pro-preview", u"#1 LMArena Vision", u"$$", u"high",
                              false},
                             {P::latency, u"onDevice", u"apple-foundation",
                              u"on-device multimodal, WWDC26 LanguageModel protocol; free/private/instant, lower ceiling",
                              u"$", u"low", true},
                         }),
            builtInRoute(ModelCapability::kVisionOCR, P::balanced,
                         u"Gemini 3 Flash tops OCR Arena \u2014 promote gemini-3.x-flash via catalog once ID stabilizes",
                         {
                             {P::balanced, u"gemini", u"gemini-2.5-flash", {}, u"$", u"medium", false},
                             {P::cost, u"custom", u"qwen3-vl-235b-a22b-instruct",
                              u"open-weight doc/OCR tuned, self-hostable for sensitive docs; requires a configured "
                              u"custom endpoint",
                              u"$", u"medium", true},
                             {P::quality, u"anthropic", u"claude-opus-5", u"grammar-strict schema conformance", u"$$",
                              u"high", false},
                         }),
            builtInRoute(ModelCapability::kVisionCaption, P::quality, {},
                         {
                             {P::balanced, u"anthropic", u"claude-sonnet-5", u"near-Opus prose at half cost", u"$$",
                              u"medium", false},
                             {P::cost, u"openai", u"gpt-5.6-luna", {}, u"$", u"low", false},
                             {P::quality, u"anthropic", u"claude-fable-5", u"writing-optimized flagship", u"$$$",
                              u"high", false},
                         }),
            builtInRoute(ModelCapability::kVisionClassify, P::cost, {},
                         {
                             {P::balanced, u"gemini", u"gemini-2.5-flash-lite",
                              u"cheapest capable VLM, flat image floor", u"$", u"low", false},
                             {P::cost, u"onDevice", u"apple-foundation", u"$0 marginal, private, ~3B-class ceiling",
                              u"$", u"low", true},
                             {P::quality, u"gemini", u"gemini-2.5-flash", {}, u"$", u"medium", false},
                         }),
            builtInRoute(ModelCapability::kVisionExtract, P::balanced, u"promote gemini-3.x-flash via catalog",
                         {
                             {P::balanced, u"gemini", u"gemini-2.5-flash", {}, u"$", u"medium", false},
                             {P::cost, u"gemini", u"gemini-2.5-flash-lite", {}, u"$", u"low", false},
                             {P::quality, u"gemini", u"gemini-3.1-pro-preview", {}, u"$$", u"high", false},
                         }),
            builtInRoute(ModelCapability::kVisionCompare, P::balanced, {},
                         {
                             {P::balanced, u"gemini", u"gemini-3.1-pro-preview",
                              u"top vision-reasoning, multi-image in one prompt", u"$$", u"high", false},
                             {P::cost, u"gemini", u"gemini-2.5-flash", {}, u"$", u"medium", false},
                             {P::quality, u"anthropic", u"claude-opus-5", u"aesthetic-judgment reasoning", u"$$",
                              u"high", false},
                         }),
        };
    }();
    return list;
}

// Returns a copy, so a caller that edits the result leaves the shared list untouched.
std::optional<ModelRoute> ModelRouteCatalog::route(QStringView capability)
{
    for (const ModelRoute& route : routes()) {
        if (route.capability == capability)
            return route;
    }
    return std::nullopt;
}

QList<ModelRoute> ModelRouteCatalog::merged(const QList<ModelRoute>& base, const QList<ModelRoute>& overlay)
{
    // The capability is the identity by which entries of the two lists are matched.
    return mergeByID(base, overlay, [](const ModelRoute& route) { return route.capability; });
}

} // namespace quillmar
