#pragma once
// The prompts that carry the user's status, summarize, why and retry commands to an agent;
// pause and resume of an agent's process group; whether an event leaves the agent mid-task.

#include "models/Workers/WorkerEventKind.h"
#include "protocol/Messages/WorkerCommand.h"

#include <QString>

#include <optional>

namespace quillmar::adapters {

// The prompt for `kind`; none for pause, resume and stop, which are not prompts.
[[nodiscard]] std::optional<QString> commandPrompt(WorkerCommand::Kind kind);

class AgentProcess;

// Pause stops and resume continues the process's whole group; the event to report for it.
// None for every other command (nothing is sent).
[[nodiscard]] std::optional<WorkerEventKind> pauseOrResume(AgentProcess& process, WorkerCommand::Kind kind);

// True after a started task, false after a finished task, an error or idleness; none for
// events that leave it as it was.
[[nodiscard]] std::optional<bool> midTaskAfter(const WorkerEventKind& kind);

} // namespace quillmar::adapters
