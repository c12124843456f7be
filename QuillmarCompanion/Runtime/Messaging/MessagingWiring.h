#pragma once
// What the messaging service is given once every service exists: the stores, the fleet, the
// status line and the broadcast, the parked boxes it wakes, the tagged sessions, the memory
// policy, the workers outside this process (none: the stand-in), the crews, the sandboxed
// spawn and the folder the turn-end nudges read plans from.

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include <memory>

namespace quillmar::runtime {

struct MessagingNeeds {
    RuntimeStores& stores;
    IFleet& fleet;
    IStatusLine& status;
    std::shared_ptr<IBroadcaster> broadcaster;
    std::shared_ptr<IParkedBoxes> sandbox;
    std::shared_ptr<ITagSessions> tags;
    std::shared_ptr<IMemoryPolicy> memory;
    std::shared_ptr<IExternalWorkers> external = nullptr;
    std::shared_ptr<ISquads> squads;
    std::shared_ptr<ISandboxSpawn> sandboxSpawn;
    QString applicationSupport = {};
};

void wireMessaging(MessagingService& messaging, MessagingNeeds needs);

} // namespace quillmar::runtime
