/*
 * Holds the steps run after a worker's turn in an array indexed by TurnEndSlot, so the order in
 * which the enum is declared is the order of the chain. Owners fill slots through replace(), and
 * emptySlots() tells which are still missing. JanitorTurnEndStep is a single step class that
 * serves the three container slots and picks its janitor call by the slot it was built with.
 */
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

#include "QuillmarCompanion/Runtime/Ports/ISandboxJanitors.h"

namespace quillmar::runtime {

QString TurnEndChain::slotName(TurnEndSlot slot)
{
    // There is no default case, so a compiler can warn when a new slot has no name here. The empty
    // string is reached only by a value outside the enum.
    switch (slot) {
    case TurnEndSlot::surfaceOutbox:
        return QStringLiteral("surfaceOutbox");
    case TurnEndSlot::foldKnowledge:
        return QStringLiteral("foldKnowledge");
    case TurnEndSlot::foldFinishedRun:
        return QStringLiteral("foldFinishedRun");
    case TurnEndSlot::captureTurnMemory:
        return QStringLiteral("captureTurnMemory");
    case TurnEndSlot::autoContinueIfIncomplete:
        return QStringLiteral("autoContinueIfIncomplete");
    case TurnEndSlot::squadMemberTurnEnded:
        return QStringLiteral("squadMemberTurnEnded");
    case TurnEndSlot::copyDeliverablesToOutbox:
        return QStringLiteral("copyDeliverablesToOutbox");
    case TurnEndSlot::advancePlan:
        return QStringLiteral("advancePlan");
    case TurnEndSlot::deliverNextQueuedPrompt:
        return QStringLiteral("deliverNextQueuedPrompt");
    case TurnEndSlot::reclaimStoppedContainers:
        return QStringLiteral("reclaimStoppedContainers");
    case TurnEndSlot::reapOrphanContainers:
        return QStringLiteral("reapOrphanContainers");
    case TurnEndSlot::markContainerlessWorkersOffline:
        return QStringLiteral("markContainerlessWorkersOffline");
    case TurnEndSlot::finishAutomationTurn:
        return QStringLiteral("finishAutomationTurn");
    case TurnEndSlot::considerAutoHandoff:
        return QStringLiteral("considerAutoHandoff");
    case TurnEndSlot::completeInstallEval:
        return QStringLiteral("completeInstallEval");
    }
    return {};
}

void TurnEndChain::replace(TurnEndSlot slot, std::shared_ptr<ITurnEndStep> step)
{
    // The index is not range checked: kSteps has to grow together with the enum. Passing null
    // empties the slot again.
    m_steps[std::size_t(slot)] = std::move(step);
}

const std::shared_ptr<ITurnEndStep>& TurnEndChain::step(TurnEndSlot slot) const
{
    // The reference points into the array, so a later replace() changes what it shows; copy the
    // pointer to keep a step alive across a suspension.
    return m_steps[std::size_t(slot)];
}

QStringList TurnEndChain::emptySlots() const
{
    QStringList names;
    for (int index = 0; index < kSteps; ++index) {
        if (!m_steps[std::size_t(index)])
            names.append(u"TurnEndChain." + slotName(TurnEndSlot(index)));
    }
    return names;
}

// `janitors` must not be null, since run() calls it without a check.
JanitorTurnEndStep::JanitorTurnEndStep(TurnEndSlot slot, std::shared_ptr<ISandboxJanitors> janitors)
    : m_slot(slot), m_janitors(std::move(janitors))
{
}

QString JanitorTurnEndStep::name() const
{
    return TurnEndChain::slotName(m_slot);
}

QCoro::Task<bool> JanitorTurnEndStep::run(WorkerID, WorkerEvent)
{
    // The local share lives in the coroutine frame and keeps the janitors alive while suspended,
    // even if this step is replaced and destroyed meanwhile. No member is read after the await.
    const std::shared_ptr<ISandboxJanitors> janitors = m_janitors;
    // Any slot other than the two tested here falls through to reclaiming stopped containers.
    if (m_slot == TurnEndSlot::reapOrphanContainers)
        co_await janitors->reapOrphanContainers(ISandboxJanitors::Sweep::periodic);
    else if (m_slot == TurnEndSlot::markContainerlessWorkersOffline)
        co_await janitors->markContainerlessWorkersOffline();
    else
        co_await janitors->reclaimStoppedContainers(ISandboxJanitors::Sweep::periodic);
    co_return false;
}

} // namespace quillmar::runtime
