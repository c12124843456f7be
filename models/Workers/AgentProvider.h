#pragma once
// Which agent program, or which kind of job, runs a worker. `allCases<AgentProvider>()`
// lists every provider in this order; the case names are what records and the wire carry.

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(AgentProvider,
              claudeCode,
              codexCLI,
              antigravity,
              openHands,
              cline,
              rooCode,
              aider,
              localLLM,
              acp,
              openCode,
              geminiCLI,
              grok,
              pi,
              computerUse,
              external,
              deterministic)

// How the kind is named to the user ("Claude Code", "Pipeline"): a fixed text for every
// case, never derived from the case name, untranslated.
[[nodiscard]] QString displayName(AgentProvider provider);

} // namespace quillmar
