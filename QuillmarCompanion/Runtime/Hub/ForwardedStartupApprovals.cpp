#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupApprovals.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

namespace quillmar::runtime {

QCoro::Task<void> ForwardedStartupApprovals::reconcilePendingApprovals()
{
    if (!m_owners.policy)
        return m_owners.rest->reconcilePendingApprovals();
    return m_owners.policy->reconcileInterruptedApprovals();
}

void ForwardedStartupApprovals::restorePolicy()
{
    if (!m_owners.policy) {
        m_owners.rest->restorePolicy();
        return;
    }
    m_owners.policy->restorePolicyVersion();
    m_owners.policy->loadGlobalPolicy();
}

QCoro::Task<void> ForwardedStartupApprovals::startApprovalGateway()
{
    if (!m_owners.bridge)
        return m_owners.rest->startApprovalGateway();
    return m_owners.bridge->startBridgeGateway();
}

QCoro::Task<void> ForwardedStartupApprovals::startIngestGateway()
{
    if (!m_owners.ingress)
        return m_owners.rest->startIngestGateway();
    return m_owners.ingress->startIngestGateway();
}

QCoro::Task<void> ForwardedStartupApprovals::startEgressProxy()
{
    if (!m_owners.ingress)
        return m_owners.rest->startEgressProxy();
    return m_owners.ingress->startEgressProxy();
}

QCoro::Task<void> ForwardedStartupApprovals::startTagGateway()
{
    if (!m_owners.tags)
        return m_owners.rest->startTagGateway();
    return m_owners.tags->startTagGateway();
}

void ForwardedStartupApprovals::prepareTagGateway()
{
    if (!m_owners.tags) {
        m_owners.rest->prepareTagGateway();
        return;
    }
    m_owners.tags->prepareTagGateway();
}

} // namespace quillmar::runtime
