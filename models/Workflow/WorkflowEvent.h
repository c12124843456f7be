#pragma once
// The events that move a workflow run from state to state. The engine emits them; a
// machine's edges are keyed by their raw texts ("step.done").

#include "models/Coding/Coding.h"

namespace quillmar {

enum class WorkflowEvent {
    stepDone,
    stepError,
    approvalApproved,
    approvalDeclined,
    approvalExpired,
    humanResolved,
    humanCancelled,
    timerFired,
    runtimeUnavailable,
    runCancelled,
};

constexpr auto quillmarRawValues(WorkflowEvent)
{
    return rawValueList(u"step.done", u"step.error", u"approval.approved", u"approval.declined", u"approval.expired",
                        u"human.resolved", u"human.cancelled", u"timer.fired", u"runtime.unavailable",
                        u"run.cancelled");
}

// The three answers to an approval asked for in a state.
[[nodiscard]] constexpr bool isApproval(WorkflowEvent event)
{
    return event == WorkflowEvent::approvalApproved || event == WorkflowEvent::approvalDeclined
        || event == WorkflowEvent::approvalExpired;
}

} // namespace quillmar
