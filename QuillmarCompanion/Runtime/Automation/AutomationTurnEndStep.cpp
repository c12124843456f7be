/*
 * Hands the success, summary and retryable values of a worker's finished task to the automation
 * service and waits until it has dealt with them; the answer is false on each path.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationTurnEndStep.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

namespace quillmar::runtime {

AutomationTurnEndStep::AutomationTurnEndStep(AutomationService* automation) : m_automation(automation) {}

QString AutomationTurnEndStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::finishAutomationTurn);
}

QCoro::Task<bool> AutomationTurnEndStep::run(WorkerID worker, WorkerEvent event)
{
    // Null once the service is destroyed; the turn is then passed over, as is an event of another
    // kind than `FinishedTask`.
    const QPointer<AutomationService> automation = m_automation;
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (!automation || !finished)
        co_return false;
    const bool success = finished->success;
    const std::optional<QString> summary = finished->summary;
    const std::optional<bool> retryable = finished->retryable;
    co_await automation->finishAutomationTurn(worker, success, summary, retryable);
    co_return false;
}

} // namespace quillmar::runtime
