#include "QuillmarCore/Tasks/TaskSchedulePlanner.h"

namespace quillmar::tasks {

namespace {

constexpr double kRecentAnchorSeconds = 25 * 3600;

} // namespace

QHash<WorkTaskID, Date> TaskSchedulePlanner::lastOccurrences(const QList<WorkTask>& tasks)
{
    QHash<WorkTaskID, Date> result;
    for (const WorkTask& task : tasks) {
        if (!task.runOf || !task.occurrence)
            continue;
        const auto found = result.find(*task.runOf);
        if (found == result.end())
            result.insert(*task.runOf, *task.occurrence);
        else if (*found < *task.occurrence)
            *found = *task.occurrence;
    }
    return result;
}

TaskSchedulePlanner::Plan TaskSchedulePlanner::plan(const QList<WorkTask>& tasks,
                                                    const QHash<WorkTaskID, Date>& lastOccurrences, Date now,
                                                    const Calendar& calendar)
{
    Plan result;
    const auto wakeAt = [&](const std::optional<Date>& candidate) {
        if (candidate && (!result.nextWake || *candidate < *result.nextWake))
            result.nextWake = candidate;
    };
    // Zones named by schedules, looked up once per identifier.
    QHash<QString, std::optional<Calendar>> zones;
    for (const WorkTask& task : tasks) {
        if (!task.schedule || task.runOf || task.schedule->isEmpty() || task.status == WorkTaskStatus::cancelled)
            continue;
        const TaskSchedule& schedule = *task.schedule;
        if (isTerminal(task.status) && !schedule.recurrence)
            continue;

        const Calendar* zone = &calendar;
        if (schedule.timeZoneID) {
            auto found = zones.find(*schedule.timeZoneID);
            if (found == zones.end())
                found = zones.insert(*schedule.timeZoneID, Calendar::forTimeZoneID(*schedule.timeZoneID));
            if (*found)
                zone = &**found;
        }

        if (!schedule.recurrence) {
            if (task.status != WorkTaskStatus::draft)
                continue;
            if (*schedule.at <= now)
                result.due.append(Due{task.id, task.sessionID, *schedule.at, false});
            else
                wakeAt(schedule.at);
            continue;
        }

        const ScheduleSpec& recurrence = *schedule.recurrence;
        const auto last = lastOccurrences.constFind(task.id);
        const bool anchoredOnRun = last != lastOccurrences.cend();
        const Date anchor = anchoredOnRun ? *last : task.updatedAt;
        // Most passes find nothing due: when the first firing after the anchor is still to
        // come, nothing fell due since the anchor and that firing is also the first after now,
        // so one look forward answers both questions. An anchor older than a day has most
        // likely fallen due, so the two looks below are cheaper there. An interval counts from
        // the time it is given, so without a run it still looks forward from now.
        if (anchor <= now && anchor > now.addingSeconds(-kRecentAnchorSeconds) &&
            (anchoredOnRun || !recurrence.as<ScheduleSpec::Interval>())) {
            const auto next = recurrence.nextFire(anchor, *zone);
            if (next && *next > now) {
                wakeAt(next);
                continue;
            }
        }
        if (const auto due = recurrence.latestDueFire(now, anchor, *zone)) {
            result.due.append(Due{task.id, task.sessionID, *due, true});
            wakeAt(recurrence.nextFire(*due, *zone));
        } else {
            wakeAt(recurrence.nextFire(anchoredOnRun ? anchor : now, *zone));
        }
    }
    return result;
}

} // namespace quillmar::tasks
