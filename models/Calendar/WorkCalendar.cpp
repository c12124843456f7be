#include "models/Calendar/WorkCalendar.h"

#include "models/Calendar/TaskScheduleDisplay.h"
#include "models/Foundation/Logging.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace quillmar {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcWorkCalendar, QUILLMAR_LOG_CORE, "work-calendar")

struct Placement {
    WorkCalendar::Kind kind;
    Date at;
};

// `nextRun` gives a scheduled task's next run after now.
template <typename NextRun>
std::optional<Placement> placement(const WorkTask& task, Date now, const NextRun& nextRun)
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
        if (const std::optional<Date> next = nextRun(task))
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

// A zone's calendar, read by the stretches between its transitions.
struct FiringZone {
    CachedCalendar calendar;

    QDate localDate(Date instant) { return calendar.localDate(instant); }
};

// The firings of one recurrence, each the `nextFire` of the one before, as `nextFire` finds
// them. A daily or weekly rule's next firing is the earliest time of day after the last one
// within a day before to eight days after it (`Calendar::nextMatching`); walking firing by
// firing, those windows overlap, so each day's time is looked up once and kept.
class FiringWalk {
public:
    FiringWalk(const ScheduleSpec& spec, FiringZone& zone)
        : m_spec(spec), m_zone(zone), m_calendar(zone.calendar.calendar()), m_components(spec.matchingComponents())
    {
        if (m_components) {
            const auto& c = *m_components;
            m_valid = c.hour >= 0 && c.hour <= 23 && c.minute >= 0 && c.minute <= 59 && c.second >= 0 && c.second <= 59
                && (!c.weekday || (*c.weekday >= 1 && *c.weekday <= 7));
        }
    }

    [[nodiscard]] std::optional<Date> next(Date after)
    {
        if (!m_components)
            return m_spec.nextFire(after, m_calendar);
        if (!m_valid)
            return std::nullopt;
        const QDate origin = m_zone.localDate(after);
        std::optional<Date> best;
        for (int step = -1; step <= 8; ++step) {
            const QDate day = origin.addDays(step);
            if (m_components->weekday && Calendar::weekday(day) != *m_components->weekday)
                continue;
            const std::optional<Date> candidate = timeOn(day);
            if (candidate && *candidate > after && (!best || *candidate < *best))
                best = candidate;
        }
        return best;
    }

private:
    std::optional<Date> timeOn(const QDate& day)
    {
        const qint64 key = day.toJulianDay();
        if (const auto known = m_days.constFind(key); known != m_days.cend())
            return *known;
        const std::optional<Date> time =
            m_zone.calendar.date(day, m_components->hour, m_components->minute, m_components->second);
        m_days.insert(key, time);
        return time;
    }

    const ScheduleSpec& m_spec;
    FiringZone& m_zone;
    const Calendar& m_calendar;
    std::optional<ScheduleSpec::MatchingComponents> m_components;
    bool m_valid = false;
    QHash<qint64, std::optional<Date>> m_days;
};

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
    // Each zone's calendar made once for the build.
    FiringZone own{CachedCalendar(calendar)};
    QHash<QString, std::shared_ptr<FiringZone>> zones;
    const auto firingZone = [&](const WorkTask& task) -> FiringZone& {
        const std::optional<QString>& zone = task.schedule->timeZoneID;
        if (!zone)
            return own;
        std::shared_ptr<FiringZone>& known = zones[*zone];
        if (!known)
            known = std::make_shared<FiringZone>(
                FiringZone{CachedCalendar(TaskScheduleDisplay::firingCalendar(zone, calendar))});
        return *known;
    };
    // Each entry under the start of its day, each day's start found once; the entries are put
    // in their days at the end, in order.
    QHash<qint64, std::optional<Date>> dayStarts;
    struct Added {
        Date day;
        Entry entry;
    };
    std::vector<Added> added;
    const auto add = [&](Entry entry) {
        const QDate local = own.localDate(entry.at);
        auto start = dayStarts.find(local.toJulianDay());
        if (start == dayStarts.end())
            start = dayStarts.insert(local.toJulianDay(), own.calendar.date(local));
        const Date day = start->value_or(entry.at);
        added.push_back(Added{day, std::move(entry)});
    };
    // Each task's walk kept from its next run to its coming firings and its missed ones.
    QHash<const WorkTask*, std::shared_ptr<FiringWalk>> walks;
    const auto walkOf = [&](const WorkTask& task) -> FiringWalk& {
        std::shared_ptr<FiringWalk>& walk = walks[&task];
        if (!walk)
            walk = std::make_shared<FiringWalk>(*task.schedule->recurrence, firingZone(task));
        return *walk;
    };
    // `TaskScheduleDisplay::nextRun`, a recurrence's firing found by the task's walk.
    const auto nextRun = [&](const WorkTask& task) -> std::optional<Date> {
        const TaskSchedule& schedule = *task.schedule;
        if (!schedule.recurrence || schedule.recurrence->as<ScheduleSpec::Interval>())
            return TaskScheduleDisplay::nextRun(schedule, now, calendar);
        return walkOf(task).next(now);
    };

    // 1. Placed and projected entries, by task.
    for (const WorkTask& task : tasks) {
        m_tasksByID.insert(task.id, task);
        if (task.runOf)
            m_runsByTemplate[*task.runOf].append(task);
        const QString sessionName = sessionNameOf(task);
        if (const std::optional<Placement> placed = placement(task, now, nextRun)) {
            const bool triggered = task.workerID && automationWorkers.contains(*task.workerID);
            add(Entry{task, sessionName, placed->kind, placed->at, false, triggered});
            if (placed->kind == Kind::scheduled)
                m_hasScheduledWork = true;
        }
        if (!range || !firesOnItsOwn(task))
            continue;
        FiringWalk& walk = walkOf(task);
        Date cursor = std::max(range->start, now);
        int found = 0;
        while (found < kFiringLimit) {
            const std::optional<Date> next = walk.next(cursor);
            if (!next || *next > range->end)
                break;
            add(Entry{task, sessionName, Kind::scheduled, *next, true, false});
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
            FiringWalk& walk = walkOf(task);
            const Date upper = std::min(range->end, now);
            const QSet<double> made = covered.value(task.id);
            Date cursor = std::max(task.updatedAt, range->start);
            int examined = 0;
            while (examined < kFiringLimit) {
                const std::optional<Date> next = walk.next(cursor);
                if (!next || *next > upper)
                    break;
                cursor = *next;
                ++examined;
                if (!made.contains(next->unixSeconds()))
                    add(Entry{task, sessionNameOf(task), Kind::missed, *next, false, false});
            }
            limitReached = limitReached || examined == kFiringLimit;
        }
    }

    // 5. Each day by moment; entries of one moment keep the order they were added in. Their
    // places are sorted, and each entry moved once.
    std::vector<std::size_t> order(added.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Added& first = added[a];
        const Added& second = added[b];
        if (first.day != second.day)
            return first.day < second.day;
        return first.entry.at < second.entry.at;
    });
    QList<Entry>* day = nullptr;
    std::optional<Date> dayKey;
    for (std::size_t at = 0; at < order.size(); ++at) {
        Added& next = added[order[at]];
        if (!dayKey || *dayKey != next.day) {
            dayKey = next.day;
            day = &m_days[next.day];
        }
        day->append(std::move(next.entry));
    }

    if (limitReached) {
        qCInfo(lcWorkCalendar).noquote() << u"work calendar: a template reached " + QString::number(kFiringLimit)
                                                + u" firings in the range; its later firings are left out";
    }
}

} // namespace quillmar
