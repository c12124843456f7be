#include "QuillmarUI/Platform/QMDateText.h"

#include "models/Calendar/DateTimeText.h"

#include <QTimeZone>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillmar::ui::QMDateText {

namespace {

icu::Locale textLocale(const QLocale& locale)
{
    // Qt's "C" is ICU's POSIX English, as ICU reads a C environment itself.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toUtf8().constData());
}

QString fromICU(const icu::UnicodeString& text)
{
    return QString::fromUtf16(text.getBuffer(), text.length());
}

// Making a formatter loads the locale's data: one per locale is kept, and since ICU's
// formatters are not safe to share between threads, each is used under the one lock.
struct AmountFormatters {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<icu::NumberFormat>> amounts;
};

AmountFormatters& amountFormatters()
{
    static AmountFormatters shared;
    return shared;
}

} // namespace

QString abbreviatedDateTime(Date date, const QLocale& locale)
{
    return DateTimeText::abbreviatedDateTime(date, QTimeZone::systemTimeZone(), locale);
}

QString abbreviatedDateTimeWithSeconds(Date date, const QLocale& locale)
{
    return DateTimeText::abbreviatedDateTimeWithSeconds(date, QTimeZone::systemTimeZone(), locale);
}

QString usd(double amount, const QLocale& locale)
{
    if (!std::isfinite(amount))
        return {};
    // ICU's POSIX English puts a space after the currency sign ("$ 0.00"); an amount in the C
    // locale reads as in American English ("$0.00").
    const icu::Locale where = locale.language() == QLocale::C ? icu::Locale("en_US") : textLocale(locale);
    AmountFormatters& cache = amountFormatters();
    const std::lock_guard lock(cache.mutex);
    auto& formatter = cache.amounts[where.getName()];
    UErrorCode status = U_ZERO_ERROR;
    if (!formatter) {
        std::unique_ptr<icu::NumberFormat> made(icu::NumberFormat::createCurrencyInstance(where, status));
        if (U_FAILURE(status) || !made)
            return {};
        made->setCurrency(u"USD", status);
        if (U_FAILURE(status))
            return {};
        formatter = std::move(made);
    }
    icu::UnicodeString text;
    formatter->format(amount, text);
    return fromICU(text);
}

} // namespace quillmar::ui::QMDateText
