#pragma once
// An amount of US dollars as an exact decimal: a signed 128-bit count of 10^-18 dollars, so
// sums of run costs never pick up the rounding of binary fractions. Every operation saturates
// at the bounds of the count (about ±1.7 × 10^20 dollars) instead of wrapping. Pure; any thread.

#include <QHashFunctions>
#include <QString>

#include <compare>
#include <optional>

namespace quillmar {

class UsdAmount {
public:
    // 10^-18 dollars, the smallest step.
    static constexpr int kScale = 18;

    constexpr UsdAmount() = default;

    // A double through its shortest text that reads back as the same double, so 0.1 is
    // exactly 0.1 and 0.1 + 0.2 is 0.30000000000000004. Digits beyond the 18th place are
    // rounded half away from zero. None for a value that is not finite.
    [[nodiscard]] static std::optional<UsdAmount> fromDouble(double dollars);
    // A decimal text such as "12.349", "-0.5" or "1e-05"; none for anything else.
    [[nodiscard]] static std::optional<UsdAmount> fromText(QStringView text);
    [[nodiscard]] static constexpr UsdAmount fromUnits(__int128 units) { return UsdAmount(units); }

    // Rounded to `places` decimal places (0 to 18), halves away from zero.
    [[nodiscard]] UsdAmount rounded(int places) const;
    // Divided by a positive count, rounded at the 18th place, halves away from zero; the
    // amount itself for a count below 1.
    [[nodiscard]] UsdAmount dividedBy(qint64 count) const;
    // The nearest double.
    [[nodiscard]] double toDouble() const;
    // Every digit, without trailing zeros after the point ("0.31", "-2", "1.5").
    [[nodiscard]] QString text() const;
    [[nodiscard]] constexpr __int128 units() const { return m_units; }

    [[nodiscard]] UsdAmount operator+(UsdAmount other) const;
    UsdAmount& operator+=(UsdAmount other) { return *this = *this + other; }

    friend constexpr bool operator==(UsdAmount, UsdAmount) = default;
    friend constexpr auto operator<=>(UsdAmount a, UsdAmount b) { return a.m_units <=> b.m_units; }
    friend size_t qHash(UsdAmount amount, size_t seed = 0)
    {
        const auto bits = static_cast<unsigned __int128>(amount.m_units);
        return qHashMulti(seed, quint64(bits >> 64), quint64(bits));
    }

private:
    constexpr explicit UsdAmount(__int128 units) : m_units(units) {}
    __int128 m_units = 0;
};

} // namespace quillmar
