#include "QuillmarCompanion/Runtime/Supervision/EventFollowUpRules.h"

#include "models/Workers/ModelCallTrouble.h"

namespace quillmar::runtime {

bool ToolchainTurns::isToolchainStart(const QString& title)
{
    return title.startsWith(u"Toolchain") || title.startsWith(u"Installing");
}

bool ToolchainTurns::isToolchainFinish(const std::optional<QString>& summary)
{
    return summary && (summary->startsWith(u"Toolchain ready") || summary->startsWith(u"Some tools failed to install"));
}

std::optional<UsageRunSignal> UsageLedgerRules::signal(const WorkerEventKind& kind)
{
    if (const auto* started = kind.as<WorkerEventKind::StartedTask>()) {
        if (ToolchainTurns::isToolchainStart(started->title))
            return std::nullopt;
        return UsageRunSignal::begin();
    }
    if (const auto* finished = kind.as<WorkerEventKind::FinishedTask>()) {
        if (ToolchainTurns::isToolchainFinish(finished->summary))
            return std::nullopt;
        return UsageRunSignal::end();
    }
    // A call the agent tries again ends no run.
    if (const auto* failure = kind.as<WorkerEventKind::Error>(); failure && !ModelCallTrouble::isRetry(failure->message))
        return UsageRunSignal::end();
    if (const auto* usage = kind.as<WorkerEventKind::UsageUpdated>())
        return UsageRunSignal::observe(usage->usage);
    return std::nullopt;
}

} // namespace quillmar::runtime
