#include "QuillmarCore/Bots/FileSizeText.h"

#include <array>
#include <cmath>

namespace quillmar::bots {

namespace {

struct Unit {
    QStringView name;
    int fractionDigits;
};

constexpr std::array kUnits{Unit{u"KB", 0}, Unit{u"MB", 1}, Unit{u"GB", 2}, Unit{u"TB", 2}, Unit{u"PB", 2},
                            Unit{u"EB", 2}};

// The value with the unit's fraction digits, without the zeros (and separator) a fraction
// does not need.
QString number(double value, int fractionDigits, const QLocale& locale)
{
    QString text = locale.toString(value, 'f', fractionDigits);
    const QString separator = locale.decimalPoint();
    if (fractionDigits > 0 && text.contains(separator)) {
        const QString zero = locale.zeroDigit();
        while (text.endsWith(zero))
            text.chop(zero.size());
        if (text.endsWith(separator))
            text.chop(separator.size());
    }
    return text;
}

} // namespace

QString fileSizeText(std::int64_t bytes, const QLocale& locale)
{
    // The magnitude as a double, so that the lowest value has one too.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const QString sign = bytes < 0 ? locale.negativeSign() : QString();
    if (magnitude < 1000.0) {
        const QString count = locale.toString(static_cast<qlonglong>(magnitude));
        const QStringView name = bytes == 1 || bytes == -1 ? QStringView(u" byte") : QStringView(u" bytes");
        return sign + count + name;
    }
    double scaled = magnitude;
    for (std::size_t index = 0; index < kUnits.size(); ++index) {
        scaled /= 1000.0;
        const Unit& unit = kUnits[index];
        const double factor = std::pow(10.0, unit.fractionDigits);
        const double rounded = std::round(scaled * factor) / factor;
        if (rounded < 1000.0 || index + 1 == kUnits.size())
            return sign + number(rounded, unit.fractionDigits, locale) + u' ' + unit.name;
    }
    return {};
}

} // namespace quillmar::bots
