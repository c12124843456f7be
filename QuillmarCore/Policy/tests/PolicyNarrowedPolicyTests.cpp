/*
 * A policy narrowed from a snapshot decides whether a command is allowed, refused or put to a
 * person, and these tests pin how the snapshot's age and the recipient change that. A supervisor
 * approves only by an explicit rule and only while the snapshot is fresh, whereas the Mac approves
 * a read without one. Refusals hold at whatever age is tried here. Times are offsets from one
 * fixed instant, so ages come out exact.
 */
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/NarrowedPolicy.h"

#include "PolicyTestPrinters.h"
#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using namespace quillmar::policy;

namespace {

using Snapshot = PolicySnapshot;

using Disposition = NarrowedPolicy::Disposition;
using Freshness = NarrowedPolicy::Freshness;

const Date kNow = Date::fromUnixSeconds(1'700'000'000);

// Builds the action as triage would see it: the family is derived from the same text that is
// passed as the detail, so rules on either one can match. The worker is a default-constructed ID.
PolicyEngine::Action command(const char* text)
{
    const QString detail = t(text);
    return {WorkerID(), ApprovalTriage::commandFamily(detail), detail};
}

// Finds a default rule by its label so that expected values carry the whole rule. The reference
// points into the list that defaultRules() yields, so that list has to outlive the call.
const PolicyRule& builtIn(const char* label)
{
    for (const PolicyRule& rule : PolicyEngine::defaultRules())
        if (rule.label == t(label))
            return rule;
    // A renamed label ends the test here instead of letting it compare against some other rule.
    throw std::logic_error("no such built-in rule");
}

TEST(NarrowedPolicy, WithoutASnapshotItOnlyRefusesOnItsOwn)
{
    const NarrowedPolicy policy =
        NarrowedPolicy::fromSnapshot(std::nullopt, kNow, PolicyRecipient::supervisor);
    EXPECT_EQ(policy.engine.version(), 0u);
    EXPECT_EQ(policy.engine.rules(), PolicyEngine::defaultRules());
    EXPECT_FALSE(policy.snapshotAt);
    EXPECT_EQ(policy.freshness(kNow), Freshness{});
    EXPECT_FALSE(policy.isFresh(kNow));

    // With no snapshot, even pytest, which a built-in rule approves while fresh, is only asked
    // about. The reason is the same as for an expired snapshot.
    EXPECT_EQ(policy.disposition(command("ls"), 0, kNow), Disposition::ask(false, Disposition::AskReason::snapshotStale));
    EXPECT_EQ(policy.disposition(command("pytest"), 0, kNow), Disposition::ask(false, Disposition::AskReason::snapshotStale));
    // Refusing needs no fresh snapshot, so the built-in rule still stops this command.
    EXPECT_EQ(policy.disposition(command("rm -rf build"), 0, kNow), Disposition::refuse(builtIn("Never rm -rf")));
}

TEST(NarrowedPolicy, FreshnessAndAge)
{
    // As a supervisor receives it: through the snapshot's JSON form.
    const Snapshot sent{PolicyEngine::defaultRules(), 7, t("/Users/me/.quillmar/policy.md")};
    const auto snapshot = decodeJson<Snapshot>(encodeJson(sent));
    const NarrowedPolicy policy = NarrowedPolicy::fromSnapshot(snapshot, kNow, PolicyRecipient::supervisor);
    EXPECT_EQ(policy.engine.rules(), PolicyEngine::defaultRules());
    EXPECT_EQ(policy.engine.version(), 7u);
    EXPECT_EQ(policy.snapshotAt, std::optional(kNow));
    EXPECT_EQ(policy.ttl, NarrowedPolicy::defaultTTL);

    // The limit itself still counts as fresh: 86400 seconds passes and 86400.5 is stale. A clock
    // that runs 60 seconds behind the receipt gives age 0, not a negative age.
    EXPECT_EQ(policy.freshness(kNow.addingSeconds(86400)), (Freshness{Freshness::Kind::fresh, 86400}));
    EXPECT_EQ(policy.freshness(kNow.addingSeconds(86400.5)), (Freshness{Freshness::Kind::stale, 86400.5}));
    EXPECT_EQ(policy.freshness(kNow.addingSeconds(-60)), (Freshness{Freshness::Kind::fresh, 0}));
    EXPECT_TRUE(policy.isFresh(kNow.addingSeconds(86400)));
    EXPECT_FALSE(policy.isFresh(kNow.addingSeconds(86400.5)));
    // Comparisons with NaN are false, so the freshness check has to be written so that an unusable
    // time ends up as not fresh.
    EXPECT_FALSE(policy.isFresh(Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_NE((Freshness{Freshness::Kind::fresh, 1}), (Freshness{Freshness::Kind::stale, 1}));
}

TEST(NarrowedPolicy, SupervisorsApproveOnlyByAnExplicitRuleWhileFresh)
{
    const Snapshot snapshot{PolicyEngine::defaultRules(), 3, std::nullopt};
    const NarrowedPolicy supervisor = NarrowedPolicy::fromSnapshot(std::optional(snapshot), kNow, PolicyRecipient::supervisor);
    const NarrowedPolicy mac = NarrowedPolicy::fromSnapshot(std::optional(snapshot), kNow, PolicyRecipient::mac);
    const Date soon = kNow.addingSeconds(10);
    // 90000 seconds is past the 86400-second limit, so this instant is stale for both policies,
    // while soon is well within it.
    const Date late = kNow.addingSeconds(90000);

    EXPECT_EQ(supervisor.disposition(command("ls"), 0, soon), Disposition::ask(false, Disposition::AskReason::noExplicitRule));
    EXPECT_EQ(supervisor.disposition(command("pytest -x"), 0, soon), Disposition::allow(builtIn("Tests auto-approve")));
    // The rule that allowed the same command at 10 seconds no longer does so: an approval expires,
    // but the refusal on the next line does not.
    EXPECT_EQ(supervisor.disposition(command("pytest -x"), 0, late), Disposition::ask(false, Disposition::AskReason::snapshotStale));
    EXPECT_EQ(supervisor.disposition(command("rm -rf build"), 0, late), Disposition::refuse(builtIn("Never rm -rf")));

    // The Mac allows a read with no rule behind it, and does so even past the limit. Its note then
    // has no label to show and falls back to the word "rule".
    const Disposition ls = mac.disposition(command("ls"), 0, late);
    EXPECT_EQ(ls, Disposition::allow(std::nullopt));
    EXPECT_EQ(ls.decisionNote(), std::optional(PolicyDecisionNote::autoApproved(std::nullopt)));
    EXPECT_EQ(ls.decisionNote()->autoDecisionText(), t("auto-approved: rule"));

    for (const NarrowedPolicy* policy : {&supervisor, &mac})
        EXPECT_EQ(policy->disposition(command("shred secrets.txt.bak"), 0, soon).kind, Disposition::Kind::refuse);
    // Same program as in the loop above, but another file name: the outcome drops from refuse to
    // ask, for both recipients. The flag is true here, unlike in the asks that come from a missing
    // rule or a stale snapshot.
    for (const NarrowedPolicy* policy : {&supervisor, &mac})
        EXPECT_EQ(policy->disposition(command("shred notes.txt"), 0, soon),
                  Disposition::ask(true, Disposition::AskReason::policySaysAsk));

    EXPECT_EQ(Disposition::refuse(builtIn("Never rm -rf")).decisionNote()->autoDecisionText(), t("auto-rejected: Never rm -rf"));
    // Only an automatic decision leaves a note; an ask has decided nothing yet.
    EXPECT_FALSE(Disposition::ask(false, Disposition::AskReason::noExplicitRule).decisionNote());
    EXPECT_NE(Disposition::allow(std::nullopt), Disposition::refuse(std::nullopt));
    EXPECT_NE(Disposition::ask(true, Disposition::AskReason::policySaysAsk),
              Disposition::ask(false, Disposition::AskReason::policySaysAsk));
}

TEST(NarrowedPolicy, FreshnessLabels)
{
    // The age is rounded to whole seconds before a unit is picked: 89.4 stays "89s", while 89.5
    // becomes 90 and so "1m". Larger units are cut down, not rounded: 5399 seconds is 89.98
    // minutes and shows "89m". Each unit lasts past its first step, with hours from 5400 and days
    // from 172800. The 1e300 row matches an age capped near 9e15 seconds, which keeps the integer
    // conversion in range.
    const struct {
        double age;
        const char* label;
    } cases[] = {{0, "0s"}, {89, "89s"}, {89.4, "89s"}, {89.5, "1m"}, {90, "1m"}, {5399, "89m"},
                 {5400, "1h"}, {172799, "47h"}, {172800, "2d"}, {1e300, "104166666666d"}};
    for (const auto& c : cases)
        EXPECT_EQ((Freshness{Freshness::Kind::stale, c.age}).label(), t(c.label)) << c.age;
    EXPECT_EQ(Freshness{}.label(), t("never received"));
    EXPECT_EQ(enumFromRawValue<PolicyRecipient>(u"supervisor"), std::optional(PolicyRecipient::supervisor));
    // Raw values are matched by exact case, so a capitalised spelling yields nothing instead of a
    // recipient.
    EXPECT_EQ(enumFromRawValue<PolicyRecipient>(u"Mac"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<Disposition::AskReason>(u"snapshotStale"), std::optional(Disposition::AskReason::snapshotStale));
}

} // namespace
