#pragma once
// What the fleet service is given once every service exists: the stores, the approval
// policy, the broadcast to the phones, the browser-capture cases and the snapshot sources of
// the registry snapshot, this computer's identity, and the follow-up of every worker event.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"

#include <memory>

namespace quillmar::runtime {

struct FleetNeeds {
    RuntimeStores& stores;
    IApprovalPolicy& approvals;
    std::shared_ptr<IBroadcaster> broadcaster;
    std::shared_ptr<ICaptureCases> captureCases;
    std::shared_ptr<ISnapshotSources> snapshotSources;
    std::shared_ptr<IIdentity> identity;
    std::shared_ptr<IEventFollowUp> followUp;
};

void wireFleet(FleetService& fleet, FleetNeeds needs);

} // namespace quillmar::runtime
