#include "models/Calendar/WorkCalendar.h"

#include "models/Calendar/TaskScheduleDisplay.h"
#include "models/Foundation/Logging.h"

#include <algorithm>
#include <utility>

namespace quillmar {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcWorkCalendar, QUILLMAR_LOG_CORE, "work-calendar")

struct Placement {
    WorkCalendar::Kind kind;
    Date at;
};

std::optional<Placement> placement(const WorkTask& task, Date now, const Calendar& calendar)
{
    using Kind = WorkCalendar::Kind;
    const Date finishedAt = task.runOf && task.occurrence ? *task.occurrence : task.updatedAt;
    switch (task.status) {
    case WorkTaskStatus::running:
        return Placement{Kind::running, now};
    case WorkTaskStatus::waiting:
        return Placement{Kind::waiting, now};
    default:
        break;
    }
    if (!isTerminal(task.status) && task.isHumanStep())
        return Placement{Kind::waiting, now};
    switch (task.status) {
    case WorkTaskStatus::done:
        return Placement{Kind::done, finishedAt};
    case WorkTaskStatus::failed:
        return Placement{Kind::failed, finishedAt};
    case WorkTaskStatus::cancelled:
        if ((task.costUSD && *task.costUSD > 0) || !task.artifacts.isEmpty())
            return Placement{Kind::done, task.updatedAt};
        return std::nullopt;
    default:
        break;
    }
    if (!isPending(task.status))
        return std::nullopt;
    if (task.schedule && !task.schedule->isEmpty()) {
        if (const std::optional<Date> next = TaskScheduleDisplay::nextRun(*task.schedule, now, calendar))
            return Placement{Kind::scheduled, *next};
    }
    if (task.runOf && task.occurrence)
        return Placement{Kind::scheduled, *task.occurrence};
    return std::nullopt;
}

// A template's own firings: not a run, not cancelled, with a recurrence.
bool firesOnItsOwn(const WorkTask& task)
{
    return !task.runOf && task.status != WorkTaskStatus::cancelled && task.isRecurring();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2.0;
}

} // namespace

WorkCalendar::WorkCalendar(const QList<WorkTask>& tasks, const QHash<WorkSessionID, QString>& sessionNames,
                           const QSet<WorkerID>& automationWorkers, std::optional<Range> range,
                           const Calendar& calendar, Date now)
{
    bool limitReached = false;
    const auto sessionNameOf = [&](const WorkTask& task) {
        return sessionNames.value(task.sessionID, kUnknownSessionName.toString());
    };

    // 1. Placed and projected entries, by task.
    for (const WorkTask& task : tasks) {
        m_tasksByID.insert(task.id, task);
        if (task.runOf)
            m_runsByTemplate[*task.runOf].append(task);
        const QString sessionName = sessionNameOf(task);
        if (const std::optional<Placement> placed = placement(task, now, calendar)) {
            const bool triggered = task.workerID && automationWorkers.contains(*task.workerID);
            add(Entry{task, sessionName, placed->kind, placed->at, false, triggered}, calendar);
            if (placed->kind == Kind::scheduled)
                m_hasScheduledWork = true;
        }
        if (!range || !firesOnItsOwn(task))
            continue;
        const Calendar firing = TaskScheduleDisplay::firingCalendar(task.schedule->timeZoneID, calendar);
        Date cursor = std::max(range->start, now);
        int found = 0;
        while (found < kFiringLimit) {
            const std::optional<Date> next = task.schedule->recurrence->nextFire(cursor, firing);
            if (!next || *next > range->end)
                break;
            add(Entry{task, sessionName, Kind::scheduled, *next, true, false}, calendar);
            cursor = *next;
            ++found;
        }
        if (found > 0)
            m_hasScheduledWork = true;
        limitReached = limitReached || found == kFiringLimit;
    }

    // 2. Run statistics of the finished runs.
    QHash<WorkTaskID, std::pair<double, int>> costs;
    QHash<WorkTaskID, QList<double>> lengths;
    for (const WorkTask& task : tasks) {
        if (!task.runOf || task.status != WorkTaskStatus::done)
            continue;
        if (task.costUSD && *task.costUSD > 0) {
            std::pair<double, int>& sum = costs[*task.runOf];
            sum.first += *task.costUSD;
            ++sum.second;
        }
        const double length = task.updatedAt.secondsSince(task.createdAt);
        if (length > 0)
            lengths[*task.runOf].append(length);
    }
    for (auto it = costs.cbegin(); it != costs.cend(); ++it)
        m_costPerRun.insert(it.key(), it->first / it->second);
    for (auto it = lengths.cbegin(); it != lengths.cend(); ++it)
        m_durationPerRun.insert(it.key(), median(*it));

    // 3. Runs newest first.
    for (QList<WorkTask>& runs : m_runsByTemplate)
        std::stable_sort(runs.begin(), runs.end(), &WorkTask::newestFirst);

    // 4. Missed firings: inside the range, after the template's last change and before now,
    // that no run (of any status) was made for.
    if (range) {
        QHash<WorkTaskID, QSet<double>> covered;
        for (const WorkTask& task : tasks) {
            if (task.runOf && task.occurrence)
                covered[*task.runOf].insert(task.occurrence->unixSeconds());
        }
        for (const WorkTask& task : tasks) {
            if (!firesOnItsOwn(task))
                continue;
            const Calendar firing = TaskScheduleDisplay::firingCalendar(task.schedule->timeZoneID, calendar);
            const Date upper = std::min(range->end, now);
            const QSet<double> made = covered.value(task.id);
            Date cursor = std::max(task.updatedAt, range->start);
            int examined = 0;
            while (examined < kFiringLimit) {
                const std::optional<Date> next = task.schedule->recurrence->nextFire(cursor, firing);
                if (!next || *next > upper)
                    break;
                cursor = *next;
                ++examined;
                if (!made.contains(next->unixSeconds()))
                    add(Entry{task, sessionNameOf(task), Kind::missed, *next, false, false}, calendar);
            }
            limitReached = limitReached || examined == kFiringLimit;
        }
    }

    // 5. Each day by moment; entries of one moment keep the order they were added in.
    for (QList<Entry>& entries : m_days)
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });

    if (limitReached) {
        qCInfo(lcWorkCalendar).noquote() << u"work calendar: a template reached " + QString::number(kFiringLimit)
                                                + u" firings in the range; its later firings are left out";
    }
}

void WorkCalendar::add(Entry entry, const Calendar& calendar)
{
    const Date day = calendar.startOfDay(entry.at).value_or(entry.at);
    m_days[day].append(std::move(entry));
}

} // namespace quillmar
