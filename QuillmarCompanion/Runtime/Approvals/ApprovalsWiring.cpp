/*
 * Binds every port of the approval service in one pass, the same set that unboundPorts() checks,
 * so a new port needs a line in both.
 */
#include "QuillmarCompanion/Runtime/Approvals/ApprovalsWiring.h"

#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

namespace quillmar::runtime {

void wireApprovals(ApprovalService& approvals, ApprovalsNeeds needs)
{
    // Fleet, stores and status come as plain references and stay owned elsewhere; the shared
    // pointers are moved out of needs.
    approvals.ports().fleet.bind(needs.fleet);
    approvals.ports().stores.bind(needs.stores);
    approvals.ports().identity.bind(std::move(needs.identity));
    approvals.ports().ask.bind(std::move(needs.ask));
    approvals.ports().journal.bind(std::move(needs.journal));
    approvals.ports().status.bind(needs.status);
    approvals.ports().broadcaster.bind(std::move(needs.broadcaster));
    approvals.ports().bridgeGateway.bind(std::move(needs.bridgeGateway));
    approvals.ports().tagGateway.bind(std::move(needs.tagGateway));
    approvals.ports().reasoning.bind(std::move(needs.reasoning));
    approvals.ports().folderJournals.bind(std::move(needs.folderJournals));
}

} // namespace quillmar::runtime
