#pragma once
// The end-of-turn chain's squad release: a crew member whose step is finished gives back its
// seat through the crew owner. Never ends the chain.

#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"

#include <memory>

namespace quillmar::runtime {

class SquadTurnEndStep final : public ITurnEndStep {
public:
    explicit SquadTurnEndStep(std::shared_ptr<ISquads> squads) : m_squads(std::move(squads)) {}
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    std::shared_ptr<ISquads> m_squads;
};

} // namespace quillmar::runtime
