/*
 * Binds the six late-bound ports of a supervisor service in one call; the stores, fleet and status
 * line pass by reference, the shared pointers are moved out of `needs`.
 */
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorsWiring.h"

namespace quillmar::runtime {

void wireSupervisors(SupervisorService& supervisors, SupervisorsNeeds needs)
{
    supervisors.ports().stores.bind(needs.stores);
    supervisors.ports().fleet.bind(needs.fleet);
    supervisors.ports().status.bind(needs.status);
    supervisors.ports().trust.bind(std::move(needs.trust));
    supervisors.ports().supervisors.bind(std::move(needs.supervisors));
    supervisors.ports().sends.bind(std::move(needs.sends));
}

} // namespace quillmar::runtime
