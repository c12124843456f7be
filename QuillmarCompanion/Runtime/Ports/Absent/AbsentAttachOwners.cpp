#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentAttachOwners.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include <exception>

namespace quillmar::runtime {

AbsentApprovalIntake::AbsentApprovalIntake(std::shared_ptr<IIdentity> identity, const Clock& clock)
    : m_identity(std::move(identity)), m_clock(clock),
      m_notice(QStringLiteral("approvals"), QStringLiteral("request refused"), QStringLiteral("the approval intake"))
{
}

QCoro::Task<void> AbsentApprovalIntake::handleAdapterApproval(ApprovalRequest request,
                                                              std::shared_ptr<IAgentAdapter> adapter)
{
    m_notice.note();
    if (!adapter)
        co_return;
    ApprovalDecision decision;
    decision.requestID = request.id;
    decision.verdict = ApprovalDecision::Verdict::reject;
    decision.decidedBy = m_identity->deviceID();
    decision.decidedAt = m_clock.now();
    decision.biometricsSatisfied = false;
    try {
        co_await adapter->resolveApproval(std::move(decision));
    } catch (const std::exception& error) {
        // The agent ends the request by its own deadline or with its process.
        qCWarning(lcRuntime).noquote() << QStringLiteral("approvals: the refusal of a request of worker %1 was not delivered: %2")
                                              .arg(request.workerID.description(), QString::fromUtf8(error.what()));
    }
}

AbsentWorkerFolderPrep::AbsentWorkerFolderPrep()
    : m_notice(QStringLiteral("knowledge"), QStringLiteral("worker folder not prepared"),
               QStringLiteral("the knowledge journal"))
{
}

QCoro::Task<void> AbsentWorkerFolderPrep::prepareWorkerFolder(Worker, QString)
{
    m_notice.note();
    co_return;
}

} // namespace quillmar::runtime
