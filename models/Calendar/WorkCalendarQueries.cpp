// The read side of the work calendar and the short texts its views print for entries.

#include "models/Calendar/WorkCalendar.h"

#include "models/Calendar/TaskScheduleDisplay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quillmar {

namespace {

// Halves away from zero; a value no 64-bit count holds (or NaN) is clamped.
qint64 roundedCount(double value)
{
    const double rounded = std::round(value);
    if (!(rounded < 9.2e18))
        return std::numeric_limits<qint64>::max();
    if (!(rounded > -9.2e18))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(rounded);
}

// The shortest fixed-point text that reads back to `value`, a whole number ending in ".0".
QString shortestText(double value)
{
    char buffer[400];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    if (std::isfinite(value) && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

bool isFinished(WorkCalendar::Kind kind)
{
    return kind == WorkCalendar::Kind::done || kind == WorkCalendar::Kind::failed;
}

WorkTaskID templateID(const WorkCalendar::Entry& entry)
{
    return entry.task.runOf.value_or(entry.task.id);
}

} // namespace

std::optional<WorkCalendar::Kind> WorkCalendar::kindFromRawValue(int rawValue)
{
    if (rawValue < 0 || rawValue > 5)
        return std::nullopt;
    return static_cast<Kind>(rawValue);
}

namespace {

struct KindLook {
    QStringView symbol;
    QStringView color;
};

// By raw value.
constexpr KindLook kKindLooks[] = {
    {u"checkmark.circle.fill", u"positive"}, {u"clock", u"mutedFaint"}, {u"bolt.fill", u"info"},
    {u"hand.raised.fill", u"caution"},       {u"zzz", u"muted"},        {u"exclamationmark.triangle.fill", u"negative"},
};

} // namespace

QStringView WorkCalendar::symbol(Kind kind)
{
    return kKindLooks[static_cast<int>(kind)].symbol;
}

QStringView WorkCalendar::color(Kind kind)
{
    return kKindLooks[static_cast<int>(kind)].color;
}

QString WorkCalendar::Entry::id() const
{
    return task.id.description() + u'-' + shortestText(at.unixSeconds());
}

std::optional<QString> WorkCalendar::Entry::lateness() const
{
    if (!task.runOf || !task.occurrence)
        return std::nullopt;
    const double delay = task.createdAt.secondsSince(*task.occurrence);
    if (!(delay >= 300))
        return std::nullopt;
    const qint64 minutes = std::isfinite(delay) ? static_cast<qint64>(std::min(delay / 60.0, 9.2e18))
                                                : std::numeric_limits<qint64>::max();
    if (minutes <= 89)
        return QString::number(minutes) + u'm';
    if (minutes < 2880)
        return QString::number(minutes / 60) + u'h';
    return QString::number(minutes / 1440) + u'd';
}

QString WorkCalendar::Entry::caption() const
{
    if (isProjected)
        return sessionName + u" \u00b7 upcoming";
    if (kind == Kind::missed)
        return sessionName + u" \u00b7 missed \u2014 this computer was asleep";
    if (isTriggered)
        return sessionName + u" \u00b7 triggered";
    if (const std::optional<QString> late = lateness())
        return sessionName + u" \u00b7 ran " + *late + u" late";
    return sessionName;
}

QList<WorkCalendar::Entry> WorkCalendar::entries(Date on, const Calendar& calendar) const
{
    const Date day = calendar.startOfDay(on).value_or(on);
    return m_days.value(day);
}

std::optional<WorkCalendar::DayMark> WorkCalendar::dayMark(Date on, const Calendar& calendar) const
{
    const Date day = calendar.startOfDay(on).value_or(on);
    const auto found = m_days.constFind(day);
    if (found == m_days.cend() || found->isEmpty())
        return std::nullopt;
    DayMark mark{found->first().kind, found->size()};
    for (const Entry& entry : *found)
        mark.kind = std::max(mark.kind, entry.kind);
    return mark;
}

std::optional<double> WorkCalendar::expectedDuration(const Entry& entry) const
{
    if (!entry.isProjected && entry.kind != Kind::scheduled)
        return std::nullopt;
    const auto found = m_durationPerRun.constFind(templateID(entry));
    return found == m_durationPerRun.cend() ? std::nullopt : std::optional(*found);
}

std::optional<double> WorkCalendar::expectedCost(const Entry& entry) const
{
    if (!entry.isProjected && entry.kind != Kind::scheduled)
        return std::nullopt;
    const auto found = m_costPerRun.constFind(templateID(entry));
    return found == m_costPerRun.cend() ? std::nullopt : std::optional(*found);
}

std::optional<double> WorkCalendar::duration(const Entry& entry) const
{
    if (!entry.isProjected && isFinished(entry.kind)) {
        const double length = entry.task.updatedAt.secondsSince(entry.task.createdAt);
        if (entry.task.runOf && length > 0)
            return length;
        return std::nullopt;
    }
    return expectedDuration(entry);
}

double WorkCalendar::totalCost() const
{
    double total = 0;
    for (const QList<Entry>& day : m_days) {
        for (const Entry& entry : day) {
            if (!entry.isProjected && entry.task.costUSD)
                total += *entry.task.costUSD;
        }
    }
    return total;
}

std::optional<WorkTask> WorkCalendar::task(const WorkTaskID& id) const
{
    const auto found = m_tasksByID.constFind(id);
    return found == m_tasksByID.cend() ? std::nullopt : std::optional(*found);
}

std::optional<WorkCalendar::Entry> WorkCalendar::firstEntry(const WorkTaskID& taskID) const
{
    // The days are in ascending order and each day's list by `at`: the first match is the earliest.
    for (const QList<Entry>& day : m_days) {
        for (const Entry& entry : day) {
            if (entry.task.id == taskID)
                return entry;
        }
    }
    return std::nullopt;
}

std::optional<WorkTask> WorkCalendar::latestRun(const WorkTaskID& templateID) const
{
    const auto found = m_runsByTemplate.constFind(templateID);
    if (found == m_runsByTemplate.cend() || found->isEmpty())
        return std::nullopt;
    return found->first();
}

QString WorkCalendar::compactDuration(double seconds)
{
    const double given = std::isnan(seconds) ? std::numeric_limits<double>::infinity() : seconds;
    const qint64 wholeSeconds = roundedCount(given);
    if (wholeSeconds <= 59)
        return QString::number(std::max<qint64>(wholeSeconds, 1)) + u's';
    const qint64 minutes = roundedCount(given / 60.0);
    if (minutes <= 119)
        return QString::number(std::max<qint64>(minutes, 1)) + u'm';
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest == 0)
        return QString::number(hours) + u'h';
    return QString::number(hours) + QStringLiteral("h ") + QString::number(rest) + u'm';
}

} // namespace quillmar
