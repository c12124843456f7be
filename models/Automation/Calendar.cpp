#include "models/Automation/Calendar.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace quillmar {

namespace {

qint64 calendarOffsetAt(const QTimeZone& zone, qint64 unixSeconds)
{
    return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(unixSeconds, QTimeZone::utc()));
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
    if (!day.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    // The wall-clock time counted as if it were UTC; each offset the zone uses around it gives
    // one candidate instant, valid when the zone really has that offset there.
    const qint64 wall = QDateTime(day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() + hour * 3600 + minute * 60
        + second;
    qint64 offsets[3] = {
        calendarOffsetAt(m_timeZone, wall - 86400),
        calendarOffsetAt(m_timeZone, wall),
        calendarOffsetAt(m_timeZone, wall + 86400),
    };
    std::optional<qint64> first;
    for (const qint64 offset : offsets) {
        const qint64 candidate = wall - offset;
        if (calendarOffsetAt(m_timeZone, candidate) == offset && (!first || candidate < *first))
            first = candidate; // of a repeated time, the first occurrence
    }
    if (first)
        return Date::fromUnixSeconds(static_cast<double>(*first));

    // Skipped by a change: the next existing time is the instant the clocks jump.
    const qint64 largest = *std::max_element(std::begin(offsets), std::end(offsets));
    const qint64 smallest = *std::min_element(std::begin(offsets), std::end(offsets));
    const QTimeZone::OffsetData transition
        = m_timeZone.nextTransition(QDateTime::fromSecsSinceEpoch(wall - largest - 1, QTimeZone::utc()));
    if (!transition.atUtc.isValid())
        return std::nullopt;
    const qint64 jump = transition.atUtc.toSecsSinceEpoch();
    if (jump > wall - smallest)
        return std::nullopt;
    return Date::fromUnixSeconds(static_cast<double>(jump));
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

} // namespace quillmar
