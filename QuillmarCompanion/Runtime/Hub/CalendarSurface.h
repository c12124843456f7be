#pragma once
// What the Calendar panel reads and asks for, and nothing else: the work tasks and sessions,
// the ids of the workers an automation started (those whose metadata holds "automationID"),
// each announced when it changes, and a session command, of which only a task's run and its
// reschedule pass (any other is dropped and logged). The command goes to the hub's one owner
// of unawaited tasks, which logs a failure and puts it on the status line. `calendarSurface`
// is the hub's forwarder over its services. Main thread only.

#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"

#include <QList>
#include <QObject>
#include <QSet>

namespace quillmar::runtime {

class CompanionRuntime;

class CalendarSurface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CalendarSurface() override;

    [[nodiscard]] virtual const QList<WorkTask>& workTasks() const = 0;
    [[nodiscard]] virtual const QList<WorkSession>& workSessions() const = 0;
    [[nodiscard]] virtual QSet<WorkerID> automationWorkers() const = 0;

    virtual void performSessionCommand(SessionCommand command) = 0;

    // Whether the port lets the command through: a task's run or reschedule.
    [[nodiscard]] static bool isCalendarCommand(const SessionCommand& command);

Q_SIGNALS:
    void workTasksChanged();
    void workSessionsChanged();
    void automationWorkersChanged();
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly.
[[nodiscard]] CalendarSurface* calendarSurface(CompanionRuntime& runtime, QObject* parent);

} // namespace quillmar::runtime
