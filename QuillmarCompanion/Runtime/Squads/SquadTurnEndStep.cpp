/*
 * Holds the crew release back until the finished turn is recorded, when there is a follow-up to
 * ask, and does nothing without a crew owner.
 */
#include "QuillmarCompanion/Runtime/Squads/SquadTurnEndStep.h"

#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

namespace quillmar::runtime {

QString SquadTurnEndStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::squadMemberTurnEnded);
}

QCoro::Task<bool> SquadTurnEndStep::run(WorkerID worker, WorkerEvent event)
{
    // Copies held by the coroutine keep both objects alive across the suspensions, whatever
    // becomes of this step.
    const std::shared_ptr<ISquads> squads = m_squads;
    const std::shared_ptr<IEventFollowUp> followUp = m_followUp;
    if (squads && followUp)
        co_await followUp->awaitTurnRecorded(std::move(event), kTurnRecordedLimit);
    if (squads)
        co_await squads->squadMemberTurnEnded(std::move(worker));
    co_return false;
}

} // namespace quillmar::runtime
