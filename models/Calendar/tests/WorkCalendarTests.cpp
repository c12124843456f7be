/*
 * Checks how a work calendar turns tasks into dated entries: one placed entry for where a task
 * stands now, projected entries for a template's coming firings and missed ones for past firings
 * with no run. The fixture fixes the zone, the current time and a range for March, and its helper
 * builds calendars from them. Tests then flatten the calendar's days into short records for one
 * task and compare these with a list worked out by hand or by an independent walk of the
 * recurrence. Run statistics, duplicate IDs, the firing limit and the look of each kind are
 * covered as well.
 */
#include "models/Calendar/WorkCalendar.h"

#include "CalendarFixture.h"
#include "LogCapture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace quillmar::calendar::tests {
namespace {

using namespace Qt::StringLiterals;
using Kind = WorkCalendar::Kind;
using Entry = WorkCalendar::Entry;

// Every entry of the calendar as (kind, moment, projected), day by day.
struct Seen {
    Kind kind;
    Date at;
    bool isProjected;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Keeps the order of the days and of the entries within them, so comparing the result with a list
// checks the sequence as well as the content. Runs carry their own ID and are therefore not found
// under their template's.
QList<Seen> seen(const WorkCalendar& calendar, const WorkTaskID& id)
{
    QList<Seen> out;
    for (const QList<WorkCalendar::Entry>& day : calendar.days()) {
        for (const WorkCalendar::Entry& entry : day) {
            if (entry.task.id == id)
                out.append({entry.kind, entry.at, entry.isProjected});
        }
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Seen.
// Without it, a failed comparison would show raw bytes instead of kind, moment and flag.
void PrintTo(const Seen& value, std::ostream* out)
{
    *out << "(" << static_cast<int>(value.kind) << ", " << value.at.unixSeconds() << (value.isProjected ? ", projected)" : ")");
}

// As members are initialised in the order of declaration, the zone must be pinned before the
// calendar, and the calendar must exist before the dates made with it.
class WorkCalendarModel : public ::testing::Test {
protected:
    PinnedZone pinned{"Europe/Berlin"};
    Calendar berlin;
    Date now = wall(berlin, 2025, 3, 10, 12);
    // Ends at midnight on 1 April, so 31 March is the last day with a 9:00 firing inside it.
    WorkCalendar::Range march{wall(berlin, 2025, 3, 1), wall(berlin, 2025, 4, 1)};

    // The range comes second here but fourth in the constructor, so that tests which need no names
    // or automation can leave them out. The current time is always the fixture's; a test that
    // needs another calls the constructor itself.
    WorkCalendar build(const QList<WorkTask>& tasks, std::optional<WorkCalendar::Range> range,
                       const QHash<WorkSessionID, QString>& names = {}, const QSet<WorkerID>& automation = {}) const
    {
        return WorkCalendar(tasks, names, automation, range, berlin, now);
    }
};

TEST_F(WorkCalendarModel, EachTaskIsPlacedOnceWhereItStandsNow)
{
    const Date yesterday9 = wall(berlin, 2025, 3, 9, 9);
    const Date aYearAgo = wall(berlin, 2024, 3, 10, 8);
    // Cancelled work leaves a trace only if it left something behind, here a cost of 0.01 in the
    // next task.
    WorkTask cancelled = makeTask(WorkTaskStatus::cancelled, yesterday9);
    WorkTask cancelledWithCost = makeTask(WorkTaskStatus::cancelled, yesterday9, yesterday9.addingSeconds(60));
    cancelledWithCost.costUSD = 0.01;
    WorkTask unassigned = makeTask(WorkTaskStatus::queued, yesterday9);
    // Without an executor nobody can take the task up, so it waits, and it is shown at the current
    // time instead of at its creation.
    unassigned.executor.reset();
    WorkTask pastOneOff = makeTask(WorkTaskStatus::queued, yesterday9);
    pastOneOff.schedule = TaskSchedule{};
    pastOneOff.schedule->at = yesterday9;
    const WorkTask templateTask = makeTask(WorkTaskStatus::queued, aYearAgo);
    // Three different moments, to tell them apart: due at 9:00, made 40 s later and last changed
    // an hour later. A run goes by the first of them, a task without an occurrence by the last.
    const WorkTask failedRun = makeRun(templateTask, WorkTaskStatus::failed, yesterday9, yesterday9.addingSeconds(40),
                                       yesterday9.addingSeconds(3600));
    const WorkTask failed = makeTask(WorkTaskStatus::failed, yesterday9, yesterday9.addingSeconds(3600));
    // Made a year ago and with a daily schedule, yet neither may move it: running work sits at the
    // current time.
    WorkTask running = makeTask(WorkTaskStatus::running, aYearAgo);
    running.schedule = recurring(ScheduleSpec::daily(9, 0));
    const WorkTask oldDone = makeTask(WorkTaskStatus::done, aYearAgo, aYearAgo.addingSeconds(30));
    WorkTask interval = makeTask(WorkTaskStatus::queued, yesterday9);
    interval.schedule = recurring(ScheduleSpec::interval(3600));

    struct Case {
        const char* name;
        WorkTask task;
        QList<Seen> expected;
    };
    const QList<Case> cases{
        {"cancelled without cost or artifacts", cancelled, {}},
        {"cancelled with a cost", cancelledWithCost, {{Kind::done, yesterday9.addingSeconds(60), false}}},
        {"queued without executor", unassigned, {{Kind::waiting, now, false}}},
        {"queued with executor and a past one-off", pastOneOff, {{Kind::scheduled, yesterday9, false}}},
        {"a failed run at its occurrence", failedRun, {{Kind::failed, yesterday9, false}}},
        {"a failed task at its last change", failed, {{Kind::failed, yesterday9.addingSeconds(3600), false}}},
        {"running, whatever its schedule", running, {{Kind::running, now, false}}},
        {"done a year ago", oldDone, {{Kind::done, aYearAgo.addingSeconds(30), false}}},
        {"an interval template: nothing placed", interval, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a range nothing is projected or missed, which leaves just the placed entry to
        // compare. The failed run is built without its template and still finds its place.
        const WorkCalendar calendar = build({c.task}, std::nullopt);
        EXPECT_EQ(seen(calendar, c.task.id), c.expected);
    }
}

TEST_F(WorkCalendarModel, WithoutTasksOrRangeOnlyWhatIsPlaced)
{
    const WorkCalendar empty = build({}, march);
    EXPECT_TRUE(empty.days().isEmpty());
    EXPECT_TRUE(empty.tasksByID().isEmpty());
    EXPECT_FALSE(empty.hasScheduledWork());

    WorkTask daily = makeTask(WorkTaskStatus::queued, wall(berlin, 2025, 2, 1));
    daily.schedule = recurring(ScheduleSpec::daily(9, 0));
    const WorkTask run = makeRun(daily, WorkTaskStatus::done, wall(berlin, 2025, 3, 5, 9), wall(berlin, 2025, 3, 5, 9),
                                 wall(berlin, 2025, 3, 5, 9, 1));
    const WorkCalendar unbounded = build({daily, run}, std::nullopt);
    // Just the next firing after `now`. The past ones without a run, such as that of 6 March, are
    // not reported as missed, since there is no range to search.
    EXPECT_EQ(seen(unbounded, daily.id), (QList<Seen>{{Kind::scheduled, wall(berlin, 2025, 3, 11, 9), false}}));
    // The run was made at 9:00 and last changed at 9:01, so its 60 seconds are the template's
    // length.
    EXPECT_EQ(unbounded.durationPerRun().value(daily.id), 60);
    EXPECT_EQ(unbounded.runsByTemplate().value(daily.id).size(), 1);
    EXPECT_EQ(unbounded.tasksByID().size(), 2);

    // An empty range: every firing found lies after its start.
    const WorkCalendar nothingProjected = build({daily}, WorkCalendar::Range{now, now});
    // The one entry is the placed firing of 11 March, which doesn't depend on the range.
    EXPECT_EQ(seen(nothingProjected, daily.id).size(), 1);

    // A one-off next week outside the range still counts as scheduled work.
    WorkTask nextWeek = makeTask(WorkTaskStatus::queued, now);
    nextWeek.schedule = TaskSchedule{};
    nextWeek.schedule->at = wall(berlin, 2025, 3, 17, 9);
    EXPECT_TRUE(build({nextWeek}, WorkCalendar::Range{wall(berlin, 2025, 2, 1), wall(berlin, 2025, 3, 1)}).hasScheduledWork());
}

TEST_F(WorkCalendarModel, ATemplateIsProjectedAheadAndMissedBehind)
{
    // Last changed on 3 March at noon: the firings of 1 to 3 March are not its to miss.
    WorkTask daily = makeTask(WorkTaskStatus::queued, wall(berlin, 2025, 2, 1), wall(berlin, 2025, 3, 3, 12));
    daily.schedule = recurring(ScheduleSpec::daily(9, 0));
    const WorkTask ranOn5th = makeRun(daily, WorkTaskStatus::done, wall(berlin, 2025, 3, 5, 9), wall(berlin, 2025, 3, 5, 9));
    // A failed run still covers its firing, so the 6th is not expected among the missed ones.
    const WorkTask failedOn6th = makeRun(daily, WorkTaskStatus::failed, wall(berlin, 2025, 3, 6, 9), wall(berlin, 2025, 3, 6, 9));
    // One second off its firing: it covers nothing.
    const WorkTask offBySecond = makeRun(daily, WorkTaskStatus::done, wall(berlin, 2025, 3, 7, 9, 0, 1),
                                         wall(berlin, 2025, 3, 7, 9, 0, 1));
    const WorkCalendar calendar = build({daily, ranOn5th, failedOn6th, offBySecond}, march);

    // The 5th and 6th are covered by runs and left out, while the 7th stays in because its run is
    // a second off. The 10th counts as missed too, as its 9:00 lies three hours before `now`.
    QList<Seen> expected{{Kind::missed, wall(berlin, 2025, 3, 4, 9), false}};
    for (const int day : {7, 8, 9, 10})
        expected.append({Kind::missed, wall(berlin, 2025, 3, day, 9), false});
    // The placed entry comes ahead of the projected one for the same firing. With 5 missed, 1
    // placed and 21 projected entries, the list has 27.
    expected.append({Kind::scheduled, wall(berlin, 2025, 3, 11, 9), false});
    for (int day = 11; day <= 31; ++day)
        expected.append({Kind::scheduled, wall(berlin, 2025, 3, day, 9), true});
    EXPECT_EQ(seen(calendar, daily.id), expected);
    EXPECT_TRUE(calendar.hasScheduledWork());

    // 11 March holds the placed and the projected entry of one firing, under one id.
    const QList<WorkCalendar::Entry> eleventh = calendar.entries(wall(berlin, 2025, 3, 11, 18), berlin);
    ASSERT_EQ(eleventh.size(), 2);
    EXPECT_FALSE(eleventh[0].isProjected);
    EXPECT_TRUE(eleventh[1].isProjected);
    // The ID is made from the task and the moment alone, so it can't tell these two entries apart;
    // only isProjected does.
    EXPECT_EQ(eleventh[0].id(), eleventh[1].id());
    // The number is the firing in Unix seconds with one decimal: 08:00 UTC, which is 9:00 in
    // Berlin before the clocks change.
    EXPECT_EQ(eleventh[0].id(), daily.id.description() + u"-1741680000.0"_s);
    // The off run keeps its own entry.
    EXPECT_EQ(seen(calendar, offBySecond.id), (QList<Seen>{{Kind::done, wall(berlin, 2025, 3, 7, 9, 0, 1), false}}));
}

TEST_F(WorkCalendarModel, AcrossTheSpringChangeAFiringKeepsItsWallTime)
{
    WorkTask daily = makeTask(WorkTaskStatus::queued, wall(berlin, 2025, 2, 1));
    daily.schedule = recurring(ScheduleSpec::daily(9, 0));
    // Calls the constructor directly because the current time has to be midnight on 29 March,
    // which makes the 29th, 30th and 31st all coming firings.
    const WorkCalendar calendar(QList<WorkTask>{daily}, {}, {}, WorkCalendar::Range{wall(berlin, 2025, 3, 29), wall(berlin, 2025, 4, 1)},
                                berlin, wall(berlin, 2025, 3, 29));
    QList<int> hours;
    for (const Seen& entry : seen(calendar, daily.id)) {
        // The placed entry repeats the first projected firing and would add a fourth 9 to the
        // list.
        if (entry.isProjected)
            hours.append(berlin.components(entry.at).hour);
    }
    EXPECT_EQ(hours, (QList<int>{9, 9, 9}));
    // 30 March is 23 hours long: its 09:00 lies 23 hours after the 29th's.
    const QList<WorkCalendar::Entry> days = calendar.entries(wall(berlin, 2025, 3, 30, 20), berlin);
    ASSERT_FALSE(days.isEmpty());
    EXPECT_EQ(days.last().at.secondsSince(wall(berlin, 2025, 3, 29, 9)), 23 * 3600);
}

// The coming and missed firings, and the days they fall on, are those of a plain walk of
// `nextFire` and `startOfDay`: at times the changes skip or repeat, in zones of their own, over
// both of the year's changes.
TEST_F(WorkCalendarModel, FiringsAndTheirDaysAreThoseOfAPlainWalkAcrossTheChanges)
{
    // Wide enough for the changes in both zones: 9 March and 2 November in New York, 30 March and
    // 26 October in Berlin.
    const WorkCalendar::Range year{wall(berlin, 2025, 3, 1), wall(berlin, 2025, 11, 15)};
    // Splits the range: firings up to here are missed, later ones are scheduled.
    const Date midYear = wall(berlin, 2025, 7, 1, 12);
    QList<WorkTask> tasks;
    // 2:30 is skipped in spring and repeated in autumn in both zones. The weekly one on day 1
    // falls on Sundays, the day of the changes. Midnight and 23:59 test the edges of a day, and
    // the 31st doesn't exist in each month.
    const ScheduleSpec specs[] = {ScheduleSpec::daily(2, 30), ScheduleSpec::daily(0, 0), ScheduleSpec::daily(23, 59),
                                  ScheduleSpec::weekly(1, 2, 30), ScheduleSpec::weekly(7, 3, 0),
                                  ScheduleSpec::monthly(31, 2, 30)};
    for (const std::optional<QString>& zone : {std::optional<QString>(), std::optional<QString>(u"America/New_York"_s)}) {
        for (const ScheduleSpec& spec : specs) {
            // Last changed on 1 February, before the range begins, so no firing in it is excused
            // from being missed.
            WorkTask task = makeTask(WorkTaskStatus::queued, wall(berlin, 2025, 1, 1), wall(berlin, 2025, 2, 1));
            task.schedule = recurring(spec);
            task.schedule->timeZoneID = zone;
            tasks.append(task);
        }
    }
    const WorkCalendar calendar(tasks, {}, {}, year, berlin, midYear);
    for (const WorkTask& task : tasks) {
        // Firings are reckoned in the schedule's own zone, or in the calendar's when it names
        // none.
        const Calendar firing = task.schedule->timeZoneID ? *Calendar::forTimeZoneID(*task.schedule->timeZoneID) : berlin;
        QList<std::pair<Date, Seen>> expected;
        // The start is excluded and the end included: a firing exactly at `until` is kept. The
        // loop ends only because `nextFire` moves strictly past the cursor.
        const auto walk = [&](Date from, Date until, Kind kind, bool projected) {
            Date cursor = from;
            while (const std::optional<Date> next = task.schedule->recurrence->nextFire(cursor, firing)) {
                if (*next > until)
                    break;
                // The day is always Berlin's, even for a New York schedule: 23:59 there on 1 July
                // is 5:59 on 2 July here. If a day has no start to offer, the firing itself serves
                // as the key.
                expected.append({berlin.startOfDay(*next).value_or(*next), Seen{kind, *next, projected}});
                cursor = *next;
            }
        };
        const std::optional<Date> placed = task.schedule->recurrence->nextFire(midYear, firing);
        ASSERT_TRUE(placed);
        // The first firing after `midYear` is expected twice, once as the placed entry here and
        // once as a projected one from the walk below.
        expected.append({berlin.startOfDay(*placed).value_or(*placed), Seen{Kind::scheduled, *placed, false}});
        walk(midYear, year.end, Kind::scheduled, true);
        walk(year.start, midYear, Kind::missed, false);
        QList<std::pair<Date, Seen>> found;
        // Iterators are used because the check needs the key, the day an entry is filed under; a
        // range-based loop would yield only the lists.
        for (auto day = calendar.days().cbegin(); day != calendar.days().cend(); ++day) {
            for (const Entry& entry : *day) {
                if (entry.task.id == task.id)
                    found.append({day.key(), Seen{entry.kind, entry.at, entry.isProjected}});
            }
        }
        // The placed and the projected entry share a moment, so the flag breaks the tie, false
        // first. Otherwise the two lists could sort that pair differently.
        const auto byMoment = [](const std::pair<Date, Seen>& a, const std::pair<Date, Seen>& b) {
            return std::tie(a.second.at, a.second.isProjected) < std::tie(b.second.at, b.second.isProjected);
        };
        std::sort(expected.begin(), expected.end(), byMoment);
        std::sort(found.begin(), found.end(), byMoment);
        // Must stop the test on a mismatch, as the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(found.size(), expected.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].first, expected[i].first) << i;
            EXPECT_EQ(found[i].second, expected[i].second) << i;
        }
    }
}

TEST_F(WorkCalendarModel, RunStatisticsCountOnlyFinishedRuns)
{
    WorkTask odd = makeTask(WorkTaskStatus::queued, now);
    WorkTask even = makeTask(WorkTaskStatus::queued, now);
    QList<WorkTask> tasks{odd, even};
    // Appends to `tasks` in call order, which the lookup by position further down relies on. The
    // runs have no occurrence but still belong to their template.
    const auto lasting = [&](const WorkTask& of, double seconds, WorkTaskStatus status, std::optional<double> cost) {
        WorkTask run = makeRun(of, status, std::nullopt, now, now.addingSeconds(seconds));
        run.costUSD = cost;
        tasks.append(run);
    };
    lasting(odd, 10, WorkTaskStatus::done, 0.5);
    lasting(odd, 30, WorkTaskStatus::done, 0.0);
    lasting(odd, 20, WorkTaskStatus::done, std::nullopt);
    lasting(odd, 999, WorkTaskStatus::failed, 9.0);
    // Last changed before it was made: no length to count.
    lasting(odd, -50, WorkTaskStatus::done, std::nullopt);
    for (const double seconds : {10.0, 20.0, 30.0, 40.0})
        lasting(even, seconds, WorkTaskStatus::done, 1.0);
    // A length of zero is left out of the durations, but its cost of 3.0 still counts.
    lasting(even, 0, WorkTaskStatus::done, 3.0);
    const WorkCalendar calendar = build(tasks, std::nullopt);
    // From 10, 30 and 20. The failed run of 999 s and the one of -50 s are left out; either would
    // move the result.
    EXPECT_EQ(calendar.durationPerRun().value(odd.id), 20);
    // From 10, 20, 30 and 40; counting the zero as well would bring it below 25.
    EXPECT_EQ(calendar.durationPerRun().value(even.id), 25);
    // A cost of 0.0 is skipped like a missing one, or the average would be 0.25. The failed run's
    // 9.0 is skipped too.
    EXPECT_EQ(calendar.costPerRun().value(odd.id), 0.5);
    // The average of five costs: (4 * 1.0 + 3.0) / 5.
    EXPECT_EQ(calendar.costPerRun().value(even.id), 1.4);
    // The list of runs is not filtered the way the statistics are: the failed and the backwards
    // run are in it.
    EXPECT_EQ(calendar.runsByTemplate().value(odd.id).size(), 5);
    // Position 6 is the run of -50 s: two templates come first, then four runs of `odd`.
    const WorkTask backwards = tasks.at(6);
    ASSERT_LT(backwards.updatedAt, backwards.createdAt);
    EXPECT_EQ(calendar.duration(Entry{backwards, u"S"_s, Kind::done, backwards.updatedAt, false, false}), std::nullopt);
}

TEST_F(WorkCalendarModel, RunsAreNewestFirstAndTheLaterTaskOfOneIDIsKept)
{
    const WorkTask daily = makeTask(WorkTaskStatus::queued, now);
    WorkTask a = makeRun(daily, WorkTaskStatus::done, now, now);
    WorkTask b = makeRun(daily, WorkTaskStatus::done, now, now);
    // Made at the same time as the others but due a day earlier, so only the occurrence can put it
    // last.
    const WorkTask older = makeRun(daily, WorkTaskStatus::done, now.addingSeconds(-86400), now);
    // The two runs share one occurrence, so the ID decides. After the swap `a` has the greater
    // text, which is the one expected first.
    if (a.id.description() < b.id.description())
        std::swap(a, b);
    WorkTask twin = makeTask(WorkTaskStatus::done, now, now.addingSeconds(5));
    WorkTask laterTwin = twin;
    laterTwin.status = WorkTaskStatus::failed;
    // The runs go in opposite to the expected order, so keeping the input order would fail. The
    // twins go in with the failed one last.
    const WorkCalendar calendar = build({older, b, a, twin, laterTwin}, std::nullopt);
    QList<WorkTaskID> order;
    for (const WorkTask& run : calendar.runsByTemplate().value(daily.id))
        order.append(run.id);
    EXPECT_EQ(order, (QList<WorkTaskID>{a.id, b.id, older.id}));
    EXPECT_EQ(calendar.tasksByID().value(twin.id).status, WorkTaskStatus::failed);
    // The lookup holds one task for each ID, but both twins are placed as entries on their own.
    EXPECT_EQ(seen(calendar, twin.id).size(), 2);
}

TEST_F(WorkCalendarModel, DaysAreTheCalendarsOwnAndNamesFallBackToSession)
{
    const Calendar east = *Calendar::forTimeZoneID(u"Europe/Berlin"_s);
    // Last changed at 23:30 UTC on 1 March, which is 0:30 on 2 March in Berlin. Filing it by the
    // UTC day would put it on the wrong date.
    WorkTask lateUTC = makeTask(WorkTaskStatus::done, Date::fromUnixSeconds(0),
                                *Calendar(QTimeZone::utc()).date(2025, 3, 1, 23, 30));
    const WorkTask known = makeTask(WorkTaskStatus::running, now);
    lateUTC.workerID = WorkerID::random();
    // Only the running task's session is given a name, and only the finished task's worker is
    // listed as automation, so each of the two entries tests the other's opposite.
    const WorkCalendar calendar({lateUTC, known}, {{known.sessionID, u"Release notes"_s}}, {*lateUTC.workerID},
                                std::nullopt, east, now);
    const QList<WorkCalendar::Entry> second = calendar.entries(wall(east, 2025, 3, 2, 6), east);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0].sessionName, u"Session"_s);
    EXPECT_TRUE(second[0].isTriggered);
    // `value(0)` gives a default entry if the day is empty, so a missing entry shows up as a
    // failed comparison instead of an access out of bounds.
    EXPECT_EQ(calendar.entries(now, east).value(0).sessionName, u"Release notes"_s);
    EXPECT_FALSE(calendar.entries(now, east).value(0).isTriggered);
}

TEST_F(WorkCalendarModel, AFastIntervalStopsAtTheFiringLimitAndSaysSoOnce)
{
    WorkTask fast = makeTask(WorkTaskStatus::queued, now);
    fast.schedule = recurring(ScheduleSpec::interval(30));
    // A second template with the same schedule runs into the limit too, which is what makes the
    // single log line below worth checking.
    WorkTask second = fast;
    second.id = WorkTaskID::random();
    // Has to exist before the calendar is built, since the message is written during that step.
    const quillmar::tests::LogCapture log("com.quillmar.core.work-calendar");
    // 42 days hold 120960 firings of 30 s each, far beyond the limit. At 1000 firings the
    // projection reaches only 8 h 20 min into the range.
    const WorkCalendar calendar = build({fast, second}, WorkCalendar::Range{now, now.addingSeconds(42 * 86400)});
    // An interval has no placed entry, so all of these are projected and their number is exactly
    // the limit.
    EXPECT_EQ(seen(calendar, fast.id).size(), WorkCalendar::kFiringLimit);
    EXPECT_EQ(log.lines.filter(u"work calendar: a template reached 1000 firings"_s).size(), 1);
}

TEST(WorkCalendarKind, RawValuesSymbolsAndColours)
{
    // A number that belongs to no kind, above or below the valid ones, gives std::nullopt instead
    // of an invalid enum value.
    EXPECT_EQ(WorkCalendar::kindFromRawValue(4), Kind::missed);
    EXPECT_EQ(WorkCalendar::kindFromRawValue(6), std::nullopt);
    EXPECT_EQ(WorkCalendar::kindFromRawValue(-1), std::nullopt);
    // The order of the kinds has a meaning: a day's mark shows failed over missed, so renumbering
    // them could change which one wins.
    EXPECT_LT(Kind::missed, Kind::failed);
    const std::tuple<Kind, const char16_t*, const char16_t*> looks[] = {
        {Kind::done, u"checkmark.circle.fill", u"positive"}, {Kind::scheduled, u"clock", u"mutedFaint"},
        {Kind::running, u"bolt.fill", u"info"},              {Kind::waiting, u"hand.raised.fill", u"caution"},
        {Kind::missed, u"zzz", u"muted"},                    {Kind::failed, u"exclamationmark.triangle.fill", u"negative"},
    };
    for (const auto& [kind, symbol, color] : looks) {
        // Wrapping the pointer in a QStringView compares the text; the bare pointer would carry no
        // length.
        EXPECT_EQ(WorkCalendar::symbol(kind), QStringView(symbol));
        EXPECT_EQ(WorkCalendar::color(kind), QStringView(color));
    }
}

} // namespace
} // namespace quillmar::calendar::tests
