/*
 * Forwards session and outbox start-up steps to two services watched through QPointers. The
 * awaitable steps return the service's task directly, or the one from sessionStepSkipped when the
 * service is gone, so awaiting them works in both cases.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupSessions.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

namespace quillmar::runtime {

namespace {

// An awaitable step must return a task even when there is nothing to do; co_return makes this
// function one.
QCoro::Task<void> sessionStepSkipped()
{
    co_return;
}

} // namespace

void ForwardedStartupSessions::createWorkflowProjector(DeviceID owner)
{
    if (m_owners.sweeper)
        m_owners.sweeper->createWorkflowProjector(std::move(owner));
}

QCoro::Task<void> ForwardedStartupSessions::sweepSessionWorkspaces()
{
    if (m_owners.sweeper)
        return m_owners.sweeper->sweepWorkspaces();
    return sessionStepSkipped();
}

QCoro::Task<void> ForwardedStartupSessions::rebuildSurfacedLedger()
{
    if (m_owners.outbox)
        return m_owners.outbox->rebuildSurfacedLedger();
    return sessionStepSkipped();
}

QCoro::Task<void> ForwardedStartupSessions::rescanOwnedOutboxes()
{
    if (m_owners.outbox)
        return m_owners.outbox->rescanOwnedOutboxes();
    return sessionStepSkipped();
}

} // namespace quillmar::runtime
