/*
 * Binds the seven late-bound ports of an already built fleet service: the stores and the policy go
 * in by reference, the other five as shared pointers moved out of `needs`.
 */
#include "QuillmarCompanion/Runtime/Fleet/FleetWiring.h"

namespace quillmar::runtime {

void wireFleet(FleetService& fleet, FleetNeeds needs)
{
    fleet.ports().stores.bind(needs.stores);
    fleet.ports().approvals.bind(needs.approvals);
    fleet.ports().broadcaster.bind(std::move(needs.broadcaster));
    fleet.ports().captureCases.bind(std::move(needs.captureCases));
    fleet.ports().snapshotSources.bind(std::move(needs.snapshotSources));
    fleet.ports().identity.bind(std::move(needs.identity));
    fleet.ports().followUp.bind(std::move(needs.followUp));
}

} // namespace quillmar::runtime
