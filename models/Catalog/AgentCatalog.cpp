#include "models/Catalog/AgentCatalog.h"

#include "models/Catalog/AgentRuntimeKeys.h"
#include "models/Coding/Text.h"

namespace quillmar {

namespace {

// The vendors' key forms. Each more specific form begins with a shorter one: OpenRouter and
// Anthropic keys begin with the OpenAI secret-key prefix, and Claude Code OAuth tokens with
// the Anthropic API-key prefix. Route order depends on this.
constexpr QStringView kOpenAIPrefix = u"sk-";
constexpr QStringView kOpenRouterPrefix = u"sk-or-";
constexpr QStringView kAnthropicPrefix = u"sk-ant-";
constexpr QStringView kClaudeOAuthPrefix = u"sk-ant-oat";
constexpr QStringView kGooglePrefix = u"AIza";
constexpr QStringView kXAIPrefix = u"xai-";
constexpr QStringView kCursorPrefix = u"crsr_";

constexpr QStringView kEllipsis = u"\u2026";

QString placeholder(QStringView prefix)
{
    return QString(prefix + kEllipsis);
}

AgentOption makeOption(QStringView id, QStringView name, QStringView symbol, QStringView runtime,
                       std::optional<QStringView> backend, AgentProvider provider)
{
    AgentOption option;
    option.id = id.toString();
    option.name = name.toString();
    option.symbol = symbol.toString();
    option.runtime = runtime.toString();
    if (backend)
        option.backend = backend->toString();
    option.provider = provider;
    return option;
}

AgentCredential makeCredential(QStringView envVar, QStringView label, const QString& placeholderText,
                               QStringView helpURL)
{
    AgentCredential credential;
    credential.envVar = envVar.toString();
    credential.label = label.toString();
    credential.placeholder = placeholderText;
    credential.helpURL = helpURL.toString();
    return credential;
}

QList<AgentOption> filtered(std::initializer_list<QStringView> excluded)
{
    QList<AgentOption> out;
    for (const AgentOption& option : AgentCatalog::allOptions()) {
        if (std::find(excluded.begin(), excluded.end(), QStringView(option.id)) == excluded.end())
            out.append(option);
    }
    return out;
}

const QHash<QString, AgentCredential>& credentialsByID()
{
    static const QHash<QString, AgentCredential> table = [] {
        using namespace AgentRuntimeKeys;
        QHash<QString, AgentCredential> t;
        const QStringView anthropicKeys = u"https://console.anthropic.com/settings/keys";

        AgentCredential claude = makeCredential(u"ANTHROPIC_API_KEY", u"Anthropic API key",
                                                placeholder(kAnthropicPrefix), anthropicKeys);
        claude.altEnvVar = QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN");
        claude.altPrefix = kClaudeOAuthPrefix.toString();
        t.insert(QStringLiteral("claude"), claude);

        t.insert(QStringLiteral("codex"),
                 makeCredential(u"OPENAI_API_KEY", u"OpenAI API key", placeholder(kOpenAIPrefix),
                                u"https://platform.openai.com/api-keys"));
        t.insert(QStringLiteral("gemini"),
                 makeCredential(u"GEMINI_API_KEY", u"Gemini API key", placeholder(kGooglePrefix),
                                u"https://aistudio.google.com/app/apikey"));
        t.insert(QStringLiteral("kimi"),
                 makeCredential(u"MOONSHOT_API_KEY", u"Moonshot (Kimi) API key", placeholder(kOpenAIPrefix),
                                u"https://platform.moonshot.ai/console/api-keys"));
        t.insert(QStringLiteral("glm"),
                 makeCredential(u"ZHIPUAI_API_KEY", u"Z.ai (GLM) API key", kEllipsis.toString(),
                                u"https://z.ai/manage-apikey/apikey-list"));
        t.insert(QStringLiteral("deepseek"),
                 makeCredential(u"DEEPSEEK_API_KEY", u"DeepSeek API key", placeholder(kOpenAIPrefix),
                                u"https://platform.deepseek.com/api_keys"));
        t.insert(QStringLiteral("grok"),
                 makeCredential(u"XAI_API_KEY", u"xAI (Grok) API key", placeholder(kXAIPrefix),
                                u"https://console.x.ai"));
        t.insert(QStringLiteral("pi"),
                 makeCredential(u"ANTHROPIC_API_KEY", u"Anthropic API key (for Pi)", placeholder(kAnthropicPrefix),
                                anthropicKeys));
        t.insert(QStringLiteral("cursor"),
                 makeCredential(u"CURSOR_API_KEY", u"Cursor API key", placeholder(kCursorPrefix),
                                u"https://cursor.com/dashboard"));
        t.insert(QStringLiteral("qwen"),
                 makeCredential(u"OPENAI_API_KEY", u"OpenAI-compatible key (for Qwen)", placeholder(kOpenAIPrefix),
                                u"https://github.com/QwenLM/qwen-code"));

        const QStringList hermesPrefixes = {placeholder(kOpenRouterPrefix), placeholder(kAnthropicPrefix),
                                            placeholder(kGooglePrefix), placeholder(kXAIPrefix),
                                            placeholder(kOpenAIPrefix)};
        AgentCredential hermes = makeCredential(u"OPENROUTER_API_KEY", u"Provider key (for Hermes)",
                                                hermesPrefixes.join(u" \u00b7 "),
                                                u"https://hermes-agent.nousresearch.com/docs");
        const auto route = [](QStringView prefix, QStringView envVar, QStringView provider) {
            return AgentCredential::Route{prefix.toString(), envVar.toString(), provider.toString()};
        };
        hermes.routes = {
            route(kOpenRouterPrefix, u"OPENROUTER_API_KEY", u"OpenRouter"),
            route(kClaudeOAuthPrefix, u"CLAUDE_CODE_OAUTH_TOKEN", u"Claude subscription"),
            route(kAnthropicPrefix, u"ANTHROPIC_API_KEY", u"Anthropic"),
            route(kGooglePrefix, u"GEMINI_API_KEY", u"Gemini"),
            route(kXAIPrefix, u"XAI_API_KEY", u"xAI"),
            route(kOpenAIPrefix, u"OPENAI_API_KEY", u"OpenAI"),
        };
        t.insert(QStringLiteral("hermes"), hermes);
        return t;
    }();
    return table;
}

} // namespace


// ---------------------------------------------------------------------------------------
// AgentOption

std::optional<AgentCredential> AgentOption::credential() const
{
    const auto& table = credentialsByID();
    const auto it = table.constFind(id);
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> AgentOption::logoName() const
{
    static const QSet<QString> withLogo = {QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini"),
                                           QStringLiteral("glm"),    QStringLiteral("deepseek"), QStringLiteral("kimi")};
    if (withLogo.contains(id))
        return id;
    return std::nullopt;
}


// ---------------------------------------------------------------------------------------
// AgentCredential

QStringList AgentCredential::envVarNames() const
{
    QStringList names{envVar};
    const auto add = [&names](const QString& name) {
        if (!names.contains(name))
            names.append(name);
    };
    if (altEnvVar)
        add(*altEnvVar);
    for (const Route& route : routes)
        add(route.envVar);
    return names;
}

bool AgentCredential::isConfigured(const QSet<QString>& configuredNames) const
{
    const QStringList names = envVarNames();
    return std::any_of(names.begin(), names.end(),
                       [&configuredNames](const QString& name) { return configuredNames.contains(name); });
}

AgentCredential::Destination AgentCredential::envVarForKey(const QString& key) const
{
    const QString trimmedKey = text::trimmed(key);
    for (const Route& route : routes) {
        if (trimmedKey.startsWith(route.prefix))
            return {route.envVar, trimmedKey};
    }
    if (altEnvVar && altPrefix && trimmedKey.startsWith(*altPrefix))
        return {*altEnvVar, trimmedKey};
    return {envVar, trimmedKey};
}

std::optional<QString> AgentCredential::routeSummary() const
{
    if (routes.isEmpty())
        return std::nullopt;
    QStringList providers;
    for (const Route& route : routes)
        providers.append(route.provider);
    return providers.join(u" \u00b7 ");
}



// ---------------------------------------------------------------------------------------
// AgentCatalog

const QList<AgentOption>& AgentCatalog::allOptions()
{
    static const QList<AgentOption> options = [] {
        using namespace AgentRuntimeKeys;
        using P = AgentProvider;
        const std::optional<QStringView> none;
        return QList<AgentOption>{
            makeOption(u"claude", u"Claude", u"sparkles", kClaudeCode, none, P::claudeCode),
            makeOption(u"codex", u"Codex", u"chevron.left.forwardslash.chevron.right", kCodex, none, P::codexCLI),
            makeOption(u"gemini", u"Gemini", u"diamond", kGemini, none, P::geminiCLI),
            makeOption(u"deepseek", u"DeepSeek", u"brain", kDsh, QStringView(u"deepseek"), P::acp),
            makeOption(u"glm", u"GLM", u"cube", kClaudeCode, QStringView(u"glm"), P::claudeCode),
            makeOption(u"kimi", u"Kimi", u"moon.stars", kKimi, QStringView(u"kimi"), P::acp),
            makeOption(u"pi", u"Pi", u"circle.hexagongrid", kPi, none, P::pi),
            makeOption(u"cursor", u"Cursor", u"cursorarrow.rays", kCursorAgent, none, P::external),
            makeOption(u"qwen", u"Qwen Code", u"character.book.closed", kQwen, none, P::external),
            makeOption(u"opencode", u"OpenCode", u"curlybraces", kOpenCode, none, P::openCode),
            makeOption(u"acp", u"ACP agent", u"puzzlepiece.extension", kAcp, none, P::acp),
            makeOption(u"grok", u"Grok", u"bolt", kGrok, none, P::grok),
            makeOption(u"hermes", u"Hermes", u"hare", kHermes, none, P::acp),
        };
    }();
    return options;
}

const QList<AgentOption>& AgentCatalog::keyedOptions()
{
    static const QList<AgentOption> options = filtered({u"opencode", u"acp"});
    return options;
}

const QList<AgentOption>& AgentCatalog::sheetOptions()
{
    static const QList<AgentOption> options = filtered({u"cursor", u"qwen"});
    return options;
}

const QList<AgentOption>& AgentCatalog::keylessOptions()
{
    static const QList<AgentOption> options = [] {
        QList<AgentOption> out;
        for (const AgentOption& option : allOptions()) {
            if (option.id == u"opencode" || option.id == u"acp")
                out.append(option);
        }
        return out;
    }();
    return options;
}

const QSet<QString>& AgentCatalog::computerUseRuntimes()
{
    static const QSet<QString> runtimes = {
        AgentRuntimeKeys::kClaudeCode.toString(), QStringLiteral("claude"), AgentRuntimeKeys::kPi.toString(),
        AgentRuntimeKeys::kCodex.toString(),      AgentRuntimeKeys::kGemini.toString(),
        AgentRuntimeKeys::kGrok.toString(),       AgentRuntimeKeys::kAcp.toString(),
    };
    return runtimes;
}

const QSet<QString>& AgentCatalog::localModelRuntimes()
{
    static const QSet<QString> runtimes = {
        AgentRuntimeKeys::kPi.toString(),   AgentRuntimeKeys::kCodex.toString(), AgentRuntimeKeys::kOpenCode.toString(),
        AgentRuntimeKeys::kQwen.toString(), AgentRuntimeKeys::kHermes.toString(),
    };
    return runtimes;
}

const QSet<QString>& AgentCatalog::boxRuntimes()
{
    static const QSet<QString> runtimes = {
        AgentRuntimeKeys::kClaudeCode.toString(), QStringLiteral("claude"), AgentRuntimeKeys::kCodex.toString(),
        AgentRuntimeKeys::kGemini.toString(),     AgentRuntimeKeys::kAcp.toString(), AgentRuntimeKeys::kPi.toString(),
        AgentRuntimeKeys::kOpenCode.toString(),
    };
    return runtimes;
}

std::optional<AgentOption> AgentCatalog::option(QStringView id)
{
    for (const AgentOption& option : allOptions()) {
        if (option.id == id)
            return option;
    }
    return std::nullopt;
}

std::optional<AgentOption> AgentCatalog::option(QStringView runtime, const std::optional<QString>& backend)
{
    const std::optional<QString> wanted = backend ? std::optional<QString>(backend->toLower()) : std::nullopt;
    for (const AgentOption& option : allOptions()) {
        if (option.runtime != runtime)
            continue;
        if (!wanted) {
            if (!option.backend)
                return option;
        } else if (option.backend && option.backend->toLower() == *wanted) {
            return option;
        }
    }
    if (!wanted)
        return std::nullopt;

    // A backend only one option has names that option, whatever runtime was asked for.
    std::optional<AgentOption> only;
    for (const AgentOption& option : allOptions()) {
        if (option.backend && option.backend->toLower() == *wanted) {
            if (only)
                return std::nullopt;
            only = option;
        }
    }
    return only;
}

std::optional<ComputerUseHarness> AgentCatalog::computerUseHarness(const AgentOption& option)
{
    if (computerUseRuntimes().contains(option.runtime.toLower()))
        return ComputerUseHarness{option.runtime, option.provider};
    // Claude Code pointed at the option's backend drives the screen in its place.
    if (option.backend && !option.backend->isEmpty())
        return ComputerUseHarness{AgentRuntimeKeys::kClaudeCode.toString(), AgentProvider::claudeCode};
    return std::nullopt;
}

bool AgentCatalog::supportsComputerUse(QStringView id)
{
    const auto found = option(id);
    return found && computerUseHarness(*found).has_value();
}

bool AgentCatalog::supportsLocalModel(QStringView id)
{
    const auto found = option(id);
    return found && localModelRuntimes().contains(found->runtime.toLower());
}

} // namespace quillmar
