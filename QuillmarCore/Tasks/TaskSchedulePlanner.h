#pragma once
// Which scheduled tasks are due now and when to look again: a due one-off task is queued in
// place, a due occurrence of a recurring task becomes a run of its own. Pure: what makes a time
// fire once lives in the tasks (a queued one-off task, the occurrence of the newest run).

#include "models/Automation/Calendar.h"
#include "models/Coding/Hashing.h"
#include "models/Sessions/WorkTask.h"

#include <QHash>
#include <QList>

#include <optional>

namespace quillmar::tasks::TaskSchedulePlanner {

struct Due {
    WorkTaskID taskID;
    WorkSessionID sessionID;
    Date occurrence;
    // An occurrence of a recurrence, not a one-off time.
    bool isRecurring = false;
    QUILLMAR_RECORD_FIELDS(Due, taskID, sessionID, occurrence, isRecurring)
};

struct Plan {
    // In the order of the tasks given, at most one per task.
    QList<Due> due;
    // The earliest future time at which some task becomes due.
    std::optional<Date> nextWake;
    QUILLMAR_RECORD_FIELDS(Plan, due, nextWake)
};

// For every recurring task with runs, the newest occurrence among them (whatever their status).
[[nodiscard]] QHash<WorkTaskID, Date> lastOccurrences(const QList<WorkTask>& tasks);

// A schedule's own time-zone identifier, when it names a known zone, replaces the calendar's;
// an unknown one leaves the given calendar.
[[nodiscard]] Plan plan(const QList<WorkTask>& tasks, const QHash<WorkTaskID, Date>& lastOccurrences, Date now,
                        const Calendar& calendar);

} // namespace quillmar::tasks::TaskSchedulePlanner
