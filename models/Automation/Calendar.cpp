#include "models/Automation/Calendar.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar {

namespace {

// An instant in UTC as a time spec, not a zone: building the UTC zone allocates and looks its
// name up every time, and a date and time in a zone is held on the heap.
QDateTime utcInstant(qint64 unixSeconds)
{
    return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC);
}

qint64 calendarOffsetAt(const QTimeZone& zone, qint64 unixSeconds)
{
    return zone.offsetFromUtc(utcInstant(unixSeconds));
}

// Midnight of the day counted as if it were UTC.
qint64 utcMidnight(const QDate& day)
{
    constexpr qint64 kUnixEpochJulianDay = 2440588;
    return (day.toJulianDay() - kUnixEpochJulianDay) * 86400;
}

// The instant of a wall-clock date and time in `zone`, under the two daylight-saving rules;
// `offsetAt` gives the zone's offset from UTC at an instant in Unix seconds.
template <typename OffsetAt>
std::optional<Date> instantOf(const QTimeZone& zone, const OffsetAt& offsetAt, const QDate& day, qint64 hour,
                              qint64 minute, qint64 second)
{
    if (!day.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    // The wall-clock time counted as if it were UTC; each offset the zone uses around it gives
    // one candidate instant, valid when the zone really has that offset there.
    const qint64 wall = utcMidnight(day) + hour * 3600 + minute * 60 + second;
    qint64 offsets[3] = {
        offsetAt(wall - 86400),
        offsetAt(wall),
        offsetAt(wall + 86400),
    };
    std::optional<qint64> first;
    for (int i = 0; i < 3; ++i) {
        const qint64 offset = offsets[i];
        // An offset met before gives the same candidate, already tried.
        if ((i > 0 && offset == offsets[0]) || (i > 1 && offset == offsets[1]))
            continue;
        const qint64 candidate = wall - offset;
        if (offsetAt(candidate) == offset && (!first || candidate < *first))
            first = candidate; // of a repeated time, the first occurrence
    }
    if (first)
        return Date::fromUnixSeconds(static_cast<double>(*first));

    // Skipped by a change: the next existing time is the instant the clocks jump.
    const qint64 largest = *std::max_element(std::begin(offsets), std::end(offsets));
    const qint64 smallest = *std::min_element(std::begin(offsets), std::end(offsets));
    const QTimeZone::OffsetData transition = zone.nextTransition(utcInstant(wall - largest - 1));
    if (!transition.atUtc.isValid())
        return std::nullopt;
    const qint64 jump = transition.atUtc.toSecsSinceEpoch();
    if (jump > wall - smallest)
        return std::nullopt;
    return Date::fromUnixSeconds(static_cast<double>(jump));
}

} // namespace

Calendar::Calendar() : m_timeZone(QTimeZone::systemTimeZone()) {}

Calendar::Calendar(QTimeZone timeZone) : m_timeZone(std::move(timeZone)) {}

std::optional<Calendar> Calendar::forTimeZoneID(const QString& identifier)
{
    QTimeZone zone(identifier.toUtf8());
    if (!zone.isValid())
        return std::nullopt;
    return Calendar(std::move(zone));
}

Calendar::Components Calendar::components(Date instant) const
{
    const auto ms = static_cast<qint64>(std::floor(instant.unixSeconds() * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, m_timeZone);
    const QDate day = local.date();
    const QTime time = local.time();
    return Components{day.year(), day.month(), day.day(), time.hour(), time.minute(), time.second(), weekday(day)};
}

std::optional<Date> Calendar::date(const QDate& day, qint64 hour, qint64 minute, qint64 second) const
{
    return instantOf(
        m_timeZone, [this](qint64 unixSeconds) { return calendarOffsetAt(m_timeZone, unixSeconds); }, day, hour,
        minute, second);
}

std::optional<Date> Calendar::date(int year, int month, int day, qint64 hour, qint64 minute, qint64 second) const
{
    return date(QDate(year, month, day), hour, minute, second);
}

std::optional<Date> Calendar::startOfDay(Date instant) const
{
    return date(localDate(instant));
}

std::optional<Date> Calendar::startOfMonth(int year, int month) const
{
    return date(year, month, 1);
}

int Calendar::daysInMonth(int year, int month)
{
    const QDate first(year, month, 1);
    return first.isValid() ? first.daysInMonth() : 0;
}

int Calendar::weekday(const QDate& day)
{
    // QDate counts 1 = Monday … 7 = Sunday.
    return day.dayOfWeek() % 7 + 1;
}

std::pair<int, int> Calendar::addingMonths(int year, int month, int months)
{
    const int index = year * 12 + (month - 1) + months;
    const int newYear = index >= 0 ? index / 12 : (index - 11) / 12;
    return {newYear, index - newYear * 12 + 1};
}

std::optional<Date> Calendar::nextMatching(Date from, qint64 hour, qint64 minute, qint64 second,
                                           std::optional<qint64> weekday, Direction direction) const
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    if (weekday && (*weekday < 1 || *weekday > 7))
        return std::nullopt;
    // Every match of a day lies on that day or, when a change skips it, right after it; a
    // window of a day before to eight days ahead (or behind) holds the nearest one.
    const QDate origin = localDate(from);
    std::optional<Date> best;
    for (int step = -1; step <= 8; ++step) {
        const QDate day = origin.addDays(direction == Direction::forward ? step : -step);
        if (weekday && Calendar::weekday(day) != *weekday)
            continue;
        const std::optional<Date> candidate = date(day, hour, minute, second);
        if (!candidate)
            continue;
        if (direction == Direction::forward) {
            if (*candidate > from && (!best || *candidate < *best))
                best = candidate;
        } else if (*candidate < from && (!best || *candidate > *best)) {
            best = candidate;
        }
    }
    return best;
}

CachedCalendar::CachedCalendar(Calendar calendar)
    : m_calendar(std::move(calendar)), m_byStretch(m_calendar.timeZone().hasTransitions())
{
}

qint64 CachedCalendar::offsetAtMilliseconds(qint64 ms)
{
    const QTimeZone& zone = m_calendar.timeZone();
    if (!m_byStretch)
        return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    if (m_last < m_stretches.size()) {
        const Stretch& last = m_stretches[m_last];
        if (last.from <= ms && ms < last.until)
            return last.offset;
    }
    for (qsizetype i = 0; i < m_stretches.size(); ++i) {
        if (m_stretches[i].from <= ms && ms < m_stretches[i].until) {
            m_last = i;
            return m_stretches[i].offset;
        }
    }
    // The stretch between the zone's transitions around the instant, its offset read at both
    // ends as well: a zone whose offsets and transitions disagree is read instant by instant.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const qint64 offset = zone.offsetFromUtc(at);
    const QTimeZone::OffsetData before = zone.previousTransition(at.addMSecs(1));
    const QTimeZone::OffsetData after = zone.nextTransition(at);
    Stretch stretch{before.atUtc.isValid() ? before.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(),
                    after.atUtc.isValid() ? after.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max(),
                    offset};
    const bool agrees = stretch.from <= ms && ms < stretch.until
        && (!before.atUtc.isValid() || zone.offsetFromUtc(before.atUtc) == offset)
        && (!after.atUtc.isValid() || zone.offsetFromUtc(after.atUtc.addMSecs(-1)) == offset);
    if (!agrees) {
        m_byStretch = false;
        m_stretches.clear();
        return offset;
    }
    m_stretches.append(stretch);
    m_last = m_stretches.size() - 1;
    return offset;
}

QDate CachedCalendar::localDate(Date instant)
{
    const auto ms = static_cast<qint64>(std::floor(instant.unixSeconds() * 1000.0));
    if (!m_byStretch)
        return m_calendar.localDate(instant);
    constexpr qint64 kDay = 86'400'000;
    constexpr qint64 kUnixEpochJulianDay = 2440588;
    const qint64 local = ms + offsetAtMilliseconds(ms) * 1000;
    const qint64 days = local >= 0 ? local / kDay : -((-local + kDay - 1) / kDay);
    return QDate::fromJulianDay(days + kUnixEpochJulianDay);
}

std::optional<Date> CachedCalendar::date(const QDate& day, qint64 hour, qint64 minute, qint64 second)
{
    if (!m_byStretch)
        return m_calendar.date(day, hour, minute, second);
    return instantOf(
        m_calendar.timeZone(), [this](qint64 unixSeconds) { return offsetAtMilliseconds(unixSeconds * 1000); }, day,
        hour, minute, second);
}

} // namespace quillmar
