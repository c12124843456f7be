#pragma once
// An automation run's side of a worker's registration (`AutomationService` owns the runs):
// the run's marks for the worker that registers under the name the run waits on, then the
// waiting dispatch answered. Main thread only.

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IAutomationRuns {
public:
    virtual ~IAutomationRuns() = default;
    // The run's entry, taken, as the worker's "automationID" and "runID" metadata (empty when
    // no run waits)...
    [[nodiscard]] virtual StringMap takeAutomationRunMetadata(const QString& name) = 0;
    // ... and, once attached or not, the waiting dispatch answered with the worker's id.
    virtual void answerAutomationRegistration(const QString& name, const std::optional<WorkerID>& worker) = 0;
};

} // namespace quillmar::runtime
