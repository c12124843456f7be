// Every member of the approval records counts for equality, hashing and the JSON form.

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Approvals/ApprovalTriage.h"
#include "models/Approvals/PolicyRule.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// The starting record for the request and triage checks. The members not set here, such as taskID,
// expiresAt and concern, keep their defaults, and the entries below move them away from those.
ApprovalRequest sampleRequest()
{
    ApprovalRequest request;
    request.id = sampleUuid(1);
    request.workerID = WorkerID(sampleUuid(2));
    request.title = q("Run tests");
    request.detail = q("ctest -j4");
    request.createdAt = sampleDate();
    return request;
}

TEST(ApprovalFields, RequestAndDecision)
{
    // Each entry names a member and sets it to a value other than the sample's; an entry that left
    // the value unchanged would prove nothing, so a new sample value must be checked against this
    // list. concern appears twice because a present but empty text has to differ from an absent
    // one.
    checkFieldChanges<ApprovalRequest>(sampleRequest(), {
        {"id", [](ApprovalRequest& r) { r.id = sampleUuid(3); }},
        {"workerID", [](ApprovalRequest& r) { r.workerID = WorkerID(sampleUuid(3)); }},
        {"taskID", [](ApprovalRequest& r) { r.taskID = TaskID(sampleUuid(4)); }},
        {"title", [](ApprovalRequest& r) { r.title = q("Run lint"); }},
        {"detail", [](ApprovalRequest& r) { r.detail = q("ctest -j8"); }},
        {"risk", [](ApprovalRequest& r) { r.risk = RiskLevel::critical; }},
        {"requiresBiometrics", [](ApprovalRequest& r) { r.requiresBiometrics = true; }},
        {"createdAt", [](ApprovalRequest& r) { r.createdAt = sampleDate(1); }},
        {"expiresAt", [](ApprovalRequest& r) { r.expiresAt = sampleDate(60); }},
        {"concern, empty", [](ApprovalRequest& r) { r.concern = QString(); }},
        {"concern", [](ApprovalRequest& r) { r.concern = q("writes outside the workspace"); }},
    });

    // The members are given by position, so this line depends on their order in the struct. The
    // last two are optionals and start absent.
    const ApprovalDecision decision{sampleUuid(1), ApprovalDecision::Verdict::approve, DeviceID(sampleUuid(2)),
                                    sampleDate(), false, std::nullopt, std::nullopt};
    // alwaysAllow goes from absent to false, since an explicit no has to stay distinct from no
    // answer.
    checkFieldChanges<ApprovalDecision>(decision, {
        {"requestID", [](ApprovalDecision& d) { d.requestID = sampleUuid(3); }},
        {"verdict", [](ApprovalDecision& d) { d.verdict = ApprovalDecision::Verdict::reject; }},
        {"decidedBy", [](ApprovalDecision& d) { d.decidedBy = DeviceID(sampleUuid(3)); }},
        {"decidedAt", [](ApprovalDecision& d) { d.decidedAt = sampleDate(1); }},
        {"biometricsSatisfied", [](ApprovalDecision& d) { d.biometricsSatisfied = true; }},
        {"grantScope", [](ApprovalDecision& d) { d.grantScope = ApprovalDecision::GrantScope::session; }},
        {"alwaysAllow, false", [](ApprovalDecision& d) { d.alwaysAllow = false; }},
    });
}

TEST(ApprovalFields, PolicyRulesAndTheirMatchers)
{
    // The rule starts with an empty matcher and the default verdict ask, not built in and enabled,
    // so the entries below pick the other values.
    PolicyRule rule;
    rule.id = sampleUuid(1);
    rule.label = q("No force push");
    // The empty action kind matters to behaviour: an absent kind matches every action, while a
    // present empty one matches only an action whose kind is empty.
    checkFieldChanges<PolicyRule>(rule, {
        {"id", [](PolicyRule& r) { r.id = sampleUuid(2); }},
        {"label", [](PolicyRule& r) { r.label = q("No pushes"); }},
        {"matcher's worker", [](PolicyRule& r) { r.matcher.workerID = WorkerID(sampleUuid(3)); }},
        {"matcher's action kind, empty", [](PolicyRule& r) { r.matcher.actionKind = QString(); }},
        {"matcher's command pattern", [](PolicyRule& r) { r.matcher.commandRegex = q("git push -f"); }},
        {"matcher's risk class", [](PolicyRule& r) { r.matcher.riskClass = RiskClass::network; }},
        {"verdict", [](PolicyRule& r) { r.verdict = PolicyVerdict::autoReject; }},
        {"isBuiltIn", [](PolicyRule& r) { r.isBuiltIn = true; }},
        {"isEnabled", [](PolicyRule& r) { r.isEnabled = false; }},
    });

    // Texts compare under canonical equivalence, and hash alike when they do.
    PolicyRule composed = rule;
    // The same word in two spellings: here é is the single character U+00E9, below it is e
    // followed by the combining accent U+0301. A plain QString comparison would call them
    // different; the records wrap label and commandRegex in CanonicalText, which makes them equal.
    composed.label = QStringLiteral("Caf\u00e9");
    composed.matcher.commandRegex = QStringLiteral("caf\u00e9");
    PolicyRule decomposed = rule;
    decomposed.label = QStringLiteral("Cafe\u0301");
    decomposed.matcher.commandRegex = QStringLiteral("cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    // Equal records have to hash alike, or a QHash or QSet could keep both as separate entries.
    EXPECT_EQ(qHash(composed), qHash(decomposed));
}

TEST(ApprovalFields, TriageGroupsAndPlans)
{
    const ApprovalRequest request = sampleRequest();
    // Differs from request in its id alone, which is enough to make it another request.
    ApprovalRequest other = sampleRequest();
    other.id = sampleUuid(5);
    // One eligible request and nothing held back, so that each entry below fills or extends
    // exactly one of the two lists.
    const ApprovalTriage::BatchPlan plan{{request}, {}};
    checkFieldChanges<ApprovalTriage::BatchPlan>(plan, {
        {"eligible", [&other](ApprovalTriage::BatchPlan& p) { p.eligible.append(other); }},
        {"excluded", [&other](ApprovalTriage::BatchPlan& p) {
             p.excluded = {ApprovalTriage::Exclusion{other, ApprovalTriage::ExclusionReason::expired}};
         }},
    });
}

} // namespace
