/*
 * Turns a task's schedule into a short phrase and finds its next run. A summary picks the
 * recurrence or the one-off date, then joins text pieces: Qt gives the weekday names, ICU the
 * wording of durations and zone names. Nothing is kept between calls; the zone and locale are read
 * afresh, so a changed system setting shows in the next phrase. The next run is found apart from
 * the wording, in a calendar that WorkCalendar also asks for when it walks a template's firings.
 */
#include "models/Calendar/TaskScheduleDisplay.h"

#include "models/Automation/ScheduleSpec.h"
#include "models/Calendar/DateTimeText.h"

#include <QLocale>
#include <QTime>
#include <QTimeZone>

#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillmar::TaskScheduleDisplay {

namespace {

icu::Locale icuLocale()
{
    const QLocale locale;
    // The C locale has no language name that ICU could look up, so it is mapped to ICU's plain
    // English one.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toUtf8().constData());
}

QString fromICU(const icu::UnicodeString& text)
{
    // Both sides hold UTF-16 units, so no conversion is needed. The length is passed because ICU's
    // buffer need not end in a null; QString copies the units, so the result outlives `text`.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toICU(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString shortTime(const QDateTime& moment)
{
    return DateTimeText::shortTime(moment.time());
}

QString ordinalWord(qint64 ordinal)
{
    // Any negative ordinal reads "last", not just -1.
    if (ordinal < 0)
        return QStringLiteral("last");
    return ScheduleWords::ordinalWord(ordinal);
}

} // namespace

std::optional<QString> summary(const TaskSchedule& schedule, const Clock& clock)
{
    // The recurrence wins when both are set, the same order as in `nextRun`, so the phrase and the
    // run describe the same rule.
    if (schedule.recurrence)
        return recurrencePhrase(*schedule.recurrence, schedule.timeZoneID);
    if (schedule.at)
        return datePhrase(*schedule.at, clock);
    return std::nullopt;
}

QString recurrencePhrase(const ScheduleSpec& recurrence, const std::optional<QString>& timeZoneID)
{
    // The suffix brings its own leading space or is empty, so it is joined to the time directly:
    // "9:00 AM" + " CET".
    const QString zone = timeZoneSuffix(timeZoneID);
    const auto at = [&](qint64 hour, qint64 minute) -> QString { return timePhrase(hour, minute) + zone; };
    if (const auto* interval = recurrence.as<ScheduleSpec::Interval>())
        return u"Every " + intervalPhrase(interval->seconds);
    if (const auto* daily = recurrence.as<ScheduleSpec::Daily>())
        return u"Every day " + at(daily->hour, daily->minute);
    if (const auto* weekly = recurrence.as<ScheduleSpec::Weekly>())
        return u"Every " + weekdayName(weekly->weekday) + u' ' + at(weekly->hour, weekly->minute);
    if (const auto* monthly = recurrence.as<ScheduleSpec::Monthly>())
        return u"Monthly on the " + ScheduleWords::dayOrdinal(monthly->day) + u' ' + at(monthly->hour, monthly->minute);
    // `std::get` throws for any other alternative, so a new kind of rule needs its own branch
    // above.
    const auto& nth = std::get<ScheduleSpec::MonthlyOrdinal>(recurrence.rule);
    return u"Monthly on the " + ordinalWord(nth.ordinal) + u' ' + weekdayName(nth.weekday) + u' '
           + at(nth.hour, nth.minute);
}

QString datePhrase(Date date, const Clock& clock)
{
    const Calendar calendar;
    const QDateTime local = date.toDateTime().toTimeZone(calendar.timeZone());
    // Days are compared, not elapsed hours: at 23:30, a moment 40 minutes ahead is already
    // "Tomorrow".
    const QDate day = calendar.localDate(date);
    const QDate today = calendar.localDate(clock.now());
    if (day == today)
        return u"Today " + shortTime(local);
    if (day == today.addDays(1))
        return u"Tomorrow " + shortTime(local);
    if (day == today.addDays(-1))
        return u"Yesterday " + shortTime(local);
    const QString text = DateTimeText::abbreviatedDateTime(date, calendar.timeZone());
    return text.isEmpty() ? QLocale().toString(local, QLocale::ShortFormat) : text;
}

QString intervalPhrase(qint64 seconds)
{
    // The floor of 60 ensures that hours or minutes is above zero, so there is always a unit to
    // print. Leftover seconds are dropped: 5400 gives 1 hour and 30 minutes, 3659 gives 1 hour.
    const qint64 total = std::max<qint64>(seconds, 60);
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    // ICU calls do nothing once `status` holds a failure, so one check after the last call covers
    // them all.
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(icuLocale(), UMEASFMT_WIDTH_WIDE, status);
    std::vector<icu::Measure> measures;
    // Each Measure adopts the unit created here and deletes it.
    if (hours > 0)
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(hours)), icu::MeasureUnit::createHour(status), status);
    if (minutes > 0)
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(minutes)), icu::MeasureUnit::createMinute(status),
                              status);
    icu::UnicodeString text;
    icu::FieldPosition position;
    if (U_SUCCESS(status))
        format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    // When ICU gives no text, the phrase is built in English, with the plural chosen by hand.
    if (U_FAILURE(status) || text.isEmpty()) {
        QStringList parts;
        if (hours > 0)
            parts.append(QString::number(hours) + (hours == 1 ? u" hour" : u" hours"));
        if (minutes > 0)
            parts.append(QString::number(minutes) + (minutes == 1 ? u" minute" : u" minutes"));
        return parts.join(u", ");
    }
    return fromICU(text);
}

QString timePhrase(qint64 hour, qint64 minute)
{
    const Calendar calendar;
    const QDate today = calendar.localDate(Date::fromDateTime(QDateTime::currentDateTimeUtc()));
    // The time is set on today's date in the current zone, even for a schedule with another zone:
    // the hour is never converted, only followed by that zone's name.
    const std::optional<Date> made = calendar.date(today, std::clamp<qint64>(hour, 0, 23), std::clamp<qint64>(minute, 0, 59));
    if (!made)
        return QString::number(hour) + u':' + QString::number(minute);
    return shortTime(made->toDateTime().toTimeZone(calendar.timeZone()));
}

QString weekdayName(qint64 weekday)
{
    // Checking first keeps the cast to int lossless and Qt's day within 1 to 7: 2 becomes 1, 7
    // becomes 6.
    if (weekday < 1 || weekday > 7)
        return u"day " + QString::number(weekday);
    // Qt counts from Monday (1) to Sunday (7); the schedules from Sunday (1).
    const int qtDay = weekday == 1 ? 7 : static_cast<int>(weekday) - 1;
    return QLocale().standaloneDayName(qtDay, QLocale::LongFormat);
}

QString timeZoneSuffix(const std::optional<QString>& timeZoneID)
{
    // Zones are compared by identifier, so a different one gets a suffix even if its clock agrees
    // with the current zone.
    if (!timeZoneID || timeZoneID->toUtf8() == QTimeZone::systemTimeZoneId() || !Calendar::forTimeZoneID(*timeZoneID))
        return {};
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toICU(*timeZoneID)));
    icu::UnicodeString name;
    // ICU answers an identifier it doesn't know with its "unknown" zone rather than null. `name`
    // then stays empty and the identifier itself is shown.
    if (zone && *zone != icu::TimeZone::getUnknown())
        zone->getDisplayName(false, icu::TimeZone::SHORT_GENERIC, icuLocale(), name);
    return u' ' + (name.isEmpty() ? *timeZoneID : fromICU(name));
}

QString withAwakeNote(const QString& text)
{
    return text + kSeparator + kAwakeNote;
}

Calendar firingCalendar(const std::optional<QString>& timeZoneID, const Calendar& calendar)
{
    if (timeZoneID) {
        // An identifier rejected here also gets no suffix from `timeZoneSuffix`, so a phrase names
        // no zone that the firings don't use.
        if (std::optional<Calendar> own = Calendar::forTimeZoneID(*timeZoneID))
            return *std::move(own);
    }
    return calendar;
}

std::optional<Date> nextRun(const TaskSchedule& schedule, Date moment, const Calendar& calendar)
{
    if (!schedule.recurrence)
        return schedule.at;
    if (schedule.recurrence->as<ScheduleSpec::Interval>())
        return std::nullopt;
    // WorkCalendar makes the same choice of branches but finds this firing with its own cached
    // walk, so a change to the rule here must be matched there.
    return schedule.recurrence->nextFire(moment, firingCalendar(schedule.timeZoneID, calendar));
}

} // namespace quillmar::TaskScheduleDisplay
