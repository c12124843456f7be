#pragma once
// Stand-ins for the owners the attach step calls, until the approval evaluation, the
// knowledge folders and session filing are built. Each logs its absence once on first use.
// The approval intake fails closed: a request is answered with a rejection decided by this
// computer, so an agent neither waits for an answer that cannot come nor runs the action.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalIntake.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"

#include "models/Foundation/Clock.h"

#include <memory>

namespace quillmar::runtime {

class AbsentApprovalIntake final : public IApprovalIntake {
public:
    AbsentApprovalIntake(std::shared_ptr<IIdentity> identity, const Clock& clock);
    QCoro::Task<void> handleAdapterApproval(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter) override;

private:
    std::shared_ptr<IIdentity> m_identity;
    const Clock& m_clock;
    AbsentNotice m_notice;
};

class AbsentWorkerFolderPrep final : public IWorkerFolderPrep {
public:
    AbsentWorkerFolderPrep();
    QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
