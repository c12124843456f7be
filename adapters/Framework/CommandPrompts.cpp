/*
 * Sorts a worker command into prompt text or a signal to the agent's process group, and turns an
 * event into a change of the mid-task flag. Both command functions answer none for a kind that is
 * not theirs, so promptOrPause in ProcessAgentAdapter can try one after the other.
 */
#include "adapters/Framework/CommandPrompts.h"

#include "adapters/Framework/AgentProcess.h"

#include <csignal>

namespace quillmar::adapters {

std::optional<QString> commandPrompt(WorkerCommand::Kind kind)
{
    switch (kind) {
    case WorkerCommand::Kind::status:
        return QStringLiteral("Give me a brief status update on what you are doing right now.");
    case WorkerCommand::Kind::summarize:
        return QStringLiteral("Summarize what you have done so far in a few sentences.");
    case WorkerCommand::Kind::why:
        return QStringLiteral("Explain why you took your last action.");
    case WorkerCommand::Kind::retry:
        return QStringLiteral("Retry the last action.");
    // These kinds are listed without a default label, so a compiler that warns about switches can
    // point out a newly added kind.
    case WorkerCommand::Kind::pause:
    case WorkerCommand::Kind::resume:
    case WorkerCommand::Kind::stop:
        break;
    }
    return std::nullopt;
}

std::optional<WorkerEventKind> pauseOrResume(AgentProcess& process, WorkerCommand::Kind kind)
{
    if (kind == WorkerCommand::Kind::pause) {
        process.signalGroup(SIGSTOP);
        return WorkerEventKind::paused();
    }
    if (kind == WorkerCommand::Kind::resume) {
        process.signalGroup(SIGCONT);
        return WorkerEventKind::resumed();
    }
    return std::nullopt;
}

std::optional<bool> midTaskAfter(const WorkerEventKind& kind)
{
    if (kind.is<WorkerEventKind::StartedTask>())
        return true;
    if (kind.is<WorkerEventKind::FinishedTask>() || kind.is<WorkerEventKind::Error>() || kind.is<WorkerEventKind::Idle>())
        return false;
    // None is not false: emitKind keeps its flag on none, so a paused event during a task leaves
    // the agent mid-task.
    return std::nullopt;
}

} // namespace quillmar::adapters
