/*
 * Two end-of-turn steps hand a worker's ID to the outbox code, wait for it to finish and return
 * false without using the event.
 */
#include "QuillmarCompanion/Runtime/Capture/CaptureTurnEndSteps.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

namespace quillmar::runtime {

QString OutboxScanStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::surfaceOutbox);
}

QCoro::Task<bool> OutboxScanStep::run(WorkerID worker, WorkerEvent)
{
    // The copy in the coroutine frame keeps the surfacing alive until the await ends, whatever
    // happens to the step.
    const std::shared_ptr<IOutboxSurfacing> surfacing = m_surfacing;
    co_await surfacing->surfaceOutbox(worker);
    co_return false;
}

QString DeliverablesCopyStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::copyDeliverablesToOutbox);
}

QCoro::Task<bool> DeliverablesCopyStep::run(WorkerID worker, WorkerEvent)
{
    // Null once the service is destroyed; the step then does nothing.
    const QPointer<CaptureOutboxService> capture = m_capture;
    if (capture)
        co_await capture->copyDeliverablesToOutbox(worker);
    co_return false;
}

} // namespace quillmar::runtime
