/*
 * Forwards the calendar's reads to the hub's fleet, directory and session services, and relays
 * their change signals as its own. It keeps no copy of the data, so a listener told of a change
 * reads the current state back through the same object. Commands take the other direction: they
 * are filtered first and then started as a task that the hub owns.
 */
#include "QuillmarCompanion/Runtime/Hub/CalendarSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

// The key's presence is what marks a worker as an automation's; its value is not read here.
constexpr QStringView kAutomationIDKey = u"automationID";

// Every read and act goes to the hub's services; once the hub is gone the lists read empty
// and a command does nothing.
class RuntimeCalendarSurface final : public CalendarSurface {
public:
    // Signals are connected straight to signals, and Qt drops the connections when either end is
    // destroyed, so nothing has to be undone by hand.
    RuntimeCalendarSurface(CompanionRuntime& runtime, QObject* parent) : CalendarSurface(parent), m_runtime(&runtime)
    {
        FleetService& fleet = runtime.fleet();
        connect(&fleet, &FleetService::workTasksChanged, this, &CalendarSurface::workTasksChanged);
        connect(&fleet, &FleetService::workSessionsChanged, this, &CalendarSurface::workSessionsChanged);
        connect(&runtime.directory(), &WorkerDirectory::workersChanged, this,
                &CalendarSurface::automationWorkersChanged);
    }

    const QList<WorkTask>& workTasks() const override
    {
        // The method returns a reference, so the empty answer needs an object that outlives the
        // call.
        static const QList<WorkTask> none;
        return m_runtime ? m_runtime->fleet().workTasks() : none;
    }
    const QList<WorkSession>& workSessions() const override
    {
        static const QList<WorkSession> none;
        return m_runtime ? m_runtime->fleet().workSessions() : none;
    }
    QSet<WorkerID> automationWorkers() const override
    {
        QSet<WorkerID> ids;
        if (!m_runtime)
            return ids;
        // The set is rebuilt on each call; a worker without metadata is skipped before its keys
        // are looked at.
        for (const Worker& worker : m_runtime->directory().workers())
            if (worker.metadata && worker.metadata->contains(kAutomationIDKey.toString()))
                ids.insert(worker.id);
        return ids;
    }

    void performSessionCommand(SessionCommand command) override
    {
        if (!m_runtime)
            return;
        // The check comes before the session service is called, so a refused command has no effect
        // beyond the log line.
        if (!isCalendarCommand(command))
        {
            qCWarning(lcRuntime).noquote() << "calendar: a command that is not a task's run or reschedule was dropped";
            return;
        }
        m_runtime->tasks().launchAction(QStringLiteral("The calendar's command"),
                                        m_runtime->sessionService().performSessionCommand(std::move(command)));
    }

private:
    QPointer<CompanionRuntime> m_runtime;
};

} // namespace

CalendarSurface::~CalendarSurface() = default;

bool CalendarSurface::isCalendarCommand(const SessionCommand& command)
{
    // Both methods of the port rely on this one test, so allowing another command means changing
    // it here.
    return command.action.is<SessionCommandAction::TaskRun>() || command.action.is<SessionCommandAction::TaskReschedule>();
}

CalendarSurface* calendarSurface(CompanionRuntime& runtime, QObject* parent)
{
    // The parent deletes the surface; with a null parent that falls to the caller.
    return new RuntimeCalendarSurface(runtime, parent);
}

} // namespace quillmar::runtime

#include "moc_CalendarSurface.cpp"
