/*
 * Hands the needs over to the capture service's ports in one synchronous pass, moving the shared
 * pointers along. The fleet, the stores, the status line and the inline artifacts arrive as plain
 * references, so the needs keep none of them alive.
 */
#include "QuillmarCompanion/Runtime/Capture/CaptureWiring.h"

#include "QuillmarCompanion/Runtime/Capture/DocumentRestyler.h"
#include "QuillmarCompanion/Runtime/Capture/RunActionExecutor.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

namespace quillmar::runtime {

void wireCapture(CaptureOutboxService& capture, CaptureNeeds needs)
{
    capture.ports().fleet.bind(needs.fleet);
    capture.ports().stores.bind(needs.stores);
    capture.ports().status.bind(needs.status);
    capture.ports().identity.bind(std::move(needs.identity));
    capture.ports().broadcaster.bind(std::move(needs.broadcaster));
    capture.ports().surfacing.bind(std::move(needs.surfacing));
    capture.ports().messaging.bind(needs.messaging);
    capture.ports().squads.bind(std::move(needs.squads));
    capture.ports().outboxCenter.bind(std::move(needs.outboxCenter));
    capture.ports().restyler.bind(orAbsent<IDocumentRestyler, DocumentRestyler>(std::move(needs.restyler)));
    capture.ports().engines.bind(std::move(needs.engines));
    // The run actions: the preview centre's containers and their senders.
    capture.ports().preview.bind(std::move(needs.preview));
    // The fallback reads the service's own defaults and clock, so `basics` has to be filled in by
    // the time it runs.
    capture.ports().senders.bind(givenOr(std::move(needs.senders), [&capture] {
        return new RunActionExecutorSenders(capture.ports().basics.defaults, capture.ports().basics.clock);
    }));
    // Without a given runner the one already in the ports stays.
    if (needs.engineRunner)
        capture.ports().engineRunner = std::move(*needs.engineRunner);
}

} // namespace quillmar::runtime
