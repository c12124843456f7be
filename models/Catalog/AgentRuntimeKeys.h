#pragma once
// The keys of the agent runtimes (the agent programs and harnesses a worker is started
// with). Agent options, worker recipes, model variables and capability profiles all key on
// these texts, so they are written once, here.

#include <QStringView>

#include <array>

namespace quillmar::AgentRuntimeKeys {

inline constexpr QStringView kClaudeCode = u"claude-code";
inline constexpr QStringView kCodex = u"codex";
inline constexpr QStringView kGemini = u"gemini";
// The DeepSeek harness, an Agent Client Protocol agent.
inline constexpr QStringView kDsh = u"dsh";
inline constexpr QStringView kKimi = u"kimi";
inline constexpr QStringView kPi = u"pi";
inline constexpr QStringView kCursorAgent = u"cursor-agent";
inline constexpr QStringView kQwen = u"qwen";
inline constexpr QStringView kOpenCode = u"opencode";
inline constexpr QStringView kAcp = u"acp";
inline constexpr QStringView kGrok = u"grok";
inline constexpr QStringView kHermes = u"hermes";

inline constexpr std::array<QStringView, 12> kAll = {
    kClaudeCode, kCodex, kGemini, kDsh, kKimi, kPi, kCursorAgent, kQwen, kOpenCode, kAcp, kGrok, kHermes,
};

} // namespace quillmar::AgentRuntimeKeys
