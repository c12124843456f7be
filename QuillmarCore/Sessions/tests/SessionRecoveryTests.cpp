#include "SessionManagerTestSupport.h"

#include "QuillmarCore/Sessions/SessionRecovery.h"

#include "RecordChecks.h"

#include <gtest/gtest.h>

namespace quillmar::sessions::tests {
namespace {

using namespace Qt::StringLiterals;
using SessionRecovery::Action;
using ::quillmar::tests::checkFieldChanges;

TEST(SessionRecoveryPlan, FirstFittingRulePerRunInTheRunsOrder)
{
    const WorkSessionID live = WorkSessionID::random();
    const WorkSessionID gone = WorkSessionID::random();
    const WorkerID alive = WorkerID::random();
    const WorkerID dead = WorkerID::random();
    const auto agent = ExecutorKind::agent;
    const auto job = ExecutorKind::deterministic;

    struct Case {
        SessionRun run;
        Action expected;
    };
    const QList<Case> cases{
        // A gone session wins over a live worker and over a deterministic kind.
        {openRun(u"orphan-agent"_s, gone, alive, agent),
         Action::finalizeOrphan(u"orphan-agent"_s, u"session no longer exists"_s)},
        {openRun(u"orphan-job"_s, gone, std::nullopt, job),
         Action::finalizeOrphan(u"orphan-job"_s, u"session no longer exists"_s)},
        // No worker wins over the deterministic kind.
        {openRun(u"unbound-job"_s, live, std::nullopt, job),
         Action::finalizeOrphan(u"unbound-job"_s, u"run never bound to a worker"_s)},
        {openRun(u"unbound-agent"_s, live, std::nullopt, agent),
         Action::finalizeOrphan(u"unbound-agent"_s, u"run never bound to a worker"_s)},
        // Deterministic runs are replayed whether their worker lives or not.
        {openRun(u"job-bare"_s, live, dead, job), Action::rerunDeterministic(u"job-bare"_s, u"trigger"_s)},
        {openRun(u"job-progress"_s, live, alive, job, {u"trigger"_s, u"progress"_s}),
         Action::rerunDeterministic(u"job-progress"_s, u"progress"_s)},
        {openRun(u"job-replayed"_s, live, dead, job, {u"trigger"_s, u"recovery:replay"_s}),
         Action::rerunDeterministic(u"job-replayed"_s, u"recovery:replay"_s)},
        {openRun(u"agent-live"_s, live, alive, agent, {u"trigger"_s}), Action::reattach(u"agent-live"_s)},
        {openRun(u"agent-dead"_s, live, dead, agent),
         Action::needsYou(u"agent-dead"_s, u"agent runtime did not survive the restart"_s)},
        // A second run of the same session keeps its place.
        {openRun(u"agent-live-2"_s, live, alive, agent), Action::reattach(u"agent-live-2"_s)},
    };
    QList<SessionRun> runs;
    QList<Action> expected;
    for (const Case& c : cases) {
        runs.append(c.run);
        expected.append(c.expected);
    }
    EXPECT_EQ(SessionRecovery::plan(runs, {live}, {alive}), expected);

    EXPECT_TRUE(SessionRecovery::plan({}, {live}, {alive}).isEmpty());
    // Without live sessions every run is an orphan, whatever its worker and kind.
    for (const Action& action : SessionRecovery::plan(runs, {}, {alive})) {
        EXPECT_EQ(action.kind(), Action::Kind::finalizeOrphan);
        EXPECT_EQ(action.reason(), u"session no longer exists"_s);
    }
}

TEST(SessionRecoveryAction, EqualByCaseAndPayloadHashedAlike)
{
    checkFieldChanges<Action>(Action::needsYou(u"r"_s, u"x"_s), {
        {"kind, same texts", [](Action& a) { a = Action::finalizeOrphan(u"r"_s, u"x"_s); }},
        {"runID", [](Action& a) { a = Action::needsYou(u"s"_s, u"x"_s); }},
        {"reason", [](Action& a) { a = Action::needsYou(u"r"_s, u"y"_s); }},
    });
    EXPECT_NE(Action::rerunDeterministic(u"r"_s, u"a"_s), Action::rerunDeterministic(u"r"_s, u"b"_s));
    EXPECT_NE(Action::reattach(u"r"_s), Action::reattach(u"s"_s));
    EXPECT_EQ(Action::rerunDeterministic(u"r"_s, u"a"_s).reason(), QString());
    EXPECT_EQ(Action::needsYou(u"r"_s, u"x"_s).fromStep(), QString());
}

} // namespace
} // namespace quillmar::sessions::tests
