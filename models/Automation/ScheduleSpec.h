#pragma once
// The one recurrence rule of the system, shared by automations and scheduled work tasks, and
// the arithmetic of its firings. Every operation is a pure function of the rule, an instant
// and a calendar (whose time zone says what wall-clock hour and minute mean); nothing here
// reads a clock or a setting.
//
// JSON: an object with exactly one member named after the case ("interval", "daily",
// "weekly", "monthly", "monthlyOrdinal") holding the integers under their labels. Nothing is
// validated: out-of-range hours, minutes or weekdays are kept and simply never fire.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace quillmar {

class Calendar;

struct ScheduleSpec {
    // Every `seconds` seconds from the previous firing; below 1 counts as 1.
    struct Interval {
        static constexpr std::u16string_view kCaseName = u"interval";
        qint64 seconds = 0;
        void encode(JsonObjectWriter& out) const;
        static Interval decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Interval, seconds)
    };
    // Every day at hour:minute.
    struct Daily {
        static constexpr std::u16string_view kCaseName = u"daily";
        qint64 hour = 0;
        qint64 minute = 0;
        void encode(JsonObjectWriter& out) const;
        static Daily decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Daily, hour, minute)
    };
    // Every week on `weekday` (1 = Sunday … 7 = Saturday) at hour:minute.
    struct Weekly {
        static constexpr std::u16string_view kCaseName = u"weekly";
        qint64 weekday = 1;
        qint64 hour = 0;
        qint64 minute = 0;
        void encode(JsonObjectWriter& out) const;
        static Weekly decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Weekly, weekday, hour, minute)
    };
    // Every month on `day` (below 1 the 1st, beyond the month's length its last day).
    struct Monthly {
        static constexpr std::u16string_view kCaseName = u"monthly";
        qint64 day = 1;
        qint64 hour = 0;
        qint64 minute = 0;
        void encode(JsonObjectWriter& out) const;
        static Monthly decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Monthly, day, hour, minute)
    };
    // Every month on the n-th `weekday` (n ≥ 1; a month without one has no firing), the last
    // one for any negative n; 0 never fires.
    struct MonthlyOrdinal {
        static constexpr std::u16string_view kCaseName = u"monthlyOrdinal";
        qint64 ordinal = 1;
        qint64 weekday = 1;
        qint64 hour = 0;
        qint64 minute = 0;
        void encode(JsonObjectWriter& out) const;
        static MonthlyOrdinal decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(MonthlyOrdinal, ordinal, weekday, hour, minute)
    };

    using Rule = std::variant<Interval, Daily, Weekly, Monthly, MonthlyOrdinal>;

    Rule rule;

    // Out of line (ScheduleSpec.cpp): building, copying, moving or destroying the variant
    // builds a chain per case, which every includer of a schedule would otherwise build.
    // An interval of 0 (one second).
    ScheduleSpec();
    ScheduleSpec(Interval value); // NOLINT: a rule is a schedule
    ScheduleSpec(Daily value); // NOLINT
    ScheduleSpec(Weekly value); // NOLINT
    ScheduleSpec(Monthly value); // NOLINT
    ScheduleSpec(MonthlyOrdinal value); // NOLINT
    ScheduleSpec(const ScheduleSpec& other);
    ScheduleSpec(ScheduleSpec&& other) noexcept;
    ScheduleSpec& operator=(const ScheduleSpec& other);
    ScheduleSpec& operator=(ScheduleSpec&& other) noexcept;
    ~ScheduleSpec();

    [[nodiscard]] static ScheduleSpec interval(qint64 seconds);
    [[nodiscard]] static ScheduleSpec daily(qint64 hour, qint64 minute);
    [[nodiscard]] static ScheduleSpec weekly(qint64 weekday, qint64 hour, qint64 minute);
    [[nodiscard]] static ScheduleSpec monthly(qint64 day, qint64 hour, qint64 minute);
    [[nodiscard]] static ScheduleSpec monthlyOrdinal(qint64 ordinal, qint64 weekday, qint64 hour, qint64 minute);

    template <typename Case>
    [[nodiscard]] const Case* as() const
    {
        return std::get_if<Case>(&rule);
    }

    // The first firing strictly after `after`, or none.
    [[nodiscard]] std::optional<Date> nextFire(Date after, const Calendar& calendar) const;
    // The latest firing not later than `now` and strictly later than `lastFire`, or none: a
    // schedule whose firings passed while nothing ran fires once, not once per missed period.
    [[nodiscard]] std::optional<Date> latestDueFire(Date now, Date lastFire, const Calendar& calendar) const;
    // The one firing of a monthly rule within the calendar month holding `date` (before or after
    // it); none for the other rules.
    [[nodiscard]] std::optional<Date> occurrenceInMonth(Date date, const Calendar& calendar) const;
    // The same for a month given by year and month (1-12).
    [[nodiscard]] std::optional<Date> occurrenceInMonth(int year, int month, const Calendar& calendar) const;

    [[nodiscard]] bool isMonthly() const;
    // (hour, minute); none for an interval.
    [[nodiscard]] std::optional<std::pair<qint64, qint64>> timeOfDay() const;

    // What the daily and weekly rules search the calendar for.
    struct MatchingComponents {
        qint64 hour = 0;
        qint64 minute = 0;
        qint64 second = 0;
        std::optional<qint64> weekday;
        friend bool operator==(const MatchingComponents&, const MatchingComponents&) = default;
    };
    // For daily and weekly rules; none for the others.
    [[nodiscard]] std::optional<MatchingComponents> matchingComponents() const;

    QUILLMAR_RECORD_FIELDS(ScheduleSpec, rule)
};

template <>
struct Codec<ScheduleSpec> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const ScheduleSpec& value, const CodingContext& context, const CodingPathNode* path);
    static ScheduleSpec decode(const JsonReader& reader);
};

// The small vocabulary schedule sentences are built from.
namespace ScheduleWords {

// "first", "second", "third", "fourth" for 1-4; `dayOrdinal` for anything else. Negative
// ordinals ("last") are the sentence builder's own word.
[[nodiscard]] QString ordinalWord(qint64 n);
// n clamped to 1…31 with its English suffix: 1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st, 31st;
// 0 and below give 1st, 40 gives 31st.
[[nodiscard]] QString dayOrdinal(qint64 n);

} // namespace ScheduleWords

} // namespace quillmar
