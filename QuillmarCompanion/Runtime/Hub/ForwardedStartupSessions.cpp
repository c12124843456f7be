#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupSessions.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

namespace quillmar::runtime {

void ForwardedStartupSessions::createWorkflowProjector(DeviceID owner)
{
    if (m_owners.sweeper)
        m_owners.sweeper->createWorkflowProjector(std::move(owner));
    else
        m_owners.rest->createWorkflowProjector(std::move(owner));
}

QCoro::Task<void> ForwardedStartupSessions::sweepSessionWorkspaces()
{
    if (m_owners.sweeper)
        return m_owners.sweeper->sweepWorkspaces();
    return m_owners.rest->sweepSessionWorkspaces();
}

QCoro::Task<void> ForwardedStartupSessions::rebuildSurfacedLedger()
{
    if (m_owners.outbox)
        return m_owners.outbox->rebuildSurfacedLedger();
    return m_owners.rest->rebuildSurfacedLedger();
}

QCoro::Task<void> ForwardedStartupSessions::rescanOwnedOutboxes()
{
    if (m_owners.outbox)
        return m_owners.outbox->rescanOwnedOutboxes();
    return m_owners.rest->rescanOwnedOutboxes();
}

} // namespace quillmar::runtime
