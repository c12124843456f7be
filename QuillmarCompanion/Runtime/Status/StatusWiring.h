#pragma once
// What the status service is given once every service exists: the listen state it reports,
// the runtime facts and usage it rolls up, and the broadcast of its status to the phones.

#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include <memory>

namespace quillmar::runtime {

struct StatusNeeds {
    IListenState& listenState;
    std::shared_ptr<IRuntimeFacts> runtimeFacts;
    std::shared_ptr<IBroadcaster> broadcaster;
    std::shared_ptr<IUsageLedger> usageLedger;
};

void wireStatus(StatusService& status, StatusNeeds needs);

} // namespace quillmar::runtime
