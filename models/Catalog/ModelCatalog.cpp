/*
 * Holds the built-in router entries and the fixed rules that go with them. The router list is
 * built on first use; the four named accessors read it by position, while router() searches it by
 * id. AgentModelResolver works in two steps: modelEnvVar() picks a variable from the provider or,
 * failing that, the runtime, and environment() pairs it with the trimmed model. The other
 * functions build router ids or return fixed values for a local server. Apart from those
 * once-built constants, no state is kept between calls.
 */
#include "models/Catalog/ModelCatalog.h"

#include "models/Catalog/AgentRuntimeKeys.h"
#include "models/Catalog/CatalogMerge.h"
#include "models/Coding/Text.h"


namespace quillmar {

namespace {

// Each enumerator is a position in the list built by routers(), so the two orders must stay equal:
// free is 2 and has to be the third entry. Reordering only one of them still compiles and makes
// the named accessors return the wrong router.
enum class RouterIndex { automatic, pareto, free, fusion };

// Fills the long positional constructor of ModelInfo. The nullopt arguments stand for limits,
// throughput, tool and reasoning support, price percentile and update text, which a router entry
// leaves unknown. nullopt fits any optional parameter, so check positions with care when that
// constructor changes.
ModelInfo routerEntry(QStringView id, QStringView name, RouterKind kind, QList<ModelModality> inputs,
                      ModelPricing pricing, QStringList tags, bool cheapToday, QStringView blurb)
{
    return ModelInfo(id.toString(), name.toString(), QStringLiteral("openrouter"), ModelCategory::router, kind,
                     std::move(inputs), {ModelModality::text}, std::nullopt, std::nullopt, std::move(pricing),
                     std::nullopt, std::nullopt, std::nullopt, std::move(tags), cheapToday, std::nullopt,
                     blurb.toString(), std::nullopt, ModelCatalog::kOpenRouterCredentialEnvVar.toString(),
                     ModelCatalog::kDefaultOpenRouterKeysURL.toString());
}

const ModelInfo& routerAt(RouterIndex index)
{
    // The reference points into the static list and stays valid until the program ends.
    return ModelCatalog::routers().at(static_cast<qsizetype>(index));
}

} // namespace

// ---------------------------------------------------------------------------------------
// ModelCatalog

const QList<ModelInfo>& ModelCatalog::routers()
{
    // A function-local static is initialized once even when several threads arrive together, so
    // callers need no lock.
    static const QList<ModelInfo> list = [] {
        using M = ModelModality;
        // The zeros are set explicitly because ModelPricing::isFree() wants at least one given
        // price. The other routers pass an empty pricing, which means unknown and does not count
        // as free.
        ModelPricing free;
        free.prompt = 0.0;
        free.completion = 0.0;
        return QList<ModelInfo>{
            routerEntry(OpenRouterRouting::kAutoID, u"Auto", RouterKind::automatic, {M::text, M::image}, {},
                        {QStringLiteral("agentic"), QStringLiteral("reasoning"), QStringLiteral("coding"), QStringLiteral("auto")}, false,
                        u"Routes each prompt to the model developers actually use for that task. No surcharge "
                        u"\u2014 you pay the chosen model's rate."),
            routerEntry(OpenRouterRouting::kParetoCodeID, u"Auto (Coding)", RouterKind::pareto, {M::text}, {},
                        {QStringLiteral("coding"), QStringLiteral("agentic"), QStringLiteral("auto")}, false,
                        u"Picks a strong coder in your quality tier, cheapest-in-tier \u2014 a good default for "
                        u"code agents."),
            routerEntry(OpenRouterRouting::kFreeID, u"Free", RouterKind::free, {M::text, M::image}, free,
                        {QStringLiteral("free"), QStringLiteral("cheap")}, true,
                        u"Routes to an available free model (filtered for tools/vision). Zero cost, variable "
                        u"availability."),
            routerEntry(OpenRouterRouting::kFusionID, u"Fusion", RouterKind::fusion, {M::text}, {},
                        {QStringLiteral("reasoning"), QStringLiteral("quality")}, false,
                        u"A panel of models deliberate in parallel, then an analyst synthesizes. ~4\u20135\u00d7 "
                        u"cost \u2014 for high-stakes questions."),
        };
    }();
    return list;
}

const ModelInfo& ModelCatalog::autoRouter()
{
    return routerAt(RouterIndex::automatic);
}

const ModelInfo& ModelCatalog::paretoRouter()
{
    return routerAt(RouterIndex::pareto);
}

const ModelInfo& ModelCatalog::freeRouter()
{
    return routerAt(RouterIndex::free);
}

const ModelInfo& ModelCatalog::fusionRouter()
{
    return routerAt(RouterIndex::fusion);
}

std::optional<ModelInfo> ModelCatalog::router(QStringView id)
{
    for (const ModelInfo& model : routers()) {
        // Returns a copy, unlike the named accessors. An id in another letter case does not match.
        if (model.id == id)
            return model;
    }
    return std::nullopt;
}

QList<ModelInfo> ModelCatalog::merge(const QList<ModelInfo>& base, const QList<ModelInfo>& overlay)
{
    return mergeByID(base, overlay, [](const ModelInfo& model) { return model.id; });
}

// ---------------------------------------------------------------------------------------
// OpenRouterRouting

std::optional<QString> OpenRouterRouting::modelID(RouterKind kind)
{
    // There is no default label, so a compiler that checks enum switches can report a kind added
    // later. The return after the switch serves a value outside the enumerators.
    switch (kind) {
    case RouterKind::automatic:
        return kAutoID.toString();
    case RouterKind::pareto:
        return kParetoCodeID.toString();
    case RouterKind::free:
        return kFreeID.toString();
    case RouterKind::fusion:
        return kFusionID.toString();
    case RouterKind::latest:
    case RouterKind::custom:
        // These two have no fixed id; for latest, latestModelID() builds one from a provider and a
        // family.
        return std::nullopt;
    }
    return std::nullopt;
}

QString OpenRouterRouting::latestModelID(const QString& provider, const QString& family)
{
    // Provider "acme" and family "swift" give "~acme/swift-latest". Nothing is checked, so an
    // empty part leaves its place empty.
    return u'~' + provider + u'/' + family + u"-latest";
}

// ---------------------------------------------------------------------------------------
// AgentModelResolver

std::optional<QString> AgentModelResolver::modelEnvVar(const QString& runtime, const std::optional<QString>& provider)
{
    // An absent provider and an empty one end up the same here: both leave the choice to the
    // runtime.
    const QString family = provider ? text::lowercased(*provider) : QString();
    if (!family.isEmpty()) {
        // These are substring tests, so "MoonshotAI" matches as well as "kimi". The first hit
        // wins: a name holding both "kimi" and "deepseek" gets the Moonshot variable.
        if (family.contains(u"kimi") || family.contains(u"moonshot"))
            return QStringLiteral("MOONSHOT_MODEL");
        if (family.contains(u"glm") || family.contains(u"zhipu"))
            return QStringLiteral("ZHIPUAI_MODEL");
        if (family.contains(u"deepseek"))
            return QStringLiteral("DEEPSEEK_MODEL");
        // A named provider outside these families ends the search. The Codex runtime with provider
        // "openai" therefore gets no variable, though without a provider it would get
        // OPENAI_MODEL.
        return std::nullopt;
    }

    namespace keys = AgentRuntimeKeys;
    // Only the runtime is lowercased, so the constants it is compared with must be lower case to
    // match at all.
    const QString key = text::lowercased(runtime);
    if (key == keys::kClaudeCode || key == u"claude")
        return QStringLiteral("ANTHROPIC_MODEL");
    if (key == keys::kCodex)
        return QStringLiteral("OPENAI_MODEL");
    if (key == keys::kGemini)
        return QStringLiteral("GEMINI_MODEL");
    if (key == keys::kGrok)
        return QStringLiteral("XAI_MODEL");
    if (key == keys::kOpenCode)
        return QStringLiteral("OPENCODE_MODEL");
    if (key == keys::kCursorAgent)
        return QStringLiteral("CURSOR_MODEL");
    if (key == keys::kPi)
        return QStringLiteral("OPENROUTER_MODEL");
    return std::nullopt;
}

bool AgentModelResolver::supportsModelOverride(const QString& runtime, const std::optional<QString>& provider)
{
    // Asks the same lookup that environment() uses, so the two cannot disagree about the variable.
    // True does not promise a non-empty environment, since a blank model still yields none.
    return modelEnvVar(runtime, provider).has_value();
}

StringMap AgentModelResolver::environment(const QString& runtime, const std::optional<QString>& provider,
                                          const QString& model)
{
    // The trimmed text is also what gets passed on: " m1 " reaches the runtime as "m1".
    const QString trimmed = text::trimmed(model);
    if (trimmed.isEmpty())
        return {};
    const auto variable = modelEnvVar(runtime, provider);
    if (!variable)
        return {};
    return StringMap{{*variable, trimmed}};
}

// ---------------------------------------------------------------------------------------
// LocalModelServer

const QString& LocalModelServer::baseURL()
{
    static const QString url = u"http://127.0.0.1:" + QString::number(kPort) + u"/v1";
    return url;
}

const WorkerID& LocalModelServer::previewWorkerID()
{
    // The id is a constant, so it compares equal across runs of the program.
    static const WorkerID id(QUuid(QStringLiteral("00000000-0000-0000-0000-00000000b0da")));
    return id;
}

} // namespace quillmar
