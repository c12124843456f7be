#pragma once
// What the capture outbox service is given once every service exists: the fleet, the stores,
// the status line, this computer's identity and the broadcast, the outbox surfacing, the
// inline artifacts of the chats, the crews, the outbox centre, the renderer of case documents
// (none: its own), the container engines, the preview centre's containers and the senders of
// the phone's run actions (none: Resend, Twilio and the mail account over SMTP), and the
// runner of the engines' programs (none: the live runner).

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include <memory>
#include <optional>

namespace quillmar::runtime {

struct CaptureNeeds {
    IFleet& fleet;
    RuntimeStores& stores;
    IStatusLine& status;
    std::shared_ptr<IIdentity> identity;
    std::shared_ptr<IBroadcaster> broadcaster;
    std::shared_ptr<IOutboxSurfacing> surfacing;
    IInlineArtifacts& messaging;
    std::shared_ptr<ISquads> squads;
    std::shared_ptr<IOutboxCenter> outboxCenter;
    std::shared_ptr<IDocumentRestyler> restyler = nullptr;
    std::shared_ptr<IEngineProviders> engines;
    std::shared_ptr<IPreviewCentre> preview;
    std::shared_ptr<IRunActionSenders> senders = nullptr;
    std::optional<process::CommandRunner> engineRunner = std::nullopt;
};

void wireCapture(CaptureOutboxService& capture, CaptureNeeds needs);

} // namespace quillmar::runtime
