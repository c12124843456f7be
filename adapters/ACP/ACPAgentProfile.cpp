/*
 * Builds the launch presets as function-local statics: each accessor creates its profile through
 * `preset` on the first call and afterwards returns a reference to that same object, so callers
 * may keep the reference while the program runs.
 */
#include "adapters/ACP/ACPAgentProfile.h"

namespace quillmar::acp {

namespace {

// The result is filled by position, and its first four fields are all strings, so swapping two
// arguments still compiles. Path and version stay unset.
ACPAgentProfile preset(const char* id, const char* displayName, const char* vendor, const char* executableName,
                       QStringList launchArguments)
{
    return ACPAgentProfile{QString::fromUtf8(id), QString::fromUtf8(displayName), QString::fromUtf8(vendor),
                           QString::fromUtf8(executableName), std::move(launchArguments), std::nullopt, std::nullopt};
}

} // namespace

const ACPAgentProfile& ACPAgentProfile::gemini()
{
    static const ACPAgentProfile profile =
        preset("gemini", "Gemini CLI (ACP)", "Google", "gemini", {QStringLiteral("--acp")});
    return profile;
}

const ACPAgentProfile& ACPAgentProfile::claudeAgent()
{
    static const ACPAgentProfile profile =
        preset("claude-agent-acp", "Claude Code (ACP)", "Anthropic", "claude-agent-acp", {});
    return profile;
}

const ACPAgentProfile& ACPAgentProfile::grok()
{
    // Two list entries make two separate arguments; "agent stdio" in one string would be a single
    // one.
    static const ACPAgentProfile profile =
        preset("grok", "Grok Build (ACP)", "xAI", "grok", {QStringLiteral("agent"), QStringLiteral("stdio")});
    return profile;
}

const ACPAgentProfile& ACPAgentProfile::kimi()
{
    static const ACPAgentProfile profile = preset("kimi", "Kimi CLI (ACP)", "Moonshot AI", "kimi", {QStringLiteral("acp")});
    return profile;
}

const ACPAgentProfile& ACPAgentProfile::deepSeekHarness()
{
    static const ACPAgentProfile profile = preset("dsh", "DeepSeek Harness (ACP)", "DeepSeek", "dsh",
                                                  {QStringLiteral("--profile"), QStringLiteral("acp")});
    return profile;
}

const ACPAgentProfile& ACPAgentProfile::kiro()
{
    // Id and file name differ here: "kiro" is matched, "kiro-cli" is searched for.
    static const ACPAgentProfile profile = preset("kiro", "Kiro CLI (ACP)", "AWS", "kiro-cli", {QStringLiteral("acp")});
    return profile;
}

const ACPAgentProfile& ACPAgentProfile::hermes()
{
    static const ACPAgentProfile profile =
        preset("hermes", "Hermes (ACP)", "Nous Research", "hermes", {QStringLiteral("acp")});
    return profile;
}

const QList<ACPAgentProfile>& ACPAgentProfile::all()
{
    // Holds copies, in order of preference: with both Claude's and Gemini's programs installed,
    // detection takes Claude's.
    static const QList<ACPAgentProfile> profiles = {claudeAgent(), gemini(), kimi(), kiro(), hermes(), deepSeekHarness()};
    return profiles;
}

} // namespace quillmar::acp
