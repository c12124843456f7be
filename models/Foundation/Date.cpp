/*
 * Converts between instants held as floating seconds since 1970 and calendar text in UTC.
 * Formatting brings a date to a whole count, splits that into calendar fields and writes their
 * digits. Parsing runs the other way: it scans the text, checks the ranges, counts the days and
 * rounds the fraction from its digits without going through floating point. The calendar
 * arithmetic is all in integers, and times before 1970 are negative counts, which is why the
 * divisions and roundings treat the sign with care.
 */
#include "models/Foundation/Date.h"

#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmar {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's
// algorithms): exact for every year, with no calendar object involved.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its counted year and needs no special case.
    y -= m <= 2;
    // Integer division truncates towards zero, so a negative year is shifted first: year -1 gives
    // -400 / 400 = -1, which leaves yoe at 399, inside 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day within a year that starts on 1 March: 1 March gives 0 and 1 April gives (153 + 2) / 5 =
    // 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year. The last term
    // matters on the era's final day: doe 146096 gives 145999 / 365 = 399, where 146000 would give
    // 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula, with March as 0 and February as 11. Day 306 gives mp 10, d 1 and m
    // 1, which is 1 January, and the return adds back the year that January and February were
    // moved by.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to be 1 to 12, since it indexes the table.
constexpr unsigned daysInMonth(std::int64_t y, unsigned m)
{
    constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Rounds towards minus infinity, so with a positive divisor the remainder is never negative. For
// -1 ms the second is -1 and the millisecond 999, which reads as 1969-12-31 23:59:59.999.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

struct Fields {
    std::int64_t year;
    unsigned month, day, hour, minute, second, millisecond;
};

std::optional<Fields> fieldsFromUnixMs(std::int64_t ms)
{
    const std::int64_t seconds = floorDiv(ms, 1000);
    const auto millis = static_cast<unsigned>(ms - seconds * 1000);
    const std::int64_t days = floorDiv(seconds, 86400);
    const auto secondOfDay = static_cast<unsigned>(seconds - days * 86400);
    const Civil civil = civilFromDays(days);
    // The text forms have four digits for the year and no sign.
    if (civil.year < 0 || civil.year > 9999)
        return std::nullopt;
    return Fields{civil.year, civil.month, civil.day, secondOfDay / 3600, secondOfDay / 60 % 60,
                  secondOfDay % 60, millis};
}

// Fills from the right and pads with zeros: 7 at width 3 gives "007". The value must not be
// negative and must fit the width, which can be 8 at most.
void appendDigits(QString& out, std::int64_t value, int width)
{
    std::array<char16_t, 8> buffer{};
    for (int i = width - 1; i >= 0; --i) {
        buffer[static_cast<size_t>(i)] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    }
    out.append(QStringView(buffer.data(), width));
}

// Writes "YYYY-MM-DD<sep>HH:MM:SS", then ".mmm" when asked, then the suffix.
QString format(const Fields& f, QChar separator, bool withMillis, QStringView suffix)
{
    QString out;
    out.reserve(24);
    appendDigits(out, f.year, 4);
    out.append(u'-');
    appendDigits(out, f.month, 2);
    out.append(u'-');
    appendDigits(out, f.day, 2);
    out.append(separator);
    appendDigits(out, f.hour, 2);
    out.append(u':');
    appendDigits(out, f.minute, 2);
    out.append(u':');
    appendDigits(out, f.second, 2);
    if (withMillis) {
        out.append(u'.');
        appendDigits(out, f.millisecond, 3);
    }
    out.append(suffix);
    return out;
}

// A cursor over date text: every read checks the exact shape.
class Scanner {
public:
    explicit Scanner(QStringView text) : m_text(text) {}
    bool digits(int count, int& value)
    {
        if (m_pos + count > m_text.size())
            return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = m_text[m_pos + i];
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        // The cursor moves only once the whole group has matched, so a failed read leaves it in
        // place.
        m_pos += count;
        return true;
    }
    bool literal(QChar c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool peekIs(QChar c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    // One or more digits of a fraction of a second, as text.
    bool fraction(QStringView& digits)
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9')
            ++m_pos;
        digits = m_text.mid(start, m_pos - start);
        return m_pos > start;
    }
    bool atEnd() const { return m_pos == m_text.size(); }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

// The time `whole` seconds plus the decimal fraction `digits` brought to the nearest whole
// millisecond, halves away from zero, from the digits themselves: the first three are the
// milliseconds, the rest decide the rounding. Before 1970 the time is negative, so the part
// past the millisecond moves it towards zero and an exact half rounds towards the past.
std::int64_t roundedMilliseconds(std::int64_t whole, QStringView digits)
{
    std::int64_t ms = whole * 1000;
    // Missing digits count as zero: "5" adds 500, and an empty fraction adds nothing.
    for (qsizetype i = 0; i < 3; ++i)
        ms += (i < digits.size() ? digits[i].unicode() - u'0' : 0) * (i == 0 ? 100 : i == 1 ? 10 : 1);
    if (digits.size() <= 3)
        return ms;
    const QStringView rest = digits.mid(3);
    const int first = rest[0].unicode() - u'0';
    const bool moreAfterFirst = std::any_of(rest.begin() + 1, rest.end(), [](QChar c) { return c != u'0'; });
    // The time is ms + 0.rest milliseconds.
    if (ms >= 0)
        return first >= 5 ? ms + 1 : ms;
    // One second before 1970 plus "9995" is -0.5 ms: ms is -1 and stays there, away from zero.
    // With "99951" the time is closer to zero, and the result is 0.
    return first > 5 || (first == 5 && moreAfterFirst) ? ms + 1 : ms;
}

enum class FractionRule { required, forbidden, optional };
enum class OffsetRule { compact, withColon };

std::optional<Date> parseDateTime(QStringView text, QChar separator, FractionRule fractionRule,
                                  OffsetRule offsetRule, bool allowOffset)
{
    Scanner s(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!s.digits(4, year) || !s.literal(u'-') || !s.digits(2, month) || !s.literal(u'-') || !s.digits(2, day)
        || !s.literal(separator) || !s.digits(2, hour) || !s.literal(u':') || !s.digits(2, minute)
        || !s.literal(u':') || !s.digits(2, second))
        return std::nullopt;
    // The month is tested before daysInMonth uses it, so the order of these conditions matters.
    // Second 60 is refused, so leap seconds are not read.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23
        || minute > 59 || second > 59)
        return std::nullopt;
    QStringView fraction;
    const bool hasFraction = s.peekIs(u'.');
    if (hasFraction) {
        if (fractionRule == FractionRule::forbidden || !s.literal(u'.') || !s.fraction(fraction))
            return std::nullopt;
    } else if (fractionRule == FractionRule::required) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    // "Z" is accepted whatever allowOffset says; the flag governs only numeric offsets.
    if (!s.literal(u'Z')) {
        if (!allowOffset)
            return std::nullopt;
        int sign = 0;
        if (s.literal(u'+'))
            sign = 1;
        else if (s.literal(u'-'))
            sign = -1;
        else
            return std::nullopt;
        int oh = 0, om = 0;
        if (!s.digits(2, oh))
            return std::nullopt;
        if (offsetRule == OffsetRule::withColon && !s.literal(u':'))
            return std::nullopt;
        if (!s.digits(2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    }
    // Anything left over, such as a second zone mark, refuses the whole text.
    if (!s.atEnd())
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The text shows local time, so the offset is taken away: 12:00 at +0200 is 10:00 UTC.
    // Crossing midnight needs no extra step, because days are already seconds here.
    const std::int64_t whole = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return Date::fromUnixMilliseconds(roundedMilliseconds(whole, fraction));
}

} // namespace

Date Date::fromDateTime(const QDateTime& dateTime)
{
    return fromUnixMilliseconds(dateTime.toMSecsSinceEpoch());
}

std::optional<std::int64_t> Date::unixMilliseconds() const
{
    const double ms = unixSeconds() * 1000.0;
    // llround has no defined result for a value that does not fit, so the limit sits just below
    // 2^63, about 9.223e18. NaN and infinities stop here too.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(ms));
}

Date Date::roundedToMilliseconds() const
{
    const auto ms = unixMilliseconds();
    return ms ? fromUnixMilliseconds(*ms) : *this;
}

Date Date::addingMilliseconds(std::int64_t ms) const
{
    const auto own = unixMilliseconds();
    std::int64_t sum = 0;
    // The sum can overflow even when both numbers are in range; the builtin reports that, and the
    // floating path takes over.
    if (!own || __builtin_add_overflow(*own, ms, &sum))
        return addingSeconds(static_cast<double>(ms) / 1000.0);
    return fromUnixMilliseconds(sum);
}

std::optional<std::int64_t> Date::millisecondsSince(Date other) const
{
    const auto own = unixMilliseconds();
    const auto theirs = other.unixMilliseconds();
    std::int64_t difference = 0;
    if (!own || !theirs || __builtin_sub_overflow(*own, *theirs, &difference))
        return std::nullopt;
    return difference;
}

double Date::elapsedMillisecondsSince(Date other) const
{
    if (const auto elapsed = millisecondsSince(other))
        return static_cast<double>(*elapsed);
    return secondsSince(other) * 1000.0;
}

QDateTime Date::toDateTime() const
{
    // A date with no millisecond form gives the start of 1970, the same result as that instant
    // itself.
    return QDateTime::fromMSecsSinceEpoch(unixMilliseconds().value_or(0), QTimeZone::utc());
}

namespace dates {

std::optional<QString> wireString(Date date)
{
    const auto text = wireText(date);
    if (!text)
        return std::nullopt;
    // The array is filled by its 24 characters and has no terminating null, so the length must be
    // passed.
    return QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size()));
}

std::optional<std::array<char, 24>> wireText(Date date)
{
    const auto ms = date.unixMilliseconds();
    if (!ms)
        return std::nullopt;
    const auto fields = fieldsFromUnixMs(*ms);
    if (!fields)
        return std::nullopt;
    std::array<char, 24> out{};
    const auto digits = [&out](int at, std::int64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out[static_cast<size_t>(at + i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    digits(0, fields->year, 4);
    out[4] = '-';
    digits(5, fields->month, 2);
    out[7] = '-';
    digits(8, fields->day, 2);
    out[10] = 'T';
    digits(11, fields->hour, 2);
    out[13] = ':';
    digits(14, fields->minute, 2);
    out[16] = ':';
    digits(17, fields->second, 2);
    out[19] = '.';
    digits(20, fields->millisecond, 3);
    out[23] = 'Z';
    return out;
}

std::optional<Date> parseWire(QStringView text)
{
    return parseDateTime(text, u'T', FractionRule::required, OffsetRule::compact, true);
}

std::optional<QString> iso8601SecondsString(Date date)
{
    // Floor, not truncation, so a time before 1970 also moves to the past: -0.5 s is written as
    // 23:59:59 on 1969-12-31.
    const double seconds = std::floor(date.unixSeconds());
    // The limit keeps the multiplication by 1000 below inside 64 bits.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e15)
        return std::nullopt;
    const auto fields = fieldsFromUnixMs(static_cast<std::int64_t>(seconds) * 1000);
    if (!fields)
        return std::nullopt;
    return format(*fields, u'T', false, u"Z");
}

std::optional<Date> parseIso8601Seconds(QStringView text)
{
    return parseDateTime(text, u'T', FractionRule::forbidden, OffsetRule::withColon, true);
}

std::optional<Date> parseIso8601(QStringView text)
{
    // The two attempts differ only in whether a fraction must be there or must not, so at most one
    // can succeed.
    if (auto withFraction = parseDateTime(text, u'T', FractionRule::required, OffsetRule::withColon, true))
        return withFraction;
    return parseIso8601Seconds(text);
}

std::optional<QString> storeString(Date date)
{
    const auto ms = date.unixMilliseconds();
    if (!ms)
        return std::nullopt;
    const auto fields = fieldsFromUnixMs(*ms);
    if (!fields)
        return std::nullopt;
    return format(*fields, u' ', true, {});
}

// Works on fixed byte positions, and the size check comes first so that every index used is valid.
// No floating point is involved.
std::optional<std::int64_t> parseStoreMilliseconds(QByteArrayView text)
{
    // yyyy-MM-dd HH:mm:ss.SSS
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':'
        || text[16] != ':' || text[19] != '.')
        return std::nullopt;
    const auto digits = [&text](qsizetype at, int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day) || !digits(11, 2, hour)
        || !digits(14, 2, minute) || !digits(17, 2, second) || !digits(20, 3, millis))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23
        || minute > 59 || second > 59)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Exactly three fraction digits leave nothing to round, and adding them holds before 1970 too:
    // 1969-12-31 23:59:59.999 is -1 * 1000 + 999 = -1.
    return (days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + millis;
}

std::optional<Date> parseStore(QStringView text)
{
    // The shared parser demands a zone and store text has none, so "Z" is added; text that already
    // ends in "Z" then has two and is refused. Unlike parseStoreMilliseconds, this takes a
    // fraction of any length from one digit up. The temporary string outlives the call that views
    // it.
    return parseDateTime(QString(text.toString() + u'Z'), u' ', FractionRule::required, OffsetRule::compact, false);
}

} // namespace dates
} // namespace quillmar
