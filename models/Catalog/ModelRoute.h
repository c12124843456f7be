#pragma once
// Capability model routes: which provider and model serve one capability of the host
// (reading text in an image, captioning, classifying, …) under each route policy, and the
// resolution of a request to one pick among the providers the caller can use now.
//
// The records are immutable values and every function is pure; any thread may call them.
// The built-in routes are built once, on first use.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// Case order is the order policies are tried in: balanced, cost, quality, latency.
QUILLMAR_ENUM(RoutePolicy, balanced, cost, quality, latency)

// One model choice.
struct RoutePick {
    // "anthropic", "openai", "gemini", "onDevice", "custom"; other ids pass through.
    QString provider;
    QString model;
    std::optional<QString> why;
    // "$", "$$" or "$$$".
    std::optional<QString> costTier;
    // "low", "medium" or "high".
    std::optional<QString> latencyTier;
    // Informational only: resolution never reads it.
    std::optional<bool> isPrivate;

    void encode(JsonObjectWriter& out) const;
    // Provider and model must be text; a present member of the wrong type fails.
    static RoutePick decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RoutePick, provider, model, why, costTier, latencyTier, isPrivate)
};

// The routing of one capability, identified by `capability`.
struct ModelRoute {
    QString capability;
    // Falls back to this when the asked policy has no usable pick.
    RoutePolicy defaultPolicy = RoutePolicy::balanced;
    QMap<RoutePolicy, RoutePick> picks;
    std::optional<QString> notes;
    // Free text, never parsed.
    std::optional<QString> updatedAt;

    void encode(JsonObjectWriter& out) const;
    // Fails only without a text "capability". A pick that does not decode drops every
    // pick; keys that name no policy are skipped; other defects take their defaults.
    static ModelRoute decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ModelRoute, capability, defaultPolicy, picks, notes, updatedAt)
};

// The capability names. Compared exactly; a name outside the list is still a valid route key.
class ModelCapability {
public:
    ModelCapability() = delete;

    static constexpr QStringView kVisionSemantic = u"vision.semantic";
    static constexpr QStringView kVisionOCR = u"vision.ocr";
    static constexpr QStringView kVisionDocument = u"vision.document";
    static constexpr QStringView kVisionCaption = u"vision.caption";
    static constexpr QStringView kVisionClassify = u"vision.classify";
    static constexpr QStringView kVisionExtract = u"vision.extract";
    static constexpr QStringView kVisionCompare = u"vision.compare";
    static constexpr QStringView kImageGenerate = u"image.generate";
    static constexpr QStringView kImageEdit = u"image.edit";
    static constexpr QStringView kVideoGenerate = u"video.generate";
    static constexpr QStringView kVideoEdit = u"video.edit";
    static constexpr QStringView kSpeechSTT = u"speech.stt";
    static constexpr QStringView kSpeechTTS = u"speech.tts";
    static constexpr QStringView kEmbedding = u"embedding";
    static constexpr QStringView kReasoning = u"reasoning";
    static constexpr QStringView kCoding = u"coding";
    static constexpr QStringView kTranslation = u"translation";
    static constexpr QStringView kModeration = u"moderation";

    // All eighteen, in the order above.
    [[nodiscard]] static const QStringList& all();
};

class ModelRouteResolver {
public:
    ModelRouteResolver() = delete;

    // The provider ids a route may name.
    [[nodiscard]] static const QSet<QString>& knownProviders();

    // The pick that serves `capability`: a usable override, else a usable pin (both before
    // any route is looked at), else from the first route of that capability its pick for
    // `policy`, for its default policy, then the first usable in policy order. A pick is
    // usable when its provider is in `available`.
    [[nodiscard]] static std::optional<RoutePick> resolve(const QString& capability, RoutePolicy policy,
                                                          const std::optional<RoutePick>& override,
                                                          const std::optional<RoutePick>& pin,
                                                          const QList<ModelRoute>& routes,
                                                          const QSet<QString>& available);
};

class ModelRouteCatalog {
public:
    ModelRouteCatalog() = delete;

    // The six built-in routes.
    [[nodiscard]] static const QList<ModelRoute>& routes();
    // The first built-in route of exactly this capability.
    [[nodiscard]] static std::optional<ModelRoute> route(QStringView capability);
    // `overlay` over `base` by capability (see mergeByID).
    [[nodiscard]] static QList<ModelRoute> merged(const QList<ModelRoute>& base, const QList<ModelRoute>& overlay);
};

} // namespace quillmar
