#pragma once
// What the workflow runner tells its host (the automation engine) about each run. The runner
// awaits every call before it goes on, and stores the run before each, so a host may call
// back into the runner from inside any of them.
//
// What the runner relies on: the host keeps each run's start data and journal entries in
// order so it can hand them back to `resume`, and answers `runNeedsHuman` later through
// `resolveApproval` (approvals), `resolveHuman` or `cancelRun`.

#include "models/AutomationRules/Automation.h"
#include "models/Workflow/WorkflowMachine.h"
#include "models/Workflow/WorkflowRunState.h"

#include <qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::workflow {

class WorkflowMachineHosting {
public:
    virtual ~WorkflowMachineHosting() = default;

    // The run waits in a state that has no job step for a person; `isApproval` when the
    // state's edges answer an approval.
    [[nodiscard]] virtual QCoro::Task<> runNeedsHuman(QString runID, Automation automation, QString stateID,
                                                      std::optional<QString> prompt, bool isApproval) = 0;
    // Before anything is done for the state the run now stands in.
    [[nodiscard]] virtual QCoro::Task<> runEnteredState(QString runID, Automation automation, QString stateID,
                                                        WorkflowRunState state) = 0;
    // The run is over and no longer held; also for a start refused for an invalid machine.
    [[nodiscard]] virtual QCoro::Task<> runFinished(QString runID, Automation automation, WorkflowOutcome outcome,
                                                    std::optional<QString> error) = 0;
    // `entry` has been appended to the run's journal; `state` is the run state after it.
    [[nodiscard]] virtual QCoro::Task<> runJournaled(QString runID, WorkflowJournalEntry entry,
                                                     WorkflowRunState state) = 0;
};

} // namespace quillmar::workflow
