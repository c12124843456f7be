#include "QuillmarCompanion/Runtime/Hub/ForwardedUpkeep.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

namespace quillmar::runtime {

QCoro::Task<StartupLoopNext> ForwardedUpkeep::runLoopPass(StartupLoop loop)
{
    switch (loop) {
    case StartupLoop::runtimeHealthCheck: {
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
        policyFile->watchPolicyFile();
        co_return StartupLoopNext::again;
    }
    case StartupLoop::approvalExpirySweep:
    case StartupLoop::auditRetention:
    case StartupLoop::workspaceReclamation:
    case StartupLoop::taggedSessionIdleSweep:
    case StartupLoop::maintenance:
        break;
    }
    co_return co_await m_owners.rest->runLoopPass(loop);
}

} // namespace quillmar::runtime
