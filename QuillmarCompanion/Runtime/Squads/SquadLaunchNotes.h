#pragma once
// The launch notes a crew member's start leaves under the member's worker name until the
// worker registers: the case it joins (`pendingSessionByName`, kept by the messaging service)
// and the step its first turn belongs to (`pendingDispatchTaskByName`, a registration note of
// the launch service). Registration takes both; a start that fails drops them.
//
// Main thread only. The hub's own (`SquadLaunchNotes`, in Hub/) holds the services weakly, and
// drops a note for a service gone.

#include "models/Coding/TypedID.h"

#include <QString>

namespace quillmar::runtime {

class ISquadLaunchNotes {
public:
    virtual ~ISquadLaunchNotes() = default;
    virtual void setPendingSession(const QString& name, const WorkSessionID& session) = 0;
    virtual void dropPendingSession(const QString& name) = 0;
    virtual void setPendingDispatchTask(const QString& name, const WorkTaskID& task) = 0;
    virtual void dropPendingDispatchTask(const QString& name) = 0;
    // Some worker being started, under any name, is started for this step.
    [[nodiscard]] virtual bool isStepBeingStarted(const WorkTaskID& task) const = 0;
    // A worker started under this name for a step has not registered yet.
    [[nodiscard]] virtual bool isDispatchPending(const QString& name) const = 0;
};

} // namespace quillmar::runtime
