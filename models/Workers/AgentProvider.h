#pragma once
// Which agent program, or which kind of job, runs a worker. `allCases<AgentProvider>()`
// lists every provider in this order.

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

} // namespace quillmar
