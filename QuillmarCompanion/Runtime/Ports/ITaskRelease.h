#pragma once
// The scheduled tasks of a session that wait for a worker of that session: whether a session
// has any, and their run once a worker has been filed into it. Main thread only.

#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkSession.h"

#include <qcoro/qcorotask.h>

#include <QSet>

namespace quillmar::runtime {

class ITaskRelease {
public:
    virtual ~ITaskRelease() = default;
    // Whether scheduled tasks of the session wait for a worker.
    [[nodiscard]] virtual bool pendingScheduleDispatch(const WorkSessionID& session) const = 0;
    // Runs the session's waiting scheduled tasks.
    [[nodiscard]] virtual QCoro::Task<void> dispatchPendingSchedule(WorkSession session) = 0;
    // Runs these waiting tasks of the session, taken from the start that registered its worker.
    [[nodiscard]] virtual QCoro::Task<void> runWaitingTasks(WorkSession session, QSet<WorkTaskID> tasks)
    {
        Q_UNUSED(tasks);
        return dispatchPendingSchedule(std::move(session));
    }
};

} // namespace quillmar::runtime
