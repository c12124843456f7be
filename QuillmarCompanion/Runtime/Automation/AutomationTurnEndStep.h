#pragma once
// The automation service's step in the end-of-turn chain. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"

#include <QPointer>

namespace quillmar::runtime {

class AutomationService;

// The end of an automation worker's turn, reported while the automation service lives.
class AutomationTurnEndStep final : public ITurnEndStep {
public:
    explicit AutomationTurnEndStep(AutomationService* automation);
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    QPointer<AutomationService> m_automation;
};

} // namespace quillmar::runtime
