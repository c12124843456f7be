// The fact pack's ten sections, each from small inputs to its lines and omitted count, and one
// whole pack of a small fleet.

#include "models/Brief/FactPack.h"

#include "FactPackFixture.h"
#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

namespace quillmar::tests::factpack {
namespace {

// Builds whole packs from small inputs and checks the lines, omitted counts and references that
// come out. Most tests go through written(), which picks one section by the start of its title, so
// they depend on the public build and not on any section's own code. Inputs start from
// emptyInput() and add just the records a case needs, with times counted from the fixed kNow. The
// last test instead compares the full text of one fleet under an ordinary budget, which also fixes
// the order and headings of the sections.
struct Written {
    QStringList lines;
    // Stays at -1 when no title matched, so a check for 0 also proves that the section was
    // present.
    qint64 omitted = -1;
    QStringList references;
};

// The section whose title begins with `title`, from an unlimited budget.
Written written(const FactPack::Input& input, const QString& title,
                const FactPack::Window& window = FactPack::Window::last24Hours())
{
    // With the budget out of play, an omitted count reflects the section's own limit on lines.
    const FactPack pack = FactPack::build(input, window, 1'000'000);
    Written out;
    for (const FactPack::Section& section : pack.sections) {
        // A prefix suffices because some titles go on with the window's wording, as in "ACTIVITY
        // IN THE LAST 24 HOURS". The loop does not stop at a match, so a prefix shared by two
        // titles would return the later section.
        if (section.title.startsWith(title)) {
            out.lines = section.lines;
            out.omitted = section.omitted;
        }
    }
    // References belong to the pack as a whole, so this list also holds those that other sections
    // brought in.
    for (const FactPack::Reference& reference : pack.references)
        out.references.append(reference.token + u' ' + reference.label);
    return out;
}

QString dash()
{
    return q(" \u2014 ");
}

// GoogleTest makes a new fixture object for each test, so the English locale is set before the
// body runs and the former default returns afterwards. Dates and schedule wording in the expected
// lines depend on it.
class FactPackSections : public ::testing::Test {
    EnglishLocale m_english;
};

TEST_F(FactPackSections, nowHasThreeLinesForAnEmptyFleet)
{
    const Written now = written(emptyInput(), q("NOW"));
    // These three lines are unconditional. Machines, workers, sessions, tasks, approvals, spend
    // and tokens get no line when there is nothing to report, rather than a zero.
    EXPECT_EQ(now.lines, (QStringList{q("- time: Mar 2, 2026, 10:30\u202fAM (Europe/Berlin)"),
                                      q("- window covered by these facts: the last 24 hours"),
                                      q("- computer link: not connected right now")}));
    EXPECT_EQ(now.omitted, 0);
}

TEST_F(FactPackSections, nowCountsTheFleet)
{
    FactPack::Input input = emptyInput();
    input.linkConnected = true;
    // Given out of order on purpose: the line sorts names with upper case first, giving Beta,
    // alpha, zeta.
    input.machineNames = {q("zeta"), q("alpha"), q("Beta")};
    input.workers = {worker(q("a"), WorkerStatus::working, 1), worker(q("b"), WorkerStatus::error, 2),
                     worker(q("c"), WorkerStatus::working, 3)};
    input.sessions = {session(q("s"), WorkSessionStatus::active, 10), session(q("t"), WorkSessionStatus::paused, 11)};
    // Indices 0 to 19 are queued and 20 to 29 done, which makes 30 known and 20 not finished.
    for (quint32 i = 0; i < 30; ++i)
        input.tasks.append(task(q("t"), i < 20 ? WorkTaskStatus::queued : WorkTaskStatus::done, 100 + i));
    input.pendingApprovalCount = 2;
    input.todayCostUSD = 12.3;
    WorkerRuntimeStats known;
    known.sessionUsage.inputTokens = 100;
    known.sessionUsage.outputTokens = 20;
    WorkerRuntimeStats gone;
    gone.sessionUsage.inputTokens = 5;
    // The second entry belongs to a worker that is not in the input. Its 5 tokens still count, so
    // the total is 100 + 20 + 5 = 125.
    input.runtimeStats = {{input.workers[0].id, known}, {WorkerID(uuid(99)), gone}};
    const Written now = written(input, q("NOW"));
    // The time and window lines are skipped, as the empty fleet covers them. Within the workers
    // line the states follow their priority, error before working, and not the input order.
    EXPECT_EQ(now.lines.mid(2), (QStringList{q("- computer link: connected"), q("- machines: Beta, alpha, zeta"),
                                             q("- workers: 3 total (1 error, 2 working)"),
                                             q("- sessions: 2 total, 1 active"), q("- tasks: 30 known, 20 not finished"),
                                             q("- approvals waiting on the user: 2"), q("- spend today: $12.30"),
                                             q("- tokens this session across all workers: 125")}));

    // An unknown cost and a cost of exactly zero both drop the line. The test is on the amount
    // before rounding, so 0.004 still prints, as $0.00.
    const struct {
        std::optional<double> cost;
        const char* line;
    } spends[] = {{std::nullopt, nullptr}, {0.0, nullptr}, {4.4, "- spend today: $4.40"}, {0.004, "- spend today: $0.00"}};
    for (const auto& spend : spends) {
        FactPack::Input alone = emptyInput();
        alone.todayCostUSD = spend.cost;
        const QStringList lines = written(alone, q("NOW")).lines;
        // Three is the size of the empty fleet's section; a spend adds one line, which comes last
        // because there are no token stats.
        EXPECT_EQ(lines.size(), spend.line ? 4 : 3);
        if (spend.line) {
            EXPECT_EQ(lines.last(), q(spend.line));
        }
    }
}

TEST_F(FactPackSections, attentionSharesTwelveLinesAmongItsGroups)
{
    FactPack::Input input = emptyInput();
    input.pendingApprovalCount = 5;
    // All pending approvals share one line that carries their number, so five of them use up one
    // place and leave nothing omitted.
    EXPECT_EQ(written(input, q("NEEDS ATTENTION")).lines, QStringList{q("- 5 approvals waiting for a decision")});
    EXPECT_EQ(written(input, q("NEEDS ATTENTION")).omitted, 0);
    input.pendingApprovalCount = 1;
    EXPECT_EQ(written(input, q("NEEDS ATTENTION")).lines, QStringList{q("- 1 approval waiting for a decision")});

    // The groups offer 1 approval line, 9 blocked workers, 3 waiting tasks and 2 overdue ones, 15
    // in all for 12 places.
    input.pendingApprovalCount = 2;
    for (quint32 i = 0; i < 9; ++i)
        input.workers.append(worker(q("w") + QString::number(i), WorkerStatus::waitingApproval, 1 + i));
    // The ages run 0, 1 and 2 minutes, so newest first keeps wait0, wait1, wait2. Ids 20 and 21
    // print in hexadecimal as 14 and 15.
    for (quint32 i = 0; i < 3; ++i)
        input.tasks.append(task(q("wait") + QString::number(i), WorkTaskStatus::waiting, 20 + i, minutesAgo(i)));
    for (quint32 i = 0; i < 2; ++i)
        input.tasks.append(task(q("late"), WorkTaskStatus::queued, 30 + i, kNow, at(minutesAgo(60))));
    const Written attention = written(input, q("NEEDS ATTENTION"));
    ASSERT_EQ(attention.lines.size(), 12);
    // Groups are filled in order, so the cut falls at the end: wait2 and both overdue tasks are
    // left out, 3 lines.
    EXPECT_EQ(attention.omitted, 3);
    EXPECT_EQ(attention.lines[1], q("- worker w0 #00000001 is blocked: waitingApproval"));
    EXPECT_EQ(attention.lines[10],
              q("- task \"wait0\" #00000014 is waiting (blocked on a human, a dependency, or a failed step)"));
    EXPECT_EQ(attention.lines[11].left(25), q("- task \"wait1\" #00000015 "));
}

TEST_F(FactPackSections, aWaitingOverdueTaskIsListedTwiceWithOneReference)
{
    FactPack::Input input = emptyInput();
    // Waiting and also due 90 minutes before 10:30, so it belongs to two groups. The quotes and
    // the line break in the name test how it is written.
    input.tasks = {task(q("Say \"hi\"\nthen"), WorkTaskStatus::waiting, 0x42, kNow, at(minutesAgo(90)))};
    const Written attention = written(input, q("NEEDS ATTENTION"));
    // The line break turns into a space but the inner quotes stay unescaped. Being in one group
    // does not keep the task out of the other.
    EXPECT_EQ(attention.lines,
              (QStringList{q("- task \"Say \"hi\" then\" #00000042 is waiting (blocked on a human, a dependency, or a "
                             "failed step)"),
                           q("- task \"Say \"hi\" then\" #00000042 was due Mar 2, 2026, 9:00\u202fAM and has not finished")}));
    // Two lines cite the task, yet it has one reference. The label keeps the raw name with its
    // line break, unlike the lines.
    EXPECT_EQ(attention.references, QStringList{q("#00000042 Say \"hi\"\nthen")});
}

TEST_F(FactPackSections, howYouWorkKeepsTheLastTwelveFacts)
{
    FactPack::Input input = emptyInput();
    // Facts 3 and 9 are nothing but white space, and the rest carry stray space at both ends,
    // which the lines must lose.
    for (int i = 0; i < 15; ++i)
        input.memoryFacts.append(i == 3 ? q("  ") : i == 9 ? q("\n") : q(" fact ") + QString::number(i) + u'\n');
    const Written facts = written(input, q("HOW YOU WORK"));
    QStringList expected;
    for (int i = 0; i < 15; ++i) {
        if (i != 3 && i != 9)
            expected.append(q("- fact ") + QString::number(i));
    }
    // Thirteen facts remain once the blank ones are gone, and the last twelve are kept, so "fact
    // 0" is the one dropped.
    EXPECT_EQ(facts.lines, expected.mid(1));
    // Blank facts are not counted as omitted; otherwise this would be 3.
    EXPECT_EQ(facts.omitted, 1);
}

TEST_F(FactPackSections, failuresListTasksWorkersAndEvents)
{
    FactPack::Input input = emptyInput();
    input.workers = {worker(q("Bo"), WorkerStatus::error, 2)};
    WorkTask plain = task(q("Plain"), WorkTaskStatus::failed, 0x10, minutesAgo(30));
    // With no error text the line ends at its date, without a dangling dash.
    plain.error = QString();
    WorkTask detailed = task(q("Detailed"), WorkTaskStatus::failed, 0x11, minutesAgo(10));
    // Error text goes through the same white space folding as other free text and appears as "disk
    // full again".
    detailed.error = q("disk\nfull   again");
    detailed.workerID = WorkerID(uuid(2));
    WorkTask orphan = task(q("Orphan"), WorkTaskStatus::failed, 0x12, minutesAgo(60));
    // Nobody in the input has this id. The line then leaves the worker out altogether, and no
    // reference is made for it.
    orphan.workerID = WorkerID(uuid(0x77));
    input.tasks = {plain, detailed, orphan};
    // The first two events are failures, while the successful finish must stay out of this section
    // and turn up under activity.
    input.events = {event(2, WorkerEventKind::finishedTask(false, q("tests red")), minutesAgo(5)),
                    event(0x88, WorkerEventKind::error(q("boom")), minutesAgo(6)),
                    event(2, WorkerEventKind::finishedTask(true, q("all green")), minutesAgo(7))};
    const Written failures = written(input, q("FAILURES"));
    // Three groups follow one another: failed tasks by latest update (10, 30, 60 minutes ago),
    // then workers in an error state, then failure events, newest first.
    EXPECT_EQ(failures.lines,
              (QStringList{q("- task \"Detailed\" #00000011 FAILED at Mar 2, 2026, 10:20\u202fAM") + dash()
                               + q("disk full again (worker Bo #00000002)"),
                           q("- task \"Plain\" #00000010 FAILED at Mar 2, 2026, 10:00\u202fAM"),
                           q("- task \"Orphan\" #00000012 FAILED at Mar 2, 2026, 9:30\u202fAM"),
                           q("- worker Bo #00000002 is in an error state (runtime claude)"),
                           q("- Mar 2, 2026, 10:25\u202fAM Bo #00000002 finished a task UNSUCCESSFULLY") + dash()
                               + q("tests red"),
                           q("- Mar 2, 2026, 10:24\u202fAM a worker #00000088 reported an error: boom")}));
    EXPECT_EQ(failures.omitted, 0);
    // An event is treated differently from a task here: its unknown worker is called "a worker"
    // and still gets a reference, since the line prints its token.
    EXPECT_TRUE(failures.references.contains(q("#00000088 a worker")));
    EXPECT_FALSE(failures.references.join(u' ').contains(q("#00000077")));
    // Only the successful finish is activity.
    EXPECT_EQ(written(input, q("ACTIVITY IN")).lines,
              QStringList{q("- Mar 2, 2026, 10:23\u202fAM Bo finished a task") + dash() + q("all green #00000002")});

    // These are newer than the three earlier failures, so they take all twelve places.
    for (quint32 i = 0; i < 12; ++i)
        input.tasks.append(task(q("more"), WorkTaskStatus::failed, 0x100 + i, minutesAgo(1)));
    const Written crowded = written(input, q("FAILURES"));
    EXPECT_EQ(crowded.lines.size(), 12);
    // Left out are the 3 older tasks, the 1 worker in error and the 2 failure events. Groups that
    // never got a place are counted too.
    EXPECT_EQ(crowded.omitted, 3 + 1 + 2);
}

TEST_F(FactPackSections, activityWordsEachKindAndCountsPastTwelve)
{
    using K = WorkerEventKind;
    // A null wording marks a kind that activity must not show. Progress is passed over there, and
    // an unsuccessful finish is listed under failures instead. The review rows cover both "1
    // issue" and the plural for 0.
    const struct {
        WorkerEventKind kind;
        const char* wording;
    } cases[] = {
        {K::startedTask(q("Fix\nthe  bug")), " started \"Fix the bug\""},
        {K::finishedTask(true), " finished a task"},
        {K::needsApproval(QUuid()), " asked for approval"},
        {K::needsClarification(q("Which branch?")), " asked: Which branch?"},
        {K::reviewComplete(1), " completed a review with 1 issue"},
        {K::reviewComplete(0), " completed a review with 0 issues"},
        {K::paused(), " paused"},
        {K::resumed(), " resumed"},
        {K::progress(50), nullptr},
        {K::finishedTask(false), nullptr},
    };
    for (const auto& c : cases) {
        // One event to a pack, so a kind that should be silent has to leave the section empty.
        FactPack::Input input = emptyInput();
        input.workers = {worker(q("Ada"), WorkerStatus::working, 1)};
        input.events = {event(1, c.kind, minutesAgo(1))};
        const Written activity = written(input, q("ACTIVITY IN THE LAST 24 HOURS"));
        if (c.wording) {
            EXPECT_EQ(activity.lines, QStringList{q("- Mar 2, 2026, 10:29\u202fAM Ada") + q(c.wording) + q(" #00000001")});
        } else {
            EXPECT_TRUE(activity.lines.isEmpty()) << activity.lines.join(u'|').toStdString();
        }
        // Holds for the silent kinds as well: an event the section does not report is not an
        // omitted line.
        EXPECT_EQ(activity.omitted, 0);
    }

    FactPack::Input busy = emptyInput();
    // The pauses fill the section while an equal number of progress events, at the same minutes,
    // must neither take places nor be counted.
    for (int i = 0; i < 30; ++i) {
        busy.events.append(event(1, K::paused(), minutesAgo(i)));
        busy.events.append(event(1, K::progress(i), minutesAgo(i)));
    }
    // One minute past the window's end. If it got in, it would be the newest and stand first with
    // 10:31.
    busy.events.append(event(1, K::paused(), kNow.addingSeconds(60)));
    const Written activity = written(busy, q("ACTIVITY IN"));
    ASSERT_EQ(activity.lines.size(), 12);
    // 30 pauses less the 12 shown. Counting progress events or the future pause would give a
    // higher number.
    EXPECT_EQ(activity.omitted, 18);
    // No workers were put in this input, so the wording falls back to "a worker" while the token
    // still names the id.
    EXPECT_EQ(activity.lines[0], q("- Mar 2, 2026, 10:30\u202fAM a worker paused #00000001"));
}

TEST_F(FactPackSections, openWorkAndUpcoming)
{
    FactPack::Input input = emptyInput();
    input.sessions = {session(q("Launch"), WorkSessionStatus::active, 0x50)};
    // The past `at`, 100 hours back, must not hide the rule's next run. It is 15:00 in Kolkata
    // now, so the next 09:00 there falls on March 3, which is 4:30 AM in Berlin.
    WorkTask daily = task(q("Daily"), WorkTaskStatus::queued, 0x60, minutesAgo(5),
                          every(ScheduleSpec::daily(9, 0), q("Asia/Kolkata"), minutesAgo(6000)));
    daily.sessionID = input.sessions[0].id;
    // Edge and Later lie on either side of the seven-day bound: 604'800 seconds is exactly a week
    // and is included, one second more is not. Now is due at this very moment and so is not
    // upcoming.
    input.tasks = {
        daily,
        task(q("Waiting"), WorkTaskStatus::waiting, 0x61, kNow, at(kNow.addingSeconds(7200))),
        task(q("Edge"), WorkTaskStatus::running, 0x62, minutesAgo(50), at(kNow.addingSeconds(604'800))),
        task(q("Now"), WorkTaskStatus::queued, 0x63, minutesAgo(60), at(kNow)),
        task(q("Later"), WorkTaskStatus::queued, 0x64, minutesAgo(70), at(kNow.addingSeconds(604'801))),
        task(q("Every"), WorkTaskStatus::queued, 0x65, minutesAgo(80), every(ScheduleSpec::interval(60))),
        task(q("Empty"), WorkTaskStatus::queued, 0x66, minutesAgo(90), TaskSchedule{}),
        task(q("Lost zone"), WorkTaskStatus::draft, 0x67, minutesAgo(100),
             every(ScheduleSpec::daily(12, 0), q("Mars/Olympus"))),
        task(q("Done"), WorkTaskStatus::done, 0x68, kNow, at(kNow.addingSeconds(60))),
    };
    const Written open = written(input, q("OPEN WORK"));
    // Nine tasks less Waiting and Done. Waiting ones are reported under attention instead, though
    // they can still be upcoming.
    ASSERT_EQ(open.lines.size(), 7);
    EXPECT_EQ(open.omitted, 0);
    // Edge leads because it is running, although Daily was updated more recently. The queued tasks
    // follow by age, and the draft comes last.
    EXPECT_TRUE(open.lines[0].startsWith(q("- \"Edge\" #00000062") + dash() + q("running, ")));
    EXPECT_TRUE(open.lines[1].startsWith(q("- \"Daily\" #00000060") + dash() + q("queued, Every day")));
    EXPECT_TRUE(open.lines[1].endsWith(q(", in session \"Launch\" #00000050")));
    // A schedule with neither a time nor a rule adds no words after the status.
    EXPECT_EQ(open.lines[5], q("- \"Empty\" #00000066") + dash() + q("queued"));

    const Written upcoming = written(input, q("UPCOMING (NEXT 7 DAYS)"));
    // Waiting, Daily, Edge and Lost zone. Every has an interval rule but no `at` to count from,
    // and it gets no line.
    ASSERT_EQ(upcoming.lines.size(), 4) << upcoming.lines.join(u'\n').toStdString();
    // Tasks outside the week or without a next run are not candidates, so they do not count as
    // omitted.
    EXPECT_EQ(upcoming.omitted, 0);
    // An unknown zone reads in the system's, which this test does not pin: a daily rule still
    // falls within the week, somewhere among the others.
    QStringList known = upcoming.lines;
    // removeIf returns how many lines it took out, so this both proves that the task is listed
    // once and leaves the lines whose order can be fixed.
    EXPECT_EQ(known.removeIf([](const QString& line) { return line.endsWith(q("\"Lost zone\" #00000067")); }), 1);
    EXPECT_EQ(known, (QStringList{q("- Mar 2, 2026, 12:30\u202fPM") + dash() + q("\"Waiting\" #00000061"),
                                  // 09:00 in Kolkata, whatever the schedule's past `at`.
                                  q("- Mar 3, 2026, 4:30\u202fAM") + dash() + q("\"Daily\" #00000060"),
                                  q("- Mar 9, 2026, 10:30\u202fAM") + dash() + q("\"Edge\" #00000062")}));
}

TEST_F(FactPackSections, sessionsCountTheirTasksAndWorkers)
{
    FactPack::Input input = emptyInput();
    input.sessions = {session(q("Old"), WorkSessionStatus::archived, 1, minutesAgo(1)),
                      session(q("Main"), WorkSessionStatus::active, 2, minutesAgo(600)),
                      session(q("Side"), WorkSessionStatus::paused, 3, minutesAgo(30))};
    // Neither worker exists in the input; the number shown is the length of the session's own
    // list.
    input.sessions[1].workerIDs = {WorkerID(uuid(8)), WorkerID(uuid(9))};
    for (quint32 i = 0; i < 4; ++i) {
        WorkTask each = task(q("t"), WorkTaskStatus::queued, 100 + i);
        // The first task goes to Old and the other three to Main, while Side gets none.
        each.sessionID = input.sessions[i == 0 ? 0 : 1].id;
        input.tasks.append(each);
    }
    // Main is first for being active, despite being the longest untouched. A count of zero is left
    // out, as in Side's line. The word for tasks follows the number, while "worker(s)" is fixed.
    EXPECT_EQ(written(input, q("SESSIONS")).lines,
              (QStringList{q("- \"Main\" #00000002") + dash()
                               + q("active, 3 tasks, 2 worker(s), last active Mar 2, 2026, 12:30\u202fAM"),
                           q("- \"Old\" #00000001") + dash() + q("archived, 1 task, last active Mar 2, 2026, 10:29\u202fAM"),
                           q("- \"Side\" #00000003") + dash() + q("paused, last active Mar 2, 2026, 10:00\u202fAM")}));
}

TEST_F(FactPackSections, workersShowTheirUsage)
{
    // The context share is rounded to a whole percent: 1'000 of 200'000 is 0.5% and shows as 1%,
    // 999 falls just short and shows as 0%. It is not capped, so 240'000 gives 120%. A maximum
    // that is zero or unknown drops the part, which also avoids dividing by zero. Zero tokens and
    // zero cost drop theirs separately.
    const struct {
        qint64 input;
        double cost;
        std::optional<qint64> used;
        std::optional<qint64> max;
        const char* tail;
    } cases[] = {
        {0, 0, std::nullopt, std::nullopt, ""},
        {10, 4.4, 1'000, 200'000, ", 10 tokens this session, $4.40, context 1% full"},
        {0, 12.3, 999, 200'000, ", $12.30, context 0% full"},
        {0, 0, 150'000, 200'000, ", context 75% full"},
        {0, 0, 240'000, 200'000, ", context 120% full"},
        {0, 0, 5, 0, ""},
        {0, 0, 5, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        FactPack::Input input = emptyInput();
        input.workers = {worker(q("Ada"), WorkerStatus::working, 1)};
        WorkerRuntimeStats stats;
        stats.sessionUsage.inputTokens = c.input;
        stats.sessionUsage.costUSD = c.cost;
        stats.contextUsedTokens = c.used;
        stats.contextMaxTokens = c.max;
        // Stats are joined to a worker by id, so the key must be the one the worker record
        // carries.
        input.runtimeStats.insert(input.workers[0].id, stats);
        EXPECT_EQ(written(input, q("WORKERS")).lines,
                  QStringList{q("- Ada #00000001") + dash() + q("working, runtime claude") + q(c.tail)});
    }

    FactPack::Input many = emptyInput();
    // Added first but offline, so it must move behind the twelve idle workers and become the one
    // that does not fit.
    many.workers.append(worker(q("Away"), WorkerStatus::offline, 50));
    for (quint32 i = 0; i < 12; ++i)
        many.workers.append(worker(q("w") + QString::number(i), WorkerStatus::idle, 1 + i));
    const Written workers = written(many, q("WORKERS"));
    EXPECT_EQ(workers.lines.size(), 12);
    EXPECT_EQ(workers.omitted, 1);
    EXPECT_FALSE(workers.lines.join(u'\n').contains(q("Away")));
}

TEST_F(FactPackSections, solutionsListUpToSixJobs)
{
    FactPack::Input input = emptyInput();
    // "Deploys" has the lower id and comes second, and the output puts it first. Its eight jobs go
    // past the limit of six.
    input.solutions = {{q("2"), q("reports"), {}},
                       {q("1"), q("Deploys"),
                        {q("a"), q("b"), q("c"), q("d"), q("e"), q("f"), q("g"), q("h")}}};
    const Written solutions = written(input, q("INSTALLED SOLUTIONS (JOBS THAT CAN BE RUN)"));
    EXPECT_EQ(solutions.lines, (QStringList{q("- Deploys: a, b, c, d, e, f"), q("- reports: (no jobs)")}));
    // Jobs g and h are cut from the line without a mark and are not counted; omitted refers to
    // whole lines only.
    EXPECT_EQ(solutions.omitted, 0);
    // Solution lines print no token, so there is nothing to refer to.
    EXPECT_TRUE(solutions.references.isEmpty());
}

} // namespace
} // namespace quillmar::tests::factpack

namespace quillmar::tests::factpack {
namespace {

// Makes one fleet in which all ten sections have something to say, with ids chosen so that
// workers, sessions and tasks are easy to tell apart in the text. Changing a value here means
// changing the expected text in the test below.
FactPack::Input goldenFleet()
{
    FactPack::Input input = emptyInput();
    input.linkConnected = true;
    input.machineNames = {q("studio"), q("Build box")};
    input.workers = {worker(q("Ada"), WorkerStatus::waitingApproval, 0xa1), worker(q("Bo"), WorkerStatus::working, 0xb2),
                     worker(q("Cy"), WorkerStatus::error, 0xc3)};
    WorkerRuntimeStats stats;
    // 1200 + 300 gives the 1500 tokens seen under both NOW and WORKERS, and 50'000 of 200'000
    // gives the 25% context.
    stats.sessionUsage.inputTokens = 1200;
    stats.sessionUsage.outputTokens = 300;
    stats.sessionUsage.costUSD = 0.75;
    stats.contextUsedTokens = 50'000;
    stats.contextMaxTokens = 200'000;
    input.runtimeStats.insert(input.workers[1].id, stats);
    input.sessions = {session(q("Launch"), WorkSessionStatus::active, 0x51, minutesAgo(15))};
    input.sessions[0].workerIDs = {input.workers[1].id};
    WorkTask ship = task(q("Ship release"), WorkTaskStatus::running, 0x61, minutesAgo(20));
    ship.sessionID = input.sessions[0].id;
    // Due at 8:30 AM and still waiting, so it shows up twice under attention and not at all under
    // open work.
    WorkTask review = task(q("Review notes"), WorkTaskStatus::waiting, 0x62, minutesAgo(40), at(minutesAgo(120)));
    // Failed tasks count as finished, hence "4 known, 3 not finished" in the text.
    WorkTask broke = task(q("Nightly build"), WorkTaskStatus::failed, 0x63, minutesAgo(300));
    broke.error = q("linker ran out of memory");
    broke.workerID = input.workers[2].id;
    // Weekday 3 comes out as Tuesday. kNow is a Monday, so the next run is the following morning,
    // March 3 at 8:00.
    WorkTask weekly = task(q("Weekly digest"), WorkTaskStatus::queued, 0x64, minutesAgo(1000),
                           every(ScheduleSpec::weekly(3, 8, 0), q("Europe/Berlin")));
    input.tasks = {ship, review, broke, weekly};
    // The list is not in time order. The error goes to the failures section, and the other two are
    // sorted newest first under activity.
    input.events = {event(0xb2, WorkerEventKind::startedTask(q("Ship release")), minutesAgo(20)),
                    event(0xc3, WorkerEventKind::error(q("out of memory")), minutesAgo(300)),
                    event(0xa1, WorkerEventKind::needsApproval(QUuid()), minutesAgo(3))};
    input.solutions = {{q("sol"), q("Reports"), {q("daily summary"), q("cost report")}}};
    input.pendingApprovalCount = 1;
    input.todayCostUSD = 0.75;
    input.memoryFacts = {q("works mornings"), q("prefers short briefs")};
    return input;
}

TEST_F(FactPackSections, aWholePackOfASmallFleet)
{
    // This budget is above what the fleet needs, so nothing is cut and the text can be compared in
    // full.
    const FactPack pack = FactPack::build(goldenFleet(), FactPack::Window::last24Hours(), 12'000);
    EXPECT_FALSE(pack.truncated);
    EXPECT_EQ(pack.sections.size(), 10);
    // "_" marks the narrow no-break space that ICU's US English puts before AM and PM; the
    // schedule's words come from Qt's locale, with a plain space.
    const QString expected = q(R"(## NOW
- time: Mar 2, 2026, 10:30_AM (Europe/Berlin)
- window covered by these facts: the last 24 hours
- computer link: connected
- machines: Build box, studio
- workers: 3 total (1 error, 1 waitingApproval, 1 working)
- sessions: 1 total, 1 active
- tasks: 4 known, 3 not finished
- approvals waiting on the user: 1
- spend today: $0.75
- tokens this session across all workers: 1500

## NEEDS ATTENTION
- 1 approval waiting for a decision
- worker Ada #000000a1 is blocked: waitingApproval
- task "Review notes" #00000062 is waiting (blocked on a human, a dependency, or a failed step)
- task "Review notes" #00000062 was due Mar 2, 2026, 8:30_AM and has not finished

## HOW YOU WORK
- works mornings
- prefers short briefs

## FAILURES
- task "Nightly build" #00000063 FAILED at Mar 2, 2026, 5:30_AM — linker ran out of memory (worker Cy #000000c3)
- worker Cy #000000c3 is in an error state (runtime claude)
- Mar 2, 2026, 5:30_AM Cy #000000c3 reported an error: out of memory

## ACTIVITY IN THE LAST 24 HOURS
- Mar 2, 2026, 10:27_AM Ada asked for approval #000000a1
- Mar 2, 2026, 10:10_AM Bo started "Ship release" #000000b2

## OPEN WORK
- "Ship release" #00000061 — running, in session "Launch" #00000051
- "Weekly digest" #00000064 — queued, Every Tuesday at 8:00 AM

## UPCOMING (NEXT 7 DAYS)
- Mar 3, 2026, 8:00_AM — "Weekly digest" #00000064

## SESSIONS
- "Launch" #00000051 — active, 1 task, 1 worker(s), last active Mar 2, 2026, 10:15_AM

## WORKERS
- Cy #000000c3 — error, runtime claude
- Ada #000000a1 — waitingApproval, runtime claude
- Bo #000000b2 — working, runtime claude, 1500 tokens this session, $0.75, context 25% full

## INSTALLED SOLUTIONS (JOBS THAT CAN BE RUN)
- Reports: daily summary, cost report)").replace(q("_AM"), q("\u202fAM")).replace(q("_PM"), q("\u202fPM"));
    // The whole text is compared, including the blank line between sections and the absence of a
    // line break at the end.
    EXPECT_EQ(pack.text(), expected);
    // Three workers, four tasks and one session. Several are cited in more than one section but
    // counted once.
    EXPECT_EQ(pack.references.size(), 8);
}

} // namespace
} // namespace quillmar::tests::factpack
