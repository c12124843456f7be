#pragma once
// The one owner of the start-up's `IStartupApprovals` steps: the reconciliation of approvals
// left pending (step 12) and the policy's version and file (step 28) go to the approval
// service while it lives, the MCP bridge approval gateway (first of step 36) and the tag
// gateway (the last of step 36, its hooks begun as the start-up begins) to the gateway service
// while it lives, the ingest gateway and the egress proxy to the gateway service too. A step
// whose service is gone does nothing.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QPointer>

namespace quillmar::runtime {

class ApprovalService;
class GatewayService;

class ForwardedStartupApprovals final : public IStartupApprovals {
public:
    struct Owners {
        QPointer<ApprovalService> policy;
        // The MCP bridge approval gateway's start and the tag gateway's.
        QPointer<GatewayService> bridge;
        QPointer<GatewayService> tags;
        // The ingest gateway and the egress proxy (second and third of step 36).
        QPointer<GatewayService> ingress;
    };

    explicit ForwardedStartupApprovals(Owners owners) : m_owners(std::move(owners)) {}

    QCoro::Task<void> reconcilePendingApprovals() override;
    void restorePolicy() override;
    QCoro::Task<void> startApprovalGateway() override;
    QCoro::Task<void> startIngestGateway() override;
    QCoro::Task<void> startEgressProxy() override;
    QCoro::Task<void> startTagGateway() override;
    void prepareTagGateway() override;
    void keepPendingForNextStart() override;

private:
    Owners m_owners;
};

} // namespace quillmar::runtime
