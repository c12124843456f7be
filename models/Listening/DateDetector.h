#pragma once
// Finds dates written in free text, in text order. It reads only forms that have one
// meaning and never guesses: anything else gives no date.
//
//   - ISO dates: "2026-12-03", optionally with a time "T10:00" or "T10:00:00" and a zone
//     designator ("Z", "+01:00"); without a designator the time is the calendar's.
//   - English month names, full or abbreviated (a period after the abbreviation allowed):
//     "dec 3", "3 December", "3rd of December", "December 3rd, 2027".
//   - Numeric slash dates "3/12" or "3/12/2027", the day and month in the order of the
//     locale's short date format.
//   - After any of them, an optional clock time, with or without "at": "5pm", "5:30 p.m.",
//     "17:30". "at" followed by digits that are not such a time ("at 5", "at 25:00") makes
//     the whole date unreadable instead of dropping the time.
//
// A date without a clock time is taken at 09:00. A date without a year is the first such
// date and time strictly after the reference moment (this year's, else a later year's).
// Wall-clock times that a daylight-saving change skips or repeats follow the calendar's
// rules (the next existing time; the first of two).
//
// A plain value; `dates` is pure and may be called from any thread.

#include "models/Automation/Calendar.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QLocale>
#include <QString>

namespace quillmar {

class DateDetector {
public:
    struct Match {
        Date date;
        // Where the date is written, in UTF-16 code units of the text.
        qsizetype position = 0;
        qsizetype length = 0;
        friend bool operator==(const Match&, const Match&) = default;
    };

    DateDetector(Calendar calendar, QLocale locale);

    // The dates written in the text, in text order; `reference` completes dates without a year.
    [[nodiscard]] QList<Match> dates(const QString& text, Date reference) const;

private:
    Calendar m_calendar;
    // True when the locale writes the day before the month ("3/12" is 3 December).
    std::optional<bool> m_dayFirst;
};

} // namespace quillmar
