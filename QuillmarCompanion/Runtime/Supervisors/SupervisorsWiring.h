#pragma once
// What the supervisor service is given once every service exists: the stores, the fleet and
// the status line, the trust of peers, the supervised workers and the sends to devices.

#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include <memory>

namespace quillmar::runtime {

struct SupervisorsNeeds {
    RuntimeStores& stores;
    IFleet& fleet;
    IStatusLine& status;
    std::shared_ptr<IPeerTrust> trust;
    std::shared_ptr<ISupervisors> supervisors;
    std::shared_ptr<IDeviceSends> sends;
};

void wireSupervisors(SupervisorService& supervisors, SupervisorsNeeds needs);

} // namespace quillmar::runtime
