#include "models/Calendar/DayTimeline.h"

#include "CalendarFixture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::calendar::tests {
namespace {

using namespace Qt::StringLiterals;
using Kind = WorkCalendar::Kind;
using Entry = WorkCalendar::Entry;

// One entry of a day: its kind, its wall time on 10 March 2025 in Berlin (hours past 24 fall on
// the next day), its length and its machine.
struct Item {
    Kind kind;
    int hour;
    int minute;
    std::optional<double> length = std::nullopt;
    int second = 0;
    std::optional<QString> machine = std::nullopt;
};

class DayTimelineModel : public ::testing::Test {
protected:
    PinnedZone pinned{"Europe/Berlin"};
    Calendar berlin;

    [[nodiscard]] Date at(int hour, int minute = 0, int second = 0) const
    {
        return wall(berlin, 2025, 3, 10 + hour / 24, hour % 24, minute, second);
    }

    // The timeline of the items, each length handed back for its own entry.
    [[nodiscard]] DayTimeline build(const QList<Item>& items) const
    {
        QList<Entry> entries;
        QHash<QString, std::optional<double>> lengths;
        QHash<WorkTaskID, QString> machines;
        for (const Item& item : items) {
            Entry entry{makeTask(WorkTaskStatus::queued, at(0)), u"Session"_s, item.kind, at(item.hour, item.minute, item.second)};
            lengths.insert(entry.id(), item.length);
            if (item.machine)
                machines.insert(entry.task.id, *item.machine);
            entries.append(entry);
        }
        return DayTimeline(entries, [lengths](const Entry& entry) { return lengths.value(entry.id()); }, machines, berlin);
    }

    [[nodiscard]] static QList<int> lanesOf(const DayTimeline& timeline)
    {
        QList<int> lanes;
        for (const DayTimeline::Placed& placed : timeline.placed())
            lanes.append(placed.lane);
        return lanes;
    }
};

TEST_F(DayTimelineModel, PacksIntoLanesAndWidensTheWindowToWholeHours)
{
    struct Case {
        const char* name;
        QList<Item> items;
        QList<int> lanes;
        Date windowStart;
        Date windowEnd;
    };
    const QList<Case> cases{
        {"one open-ended entry", {{Kind::done, 9, 20}}, {0}, at(9), at(10)},
        {"one ends as the next starts", {{Kind::done, 9, 0, 1800}, {Kind::done, 9, 30}}, {0, 0}, at(9), at(10)},
        {"30 s apart under the 60 s minimum", {{Kind::scheduled, 9, 0}, {Kind::scheduled, 9, 0, std::nullopt, 30}},
         {0, 1}, at(9), at(10)},
        {"a whole day: a minimum of 15 minutes",
         {{Kind::done, 0, 10}, {Kind::done, 12, 0}, {Kind::done, 12, 10}, {Kind::done, 23, 10}},
         {0, 0, 1, 0}, at(0), at(24)},
        {"a whole day, 20 minutes apart",
         {{Kind::done, 0, 10}, {Kind::done, 12, 0}, {Kind::done, 12, 20}, {Kind::done, 23, 10}},
         {0, 0, 0, 0}, at(0), at(24)},
        {"past midnight: into the next day", {{Kind::done, 23, 30, 3600}}, {0}, at(23), at(25)},
        {"the lowest free lane, not the one that ends first",
         {{Kind::done, 9, 0, 3600}, {Kind::done, 9, 10, 2100}, {Kind::done, 10, 0, 600}}, {0, 1, 0}, at(9), at(11)},
        {"ending on the hour takes the next one", {{Kind::running, 9, 0, 3600}}, {0}, at(9), at(11)},
        {"given out of order: placed by start", {{Kind::done, 11, 0}, {Kind::done, 8, 59}}, {0, 0}, at(8), at(12)},
        {"missed entries are left out", {{Kind::missed, 7, 0, 7200}, {Kind::failed, 9, 0}}, {0}, at(9), at(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DayTimeline timeline = build(c.items);
        EXPECT_EQ(lanesOf(timeline), c.lanes);
        EXPECT_EQ(timeline.lanes(), *std::max_element(c.lanes.cbegin(), c.lanes.cend()) + 1);
        ASSERT_TRUE(timeline.window());
        EXPECT_EQ(timeline.window()->start, c.windowStart);
        EXPECT_EQ(timeline.window()->end, c.windowEnd);
    }
}

TEST_F(DayTimelineModel, AnEmptyDayOrAllMissedHasNothing)
{
    for (const QList<Item>& items : {QList<Item>{}, QList<Item>{{Kind::missed, 9, 0}, {Kind::missed, 9, 0}}}) {
        const DayTimeline timeline = build(items);
        EXPECT_TRUE(timeline.placed().isEmpty());
        EXPECT_EQ(timeline.lanes(), 0);
        EXPECT_EQ(timeline.window(), std::nullopt);
        EXPECT_EQ(timeline.peak(), std::nullopt);
        EXPECT_EQ(timeline.peakDescription(), std::nullopt);
    }
}

TEST_F(DayTimelineModel, PlacedKeepsTheTrueEndAndTheEntrysIdentity)
{
    const DayTimeline timeline = build({{Kind::done, 9, 20}, {Kind::done, 9, 40, 30}});
    ASSERT_EQ(timeline.placed().size(), 2);
    const DayTimeline::Placed& open = timeline.placed()[0];
    EXPECT_TRUE(open.isOpenEnded());
    EXPECT_EQ(open.duration(), 0);
    EXPECT_EQ(open.id(), open.entry.id());
    EXPECT_TRUE(open.id().endsWith(u"-1741594800.0"_s));
    // 30 s is packed as 60 but keeps its own end.
    const DayTimeline::Placed& brief = timeline.placed()[1];
    EXPECT_EQ(brief.end, at(9, 40, 30));
    EXPECT_EQ(brief.duration(), 30);
    EXPECT_EQ(timeline.peak(), std::nullopt);
}

TEST_F(DayTimelineModel, EqualStartsKeepTheirOrderAndAskEachLengthOnceInOrder)
{
    const WorkTask first = makeTask(WorkTaskStatus::done, at(9));
    const WorkTask second = makeTask(WorkTaskStatus::done, at(9));
    const WorkTask missed = makeTask(WorkTaskStatus::queued, at(8));
    const QList<Entry> entries{{second, {}, Kind::done, at(9)}, {missed, {}, Kind::missed, at(8)}, {first, {}, Kind::done, at(9)}};
    QList<WorkTaskID> asked;
    const DayTimeline timeline(entries, [&](const Entry& entry) {
        asked.append(entry.task.id);
        return std::optional<double>(600);
    }, {}, berlin);
    EXPECT_EQ(asked, (QList<WorkTaskID>{second.id, first.id}));
    ASSERT_EQ(timeline.placed().size(), 2);
    EXPECT_EQ(timeline.placed()[0].entry.task.id, second.id);
    EXPECT_EQ(timeline.placed()[1].entry.task.id, first.id);
    EXPECT_EQ(lanesOf(timeline), (QList<int>{0, 1}));
}

TEST_F(DayTimelineModel, ALengthThatIsNoLengthIsOpenEnded)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double length : {nan, inf, -inf, -7200.0, -0.5, 86400.5, 1e300}) {
        SCOPED_TRACE(length);
        const DayTimeline timeline = build({{Kind::done, 9, 20, length}});
        ASSERT_EQ(timeline.placed().size(), 1);
        EXPECT_TRUE(timeline.placed()[0].isOpenEnded());
        EXPECT_EQ(timeline.window()->start, at(9));
        EXPECT_EQ(timeline.window()->end, at(10));
    }
    // A whole day is still a length.
    EXPECT_EQ(build({{Kind::done, 9, 20, 86400}}).window()->end, at(34));
}

TEST_F(DayTimelineModel, TheWindowFollowsTheWallClockAcrossAChange)
{
    // 30 March 2025: 02:00 is skipped; 01:30 to 03:30 is one hour.
    const Date halfPastOne = wall(berlin, 2025, 3, 30, 1, 30);
    const Entry entry{makeTask(WorkTaskStatus::done, halfPastOne), {}, Kind::done, halfPastOne};
    const DayTimeline timeline({entry}, [](const Entry&) { return std::optional<double>(3600); }, {}, berlin);
    ASSERT_TRUE(timeline.window());
    EXPECT_EQ(timeline.window()->start, wall(berlin, 2025, 3, 30, 1));
    EXPECT_EQ(timeline.window()->end, wall(berlin, 2025, 3, 30, 4));
    EXPECT_EQ(timeline.window()->end.secondsSince(timeline.window()->start), 2 * 3600);
}

TEST_F(DayTimelineModel, PeakOfScheduledJobsOnOneMachine)
{
    struct Case {
        const char* name;
        QList<Item> items;
        std::optional<DayTimeline::Peak> peak;
        std::optional<QString> sentence;
    };
    const std::optional<QString> none;
    const QString alpha = u"alpha"_s;
    const QString beta = u"beta"_s;
    const QList<Case> cases{
        {"two at one moment", {{Kind::scheduled, 9, 0}, {Kind::scheduled, 9, 0}},
         DayTimeline::Peak{2, at(9), none, false}, u"2 jobs start at 9:00 AM."_s},
        {"one ends as the other starts", {{Kind::scheduled, 9, 0, 3600}, {Kind::scheduled, 10, 0}},
         DayTimeline::Peak{2, at(10), none, false}, u"2 jobs start at 10:00 AM."_s},
        {"one inside the other", {{Kind::scheduled, 9, 0, 3600}, {Kind::scheduled, 9, 30, 900}},
         DayTimeline::Peak{2, at(9, 30), none, true}, u"2 jobs run at once at 9:30 AM."_s},
        {"one scheduled job", {{Kind::scheduled, 9, 0, 3600}}, std::nullopt, std::nullopt},
        {"running and done jobs never count",
         {{Kind::running, 9, 0, 3600}, {Kind::running, 9, 0, 3600}, {Kind::done, 9, 0, 3600}, {Kind::done, 9, 0, 3600},
          {Kind::scheduled, 9, 10, 60}},
         std::nullopt, std::nullopt},
        {"apart on different machines", {{Kind::scheduled, 9, 0, 3600, 0, alpha}, {Kind::scheduled, 9, 0, 3600, 0, beta}},
         std::nullopt, std::nullopt},
        {"equal counts: the machine that orders first",
         {{Kind::scheduled, 9, 0, 60, 0, beta}, {Kind::scheduled, 9, 0, 60, 0, beta}, {Kind::scheduled, 9, 0, 60, 0, beta},
          {Kind::scheduled, 9, 0, 60, 0, alpha}, {Kind::scheduled, 9, 0, 60, 0, alpha}, {Kind::scheduled, 9, 0, 60, 0, alpha}},
         DayTimeline::Peak{3, at(9), alpha, true}, u"3 jobs run at once at 9:00 AM on alpha."_s},
        {"equal counts: no machine comes first",
         {{Kind::scheduled, 9, 0, 60, 0, alpha}, {Kind::scheduled, 9, 0, 60, 0, alpha}, {Kind::scheduled, 9, 0, 60, 0, alpha},
          {Kind::scheduled, 9, 0}, {Kind::scheduled, 9, 0}, {Kind::scheduled, 9, 0}},
         DayTimeline::Peak{3, at(9), none, false}, u"3 jobs start at 9:00 AM."_s},
        {"equal counts: the earlier moment, whatever the machine",
         {{Kind::scheduled, 9, 0, 60, 0, alpha}, {Kind::scheduled, 9, 0, 60, 0, alpha},
          {Kind::scheduled, 8, 0, 60, 0, u"zeta"_s}, {Kind::scheduled, 8, 0, 60, 0, u"zeta"_s}},
         DayTimeline::Peak{2, at(8), u"zeta"_s, true}, u"2 jobs run at once at 8:00 AM on zeta."_s},
        {"the larger count wins over the earlier one",
         {{Kind::scheduled, 8, 0}, {Kind::scheduled, 8, 0}, {Kind::scheduled, 11, 0, 600}, {Kind::scheduled, 11, 5, 600},
          {Kind::scheduled, 11, 9, 60}},
         DayTimeline::Peak{3, at(11, 9), none, true}, u"3 jobs run at once at 11:09 AM."_s},
        {"an open-ended job is active only at its start",
         {{Kind::scheduled, 9, 0}, {Kind::scheduled, 9, 1}, {Kind::scheduled, 9, 2}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DayTimeline timeline = build(c.items);
        EXPECT_EQ(timeline.peak(), c.peak);
        EXPECT_EQ(timeline.peakDescription(), c.sentence);
    }
}

TEST_F(DayTimelineModel, TheSentenceFollowsTheLocale)
{
    const PinnedZone german("Europe/Berlin", "de_DE");
    EXPECT_EQ(build({{Kind::scheduled, 9, 0}, {Kind::scheduled, 9, 0}}).peakDescription(), u"2 jobs start at 09:00."_s);
}

TEST_F(DayTimelineModel, TenThousandAtOneMomentTakeALaneEach)
{
    QList<Item> items;
    for (int i = 0; i < 10000; ++i)
        items.append({Kind::scheduled, 9, 0, 60});
    const DayTimeline timeline = build(items);
    EXPECT_EQ(timeline.lanes(), 10000);
    EXPECT_EQ(timeline.placed().last().lane, 9999);
    EXPECT_EQ(timeline.peak(), (DayTimeline::Peak{10000, at(9), std::nullopt, true}));
}

} // namespace
} // namespace quillmar::calendar::tests
