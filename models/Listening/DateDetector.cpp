/*
 * Turns dates written in text into instants in two stages. First the collectors run their patterns
 * over the text and record each hit as a Written, with its span, its raw numbers and any clock
 * time that follows; a reading with an impossible time is kept but marked unreadable. Then `dates`
 * sorts the readings, lets the first claim its text against overlapping ones, fills in missing
 * years and times, and asks instantOf for the moment. Keeping unreadable readings until then stops
 * another reading inside their span from being taken instead.
 */
#include "models/Listening/DateDetector.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace quillmar {

namespace {

constexpr int kDefaultHour = 9;
// How many years ahead a date without a year is looked for (29 February needs up to eight).
constexpr int kYearsAhead = 8;

// The capturing group here shifts the group numbers of the patterns built around it: it is group 1
// in the month-first pattern and group 2 in the day-first one.
const QString kMonthNames = QStringLiteral(
    "(january|february|march|april|may|june|july|august|september|october|november|december"
    "|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)");

const QRegularExpression& isoDatePattern()
{
    // The lookarounds refuse a date that is part of a longer token. In "2026-12-03T10:00:00.5" the
    // optional time cannot simply be dropped, because a T would then follow the day, so the whole
    // text gives no match.
    static const QRegularExpression pattern(QStringLiteral(
        "(?<![0-9A-Za-z-])([0-9]{4})-([0-9]{2})-([0-9]{2})"
        "(?:T([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?(Z|[+-][0-9]{2}:[0-9]{2})?)?"
        "(?![0-9A-Za-z]|[.,][0-9]|:[0-9])"));
    return pattern;
}

const QRegularExpression& monthFirstPattern()
{
    // The word boundary after the day keeps "December 2027" from being read as 20 December.
    static const QRegularExpression pattern(
        u"\\b" + kMonthNames + u"\\b\\.?\\s+([0-9]{1,2})(?:st|nd|rd|th)?\\b(?:,?\\s+([0-9]{4})\\b)?",
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& dayFirstPattern()
{
    static const QRegularExpression pattern(
        u"\\b([0-9]{1,2})(?:st|nd|rd|th)?\\s+(?:of\\s+)?" + kMonthNames + u"\\b\\.?(?:,?\\s+([0-9]{4})\\b)?",
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& slashDatePattern()
{
    // A two-digit year matches nothing: in "3/12/27" the slash after 12 rules out "3/12", and the
    // slash before 12 rules out "12/27".
    static const QRegularExpression pattern(
        QStringLiteral("(?<![0-9/])([0-9]{1,2})/([0-9]{1,2})(?:/([0-9]{4}))?(?![0-9/])"));
    return pattern;
}

// A clock time right after a date: "5pm", "at 5:30 p.m.", ", 17:30".
const QRegularExpression& clockPattern()
{
    // Group 3 is set only by the first form, with a or p, which is how readClockAfter tells the
    // two apart. A bare number fits neither form.
    static const QRegularExpression pattern(
        QStringLiteral(",?\\s*(?:at\\s+)?(?:([0-9]{1,2})(?::([0-9]{2}))?\\s*([ap])\\.?m\\b\\.?"
                       "|([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?\\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// "at" and a number that the clock pattern could not read.
const QRegularExpression& unreadClockPattern()
{
    static const QRegularExpression pattern(QStringLiteral(",?\\s*at\\s+[0-9]"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Three letters are enough to tell the months apart, so "sept" and "September" both give 9. An
// unknown name gives 0, which `dates` rejects.
int monthNumber(QStringView name)
{
    static const QStringView kPrefixes[] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                            u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
    for (int i = 0; i < 12; ++i) {
        if (name.startsWith(kPrefixes[i], Qt::CaseInsensitive))
            return i + 1;
    }
    return 0;
}

struct ClockTime {
    int hour = kDefaultHour;
    int minute = 0;
    int second = 0;
};

// A date as written, before it is placed in time.
struct Written {
    qsizetype position = 0;
    qsizetype length = 0;
    std::optional<int> year;
    int month = 0;
    int day = 0;
    std::optional<ClockTime> time;
    std::optional<int> offsetSeconds; // a zone designator of an ISO date
    bool readable = true;
};

int numberIn(const QRegularExpressionMatch& match, int group)
{
    return match.captured(group).toInt();
}

// Reads the clock time that follows a date, extending the written span over it. A time
// named with "at" that cannot be read makes the date unreadable.
void readClockAfter(const QString& text, Written& written)
{
    const qsizetype end = written.position + written.length;
    // Anchored at the end of the date, so a time further on in the sentence is not attached to it.
    const QRegularExpressionMatch clock =
        clockPattern().match(text, end, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (clock.hasMatch()) {
        // Extended before the range checks, so that an impossible time such as "at 25:00" still
        // belongs to the date's span.
        written.length = clock.capturedEnd(0) - written.position;
        ClockTime time;
        if (clock.hasCaptured(3)) {
            const int hour = numberIn(clock, 1);
            time.minute = clock.hasCaptured(2) ? numberIn(clock, 2) : 0;
            if (hour < 1 || hour > 12 || time.minute > 59) {
                written.readable = false;
                return;
            }
            const bool afternoon = clock.captured(3).compare(u"p", Qt::CaseInsensitive) == 0;
            // The remainder maps 12 to 0: 12am is hour 0, 12pm is 12 and 5pm is 17.
            time.hour = hour % 12 + (afternoon ? 12 : 0);
        } else {
            time.hour = numberIn(clock, 4);
            time.minute = numberIn(clock, 5);
            time.second = clock.hasCaptured(6) ? numberIn(clock, 6) : 0;
            if (time.hour > 23 || time.minute > 59 || time.second > 59) {
                written.readable = false;
                return;
            }
        }
        written.time = time;
        return;
    }
    // Reached for "at 5", for example, which has neither minutes nor am or pm.
    const QRegularExpressionMatch unread = unreadClockPattern().match(
        text, end, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (unread.hasMatch()) {
        written.length = unread.capturedEnd(0) - written.position;
        written.readable = false;
    }
}

void collectIso(const QString& text, QList<Written>& out)
{
    QRegularExpressionMatchIterator it = isoDatePattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        Written written{match.capturedStart(0), match.capturedLength(0), numberIn(match, 1), numberIn(match, 2),
                        numberIn(match, 3), std::nullopt, std::nullopt, true};
        if (match.hasCaptured(4)) {
            written.time = ClockTime{numberIn(match, 4), numberIn(match, 5),
                                     match.hasCaptured(6) ? numberIn(match, 6) : 0};
            if (written.time->hour > 23 || written.time->minute > 59 || written.time->second > 59)
                written.readable = false;
            if (match.hasCaptured(7) && match.captured(7) != u"Z") {
                const QString zone = match.captured(7);
                const int hours = zone.mid(1, 2).toInt();
                const int minutes = zone.mid(4, 2).toInt();
                if (hours > 23 || minutes > 59)
                    written.readable = false;
                // The sign applies to hours and minutes together: "-05:30" gives -(5 * 3600 + 30 *
                // 60) = -19800.
                written.offsetSeconds = (zone.startsWith(u'-') ? -1 : 1) * (hours * 3600 + minutes * 60);
            } else if (match.hasCaptured(7)) {
                written.offsetSeconds = 0;
            }
        } else {
            readClockAfter(text, written);
        }
        out.append(written);
    }
}

void collectMonthNames(const QString& text, QList<Written>& out)
{
    for (const bool monthFirst : {true, false}) {
        QRegularExpressionMatchIterator it = (monthFirst ? monthFirstPattern() : dayFirstPattern()).globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            Written written;
            written.position = match.capturedStart(0);
            written.length = match.capturedLength(0);
            written.month = monthNumber(match.capturedView(monthFirst ? 1 : 2));
            written.day = numberIn(match, monthFirst ? 2 : 1);
            if (match.hasCaptured(3))
                written.year = numberIn(match, 3);
            readClockAfter(text, written);
            out.append(written);
        }
    }
}

void collectSlashDates(const QString& text, bool dayFirst, QList<Written>& out)
{
    QRegularExpressionMatchIterator it = slashDatePattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        Written written;
        written.position = match.capturedStart(0);
        written.length = match.capturedLength(0);
        written.day = numberIn(match, dayFirst ? 1 : 2);
        written.month = numberIn(match, dayFirst ? 2 : 1);
        if (match.hasCaptured(3))
            written.year = numberIn(match, 3);
        readClockAfter(text, written);
        out.append(written);
    }
}

// Gives nothing for a day that does not exist, such as 30 February. An explicit offset fixes the
// moment by itself; otherwise the calendar decides which moment the wall-clock time means.
std::optional<Date> instantOf(const Calendar& calendar, const QDate& day, const ClockTime& time,
                              std::optional<int> offsetSeconds)
{
    if (!day.isValid())
        return std::nullopt;
    if (offsetSeconds) {
        const QDateTime moment(day, QTime(time.hour, time.minute, time.second), QTimeZone(*offsetSeconds));
        // An offset can pass the range check in collectIso and still be outside what QTimeZone
        // accepts, "+23:00" for one.
        if (!moment.isValid())
            return std::nullopt;
        return Date::fromDateTime(moment);
    }
    return calendar.date(day, time.hour, time.minute, time.second);
}

} // namespace

DateDetector::DateDetector(Calendar calendar, QLocale locale) : m_calendar(std::move(calendar))
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    // Only the order of the first d and the first M matters: "M/d/yy" gives month first,
    // "dd/MM/yyyy" day first. If either letter is missing the order stays unset and `dates` skips
    // slash dates.
    const qsizetype day = format.indexOf(u'd');
    const qsizetype month = format.indexOf(u'M');
    if (day >= 0 && month >= 0)
        m_dayFirst = day < month;
}

QList<DateDetector::Match> DateDetector::dates(const QString& text, Date reference) const
{
    QList<Written> written;
    collectIso(text, written);
    collectMonthNames(text, written);
    if (m_dayFirst)
        collectSlashDates(text, *m_dayFirst, written);
    // The spans already include any clock time. In "3 December 4" the day-first reading covers 0
    // to 10, so the month-first "December 4" at 2 falls inside it and is skipped below.
    std::stable_sort(written.begin(), written.end(), [](const Written& a, const Written& b) {
        return a.position != b.position ? a.position < b.position : a.length > b.length;
    });

    QList<Match> out;
    qsizetype taken = 0;
    const int referenceYear = m_calendar.components(reference).year;
    for (const Written& w : written) {
        // Overlapping readings: the earliest (then the longest) owns the text, even when it
        // turns out unreadable.
        if (w.position < taken)
            continue;
        taken = w.position + w.length;
        if (!w.readable || w.month < 1 || w.month > 12 || w.day < 1)
            continue;
        const ClockTime time = w.time.value_or(ClockTime{});
        std::optional<Date> instant;
        if (w.year) {
            instant = instantOf(m_calendar, QDate(*w.year, w.month, w.day), time, w.offsetSeconds);
        } else {
            // Stops at the first year whose moment is past the reference. At 10:00 on 3 December
            // 2026, "dec 3" means 09:00, already gone, so 2027 is taken. Years without a 29
            // February give no candidate: after that day in 2096 the next is in 2104, the last
            // year tried.
            for (int year = referenceYear; year <= referenceYear + kYearsAhead && !instant; ++year) {
                const std::optional<Date> candidate =
                    instantOf(m_calendar, QDate(year, w.month, w.day), time, w.offsetSeconds);
                if (candidate && *candidate > reference)
                    instant = candidate;
            }
        }
        if (instant)
            out.append(Match{*instant, w.position, w.length});
    }
    return out;
}

} // namespace quillmar
