#pragma once
// What the device link is given once every service exists: the fleet and status line it
// reads, the pairing centre it hands its hooks to, the bulk sender of files, the automation
// and catalog owners the phones reach, the workers' messaging, the usage ledger, and where
// messages from paired devices go (the local link's and the relay's alike).

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"

#include <memory>

namespace quillmar::runtime {

struct DevicesNeeds {
    IFleet& fleet;
    IStatusLine& status;
    std::shared_ptr<IPairingCentre> pairing;
    std::shared_ptr<IBulkSender> bulkSender;
    std::shared_ptr<IAutomationIntake> automation;
    // The catalog mirror's jobs.
    std::shared_ptr<ICatalogJobs> catalogJobs;
    std::shared_ptr<IWorkerMessaging> workerMessaging;
    std::shared_ptr<IUsageLedger> usageLedger;
    std::shared_ptr<IAutomationCentre> automationCentre;
    DeviceLinkService::InboundHook inbound;
};

void wireDevices(DeviceLinkService& devices, DevicesNeeds needs);

} // namespace quillmar::runtime
