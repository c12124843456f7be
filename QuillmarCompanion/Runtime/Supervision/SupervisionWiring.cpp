/*
 * Fills the supervision service's late-bound ports in place, through the reference that ports()
 * returns, from one bundle of needs. Ports for everyday supervision come first, then the nested
 * removal set, then the automation budgets. Nothing is started or called on the bound services
 * here.
 */
#include "QuillmarCompanion/Runtime/Supervision/SupervisionWiring.h"

namespace quillmar::runtime {

// The bundle is taken by value, so its shared pointers can be moved out without touching the
// caller's copy; each field is moved from once.
void wireSupervision(SupervisionService& supervision, SupervisionNeeds needs)
{
    SupervisionService::Deps& ports = supervision.ports();
    ports.fleet.bind(needs.fleet);
    ports.stores.bind(needs.stores);
    ports.tasks.bind(needs.tasks);
    ports.usageLedger.bind(std::move(needs.usageLedger));
    ports.runtimeHosts.bind(std::move(needs.runtimeHosts));
    ports.launch.bind(needs.launch);
    ports.surfacing.bind(std::move(needs.surfacing));
    ports.supervisors.bind(std::move(needs.supervisors));
    ports.startup.bind(needs.startup);
    ports.journal.bind(std::move(needs.journal));
    ports.terminals.bind(std::move(needs.terminals));
    // This port takes the ITagLaunchedWorkers, the type removal calls tags; removal.gateways is a
    // different interface, IGateways.
    ports.gateways.bind(needs.gateways);
    ports.outbox.bind(std::move(needs.outbox));
    ports.handoff.bind(std::move(needs.handoff));

    // Worker removal and tear-down.
    SupervisionService::Deps::Removal& removal = ports.removal;
    // An alias into the local bundle, still intact because the moves above took only its outer
    // fields.
    SupervisionRemovalNeeds& going = needs.removal;
    removal.approvals.bind(going.approvals);
    removal.status.bind(going.status);
    removal.launch.bind(going.launch);
    removal.tags.bind(going.tags);
    removal.gateways.bind(std::move(going.gateways));
    removal.remoteBoots.bind(std::move(going.remoteBoots));
    removal.supervisors.bind(std::move(going.supervisors));
    removal.preview.bind(std::move(going.preview));
    removal.terminals.bind(std::move(going.terminals));
    removal.surfacing.bind(std::move(going.surfacing));
    removal.outboxListing.bind(std::move(going.outboxListing));
    removal.moves.bind(std::move(going.moves));
    removal.remoteWorkers.bind(std::move(going.remoteWorkers));
    removal.sandbox.bind(std::move(going.sandbox));
    // From here on these are plain members, so assignment replaces their whole value.
    removal.workerState = std::move(going.workerState);
    removal.applicationSupport = std::move(going.applicationSupport);
    removal.temporaryFolder = std::move(going.temporaryFolder);
    removal.runner = std::move(going.runner);
    // The execution hygiene sweep's budgets.
    ports.automation.bind(std::move(needs.automation));
}

} // namespace quillmar::runtime
