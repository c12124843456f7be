#pragma once
// The language and media models the user can pick for workers and for the assistant: one
// entry per model (`ModelInfo`) with its kind, modalities, limits and prices, and the small
// `ProviderModelSeed` that fills a provider's model pick list.
//
// Entries come from the built-in router list (ModelCatalog) and from downloaded catalog
// documents, so decoding a model entry is forgiving: only a missing or non-text "id" makes
// it fail; every other malformed member takes a fixed default. The three enumerations
// decoded on their own are strict (an unknown raw value fails).

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// `allCases<ModelCategory>()` lists the nine categories in this order.
QUILLMAR_ENUM(ModelCategory, text, image, embedding, audio, video, rerank, speech, transcription, router)

// "Text", "Image", "Embeddings", …; the router category reads "Auto".
[[nodiscard]] QString displayName(ModelCategory category);
// A name of the platform's symbol set.
[[nodiscard]] QString symbolName(ModelCategory category);

QUILLMAR_ENUM(ModelModality, text, image, audio, video, file, embedding)

// The kind of an OpenRouter routing pseudo-model. `automatic` codes as "auto" (a keyword
// here). `allCases<RouterKind>()` lists the six kinds in this order.
enum class RouterKind { automatic, pareto, free, fusion, latest, custom };
constexpr auto quillmarRawValues(RouterKind)
{
    return rawValueList(u"auto", u"pareto", u"free", u"fusion", u"latest", u"custom");
}

// "Auto", "Auto (Coding)", "Free", "Fusion", "Latest", "Router".
[[nodiscard]] QString displayName(RouterKind kind);

// Prices as the catalog gives them, each absent when it gives none. Amounts are per token
// (prompt, completion) or per unit as the catalog states them.
struct ModelPricing {
    std::optional<double> prompt;
    std::optional<double> completion;
    std::optional<double> image;
    std::optional<double> audio;
    std::optional<double> request;
    std::optional<double> cacheRead;
    std::optional<double> cacheWrite;

    // Price per million tokens, as the views show it.
    [[nodiscard]] std::optional<double> promptPerMillion() const;
    [[nodiscard]] std::optional<double> completionPerMillion() const;
    // True when at least one of prompt, completion, image, audio and request is given and
    // every given one is 0. Cache prices are not looked at.
    [[nodiscard]] bool isFree() const;

    void encode(JsonObjectWriter& out) const;
    // Never fails on an object. An amount is a JSON number, or text that is in full a finite
    // decimal number (no blanks, no decimal comma, whatever the locale); anything else is
    // absent.
    static ModelPricing decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ModelPricing, prompt, completion, image, audio, request, cacheRead, cacheWrite)
};

// One model entry, identified by `id` in lists and lookups; equality takes every field.
struct ModelInfo {
    // The model's id as the provider's API names it ("openrouter/auto-beta").
    QString id;
    QString name;
    // "openrouter" for the routers.
    QString provider;
    ModelCategory category = ModelCategory::text;
    // Set only on routing pseudo-models.
    std::optional<RouterKind> routerKind;
    QList<ModelModality> inputs{ModelModality::text};
    QList<ModelModality> outputs{ModelModality::text};
    std::optional<qint64> contextLength;
    std::optional<qint64> maxOutputTokens;
    ModelPricing pricing;
    std::optional<double> throughputTokensPerSec;
    std::optional<bool> supportsTools;
    std::optional<bool> supportsReasoning;
    QStringList tags;
    // Set by the catalog service while the model is currently cheap.
    bool cheapToday = false;
    std::optional<double> pricePercentile;
    std::optional<QString> blurb;
    // Free text, never parsed.
    std::optional<QString> updatedAt;
    // Catalog rows name these; they are only shown, never acted on here.
    std::optional<QString> credentialEnvVar;
    std::optional<QString> getKeyURL;

    ModelInfo() = default;
    // An empty `name` stores the id as the name.
    ModelInfo(QString id, QString name, QString provider, ModelCategory category, std::optional<RouterKind> routerKind,
              QList<ModelModality> inputs, QList<ModelModality> outputs, std::optional<qint64> contextLength,
              std::optional<qint64> maxOutputTokens, ModelPricing pricing, std::optional<double> throughputTokensPerSec,
              std::optional<bool> supportsTools, std::optional<bool> supportsReasoning, QStringList tags,
              bool cheapToday, std::optional<double> pricePercentile, std::optional<QString> blurb,
              std::optional<QString> updatedAt, std::optional<QString> credentialEnvVar,
              std::optional<QString> getKeyURL);

    // Out of line (ModelInfo.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees a model.
    ModelInfo(const ModelInfo& other);
    ModelInfo(ModelInfo&& other) noexcept;
    ModelInfo& operator=(const ModelInfo& other);
    ModelInfo& operator=(ModelInfo&& other) noexcept;
    ~ModelInfo();

    [[nodiscard]] bool isRouter() const { return category == ModelCategory::router; }

    void encode(JsonObjectWriter& out) const;
    static ModelInfo decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ModelInfo, id, name, provider, category, routerKind, inputs, outputs, contextLength,
                           maxOutputTokens, pricing, throughputTokensPerSec, supportsTools, supportsReasoning, tags,
                           cheapToday, pricePercentile, blurb, updatedAt, credentialEnvVar, getKeyURL)
};

// One entry of a provider's model pick list.
struct ProviderModelSeed {
    QString id;
    QString label;

    void encode(JsonObjectWriter& out) const;
    static ProviderModelSeed decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ProviderModelSeed, id, label)
};

} // namespace quillmar
