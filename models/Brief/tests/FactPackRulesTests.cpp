// The fact pack's orderings, its window and overdue filters, its dates, the grouping of workers
// by state and the clipping of free text.

#include "models/Brief/FactPackRules.h"

#include "FactPackFixture.h"
#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::tests::factpack {
namespace {

// Feeds small hand-built records to the FactPackRules functions and compares the outcome with
// literal expectations, without building a pack. The ordering predicates are mostly run through a
// stable sort, so one expected list shows both the ranking and what happens to ties. The filters
// are probed at their exact bounds, one second to either side. The text helpers are given
// combining marks, surrogate pairs and unusual white space. Times hang on the fixture's fixed
// kNow, so no result depends on the clock.
template <typename T, typename Before>
QStringList namesAfterSort(QList<T> items, Before before)
{
    // Stability matters: items the predicate calls equal must come out in input order, and several
    // expectations rely on that. With std::sort the order of ties would be unspecified. The list
    // is taken by value, so the caller's copy keeps its order for the next predicate.
    std::stable_sort(items.begin(), items.end(), before);
    QStringList names;
    for (const T& item : items)
        names.append(item.name);
    return names;
}

TEST(FactPackOrders, workersByStatusThenNameKeepingTies)
{
    using S = WorkerStatus;
    // Workers 5 and 7 share both name and status and differ only in id, with "twin" between them,
    // so a lost tie order would show.
    const QList<Worker> workers{worker(q("zed"), S::waitingApproval, 1), worker(q("off"), S::offline, 2),
                                worker(q("idle"), S::idle, 3),           worker(q("zz"), S::error, 4),
                                worker(q("Twin"), S::working, 5),        worker(q("twin"), S::working, 6),
                                worker(q("Twin"), S::working, 7)};
    const QList<Worker> sorted = [&] {
        QList<Worker> copy = workers;
        std::stable_sort(copy.begin(), copy.end(), FactPackRules::workerStatusOrder);
        return copy;
    }();
    QStringList order;
    // The id's first group is printed in decimal beside the name, as in "Twin:5" and "Twin:7";
    // names alone could not tell the two ties apart.
    for (const Worker& each : sorted)
        order.append(each.name + u':' + QString::number(each.id.rawValue().data1));
    // Upper case before lower case; equal names keep their input order; offline after idle.
    EXPECT_EQ(order, (QStringList{q("zz:4"), q("zed:1"), q("Twin:5"), q("Twin:7"), q("twin:6"), q("idle:3"),
                                  q("off:2")}));
    // Lower numbers sort first, so these two values are the ends of the ranking seen above: error
    // leads and offline comes last.
    EXPECT_EQ(FactPackRules::workerStatusPriority(S::error), 0);
    EXPECT_EQ(FactPackRules::workerStatusPriority(S::offline), 9);
}

TEST(FactPackOrders, namesCompareByComposedScalars)
{
    // "é" composed and decomposed are one name; a proper prefix comes first.
    EXPECT_FALSE(FactPackRules::namesInOrder(q("caf\u00e9"), q("cafe\u0301")));
    // False in both directions is how a less-than predicate says "equal". Checking one direction
    // alone would also pass if one spelling sorted after the other.
    EXPECT_FALSE(FactPackRules::namesInOrder(q("cafe\u0301"), q("caf\u00e9")));
    EXPECT_TRUE(FactPackRules::namesInOrder(q("ab"), q("abc")));
    EXPECT_TRUE(FactPackRules::namesInOrder(q("B"), q("a")));
    // The ids run against the names, so a sort by id would leave "beta" first and fail.
    const QList<FactPack::SolutionFact> solutions{{q("1"), q("beta"), {}}, {q("2"), q("Alpha"), {}}};
    EXPECT_EQ(namesAfterSort(solutions, FactPackRules::solutionOrder), (QStringList{q("Alpha"), q("beta")}));
}

TEST(FactPackOrders, taskOrders)
{
    using T = WorkTaskStatus;
    // The oldest running task is ten hours old and the queued one a minute old, so status and
    // recency pull in opposite directions.
    const QList<WorkTask> tasks{task(q("queued new"), T::queued, 1, minutesAgo(1)),
                                task(q("running old"), T::running, 2, minutesAgo(600)),
                                task(q("running new"), T::running, 3, minutesAgo(5)),
                                task(q("tie a"), T::waiting, 4, minutesAgo(30)),
                                task(q("tie b"), T::waiting, 5, minutesAgo(30))};
    // Status outranks age here: "running old" stays ahead of "queued new", and recency decides
    // only within one status.
    EXPECT_EQ(namesAfterSort(tasks, FactPackRules::openWorkOrder),
              (QStringList{q("running new"), q("running old"), q("queued new"), q("tie a"), q("tie b")}));
    // The same tasks by age alone, 1, 5, 30, 30 and 600 minutes; the two at 30 keep their input
    // order.
    EXPECT_EQ(namesAfterSort(tasks, FactPackRules::recentTaskOrder),
              (QStringList{q("queued new"), q("running new"), q("tie a"), q("tie b"), q("running old")}));

    // No schedule, or a schedule without `at`, counts as the distant past and keeps its order.
    const QList<WorkTask> due{task(q("late"), T::queued, 1, kNow, at(minutesAgo(10))),
                              task(q("none"), T::queued, 2),
                              task(q("early"), T::queued, 3, kNow, at(minutesAgo(90))),
                              task(q("rule only"), T::queued, 4, kNow, every(ScheduleSpec::daily(9, 0)))};
    // After the two tasks without a time, the one due 90 minutes ago precedes the one due 10
    // minutes ago.
    EXPECT_EQ(namesAfterSort(due, FactPackRules::overdueOrder),
              (QStringList{q("none"), q("rule only"), q("early"), q("late")}));
}

TEST(FactPackOrders, sessionsActiveFirstThenRecent)
{
    using S = WorkSessionStatus;
    const QList<WorkSession> sessions{session(q("archived new"), S::archived, 1, minutesAgo(1)),
                                      session(q("active old"), S::active, 2, minutesAgo(900)),
                                      session(q("failed mid"), S::failed, 3, minutesAgo(60)),
                                      session(q("paused older"), S::paused, 4, minutesAgo(120)),
                                      session(q("active new"), S::active, 5, minutesAgo(10))};
    // Only active is ranked by status. The others mix by recency, so an archived session one
    // minute old precedes a failed one from an hour ago.
    EXPECT_EQ(namesAfterSort(sessions, FactPackRules::sessionOrder),
              (QStringList{q("active new"), q("active old"), q("archived new"), q("failed mid"), q("paused older")}));
}

TEST(FactPackOrders, eventsNewestFirstAndUpcomingEarliestFirst)
{
    // Events 1 and 3 share a timestamp and so test the tie. The fixture gives events random ids,
    // which leaves the worker id as the marker to check.
    QList<WorkerEvent> events{event(1, WorkerEventKind::paused(), minutesAgo(30)),
                              event(2, WorkerEventKind::paused(), minutesAgo(1)),
                              event(3, WorkerEventKind::paused(), minutesAgo(30))};
    std::stable_sort(events.begin(), events.end(), FactPackRules::recentEventOrder);
    EXPECT_EQ(events[0].workerID.rawValue(), uuid(2));
    EXPECT_EQ(events[1].workerID.rawValue(), uuid(1));
    EXPECT_EQ(events[2].workerID.rawValue(), uuid(3));

    // These need names because the upcoming entries hold pointers to them; both must outlive the
    // comparisons.
    const WorkTask first = task(q("a"), WorkTaskStatus::queued, 1);
    const WorkTask second = task(q("b"), WorkTaskStatus::queued, 2);
    EXPECT_TRUE(FactPackRules::upcomingOrder({kNow, &second}, {kNow.addingSeconds(1), &first}));
    // At equal times "b" does not go before "a". The opposite direction is not asserted.
    EXPECT_FALSE(FactPackRules::upcomingOrder({kNow, &second}, {kNow, &first}));
}

TEST(FactPackFilters, windowIncludesBothBounds)
{
    const Date start = minutesAgo(60);
    const struct {
        Date timestamp;
        bool inside;
    } cases[] = {{start, true}, {start.addingSeconds(-1), false}, {kNow, true}, {kNow.addingSeconds(1), false},
                 {minutesAgo(30), true}};
    for (const auto& c : cases)
        EXPECT_EQ(FactPackRules::eventInWindow(event(1, WorkerEventKind::paused(), c.timestamp), start, kNow), c.inside)
            << c.timestamp.unixSeconds();
}

TEST(FactPackFilters, overdueTasksAreUnfinishedWithAnAtBeforeNow)
{
    using T = WorkTaskStatus;
    // "At now" against "a second late" fixes the bound as strict: a task due exactly at kNow is
    // not overdue yet. Done, failed and cancelled tasks drop out however late they are, while a
    // draft still counts as unfinished.
    const QList<WorkTask> tasks{
        task(q("at now"), T::queued, 1, kNow, at(kNow)),
        task(q("waiting a second late"), T::waiting, 2, kNow, at(kNow.addingSeconds(-1))),
        task(q("done"), T::done, 3, kNow, at(minutesAgo(60))),
        task(q("failed"), T::failed, 4, kNow, at(minutesAgo(60))),
        task(q("cancelled"), T::cancelled, 5, kNow, at(minutesAgo(60))),
        task(q("rule only"), T::queued, 6, kNow, every(ScheduleSpec::daily(9, 0))),
        task(q("no schedule"), T::queued, 7),
        task(q("draft late"), T::draft, 8, kNow, at(minutesAgo(5))),
    };
    QStringList names;
    for (const WorkTask& each : FactPackRules::overdueTasks(tasks, kNow))
        names.append(each.name);
    // Input order survives the filter. Sorting by overdueOrder would put "draft late", due five
    // minutes ago, first.
    EXPECT_EQ(names, (QStringList{q("waiting a second late"), q("draft late")}));
}

TEST(FactPackText, clipCollapsesWhiteSpaceAndCutsByCharacters)
{
    // The limit counts characters as a reader sees them: "e" with a combining accent is one, and
    // so is an emoji made of two UTF-16 units. The ellipsis comes on top of the limit, so "abcdef"
    // at 5 gives five letters plus the mark. Text that fits exactly gets none, and a limit of zero
    // or below leaves the mark alone.
    const struct {
        const char* text;
        qint64 limit;
        const char* clipped;
    } cases[] = {
        {"", 5, ""},
        {" \t\n\u00a0 ", 5, ""},
        {"  one\n\ntwo  three\r\n", 100, "one two three"},
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcde\u2026"},
        {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301\u2026"},
        {"\U0001F600\U0001F600", 1, "\U0001F600\u2026"},
        {"abc", 0, "\u2026"},
        {"abc", -3, "\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FactPackRules::clip(q(c.text), c.limit), q(c.clipped)) << c.text << " " << c.limit;
}

TEST(FactPackText, namesKeepTheirCharactersButNotTheirLineBreaks)
{
    EXPECT_EQ(FactPackRules::lineSafe(q("say \"hi\" e\u0301")), q("say \"hi\" e\u0301"));
    // Section titles in the pack's text start with "## " on a line of their own, so a break kept
    // inside a name could pass for a new section.
    EXPECT_EQ(FactPackRules::lineSafe(q("one\n## FAKE")), q("one ## FAKE"));
    // A run of mixed breaks and tabs becomes one space, and the Unicode line separator U+2028
    // counts as a break too.
    EXPECT_EQ(FactPackRules::lineSafe(q("a\r\n\tb\u2028c")), q("a b c"));
}

TEST(FactPackText, datesReadInTheZoneGiven)
{
    const EnglishLocale english;
    // Berlin is one hour ahead of UTC on this date and Kolkata five and a half, so 09:30 UTC reads
    // as 10:30 AM and 3:00 PM. The space before AM is the narrow no-break U+202F, not a plain one.
    EXPECT_EQ(FactPackRules::formatDate(kNow, QTimeZone("Europe/Berlin")), q("Mar 2, 2026, 10:30\u202fAM"));
    EXPECT_EQ(FactPackRules::formatDate(kNow, QTimeZone("Asia/Kolkata")), q("Mar 2, 2026, 3:00\u202fPM"));
}

TEST(FactPackText, workersGroupByStatusInInputOrder)
{
    EXPECT_TRUE(FactPackRules::workersByStatus({}).isEmpty());
    const auto groups = FactPackRules::workersByStatus({worker(q("b"), WorkerStatus::working, 1),
                                                        worker(q("e"), WorkerStatus::error, 2),
                                                        worker(q("a"), WorkerStatus::working, 3)});
    // Only statuses that occur get a group; idle, for one, has no empty entry.
    EXPECT_EQ(groups.size(), 2);
    // A predicate that is always false makes the stable sort a no-op, so the helper merely
    // collects the names in the order the group holds them.
    EXPECT_EQ(namesAfterSort(groups.value(WorkerStatus::working), [](const Worker&, const Worker&) { return false; }),
              (QStringList{q("b"), q("a")}));
    EXPECT_EQ(groups.value(WorkerStatus::error).size(), 1);
}

} // namespace
} // namespace quillmar::tests::factpack
