#include "QuillmarCore/Tasks/TaskSchedulePlanner.h"

namespace quillmar::tasks {

namespace {

constexpr double kRecentAnchorSeconds = 25 * 3600;

// One calendar question about a recurrence: its next firing after `at`, or (with `lastFire`)
// its latest firing due at `at`. `zone` names the schedule's own zone; empty, the calendar
// the pass was given.
struct Firing {
    bool latestDue = false;
    ScheduleSpec recurrence;
    QString zone;
    Date at;
    Date lastFire;
    QUILLMAR_RECORD_FIELDS(Firing, latestDue, recurrence, zone, at, lastFire)
};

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
    // Calendar arithmetic is the costly part of a pass, and tasks that share a recurrence, a
    // zone and an anchor (the runs of one daily time, say) ask the same questions: each is
    // answered once per pass.
    QHash<Firing, std::optional<Date>> answers;
    const auto answer = [&answers](const Firing& question, const Calendar& zone) {
        const auto known = answers.constFind(question);
        if (known != answers.cend())
            return *known;
        const std::optional<Date> found = question.latestDue
            ? question.recurrence.latestDueFire(question.at, question.lastFire, zone)
            : question.recurrence.nextFire(question.at, zone);
        answers.insert(question, found);
        return found;
    };
    for (const WorkTask& task : tasks) {
        if (!task.schedule || task.runOf || task.schedule->isEmpty() || task.status == WorkTaskStatus::cancelled)
            continue;
        const TaskSchedule& schedule = *task.schedule;
        if (isTerminal(task.status) && !schedule.recurrence)
            continue;

        const Calendar* zone = &calendar;
        QString zoneKey;
        if (schedule.timeZoneID) {
            auto found = zones.find(*schedule.timeZoneID);
            if (found == zones.end())
                found = zones.insert(*schedule.timeZoneID, Calendar::forTimeZoneID(*schedule.timeZoneID));
            if (*found) {
                zone = &**found;
                zoneKey = *schedule.timeZoneID;
            }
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
            const auto next = answer(Firing{false, recurrence, zoneKey, anchor, Date()}, *zone);
            if (next && *next > now) {
                wakeAt(next);
                continue;
            }
        }
        if (const auto due = answer(Firing{true, recurrence, zoneKey, now, anchor}, *zone)) {
            result.due.append(Due{task.id, task.sessionID, *due, true});
            wakeAt(answer(Firing{false, recurrence, zoneKey, *due, Date()}, *zone));
        } else {
            wakeAt(answer(Firing{false, recurrence, zoneKey, anchoredOnRun ? anchor : now, Date()}, *zone));
        }
    }
    return result;
}

} // namespace quillmar::tasks
