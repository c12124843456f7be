/*
 * Both revocations go through one edit of the grant store and hand the removed grants back to the
 * caller. The log line comes after that edit, from the size of the returned list. The coroutine
 * form wraps the session revocation.
 */
#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

namespace quillmar::runtime {

namespace {

// "[Approvals] revoked <n> standing grant(s) with <subject> <UUID>"; nothing for none.
void noteRevoked(qsizetype count, QStringView subject, const QString& id)
{
    if (count == 0)
        return;
    qCInfo(lcRuntime).noquote() << u"[Approvals] revoked " + QString::number(count) + u" standing grant(s) with "
                                       + subject + u' ' + id;
}

} // namespace

QList<policy::ApprovalGrant> ApprovalService::revokeWorkerGrants(const WorkerID& worker)
{
    QList<policy::ApprovalGrant> revoked;
    // The lambda fills a local by reference, so the edit has to run it before returning.
    editGrantStore([&](policy::ApprovalGrantStore& store) { revoked = store.revokeGrantsOfWorker(worker); });
    noteRevoked(revoked.size(), u"worker", worker.description());
    return revoked;
}

QList<policy::ApprovalGrant> ApprovalService::revokeGrantsOfSession(const WorkSessionID& session)
{
    QList<policy::ApprovalGrant> revoked;
    editGrantStore([&](policy::ApprovalGrantStore& store) { revoked = store.revokeGrantsOfSession(session); });
    noteRevoked(revoked.size(), u"session", session.description());
    return revoked;
}

QCoro::Task<void> ApprovalService::revokeSessionGrants(WorkSessionID session)
{
    // Nothing here suspends, and the list is dropped because its count is already logged.
    revokeGrantsOfSession(session);
    co_return;
}

} // namespace quillmar::runtime
