#pragma once
// How automation work is handed to the application: the engine hands over the job of a plain
// run, the workflow runner the job of each machine step, and both first ask what can run the
// automation's jobs now. The application's job dispatcher, which starts workers, is the one
// implementation; the engine learns how each worker ended through its `workerFinished`.
//
// What callers rely on:
// - `runtimeAvailability` never throws; an availability with nothing in it is a valid answer.
// - `dispatchRun` and `dispatchWorkflowStep` return only once a worker has been started for
//   the job, with an id no other worker in flight has. Any failure is thrown; the
//   dispatcher's own refusals are `AutomationEngineError::invalid` with its sentence, and
//   `async::AsyncError::cancelled()` means the hand-off was cancelled. Callers keep no other
//   state about an attempt.
// - For every worker either call started, the engine's `workerFinished` is called exactly once
//   with the same id, after the call has returned.
//
// The implementation may do its work on any thread; the awaiting caller resumes where the
// returned task completes.

#include "QuillmarCore/AutomationKit/RuntimeAvailability.h"
#include "QuillmarCore/AutomationKit/RuntimeSelector.h"

#include "models/AutomationRules/Automation.h"
#include "models/Automation/AutomationEvent.h"
#include "models/Coding/TypedID.h"
#include "models/Workflow/WorkflowStep.h"

#include <qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::automationkit {

class AutomationJobDispatching {
public:
    virtual ~AutomationJobDispatching() = default;

    [[nodiscard]] virtual QCoro::Task<RuntimeAvailability> runtimeAvailability(Automation automation) = 0;
    [[nodiscard]] virtual QCoro::Task<WorkerID> dispatchRun(Automation automation, AutomationEvent event, QString runID,
                                                            std::optional<QString> prompt, SelectedRuntime runtime) = 0;
    // `event` is the machine run's triggering event.
    [[nodiscard]] virtual QCoro::Task<WorkerID> dispatchWorkflowStep(Automation automation, AutomationEvent event,
                                                                     WorkflowStep step, std::optional<QString> prompt,
                                                                     SelectedRuntime runtime) = 0;
};

} // namespace quillmar::automationkit
