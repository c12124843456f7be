#pragma once
// The task actions a task-run dispatch takes when its owner of an action is not given (the
// Tossbin attachment, the workflow attachment, the planning): it logs its absence once on first
// use and does nothing; an answer is none. The program never binds it: its composition gives
// every owner, and only a test's composition leaves one out.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"

namespace quillmar::runtime {

class AbsentTaskActions final : public ITaskActions {
public:
    AbsentTaskActions();
    QCoro::Task<void> attachTossbinItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> bindJob(WorkTaskID taskID, QString jobID, std::optional<QString> contractID, Date now) override;
    QCoro::Task<void> runTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> syncTracker(WorkSessionID sessionID) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
