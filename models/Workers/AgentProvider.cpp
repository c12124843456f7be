/*
 * Maps a provider to the text shown to the user through one switch. The switch names every case
 * and has no default, so a compiler that warns about unhandled enum values can point out a
 * provider added without a name.
 */
#include "models/Workers/AgentProvider.h"

namespace quillmar {

QString displayName(AgentProvider provider)
{
    switch (provider) {
    case AgentProvider::claudeCode:
        return QStringLiteral("Claude Code");
    case AgentProvider::codexCLI:
        return QStringLiteral("Codex CLI");
    case AgentProvider::antigravity:
        return QStringLiteral("Antigravity");
    case AgentProvider::openHands:
        return QStringLiteral("OpenHands");
    case AgentProvider::cline:
        return QStringLiteral("Cline");
    case AgentProvider::rooCode:
        return QStringLiteral("Roo Code");
    case AgentProvider::aider:
        return QStringLiteral("Aider");
    case AgentProvider::localLLM:
        return QStringLiteral("Local LLM");
    case AgentProvider::acp:
        return QStringLiteral("ACP Agent");
    case AgentProvider::openCode:
        return QStringLiteral("OpenCode");
    case AgentProvider::geminiCLI:
        return QStringLiteral("Gemini CLI");
    case AgentProvider::grok:
        return QStringLiteral("Grok Build");
    case AgentProvider::pi:
        return QStringLiteral("Pi");
    case AgentProvider::computerUse:
        return QStringLiteral("Computer Use");
    case AgentProvider::external:
        return QStringLiteral("External SDK");
    case AgentProvider::deterministic:
        return QStringLiteral("Pipeline");
    }
    // Reached only by a value outside the listed cases, such as an integer cast to the enum; the
    // caller then gets a null QString.
    return {};
}

} // namespace quillmar
