/*
 * Turns each task action into a logged no-op. The methods drop their arguments and pass the one
 * shared notice to a helper coroutine, so whichever action comes first uses up the single log line
 * for them all.
 */
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCapabilityOwners.h"

namespace quillmar::runtime {

namespace {

// Holds the notice by reference, so its owner must outlive the call. A QCoro task starts at once,
// so the note is made even if the caller never awaits the result.
QCoro::Task<void> noteAbsence(AbsentNotice& notice)
{
    notice.note();
    co_return;
}

const QString kCommandTopic = QStringLiteral("session command");

} // namespace

AbsentTaskActions::AbsentTaskActions()
    : m_notice(kCommandTopic, QStringLiteral("no item, workflow, job, run, plan or tracker action taken"),
               QStringLiteral("the task actions"))
{
}

QCoro::Task<void> AbsentTaskActions::attachTossbinItem(QUuid, WorkTaskID, WorkSessionID, Date)
{
    return noteAbsence(m_notice);
}

QCoro::Task<void> AbsentTaskActions::attachWorkflow(QString, QString, WorkSessionID, Date)
{
    return noteAbsence(m_notice);
}

QCoro::Task<void> AbsentTaskActions::bindJob(WorkTaskID, QString, std::optional<QString>, Date)
{
    return noteAbsence(m_notice);
}

QCoro::Task<void> AbsentTaskActions::runTask(WorkTaskID, WorkSessionID, Date)
{
    return noteAbsence(m_notice);
}

QCoro::Task<void> AbsentTaskActions::planTask(WorkTaskID, WorkSessionID, Date)
{
    return noteAbsence(m_notice);
}

QCoro::Task<void> AbsentTaskActions::syncTracker(WorkSessionID)
{
    return noteAbsence(m_notice);
}

} // namespace quillmar::runtime
