#include "QuillmarUI/Platform/QMDateText.h"

#include <unicode/datefmt.h>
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

// Making a formatter loads the locale's data: one of each kind per locale is kept, and since
// ICU's formatters are not safe to share between threads, each is used under the one lock.
struct TextFormatters {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<icu::DateFormat>> dates;
    std::map<std::string, std::unique_ptr<icu::NumberFormat>> amounts;
};

TextFormatters& textFormatters()
{
    static TextFormatters shared;
    return shared;
}

} // namespace

namespace {

QString dateTime(Date date, const QLocale& locale, icu::DateFormat::EStyle timeStyle)
{
    if (!std::isfinite(date.unixSeconds()))
        return {};
    const icu::Locale where = textLocale(locale);
    TextFormatters& cache = textFormatters();
    const std::lock_guard lock(cache.mutex);
    auto& formatter = cache.dates[std::to_string(int(timeStyle)) + where.getName()];
    if (!formatter)
        formatter.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, timeStyle, where));
    if (!formatter)
        return {};
    icu::UnicodeString text;
    formatter->format(date.unixSeconds() * 1000.0, text);
    return fromICU(text);
}

} // namespace

QString abbreviatedDateTime(Date date, const QLocale& locale)
{
    return dateTime(date, locale, icu::DateFormat::kShort);
}

QString abbreviatedDateTimeWithSeconds(Date date, const QLocale& locale)
{
    return dateTime(date, locale, icu::DateFormat::kMedium);
}

QString usd(double amount, const QLocale& locale)
{
    if (!std::isfinite(amount))
        return {};
    const icu::Locale where = textLocale(locale);
    TextFormatters& cache = textFormatters();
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
