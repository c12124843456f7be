#pragma once
// The one owner of the start-up's `IStartupApprovals` steps: the reconciliation of approvals
// left pending (step 12) and the policy's version and file (step 28) go to the approval
// service while it lives, and the tag gateway (the last of step 36) to the gateway service
// while it lives; every other step to the stand-in it was made with (`rest`).

#include "QuillmarCompanion/Runtime/Startup/StartupPorts.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class ApprovalService;
class GatewayService;

class ForwardedStartupApprovals final : public IStartupApprovals {
public:
    struct Owners {
        QPointer<ApprovalService> policy;
        // The tag gateway's start.
        QPointer<GatewayService> tags = nullptr;
        std::shared_ptr<IStartupApprovals> rest;
    };

    explicit ForwardedStartupApprovals(Owners owners) : m_owners(std::move(owners)) {}

    QCoro::Task<void> reconcilePendingApprovals() override;
    void restorePolicy() override;
    QCoro::Task<void> startApprovalGateway() override;
    QCoro::Task<void> startIngestGateway() override;
    QCoro::Task<void> startEgressProxy() override;
    QCoro::Task<void> startTagGateway() override;

private:
    Owners m_owners;
};

} // namespace quillmar::runtime
