#pragma once
// The one owner of the start-up's `IStartupSessions` steps: the surfaced ledger's rebuild and
// the rescan of the outboxes of the cases this Mac owns go to the capture outbox service, the
// workflow task projector and the workspace sweep to the session service, each to the stand-in
// it was made with (`rest`) once its service is gone.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class CaptureOutboxService;
class SessionService;

class ForwardedStartupSessions final : public IStartupSessions {
public:
    struct Owners {
        QPointer<CaptureOutboxService> outbox;
        // The workflow task projector and the workspace sweep; `rest`'s once it is gone.
        QPointer<SessionService> sweeper = nullptr;
        std::shared_ptr<IStartupSessions> rest;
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
