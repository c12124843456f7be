#pragma once
// One step of the chain a worker's finished turn runs (outbox scan, knowledge fold, run
// report, memory capture, auto-continue, …), in the order the supervision keeps. Main thread.

#include "models/Coding/TypedID.h"
#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class ITurnEndStep {
public:
    virtual ~ITurnEndStep() = default;
    // The step's name in logs.
    [[nodiscard]] virtual QString name() const = 0;
    // Runs the step for the worker's `finishedTask` event; true ends this turn's chain (the
    // later steps do not run). Applies its own conditions; should not throw.
    virtual QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) = 0;
};

} // namespace quillmar::runtime
