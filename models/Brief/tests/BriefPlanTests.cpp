/*
 * Checks how the facts of an input become a plan: which chapters it gets and in what order, their
 * facts and word budgets, and the references that survive. Most expectations come from building a
 * FactPack from the same input and comparing its section lines with the chapters, so the wording
 * of the lines is not repeated here. Titles, progress lines and the carry-over from the last brief
 * are also tested directly through the static functions that make them. The tests share no state,
 * and their times hang on the fixed kNow or on fixed dates.
 */
#include "models/Brief/BriefPlan.h"
#include "models/Brief/BriefText.h"

#include "models/Brief/tests/FactPackFixture.h"
#include "TestText.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using namespace tests::factpack;
using tests::q;
using Kind = BriefChapter::Kind;

// Six waiting and four failed tasks, a running and a scheduled task in one session, a start and
// a successful finish within the window.
FactPack::Input fullInput()
{
    // The id ranges keep the groups apart in the tags: waiting tasks from 0x10, failed ones from
    // 0x20, the running one 0x30, the scheduled one 0x33 and the session 0x50. Several tests count
    // on these values, so a change here reaches their expected tags and totals.
    FactPack::Input input = emptyInput();
    for (quint32 n = 0; n < 6; ++n)
        input.tasks.append(task(q("Wait %1").arg(n), WorkTaskStatus::waiting, 0x10 + n, minutesAgo(n + 1)));
    for (quint32 n = 0; n < 4; ++n)
        input.tasks.append(task(q("Broke %1").arg(n), WorkTaskStatus::failed, 0x20 + n, minutesAgo(n + 1)));
    input.tasks.append(task(q("Ship"), WorkTaskStatus::running, 0x30));
    // Scheduled an hour after kNow, which makes it a matter for the day as well as an open task.
    input.tasks.append(task(q("Soon"), WorkTaskStatus::queued, 0x33, kNow, at(kNow.addingSeconds(3600))));
    input.sessions = {session(q("Launch"), WorkSessionStatus::active, 0x50)};
    input.events = {event(1, WorkerEventKind::startedTask(q("Build")), minutesAgo(30)),
                    event(2, WorkerEventKind::finishedTask(true), minutesAgo(20))};
    return input;
}

QList<Kind> kindsOf(const BriefPlan& plan)
{
    // Keeps the plan's order, so comparing the result checks the order of chapters along with
    // their kinds.
    QList<Kind> out;
    for (const BriefPlan::Chapter& chapter : plan.chapters)
        out.append(chapter.type);
    return out;
}

QStringList tokensOf(const BriefPlan& plan)
{
    QStringList out;
    for (const FactPack::Reference& reference : plan.references)
        out.append(reference.token);
    return out;
}

TEST(BriefPlan, makesChaptersFromThePackSectionsInDisplayOrder)
{
    const EnglishLocale english;
    const FactPack::Input input = fullInput();
    const BriefPlan plan = BriefPlan::make(input, std::nullopt, 100000, BriefBudget::standard());
    // The same input, window and size limit that make() works with when there is no last brief;
    // otherwise the lines below could not be compared.
    const FactPack pack = FactPack::build(input, FactPack::Window::last24Hours(), 100000);

    ASSERT_EQ(kindsOf(plan), (QList<Kind>{Kind::needsAttention, Kind::yourDay, Kind::overnight, Kind::openWork,
                                         Kind::progress}));
    EXPECT_EQ(plan.chapterIDs(), (QStringList{q("needsAttention"), q("yourDay"), q("overnight"), q("openWork"),
                                              q("progress")}));
    const QStringList attention = BriefPlan::lines(BriefPlan::PackSection::attention, pack);
    const QStringList failures = BriefPlan::lines(BriefPlan::PackSection::failures, pack);
    // The two sizes are pinned first, because the next check depends on them: a chapter takes
    // eight lines, so six attention lines leave room for two of the four failures.
    ASSERT_EQ(attention.size(), 6);
    ASSERT_EQ(failures.size(), 4);
    EXPECT_EQ(plan.chapters[0].facts, attention + failures.first(2));
    EXPECT_EQ(plan.chapters[0].title, u"Needs attention");
    EXPECT_EQ(plan.chapters[2].title, u"Overnight");
    // Session lines follow the task lines in this chapter, which is why the last fact is the one
    // about Launch.
    EXPECT_EQ(plan.chapters[3].facts, BriefPlan::lines(BriefPlan::PackSection::openWork, pack)
                                          + BriefPlan::lines(BriefPlan::PackSection::sessions, pack));
    EXPECT_TRUE(plan.chapters[3].facts.last().contains(u"Launch"));
    // Eight open tasks are the six waiting, the running and the queued one; the four failed ones
    // do not count.
    EXPECT_EQ(plan.chapters[4].facts, (QStringList{q("- 1 task run completed successfully in the last 24 hours"),
                                                   q("- 8 tasks still open")}));
    // The budget is shared out among the kinds the plan really has, so the expected words are
    // worked out from the same list.
    const QMap<Kind, int> words = BriefBudget::standard().allocate(kindsOf(plan));
    for (const BriefPlan::Chapter& chapter : plan.chapters)
        EXPECT_EQ(chapter.wordBudget, words.value(chapter.type)) << chapter.id().toStdString();

    EXPECT_EQ(plan.situation, BriefPlan::lines(BriefPlan::PackSection::now, pack));
    EXPECT_EQ(plan.periodStart, kNow.addingSeconds(-24 * 3600));
    EXPECT_EQ(plan.periodEnd, kNow);
    EXPECT_EQ(plan.windowLabel, u"the last 24 hours");
    EXPECT_TRUE(plan.continuity.isEmpty());
    // Dropping failures at the chapter's line limit does not count as truncation; the flag tells
    // of a pack that was cut to its size limit.
    EXPECT_FALSE(plan.truncated);
    // The two failed tasks past the chapter's eight lines leave their references behind.
    EXPECT_FALSE(tokensOf(plan).contains(u"#00000022"));
    // Failure 0x21 is two minutes old and still fits, while 0x22, at three minutes, does not.
    EXPECT_TRUE(tokensOf(plan).contains(u"#00000021"));
    EXPECT_TRUE(tokensOf(plan).contains(u"#00000050"));
    // The lookup gives an optional: a copy equal to the chapter here, and nothing for a kind that
    // the plan lacks.
    EXPECT_EQ(plan.chapterOfKind(Kind::openWork), plan.chapters[3]);
    EXPECT_FALSE(plan.chapterOfKind(Kind::topic));
}

TEST(BriefPlan, theShortBudgetKeepsThreeChaptersAndOnlyTheirReferences)
{
    const EnglishLocale english;
    const BriefPlan plan = BriefPlan::make(fullInput(), std::nullopt, 100000, BriefBudget::shortBrief());
    // Three of the five chapters of the standard plan remain, the first three in display order.
    EXPECT_EQ(kindsOf(plan), (QList<Kind>{Kind::needsAttention, Kind::yourDay, Kind::overnight}));
    const QStringList tokens = tokensOf(plan);
    EXPECT_TRUE(tokens.contains(u"#00000033"));
    // Only in the dropped open-work chapter.
    EXPECT_FALSE(tokens.contains(u"#00000030"));
    EXPECT_FALSE(tokens.contains(u"#00000050"));

    // Nothing to say: no chapters, the rest as usual.
    const BriefPlan empty = BriefPlan::make(emptyInput(), std::nullopt, 100000, BriefBudget::standard());
    EXPECT_TRUE(empty.chapters.isEmpty());
    EXPECT_TRUE(empty.references.isEmpty());
    EXPECT_EQ(empty.windowLabel, u"the last 24 hours");
    EXPECT_FALSE(empty.situation.isEmpty());
    // A pack cut to nothing leaves only the progress, which is counted from the input itself.
    const BriefPlan cut = BriefPlan::make(fullInput(), std::nullopt, 0, BriefBudget::standard());
    // One successful run and eight open tasks are still counted at a size limit of 0, as they do
    // not pass through the pack.
    EXPECT_EQ(kindsOf(cut), QList<Kind>{Kind::progress});
    EXPECT_TRUE(cut.situation.isEmpty());
    EXPECT_TRUE(cut.truncated);
}

TEST(BriefPlan, titlesTheActivityChapterByTheHourInTheInputsZone)
{
    const QTimeZone york("America/New_York");
    // Hides the fixture's function of the same name, so the times below are wall-clock times in
    // New York.
    const auto at = [&](int hour, int minute) {
        return Date::fromDateTime(QDateTime(QDate(2026, 1, 15), QTime(hour, minute), york));
    };
    Brief last;
    // Even a failed last brief changes the title, unlike the carry-over, which takes a ready one.
    last.status = Brief::Status::failed;
    // New York is five hours behind UTC in January, so the first two rows would change titles if
    // the hour were read in UTC. The third shows that noon itself no longer belongs to the
    // morning.
    const struct {
        Date now;
        std::optional<Brief> last;
        const char* title;
    } cases[] = {
        {at(7, 30), std::nullopt, "Overnight"},          // 12:30 UTC
        {at(4, 59), std::nullopt, "Recent activity"},    // 09:59 UTC
        {at(12, 0), std::nullopt, "Recent activity"},
        {at(7, 30), last, "Since your last brief"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(BriefPlan::activityTitle(entry.last, entry.now, york), q(entry.title)) << entry.title;
}

TEST(BriefPlan, countsProgressWithinTheWindow)
{
    const FactPack::Window window = FactPack::Window::last24Hours();
    const Date start = kNow.addingSeconds(-24 * 3600);
    const auto progress = [&](QList<WorkerEvent> events, QList<WorkTask> tasks, std::optional<double> cost,
                              qint64 tokens = 0) {
        FactPack::Input input = emptyInput();
        input.events = std::move(events);
        input.tasks = std::move(tasks);
        input.todayCostUSD = cost;
        // With no tokens the input gets no stats at all. Splitting the number, 1234 into 1233 in
        // and 1 out, shows that both directions are added up.
        if (tokens > 0) {
            WorkerRuntimeStats stats;
            stats.sessionUsage.inputTokens = tokens - 1;
            stats.sessionUsage.outputTokens = 1;
            input.runtimeStats.insert(WorkerID(uuid(1)), stats);
        }
        return BriefPlan::progressFacts(input, window);
    };
    // Draft, waiting and running count as open and make three; the cancelled task does not.
    const QList<WorkTask> threeOpen{task(q("a"), WorkTaskStatus::draft, 1), task(q("b"), WorkTaskStatus::waiting, 2),
                                    task(q("c"), WorkTaskStatus::running, 3),
                                    task(q("d"), WorkTaskStatus::cancelled, 4)};

    // The window includes its first second: the success at start counts, the one a second earlier
    // does not, and the failed run at kNow is no success. That leaves one run.
    EXPECT_EQ(progress({event(1, WorkerEventKind::finishedTask(true), start),
                        event(1, WorkerEventKind::finishedTask(false), kNow),
                        event(1, WorkerEventKind::finishedTask(true), start.addingSeconds(-1))},
                       threeOpen, 4.4, 1234),
              (QStringList{q("- 1 task run completed successfully in the last 24 hours"), q("- 3 tasks still open"),
                           q("- 1234 tokens used across all workers this session"), q("- $4.40 spent today")}));
    // The same bounds hold for done tasks, so two of three count. A cost of 0.0 and no open tasks
    // add no lines.
    EXPECT_EQ(progress({}, {task(q("d"), WorkTaskStatus::done, 1, start), task(q("e"), WorkTaskStatus::done, 2, kNow),
                            task(q("old"), WorkTaskStatus::done, 3, start.addingSeconds(-1))},
                       0.0),
              (QStringList{q("- 2 tasks moved to done in the last 24 hours")}));
    // Open tasks, cost and tokens alone make no progress; without something finished in the window
    // the list stays empty.
    EXPECT_TRUE(progress({}, threeOpen, 4.4, 10).isEmpty());
}

TEST(BriefPlan, carriesOverOnlyAReadyBrief)
{
    Brief last;
    last.status = Brief::Status::ready;
    last.headline = q("Two things.");
    QString long50;
    for (int n = 0; n < 50; ++n)
        long50 += q("w ");
    // The chapter with an empty summary is left out of the carry-over, so a headline and three
    // chapters give three lines.
    last.chapters = {BriefChapter{randomUuid(), Kind::needsAttention, q("Needs attention"), long50, {}},
                     BriefChapter{randomUuid(), Kind::overnight, q("Overnight"), q(""), {}},
                     BriefChapter{randomUuid(), Kind::progress, q("Progress"), q("Good."), {}}};
    EXPECT_EQ(BriefPlan::continuityFrom(last),
              (QStringList{q("Two things."), q("Needs attention: ") + BriefText::clipped(long50, 40),
                           q("Progress: Good.")}));
    // Forty words of the clipped summary and the two of the title before it.
    EXPECT_EQ(BriefText::wordCount(BriefPlan::continuityFrom(last)[1]), 42);
    last.status = Brief::Status::quiet;
    EXPECT_TRUE(BriefPlan::continuityFrom(last).isEmpty());
    EXPECT_TRUE(BriefPlan::continuityFrom(std::nullopt).isEmpty());

    // A last brief gives the window from it and its continuity.
    last.status = Brief::Status::ready;
    // Three hours back, which is the number that the window label has to show.
    last.generatedAt = kNow.addingSeconds(-3 * 3600);
    const BriefPlan plan = BriefPlan::make(fullInput(), last, 100000, BriefBudget::standard());
    EXPECT_EQ(plan.windowLabel, u"the 3 hours since your last brief");
    EXPECT_EQ(plan.continuity.size(), 3);
    EXPECT_EQ(plan.chapterOfKind(Kind::overnight)->title, u"Since your last brief");
}

} // namespace
} // namespace quillmar
