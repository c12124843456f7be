#include "models/Calendar/DaySummaryStyle.h"

#include "CalendarFixture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::calendar::tests {
namespace {

using namespace Qt::StringLiterals;
using Kind = WorkCalendar::Kind;

QList<WorkCalendar::Entry> day(const QList<Kind>& kinds)
{
    QList<WorkCalendar::Entry> entries;
    for (const Kind kind : kinds)
        entries.append({makeTask(WorkTaskStatus::done, Date()), {}, kind, Date()});
    return entries;
}

TEST(DaySummaryStyle, CountsTheKindsEachStyleReports)
{
    const DaySummaryStyle& full = DaySummaryStyle::full();
    const DaySummaryStyle& compact = DaySummaryStyle::compact();
    const QList<Kind> mixed{Kind::done, Kind::missed, Kind::failed, Kind::missed, Kind::done, Kind::missed};
    struct Case {
        const char* name;
        const DaySummaryStyle& style;
        QList<Kind> kinds;
        QString expected;
    };
    const QList<Case> cases{
        {"full, no entries", full, {}, u"Nothing scheduled or run"_s},
        {"compact, no entries", compact, {}, u"Nothing here"_s},
        {"full, problems first", full, mixed, u"3 missed \u00b7 1 failed \u00b7 2 done"_s},
        {"compact leaves missed out", compact, mixed, u"1 failed \u00b7 2 done"_s},
        {"compact, only missed: the empty text", compact, {Kind::missed, Kind::missed}, QString()},
        {"one word for every count", full, {Kind::running}, u"1 running"_s},
        {"every kind", full, {Kind::done, Kind::scheduled, Kind::running, Kind::waiting, Kind::missed, Kind::failed},
         u"1 missed \u00b7 1 failed \u00b7 1 running \u00b7 1 waiting \u00b7 1 scheduled \u00b7 1 done"_s},
        {"compact, live work first", compact, {Kind::done, Kind::scheduled, Kind::waiting, Kind::running, Kind::waiting},
         u"1 running \u00b7 2 waiting \u00b7 1 scheduled \u00b7 1 done"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.style.summary(day(c.kinds)), c.expected);
        QList<Kind> reversed = c.kinds;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(c.style.summary(day(reversed)), c.expected);
    }
}

} // namespace
} // namespace quillmar::calendar::tests
