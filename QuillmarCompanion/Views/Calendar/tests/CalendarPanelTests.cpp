// The Calendar panel as drawn: over a recording port, the header's subline, the day cells and
// their marks, the day column and the entry rows with their menus, clicks on the grid and the
// month buttons, one redraw for a burst of changes and names shown as plain text; over a real
// hub, a task added while shown; and its goldens.

#include "QuillmarCompanion/Views/Calendar/CalendarPanelModel.h"
#include "QuillmarCompanion/Views/Calendar/CalendarPanelView.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/CalendarSurface.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "CalendarFixture.h"
#include "PaletteGuard.h"
#include "RecordingCalendar.h"
#include "RuntimeFixture.h"
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace quillmar::calendarviews::paneltests {
namespace {

using namespace Qt::StringLiterals;
using calendar::tests::makeTask;
using calendar::tests::wall;
using tests::RecordingCalendar;

// All wall times in these tests are read in this one zone, and the panel gets the same calendar,
// so the expected days do not shift with the zone of the computer running them.
const Calendar berlin(QTimeZone("Europe/Berlin"));

// A task due once at `at`. It is created on 1 February, before the six weeks drawn around March
// (28 February to 10 April), so its creation falls on none of the days the tests look at.
WorkTask oneOff(const QString& name, Date at, WorkTaskStatus status = WorkTaskStatus::queued)
{
    WorkTask task = makeTask(status, wall(berlin, 2027, 2, 1));
    task.name = name;
    task.schedule = TaskSchedule{.at = at, .recurrence = std::nullopt, .timeZoneID = u"Europe/Berlin"_s};
    return task;
}

// A task that ran on a day: created then and last changed `minutes` later.
WorkTask ran(const QString& name, Date at, WorkTaskStatus status, int minutes = 7)
{
    // The third argument is the moment of the last change, which gives the entry its length: the
    // default of 7 minutes becomes 420 seconds after `at`.
    WorkTask task = makeTask(status, at, at.addingSeconds(minutes * 60.0));
    task.name = name;
    return task;
}

// A panel shown over a recording port with a fixed clock, zone and locale. The member order
// matters: `defaults` needs `folder` and `environment` needs `clock`, and the panel comes last so
// that it is destroyed before everything it was built over.
struct PanelFixture {
    // Wednesday 10 March 2027, noon in Berlin.
    ManualClock clock{wall(berlin, 2027, 3, 10, 12)};
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    // Both connections carry a name under which no bus was opened, so the environment finds them
    // disconnected and the desktop's own settings stay out of the drawn result.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    RecordingCalendar surface;
    std::unique_ptr<CalendarPanelView> panel;

    explicit PanelFixture(QList<WorkTask> tasks = {})
    {
        // Set before the panel exists, so that what it draws first is already its end state and
        // the tests need not wait for an animation.
        environment.setAnimationScale(0);
        // Assigned directly and without a signal, as nothing listens yet. Once the panel is up, a
        // test must go through `setTasks`, which also announces the change.
        surface.tasks = std::move(tasks);
        // The locale decides both the wording of the headings and the first day of the week, so
        // another one would move every cell of the grid.
        panel = std::make_unique<CalendarPanelView>(CalendarPanelView::Setup{.surface = surface,
                                                                             .environment = environment,
                                                                             .defaults = defaults,
                                                                             .clock = clock,
                                                                             .calendar = berlin,
                                                                             .locale = QLocale(u"en_US"_s)});
        panel->resize(900, 640);
        // The fixed size, the show and one pass of events give the grid its geometry; `click`
        // relies on it when it asks for a cell's rectangle.
        panel->show();
        QApplication::processEvents();
    }

    void settle() const { QApplication::processEvents(); }

    // The index of a day in the grid, or -1 when the grid does not contain it. Whole moments are
    // compared, so the day has to be passed as `wall` gives it without an hour; noon of the same
    // day would not be found.
    [[nodiscard]] qsizetype cellOf(Date day) const
    {
        const QList<DayCell>& cells = panel->cells();
        for (qsizetype i = 0; i < cells.size(); ++i)
            if (cells[i].day == day)
                return i;
        return -1;
    }

    // Clicks the middle of a day's cell and lets the panel redraw. A failed assertion here leaves
    // only this helper, not the test that called it. Rows read before the click may be replaced by
    // it, so tests fetch them again afterwards.
    void click(Date day) const
    {
        const qsizetype index = cellOf(day);
        ASSERT_GE(index, 0);
        QTest::mouseClick(panel->grid(), Qt::LeftButton, {}, panel->grid()->cellRect(index).center().toPoint());
        settle();
    }

    // Flattens a row's menu into strings that outlive the menu: a separator becomes a dash and a
    // disabled action gains " (off)", so one comparison checks titles, order and state. Nothing is
    // triggered.
    [[nodiscard]] QStringList menuOf(EntryRow* row) const
    {
        QMenu menu;
        row->fillMenu(menu);
        QStringList titles;
        for (QAction* action : menu.actions())
            titles.append(action->isSeparator() ? u"—"_s : action->text() + (action->isEnabled() ? u""_s : u" (off)"_s));
        return titles;
    }
};

TEST(CalendarPanel, TheSublineTellsWhetherAnyWorkIsScheduled)
{
    // The finished task of 2 March lies inside the month shown, yet it is past work and not a
    // schedule, so the subline still says that nothing is scheduled.
    PanelFixture empty({ran(u"Old"_s, wall(berlin, 2027, 3, 2, 9), WorkTaskStatus::done)});
    EXPECT_EQ(empty.panel->scaffold()->sublineLabel()->text(), u"Nothing scheduled in this month"_s);
    // Scheduled in May, outside the six weeks shown.
    PanelFixture later({oneOff(u"Later"_s, wall(berlin, 2027, 5, 20, 9, 30))});
    EXPECT_EQ(later.panel->scaffold()->sublineLabel()->text(), u"runs when this computer is awake"_s);
}

TEST(CalendarPanel, DayCellsAndTheDayColumn)
{
    // One task for each case the marks tell apart: scheduled tomorrow, three finished runs on one
    // day with differing results, and one still running.
    PanelFixture f({oneOff(u"Report"_s, wall(berlin, 2027, 3, 11, 9, 30)),
                    ran(u"Build"_s, wall(berlin, 2027, 3, 9, 8), WorkTaskStatus::done),
                    ran(u"Package"_s, wall(berlin, 2027, 3, 9, 10), WorkTaskStatus::done),
                    ran(u"Lint"_s, wall(berlin, 2027, 3, 9, 11), WorkTaskStatus::failed),
                    // Running work stands at the present moment.
                    ran(u"Deploy"_s, wall(berlin, 2027, 3, 10, 11), WorkTaskStatus::running)});
    const QList<DayCell>& cells = f.panel->cells();
    // Six weeks of seven days. Stopping here on another count keeps the lookups below from
    // indexing a grid of the wrong shape.
    ASSERT_EQ(cells.size(), 42);
    // en_US weeks start on Sunday: 28 February is the first cell, greyed.
    EXPECT_EQ(cells.first().day, wall(berlin, 2027, 2, 28));
    EXPECT_FALSE(cells.first().inMonth);
    EXPECT_EQ(f.panel->monthTitle()->text(), u"March 2027"_s);

    const DayCell& today = cells[f.cellOf(wall(berlin, 2027, 3, 10))];
    // Nothing has been clicked yet: the panel opens with today selected.
    EXPECT_TRUE(today.isToday && today.isSelected);
    // A mark is a kind and a count. Deploy began at 11:00 and the clock stands at noon, so today
    // counts one running entry.
    EXPECT_EQ(today.mark, (WorkCalendar::DayMark{WorkCalendar::Kind::running, 1}));
    EXPECT_FALSE(cells[f.cellOf(wall(berlin, 2027, 3, 15))].mark.has_value());
    EXPECT_EQ(cells[f.cellOf(wall(berlin, 2027, 3, 11))].mark, (WorkCalendar::DayMark{WorkCalendar::Kind::scheduled, 1}));
    // The 9th has two done and one failed. The failure decides the kind, while the count takes in
    // all three entries.
    EXPECT_EQ(cells[f.cellOf(wall(berlin, 2027, 3, 9))].mark, (WorkCalendar::DayMark{WorkCalendar::Kind::failed, 3}));

    // An empty day: the summary's empty text and the note, neither strip nor rows.
    EXPECT_EQ(f.panel->dayHeading()->text(), u"Wednesday, Mar 10"_s);
    // Any day without entries would do; the 15th is inside the month, so its cell is neither
    // greyed nor marked.
    f.click(wall(berlin, 2027, 3, 15));
    EXPECT_EQ(f.panel->dayHeading()->text(), u"Monday, Mar 15"_s);
    EXPECT_EQ(f.panel->daySummary()->text(), u"Nothing scheduled or run"_s);
    ASSERT_NE(f.panel->emptyDayNote(), nullptr);
    EXPECT_EQ(f.panel->emptyDayNote()->text(), u"Nothing lands on this day."_s);
    EXPECT_EQ(f.panel->timelineStrip(), nullptr);
    EXPECT_TRUE(f.panel->entryRows().isEmpty());

    f.click(wall(berlin, 2027, 3, 9));
    // The same three entries that the cell's mark lumps together are split by result here, with
    // failures named first.
    EXPECT_EQ(f.panel->daySummary()->text(), u"1 failed \u00b7 2 done"_s);
    EXPECT_EQ(f.panel->emptyDayNote(), nullptr);
    EXPECT_NE(f.panel->timelineStrip(), nullptr);
    ASSERT_EQ(f.panel->entryRows().size(), 3);
    // Only work not started or finished can be run now; none of these is scheduled.
    EXPECT_TRUE(f.menuOf(f.panel->entryRows()[0]).isEmpty());
    EXPECT_TRUE(f.menuOf(f.panel->entryRows()[2]).isEmpty());

    f.click(wall(berlin, 2027, 3, 11));
    ASSERT_EQ(f.panel->entryRows().size(), 1);
    // A queued task with one date offers every action. The dash is the separator between running
    // the task and changing its schedule.
    EXPECT_EQ(f.menuOf(f.panel->entryRows()[0]),
              (QStringList{u"Run now"_s, u"—"_s, u"Move to tomorrow"_s, u"Move a week out"_s, u"Unschedule"_s}));
}

TEST(CalendarPanel, NavigationKeepsTheSelectionAndTodayComesBack)
{
    // No tasks are needed: month, selection and today's border are kept apart from the entries.
    PanelFixture f;
    // A greyed day of February: selected, the month stays.
    f.click(wall(berlin, 2027, 2, 28));
    EXPECT_EQ(f.panel->monthTitle()->text(), u"March 2027"_s);
    const DayCell& picked = f.panel->cells()[f.cellOf(wall(berlin, 2027, 2, 28))];
    EXPECT_TRUE(picked.isSelected && !picked.inMonth);
    EXPECT_EQ(f.panel->dayHeading()->text(), u"Sunday, Feb 28"_s);

    // Two steps lead from March over April to May. May's grid begins on 25 April, so the selected
    // 28 February has no cell left (-1), while the day column goes on showing it.
    QTest::mouseClick(f.panel->nextButton(), Qt::LeftButton);
    QTest::mouseClick(f.panel->nextButton(), Qt::LeftButton);
    f.settle();
    EXPECT_EQ(f.panel->monthTitle()->text(), u"May 2027"_s);
    EXPECT_EQ(f.panel->dayHeading()->text(), u"Sunday, Feb 28"_s);
    EXPECT_EQ(f.cellOf(wall(berlin, 2027, 2, 28)), -1);
    // Today's cell keeps its border whether or not it is selected.
    QTest::mouseClick(f.panel->previousButton(), Qt::LeftButton);
    QTest::mouseClick(f.panel->previousButton(), Qt::LeftButton);
    f.settle();
    EXPECT_TRUE(f.panel->cells()[f.cellOf(wall(berlin, 2027, 3, 10))].isToday);
    EXPECT_FALSE(f.panel->cells()[f.cellOf(wall(berlin, 2027, 3, 10))].isSelected);

    // One step to April first, so that the today button has to bring back both the month and the
    // selection, which was still on 28 February.
    QTest::mouseClick(f.panel->nextButton(), Qt::LeftButton);
    QTest::mouseClick(f.panel->todayButton(), Qt::LeftButton);
    f.settle();
    EXPECT_EQ(f.panel->monthTitle()->text(), u"March 2027"_s);
    EXPECT_EQ(f.panel->dayHeading()->text(), u"Wednesday, Mar 10"_s);
}

TEST(CalendarPanel, AProjectedEntryOnlyTellsItIsUpcomingAndShowsNoCost)
{
    // The repeating task and its finished run are separate entries in the list. The task carries a
    // cost of its own, which shows that the empty cost further down is a choice and not a lack of
    // data.
    WorkTask daily = makeTask(WorkTaskStatus::queued, wall(berlin, 2027, 3, 1));
    daily.name = u"Nightly"_s;
    daily.schedule = calendar::tests::recurring(ScheduleSpec::daily(21, 0), u"Europe/Berlin"_s);
    daily.costUSD = 1.25;
    // Its run of the 9th took seven minutes and cost 1.25.
    WorkTask run = calendar::tests::makeRun(daily, WorkTaskStatus::done, wall(berlin, 2027, 3, 9, 21),
                                            wall(berlin, 2027, 3, 9, 21), wall(berlin, 2027, 3, 9, 21, 7));
    run.name = u"Nightly"_s;
    run.costUSD = 1.25;
    PanelFixture f({daily, run});
    // The 9th is also a day of the daily schedule, yet it has a single row, the one of the run
    // that took place.
    f.click(wall(berlin, 2027, 3, 9));
    ASSERT_EQ(f.panel->entryRows().size(), 1);
    EXPECT_EQ(f.panel->entryRows()[0]->lengthText(), u"7m"_s);
    EXPECT_EQ(f.panel->entryRows()[0]->costText(), u"$1.25"_s);

    // The 12th is still ahead, so its 21:00 entry is worked out from the schedule. Its length is
    // an estimate, marked with ≈, that matches the 21:00 to 21:07 run.
    f.click(wall(berlin, 2027, 3, 12));
    ASSERT_FALSE(f.panel->entryRows().isEmpty());
    EntryRow* row = f.panel->entryRows().constLast();
    ASSERT_TRUE(row->entry().isProjected);
    EXPECT_EQ(f.menuOf(row), QStringList{u"Upcoming occurrence (off)"_s});
    EXPECT_EQ(row->lengthText(), u"\u2248 7m"_s);
    EXPECT_EQ(row->costText(), QString());
}

TEST(CalendarPanel, AMenuActionSendsThroughThePortOnlyForTheTaskAsShown)
{
    WorkTask report = oneOff(u"Report"_s, wall(berlin, 2027, 3, 11, 9, 30));
    PanelFixture f({report});
    f.click(wall(berlin, 2027, 3, 11));
    ASSERT_EQ(f.panel->entryRows().size(), 1);

    QMenu menu;
    f.panel->entryRows()[0]->fillMenu(menu);
    // Position 2 because the menu starts with "Run now" and a separator; the title is checked
    // before triggering in case the order changes.
    QAction* tomorrow = menu.actions().at(2);
    ASSERT_EQ(tomorrow->text(), u"Move to tomorrow"_s);
    tomorrow->trigger();
    ASSERT_EQ(f.surface.sent.size(), 1);
    // The move counts from the entry's own day and keeps its time: 11 March 9:30 becomes 12 March
    // 9:30, although today is the 10th.
    EXPECT_EQ(f.surface.sent[0].action.as<SessionCommandAction::TaskReschedule>()->schedule->at,
              wall(berlin, 2027, 3, 12, 9, 30));

    // The task went away while the menu was open.
    f.surface.setTasks({});
    // No events are processed between the change and this trigger, so the old action still exists
    // and must itself notice that its task is gone. The count stays at the one command sent
    // before.
    tomorrow->trigger();
    EXPECT_EQ(f.surface.sent.size(), 1);
}

TEST(CalendarPanel, ABurstOfChangesRedrawsOnceAndNamesArePlainText)
{
    // Markup, a line break, a control character and ten thousand letters in one name, each of
    // which the row has to handle.
    const QString hostile = u"<b>Deploy</b>\n\u0007"_s + QString(10000, u'x');
    PanelFixture f({oneOff(hostile, wall(berlin, 2027, 3, 10, 15))});
    // The redraws made while the panel came up are counted too, so only the difference is checked.
    const int before = f.panel->redraws();
    QList<WorkTask> many;
    // Spreads the jobs over 1 to 28 March and over the minutes after nine: job 29 falls on 2 March
    // at 9:29. All lie in the month shown, so each list concerns what is drawn.
    for (int i = 0; i < 5000; ++i)
        many.append(oneOff(u"Job %1"_s.arg(i), wall(berlin, 2027, 3, 1 + i % 28, 9, i % 60)));
    many.append(oneOff(hostile, wall(berlin, 2027, 3, 10, 15)));
    for (int i = 0; i < 20; ++i)
        f.surface.setTasks(many);
    f.settle();
    // Twenty announcements came before the event loop ran again, and they are answered by one
    // redraw.
    EXPECT_EQ(f.panel->redraws(), before + 1);

    // The long list also put jobs on the 10th, the selected day; going back to one task leaves a
    // single row to look into.
    f.surface.setTasks({oneOff(hostile, wall(berlin, 2027, 3, 10, 15))});
    f.settle();
    ASSERT_EQ(f.panel->entryRows().size(), 1);
    const QList<QLabel*> labels = f.panel->entryRows()[0]->findChildren<QLabel*>();
    const auto name = std::find_if(labels.begin(), labels.end(),
                                   [](QLabel* label) { return label->text().startsWith(u"<b>Deploy</b>"_s); });
    ASSERT_NE(name, labels.end());
    // A label left to detect its format would take this name for rich text and show bold letters
    // in place of the tags.
    EXPECT_EQ((*name)->textFormat(), Qt::PlainText);
    // The bell character is drawn as its visible symbol U+2407, while the line break stays.
    EXPECT_TRUE((*name)->text().startsWith(u"<b>Deploy</b>\n\u2407x"_s));
    EXPECT_LT((*name)->text().size(), 400);
}

TEST(CalendarPanel, OverTheHubATaskAddedWhileShownAppears)
{
    runtime::tests::RuntimeFixture hub;
    std::unique_ptr<runtime::CompanionRuntime> runtime = hub.compose();
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), hub.clock};
    const Calendar local = Calendar::current();
    // The panel needs the surface when it is built, so the surface starts without a parent and is
    // handed to the panel afterwards, which then deletes it. The runtime is declared earlier and
    // so outlives both.
    auto* surface = runtime::calendarSurface(*runtime, nullptr);
    CalendarPanelView panel({.surface = *surface, .environment = environment, .defaults = defaults, .clock = hub.clock,
                             .calendar = local});
    surface->setParent(&panel);
    EXPECT_TRUE(panel.entryRows().isEmpty());

    WorkTask task = makeTask(WorkTaskStatus::queued, hub.clock.now());
    task.name = u"Added"_s;
    // One minute ahead of the hub's clock. It must fall on the same day as the clock, because the
    // rows belong to the selected day, which is today at the start.
    task.schedule = TaskSchedule{.at = hub.clock.now().addingSeconds(60), .recurrence = std::nullopt, .timeZoneID = {}};
    runtime->fleet().setWorkTasks({task});
    // The change travels from the fleet through the surface to the panel, and its redraw waits for
    // the event loop.
    QApplication::processEvents();
    ASSERT_EQ(panel.entryRows().size(), 1);
    EXPECT_EQ(panel.entryRows()[0]->entry().task.id, task.id);
}

TEST(CalendarPanel, Golden)
{
    for (const bool dark : {false, true})
    {
        // Set up before the fixture, so the panel is built and drawn in this palette; each pass
        // has its own guard and its own panel.
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        WorkTask report = oneOff(u"Weekly report"_s, wall(berlin, 2027, 3, 9, 14, 30));
        PanelFixture f({report, ran(u"Build"_s, wall(berlin, 2027, 3, 9, 8), WorkTaskStatus::done, 12),
                        ran(u"Deploy"_s, wall(berlin, 2027, 3, 9, 10), WorkTaskStatus::running),
                        ran(u"Lint"_s, wall(berlin, 2027, 3, 9, 11), WorkTaskStatus::failed, 3),
                        oneOff(u"Release"_s, wall(berlin, 2027, 3, 18, 9))});
        // Selecting the 9th fills the day column with scheduled, done, running and failed entries
        // at once, while the 18th adds a mark elsewhere in the grid.
        f.click(wall(berlin, 2027, 3, 9));
        QApplication::processEvents();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.panel.get()),
                                             dark ? u"calendar-dark"_s : u"calendar-light"_s);
    }
}

} // namespace
} // namespace quillmar::calendarviews::paneltests
