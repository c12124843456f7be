// The day timeline strip: its geometry, its bars as buttons or plain elements, and its look.

#include "QuillmarUI/Components/DayTimelineStrip.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Calendar/tests/CalendarFixture.h"
#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QAccessible>
#include <QTest>

#include <tuple>

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

using namespace Qt::StringLiterals;
using calendar::tests::makeTask;
using calendar::tests::PinnedZone;
using calendar::tests::wall;
using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;
using EntryKind = WorkCalendar::Kind;
using StripLayout = DayTimelineStripLayout;

// Supplies the strip tests with fixed Berlin times, calendar entries and timelines. Layout tests
// feed placed rows straight to StripLayout::make, which skips lane assignment, while the widget
// tests go through timeline() and let DayTimeline place the entries.
class DayTimelineStripView : public ::testing::Test {
protected:
    // Declared before the calendar, so the zone is pinned by the time the calendar is constructed.
    PinnedZone pinned{"Europe/Berlin"};
    Calendar berlin;

    [[nodiscard]] Date at(int hour, int minute = 0, int second = 0) const
    {
        // Hours count from midnight on 10 March 2025 and may pass 24: at(24) is 00:00 on the 11th.
        // Berlin does not change its clocks that day, so adding 3600 s per hour, as hours() does,
        // agrees with wall time.
        return wall(berlin, 2025, 3, 10 + hour / 24, hour % 24, minute, second);
    }
    [[nodiscard]] DayTimeline::Interval hours(double count) const { return {at(0), at(0).addingSeconds(count * 3600)}; }

    [[nodiscard]] static WorkCalendar::Entry entry(EntryKind kind, Date moment, const QString& name = u"Nightly"_s,
                                                   bool projected = false)
    {
        WorkTask task = makeTask(WorkTaskStatus::queued, moment);
        task.name = name;
        return {task, u"Session"_s, kind, moment, projected};
    }
    // Makes an already placed row with a hand-picked lane. A length of nullopt leaves the end
    // open, which the layout treats differently from a very short bar.
    [[nodiscard]] static DayTimeline::Placed placed(Date start, std::optional<double> length, int lane = 0,
                                                    EntryKind kind = EntryKind::done, bool projected = false)
    {
        return {entry(kind, start, u"Nightly"_s, projected), start,
                length ? std::optional<Date>(start.addingSeconds(*length)) : std::nullopt, lane};
    }
    // A timeline of (entry, length) pairs.
    [[nodiscard]] DayTimeline timeline(const QList<std::pair<WorkCalendar::Entry, std::optional<double>>>& items) const
    {
        QList<WorkCalendar::Entry> entries;
        QHash<QString, std::optional<double>> lengths;
        for (const auto& [one, length] : items) {
            entries.append(one);
            // Lengths are keyed by entry id, so two items with the same id would share the later
            // length.
            lengths.insert(one.id(), length);
        }
        // The map is captured by value, so the callback does not depend on this function's local.
        // An id that is not in the map yields an empty optional, the same as an unknown length.
        return DayTimeline(entries, [lengths](const WorkCalendar::Entry& e) { return lengths.value(e.id()); }, {}, berlin);
    }
};

QList<int> tickHours(const StripLayout& layout, bool labelledOnly)
{
    QList<int> out;
    for (const StripLayout::Tick& tick : layout.ticks) {
        if (tick.labelled || !labelledOnly)
            out.append(tick.hours);
    }
    return out;
}

TEST_F(DayTimelineStripView, TheHourScaleStepsWithTheWindowsLength)
{
    // The cases sit at both ends of each range: a step of 1 hour up to 4 hours, 2 up to 9, 3 up to
    // 18 and 6 beyond. Nine hours in steps of 2 ends at 8, as the next tick would be 10.
    struct Case {
        double hours;
        int step;
        QList<int> ticks;
    };
    const QList<Case> cases{
        {1, 1, {0, 1}},           {4, 1, {0, 1, 2, 3, 4}}, {5, 2, {0, 2, 4}},         {9, 2, {0, 2, 4, 6, 8}},
        {9.5, 3, {0, 3, 6, 9}},   {18, 3, {0, 3, 6, 9, 12, 15, 18}},                   {19, 6, {0, 6, 12, 18}},
        {24, 6, {0, 6, 12, 18, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        const StripLayout layout = StripLayout::make(hours(c.hours), 1, {}, at(0), 600);
        EXPECT_EQ(layout.step, c.step);
        EXPECT_EQ(tickHours(layout, true), c.ticks);
        EXPECT_EQ(tickHours(layout, false), c.ticks);
    }
    // 3.5 hours: a fifth tick at 4, past the end, not labelled.
    const StripLayout past = StripLayout::make(hours(3.5), 1, {}, at(0), 600);
    EXPECT_EQ(tickHours(past, false), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tickHours(past, true), (QList<int>{0, 1, 2, 3}));

    // Labels 22 from either edge; on a narrow strip all at 22.
    QList<double> xs;
    for (const StripLayout::Tick& tick : StripLayout::make(hours(4), 1, {}, at(0), 600).ticks)
        xs.append(tick.x);
    // Four hours on 600 put a tick every 150. The outer two would sit at 0 and 600, so they are
    // pulled in to 22 and 600 - 22 = 578, and the inner ones stay where they are.
    EXPECT_EQ(xs, (QList<double>{22, 150, 300, 450, 578}));
    // At a width of 40 the right limit is 18, below the left limit of 22. The left one must win;
    // std::clamp on such a reversed range would be undefined.
    for (const StripLayout::Tick& tick : StripLayout::make(hours(4), 1, {}, at(0), 40).ticks)
        EXPECT_EQ(tick.x, 22);

    EXPECT_EQ(DayTimelineStrip::hourLabel(at(9)), u"9\u202fAM"_s);
    EXPECT_EQ(DayTimelineStrip::hourLabel(at(21)), u"9\u202fPM"_s);
    // Switches the locale for the rest of the test, so the English labels have to be checked
    // before it. The expected strings hold a narrow no-break space.
    const PinnedZone german("Europe/Berlin", "de_DE");
    EXPECT_EQ(DayTimelineStrip::hourLabel(at(9)), u"09 Uhr"_s);
}

TEST_F(DayTimelineStripView, NoWindowOrAnEmptyOneDrawsNothing)
{
    const DayTimeline empty = timeline({});
    EXPECT_TRUE(StripLayout::make(empty, at(9), 600).isEmpty);
    // A moment the calendar cannot place bounds the window itself: no length.
    const DayTimeline unplaceable = timeline({{entry(EntryKind::done, Date::fromUnixSeconds(2e15)), std::nullopt}});
    // Confirms that a window exists, so the empty layout below comes from its zero length and not
    // from a missing window. Scaling by that length would divide by zero.
    ASSERT_TRUE(unplaceable.window());
    const StripLayout none = StripLayout::make(unplaceable, Date::fromUnixSeconds(2e15), 600);
    EXPECT_TRUE(none.isEmpty);
    EXPECT_TRUE(none.ticks.isEmpty());
    EXPECT_TRUE(none.bars.isEmpty());
    for (const DayTimeline& nothing : {empty, unplaceable}) {
        const DayTimelineStrip strip(nothing, at(9), nullptr);
        EXPECT_TRUE(strip.isHidden());
        // Accepts either way of taking no room in a parent layout: an empty size hint or a maximum
        // height of 0.
        EXPECT_EQ(strip.sizeHint().height() <= 0 || strip.maximumHeight() == 0, true);
        EXPECT_TRUE(strip.bars().isEmpty());
    }
}

TEST_F(DayTimelineStripView, LanesBarsAndTheMarker)
{
    // Lanes area heights; lanes past the fifth are counted, not drawn.
    for (const auto& [lanes, height, hidden] : {std::tuple{1, 18.0, 0}, {5, 102.0, 0}, {7, 102.0, 2}}) {
        QList<DayTimeline::Placed> rows;
        for (int lane = 0; lane < lanes; ++lane)
            rows.append(placed(at(1), 600, lane));
        const StripLayout layout = StripLayout::make(hours(10), lanes, rows, at(0), 600);
        EXPECT_EQ(layout.lanesHeight, height);
        EXPECT_EQ(layout.shownLanes, std::min(lanes, 5));
        EXPECT_EQ(layout.hiddenLanes, hidden);
        ASSERT_EQ(layout.bars.size(), std::min(lanes, 5));
        // The last drawn bar is centred in its lane: for five lanes, 4 * 21 + 9 = 93.
        EXPECT_EQ(layout.bars.last().rect.center().y(), (std::min(lanes, 5) - 1) * 21 + 9);
    }

    // 10 hours on 600: a minute is one point.
    const QList<DayTimeline::Placed> rows{
        placed(at(1), std::nullopt, 0),              // open-ended
        placed(at(2), 30, 1),                        // half a point wide
        placed(at(3), 3600, 0, EntryKind::scheduled, true), // projected
        placed(at(9), 7200, 1),                      // runs past the end
    };
    const StripLayout layout = StripLayout::make(hours(10), 2, rows, at(10), 600);
    ASSERT_EQ(layout.bars.size(), 4);
    // An open end has no length to scale, so the bar gets the minimum width of 3. The next bar's
    // 30 s would be 0.5 wide and is widened to the same 3, so the radius, 1 against 4, is what
    // tells them apart.
    EXPECT_EQ(layout.bars[0].rect, QRectF(60, 0, 3, 18));
    EXPECT_EQ(layout.bars[0].radius, 1);
    EXPECT_EQ(layout.bars[1].rect, QRectF(120, 21, 3, 18));
    EXPECT_EQ(layout.bars[1].radius, 4);
    EXPECT_EQ(layout.bars[2].rect, QRectF(180, 0, 60, 18));
    EXPECT_EQ(layout.bars[2].opacity, 0.45);
    // It starts at 540 and two hours would carry it to 660, so it is cut at the strip's edge,
    // leaving 60.
    EXPECT_EQ(layout.bars[3].rect, QRectF(540, 21, 60, 18));
    EXPECT_EQ(layout.bars[3].opacity, 0.85);
    EXPECT_EQ(layout.markerX, 600);
    // Compares addresses, so the strip must hand back the token itself; a different token that
    // happened to have the same colour would not pass.
    EXPECT_EQ(&DayTimelineStrip::color(EntryKind::scheduled), &QMColor::mutedFaint);
    EXPECT_EQ(&DayTimelineStrip::color(EntryKind::done), &QMColor::positive);

    // Both ends of the window are inclusive: the marker sits at 0 and at 600, and one second
    // outside either end there is none.
    EXPECT_EQ(StripLayout::make(hours(10), 2, rows, at(0), 600).markerX, 0);
    EXPECT_EQ(StripLayout::make(hours(10), 2, rows, at(5), 600).markerX, 300);
    EXPECT_EQ(StripLayout::make(hours(10), 2, rows, at(0).addingSeconds(-1), 600).markerX, std::nullopt);
    EXPECT_EQ(StripLayout::make(hours(10), 2, rows, at(10).addingSeconds(1), 600).markerX, std::nullopt);
}

TEST_F(DayTimelineStripView, ABarIsAButtonOnlyWithAHandler)
{
    // The first name contains markup and the second entry has no length, so the spoken text is
    // checked for both. 420 s is read out as 7m.
    const DayTimeline day = timeline({{entry(EntryKind::done, at(9), u"<b>Nightly</b>"_s), 420.0},
                                      {entry(EntryKind::scheduled, at(9, 30), u"Backup"_s), std::nullopt}});
    QList<QString> chosen;
    DayTimelineStrip buttons(day, at(9, 10), [&](const WorkCalendar::Entry& e) { chosen.append(e.task.name); });
    buttons.resize(600, buttons.sizeHint().height());
    buttons.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&buttons));
    const QList<QWidget*> bars = buttons.bars();
    ASSERT_EQ(bars.size(), 2);
    quillmar::tests::expectAccessibleControls(&buttons);
    // The bars come in the order of the entries, so index 1 is Backup, and the handler must
    // receive that entry and not the first.
    QTest::mouseClick(bars[1], Qt::LeftButton, {}, bars[1]->rect().center());
    EXPECT_EQ(chosen, (QList<QString>{u"Backup"_s}));
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(bars[0]);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    // The name is spoken as typed.
    EXPECT_EQ(button->text(QAccessible::Name), u"<b>Nightly</b>, 9:00 AM, 7m"_s);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bars[1])->text(QAccessible::Name), u"Backup, 9:30 AM, length unknown"_s);

    DayTimelineStrip plain(day, at(9, 10), nullptr);
    plain.resize(600, plain.sizeHint().height());
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    ASSERT_EQ(plain.bars().size(), 2);
    QTest::mouseClick(plain.bars()[1], Qt::LeftButton, {}, plain.bars()[1]->rect().center());
    EXPECT_EQ(chosen.size(), 1);
    // Without a handler the bar must also stay out of the keyboard's tab order and not announce
    // itself as a button, since activating it would do nothing.
    EXPECT_EQ(plain.bars()[1]->focusPolicy(), Qt::NoFocus);
    EXPECT_NE(QAccessible::queryAccessibleInterface(plain.bars()[1])->role(), QAccessible::Button);
}

TEST_F(DayTimelineStripView, Golden)
{
    QList<std::pair<WorkCalendar::Entry, std::optional<double>>> items{
        {entry(EntryKind::done, at(8, 10)), 2400.0},
        {entry(EntryKind::failed, at(8, 40)), std::nullopt},
        {entry(EntryKind::running, at(9, 0)), 3000.0},
        {entry(EntryKind::scheduled, at(10, 0), u"Nightly"_s, true), 1800.0},
        {entry(EntryKind::scheduled, at(10, 0)), 1800.0},
        {entry(EntryKind::waiting, at(10, 30)), 900.0},
    };
    // Six entries from 8:15 to 8:25 overlap each other and the one from 8:10 to 8:50, which makes
    // seven lanes. That is two more than are drawn, so the picture includes hidden lanes.
    for (int i = 0; i < 6; ++i)
        items.append({entry(EntryKind::done, at(8, 15)), 600.0});
    const DayTimeline day = timeline(items);
    // Fixes what the picture depends on, so a change in lane placement fails here with a number
    // instead of as a pixel difference.
    ASSERT_EQ(day.lanes(), 7);
    ASSERT_TRUE(day.peakDescription());
    for (const bool dark : {false, true}) {
        // Set before the strip is built and held until it is rendered, so both happen under the
        // same palette.
        PaletteGuard palette(QMPalette::standard, dark);
        DayTimelineStrip strip(day, at(9, 45), nullptr);
        // heightForWidth is negative for a widget whose height does not depend on its width; the
        // size hint then gives the height.
        strip.resize(320, strip.heightForWidth(320) > 0 ? strip.heightForWidth(320) : strip.sizeHint().height());
        expectMatchesGolden(renderAt(&strip), dark ? u"day-timeline-strip-dark"_s : u"day-timeline-strip-light"_s);
    }
}

} // namespace
} // namespace quillmar::ui::tests
