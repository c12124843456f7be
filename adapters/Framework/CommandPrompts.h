#pragma once
// The prompts that carry the user's status, summarize, why and retry commands to an agent.

#include "protocol/Messages/WorkerCommand.h"

#include <QString>

#include <optional>

namespace quillmar::adapters {

// The prompt for `kind`; none for pause, resume and stop, which are not prompts.
[[nodiscard]] std::optional<QString> commandPrompt(WorkerCommand::Kind kind);

} // namespace quillmar::adapters
