#include "models/Calendar/DateTimeText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QRegularExpression>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillmar::DateTimeText {

namespace {

icu::Locale textLocale(const QLocale& locale)
{
    // Qt's "C" is ICU's POSIX English, as ICU reads a C environment itself.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toUtf8().constData());
}

// Making a formatter loads the locale's data: one per style and locale is kept, and since
// ICU's formatters are not safe to share between threads, each is used under the one lock.
struct DateFormatters {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<icu::DateFormat>> formatters;
    std::map<QByteArray, std::unique_ptr<icu::TimeZone>> zones;
};

DateFormatters& dateFormatters()
{
    static DateFormatters shared;
    return shared;
}

QString dateTime(Date date, const QTimeZone& zone, const QLocale& locale, icu::DateFormat::EStyle timeStyle)
{
    if (!std::isfinite(date.unixSeconds()))
        return {};
    const icu::Locale where = textLocale(locale);
    DateFormatters& cache = dateFormatters();
    const std::lock_guard lock(cache.mutex);
    auto& formatter = cache.formatters[std::to_string(int(timeStyle)) + where.getName()];
    if (!formatter)
        formatter.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, timeStyle, where));
    if (!formatter)
        return {};
    const QByteArray zoneID = zone.id();
    auto& icuZone = cache.zones[zoneID];
    if (!icuZone)
        icuZone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID.constData())));
    formatter->setTimeZone(*icuZone);
    icu::UnicodeString text;
    formatter->format(date.unixSeconds() * 1000.0, text);
    return QString::fromUtf16(text.getBuffer(), text.length());
}

} // namespace

QString abbreviatedDateTime(Date date, const QTimeZone& zone, const QLocale& locale)
{
    return dateTime(date, zone, locale, icu::DateFormat::kShort);
}

QString abbreviatedDateTimeWithSeconds(Date date, const QTimeZone& zone, const QLocale& locale)
{
    return dateTime(date, zone, locale, icu::DateFormat::kMedium);
}

QString shortTime(QTime time, const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (time.second() == 0 && time.msec() == 0) {
        // The seconds field with the separator before it and any fraction after it.
        static const QRegularExpression seconds(QStringLiteral("[:.]?s{1,2}(?:[.,]z+)?"));
        format.remove(seconds);
    }
    return locale.toString(time, format);
}

} // namespace quillmar::DateTimeText
