/*
 * Builds a fixed list of runtime profiles on first use and looks entries up in it by runtime key.
 * The helpers fill in what the entries have in common, so the list states only key, label and
 * capabilities.
 */
#include "models/Solutions/AgentCapabilityCatalog.h"

#include "models/Solutions/AgentCapability.h"

namespace quillmar {

namespace {

namespace keys = AgentRuntimeKeys;

AgentCapabilityProfile builtInProfile(QStringView runtime, const char* displayName, QStringList capabilities)
{
    return AgentCapabilityProfile(runtime.toString(), QString::fromUtf8(displayName), std::move(capabilities),
                                  {AgentCapabilityProfile::kStructuredOutput.toString()},
                                  AgentCapabilityProfile::kSourceBuiltIn.toString(), std::nullopt);
}

QList<AgentCapabilityProfile> makeBuiltIn()
{
    // Collected from the enumeration, so a capability added there reaches each entry that uses
    // this list, without an edit here.
    QStringList all;
    for (const AgentCapability capability : allCases<AgentCapability>())
        all.append(rawValue(capability));
    return {
        builtInProfile(keys::kClaudeCode, "Claude Code", all),
        builtInProfile(keys::kCodex, "Codex", all),
        builtInProfile(keys::kGemini, "Gemini CLI", all),
        builtInProfile(keys::kPi, "Pi", all),
        builtInProfile(keys::kGrok, "Grok", all),
        builtInProfile(keys::kOpenCode, "OpenCode", all),
        builtInProfile(keys::kCursorAgent, "Cursor", all),
        builtInProfile(keys::kQwen, "Qwen Code", all),
        builtInProfile(keys::kHermes, "Hermes", all),
        builtInProfile(keys::kDsh, "DeepSeek Harness", all),
        builtInProfile(keys::kKimi, "Kimi Code CLI", all),
        builtInProfile(keys::kAcp, "ACP agent", {rawValue(AgentCapability::toolCalling)}),
    };
}

} // namespace

// The reference stays valid until static objects are destroyed at program exit.
const QList<AgentCapabilityProfile>& AgentCapabilityCatalog::builtIn()
{
    static const QList<AgentCapabilityProfile> profiles = makeBuiltIn();
    return profiles;
}

// Scans in list order and returns a copy, which the caller may change without touching the
// catalog. For an unknown runtime the result is empty; AgentCapabilityProfile::fallback can build
// a stand-by profile.
std::optional<AgentCapabilityProfile> AgentCapabilityCatalog::profile(QStringView runtime)
{
    for (const AgentCapabilityProfile& profile : builtIn()) {
        if (profile.runtime == runtime)
            return profile;
    }
    return std::nullopt;
}

} // namespace quillmar
