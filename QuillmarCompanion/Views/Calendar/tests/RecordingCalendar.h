#pragma once
// A Calendar port that lists what a test puts in, announces what it is told to, and records
// every command it is sent.

#include "QuillmarCompanion/Runtime/Hub/CalendarSurface.h"

namespace quillmar::calendarviews::tests {

class RecordingCalendar final : public runtime::CalendarSurface {
public:
    const QList<WorkTask>& workTasks() const override { return tasks; }
    const QList<WorkSession>& workSessions() const override { return sessions; }
    QSet<WorkerID> automationWorkers() const override { return automation; }
    void performSessionCommand(SessionCommand command) override { sent.append(std::move(command)); }

    void setTasks(QList<WorkTask> list)
    {
        tasks = std::move(list);
        Q_EMIT workTasksChanged();
    }

    QList<WorkTask> tasks;
    QList<WorkSession> sessions;
    QSet<WorkerID> automation;
    QList<SessionCommand> sent;
};

} // namespace quillmar::calendarviews::tests
