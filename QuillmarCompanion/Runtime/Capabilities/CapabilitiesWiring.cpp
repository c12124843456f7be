/*
 * Fills the host's ports once the services exist: eight shared owners move into their late-bound
 * slots, while the status line and the fleet are stored by address only.
 */
#include "QuillmarCompanion/Runtime/Capabilities/CapabilitiesWiring.h"

namespace quillmar::runtime {

void wireCapabilities(CapabilityHost& capabilities, CapabilitiesNeeds needs)
{
    // `needs` holds a reference, so this is the address of the caller's object, not of the
    // parameter.
    capabilities.ports().status = &needs.status;
    capabilities.ports().fleet = &needs.fleet;
    capabilities.ports().squads.bind(std::move(needs.squads));
    capabilities.ports().approvals.bind(std::move(needs.approvals));
    capabilities.ports().tasks.bind(std::move(needs.tasks));
    capabilities.ports().knowledge.bind(std::move(needs.knowledge));
    capabilities.ports().moves.bind(std::move(needs.moves));
    capabilities.ports().supervision.bind(std::move(needs.supervision));
    capabilities.ports().capture.bind(std::move(needs.capture));
    capabilities.ports().handoff.bind(std::move(needs.handoff));
}

} // namespace quillmar::runtime
