/*
 * Passes start-up steps on to the approval and gateway services, which it watches through
 * QPointers: a destroyed service reads as null, and its step becomes a no-op. The awaitable steps
 * are plain functions that return the service's own task or the one from approvalStepSkipped, so a
 * caller awaits either in the same way.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupApprovals.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

namespace quillmar::runtime {

namespace {

// The co_return makes this a coroutine, which gives a skipped step a task to return that completes
// without waiting.
QCoro::Task<void> approvalStepSkipped()
{
    co_return;
}

} // namespace

QCoro::Task<void> ForwardedStartupApprovals::reconcilePendingApprovals()
{
    if (!m_owners.policy)
        return approvalStepSkipped();
    return m_owners.policy->reconcileInterruptedApprovals();
}

void ForwardedStartupApprovals::keepPendingForNextStart()
{
    if (m_owners.policy)
        m_owners.policy->keepPendingForNextStart();
}

void ForwardedStartupApprovals::restorePolicy()
{
    if (!m_owners.policy)
        return;
    // The version is restored before the policy is loaded; both calls are synchronous and done
    // when this returns.
    m_owners.policy->restorePolicyVersion();
    m_owners.policy->loadGlobalPolicy();
}

QCoro::Task<void> ForwardedStartupApprovals::startApprovalGateway()
{
    if (!m_owners.bridge)
        return approvalStepSkipped();
    return m_owners.bridge->startBridgeGateway();
}

QCoro::Task<void> ForwardedStartupApprovals::startIngestGateway()
{
    if (!m_owners.ingress)
        return approvalStepSkipped();
    return m_owners.ingress->startIngestGateway();
}

QCoro::Task<void> ForwardedStartupApprovals::startEgressProxy()
{
    if (!m_owners.ingress)
        return approvalStepSkipped();
    return m_owners.ingress->startEgressProxy();
}

QCoro::Task<void> ForwardedStartupApprovals::startTagGateway()
{
    if (!m_owners.tags)
        return approvalStepSkipped();
    return m_owners.tags->startTagGateway();
}

void ForwardedStartupApprovals::prepareTagGateway()
{
    if (m_owners.tags)
        m_owners.tags->prepareTagGateway();
}

} // namespace quillmar::runtime
