#pragma once
// The fixed chain a worker's finished turn runs, in its order: outbox scan, knowledge fold,
// run-report fold, memory capture, auto-continue, squad release, deliverables copy, next plan
// step, next queued prompt, the three container janitors, the automation result, the
// automatic hand-off check and the install-check result. Each slot holds one step, put there
// by its owner when the runtime is composed (which refuses a slot left empty); a chain run
// without a composition skips the empty ones. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"

#include <QStringList>

#include <array>
#include <memory>

namespace quillmar::runtime {

class ISandboxJanitors;

enum class TurnEndSlot {
    surfaceOutbox,
    foldKnowledge,
    foldFinishedRun,
    captureTurnMemory,
    autoContinueIfIncomplete,
    squadMemberTurnEnded,
    copyDeliverablesToOutbox,
    advancePlan,
    deliverNextQueuedPrompt,
    reclaimStoppedContainers,
    reapOrphanContainers,
    markContainerlessWorkersOffline,
    finishAutomationTurn,
    considerAutoHandoff,
    completeInstallEval,
};

class TurnEndChain {
public:
    static constexpr int kSteps = 15;
    using Steps = std::array<std::shared_ptr<ITurnEndStep>, kSteps>;

    // The slot's name, as its stand-in logs it: "surfaceOutbox" … "completeInstallEval".
    [[nodiscard]] static QString slotName(TurnEndSlot slot);
    // Puts the owner's step into the slot, in place of what it held.
    void replace(TurnEndSlot slot, std::shared_ptr<ITurnEndStep> step);
    // None while no owner filled the slot.
    [[nodiscard]] const std::shared_ptr<ITurnEndStep>& step(TurnEndSlot slot) const;
    // The names of the slots no owner filled, in the chain's order.
    [[nodiscard]] QStringList emptySlots() const;
    // In the chain's order.
    [[nodiscard]] const Steps& steps() const { return m_steps; }

private:
    Steps m_steps;
};

// The periodic (not forced) run of one container janitor; `slot` is one of the three janitor
// slots.
class JanitorTurnEndStep final : public ITurnEndStep {
public:
    JanitorTurnEndStep(TurnEndSlot slot, std::shared_ptr<ISandboxJanitors> janitors);
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    TurnEndSlot m_slot;
    std::shared_ptr<ISandboxJanitors> m_janitors;
};

} // namespace quillmar::runtime
