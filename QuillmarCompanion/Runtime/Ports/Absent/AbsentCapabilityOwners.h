#pragma once
// Stand-ins for the owners behind the session capabilities, until task actions, knowledge
// and hand-offs are built. Each
// logs its absence once on first use and does nothing; an answer is none.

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

class AbsentKnowledgeActions final : public IKnowledgeActions {
public:
    AbsentKnowledgeActions();
    QCoro::Task<void> refreshSessionNotebooks(WorkSession session) override;
    QCoro::Task<void> applyMessagePortability(QSet<QUuid> messageIDs, bool portable) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
