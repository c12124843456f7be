#include "QuillmarCompanion/Runtime/Messaging/MessagingTurnEndSteps.h"

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Supervision/TurnEndChain.h"

namespace quillmar::runtime {

QString TurnMemoryStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::captureTurnMemory);
}

QCoro::Task<bool> TurnMemoryStep::run(WorkerID worker, WorkerEvent event)
{
    const QPointer<MessagingService> messaging = m_messaging;
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (!messaging || !finished)
        co_return false;
    const bool success = finished->success;
    std::optional<QString> summary = finished->summary;
    co_await messaging->captureTurnMemory(worker, success, std::move(summary));
    co_return false;
}

QString AutoContinueStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::autoContinueIfIncomplete);
}

QCoro::Task<bool> AutoContinueStep::run(WorkerID worker, WorkerEvent event)
{
    const QPointer<MessagingService> messaging = m_messaging;
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (!messaging || !finished)
        co_return false;
    const bool success = finished->success;
    std::optional<QString> summary = finished->summary;
    const bool nudged = co_await messaging->autoContinueIfIncomplete(worker, success, std::move(summary));
    co_return nudged;
}

QString PlanAdvanceStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::advancePlan);
}

QCoro::Task<bool> PlanAdvanceStep::run(WorkerID worker, WorkerEvent event)
{
    const QPointer<MessagingService> messaging = m_messaging;
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (!messaging || !finished)
        co_return false;
    const bool success = finished->success;
    std::optional<QString> summary = finished->summary;
    // The chain goes on whatever the hand-off did.
    co_await messaging->advancePlan(worker, success, std::move(summary));
    co_return false;
}

QString QueuedPromptStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::deliverNextQueuedPrompt);
}

QCoro::Task<bool> QueuedPromptStep::run(WorkerID worker, WorkerEvent)
{
    const QPointer<MessagingService> messaging = m_messaging;
    if (messaging)
        co_await messaging->deliverNextQueuedPrompt(worker);
    co_return false;
}

} // namespace quillmar::runtime
