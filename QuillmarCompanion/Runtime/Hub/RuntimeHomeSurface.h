#pragma once
// The home surface's port over the runtime hub: the fleet's pending approvals, the worker
// directory, the hub's cases and status line, the launch service's worker base, the approval
// flow, the starts in a folder and the capture centre's field sessions. The runtime outlives
// the windows that hold one of these. Main thread only.

#include "QuillmarCompanion/Runtime/Hub/HomeSurface.h"

namespace quillmar::runtime {

class CompanionRuntime;
class PairingCenter;

class RuntimeHomeSurface final : public HomeSurface {
    Q_OBJECT
public:
    explicit RuntimeHomeSurface(CompanionRuntime& runtime, QObject* parent = nullptr);

    [[nodiscard]] QList<ApprovalRequest> pendingApprovals() const override;
    [[nodiscard]] QList<Worker> workers() const override;
    [[nodiscard]] QList<SessionGroup> sessionGroups() const override;
    [[nodiscard]] std::optional<QString> statusMessage() const override;
    [[nodiscard]] QString nativeWorkspaceBase() const override;
    [[nodiscard]] QList<LiveFieldSession> liveFieldSessions() const override;
    [[nodiscard]] int pairedDeviceCount() const override;

    [[nodiscard]] QCoro::Task<void> decideApproval(QUuid requestID, bool allow) override;
    [[nodiscard]] QCoro::Task<void> launchLocalWorker(LocalWorkerStart request) override;
    [[nodiscard]] QCoro::Task<void> endFieldSession(QUuid sessionID) override;

    [[nodiscard]] async::LaunchedTasks& tasks() override;

private:
    [[nodiscard]] PairingCenter* pairing() const;

    CompanionRuntime& m_runtime;
};

} // namespace quillmar::runtime
