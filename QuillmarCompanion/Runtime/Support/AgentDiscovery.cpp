/*
 * Finds out whether an agent can run here and translates between runtime names, providers and
 * command names. An installation check narrows step by step: `agentInstalled` tries the Agent
 * Client Protocol presets, then hands over to `discoverAgent`, which asks Claude Code's adapter
 * directly and reaches the others through the dispatch by way of `startupAgentFor`. Separately,
 * `backendReadiness` sorts the keyed options and `handoffMetadata` flattens that result into text.
 * No changeable state is kept here between calls.
 */
#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "adapters/ACP/ACPAdapter.h"
#include "adapters/ACP/ACPAgentProfile.h"
#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Catalog/AgentCatalog.h"

namespace quillmar::runtime {

std::optional<StartupAgent> startupAgentFor(AgentProvider provider)
{
    switch (provider) {
    case AgentProvider::codexCLI:
        return StartupAgent::codex;
    case AgentProvider::acp:
        return StartupAgent::acp;
    case AgentProvider::openCode:
        return StartupAgent::openCode;
    case AgentProvider::geminiCLI:
        return StartupAgent::gemini;
    case AgentProvider::grok:
        return StartupAgent::grok;
    case AgentProvider::pi:
        return StartupAgent::pi;
    // Naming these cases instead of using a default lets a compiler that checks enum switches warn
    // when a new provider has no decision here.
    case AgentProvider::claudeCode:
    case AgentProvider::antigravity:
    case AgentProvider::openHands:
    case AgentProvider::cline:
    case AgentProvider::rooCode:
    case AgentProvider::aider:
    case AgentProvider::localLLM:
    case AgentProvider::computerUse:
    case AgentProvider::external:
    case AgentProvider::deterministic:
        break;
    }
    return std::nullopt;
}

QCoro::Task<bool> discoverAgent(IAgentDiscovery& dispatch, AgentProvider provider)
{
    // Claude Code has no start-up agent, so without this branch it would reach the empty result
    // below and count as not installed.
    if (provider == AgentProvider::claudeCode)
        co_return (co_await claude::ClaudeCodeAdapter::discover()).has_value();
    const std::optional<StartupAgent> agent = startupAgentFor(provider);
    // False here means there was nothing to look for; the dispatch is not asked.
    if (!agent)
        co_return false;
    co_return (co_await dispatch.discover(*agent)).has_value();
}

// `option` is taken by value so that it lives in the coroutine's own frame across each wait.
// `dispatch` is a reference and must outlive the task.
QCoro::Task<bool> agentInstalled(IAgentDiscovery& dispatch, AgentOption option)
{
    if (option.provider == AgentProvider::acp) {
        // Only the runtime is lowered, not the preset's id, so a preset can match only while its
        // id is written in lower case.
        const QString runtime = option.runtime.toLower();
        for (const acp::ACPAgentProfile& preset : acp::ACPAgentProfile::all()) {
            if (preset.id == runtime)
                co_return (co_await acp::ACPAdapter::discoverProfile(preset.id)).has_value();
        }
    }
    // An Agent Client Protocol option whose runtime matches no preset also ends here and is
    // answered by the general `StartupAgent::acp` discovery.
    co_return co_await discoverAgent(dispatch, option.provider);
}

BackendReadiness backendReadiness(const AgentEnvironment& credentials)
{
    BackendReadiness readiness;
    for (const AgentOption& option : AgentCatalog::keyedOptions()) {
        // One resulting variable is enough to count as ready; the credentials are not tried out.
        // Each keyed option lands in exactly one of the two lists.
        if (sandbox::SandboxCredentials::environment(option.runtime, option.backend, credentials).isEmpty())
            readiness.notReady.append(option.id);
        else
            readiness.ready.append(option.id);
    }
    return readiness;
}

QMap<QString, QString> handoffMetadata(const BackendReadiness& readiness)
{
    // An empty list leaves its key out rather than storing an empty value. Ready ids "a" and "b"
    // with nothing unready give one entry, "a,b". Ids are joined unescaped, so a reader can split
    // them only while no id contains a comma.
    QMap<QString, QString> metadata;
    if (!readiness.ready.isEmpty())
        metadata.insert(QStringLiteral("handoffCandidates"), readiness.ready.join(u','));
    if (!readiness.notReady.isEmpty())
        metadata.insert(QStringLiteral("handoffUnfunded"), readiness.notReady.join(u','));
    return metadata;
}

QString missingProgramReason(AgentProvider provider)
{
    struct Install {
        QString program;
        // The npm package; none for an agent npm does not carry.
        QString package;
    };
    Install install;
    switch (provider) {
    case AgentProvider::claudeCode:
        install = {QStringLiteral("claude"), QStringLiteral("@anthropic-ai/claude-code")};
        break;
    case AgentProvider::codexCLI:
        install = {QStringLiteral("codex"), QStringLiteral("@openai/codex")};
        break;
    case AgentProvider::geminiCLI:
        install = {QStringLiteral("gemini"), QStringLiteral("@google/gemini-cli")};
        break;
    case AgentProvider::openCode:
        install = {QStringLiteral("opencode"), QStringLiteral("opencode-ai")};
        break;
    case AgentProvider::pi:
        install = {QStringLiteral("pi"), QStringLiteral("@mariozechner/pi-coding-agent")};
        break;
    case AgentProvider::acp:
        install = {QStringLiteral("claude-agent-acp"), QStringLiteral("@zed-industries/claude-agent-acp")};
        break;
    // Returns its own sentence because the shared one below always offers an npm package.
    case AgentProvider::grok:
        return QStringLiteral("\"grok\" isn't installed. Install it with "
                              "\"curl -fsSL https://x.ai/cli/install.sh | bash\".");
    default:
        return QStringLiteral("its program isn't installed.");
    }
    return u'"' + install.program + u"\" isn't installed. Run scripts/install-deps in the companion's checkout, or \"npm install -g "
           + install.package + u"\".";
}

// Any unrecognised name, the empty one included, falls through to Claude Code. That is why
// "claude" and "claude-code" have no line of their own, and why a caller can't tell a misspelt
// runtime from a real Claude Code one by the result.
AgentProvider providerForRuntime(const QString& runtime)
{
    const QString name = runtime.toLower();
    if (name == u"codex")
        return AgentProvider::codexCLI;
    if (name == u"gemini")
        return AgentProvider::geminiCLI;
    if (name == u"grok")
        return AgentProvider::grok;
    if (name == u"opencode")
        return AgentProvider::openCode;
    if (name == u"acp" || name == u"hermes")
        return AgentProvider::acp;
    if (name == u"pi")
        return AgentProvider::pi;
    return AgentProvider::claudeCode;
}

// Stricter than `providerForRuntime`: an unknown name gives an empty string instead of Claude.
// "hermes" keeps its own command name although its provider is `acp`, while "acp" itself gives an
// empty string.
QString terminalAgentName(const QString& runtime)
{
    const QString name = runtime.toLower();
    if (name == u"claude-code" || name == u"claude")
        return QStringLiteral("claude");
    static const QStringList ownNames{QStringLiteral("codex"), QStringLiteral("gemini"), QStringLiteral("opencode"),
                                      QStringLiteral("grok"),  QStringLiteral("pi"),     QStringLiteral("hermes")};
    if (ownNames.contains(name))
        return name;
    return {};
}

} // namespace quillmar::runtime
