/*
 * Checks the verdicts on running steps and the set functions on container names. The first two
 * tests hand ExecutionHygiene::findings candidates whose times are set against a fixed now, and
 * compare verdicts and order, the first one the sentences too. The others call WorkspaceLiveness
 * on small literal sets, the last feeding the result of partition into liveNames. As now is passed
 * in and not read from a clock, limits can be tested to the second.
 */
#include "QuillmarCore/Sessions/ExecutionHygiene.h"
#include "QuillmarCore/Sessions/WorkspaceLiveness.h"
#include "models/Workers/Worker.h"

#include <gtest/gtest.h>

namespace quillmar::sessions::tests {
namespace {

using namespace Qt::StringLiterals;
using ExecutionHygiene::Candidate;
using ExecutionHygiene::Finding;
using ExecutionHygiene::Verdict;

// The expected sentences are spelled out here in full, so a change of wording in the tested code
// must be made here as well.
const QString kDied = u"The worker's container stopped before this step finished."_s;

// Takes whole minutes, rounded down: the table pairs 5399 s with 89, as 90 minutes would need 5400
// s.
QString overBudgetSentence(int minutes)
{
    return u"This step has run %1 minutes past the time its job allows. Let it continue, or stop the worker to "
           u"release the step."_s.arg(minutes);
}

// Rounded down in the same way: 1900 s of quiet is expected to read 31 minutes.
QString silentSentence(int minutes)
{
    return u"No activity for %1 minutes \u2014 the agent may be stuck. Check on it, or stop the worker to release "
           u"this step."_s.arg(minutes);
}

TEST(ExecutionHygiene, EachCandidateGetsTheFirstFittingVerdictAndItsSentence)
{
    const Date now = Date::fromUnixSeconds(1'000'000);
    // Positive values lie in the past and negative ones in the future: ago(-60) is a minute after
    // now.
    const auto ago = [&](double seconds) { return Date::fromUnixSeconds(now.unixSeconds() - seconds); };
    const auto candidate = [&](std::optional<QString> container, std::optional<Date> lastEvent, Date claimed,
                               std::optional<Date> budget = std::nullopt) {
        // Fresh random ids for each candidate let the final comparison show that a finding carries
        // the ids of its own candidate.
        return Candidate{WorkerID::random(), WorkTaskID::random(), std::move(container), lastEvent, claimed, budget};
    };
    struct Case {
        const char* name;
        Candidate candidate;
        // None means that no finding is expected; the sentence is then not looked at.
        std::optional<Verdict> verdict;
        QString sentence;
    };
    // The rows sit on both sides of each limit. A budget ending exactly now is already over, by 0
    // s; 1799 s of quiet gives nothing and 1800 s gives a verdict. The last two rows fit several
    // verdicts at once and fix the order: died, then over budget, then silent.
    const QList<Case> cases{
        {"gone container", candidate(u"qm-a"_s, ago(10), ago(20)), Verdict::died(), kDied},
        {"no container name never dies", candidate(std::nullopt, ago(10), ago(20)), std::nullopt, {}},
        {"container present", candidate(u"qm-b"_s, ago(10), ago(20)), std::nullopt, {}},
        {"budget ends now", candidate(std::nullopt, ago(10), ago(20), now), Verdict::overBudget(0),
         overBudgetSentence(0)},
        {"budget ended 5399 s ago", candidate(std::nullopt, ago(10), ago(6000), ago(5399)),
         Verdict::overBudget(5399), overBudgetSentence(89)},
        {"budget in the future", candidate(std::nullopt, ago(10), ago(20), ago(-60)), std::nullopt, {}},
        {"quiet 1799 s", candidate(std::nullopt, ago(1799), ago(4000)), std::nullopt, {}},
        {"quiet 1800 s", candidate(std::nullopt, ago(1800), ago(4000)), Verdict::silent(1800), silentSentence(30)},
        {"quiet 5399 s", candidate(std::nullopt, ago(5399), ago(6000)), Verdict::silent(5399), silentSentence(89)},
        // Measured from the claim: the event before it does not count.
        {"last event before the claim", candidate(std::nullopt, ago(7200), ago(1000)), std::nullopt, {}},
        {"last event before an old claim", candidate(std::nullopt, ago(7200), ago(1900)), Verdict::silent(1900),
         silentSentence(31)},
        {"no events", candidate(std::nullopt, std::nullopt, ago(2400)), Verdict::silent(2400), silentSentence(40)},
        {"no events, fresh claim", candidate(std::nullopt, std::nullopt, ago(60)), std::nullopt, {}},
        // A clock set back: quiet is negative, so nothing; the claim is older still.
        {"future last event", candidate(std::nullopt, ago(-600), ago(4000)), std::nullopt, {}},
        {"died beats over budget and quiet", candidate(u"qm-a"_s, ago(9000), ago(9000), ago(100)), Verdict::died(),
         kDied},
        {"over budget beats quiet", candidate(std::nullopt, ago(9000), ago(9000), ago(120)), Verdict::overBudget(120),
         overBudgetSentence(2)},
    };
    // Only qm-a is gone, so the row with qm-b shows that having a container name is not enough for
    // a died verdict.
    const QSet<QString> gone{u"qm-a"_s};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One candidate per call, so that no row can influence another; the trace above names the
        // row in a failure message.
        const QList<Finding> found = ExecutionHygiene::findings({c.candidate}, gone, now, ExecutionHygiene::quietThreshold);
        if (!c.verdict) {
            EXPECT_TRUE(found.isEmpty());
            continue;
        }
        // An assertion, not an expectation, because the next line reads the first element. If it
        // fails, the test ends and the remaining rows are not run.
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0], (Finding{c.candidate.workerID, c.candidate.taskID, *c.verdict, c.sentence}));
    }
}

TEST(ExecutionHygiene, FindingsKeepCandidateOrderAndSkipHealthySteps)
{
    const Date now = Date::fromUnixSeconds(50'000);
    // With no event, quiet runs from the claim: 50000 less 40000 gives the 10000 s expected below.
    const Candidate quiet{WorkerID::random(), WorkTaskID::random(), std::nullopt, std::nullopt,
                          Date::fromUnixSeconds(40'000), std::nullopt};
    // Its container is not among the gone ones, and its claim and last event are at now, so no
    // verdict fits.
    const Candidate healthy{WorkerID::random(), WorkTaskID::random(), u"qm-up"_s, now, now, std::nullopt};
    const Candidate died{WorkerID::random(), WorkTaskID::random(), u"qm-down"_s, now, now, std::nullopt};
    // A gone container that no candidate names yields no finding.
    EXPECT_TRUE(ExecutionHygiene::findings({}, {u"qm-down"_s}, now, 1800).isEmpty());

    // The healthy step stands between the other two, so the result shows both that it is skipped
    // and that the order of the rest is kept.
    const QList<Finding> found = ExecutionHygiene::findings({quiet, healthy, died}, {u"qm-down"_s}, now, 1800);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].taskID, quiet.taskID);
    EXPECT_EQ(found[0].verdict, Verdict::silent(10'000));
    EXPECT_EQ(found[1].taskID, died.taskID);
    EXPECT_EQ(found[1].verdict, Verdict::died());
}

TEST(WorkspaceLiveness, OrphansAreListedNamesNeitherOwnedNorProtected)
{
    const QSet<QString> listing{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    // a drops out as owned and c as protected; z is owned but not listed, so it must not appear.
    EXPECT_EQ(WorkspaceLiveness::orphans(listing, QSet<QString>{u"a"_s, u"z"_s}, {u"c"_s}),
              (QSet<QString>{u"b"_s, u"d"_s}));
    // Unknown ownership never leads to a verdict, whatever the listing holds.
    EXPECT_TRUE(WorkspaceLiveness::orphans(listing, std::nullopt, {}).isEmpty());
    // An empty owned set is a known answer, unlike none: nobody owns anything, so the whole
    // listing is orphaned.
    EXPECT_EQ(WorkspaceLiveness::orphans(listing, QSet<QString>{}, {}), listing);
}

TEST(WorkspaceLiveness, LiveNamesKeepObservedCandidatesAndAlwaysTheAlwaysLive)
{
    // In the last check below, box-b is a candidate that was not observed and stranger was
    // observed without being a candidate; neither may come out live.
    const QSet<QString> candidates{u"box-a"_s, u"box-b"_s, u"box-c"_s};
    const QSet<QString> always{u"far"_s};
    // No engine answered: every candidate stays live.
    EXPECT_EQ(WorkspaceLiveness::liveNames(candidates, always, std::nullopt, {}),
              (QSet<QString>{u"box-a"_s, u"box-b"_s, u"box-c"_s, u"far"_s}));
    // Here the answer came and held nothing, so every candidate drops out and only the always-live
    // name remains.
    EXPECT_EQ(WorkspaceLiveness::liveNames(candidates, always, QSet<QString>{}, {}), always);
    // Running, or parked and being made.
    EXPECT_EQ(WorkspaceLiveness::liveNames(candidates, always, QSet<QString>{u"box-a"_s, u"stranger"_s}, {u"box-c"_s}),
              (QSet<QString>{u"box-a"_s, u"box-c"_s, u"far"_s}));
}

TEST(WorkspaceLiveness, OwnedNamesHoldEveryFormAContainerOfAWorkerCouldCarry)
{
    // With no container name set, the worker's own name stands in for it, so two of its three
    // forms coincide and it adds only two names.
    Worker plain;
    plain.name = u"My Worker"_s;
    Worker boxed;
    boxed.name = u"Box Two"_s;
    // Finished on purpose: its names must still count as owned. It adds three distinct forms,
    // which makes five in all.
    boxed.metadata = StringMap{{u"containerName"_s, u"Q_Box.7"_s}, {u"finished"_s, u"true"_s}};
    EXPECT_EQ(WorkspaceLiveness::ownedNames({plain, boxed}),
              (QSet<QString>{u"My Worker"_s, u"my-worker"_s, u"Q_Box.7"_s, u"q-box-7"_s, u"box-two"_s}));
}

Worker livenessWorker(const QString& name, const std::optional<QString>& container, bool finished)
{
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    // Without a container the entry stays unset and containerName falls back to the worker's name,
    // which the test below relies on for Cy. Assigning replaces the whole map, so it comes before
    // setFinished.
    if (container)
        worker.metadata = StringMap{{u"containerName"_s, *container}};
    worker.setFinished(finished);
    return worker;
}

TEST(WorkspaceLiveness, PartitionSplitsUnfinishedWorkersByTheirCheckAndFeedsTheLiveHolders)
{
    const QList<Worker> workers{
        livenessWorker(u"Ada"_s, u"qm-ada"_s, false),    // its engine answered
        livenessWorker(u"Bea"_s, u"qm-bea"_s, false),    // its engine answered
        livenessWorker(u"Cy"_s, std::nullopt, false),    // its engine did not answer
        livenessWorker(u"Done"_s, u"qm-done"_s, true),   // finished: in neither set
    };
    const auto checked = [](const Worker& worker) { return worker.name != u"Cy"; };
    // The workers that failed the check form the second set, which goes into liveNames as always
    // live: no answer from an engine is not taken as a sign that the container is gone.
    const auto [live, unchecked] = WorkspaceLiveness::partition(workers, checked);
    EXPECT_EQ(live, (QSet<QString>{u"qm-ada"_s, u"qm-bea"_s}));
    EXPECT_EQ(unchecked, QSet<QString>{u"Cy"_s});
    // With a check that fails for everyone, the first set must be empty.
    EXPECT_TRUE(WorkspaceLiveness::partition(workers, [](const Worker&) { return false; }).first.isEmpty());

    // Only qm-ada still runs: qm-bea's lease may be taken over, the unchecked Cy's may not.
    const QSet<QString> holders = WorkspaceLiveness::liveNames(live, unchecked, QSet<QString>{u"qm-ada"_s}, {});
    // Neither qm-bea nor Cy was observed; Cy stays only because it came in through the always-live
    // set.
    EXPECT_EQ(holders, (QSet<QString>{u"qm-ada"_s, u"Cy"_s}));
}

} // namespace
} // namespace quillmar::sessions::tests
