/*
 * Tallies a day's entries by kind and then writes the counts in the order a style lists them. The
 * two built-in styles are shared constants, made on first use and returned by reference, and they
 * differ in order, wording and whether missed entries are reported. The tally is independent of
 * the style, which matters only when the line is put together.
 */
#include "models/Calendar/DaySummaryStyle.h"

#include <QStringList>

#include <array>

namespace quillmar {

using Kind = WorkCalendar::Kind;

const DaySummaryStyle& DaySummaryStyle::full()
{
    static const DaySummaryStyle style{{{Kind::missed, QStringLiteral("missed")},
                                        {Kind::failed, QStringLiteral("failed")},
                                        {Kind::running, QStringLiteral("running")},
                                        {Kind::waiting, QStringLiteral("waiting")},
                                        {Kind::scheduled, QStringLiteral("scheduled")},
                                        {Kind::done, QStringLiteral("done")}},
                                       QStringLiteral("Nothing scheduled or run")};
    return style;
}

const DaySummaryStyle& DaySummaryStyle::compact()
{
    static const DaySummaryStyle style{{{Kind::running, QStringLiteral("running")},
                                        {Kind::waiting, QStringLiteral("waiting")},
                                        {Kind::scheduled, QStringLiteral("scheduled")},
                                        {Kind::failed, QStringLiteral("failed")},
                                        {Kind::done, QStringLiteral("done")}},
                                       QStringLiteral("Nothing here")};
    return style;
}

QString DaySummaryStyle::summary(const QList<WorkCalendar::Entry>& entries) const
{
    if (entries.isEmpty())
        return empty;
    // One slot per kind, indexed by the enum's numeric value; a kind numbered above 5 would write
    // past the end, so the size must grow with the enum.
    std::array<qsizetype, 6> counts{};
    for (const WorkCalendar::Entry& entry : entries)
        ++counts[static_cast<size_t>(entry.kind)];
    QStringList parts;
    for (const Part& part : order) {
        // Kinds with a count of 0 are skipped: two failed and one done give "2 failed · 1 done" in
        // either style.
        if (const qsizetype count = counts[static_cast<size_t>(part.kind)]; count > 0)
            parts.append(QString::number(count) + u' ' + part.word);
    }
    return parts.join(u" \u00b7 ");
}

} // namespace quillmar
