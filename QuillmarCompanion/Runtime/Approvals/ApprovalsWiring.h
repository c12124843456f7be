#pragma once
// What the approval service is given once every service exists: the fleet, the stores and
// the status line, this computer's identity, where a request the policy did not decide is
// asked, the decision and folder journals, the broadcast to the
// phones, the gateways a decided call may be held by and the model the safety check asks
// (none: the stand-in, nothing is reviewed).

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include <memory>

namespace quillmar::runtime {

struct ApprovalsNeeds {
    IFleet& fleet;
    RuntimeStores& stores;
    IStatusLine& status;
    std::shared_ptr<IIdentity> identity;
    std::shared_ptr<IApprovalAsk> ask;
    // The decision notes of the knowledge journals.
    std::shared_ptr<IDecisionJournal> journal;
    std::shared_ptr<IWorkerJournal> folderJournals;
    std::shared_ptr<IBroadcaster> broadcaster;
    std::shared_ptr<IBridgeGateway> bridgeGateway;
    std::shared_ptr<ITagGateway> tagGateway;
    std::shared_ptr<IReasoningProvider> reasoning = nullptr;
};

void wireApprovals(ApprovalService& approvals, ApprovalsNeeds needs);

} // namespace quillmar::runtime
