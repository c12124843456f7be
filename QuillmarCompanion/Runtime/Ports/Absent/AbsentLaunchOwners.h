#pragma once
// Stand-ins for the owners the launch calls that are not built yet; each logs once.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/ITaskRelease.h"

namespace quillmar::runtime {

// No stored keys: agent processes get the host environment and the caller's entries.
class AbsentCredentialVault final : public ICredentialVault {
public:
    AbsentCredentialVault();
    QCoro::Task<QMap<QString, QString>> byokEnvironment() override;

private:
    AbsentNotice m_notice;
};

// No task waits for a session's worker, so none is released.
class AbsentTaskRelease final : public ITaskRelease {
public:
    AbsentTaskRelease();
    bool pendingScheduleDispatch(const WorkSessionID&) const override { return false; }
    QCoro::Task<void> dispatchPendingSchedule(WorkSession session) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
