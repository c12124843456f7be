#include "QuillmarCompanion/Runtime/Hub/ForwardedUpkeep.h"

namespace quillmar::runtime {

QCoro::Task<StartupLoopNext> ForwardedUpkeep::runLoopPass(StartupLoop loop)
{
    switch (loop) {
    case StartupLoop::policyFileWatch:
    case StartupLoop::approvalExpirySweep:
    case StartupLoop::auditRetention:
    case StartupLoop::workspaceReclamation:
    case StartupLoop::runtimeHealthCheck:
    case StartupLoop::taggedSessionIdleSweep:
    case StartupLoop::containerIdlePark:
    case StartupLoop::maintenance:
        break;
    }
    return m_owners.rest->runLoopPass(loop);
}

} // namespace quillmar::runtime
