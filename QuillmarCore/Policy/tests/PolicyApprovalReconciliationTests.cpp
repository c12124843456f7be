#include "QuillmarCore/Policy/ApprovalReconciliation.h"

#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::policy;

namespace {

const Date kDecidedAt = Date::fromUnixSeconds(1'700'000'000);
const std::uint64_t kVersion = 7;

PendingApprovalRecord pending(const char* title, PendingApprovalRecord::Origin origin)
{
    PendingApprovalRecord record;
    record.request.id = QUuid::createUuid();
    record.request.workerID = WorkerID::random();
    record.request.title = t(title);
    record.request.detail = t("rm -rf build");
    record.request.risk = RiskLevel::caution;
    record.request.requiresBiometrics = true;
    record.request.createdAt = kDecidedAt.addingSeconds(-600);
    record.origin = origin;
    record.sessionID = WorkSessionID::random();
    return record;
}

TEST(PolicyApprovalReconciliation, Sentence)
{
    using Origin = PendingApprovalRecord::Origin;
    const struct {
        const char* title;
        Origin origin;
        const char* sentence;
    } cases[] = {
        {"Run the tests", Origin::agent,
         "\u201cRun the tests\u201d was waiting for you when Quillmar stopped. It was not approved and nothing was "
         "done \u2014 ask again if you still want it."},
        {"Run the tests", Origin::authority,
         "\u201cRun the tests\u201d was waiting for you when Quillmar stopped. It was not approved, so nothing "
         "started; the steps are still on the case."},
        {"  \tDeploy\n ", Origin::agent,
         "\u201cDeploy\u201d was waiting for you when Quillmar stopped. It was not approved and nothing was done "
         "\u2014 ask again if you still want it."},
        {"", Origin::agent,
         "An approval was waiting for you when Quillmar stopped. It was not approved and nothing was done \u2014 "
         "ask again if you still want it."},
        {" \t\r\n ", Origin::authority,
         "An approval was waiting for you when Quillmar stopped. It was not approved, so nothing started; the "
         "steps are still on the case."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApprovalReconciliation::sentence(pending(c.title, c.origin)), t(c.sentence)) << c.title;
}

TEST(PolicyApprovalReconciliation, OutcomeIsARejectionInterruptedByRestart)
{
    PendingApprovalRecord record = pending("  Push to main ", PendingApprovalRecord::Origin::authority);
    record.request.taskID = TaskID::random();
    const QString mac = uuidText(QUuid::createUuid());

    const ApprovalReconciliation::Outcome outcome =
        ApprovalReconciliation::outcome(record, mac, kVersion, kDecidedAt);

    ApprovalDecisionRecord expected;
    expected.requestID = record.request.id;
    expected.verdict = t("reject");
    expected.decidedBy = mac;
    expected.decidedAt = kDecidedAt;
    expected.biometricsSatisfied = false;
    expected.source = ApprovalDecisionRecord::Source::interruptedByRestart;
    expected.workerID = record.request.workerID.description();
    expected.taskID = record.request.taskID->description();
    expected.title = t("  Push to main ");
    expected.detail = t("rm -rf build");
    expected.risk = t("caution");
    expected.policyVersion = kVersion;
    expected.matchedRuleID = std::nullopt;
    EXPECT_EQ(outcome.record, expected);
    EXPECT_EQ(outcome.record.workerID, outcome.record.workerID.toUpper());
    EXPECT_EQ(outcome.workerID, record.request.workerID);
    EXPECT_EQ(outcome.origin, PendingApprovalRecord::Origin::authority);
    EXPECT_TRUE(outcome.sentence.startsWith(t("\u201cPush to main\u201d was waiting")));

    record.request.taskID.reset();
    EXPECT_EQ(ApprovalReconciliation::outcome(record, mac, kVersion, kDecidedAt).record.taskID, std::nullopt);
}

TEST(PolicyApprovalReconciliation, ReconcileKeepsInputOrder)
{
    EXPECT_TRUE(ApprovalReconciliation::reconcile({}, t("MAC"), kVersion, kDecidedAt).isEmpty());

    // The same request asked by an agent and by the case: one record, two sentences.
    const PendingApprovalRecord asAgent = pending("Build", PendingApprovalRecord::Origin::agent);
    PendingApprovalRecord asAuthority = asAgent;
    asAuthority.origin = PendingApprovalRecord::Origin::authority;
    const PendingApprovalRecord other = pending("Lint", PendingApprovalRecord::Origin::agent);

    const QList<ApprovalReconciliation::Outcome> outcomes =
        ApprovalReconciliation::reconcile({asAgent, other, asAuthority}, t("MAC"), kVersion, kDecidedAt);
    ASSERT_EQ(outcomes.size(), 3);
    EXPECT_EQ(outcomes[0].workerID, asAgent.request.workerID);
    EXPECT_EQ(outcomes[1].workerID, other.request.workerID);
    EXPECT_EQ(outcomes[1].record.requestID, other.request.id);
    EXPECT_EQ(outcomes[0].record, outcomes[2].record);
    EXPECT_NE(outcomes[0].sentence, outcomes[2].sentence);
    EXPECT_EQ(outcomes[0].origin, PendingApprovalRecord::Origin::agent);
    EXPECT_EQ(outcomes[2].origin, PendingApprovalRecord::Origin::authority);
}

} // namespace
