/*
 * Turns a worker's event into calls on the messaging service. Three of the steps take success and
 * summary out of a finished-task event and do nothing for another kind; the queued-prompt step
 * never looks at the event. A step whose service is gone answers false, so the chain goes on
 * without it. The step names come from the chain's own slots.
 */
#include "QuillmarCompanion/Runtime/Messaging/MessagingTurnEndSteps.h"

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

namespace quillmar::runtime {
namespace {

// What the messaging steps read of a finished turn; none for any other event.
struct FinishedTurn {
    bool success = false;
    std::optional<QString> summary;
};

std::optional<FinishedTurn> finishedTurnOf(const WorkerEvent& event)
{
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (!finished)
        return std::nullopt;
    // The summary is copied out of the event, so a step that later moves it away empties only its
    // own copy.
    return FinishedTurn{.success = finished->success, .summary = finished->summary};
}

} // namespace

QString TurnMemoryStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::captureTurnMemory);
}

QCoro::Task<bool> TurnMemoryStep::run(WorkerID worker, WorkerEvent event)
{
    const QPointer<MessagingService> messaging = m_messaging;
    std::optional<FinishedTurn> turn = finishedTurnOf(event);
    if (!messaging || !turn)
        co_return false;
    // Nothing after the await touches the service, so the one check before it is enough for this
    // step.
    co_await messaging->captureTurnMemory(worker, turn->success, std::move(turn->summary));
    co_return false;
}

QString AutoContinueStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::autoContinueIfIncomplete);
}

QCoro::Task<bool> AutoContinueStep::run(WorkerID worker, WorkerEvent event)
{
    const QPointer<MessagingService> messaging = m_messaging;
    std::optional<FinishedTurn> turn = finishedTurnOf(event);
    if (!messaging || !turn)
        co_return false;
    // With a budget of two, a worker still missing deliverables after its second nudge gets false
    // here, and the chain goes on.
    const bool nudged = co_await messaging->autoContinueIfIncomplete(worker, turn->success, std::move(turn->summary));
    co_return nudged;
}

QString PlanAdvanceStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::advancePlan);
}

QCoro::Task<bool> PlanAdvanceStep::run(WorkerID worker, WorkerEvent event)
{
    const QPointer<MessagingService> messaging = m_messaging;
    std::optional<FinishedTurn> turn = finishedTurnOf(event);
    if (!messaging || !turn)
        co_return false;
    // The chain goes on whatever the hand-off did.
    co_await messaging->advancePlan(worker, turn->success, std::move(turn->summary));
    co_return false;
}

QString QueuedPromptStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::deliverNextQueuedPrompt);
}

// The event is unnamed because the outcome doesn't matter: a failed turn also lets the next prompt
// go out.
QCoro::Task<bool> QueuedPromptStep::run(WorkerID worker, WorkerEvent)
{
    const QPointer<MessagingService> messaging = m_messaging;
    if (messaging)
        co_await messaging->deliverNextQueuedPrompt(worker);
    co_return false;
}

} // namespace quillmar::runtime
