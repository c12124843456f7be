#pragma once
// The end-of-turn chain's squad release: a crew member whose step is finished gives back its
// seat through the crew owner. The member's step is closed by the event follow-up, beside the
// chain: the release waits (at most 10 s) until the follow-up has recorded the finished turn,
// so it judges the step as that turn left it. Never ends the chain.

#include "QuillmarCompanion/Runtime/Ports/IEventFollowUp.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"

#include <memory>

namespace quillmar::runtime {

class SquadTurnEndStep final : public ITurnEndStep {
public:
    static constexpr std::chrono::seconds kTurnRecordedLimit{10};
    // `followUp` is the one the worker events go through (none: no wait).
    SquadTurnEndStep(std::shared_ptr<ISquads> squads, std::shared_ptr<IEventFollowUp> followUp)
        : m_squads(std::move(squads)), m_followUp(followUp)
    {
    }
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    std::shared_ptr<ISquads> m_squads;
    std::shared_ptr<IEventFollowUp> m_followUp;
};

} // namespace quillmar::runtime
