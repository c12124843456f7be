// Two steps an asked request passes before it reaches the phones: the language model's
// second opinion, which can only raise a request to Face ID, and the standing grants, one of
// which may approve it without asking again.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Policy/ApprovalGuardian.h"
#include "QuillmarCore/Policy/CredentialRedactor.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

namespace {

using policy::ApprovalGuardian::Completion;

// The model's call, its reply kept where the review can read it once the review has ended.
QCoro::Task<QString> heardReply(Completion complete, std::shared_ptr<std::optional<QString>> heard, QString system,
                                QString user, async::CancellationToken cancellation)
{
    QString reply = co_await complete(std::move(system), std::move(user), std::move(cancellation));
    *heard = reply;
    co_return reply;
}

// Whether the reply is a judgement: it names exactly one of the verdict words. Anything else
// (no reply in time, a failed call, a reply naming none or several) is a review that failed.
bool judged(const std::optional<QString>& reply)
{
    if (!reply)
        return false;
    const QString upper = reply->toUpper();
    int named = 0;
    for (QStringView word : {u"DENY", u"ESCALATE", u"APPROVE"})
        named += upper.contains(word) ? 1 : 0;
    return named == 1;
}

} // namespace

QCoro::Task<ApprovalRequest> ApprovalService::reviewSafety(ApprovalRequest request, QString command)
{
    QPointer<ApprovalService> self(this);
    const std::shared_ptr<IReasoningProvider> reasoning = m_deps.reasoning.shared();
    std::optional<Completion> completion = co_await reasoning->reasoningCompletion();
    if (!self)
        co_return request;
    if (!completion) {
        if (!m_safetyCheckOffNoted)
            qCInfo(lcRuntime).noquote() << kSafetyCheckOff.toString();
        m_safetyCheckOffNoted = true;
        // The card says the command went unreviewed, and why, where a concern would stand.
        if (!request.concern)
            request.concern = kSafetyReviewOff.toString();
        co_return request;
    }
    m_safetyCheckOffNoted = false;
    const auto heard = std::make_shared<std::optional<QString>>();
    Completion listened = [complete = std::move(*completion), heard](QString system, QString user,
                                                                     async::CancellationToken cancellation) {
        return heardReply(complete, heard, std::move(system), std::move(user), std::move(cancellation));
    };
    const std::optional<QString> context = policy::ApprovalGuardian::policyText(policy().rules());
    // The provider reads the command with its credentials taken out: a key is not the
    // reviewer's to see, and the marker still tells it one was there.
    const policy::ApprovalGuardian::Verdict verdict = co_await policy::ApprovalGuardian::review(
        policy::CredentialRedactor::redact(command), context, kSafetyReviewBudget, std::move(listened), m_deps.basics.clock);
    if (!self)
        co_return request;
    if (verdict != policy::ApprovalGuardian::Verdict::deny) {
        // A review that failed leaves the request with the user as it was, and says so on its card.
        if (verdict == policy::ApprovalGuardian::Verdict::escalate && !judged(*heard)) {
            qCInfo(lcRuntime).noquote() << u"approvals: safety check failed for request "_s + uuidText(request.id)
                                               + u" \u2014 its model gave no verdict; left to the user"_s;
            request.concern = kSafetyCheckFailed.toString();
        }
        co_return request;
    }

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
