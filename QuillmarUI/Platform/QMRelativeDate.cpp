#include "QuillmarUI/Platform/QMRelativeDate.h"

#include "models/Foundation/Clock.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quillmar::ui::QMRelativeDate {

namespace {

icu::Locale icuLocale(const QLocale& locale)
{
    // Qt's "C" is ICU's POSIX English, as ICU reads a C environment itself.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toUtf8().constData());
}

// Making a formatter loads the locale's data: one per locale and presentation is kept. ICU's
// formatting calls are const, but the cache is shared, so it is used under one lock.
struct Formatters {
    std::mutex mutex;
    std::map<std::pair<std::string, bool>, std::unique_ptr<icu::RelativeDateTimeFormatter>> byLocale;
};

Formatters& formatters()
{
    static Formatters shared;
    return shared;
}

struct Offset {
    int32_t value = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
};

// The largest calendar component between the two dates, counted whole, in the local zone.
std::optional<Offset> offset(const icu::Locale& locale, UDate from, UDate to)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
    if (U_FAILURE(status))
        return std::nullopt;
    calendar->setTime(from, status);
    static constexpr std::pair<UCalendarDateFields, URelativeDateTimeUnit> kSteps[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},     {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR}, {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    for (const auto& [field, unit] : kSteps) {
        // Each difference moves the calendar on by that many units, so the next is what remains.
        const int32_t difference = calendar->fieldDifference(to, field, status);
        if (U_FAILURE(status))
            return std::nullopt;
        if (difference != 0)
            return Offset{difference, unit};
    }
    return Offset{};
}

} // namespace

QString format(Date date, Date now, Presentation presentation, const QLocale& locale)
{
    if (!std::isfinite(date.unixSeconds()) || !std::isfinite(now.unixSeconds()))
        return {};
    const icu::Locale where = icuLocale(locale);
    const std::optional<Offset> by = offset(where, now.unixSeconds() * 1000.0, date.unixSeconds() * 1000.0);
    if (!by)
        return {};

    Formatters& cache = formatters();
    const std::lock_guard lock(cache.mutex);
    auto& formatter = cache.byLocale[{where.getName(), presentation == Presentation::named}];
    UErrorCode status = U_ZERO_ERROR;
    if (!formatter) {
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(where, nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status))
            return {};
        formatter = std::move(made);
    }
    icu::UnicodeString text;
    if (by->value == 0 && presentation == Presentation::numeric) {
        // Within the same second a row reads "just now", as the window's other times do, never
        // "in 0 seconds"; other languages get their formatter's own word for now.
        if (locale.language() == QLocale::English || locale.language() == QLocale::C)
            return QStringLiteral("just now");
        formatter->format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    } else if (presentation == Presentation::named)
        formatter->format(by->value, by->unit, text, status);
    else
        formatter->formatNumeric(by->value, by->unit, text, status);
    if (U_FAILURE(status))
        return {};
    return QString::fromUtf16(text.getBuffer(), text.length());
}

QString numeric(Date date, const Clock& clock, const QLocale& locale)
{
    return format(date, clock.now(), Presentation::numeric, locale);
}

QString named(Date date, const Clock& clock, const QLocale& locale)
{
    return format(date, clock.now(), Presentation::named, locale);
}

} // namespace quillmar::ui::QMRelativeDate
