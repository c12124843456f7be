/*
 * Checks which worker, if any, gets a planning request, from lists of members that are live,
 * parked, both or neither. The table pairs each list with the flag that says whether the session
 * has a worker at all, and the checks after it cover the refusal text, verdict equality and
 * isReachable.
 */
#include "QuillmarCore/Plans/PlanDispatchRule.h"

#include <gtest/gtest.h>

namespace quillmar::plans::tests {
namespace {

using Member = PlanDispatchInputs::Member;
using tasks::TaskRefusal;

// Fixed, distinct IDs, so that a verdict naming the wrong worker does not compare equal.
const WorkerID kA(QUuid::fromString(QStringLiteral("A0000000-0000-4000-8000-000000000000")));
const WorkerID kB(QUuid::fromString(QStringLiteral("B0000000-0000-4000-8000-000000000000")));

TEST(PlanDispatchRule, ListOrderThenLivenessThenTheSession)
{
    // The flags are given in the order live, parked.
    const Member parkedA{kA, false, true};
    const Member neitherA{kA, false, false};
    const Member liveB{kB, true, false};
    const Member bothA{kA, true, true};
    struct Case {
        const char* what;
        QList<Member> members;
        bool sessionHasAnyWorker;
        PlanDispatchVerdict expected;
    };
    const TaskRefusal noWorker = TaskRefusal::of(TaskRefusal::Kind::noWorkerToPlanWith);
    // With nobody reachable the flag alone decides: the same unreachable member leads to a refusal
    // when it is true and to a boot when it is false.
    const Case cases[] = {
        {"parked before live is woken", {parkedA, liveB}, true, PlanDispatchVerdict::wake(kA)},
        {"unreachable is passed over", {neitherA, liveB}, true, PlanDispatchVerdict::dispatch(kB)},
        {"live and parked is sent to", {bothA, liveB}, true, PlanDispatchVerdict::dispatch(kA)},
        {"only an unreachable member", {neitherA}, true, PlanDispatchVerdict::refuse(noWorker)},
        {"no members, a worker elsewhere", {}, true, PlanDispatchVerdict::refuse(noWorker)},
        {"no members and no worker", {}, false, PlanDispatchVerdict::boot()},
        {"unreachable members, no worker known", {neitherA}, false, PlanDispatchVerdict::boot()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlanDispatchRule::verdict(c.members, c.sessionHasAnyWorker), c.expected);
    }

    // The refusal is an optional that only a refuse verdict fills, so this line relies on the
    // empty list with a true flag being refused.
    EXPECT_EQ(PlanDispatchRule::verdict({}, true).refusal->message(),
              QStringLiteral("No worker in this session to plan with \u2014 start one and try again."));
    EXPECT_NE(PlanDispatchVerdict::wake(kA), PlanDispatchVerdict::dispatch(kA));
    EXPECT_NE(PlanDispatchVerdict::wake(kA), PlanDispatchVerdict::wake(kB));
    EXPECT_TRUE(parkedA.isReachable());
    EXPECT_TRUE(liveB.isReachable());
    EXPECT_FALSE(neitherA.isReachable());
}

} // namespace
} // namespace quillmar::plans::tests
