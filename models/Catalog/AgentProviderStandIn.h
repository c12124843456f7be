#pragma once
// The agent provider recorded on a worker. The worker records own this enumeration; this
// copy (same name, cases and raw values) stands in until they provide it, and is removed
// then.

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(AgentProvider, claudeCode, codexCLI, antigravity, openHands, cline, rooCode, aider, localLLM, acp,
              openCode, geminiCLI, grok, pi, computerUse, external, deterministic)

} // namespace quillmar
