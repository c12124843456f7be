#pragma once
// A point in time as the views and the fact pack write it, through ICU: the abbreviated date
// followed by the short time ("Mar 2, 2026, 10:30 AM" in US English) or the standard time
// ("Mar 2, 2026, 10:30:15 AM"), in a locale and a time zone of the caller's. Any thread.

#include "models/Foundation/Date.h"

#include <QLocale>
#include <QString>
#include <QTime>
#include <QTimeZone>

namespace quillmar::DateTimeText {

// An empty text for a date that is not finite. A zone that ICU does not know reads as GMT.
[[nodiscard]] QString abbreviatedDateTime(Date date, const QTimeZone& zone, const QLocale& locale = QLocale());
[[nodiscard]] QString abbreviatedDateTimeWithSeconds(Date date, const QTimeZone& zone,
                                                     const QLocale& locale = QLocale());

// A clock time in the locale's short format ("9:00 AM", "09:00"); a locale whose short format
// holds seconds (the C locale's "HH:mm:ss") shows them only when the time has any, so a
// schedule set to the minute never reads "09:00:00".
[[nodiscard]] QString shortTime(QTime time, const QLocale& locale = QLocale());

} // namespace quillmar::DateTimeText
