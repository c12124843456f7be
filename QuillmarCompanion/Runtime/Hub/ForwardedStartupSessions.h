#pragma once
// The one owner of the start-up's `IStartupSessions` steps: the surfaced ledger's rebuild and
// the rescan of the outboxes of the cases this Mac owns go to the capture outbox service, the
// workflow task projector and the workspace sweep to the session service; a step whose service
// is gone does nothing.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QPointer>

namespace quillmar::runtime {

class CaptureOutboxService;
class SessionService;

class ForwardedStartupSessions final : public IStartupSessions {
public:
    struct Owners {
        QPointer<CaptureOutboxService> outbox;
        // The workflow task projector and the workspace sweep.
        QPointer<SessionService> sweeper;
    };

    explicit ForwardedStartupSessions(Owners owners) : m_owners(std::move(owners)) {}

    void createWorkflowProjector(DeviceID owner) override;
    QCoro::Task<void> sweepSessionWorkspaces() override;
    QCoro::Task<void> rebuildSurfacedLedger() override;
    QCoro::Task<void> rescanOwnedOutboxes() override;

private:
    Owners m_owners;
};

} // namespace quillmar::runtime
