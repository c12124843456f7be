/*
 * Turns each approval left pending into a rejection record plus a sentence for the user. The batch
 * function calls the single-record one for each entry with the same decider, policy version and
 * time, so all records of one run share them. The record copies the request's details, while the
 * wording depends on who asked.
 */
#include "QuillmarCore/Policy/ApprovalReconciliation.h"

namespace quillmar::policy {

QList<ApprovalReconciliation::Outcome> ApprovalReconciliation::reconcile(const QList<PendingApprovalRecord>& pending,
                                                                         const QString& decidedBy,
                                                                         std::uint64_t policyVersion, Date decidedAt)
{
    QList<Outcome> out;
    out.reserve(pending.size());
    for (const PendingApprovalRecord& record : pending)
        out.append(outcome(record, decidedBy, policyVersion, decidedAt));
    return out;
}

ApprovalReconciliation::Outcome ApprovalReconciliation::outcome(const PendingApprovalRecord& pending,
                                                                const QString& decidedBy,
                                                                std::uint64_t policyVersion, Date decidedAt)
{
    const ApprovalRequest& request = pending.request;
    ApprovalDecisionRecord record;
    record.requestID = request.id;
    record.verdict = QStringLiteral("reject");
    record.decidedBy = decidedBy;
    record.decidedAt = decidedAt;
    // Nobody answered, so the record claims neither a biometric check here nor a matching rule
    // below; the source field tells this rejection apart from one the user made.
    record.biometricsSatisfied = false;
    record.source = ApprovalDecisionRecord::Source::interruptedByRestart;
    record.workerID = request.workerID.description();
    if (request.taskID)
        record.taskID = request.taskID->description();
    // Stored as the request has it; only the sentence for the user trims the title.
    record.title = request.title;
    record.detail = request.detail;
    record.risk = rawValue(request.risk);
    record.policyVersion = policyVersion;
    record.matchedRuleID = std::nullopt;
    return {std::move(record), request.workerID, sentence(pending), pending.origin};
}

QString ApprovalReconciliation::sentence(const PendingApprovalRecord& pending)
{
    const QString title = pending.request.title.trimmed();
    const QString subject = title.isEmpty() ? QStringLiteral("An approval") : u'\u201c' + title + u'\u201d';
    // There is no default case, so a compiler that checks enum switches can point out a new
    // origin. The authority case leaves the switch for the return below, which also ends the
    // function for an unexpected value.
    switch (pending.origin) {
    case PendingApprovalRecord::Origin::agent:
        return subject
            + QStringLiteral(u" was waiting for you when Quillmar stopped. It was not approved and "
                             u"nothing was done \u2014 ask again if you still want it.");
    case PendingApprovalRecord::Origin::authority:
        break;
    }
    return subject
        + QStringLiteral(u" was waiting for you when Quillmar stopped. It was not approved, so "
                         u"nothing started; the steps are still on the case.");
}

} // namespace quillmar::policy
