/*
 * Checks the decisions taken between waves of team members: whether to wait, invite another plan
 * or ask for the synthesis, and what the planner is then told. The verdict comes from task
 * statuses and the wave limit. Other tests pick out the members still at work, the seat numbers
 * already used and what a finished planning turn leads to. The message tests fix the full text for
 * each outcome, including its count and plural forms.
 */
#include "QuillmarCore/Tasks/SquadWave.h"

#include "QuillmarCore/Tasks/SquadTaskKey.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <tuple>

namespace quillmar::tasks::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace SquadWave;
using quillmar::tests::q;

// Default arguments are evaluated at each call, so every task gets a worker of its own unless a
// test passes one. That lets the planner be told apart by its worker.
WorkTask waveTask(WorkTaskStatus status, std::optional<QString> role = q("tester"),
                  std::optional<WorkerID> worker = WorkerID::random(), std::optional<QString> ordinal = std::nullopt)
{
    WorkTask task;
    task.id = WorkTaskID::random();
    task.status = status;
    task.workerID = worker;
    task.setMetadata(SquadTaskKey::roleKey, role);
    task.setMetadata(SquadTaskKey::ordinalKey, ordinal);
    return task;
}

TEST(SquadWave, VerdictAfterAWave)
{
    // A failed or cancelled member is as finished as a done one and does not hold up the next
    // wave.
    const QList<WorkTask> finished = {waveTask(WorkTaskStatus::done), waveTask(WorkTaskStatus::failed),
                                      waveTask(WorkTaskStatus::cancelled)};
    struct Case {
        const char* label;
        QList<WorkTask> tasks;
        qint64 wave;
        qint64 maxWaves;
        Verdict expected;
    };
    // Unfinished members are looked at first: wave 5 of 2 still waits for a queued one. After
    // that, a wave below the limit invites the next, so 0 of 2 gives 1, and a wave at the limit
    // asks for the synthesis. A limit of -1 acts as 0.
    const Case cases[] = {
        {"first wave done, waves left", finished, 0, 2, Verdict::invite(1)},
        {"last wave done", finished, 2, 2, Verdict::synthesise()},
        {"no members at all", {}, 1, 2, Verdict::invite(2)},
        {"negative limit plans once", finished, 0, -1, Verdict::synthesise()},
        {"a queued member keeps it waiting", finished + QList<WorkTask>{waveTask(WorkTaskStatus::queued)}, 5, 2,
         Verdict::wait()},
        {"a running member keeps it waiting", {waveTask(WorkTaskStatus::running)}, 0, 2, Verdict::wait()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verdict(c.tasks, c.wave, c.maxWaves), c.expected) << c.label;

    // The same decision from plain counts. Either of the first two being above zero means waiting,
    // and -1 counts as none.
    EXPECT_EQ(verdict(0, 0, 0, 2), Verdict::invite(1));
    EXPECT_EQ(verdict(0, 1, 0, 2), Verdict::wait());
    EXPECT_EQ(verdict(2, 0, 0, 2), Verdict::wait());
    EXPECT_EQ(verdict(-1, 0, 3, 3), Verdict::synthesise());
    EXPECT_EQ(Verdict::invite(4).wave(), 4);
    // Only an invitation has a wave number to give.
    EXPECT_EQ(Verdict::wait().wave(), std::nullopt);
}

TEST(SquadWave, LiveMembersUnreleasedAndSeatOffsets)
{
    const WorkerID planner = WorkerID::random();
    const WorkTask working = waveTask(WorkTaskStatus::running);
    const WorkTask planning = waveTask(WorkTaskStatus::planning, q("lead"), planner);
    const WorkTask waiting = waveTask(WorkTaskStatus::waiting, q(" tester "), WorkerID::random(), q("3"));
    // Besides the three live tasks, the list has one that is done, one without a role, one with a
    // blank role and a queued one without a worker. None of these may count as live.
    const QList<WorkTask> tasks = {
        working,
        planning,
        waiting,
        waveTask(WorkTaskStatus::done),
        waveTask(WorkTaskStatus::running, std::nullopt),
        waveTask(WorkTaskStatus::running, q("  ")),
        waveTask(WorkTaskStatus::queued, q("tester"), std::nullopt, q("2")),
        waveTask(WorkTaskStatus::done, q("writer"), std::nullopt, q("x")),
    };
    // The planner is left out by its worker, not by its role; without a worker to leave out, its
    // task counts as live too. The order of the list is kept.
    EXPECT_EQ(liveMembers(tasks, planner), (QList<WorkTask>{working, waiting}));
    EXPECT_EQ(liveMembers(tasks), (QList<WorkTask>{working, planning, waiting}));

    EXPECT_EQ(unreleased(tasks.first(3), {planning.id}), (QList<WorkTask>{working, waiting}));
    EXPECT_EQ(unreleased(tasks.first(3), {}), tasks.first(3));

    // The highest ordinal for each role, over finished and queued tasks as well, so that new seats
    // can follow on. The testers have 1, 3, 1 and 2, which gives 3, with " tester " counted under
    // the trimmed name. The writer's "x" reads as 1.
    EXPECT_EQ(seatOffsets(tasks), (QMap<QString, qint64>{{q("tester"), 3}, {q("lead"), 1}, {q("writer"), 1}}));
}

TEST(SquadWave, PlanningTurnsAndDepth)
{
    using enum WorkTaskStatus;
    // A written plan releases the crew whatever the wave. Without one, a task still planning gets
    // the final call from wave 1 on, while at wave 0 nothing happens. A running task without a
    // plan is left alone even at wave 2.
    const std::tuple<bool, WorkTaskStatus, qint64, PlanningTurnOutcome> turns[] = {
        {true, done, 0, PlanningTurnOutcome::release},
        {true, planning, 3, PlanningTurnOutcome::release},
        {false, planning, 0, PlanningTurnOutcome::none},
        {false, planning, 1, PlanningTurnOutcome::releaseAndFinalCall},
        {false, running, 2, PlanningTurnOutcome::none},
    };
    for (const auto& [wrote, status, wave, expected] : turns)
        EXPECT_EQ(planningTurnOutcome(wrote, status, wave), expected) << wrote << " " << wave;

    // The limit acts as if kept between 1 and 4: depth 1 passes with a limit of 0, and depth 5
    // fails even with a limit of 9.
    const std::tuple<qint64, qint64, bool> depths[] = {
        {1, 0, true}, {5, 9, false}, {4, 9, true}, {0, 1, true}, {-3, -3, true}, {3, 2, false}, {2, 2, true},
    };
    for (const auto& [depth, maxDepth, expected] : depths)
        EXPECT_EQ(withinDepth(depth, maxDepth), expected) << depth << " " << maxDepth;
}

TEST(SquadWave, MessagesToThePlanner)
{
    const QString amend = q(
        "You may write ONE amendment plan to outbox/quillmar-plan.json adding new steps only, or write your synthesis "
        "and finish. An amendment never replaces what your crew already did; it appends the work their handoffs "
        "showed you was missing. If nothing is missing, say so and finish.");
    const QString last = q("There are no more waves. Do not write another plan: nothing will read it. Write your "
                           "synthesis from what your crew delivered and finish.");
    const QStringList summaries = {q("### a\nDelivered: nothing."), q("### b")};

    // The number of handoffs is passed apart from the summaries, so 3 can stand above two of them.
    // Summaries are joined by single line breaks and set off by empty lines; with none, that block
    // is left out. A negative limit is shown as 0.
    EXPECT_EQ(amendmentInvitation(summaries, 3, 1, 2),
              q("All 3 handoffs are in. This was wave 1 of 2.\n\n### a\nDelivered: nothing.\n### b\n\n") + amend);
    EXPECT_EQ(amendmentInvitation({}, 1, 0, -2), q("1 handoff is in. This was wave 0 of 0.\n\n") + amend);

    EXPECT_EQ(finalCall({}, 1, 0, 0), q("1 handoff is in. This job plans once.\n\n") + last);
    // Wave 0 with a limit of 3 is told as wave 1 of 3, and wave 3 as wave 3 of 3. A limit of 0 has
    // a sentence of its own and names no wave.
    EXPECT_EQ(finalCall(summaries, 2, 0, 3),
              q("All 2 handoffs are in. That was wave 1 of 3, the last one.\n\n### a\nDelivered: nothing.\n### b\n\n")
                  + last);
    EXPECT_EQ(finalCall({q("### c")}, 0, 3, 3), q("All 0 handoffs are in. That was wave 3 of 3, the last one.\n\n### c\n\n") + last);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::tasks::tests
