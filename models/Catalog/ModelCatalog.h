#pragma once
// The model knowledge built into the program rather than downloaded: OpenRouter's routing
// pseudo-models and the merge of model lists by id (ModelCatalog), the OpenRouter router ids
// (OpenRouterRouting), the variable through which a chosen model reaches an agent runtime
// (AgentModelResolver) and the fixed defaults of a local model server (LocalModelServer).
//
// Everything here is constant or a pure function over constants; any thread may call it.
// The lists and texts are built once, on first use.

#include "models/Catalog/ModelInfo.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

class ModelCatalog {
public:
    ModelCatalog() = delete;

    // Where the user obtains an OpenRouter key; the router entries carry it as `getKeyURL`.
    // A setting: this is its default.
    static constexpr QStringView kDefaultOpenRouterKeysURL = u"https://openrouter.ai/keys";
    static constexpr QStringView kOpenRouterCredentialEnvVar = u"OPENROUTER_API_KEY";

    // The four routers: automatic, coding, free, fusion.
    [[nodiscard]] static const QList<ModelInfo>& routers();
    [[nodiscard]] static const ModelInfo& autoRouter();
    [[nodiscard]] static const ModelInfo& paretoRouter();
    [[nodiscard]] static const ModelInfo& freeRouter();
    [[nodiscard]] static const ModelInfo& fusionRouter();
    // The router whose id equals `id` exactly.
    [[nodiscard]] static std::optional<ModelInfo> router(QStringView id);

    // `overlay` over `base` by id (see mergeByID).
    [[nodiscard]] static QList<ModelInfo> merge(const QList<ModelInfo>& base, const QList<ModelInfo>& overlay);
};

class OpenRouterRouting {
public:
    OpenRouterRouting() = delete;

    static constexpr QStringView kAutoID = u"openrouter/auto-beta";
    static constexpr QStringView kParetoCodeID = u"openrouter/pareto-code";
    static constexpr QStringView kFreeID = u"openrouter/free";
    static constexpr QStringView kFusionID = u"openrouter/fusion";

    // The model id of a router kind; none for latest and custom.
    [[nodiscard]] static std::optional<QString> modelID(RouterKind kind);
    // "~<provider>/<family>-latest", joined as given.
    [[nodiscard]] static QString latestModelID(const QString& provider, const QString& family);
};

class AgentModelResolver {
public:
    AgentModelResolver() = delete;

    // The variable that carries the chosen model to the runtime. A non-empty provider
    // decides alone, by family (Moonshot/Kimi, Zhipu/GLM, DeepSeek); otherwise the runtime
    // key, compared whole and without regard to case.
    [[nodiscard]] static std::optional<QString> modelEnvVar(const QString& runtime,
                                                            const std::optional<QString>& provider);
    [[nodiscard]] static bool supportsModelOverride(const QString& runtime, const std::optional<QString>& provider);
    // That variable mapped to the trimmed model; empty when the model is blank or there is
    // no variable.
    [[nodiscard]] static StringMap environment(const QString& runtime, const std::optional<QString>& provider,
                                               const QString& model);
};

class LocalModelServer {
public:
    LocalModelServer() = delete;

    static constexpr quint16 kPort = 11434;
    // Folder for local model files, with "$HOME" kept literally for the reader to expand.
    static constexpr QStringView kModelsDirectory = u"$HOME/.local/share/Quillmar/LocalModels";
    // Give a worker the base URL of a local model server, and the model to use on it.
    static constexpr QStringView kURLEnvVar = u"QUILLMAR_LOCAL_MODEL_URL";
    static constexpr QStringView kModelEnvVar = u"QUILLMAR_LOCAL_MODEL";

    // "http://127.0.0.1:11434/v1".
    [[nodiscard]] static const QString& baseURL();
    // The worker id the dev-server preview treats as the local model server.
    [[nodiscard]] static const WorkerID& previewWorkerID();
};

} // namespace quillmar
