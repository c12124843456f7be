#pragma once
// The health gate of an automation's runtime pack, which the automation run dispatch passes
// before it makes any worker for a run.

#include "models/AutomationRules/Automation.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

// Throws `AutomationEngineError::invalid` with its sentence when the pack is unhealthy.
class IAutomationPackGate {
public:
    virtual ~IAutomationPackGate() = default;
    [[nodiscard]] virtual QCoro::Task<void> requireHealthyPack(Automation automation) = 0;
};

} // namespace quillmar::runtime
