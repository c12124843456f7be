/*
 * Turns a phrase about time into a `TaskSchedule`, and a schedule back into a phrase for display.
 * `parse` tries a repeating rule first, then the spoken forms of a single moment, and last the
 * date detector, which gets the original text. The word and pattern tests compare with lower-case
 * literals, so the functions that use them expect text already lower-cased, as `parse` and
 * `looksLikeSchedule` make it. The tables and patterns are constant, and no state passes from one
 * call to the next.
 */
#include "models/Listening/ScheduleSpeech.h"

#include "models/Coding/Text.h"
#include "models/Listening/DateDetector.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QtNumeric>

#include <array>
#include <utility>

namespace quillmar::ScheduleSpeech {

namespace {

// Weekdays count from 1 = Sunday to 7 = Saturday, the numbering `nextOnWeekday` compares with
// `Calendar::weekday`.
struct WeekdayName {
    QStringView name;
    int weekday;
};

// Longest first; names of equal length keep the order Sunday … Saturday.
constexpr std::array<WeekdayName, 17> kWeekdaysBySearchOrder{{
    {u"wednesday", 4}, {u"thursday", 5}, {u"saturday", 7}, {u"tuesday", 3}, {u"sunday", 1}, {u"monday", 2},
    {u"friday", 6},    {u"thurs", 5},    {u"tues", 3},     {u"thur", 5},    {u"sun", 1},    {u"mon", 2},
    {u"tue", 3},       {u"wed", 4},      {u"thu", 5},      {u"fri", 6},     {u"sat", 7},
}};

constexpr std::array<QStringView, 8> kRecurrenceWords{u"every",   u"each",    u"daily",     u"weekly",
                                                      u"hourly",  u"monthly", u"recurring", u"repeat"};

constexpr std::array<QStringView, 9> kTimeCueWords{u"tomorrow",     u"tonight",        u"today",
                                                   u"next week",    u"next month",     u"o'clock",
                                                   u"this evening", u"this afternoon", u"this morning"};

// Three letters also find the full name, as "sep" does in "september".
constexpr std::array<QStringView, 12> kMonthAbbreviations{u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                                          u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};

// How far after a count "hour" or "min" is looked for, in characters.
constexpr int kUnitWindow = 15;
// Used when a phrase names a day or a repetition but no clock time: "tomorrow" alone means
// tomorrow at 09:00.
constexpr ClockTime kDefaultTime{9, 0};
constexpr ClockTime kTonightTime{19, 0};

// Group 1 is the hour, group 2 the minutes after a colon, group 3 "am" or "pm". The pattern has no
// anchors and checks no range, so `timeOfDay` has to sort out which matches are clock times.
const QRegularExpression& spokenClockPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm)?"));
    return pattern;
}

const QRegularExpression& numericDatePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\d{1,4}[/-]\\d{1,2}"));
    return pattern;
}

const std::array<QRegularExpression, 4>& timeCuePatterns()
{
    // The first pattern wants the end of the text or punctuation after the number, so "call at 5"
    // and "at 5 pm, please" count, while "at 5 people" does not.
    static const std::array<QRegularExpression, 4> patterns{
        QRegularExpression(QStringLiteral("\\bat\\s+\\d{1,2}(:\\d{2})?\\s*(am|pm)?\\s*($|[,.;!?])")),
        QRegularExpression(QStringLiteral("\\b\\d{1,2}\\s*(am|pm)\\b")),
        QRegularExpression(QStringLiteral("\\b\\d{1,2}:\\d{2}\\b")),
        QRegularExpression(QStringLiteral("\\bin\\s+\\d+\\s*(minute|min|hour|hr)")),
    };
    return patterns;
}

QString normalized(const QString& text)
{
    return text::trimmed(text::lowercased(text));
}

template <std::size_t N>
bool containsAny(const QString& text, const std::array<QStringView, N>& words)
{
    for (const QStringView word : words) {
        if (text.contains(word))
            return true;
    }
    return false;
}

// The first run of decimal digits of a text.
struct Count {
    // Set even when the digits overflow, so callers can tell "no number" (false) from "a number
    // too large" (true with no value).
    bool found = false;
    // None when the digits do not fit a signed 64-bit integer.
    std::optional<qint64> value;
    // Index just past the last digit, where the search for a unit begins.
    qsizetype end = 0;
};

Count firstCount(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && !(text.at(start) >= u'0' && text.at(start) <= u'9'))
        ++start;
    if (start == text.size())
        return {};
    Count count{true, qint64{0}, start};
    while (count.end < text.size() && text.at(count.end) >= u'0' && text.at(count.end) <= u'9') {
        // For "in 20 minutes" the digits start at 3, the value goes 0, 2, 20 and `end` stops at 5.
        // After an overflow the value stays absent, but the loop still walks to the end of the
        // digits so that `end` remains right.
        const qint64 digit = text.at(count.end).unicode() - u'0';
        qint64 next = 0;
        if (count.value && !qMulOverflow(*count.value, qint64{10}, &next) && !qAddOverflow(next, digit, &next))
            count.value = next;
        else
            count.value.reset();
        ++count.end;
    }
    return count;
}

// The characters that follow a position, at most `kUnitWindow` of them.
QStringView unitWindow(const QString& text, qsizetype from)
{
    // Steps by grapheme clusters, so a letter with combining marks counts once and is never cut in
    // half. Near the end of the text the finder runs out of boundaries and the window is simply
    // shorter.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(from);
    qsizetype to = from;
    for (int i = 0; i < kUnitWindow; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        to = next;
    }
    return QStringView(text).mid(from, to - from);
}

enum class CountUnit { none, hours, minutes };

CountUnit unitAfter(const QString& text, const Count& count)
{
    const QStringView window = unitWindow(text, count.end);
    if (window.contains(u"hour"))
        return CountUnit::hours;
    if (window.contains(u"min"))
        return CountUnit::minutes;
    return CountUnit::none;
}

// n × the unit's seconds; none when it does not fit.
std::optional<qint64> secondsOf(qint64 n, CountUnit unit)
{
    // Anything other than hours counts as minutes, so callers must rule out `CountUnit::none`
    // first. 20 minutes give 20 × 60 = 1200.
    qint64 seconds = 0;
    if (qMulOverflow(n, unit == CountUnit::hours ? qint64{3600} : qint64{60}, &seconds))
        return std::nullopt;
    return seconds;
}

// A moment the wire form can still write (years 0000 to 9999); the rest gives none.
std::optional<Date> writable(Date date)
{
    // A count can fit in 64-bit seconds and still lie far beyond year 9999, as in "in 999999999999
    // hours"; the overflow check in `secondsOf` does not catch that.
    if (!dates::wireString(date))
        return std::nullopt;
    return date;
}

std::optional<Date> onDay(const Calendar& calendar, const QDate& day, ClockTime time)
{
    return calendar.date(day, time.hour, time.minute, 0);
}

// The time on the day; when a daylight-saving change skips it, the next hour that exists
// with the same minute.
std::optional<Date> onDayKeepingMinute(const Calendar& calendar, const QDate& day, ClockTime time)
{
    // The moment is turned back into wall-clock parts and accepted only if day, hour and minute
    // are the ones asked for. Where clocks jump from 02:00 to 03:00, a request for 02:30 fails at
    // hour 2 and succeeds at hour 3 as 03:30. If no later hour of the day fits, the result is
    // none.
    for (int hour = time.hour; hour <= 23; ++hour) {
        const std::optional<Date> instant = calendar.date(day, hour, time.minute, 0);
        if (!instant)
            return std::nullopt;
        const Calendar::Components wall = calendar.components(*instant);
        if (wall.date() == day && wall.hour == hour && wall.minute == time.minute)
            return instant;
    }
    return std::nullopt;
}

std::optional<Date> nextOnWeekday(const Calendar& calendar, Date now, int weekday, ClockTime time)
{
    const QDate today = calendar.localDate(now);
    // Eight days, today included, because today's own weekday may have to wait a full week: on a
    // Wednesday at 10:00, "wednesday at 9" fails at step 0 and is found at step 7. A moment equal
    // to now also counts as past.
    for (int step = 0; step <= 7; ++step) {
        const QDate day = today.addDays(step);
        if (Calendar::weekday(day) != weekday)
            continue;
        const std::optional<Date> instant = onDayKeepingMinute(calendar, day, time);
        if (instant && *instant > now)
            return instant;
    }
    return std::nullopt;
}

TaskSchedule scheduleIn(const Calendar& calendar)
{
    TaskSchedule schedule;
    // Daily and weekly rules hold only a wall-clock hour and minute, so the zone they are meant in
    // is stored beside them.
    schedule.timeZoneID = QString::fromUtf8(calendar.timeZone().id());
    return schedule;
}

} // namespace

std::optional<TaskSchedule> parse(const QString& text, Date now, const Calendar& calendar, const QLocale& locale)
{
    const QString phrase = normalized(text);
    if (phrase.isEmpty())
        return std::nullopt;
    // Must come before the single-moment readings: `spokenDate` would find the weekday in "every
    // monday at 8" and give just the next Monday.
    if (std::optional<ScheduleSpec> repeating = recurrence(phrase)) {
        TaskSchedule schedule = scheduleIn(calendar);
        schedule.recurrence = std::move(repeating);
        return schedule;
    }
    // Repetition that no rule reads is never turned into a single date.
    if (mentionsRecurrence(phrase))
        return std::nullopt;
    std::optional<Date> moment = spokenDate(phrase, now, calendar);
    if (!moment)
        moment = detectedDate(text, now, calendar, locale);
    if (!moment)
        return std::nullopt;
    TaskSchedule schedule = scheduleIn(calendar);
    schedule.at = moment;
    return schedule;
}

// A cheap test that promises less than `parse`: "monthly at 9" passes here because of its
// repetition word, yet `parse` finds no rule for it and gives none.
bool looksLikeSchedule(const QString& text)
{
    const QString lower = text::lowercased(text);
    if (mentionsRecurrence(lower) || containsAny(lower, kTimeCueWords))
        return true;
    for (const QRegularExpression& pattern : timeCuePatterns()) {
        if (pattern.match(lower).hasMatch())
            return true;
    }
    return false;
}

// The rules run from specific to general and the first that fits wins. A named weekday is tried
// first, so "weekly on friday at 5" keeps its Friday and gives weekday 6 at 17:00. Without a clock
// time, daily and weekly rules run at 09:00.
std::optional<ScheduleSpec> recurrence(const QString& text)
{
    const ClockTime time = timeOfDay(text).value_or(kDefaultTime);
    const std::optional<int> day = weekday(text);
    if (day && (text.contains(u"every") || text.contains(u"weekly") || mentionsPluralWeekday(text)))
        return ScheduleSpec::weekly(*day, time.hour, time.minute);
    if (text.contains(u"every day") || text.contains(u"everyday") || text.contains(u"daily"))
        return ScheduleSpec::daily(time.hour, time.minute);
    // With no weekday named, Monday (2) is taken: "weekly report at 8" becomes Monday at 08:00.
    if (text.contains(u"every week") || text.contains(u"weekly"))
        return ScheduleSpec::weekly(day.value_or(2), time.hour, time.minute);
    // These two phrases carry no count, so `intervalSeconds` could not read them. "every 2 hours"
    // does not contain "every hour" and goes on to that function.
    if (text.contains(u"hourly") || text.contains(u"every hour"))
        return ScheduleSpec::interval(3600);
    if (const std::optional<qint64> seconds = intervalSeconds(text))
        return ScheduleSpec::interval(*seconds);
    return std::nullopt;
}

bool mentionsRecurrence(const QString& text)
{
    return containsAny(text, kRecurrenceWords) || mentionsPluralWeekday(text);
}

// Walks the numbers from left to right and returns the first that works as a clock time. In "for
// 30 people at 7 pm" the 30 is dropped as an hour above 23, and the next match gives 19:00.
std::optional<ClockTime> timeOfDay(const QString& text)
{
    // Without am/pm, a number in "every 2 hours" or "every 15 minutes" counts an interval.
    const bool countsAnInterval = (text.contains(u"hour") || text.contains(u"min")) && text.contains(u"every");
    QRegularExpressionMatchIterator it = spokenClockPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        bool ok = false;
        int hour = match.captured(1).toInt(&ok);
        if (!ok)
            continue;
        int minute = 0;
        if (match.hasCaptured(2)) {
            minute = match.captured(2).toInt(&ok);
            if (!ok)
                continue;
        }
        // Twelve is the special case on both sides: "12 am" becomes hour 0, while "12 pm" stays 12
        // because only hours below 12 are raised.
        if (match.hasCaptured(3)) {
            if (match.capturedView(3) == u"pm" && hour < 12)
                hour += 12;
            else if (match.capturedView(3) == u"am" && hour == 12)
                hour = 0;
        } else {
            if (countsAnInterval)
                continue;
            // A bare hour from 1 to 6 is taken as afternoon: "at 5" means 17:00, while "at 7"
            // stays 07:00.
            if (hour >= 1 && hour <= 6)
                hour += 12;
        }
        if (hour > 23 || minute > 59)
            continue;
        return ClockTime{hour, minute};
    }
    return std::nullopt;
}

std::optional<int> weekday(const QString& text)
{
    // Table order decides, not position in the text: "monday or wednesday" gives 4, since
    // "wednesday" is searched for first.
    for (const WeekdayName& entry : kWeekdaysBySearchOrder) {
        if (text.contains(entry.name))
            return entry.weekday;
    }
    return std::nullopt;
}

bool mentionsPluralWeekday(const QString& text)
{
    for (const WeekdayName& entry : kWeekdaysBySearchOrder) {
        const QStringView name = entry.name;
        for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
            const qsizetype after = at + name.size();
            if (after < text.size() && text.at(after) == u's')
                return true;
        }
    }
    return false;
}

// "every 15 minutes" gives 900 and "every 2 hours" gives 7200. A count of zero, one too large, or
// no unit close behind the number gives none, and the "every" then keeps `parse` from making a
// single date of it.
std::optional<qint64> intervalSeconds(const QString& text)
{
    if (!text.contains(u"every"))
        return std::nullopt;
    const Count count = firstCount(text);
    if (!count.found || (count.value && *count.value < 1))
        return std::nullopt;
    const CountUnit unit = unitAfter(text, count);
    if (unit == CountUnit::none || !count.value)
        return std::nullopt;
    return secondsOf(*count.value, unit);
}

std::optional<Date> spokenDate(const QString& text, Date now, const Calendar& calendar)
{
    // Relative: "in 20 minutes", "remind me in 2 hours".
    if (text.startsWith(u"in ") || text.contains(u" in ")) {
        const Count count = firstCount(text);
        // An oversized count is let through on purpose, so that it ends in none below and is not
        // read again as a clock time. Without a unit, as in "dinner in paris at 8", control falls
        // through and the 8 is read as an hour.
        if (count.found && (!count.value || *count.value >= 1)) {
            const CountUnit unit = unitAfter(text, count);
            if (unit != CountUnit::none) {
                // A count too large for the clock gives nothing, never a wrapped moment.
                if (!count.value)
                    return std::nullopt;
                const std::optional<qint64> seconds = secondsOf(*count.value, unit);
                if (!seconds)
                    return std::nullopt;
                return writable(now.addingSeconds(static_cast<double>(*seconds)));
            }
        }
    }

    const std::optional<ClockTime> time = timeOfDay(text);
    const QDate today = calendar.localDate(now);
    if (const std::optional<int> day = weekday(text))
        return nextOnWeekday(calendar, now, *day, time.value_or(kDefaultTime));
    // The day is advanced on the calendar, not by adding 24 hours, so the clock time asked for is
    // kept when tomorrow is shorter or longer because of a clock change.
    if (text.contains(u"tomorrow"))
        return onDay(calendar, today.addDays(1), time.value_or(kDefaultTime));
    if (text.contains(u"tonight"))
        return onDay(calendar, today, time.value_or(kTonightTime));
    if (!time)
        return std::nullopt;
    // A named calendar date is left to the date detector.
    if (!text.contains(u"today") && mentionsCalendarDate(text))
        return std::nullopt;
    const std::optional<Date> later = onDay(calendar, today, *time);
    if (!later)
        return std::nullopt;
    // At 10:00, "at 11" means today and "at 9" means tomorrow; a time equal to now also moves to
    // tomorrow.
    if (*later > now)
        return later;
    return onDay(calendar, today.addDays(1), *time);
}

std::optional<Date> detectedDate(const QString& text, Date now, const Calendar& calendar, const QLocale& locale)
{
    const QString trimmed = text::trimmed(text);
    // The repetition test is repeated because this function can be called without going through
    // `parse`.
    if (trimmed.isEmpty() || mentionsRecurrence(text::lowercased(trimmed)))
        return std::nullopt;
    const DateDetector detector(calendar, locale);
    for (const DateDetector::Match& match : detector.dates(trimmed, now)) {
        // Matches that are past or equal to now are skipped, and the first later one in the
        // detector's order is taken.
        if (match.date > now)
            return match.date;
    }
    return std::nullopt;
}

// Keeps `spokenDate` from mistaking a day of the month for an hour: in "march 3 at 5" the first
// number would read as 15:00 today, so the phrase is left to the detector.
bool mentionsCalendarDate(const QString& text)
{
    return containsAny(text, kMonthAbbreviations) || numericDatePattern().match(text).hasMatch();
}

QString phrase(const TaskSchedule& schedule, const Calendar& calendar, const QLocale& locale)
{
    // A repeating rule takes precedence over a single moment; a schedule with neither gives an
    // empty string.
    if (schedule.recurrence) {
        const ScheduleSpec& spec = *schedule.recurrence;
        if (const auto* interval = spec.as<ScheduleSpec::Interval>()) {
            // Must precede the division: under 60 seconds the minutes would be 0, pass the
            // whole-hour test and read "Every 0 hours". Otherwise seconds are cut to whole
            // minutes, so 7200 gives "Every 2 hours" and 5400 "Every 90 minutes".
            if (interval->seconds < 60)
                return QStringLiteral("Every 1 minute");
            const qint64 minutes = interval->seconds / 60;
            if (minutes % 60 == 0) {
                const qint64 hours = minutes / 60;
                return u"Every " + QString::number(hours) + (hours == 1 ? u" hour" : u" hours");
            }
            return u"Every " + QString::number(minutes) + (minutes == 1 ? u" minute" : u" minutes");
        }
        if (const auto* daily = spec.as<ScheduleSpec::Daily>())
            return u"Every day at " + timeText(daily->hour, daily->minute, locale);
        if (const auto* weekly = spec.as<ScheduleSpec::Weekly>())
            return u"Every " + weekdayName(weekly->weekday, locale) + u" at "
                + timeText(weekly->hour, weekly->minute, locale);
        if (const auto* monthly = spec.as<ScheduleSpec::Monthly>())
            return u"Monthly on the " + ScheduleWords::dayOrdinal(monthly->day) + u" at "
                + timeText(monthly->hour, monthly->minute, locale);
        if (const auto* ordinal = spec.as<ScheduleSpec::MonthlyOrdinal>()) {
            // Any negative ordinal counts from the end of the month, as in "Monthly on the last
            // Friday at …".
            const QString word =
                ordinal->ordinal < 0 ? QStringLiteral("last") : ScheduleWords::ordinalWord(ordinal->ordinal);
            return u"Monthly on the " + word + u' ' + weekdayName(ordinal->weekday, locale) + u" at "
                + timeText(ordinal->hour, ordinal->minute, locale);
        }
    }
    if (schedule.at) {
        const QDateTime local = schedule.at->toDateTime().toTimeZone(calendar.timeZone());
        return locale.toString(local, u"dddd, MMM d, " + locale.timeFormat(QLocale::ShortFormat));
    }
    return {};
}

QString timeText(qint64 hour, qint64 minute, const QLocale& locale)
{
    // Out-of-range values show as midnight. The range is checked on the 64-bit values, before the
    // casts to `int` could change them.
    QTime time(0, 0);
    if (hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59)
        time = QTime(static_cast<int>(hour), static_cast<int>(minute));
    return locale.toString(time, QLocale::ShortFormat);
}

QString weekdayName(qint64 weekday, const QLocale& locale)
{
    // Clamping first keeps the day number valid for the locale: 9 is treated as 7. The shift then
    // maps 1 (Sunday) to 7, 2 (Monday) to 1 and 7 (Saturday) to 6.
    const qint64 clamped = std::clamp<qint64>(weekday, 1, 7);
    // The locale counts 1 = Monday … 7 = Sunday.
    const int day = clamped == 1 ? 7 : static_cast<int>(clamped) - 1;
    const QString name = locale.standaloneDayName(day, QLocale::LongFormat);
    return name.isEmpty() ? QStringLiteral("that day") : name;
}

} // namespace quillmar::ScheduleSpeech
