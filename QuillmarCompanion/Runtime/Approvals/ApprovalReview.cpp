// Two steps an asked request passes before it reaches the phones: the language model's
// second opinion, which can only raise a request to Face ID, and the standing grants, one of
// which may approve it without asking again.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Policy/ApprovalGuardian.h"

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

QCoro::Task<ApprovalRequest> ApprovalService::reviewSafety(ApprovalRequest request, QString command)
{
    QPointer<ApprovalService> self(this);
    std::optional<policy::ApprovalGuardian::Completion> completion = m_deps.reasoning->reasoningCompletion();
    if (!completion)
        co_return request;
    const std::optional<QString> context = policy::ApprovalGuardian::policyText(policy().rules());
    const policy::ApprovalGuardian::Verdict verdict = co_await policy::ApprovalGuardian::review(
        std::move(command), context, kSafetyReviewBudget, std::move(*completion), m_deps.basics.clock);
    if (!self || verdict != policy::ApprovalGuardian::Verdict::deny)
        co_return request;

    request.requiresBiometrics = true;
    request.concern = policy::ApprovalGuardian::escalationNote.toString();
    // A raised request can be neither granted nor always allowed.
    if (const auto kept = m_materialByRequest.find(request.id); kept != m_materialByRequest.end())
        kept->requiresBiometrics = true;
    const QString flagged =
        u"safety check flagged \u201c"_s + request.title + u"\u201d \u2014 raised to the phone's confirmation, not blocked"_s;
    co_await publishAudit(request.workerID, flagged);
    co_return request;
}

QCoro::Task<bool> ApprovalService::matchStandingGrant(ApprovalRequest request, policy::ApprovalActionMaterial material)
{
    QPointer<ApprovalService> self(this);
    const policy::ApprovalGrantStore::MatchOutcome outcome =
        grantStore().match(request, material, activeSessionByWorker());
    switch (outcome.kind) {
    case policy::ApprovalGrantStore::MatchOutcome::Kind::noMatch:
        co_return false;
    case policy::ApprovalGrantStore::MatchOutcome::Kind::ambiguous:
        qCInfo(lcRuntime).noquote() << u"[Approvals] ambiguous grant match for "_s + uuidText(request.id)
                                           + u" \u2014 escalating to the phone"_s;
        co_return false;
    case policy::ApprovalGrantStore::MatchOutcome::Kind::matched:
        break;
    }
    const policy::ApprovalGrant grant = *outcome.grant();
    const QUuid id = request.id;
    const WorkerID worker = request.workerID;
    // Pending in memory alone, so that the decision path finds it; no row is written.
    m_pendingApprovalIndex.edit([&](PendingIndex& index) { index.insert(id, std::move(request)); });
    ApprovalDecision approval = macDecision(id, ApprovalDecision::Verdict::approve);
    const std::optional<QString> grantID = uuidText(grant.id);
    const bool approved = co_await takeEffect(std::move(approval), ApprovalDecisionRecord::Source::sessionGrant, grantID);
    // An approval that could not be written was answered as a rejection: the grant approved nothing.
    if (!self || !approved)
        co_return true;
    const QString note = grant.note();
    co_await publishAudit(worker, note);
    co_return true;
}

} // namespace quillmar::runtime
