#pragma once
// Which model-credential variables an agent receives, wherever it is started (container,
// host, terminal): its key variables, the routing of Anthropic-API agents to three providers'
// Anthropic-compatible endpoints with every model slot pinned, per-agent model overrides, the
// pi agent's OpenRouter model and the local OpenAI-compatible model server.
//
// Pure functions over their arguments, safe on any thread. Values are credentials: they are
// copied unchanged (model names trimmed) and never logged or shown.

#include "models/Coding/Hashing.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::sandbox::SandboxCredentials {

// Variable name → value.
using Variables = QMap<QString, QString>;

inline const QString localModelURLKey = QStringLiteral("QUILLMAR_LOCAL_MODEL_URL");
inline const QString localModelKey = QStringLiteral("QUILLMAR_LOCAL_MODEL");
// The key given to a local model server that needs none.
inline const QString placeholderKey = QStringLiteral("no-key");

// The agents that read `ANTHROPIC_MODEL` as their own model pin.
inline const QStringList claudeAgents{QStringLiteral("claude-code"), QStringLiteral("claude")};

// A provider's Anthropic-compatible endpoint.
struct Endpoint {
    QString baseURL;
    // The variable that holds the provider's key.
    QString keyVar;
    // Model of the main slots, and of the fast (Haiku) slot.
    QString model;
    QString fastModel;
    // The variable that overrides `model`.
    QString modelVar;

    QUILLMAR_RECORD_FIELDS(Endpoint, baseURL, keyVar, model, fastModel, modelVar)
};

// The three base URLs, each a setting whose default is the provider's published
// Anthropic-compatible address.
struct EndpointURLs {
    static inline const QString moonshotKey = QStringLiteral("companion.moonshotAnthropicBaseURL");
    static inline const QString zhipuKey = QStringLiteral("companion.zhipuAnthropicBaseURL");
    static inline const QString deepseekKey = QStringLiteral("companion.deepseekAnthropicBaseURL");

    QString moonshot = QStringLiteral("https://api.moonshot.ai/anthropic");
    QString zhipu = QStringLiteral("https://open.bigmodel.cn/api/anthropic");
    QString deepseek = QStringLiteral("https://api.deepseek.com/anthropic");

    // The settings; a blank or unset one keeps its default.
    [[nodiscard]] static EndpointURLs load(const UserDefaults& defaults);

    QUILLMAR_RECORD_FIELDS(EndpointURLs, moonshot, zhipu, deepseek)
};

// Agent (lower case) → the variable that overrides its model.
[[nodiscard]] const QMap<QString, QString>& agentModelVariables();

// The variables that hold the agent's keys, in order (the first matching rule wins).
[[nodiscard]] QStringList keyVariables(const QString& agent, const std::optional<QString>& provider);

// Those of `keyVariables` whose value in `credentials` is not empty, unchanged.
[[nodiscard]] Variables keyEnvironment(const QString& agent, const std::optional<QString>& provider,
                                       const Variables& credentials);

// The provider's endpoint: Moonshot (Kimi), Zhipu (GLM) or DeepSeek; none for a missing,
// empty or other provider.
[[nodiscard]] std::optional<Endpoint> anthropicCompatibleEndpoint(const std::optional<QString>& provider,
                                                                  const EndpointURLs& urls = {});

// Everything the agent receives, for the caller to add to the agent's environment.
[[nodiscard]] Variables environment(const QString& agent, const std::optional<QString>& provider,
                                    const Variables& credentials, const EndpointURLs& urls = {});

} // namespace quillmar::sandbox::SandboxCredentials
