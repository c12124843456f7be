#pragma once
// What the hand-off service is given once every service exists: the fleet, the stores, the
// status line and the journal, the hand-off's approvals and the starts of the next agent.

#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"

#include <memory>

namespace quillmar::runtime {

struct HandoffNeeds {
    IFleet& fleet;
    RuntimeStores& stores;
    IStatusLine& status;
    std::shared_ptr<IWorkerJournal> journal;
    std::shared_ptr<HandoffApprovals> approvals;
    std::shared_ptr<IHandoffStarts> starts;
};

void wireHandoff(HandoffService& handoff, HandoffNeeds needs);

} // namespace quillmar::runtime
