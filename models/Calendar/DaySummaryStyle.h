#pragma once
// One short line counting a day's calendar entries by kind ("2 missed · 1 failed · 3 done"):
// the style names the kinds it reports, in order, each with the word written after its count
// (the same after 1 as after 5), and the line of a day without entries. Kinds the style does not
// list are counted but never shown, so a day holding only those reads as the empty text.

#include "models/Calendar/WorkCalendar.h"

#include <QList>
#include <QString>

namespace quillmar {

struct DaySummaryStyle {
    struct Part {
        WorkCalendar::Kind kind = WorkCalendar::Kind::done;
        QString word;
    };

    QList<Part> order;
    QString empty;

    // Every kind, problems first; what the day header shows.
    [[nodiscard]] static const DaySummaryStyle& full();
    // Live work first, missed occurrences left out.
    [[nodiscard]] static const DaySummaryStyle& compact();

    [[nodiscard]] QString summary(const QList<WorkCalendar::Entry>& entries) const;
};

} // namespace quillmar
