#pragma once
// A point in time. The platform-default JSON form writes it as seconds since
// 2001-01-01T00:00:00Z (the reference date); it is held as seconds since 1970 so that the
// wire form's millisecond rounding is exact for every instant the wire examples name (a
// double counted from 2001 cannot tell 0.0005 s after 1970 from 0.000499 s).

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace quillmar {

class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double kReferenceToUnix = 978307200.0;

    constexpr Date() = default;

    [[nodiscard]] static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds + kReferenceToUnix); }
    [[nodiscard]] static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds); }
    [[nodiscard]] static Date fromUnixMilliseconds(std::int64_t ms) { return fromUnixSeconds(static_cast<double>(ms) / 1000.0); }
    [[nodiscard]] static Date fromDateTime(const QDateTime& dateTime);
    // 0001-01-01T00:00:00Z and 4001-01-01T00:00:00Z.
    [[nodiscard]] static constexpr Date distantPast() { return Date(-62135596800.0); }
    [[nodiscard]] static constexpr Date distantFuture() { return Date(64092211200.0); }

    [[nodiscard]] constexpr double referenceSeconds() const { return m_seconds - kReferenceToUnix; }
    [[nodiscard]] constexpr double unixSeconds() const { return m_seconds; }
    // Milliseconds since 1970, rounded half away from zero; none when not finite or out of
    // the signed 64-bit range.
    [[nodiscard]] std::optional<std::int64_t> unixMilliseconds() const;
    // The same instant brought to a whole millisecond (what the wire and store forms keep).
    [[nodiscard]] Date roundedToMilliseconds() const;
    [[nodiscard]] QDateTime toDateTime() const;

    [[nodiscard]] constexpr Date addingSeconds(double seconds) const { return Date(m_seconds + seconds); }
    [[nodiscard]] constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }

    // Arithmetic in whole milliseconds, exact at every instant: both dates are first brought
    // to their millisecond (as the wire and store forms keep them). Floating seconds lose
    // exactness where the spacing of doubles changes, so intervals, catch-up, durations and
    // time-outs are counted here. A date with no millisecond form (not finite, far out of
    // range) falls back to floating seconds in `addingMilliseconds`; `millisecondsSince` gives none.
    [[nodiscard]] Date addingMilliseconds(std::int64_t ms) const;
    [[nodiscard]] std::optional<std::int64_t> millisecondsSince(Date other) const;
    // The whole milliseconds from `other` to this date, for comparing with a span given in
    // seconds (`elapsed < window * 1000`); floating seconds times 1000 when either date has
    // no millisecond form.
    [[nodiscard]] double elapsedMillisecondsSince(Date other) const;

    friend constexpr bool operator==(Date, Date) = default;
    friend constexpr auto operator<=>(Date a, Date b) { return a.m_seconds <=> b.m_seconds; }

private:
    constexpr explicit Date(double seconds) : m_seconds(seconds) {}
    double m_seconds = 0.0;
};

// Text forms of a date. Formatting returns none when the date cannot be written in the form
// (not finite, or a year outside 0000-9999); parsing returns none for any text that is not
// exactly of the form.
namespace dates {

// "YYYY-MM-DDTHH:MM:SS.mmmZ", UTC, milliseconds rounded half away from zero.
[[nodiscard]] std::optional<QString> wireString(Date date);
// The same characters as `wireString`, as ASCII bytes.
[[nodiscard]] std::optional<std::array<char, 24>> wireText(Date date);
// Accepts the wire form; also any number of fraction digits (brought to the nearest
// millisecond) and a "+HHMM"/"-HHMM" offset in place of "Z". The fraction is required.
[[nodiscard]] std::optional<Date> parseWire(QStringView text);

// "YYYY-MM-DDTHH:MM:SSZ", UTC, the fraction dropped (towards the past).
[[nodiscard]] std::optional<QString> iso8601SecondsString(Date date);
// ISO 8601 internet date-time without a fraction: "Z" or a "+HH:MM" offset.
[[nodiscard]] std::optional<Date> parseIso8601Seconds(QStringView text);
// ISO 8601 internet date-time, first with a fraction, then without.
[[nodiscard]] std::optional<Date> parseIso8601(QStringView text);

// "yyyy-MM-dd HH:mm:ss.SSS", UTC, fixed width: text order is time order. Milliseconds are
// rounded like the wire form, so a stored date reads back as exactly the rounded value.
[[nodiscard]] std::optional<QString> storeString(Date date);
[[nodiscard]] std::optional<Date> parseStore(QStringView text);
// Milliseconds since 1970 of store text given as its UTF-8 bytes. Only the exact fixed-width
// form is read (no other fraction length, no offset): for readers that must notice any
// change to stored text, such as the audit chain.
[[nodiscard]] std::optional<std::int64_t> parseStoreMilliseconds(QByteArrayView utf8);

} // namespace dates
} // namespace quillmar
