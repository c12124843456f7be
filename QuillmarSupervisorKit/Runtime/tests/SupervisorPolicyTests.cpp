// The phone's policy on the supervisor: only an explicit rule of a fresh snapshot approves on
// the box (the worker answered, no card), a refusal stays local even from a stale copy, every
// other request becomes a card; freshness changes are logged once each.

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPolicy.h"

#include "SupervisorHoldingFixture.h"

namespace quillmar::tests {
namespace policy_tests {

using namespace holding;
using supervisor::SupervisorApprovals;
using supervisor::SupervisorPolicy;
using Verdict = ApprovalDecision::Verdict;

// Matcher fields other than the action kind keep their defaults, so the two rules of a snapshot
// differ in what they match by kind alone. The label matters too: it comes back in the recorded
// event, as in "auto-approved: Tests are fine".
PolicyRule rule(const char* label, const char* kind, PolicyVerdict verdict)
{
    PolicyRule made;
    made.id = QUuid::createUuid();
    made.label = QString::fromUtf8(label);
    made.matcher.actionKind = QString::fromUtf8(kind);
    made.verdict = verdict;
    return made;
}

// The version and the number of rules show up in the adoption line, "adopted policy v7 (2
// rule(s))", so a change here has to be carried into that expectation.
PolicySnapshot snapshot()
{
    PolicySnapshot made;
    made.version = 7;
    made.rules = {rule("Tests are fine", "test", PolicyVerdict::autoApprove),
                  rule("Never push", "push", PolicyVerdict::autoReject)};
    return made;
}

class PolicyTest : public ::testing::Test {
protected:
    // The approvals are built first because the policy is constructed from them. Both log through
    // the same fixture, so h.logs holds the lines of the two in the order they were written.
    PolicyTest()
    {
        SupervisorApprovals::Hooks hooks;
        hooks.log = h.logHook();
        hooks.broadcast = h.broadcastHook();
        hooks.publishSnapshot = h.snapshotHook();
        hooks.sendServerFrame = h.sendHook();
        approvals.emplace(h.gateway, h.store, h.family.identity.machineID, h.family.identity.deviceID, h.clock, hooks);
        SupervisorPolicy::Hooks policyHooks;
        policyHooks.log = h.logHook();
        policyHooks.broadcast = h.broadcastHook();
        policyHooks.publishSnapshot = h.snapshotHook();
        policyHooks.recordWorkerEvent = [this](const WorkerEvent& event, const WorkerID&) { recorded.append(event); };
        policy.emplace(*approvals, h.clock, policyHooks);
        (void)h.adopt(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    }

    // A request of the held worker, judged; what the box or the phone made of it.
    void judge(const QString& detail)
    {
        // Each call makes a new request id, so judging the same command twice is two separate
        // requests and not a repeat of one.
        const ApprovalRequest request =
            h.ask(QStringLiteral("ch-1"), QUuid::createUuid(), u"Run " + detail, detail);
        runWithin(policy->decideApprovalLocally(request));
    }
    // Reads the reason out of the log line: from "asking the phone about … (noExplicitRule)" the
    // part after the last parenthesis is "noExplicitRule)", and chopped(1) drops the closing one.
    // Taking the last parenthesis keeps one inside the command from being mistaken for the reason.
    QStringList cardReasons() const
    {
        QStringList reasons;
        for (const QString& line : h.logs)
            if (line.startsWith(QStringLiteral("asking the phone about ")))
                reasons.append(line.section(u'(', -1).chopped(1));
        return reasons;
    }

    // The order of these members matters: they are destroyed in reverse, so the policy goes before
    // the approvals it was built from, and both go before the fixture their hooks come from.
    Holding h;
    std::optional<SupervisorApprovals> approvals;
    std::optional<SupervisorPolicy> policy;
    QList<WorkerEvent> recorded;
};

TEST_F(PolicyTest, OnlyAnExplicitRuleOfAFreshSnapshotApprovesOnTheBox)
{
    policy->adoptPolicy(snapshot(), h.clock.now());
    EXPECT_EQ(h.logs.back(), QStringLiteral("adopted policy v7 (2 rule(s))"));

    judge(QStringLiteral("make test"));
    // ASSERT rather than EXPECT, since back() on an empty list is undefined.
    ASSERT_EQ(h.decisionsSent().size(), 1);
    EXPECT_EQ(h.decisionsSent().back().verdict, Verdict::approve);
    EXPECT_TRUE(h.broadcastsOf<Payload::ApprovalRequestCase>().isEmpty()) << "no card";
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded.back().kind.as<WorkerEventKind::Unknown>()->label, QStringLiteral("auto-approved: Tests are fine"));

    judge(QStringLiteral("git push origin main"));
    EXPECT_EQ(h.decisionsSent().back().verdict, Verdict::reject);
    EXPECT_EQ(recorded.back().kind.as<WorkerEventKind::Unknown>()->label, QStringLiteral("auto-rejected: Never push"));

    // Whatever no rule names is asked, even when the ladder would let it through.
    judge(QStringLiteral("ls"));
    // Still the two verdicts from before, one approve and one reject: the third request added
    // none.
    EXPECT_EQ(h.decisionsSent().size(), 2);
    EXPECT_EQ(cardReasons(), QStringList{QStringLiteral("noExplicitRule")});
    // The one card has to be found in three places: broadcast to the peers, pending in memory and
    // pending in the store.
    ASSERT_EQ(h.broadcastsOf<Payload::ApprovalRequestCase>().size(), 1);
    EXPECT_EQ(approvals->pendingApprovals().size(), 1);
    EXPECT_EQ(runWithin(h.store->pendingApprovals()).size(), 1);
    // One publish for three judged requests: the card accounts for it, and verdicts given on the
    // box do not each add another.
    EXPECT_EQ(h.snapshots, 1);
}

TEST_F(PolicyTest, AStaleCopyStillRefusesButAsksInsteadOfApproving)
{
    policy->adoptPolicy(snapshot(), h.clock.now());
    h.clock.advanceSeconds(86400);
    judge(QStringLiteral("make test"));
    EXPECT_EQ(h.decisionsSent().back().verdict, Verdict::approve) << "exactly a day old is fresh";

    // One second past the day makes the age 86401 seconds, which is stale but still printed in
    // whole hours as 24h.
    h.clock.advanceSeconds(1);
    // Cleared so that the counts below cover the stale phase only.
    h.logs.clear();
    judge(QStringLiteral("make test"));
    judge(QStringLiteral("git push"));
    judge(QStringLiteral("make test"));
    EXPECT_EQ(h.logs.filter(QStringLiteral("stale")),
              QStringList{QStringLiteral("policy snapshot is stale (24h old) — every auto-approve now asks instead")});
    // Two reasons for three requests: the push between them was refused on the box and made no
    // card.
    EXPECT_EQ(cardReasons(), (QStringList{QStringLiteral("snapshotStale"), QStringLiteral("snapshotStale")}));
    // The approval at exactly one day and the refused push; neither of the stale "make test"
    // requests sent a decision.
    EXPECT_EQ(h.decisionsSent().size(), 2);
    EXPECT_EQ(h.decisionsSent().back().verdict, Verdict::reject);

    // A new snapshot is fresh again and forgets the last freshness.
    h.logs.clear();
    policy->adoptPolicy(snapshot(), h.clock.now());
    judge(QStringLiteral("make test"));
    // If adopting kept the remembered state, the step from stale to fresh would be logged here, as
    // it is in FreshnessIsLoggedOnChangeOnly.
    EXPECT_TRUE(h.logs.filter(QStringLiteral("fresh again")).isEmpty());
}

TEST_F(PolicyTest, WithoutAnySnapshotEveryRequestIsAskedAndTheLineComesOnce)
{
    judge(QStringLiteral("make test"));
    judge(QStringLiteral("ls"));
    EXPECT_EQ(h.logs.filter(QStringLiteral("no policy snapshot")),
              QStringList{QStringLiteral("no policy snapshot has ever arrived — every auto-approve asks instead")});
    EXPECT_TRUE(h.decisionsSent().isEmpty());
    EXPECT_EQ(cardReasons().size(), 2);

    policy->adoptPolicy(snapshot(), h.clock.now());
    h.clock.advanceSeconds(45);
    judge(QStringLiteral("make test"));
    EXPECT_EQ(h.decisionsSent().size(), 1);

    // A message without a policy takes the copy away.
    policy->adoptPolicy(std::nullopt, h.clock.now());
    EXPECT_EQ(h.logs.back(), QStringLiteral("a peer's snapshot carried no policy — every auto-approve now asks"));
    EXPECT_FALSE(policy->receivedAt());
    // Version 0 together with an empty receivedAt is how having no policy reads from outside.
    EXPECT_EQ(policy->version(), 0u);
    judge(QStringLiteral("make test"));
    // The same command was approved a moment ago under the snapshot, so an unchanged count shows
    // that its rules are really gone.
    EXPECT_EQ(h.decisionsSent().size(), 1);
}

TEST_F(PolicyTest, FreshnessIsLoggedOnChangeOnly)
{
    using Freshness = policy::NarrowedPolicy::Freshness;
    const auto fresh = Freshness{Freshness::Kind::fresh, 45};
    // 259200 seconds are three days and print as "3d", while an age just over one day prints as
    // "24h".
    const auto stale = Freshness{Freshness::Kind::stale, 259200};
    const auto never = Freshness{Freshness::Kind::never, 0};
    // Eight values give four lines. The first fresh is silent because nothing was wrong before it,
    // then stale, fresh, never and fresh each log once, and the three repeats log nothing. The
    // whole log is compared, so a line written while the fixture is set up would fail this too.
    for (const Freshness& next : {fresh, stale, stale, fresh, never, never, fresh, fresh})
        policy->notePolicyFreshness(next);
    EXPECT_EQ(h.logs, (QStringList{QStringLiteral("policy snapshot is stale (3d old) — every auto-approve now asks instead"),
                                   QStringLiteral("policy snapshot is fresh again (45s old)"),
                                   QStringLiteral("no policy snapshot has ever arrived — every auto-approve asks instead"),
                                   QStringLiteral("policy snapshot is fresh again (45s old)")}));
}

} // namespace policy_tests
} // namespace quillmar::tests
