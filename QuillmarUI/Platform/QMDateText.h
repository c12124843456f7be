#pragma once
// Dates and amounts as the views show them through ICU, in the user's locale and the local
// time zone: a date as an abbreviated date with a short time ("Mar 2, 2026, 10:30 AM" in US
// English; written by DateTimeText of the calendar records), and an amount of money in US
// dollars ("$0.42"). Any thread.

#include "models/Foundation/Date.h"

#include <QLocale>
#include <QString>

namespace quillmar::ui::QMDateText {

// An empty text for a date that is not finite.
[[nodiscard]] QString abbreviatedDateTime(Date date, const QLocale& locale = QLocale());
// The same with the standard time: hours, minutes and seconds ("Mar 2, 2026, 10:30:15 AM").
[[nodiscard]] QString abbreviatedDateTimeWithSeconds(Date date, const QLocale& locale = QLocale());
// An empty text for an amount that is not finite.
[[nodiscard]] QString usd(double amount, const QLocale& locale = QLocale());

} // namespace quillmar::ui::QMDateText
