#include "QuillmarCompanion/Runtime/Hub/CaptureCentreWiring.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureCenter.h"
#include "QuillmarCompanion/Runtime/Capture/CollectionCoordinator.h"
#include "QuillmarCompanion/Runtime/Capture/Field/FieldSessionParts.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteWiring.h"
#include "QuillmarCompanion/Runtime/Ports/ILiveVisionWatcher.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "models/Foundation/Paths.h"

#include <QPointer>

namespace quillmar::runtime {

std::shared_ptr<ICaptureCentre> composeCaptureCentre(CaptureCentreNeeds needs)
{
    const DeviceLinkService::CaptureHooks link = needs.devices.captureHooks();
    const auto statusLine = [guard = QPointer<StatusService>(&needs.status)](QString line) {
        if (guard)
            guard->setStatusMessage(std::move(line));
    };

    // The collection coordinator's library follows the runtime's Application Support folder.
    (void)new CollectionCoordinator(
        CollectionCoordinator::Hooks{.submitEvent = link.submitEvent, .onStatus = statusLine},
        needs.applicationSupport.isEmpty()
            ? QString()
            : needs.applicationSupport + u'/' + CollectionCoordinator::kLibraryFolder,
        needs.owner);

    return std::make_shared<CaptureCenter>(CaptureCenter::Deps{
        .hooks =
            CaptureCenter::Hooks{
                .submitEvent = link.submitEvent,
                .spoolFile = link.spoolFile,
                .sendPayload = needs.devices.sendPayloadHook(),
                .onStatus = statusLine,
                .usageLedger = link.usageLedger,
                .spawnWatcher = liveVisionWatcher(needs.remoteCloud),
                .resolveJob = link.resolveJob,
            },
        .parts = std::make_shared<FieldSessionParts>(
            FieldSessionParts::Deps{.clock = needs.clock, .defaults = needs.defaults, .vault = needs.vault}),
        // Under the private temporary folder, made only once a phone sends media, so that a run
        // without any leaves no folder behind; swept at start when an earlier run left it.
        .stagingFolder = [temporaryFolder = needs.temporaryFolder] {
            return CaptureCenter::stagingFolderUnder(temporaryFolder());
        },
        .sweepAtStart = paths::privateTemporaryFolderExists(),
    });
}

} // namespace quillmar::runtime
