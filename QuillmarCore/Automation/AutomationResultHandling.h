#pragma once
// How the engine has the application act on finished runs: tell the user, file the result as
// knowledge, and ask a person to approve a run's result or a workflow machine state. The
// application's automation centre is the one implementation.
//
// What the engine relies on: every call returns (none is expected to throw); `requireApproval`
// answers true only when a person approved, and a throw counts as no approval. The engine
// awaits each call on its own thread; the implementation may wait as long as a person takes.

#include "models/Automation/ExecutionRecord.h"
#include "models/Automation/JobResult.h"
#include "models/AutomationRules/Automation.h"
#include "models/Workflow/WorkflowEvent.h"

#include <qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::automation {

class AutomationResultHandling {
public:
    virtual ~AutomationResultHandling() = default;

    // `title` is the notify handler's own; none lets the application name the run.
    [[nodiscard]] virtual QCoro::Task<> notifyRunFinished(Automation automation, ExecutionRecord record,
                                                          std::optional<QString> title) = 0;
    [[nodiscard]] virtual QCoro::Task<> writeKnowledge(Automation automation, ExecutionRecord record,
                                                       JobResult result) = 0;
    [[nodiscard]] virtual QCoro::Task<bool> requireApproval(Automation automation, ExecutionRecord record,
                                                            JobResult result) = 0;
    // One of the three approval events.
    [[nodiscard]] virtual QCoro::Task<WorkflowEvent> machineApproval(Automation automation, ExecutionRecord record,
                                                                     QString stateID,
                                                                     std::optional<QString> prompt) = 0;
};

} // namespace quillmar::automation
