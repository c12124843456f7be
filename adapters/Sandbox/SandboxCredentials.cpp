/*
 * Builds the environment variables that give an agent its keys, models and server addresses.
 * `environment` starts from the keys that `keyVariables` picks for the agent and provider, then
 * adds layers: an Anthropic-compatible provider, the models named in the credentials, OpenRouter
 * for pi, and a local model server last. The layers write into one map, where a later one can
 * replace an earlier one's value, so their order matters. Agent and provider names are lowercased
 * before they are matched.
 */
#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Coding/Text.h"
#include "models/Foundation/UserDefaults.h"

namespace quillmar::sandbox::SandboxCredentials {

namespace {

// The match is case-sensitive and on substrings, so callers lowercase the text first;
// "moonshot-cn" would match "moonshot".
[[nodiscard]] bool containsAny(const QString& text, std::initializer_list<QStringView> needles)
{
    for (const QStringView needle : needles) {
        if (text.contains(needle))
            return true;
    }
    return false;
}

[[nodiscard]] QStringList names(std::initializer_list<const char16_t*> list)
{
    QStringList out;
    out.reserve(qsizetype(list.size()));
    for (const char16_t* name : list)
        out.append(QString::fromUtf16(name));
    return out;
}

// The value, when present and not empty (blanks count as a value).
[[nodiscard]] std::optional<QString> present(const Variables& credentials, const QString& name)
{
    const auto found = credentials.constFind(name);
    if (found == credentials.cend() || found->isEmpty())
        return std::nullopt;
    return *found;
}

// The trimmed value, when something is left of it.
[[nodiscard]] std::optional<QString> trimmedValue(const Variables& credentials, const QString& name)
{
    const auto found = credentials.constFind(name);
    if (found == credentials.cend())
        return std::nullopt;
    QString value = text::trimmed(*found);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

[[nodiscard]] bool hasNonEmpty(const Variables& map, const QString& name)
{
    const auto found = map.constFind(name);
    return found != map.cend() && !found->isEmpty();
}

[[nodiscard]] bool providerIsMissingOrEmpty(const std::optional<QString>& provider)
{
    return !provider || provider->isEmpty();
}

// With the provider "kimi" and no MOONSHOT_MODEL, the five slots below get kimi-k3 and the fast
// one kimi-k2.7-code. An override of blanks only counts as none.
void routeToEndpoint(Variables& out, const Endpoint& endpoint, const QString& key, const Variables& credentials)
{
    const QString model = trimmedValue(credentials, endpoint.modelVar).value_or(endpoint.model);
    out.insert(QStringLiteral("ANTHROPIC_BASE_URL"), endpoint.baseURL);
    out.insert(QStringLiteral("ANTHROPIC_AUTH_TOKEN"), key);
    // All get the same name, so that no slot is left on a default the endpoint may not serve.
    for (const char16_t* slot : {u"ANTHROPIC_MODEL", u"ANTHROPIC_DEFAULT_OPUS_MODEL", u"ANTHROPIC_DEFAULT_SONNET_MODEL",
                                 u"ANTHROPIC_DEFAULT_FABLE_MODEL", u"CLAUDE_CODE_SUBAGENT_MODEL"})
        out.insert(QString::fromUtf16(slot), model);
    // The fast slot keeps the provider's fast model whatever the override says.
    out.insert(QStringLiteral("ANTHROPIC_DEFAULT_HAIKU_MODEL"), endpoint.fastModel);
    out.insert(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));
}

// Expects a lowercased agent name and does nothing for an agent outside the two branches. It may
// replace what earlier layers set, but a non-empty OPENAI_API_KEY stays.
void pointAtLocalServer(Variables& out, const QString& agent, const QString& url, const std::optional<QString>& model)
{
    const QString baseURL = QStringLiteral("OPENAI_BASE_URL");
    const QString apiKey = QStringLiteral("OPENAI_API_KEY");
    if (agent == u"pi" || agent == u"codex" || agent == u"opencode" || agent == u"qwen") {
        out.insert(baseURL, url);
        if (!hasNonEmpty(out, apiKey))
            out.insert(apiKey, placeholderKey);
        if (agent == u"pi") {
            out.insert(QStringLiteral("QUILLMAR_PI_PROVIDER"), QStringLiteral("openai"));
            if (model)
                out.insert(QStringLiteral("QUILLMAR_PI_MODEL"), *model);
        } else if (model) {
            // Gives OPENAI_MODEL for codex and OPENCODE_MODEL for opencode. The check before the
            // dereference is needed, as qwen has no entry in the table.
            const auto variable = agentModelVariables().constFind(agent);
            if (variable != agentModelVariables().cend())
                out.insert(*variable, *model);
        }
    } else if (agent == u"hermes") {
        // The address goes out under the same name it has in the credentials. The model goes out
        // under two names, the second replacing any HERMES_MODEL set earlier.
        out.insert(localModelURLKey, url);
        if (model) {
            out.insert(localModelKey, *model);
            out.insert(QStringLiteral("HERMES_MODEL"), *model);
        }
    }
}

} // namespace

EndpointURLs EndpointURLs::load(const UserDefaults& defaults)
{
    EndpointURLs urls;
    // Writes only when something is left after trimming, so an unset or blank setting keeps the
    // address `urls` was created with.
    const auto read = [&defaults](const QString& key, QString& value) {
        const QString stored = text::trimmed(defaults.stringValue(key));
        if (!stored.isEmpty())
            value = stored;
    };
    read(moonshotKey, urls.moonshot);
    read(zhipuKey, urls.zhipu);
    read(deepseekKey, urls.deepseek);
    return urls;
}

const QMap<QString, QString>& agentModelVariables()
{
    // One static map, returned by reference: callers compare `constFind` from one call with `cend`
    // from another, which is valid only on the same map.
    static const QMap<QString, QString> table{
        {QStringLiteral("codex"), QStringLiteral("OPENAI_MODEL")},
        {QStringLiteral("gemini"), QStringLiteral("GEMINI_MODEL")},
        {QStringLiteral("grok"), QStringLiteral("XAI_MODEL")},
        {QStringLiteral("opencode"), QStringLiteral("OPENCODE_MODEL")},
        {QStringLiteral("cursor-agent"), QStringLiteral("CURSOR_MODEL")},
        {QStringLiteral("hermes"), QStringLiteral("HERMES_MODEL")},
    };
    return table;
}

// The first match wins, so the order of the rules matters. A named provider is matched in place of
// the agent: codex with "Moonshot" gets the Moonshot key alone, and pi with "gemini" gets two keys
// instead of its usual six. The agent's own name decides once the provider matches no earlier
// rule.
QStringList keyVariables(const QString& agent, const std::optional<QString>& provider)
{
    const QString agentName = text::lowercased(agent);
    const QString subject = provider ? text::lowercased(*provider) : agentName;
    if (containsAny(subject, {u"kimi", u"moonshot"}))
        return names({u"MOONSHOT_API_KEY"});
    if (containsAny(subject, {u"glm", u"zhipu"}))
        return names({u"ZHIPUAI_API_KEY"});
    if (subject.contains(u"deepseek") || agentName == u"dsh")
        return names({u"DEEPSEEK_API_KEY"});
    if (containsAny(subject, {u"grok", u"xai"}))
        return names({u"XAI_API_KEY", u"GROK_CODE_XAI_API_KEY"});
    if (containsAny(subject, {u"gemini", u"google"}))
        return names({u"GEMINI_API_KEY", u"GOOGLE_API_KEY"});
    if (subject.contains(u"openrouter"))
        return names({u"OPENROUTER_API_KEY"});
    if (containsAny(subject, {u"gpt", u"openai"}) || agentName == u"codex")
        return names({u"OPENAI_API_KEY"});
    if (agentName == u"pi")
        return names({u"ANTHROPIC_API_KEY", u"OPENAI_API_KEY", u"GEMINI_API_KEY", u"OPENROUTER_API_KEY",
                      u"XAI_API_KEY", u"DEEPSEEK_API_KEY"});
    if (agentName == u"cursor-agent")
        return names({u"CURSOR_API_KEY"});
    if (agentName == u"hermes")
        return names({u"OPENROUTER_API_KEY", u"NOUS_API_KEY", u"ANTHROPIC_API_KEY", u"CLAUDE_CODE_OAUTH_TOKEN",
                      u"OPENAI_API_KEY", u"GEMINI_API_KEY", u"XAI_API_KEY", u"DEEPSEEK_API_KEY"});
    // OPENAI_BASE_URL is an address, not a key; listed here, it is copied along with the keys
    // until a local server replaces it.
    if (agentName == u"qwen")
        return names({u"OPENAI_API_KEY", u"OPENAI_BASE_URL", u"DASHSCOPE_API_KEY", u"ANTHROPIC_API_KEY",
                      u"GEMINI_API_KEY", u"OPENROUTER_API_KEY"});
    return names({u"ANTHROPIC_API_KEY", u"CLAUDE_CODE_OAUTH_TOKEN"});
}

Variables keyEnvironment(const QString& agent, const std::optional<QString>& provider, const Variables& credentials)
{
    Variables out;
    for (const QString& name : keyVariables(agent, provider)) {
        if (const auto value = present(credentials, name))
            out.insert(name, *value);
    }
    return out;
}

// Uses the substrings of the first rules in `keyVariables`, in the same order, so that both settle
// on the same key; change them together. The agent's name plays no part.
std::optional<Endpoint> anthropicCompatibleEndpoint(const std::optional<QString>& provider, const EndpointURLs& urls)
{
    if (providerIsMissingOrEmpty(provider))
        return std::nullopt;
    const QString name = text::lowercased(*provider);
    if (containsAny(name, {u"kimi", u"moonshot"}))
        return Endpoint{urls.moonshot, QStringLiteral("MOONSHOT_API_KEY"), QStringLiteral("kimi-k3"),
                        QStringLiteral("kimi-k2.7-code"), QStringLiteral("MOONSHOT_MODEL")};
    if (containsAny(name, {u"glm", u"zhipu"}))
        return Endpoint{urls.zhipu, QStringLiteral("ZHIPUAI_API_KEY"), QStringLiteral("glm-5.3"),
                        QStringLiteral("glm-5.3-flash"), QStringLiteral("ZHIPUAI_MODEL")};
    if (name.contains(u"deepseek"))
        return Endpoint{urls.deepseek, QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("deepseek-flash"),
                        QStringLiteral("deepseek-flash"), QStringLiteral("DEEPSEEK_MODEL")};
    return std::nullopt;
}

Variables environment(const QString& agent, const std::optional<QString>& provider, const Variables& credentials,
                      const EndpointURLs& urls)
{
    const QString agentName = text::lowercased(agent);
    Variables out = keyEnvironment(agent, provider, credentials);

    // Without the provider's key nothing is rerouted, so the agent isn't pointed at an address it
    // has no token for.
    if (const auto endpoint = anthropicCompatibleEndpoint(provider, urls)) {
        if (const auto key = present(credentials, endpoint->keyVar))
            routeToEndpoint(out, *endpoint, *key, credentials);
    }

    const QString anthropicModel = QStringLiteral("ANTHROPIC_MODEL");
    // With a provider named, a stored ANTHROPIC_MODEL is not passed on, as that provider may not
    // have the model.
    if (!out.contains(anthropicModel) && providerIsMissingOrEmpty(provider) && claudeAgents.contains(agentName)) {
        if (const auto model = trimmedValue(credentials, anthropicModel))
            out.insert(anthropicModel, *model);
    }

    if (const auto variable = agentModelVariables().constFind(agentName); variable != agentModelVariables().cend()) {
        if (const auto model = trimmedValue(credentials, *variable))
            out.insert(*variable, *model);
    }

    // The OpenRouter model is the pi agent's choice; any other agent gets that key only
    // through its own key rule.
    if (agentName == u"pi") {
        const auto key = present(credentials, QStringLiteral("OPENROUTER_API_KEY"));
        const auto model = trimmedValue(credentials, QStringLiteral("OPENROUTER_MODEL"));
        // Both are needed: a key alone doesn't switch pi to OpenRouter. The key is inserted here
        // because a named provider can make `keyVariables` leave it out.
        if (key && model) {
            out.insert(QStringLiteral("OPENROUTER_API_KEY"), *key);
            out.insert(QStringLiteral("QUILLMAR_PI_MODEL"), *model);
            out.insert(QStringLiteral("QUILLMAR_PI_PROVIDER"), QStringLiteral("openrouter"));
        }
    }

    // Comes last, so that its address, and for pi its provider, replace those set above. A local
    // model without a URL has no effect.
    if (const auto url = trimmedValue(credentials, localModelURLKey))
        pointAtLocalServer(out, agentName, *url, trimmedValue(credentials, localModelKey));
    return out;
}

} // namespace quillmar::sandbox::SandboxCredentials
