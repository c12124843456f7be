/*
 * Turns a day's entries into spans sorted by start, and derives everything else from that one
 * sorted list: the hour-aligned window, the lanes and the busiest moment among scheduled jobs. The
 * window comes before the lanes because its length sets how long a short span holds its lane. The
 * peak is searched machine by machine, with one best candidate carried across the groups. All of
 * it happens in the constructor; describing the peak later only formats the stored result.
 */
#include "models/Calendar/DayTimeline.h"

#include "models/Calendar/DateTimeText.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <vector>

namespace quillmar {

namespace {

using Kind = WorkCalendar::Kind;

struct Span {
    // Sorting moves the spans but not the kept entries, so the index stays valid afterwards.
    qsizetype entry = 0; // index into the kept entries
    Date start;
    std::optional<Date> end;
    [[nodiscard]] Date effectiveEnd() const { return end.value_or(start); }
};

// The start of the calendar hour holding `moment`, counted on the zone's wall clock; none for
// a moment the calendar cannot place.
std::optional<Date> hourStart(Date moment, const Calendar& calendar)
{
    const double seconds = moment.unixSeconds();
    // Values that are not finite or are too large are turned away first, because converting them
    // to a 64-bit integer below would be undefined.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e15)
        return std::nullopt;
    const auto whole = static_cast<qint64>(std::floor(seconds));
    const qint64 offset = calendar.timeZone().offsetFromUtc(QDateTime::fromSecsSinceEpoch(whole, QTimeZone::utc()));
    const qint64 local = whole + offset;
    // The second remainder keeps the result within 0 to 3599 for moments before 1970 too: a local
    // time of -100 gives -100 + 3600 = 3500, not -100.
    const qint64 into = ((local % 3600) + 3600) % 3600;
    return Date::fromUnixSeconds(static_cast<double>(whole - into));
}

std::optional<double> usableLength(std::optional<double> length)
{
    if (!length || !std::isfinite(*length) || *length < 0 || *length > DayTimeline::kLongestDuration)
        return std::nullopt;
    return length;
}

// Machine names in Unicode scalar order, canonically equivalent names equal; none as "".
bool ordersBefore(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // Code points are compared instead of UTF-16 units, which would put characters beyond U+FFFF
    // ahead of some below it.
    const QList<uint> left = a.value_or(QString()).normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.value_or(QString()).normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

// Higher count first, then the earlier moment, then the machine name; the strict comparisons leave
// the present best in place on a full tie.
bool beats(const DayTimeline::Peak& candidate, const std::optional<DayTimeline::Peak>& best)
{
    if (!best || candidate.count > best->count)
        return true;
    if (candidate.count < best->count)
        return false;
    if (candidate.at != best->at)
        return candidate.at < best->at;
    return ordersBefore(candidate.machine, best->machine);
}

// The busiest start among one machine's scheduled spans (in start order).
void findPeak(const std::vector<const Span*>& group, const std::optional<QString>& machine,
              std::optional<DayTimeline::Peak>& best)
{
    std::multiset<Date> activeEnds;
    size_t next = 0;
    while (next < group.size()) {
        const Date at = group[next]->start;
        // Spans that share a start go in together, so that the count is taken once for the moment
        // and not while it is still growing.
        while (next < group.size() && group[next]->start == at)
            activeEnds.insert(group[next++]->effectiveEnd());
        activeEnds.erase(activeEnds.begin(), activeEnds.lower_bound(at));
        if (activeEnds.size() < 2)
            continue;
        // The latest end decides between overlap and a mere shared start: two open-ended jobs at
        // 9:00 both end at 9:00, so it is false, and a length of 600 s on one of them makes it
        // true.
        const DayTimeline::Peak candidate{static_cast<int>(activeEnds.size()), at, machine, *activeEnds.rbegin() > at};
        if (beats(candidate, best))
            best = candidate;
    }
}

} // namespace

DayTimeline::DayTimeline(const QList<WorkCalendar::Entry>& entries, const ExpectedDuration& expectedDuration,
                         const QHash<WorkTaskID, QString>& machines, const Calendar& calendar)
    : m_calendar(calendar)
{
    // The kept entries as spans, by start (ties keep their order).
    QList<WorkCalendar::Entry> kept;
    std::vector<Span> spans;
    for (const WorkCalendar::Entry& entry : entries) {
        if (entry.kind == Kind::missed)
            continue;
        Span span{kept.size(), entry.at, std::nullopt};
        // The function may be empty, and calling an empty one would throw, so it is tested first;
        // entries then have no length.
        if (const std::optional<double> length = usableLength(expectedDuration ? expectedDuration(entry) : std::nullopt))
            span.end = entry.at.addingSeconds(*length);
        kept.append(entry);
        spans.push_back(span);
    }
    // With nothing kept, including a day of missed entries alone, there is no window, no lane and
    // no peak.
    if (spans.empty())
        return;
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

    // The window, in whole hours.
    const Date earliest = spans.front().start;
    // The last span to start need not be the last to end, so the ends of all spans are compared.
    Date latest = spans.front().effectiveEnd();
    for (const Span& span : spans)
        latest = std::max(latest, span.effectiveEnd());
    const Date windowStart = hourStart(earliest, calendar).value_or(earliest);
    // The hour holding the latest end is included whole: 9:20 to 10:45 shows 9:00 to 11:00, and an
    // end at exactly 10:00 also reaches 11:00.
    const std::optional<Date> lastHour = hourStart(latest, calendar);
    const Date windowEnd = std::max(windowStart, lastHour ? lastHour->addingSeconds(3600) : latest);
    m_window = Interval{windowStart, windowEnd};

    // Lanes: each span takes the lowest-numbered lane free at its start. Starts only grow,
    // so a lane once free stays free until it is taken again.
    const double minimumSpan = std::max(windowEnd.secondsSince(windowStart) / kSpansPerWindow, kMinimumSpan);
    using Busy = std::pair<Date, int>;
    // Both queues give their smallest element first: the lane that frees up earliest, and the
    // lowest free number.
    std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
    std::priority_queue<int, std::vector<int>, std::greater<>> freeLanes;
    m_placed.reserve(static_cast<qsizetype>(spans.size()));
    for (const Span& span : spans) {
        while (!busy.empty() && busy.top().first <= span.start) {
            freeLanes.push(busy.top().second);
            busy.pop();
        }
        int lane = m_lanes;
        if (freeLanes.empty()) {
            ++m_lanes;
        } else {
            lane = freeLanes.top();
            freeLanes.pop();
        }
        // In a two-hour window the minimum is 7200 / 96 = 75 s, so an open-ended entry at 9:00:00
        // holds its lane until 9:01:15 and another at 9:01:00 takes a second lane.
        busy.emplace(std::max(span.effectiveEnd(), span.start.addingSeconds(minimumSpan)), lane);
        m_placed.append(Placed{kept[span.entry], span.start, span.end, lane});
    }

    // The peak among scheduled jobs, one machine at a time.
    std::map<std::optional<QString>, std::vector<const Span*>> groups;
    size_t scheduled = 0;
    for (const Span& span : spans) {
        const WorkCalendar::Entry& entry = kept[span.entry];
        if (entry.kind != Kind::scheduled)
            continue;
        ++scheduled;
        // Tasks without a machine form one group of their own. The groups keep pointers into
        // `spans`, which must not be resized or reordered from here on, and inherit its order by
        // start, which the peak search relies on.
        const auto machine = machines.constFind(entry.task.id);
        groups[machine == machines.cend() ? std::nullopt : std::optional<QString>(*machine)].push_back(&span);
    }
    if (scheduled < 2)
        return;
    for (const auto& [machine, group] : groups)
        findPeak(group, machine, m_peak);
}

std::optional<QString> DayTimeline::peakDescription() const
{
    if (!m_peak)
        return std::nullopt;
    // The peak is shown in the calendar's own zone, the one the window was aligned to, not in the
    // system's.
    const QDateTime local = m_peak->at.toDateTime().toTimeZone(m_calendar.timeZone());
    QString text = QString::number(m_peak->count) + (m_peak->isOverlap ? u" jobs run at once at " : u" jobs start at ")
        + DateTimeText::shortTime(local.time());
    if (m_peak->machine)
        text += u" on " + *m_peak->machine;
    return text + u'.';
}

} // namespace quillmar
