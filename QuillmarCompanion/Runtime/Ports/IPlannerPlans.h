#pragma once
// The plan files planning workers leave in their outboxes, as the crews apply them at the end
// of a planner's turn.

#include "QuillmarCompanion/Runtime/Ports/ISquads.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class IPlannerPlans {
public:
    virtual ~IPlannerPlans() = default;
    // Applies the plan file in the worker's outbox, if any.
    [[nodiscard]] virtual QCoro::Task<PlannerPlanOutcome> applyPlannerPlan(WorkerID worker, QString outbox) = 0;
};

} // namespace quillmar::runtime
