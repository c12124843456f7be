#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCapabilityOwners.h"

namespace quillmar::runtime {

namespace {

QCoro::Task<void> noted(AbsentNotice& notice)
{
    notice.note();
    co_return;
}

QCoro::Task<std::optional<QString>> notedNone(AbsentNotice& notice)
{
    notice.note();
    co_return std::nullopt;
}

const QString kTopic = QStringLiteral("session command");

} // namespace

AbsentApprovalGrants::AbsentApprovalGrants()
    : m_notice(kTopic, QStringLiteral("no standing grants revoked"), QStringLiteral("the approval grants"))
{
}

QCoro::Task<void> AbsentApprovalGrants::revokeSessionGrants(WorkSessionID)
{
    return noted(m_notice);
}

AbsentTaskActions::AbsentTaskActions()
    : m_notice(kTopic, QStringLiteral("no item, workflow, job, run, plan or tracker action taken"),
               QStringLiteral("the task actions"))
{
}

QCoro::Task<void> AbsentTaskActions::attachTossbinItem(QUuid, WorkTaskID, WorkSessionID, Date)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentTaskActions::attachWorkflow(QString, QString, WorkSessionID, Date)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentTaskActions::bindJob(WorkTaskID, QString, std::optional<QString>, Date)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentTaskActions::runTask(WorkTaskID, WorkSessionID, Date)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentTaskActions::planTask(WorkTaskID, WorkSessionID, Date)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentTaskActions::syncTracker(WorkSessionID)
{
    return noted(m_notice);
}

AbsentKnowledgeActions::AbsentKnowledgeActions()
    : m_notice(kTopic, QStringLiteral("no notebook refreshed, no message portability applied"),
               QStringLiteral("the session knowledge"))
{
}

QCoro::Task<void> AbsentKnowledgeActions::refreshSessionNotebooks(WorkSession)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentKnowledgeActions::applyMessagePortability(QSet<QUuid>, bool)
{
    return noted(m_notice);
}

AbsentMoveActions::AbsentMoveActions()
    : m_notice(kTopic, QStringLiteral("no session moved, handed over or released"), QStringLiteral("session moves"))
{
}

QCoro::Task<void> AbsentMoveActions::moveSession(WorkSessionID, QString, Date)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentMoveActions::handOverAuthority(WorkSessionID, QString, Date)
{
    return noted(m_notice);
}

QCoro::Task<std::optional<QString>> AbsentMoveActions::releaseWorkspaceLease(WorkSessionID, QString)
{
    return notedNone(m_notice);
}

AbsentSupervisionActions::AbsentSupervisionActions()
    : m_notice(kTopic, QStringLiteral("no worker removed"), QStringLiteral("worker supervision"))
{
}

QCoro::Task<void> AbsentSupervisionActions::removeWorker(WorkerID)
{
    return noted(m_notice);
}

AbsentCaptureDocuments::AbsentCaptureDocuments()
    : m_notice(kTopic, QStringLiteral("no case document rendered"), QStringLiteral("the capture documents"))
{
}

QCoro::Task<std::optional<QString>> AbsentCaptureDocuments::rerenderCaseDocument(WorkSessionID, QString, Date)
{
    return notedNone(m_notice);
}

AbsentHandoffActions::AbsentHandoffActions()
    : m_notice(kTopic, QStringLiteral("no worker handed off"), QStringLiteral("the hand-off"))
{
}

QCoro::Task<void> AbsentHandoffActions::handoffWorker(WorkerID, QString, StringMap, WorkSessionID, Date)
{
    return noted(m_notice);
}

} // namespace quillmar::runtime
