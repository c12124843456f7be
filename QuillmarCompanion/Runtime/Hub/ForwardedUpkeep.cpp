/*
 * Runs one pass of an upkeep loop by picking the service for the given loop, and tells the caller
 * whether to come back. It returns again after a finished pass and endForGood when the service is
 * gone. No state is kept between passes, so the pacing and repetition belong to the caller.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedUpkeep.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

namespace quillmar::runtime {

QCoro::Task<StartupLoopNext> ForwardedUpkeep::runLoopPass(StartupLoop loop)
{
    switch (loop) {
    case StartupLoop::runtimeHealthCheck: {
        // The pointer is tested before the await and not used after it. If the service goes away
        // later, this answer of again leads to one more pass, which finds null and ends the loop.
        const QPointer<SupervisionService> health = m_owners.health;
        if (!health)
            co_return StartupLoopNext::endForGood;
        co_await health->watchRuntimeHealth();
        co_return StartupLoopNext::again;
    }
    case StartupLoop::containerIdlePark: {
        const QPointer<SandboxService> idlePark = m_owners.idlePark;
        if (!idlePark)
            co_return StartupLoopNext::endForGood;
        co_await idlePark->sweepIdleContainers();
        co_return StartupLoopNext::again;
    }
    case StartupLoop::policyFileWatch: {
        const QPointer<ApprovalService> policyFile = m_owners.policyFile;
        if (!policyFile)
            co_return StartupLoopNext::endForGood;
        // This pass is a plain call with nothing to await, unlike the other loops.
        policyFile->watchPolicyFile();
        co_return StartupLoopNext::again;
    }
    case StartupLoop::auditRetention: {
        const QPointer<ApprovalService> retention = m_owners.retention;
        // The null test comes first because hasEventStore is called through the pointer. A live
        // service without an event store also ends the loop, so a store opened afterwards does not
        // revive it.
        if (!retention || !retention->hasEventStore())
            co_return StartupLoopNext::endForGood;
        co_await retention->pruneExpiredEvents();
        co_return StartupLoopNext::again;
    }
    case StartupLoop::workspaceReclamation: {
        const QPointer<SessionService> reclamation = m_owners.reclamation;
        if (!reclamation)
            co_return StartupLoopNext::endForGood;
        co_await reclamation->reclaimWorkspaces();
        co_return StartupLoopNext::again;
    }
    case StartupLoop::maintenance: {
        const QPointer<SupervisionService> maintenance = m_owners.maintenance;
        if (!maintenance)
            co_return StartupLoopNext::endForGood;
        co_await maintenance->runMaintenancePass();
        co_return StartupLoopNext::again;
    }
    case StartupLoop::approvalExpirySweep: {
        const QPointer<ApprovalService> expiry = m_owners.expiry;
        if (!expiry)
            co_return StartupLoopNext::endForGood;
        co_await expiry->sweepExpiredApprovals();
        co_return StartupLoopNext::again;
    }
    case StartupLoop::taggedSessionIdleSweep: {
        const QPointer<GatewayService> tagIdle = m_owners.tagIdle;
        if (!tagIdle)
            co_return StartupLoopNext::endForGood;
        co_await tagIdle->sweepIdleTagSessions();
        co_return StartupLoopNext::again;
    }
    }
    // Reached for a loop value that matches no case above; such a loop ends instead of repeating
    // without work.
    co_return StartupLoopNext::endForGood;
}

} // namespace quillmar::runtime
