/*
 * Stores a recurrence rule as one of five variant cases, codes it to and from JSON, and computes
 * its firings. Both firing searches try the cases in the same order: an interval is plain
 * arithmetic on instants, daily and weekly rules become components that the calendar searches for,
 * and what remains is monthly and is tried month by month through occurrenceInMonth. The rule is
 * kept exactly as given, and limits such as the shortest interval or the last day of a month are
 * applied only when a firing is computed. The word helpers at the end depend on no schedule.
 */
#include "models/Automation/ScheduleSpec.h"

#include "models/Automation/Calendar.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar {

namespace {

// The monthly searches look at the reference month and twelve more.
constexpr int kScheduleMonthSpan = 12;

// Merges several lambdas into one callable by inheriting each call operator, so that std::visit
// picks the handler by overload resolution. timeOfDay uses it.
template <typename... Ts>
struct ScheduleOverloads : Ts... {
    using Ts::operator()...;
};
// Clang before 17 deduces no aggregate's arguments on its own.
template <typename... Ts>
ScheduleOverloads(Ts...) -> ScheduleOverloads<Ts...>;

} // namespace

// ---------------------------------------------------------------------------------------
// Coding of the cases

void ScheduleSpec::Interval::encode(JsonObjectWriter& out) const
{
    out.write(u"seconds", seconds);
}

// The key must stay the same as the one encode writes. The number is taken as it stands, so 0 or a
// negative value survives a round trip and is raised to one second only by intervalMilliseconds.
ScheduleSpec::Interval ScheduleSpec::Interval::decode(const JsonObjectReader& in)
{
    return Interval{in.required<qint64>(u"seconds")};
}

void ScheduleSpec::Daily::encode(JsonObjectWriter& out) const
{
    out.write(u"hour", hour);
    out.write(u"minute", minute);
}

ScheduleSpec::Daily ScheduleSpec::Daily::decode(const JsonObjectReader& in)
{
    // Filled by position: both members are qint64, so swapping the two reads would still compile
    // and turn 9:30 into hour 30, minute 9.
    return Daily{in.required<qint64>(u"hour"), in.required<qint64>(u"minute")};
}

void ScheduleSpec::Weekly::encode(JsonObjectWriter& out) const
{
    out.write(u"weekday", weekday);
    out.write(u"hour", hour);
    out.write(u"minute", minute);
}

ScheduleSpec::Weekly ScheduleSpec::Weekly::decode(const JsonObjectReader& in)
{
    // Assigned by name because neighbouring members share one type and a wrong order would go
    // unnoticed.
    Weekly value;
    value.weekday = in.required<qint64>(u"weekday");
    value.hour = in.required<qint64>(u"hour");
    value.minute = in.required<qint64>(u"minute");
    return value;
}

void ScheduleSpec::Monthly::encode(JsonObjectWriter& out) const
{
    out.write(u"day", day);
    out.write(u"hour", hour);
    out.write(u"minute", minute);
}

ScheduleSpec::Monthly ScheduleSpec::Monthly::decode(const JsonObjectReader& in)
{
    Monthly value;
    value.day = in.required<qint64>(u"day");
    value.hour = in.required<qint64>(u"hour");
    value.minute = in.required<qint64>(u"minute");
    return value;
}

void ScheduleSpec::MonthlyOrdinal::encode(JsonObjectWriter& out) const
{
    out.write(u"ordinal", ordinal);
    out.write(u"weekday", weekday);
    out.write(u"hour", hour);
    out.write(u"minute", minute);
}

ScheduleSpec::MonthlyOrdinal ScheduleSpec::MonthlyOrdinal::decode(const JsonObjectReader& in)
{
    MonthlyOrdinal value;
    value.ordinal = in.required<qint64>(u"ordinal");
    value.weekday = in.required<qint64>(u"weekday");
    value.hour = in.required<qint64>(u"hour");
    value.minute = in.required<qint64>(u"minute");
    return value;
}

// The stored seconds stay 0 and are written to JSON as 0; the raise to one second happens when a
// firing is computed.
ScheduleSpec::ScheduleSpec() : rule(Interval{}) {}
ScheduleSpec::ScheduleSpec(Interval value) : rule(value) {}
ScheduleSpec::ScheduleSpec(Daily value) : rule(value) {}
ScheduleSpec::ScheduleSpec(Weekly value) : rule(value) {}
ScheduleSpec::ScheduleSpec(Monthly value) : rule(value) {}
ScheduleSpec::ScheduleSpec(MonthlyOrdinal value) : rule(value) {}
ScheduleSpec::ScheduleSpec(const ScheduleSpec& other) = default;
ScheduleSpec::ScheduleSpec(ScheduleSpec&& other) noexcept = default;
ScheduleSpec& ScheduleSpec::operator=(const ScheduleSpec& other) = default;
ScheduleSpec& ScheduleSpec::operator=(ScheduleSpec&& other) noexcept = default;
ScheduleSpec::~ScheduleSpec() = default;

// The factories return a case that the matching converting constructor turns into a schedule. None
// of them checks a range, so weekly(9, 25, 0) is stored unchanged.
ScheduleSpec ScheduleSpec::interval(qint64 seconds)
{
    return Interval{seconds};
}

ScheduleSpec ScheduleSpec::daily(qint64 hour, qint64 minute)
{
    return Daily{hour, minute};
}

ScheduleSpec ScheduleSpec::weekly(qint64 weekday, qint64 hour, qint64 minute)
{
    return Weekly{weekday, hour, minute};
}

ScheduleSpec ScheduleSpec::monthly(qint64 day, qint64 hour, qint64 minute)
{
    return Monthly{day, hour, minute};
}

// The ordinal comes before the weekday: (2, 3, 9, 0) means the second Tuesday at 9:00, with
// weekdays counted from Sunday as 1.
ScheduleSpec ScheduleSpec::monthlyOrdinal(qint64 ordinal, qint64 weekday, qint64 hour, qint64 minute)
{
    return MonthlyOrdinal{ordinal, weekday, hour, minute};
}

QJsonValue Codec<ScheduleSpec>::encode(const ScheduleSpec& value, const CodingContext& context,
                                       const CodingPathNode* path)
{
    // The schedule adds no JSON level of its own: the variant's object is the schedule's object,
    // and the path is passed on unextended.
    return Codec<ScheduleSpec::Rule>::encode(value.rule, context, path);
}

ScheduleSpec Codec<ScheduleSpec>::decode(const JsonReader& reader)
{
    ScheduleSpec spec;
    spec.rule = Codec<ScheduleSpec::Rule>::decode(reader);
    return spec;
}

// ---------------------------------------------------------------------------------------
// Firings

namespace {

// An interval of at least one second, in milliseconds (capped far beyond any date).
std::int64_t intervalMilliseconds(const ScheduleSpec::Interval& interval)
{
    // Clamping before the multiplication keeps the product within 64 bits; multiplying first could
    // overflow for a huge number of seconds. The lower bound of 1 also keeps the step from being
    // 0, which latestDueFire divides by.
    constexpr qint64 kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::clamp<qint64>(interval.seconds, 1, kMaxSeconds) * 1000;
}

} // namespace

std::optional<Date> ScheduleSpec::nextFire(Date after, const Calendar& calendar) const
{
    // Counted from `after` itself, so the spacing holds only if the caller passes the previous
    // firing and not some later instant.
    if (const auto* interval = as<Interval>())
        return after.addingMilliseconds(intervalMilliseconds(*interval));
    if (const auto components = matchingComponents()) {
        // The result is returned without a further comparison, so firing strictly after `after`
        // rests on nextMatching here, while the monthly loop below compares for itself.
        return calendar.nextMatching(after, components->hour, components->minute, components->second,
                                     components->weekday, Calendar::Direction::forward);
    }
    // Year and month are read through the calendar, so its time zone decides which month an
    // instant near midnight on the 1st belongs to.
    const Calendar::Components start = calendar.components(after);
    // Several months may have to be passed over: a fifth Monday is missing from many of them. An
    // ordinal such as 6 matches in no month, so the loop runs out and the answer is none.
    for (int offset = 0; offset <= kScheduleMonthSpan; ++offset) {
        const auto [year, month] = Calendar::addingMonths(start.year, start.month, offset);
        const std::optional<Date> occurrence = occurrenceInMonth(year, month, calendar);
        // The comparison is strict so that passing a firing back in moves on to the following one.
        // For day 15 and an `after` of 20 March, March's firing is rejected and April's is
        // returned.
        if (occurrence && *occurrence > after)
            return occurrence;
    }
    return std::nullopt;
}

std::optional<Date> ScheduleSpec::latestDueFire(Date now, Date lastFire, const Calendar& calendar) const
{
    if (const auto* interval = as<Interval>()) {
        // Whole intervals counted in integer milliseconds.
        const std::int64_t step = intervalMilliseconds(*interval);
        // The difference is optional; without one no firing is reported. If `now` lies before
        // `lastFire`, the difference is negative, hence below the step, and gives none as well.
        const std::optional<std::int64_t> elapsed = now.millisecondsSince(lastFire);
        if (!elapsed || *elapsed < step)
            return std::nullopt;
        // Integer division drops the unfinished interval. With a step of 60000 and 150000 elapsed,
        // 150000 / 60000 is 2, so the firing lies 120000 after `lastFire`. Returning that instant
        // and not `now` keeps later firings on the same grid.
        return lastFire.addingMilliseconds(*elapsed / step * step);
    }
    if (const auto components = matchingComponents()) {
        const std::optional<Date> latest = calendar.nextMatching(now, components->hour, components->minute,
                                                                 components->second, components->weekday,
                                                                 Calendar::Direction::backward);
        // A latest match equal to `lastFire` has already been served, so only a later one counts.
        // Without this test the same firing would be reported on every call until the next one
        // came round.
        if (!latest || !(*latest > lastFire))
            return std::nullopt;
        return latest;
    }
    const Calendar::Components start = calendar.components(now);
    // Walks back from the current month. For day 15 and a `now` of 10 March, March's firing is
    // still ahead, so February's decides.
    for (int offset = 0; offset >= -kScheduleMonthSpan; --offset) {
        const auto [year, month] = Calendar::addingMonths(start.year, start.month, offset);
        const std::optional<Date> occurrence = occurrenceInMonth(year, month, calendar);
        if (!occurrence || *occurrence > now)
            continue;
        // The newest month whose firing has passed decides; older months are not looked at.
        if (*occurrence > lastFire)
            return occurrence;
        // Firings in older months are earlier still, so none of them could be later than
        // `lastFire`.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Date> ScheduleSpec::occurrenceInMonth(Date date, const Calendar& calendar) const
{
    // Tested first so that the other rules leave without consulting the calendar.
    if (!isMonthly())
        return std::nullopt;
    const Calendar::Components components = calendar.components(date);
    return occurrenceInMonth(components.year, components.month, calendar);
}

std::optional<Date> ScheduleSpec::occurrenceInMonth(int year, int month, const Calendar& calendar) const
{
    // A month without days has no firing; going on would let the clamp below yield day 0.
    const int days = Calendar::daysInMonth(year, month);
    if (days <= 0)
        return std::nullopt;
    if (const auto* monthly = as<Monthly>()) {
        // The limits are applied in 64 bits before narrowing to int, so a huge stored day cannot
        // wrap round. Day 31 becomes 30 in April, and day 0 becomes 1.
        const auto day = static_cast<int>(std::min<qint64>(days, std::max<qint64>(monthly->day, 1)));
        return calendar.date(year, month, day, monthly->hour, monthly->minute);
    }
    if (const auto* ordinal = as<MonthlyOrdinal>()) {
        // Collects the month's days that fall on the weekday, in ascending order. In a 30-day
        // month starting on a Monday the Mondays are 1, 8, 15, 22 and 29, so ordinal 5 gives 29,
        // while Wednesdays end at ordinal 4. A weekday number that no day carries leaves the list
        // empty.
        QList<int> matching;
        for (int day = 1; day <= days; ++day) {
            if (Calendar::weekday(QDate(year, month, day)) == ordinal->weekday)
                matching.append(day);
        }
        if (matching.isEmpty())
            return std::nullopt;
        int day = 0;
        // Every negative ordinal means the last match, so -2 is not the one before it. Ordinal 0
        // and those beyond the list fall through to none.
        if (ordinal->ordinal < 0)
            day = matching.last();
        else if (ordinal->ordinal >= 1 && ordinal->ordinal <= matching.size())
            day = matching.at(static_cast<qsizetype>(ordinal->ordinal - 1));
        else
            return std::nullopt;
        return calendar.date(year, month, day, ordinal->hour, ordinal->minute);
    }
    return std::nullopt;
}

bool ScheduleSpec::isMonthly() const
{
    return as<Monthly>() || as<MonthlyOrdinal>();
}

std::optional<std::pair<qint64, qint64>> ScheduleSpec::timeOfDay() const
{
    // The exact Interval overload wins over the generic one. The generic handler needs `hour` and
    // `minute` in every other case, so a new case without them stops compiling here.
    return std::visit(ScheduleOverloads{
                          [](const Interval&) -> std::optional<std::pair<qint64, qint64>> { return std::nullopt; },
                          [](const auto& value) -> std::optional<std::pair<qint64, qint64>> {
                              return std::pair{value.hour, value.minute};
                          },
                      },
                      rule);
}

// An empty result tells both searches that the rule is neither daily nor weekly. The second is
// fixed at 0 so that a firing falls on the full minute, and a daily rule leaves the weekday open
// so that every day can match.
std::optional<ScheduleSpec::MatchingComponents> ScheduleSpec::matchingComponents() const
{
    if (const auto* daily = as<Daily>())
        return MatchingComponents{daily->hour, daily->minute, 0, std::nullopt};
    if (const auto* weekly = as<Weekly>())
        return MatchingComponents{weekly->hour, weekly->minute, 0, weekly->weekday};
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Words

namespace ScheduleWords {

// Falls back to dayOrdinal, so 5 gives "5th". Negative values would be clamped to "1st" there, so
// callers must handle them beforehand.
QString ordinalWord(qint64 n)
{
    switch (n) {
    case 1:
        return QStringLiteral("first");
    case 2:
        return QStringLiteral("second");
    case 3:
        return QStringLiteral("third");
    case 4:
        return QStringLiteral("fourth");
    default:
        return dayOrdinal(n);
    }
}

QString dayOrdinal(qint64 n)
{
    const qint64 clamped = std::clamp<qint64>(n, 1, 31);
    QStringView suffix = u"th";
    // 11 to 13 keep "th" although they end in 1, 2 and 3. Testing the unclamped n is enough, since
    // clamping neither alters these values nor produces them. 22 ends in 2 and gives "22nd".
    if (n != 11 && n != 12 && n != 13) {
        switch (clamped % 10) {
        case 1:
            suffix = u"st";
            break;
        case 2:
            suffix = u"nd";
            break;
        case 3:
            suffix = u"rd";
            break;
        default:
            break;
        }
    }
    return QString::number(clamped) + suffix;
}

} // namespace ScheduleWords

} // namespace quillmar
