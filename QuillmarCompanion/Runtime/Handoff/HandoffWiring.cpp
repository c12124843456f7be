/*
 * Fills the hand-off service's late-bound ports in one call; the journal, approvals and starts are
 * moved in, while the fleet, stores and status line stay the caller's objects.
 */
#include "QuillmarCompanion/Runtime/Handoff/HandoffWiring.h"

#include "QuillmarCompanion/Runtime/Handoff/HandoffApprovals.h"

namespace quillmar::runtime {

void wireHandoff(HandoffService& handoff, HandoffNeeds needs)
{
    handoff.ports().fleet.bind(needs.fleet);
    handoff.ports().stores.bind(needs.stores);
    handoff.ports().status.bind(needs.status);
    handoff.ports().journal.bind(std::move(needs.journal));
    handoff.ports().approvals.bind(std::move(needs.approvals));
    handoff.ports().starts.bind(std::move(needs.starts));
}

} // namespace quillmar::runtime
