/*
 * Amounts enter as text, even when they start as doubles: the parser collects a sign, digits and a
 * power of ten, and scaledDigits turns them into the signed count that each amount holds.
 * Rounding, division and addition then work on that count with integers alone, and printing walks
 * its decimal digits back out. Conversion to a double goes through the printed text. Sums that
 * overflow stop at the bound on the side they were heading for.
 */
#include "models/Usage/UsdAmount.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace quillmar {

namespace {

constexpr __int128 kMax = std::numeric_limits<__int128>::max();
constexpr __int128 kMin = std::numeric_limits<__int128>::min();

// An exponent up to 38 fits the type; rounded() asks for 1 to 18.
constexpr __int128 powerOfTen(int exponent)
{
    __int128 value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

__int128 saturatedAdd(__int128 a, __int128 b)
{
    __int128 sum = 0;
    // Two addends overflow only when they share a sign, so the sign of b alone tells which bound
    // was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? kMax : kMin;
    return sum;
}

// The digits' value times 10^shift, saturated at the bound of the given sign.
__int128 scaledDigits(const QString& digits, int shift, bool negative)
{
    // The digits after the place kept only round, and only the first of them when it stands
    // right after that place: further down it is below half a step.
    __int128 magnitude = 0;
    bool saturated = false;
    // How many leading digits are whole steps. For 7e-19 the shift is -1 and the place is 0:
    // nothing is kept and the 7 rounds up to one step. For 5e-30 it is -11, so the 5 must not
    // round.
    const qsizetype unitPlace = digits.size() + std::min(shift, 0);
    const qsizetype kept = std::max<qsizetype>(0, unitPlace);
    for (qsizetype i = 0; i < kept && !saturated; ++i) {
        if (__builtin_mul_overflow(magnitude, __int128(10), &magnitude)
            || __builtin_add_overflow(magnitude, __int128(digits.at(i).unicode() - u'0'), &magnitude))
            saturated = true;
    }
    for (int i = 0; i < shift && !saturated; ++i) {
        if (__builtin_mul_overflow(magnitude, __int128(10), &magnitude))
            saturated = true;
    }
    if (saturated)
        return negative ? kMin : kMax;
    if (unitPlace >= 0 && kept < digits.size() && digits.at(kept) >= u'5')
        magnitude = saturatedAdd(magnitude, 1);
    return negative ? -magnitude : magnitude;
}

} // namespace

std::optional<UsdAmount> UsdAmount::fromDouble(double dollars)
{
    if (!std::isfinite(dollars))
        return std::nullopt;
    return fromText(QString::number(dollars, 'g', QLocale::FloatingPointShortest));
}

std::optional<UsdAmount> UsdAmount::fromText(QStringView text)
{
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) {
        negative = text[at] == u'-';
        ++at;
    }
    // ASCII digits from both sides of the point, as one number: "12.349" gives 12349 with three
    // fraction digits, hence a shift of 15.
    QString digits;
    qsizetype fractionDigits = 0;
    bool seenPoint = false;
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c >= u'0' && c <= u'9') {
            digits.append(c);
            if (seenPoint)
                ++fractionDigits;
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digits.isEmpty())
        return std::nullopt;
    qint64 exponent = 0;
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        bool ok = false;
        exponent = text.sliced(at + 1).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        at = text.size();
    }
    if (at != text.size())
        return std::nullopt;
    // Leading zeros carry nothing and would only count against the bound.
    qsizetype leading = 0;
    // The last digit stays even when it is a zero, so "000" still reads as 0.
    while (leading + 1 < digits.size() && digits.at(leading) == u'0')
        ++leading;
    digits.remove(0, leading);
    const qint64 shift = qBound(qint64(-100000), exponent + kScale - qint64(fractionDigits), qint64(100000));
    return UsdAmount(scaledDigits(digits, int(shift), negative));
}

UsdAmount UsdAmount::rounded(int places) const
{
    if (places >= kScale)
        return *this;
    const __int128 step = powerOfTen(kScale - std::max(places, 0));
    // The remainder takes the sign of the amount, so `down` lies towards zero and a half step has
    // to move away from it.
    const __int128 rest = m_units % step;
    const __int128 down = m_units - rest;
    if (rest >= 0 ? rest * 2 >= step : -rest * 2 >= step)
        return UsdAmount(saturatedAdd(down, rest >= 0 ? step : -step));
    return UsdAmount(down);
}

UsdAmount UsdAmount::dividedBy(qint64 count) const
{
    if (count < 1)
        return *this;
    const __int128 quotient = m_units / count;
    const __int128 rest = m_units % count;
    const __int128 twice = rest >= 0 ? rest * 2 : -rest * 2;
    // The step cannot overflow: a remainder other than zero needs a count of at least 2, which
    // halves the quotient.
    if (twice >= count)
        return UsdAmount(quotient + (rest >= 0 ? 1 : -1));
    return UsdAmount(quotient);
}

QString UsdAmount::text() const
{
    const bool negative = m_units < 0;
    // The magnitude of the lowest count does not fit; one step less prints the same.
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(m_units + 1)) + 1 : m_units;
    QString digits;
    do {
        digits.prepend(QChar(u'0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    // Pads to at least 19 digits, so a count of 5 still has a "0" before the point.
    if (digits.size() <= kScale)
        digits.prepend(QString(kScale + 1 - digits.size(), u'0'));
    QString whole = digits.left(digits.size() - kScale);
    QString fraction = digits.right(kScale);
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    QString out = negative ? u"-" + whole : whole;
    if (!fraction.isEmpty())
        out += u'.' + fraction;
    return out;
}

double UsdAmount::toDouble() const
{
    return text().toDouble();
}

UsdAmount UsdAmount::operator+(UsdAmount other) const
{
    return UsdAmount(saturatedAdd(m_units, other.m_units));
}

} // namespace quillmar
