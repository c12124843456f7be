/*
 * Hands finished services and stores to three objects that were made without them, by binding each
 * need to the late-bound port of the same name. The needs structs arrive by value, so the shared
 * pointers are moved out of them while the plain references are bound as they are. A port holds
 * whatever the caller put in the struct, and the calls belong before the objects handle their
 * first request.
 */
#include "QuillmarCompanion/Runtime/Router/RouterWiring.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

namespace quillmar::runtime {

void wireRouter(InboundRouter& router, RouterNeeds needs)
{
    // A reference to the router's own ports, so the binds below change the router itself and not a
    // copy.
    InboundRouter::Deps& inbound = router.ports();
    inbound.startup.bind(needs.startup);
    inbound.devices.bind(needs.devices);
    inbound.supervisors.bind(needs.supervisors);
    inbound.fleet.bind(needs.fleet);
    inbound.stores.bind(needs.stores);
    inbound.pairing.bind(std::move(needs.pairing));
    inbound.runtimeFacts.bind(std::move(needs.runtimeFacts));
    inbound.messaging.bind(std::move(needs.messaging));
    inbound.automation.bind(std::move(needs.automation));
    inbound.crewWaiters.bind(std::move(needs.crewWaiters));
    inbound.handoffWaiters.bind(std::move(needs.handoffWaiters));
    inbound.approvals.bind(std::move(needs.approvals));
    inbound.supervisorPeers.bind(std::move(needs.supervisorPeers));
    inbound.sessionCommands.bind(std::move(needs.sessionCommands));
    inbound.visionPin.bind(std::move(needs.visionPin));
    inbound.preview.bind(std::move(needs.preview));
    inbound.tossbin.bind(std::move(needs.tossbin));
    inbound.tossbinPulls.bind(std::move(needs.tossbinPulls));
    inbound.capture.bind(std::move(needs.capture));
    inbound.janitors.bind(std::move(needs.janitors));
    inbound.supervision.bind(std::move(needs.supervision));
    inbound.terminals.bind(std::move(needs.terminals));
    inbound.attachments.bind(std::move(needs.attachments));
    inbound.answers.bind(std::move(needs.answers));
    inbound.spawns.bind(std::move(needs.spawns));
}

void wireDeviceAnswers(DeviceAnswers& answers, DeviceAnswersNeeds needs)
{
    answers.ports().status.bind(needs.status);
    answers.ports().stores.bind(needs.stores);
    answers.ports().sources.bind(std::move(needs.sources));
    // voiceRouter and skillPacks are null when the caller leaves them out, and are passed on as
    // they come.
    answers.ports().voiceRouter.bind(std::move(needs.voiceRouter));
    answers.ports().skillPacks.bind(std::move(needs.skillPacks));
    answers.ports().automation.bind(std::move(needs.automation));
    answers.ports().tasks.bind(needs.tasks);
}

void wireSpawnRequests(SpawnRequests& spawns, SpawnRequestsNeeds needs)
{
    // These are the same four ports that SpawnRequests::unboundPorts looks at; basics and uuids
    // are not touched here.
    spawns.ports().launch.bind(needs.launch);
    spawns.ports().status.bind(needs.status);
    spawns.ports().stores.bind(needs.stores);
    spawns.ports().launchPaths.bind(std::move(needs.launchPaths));
}

} // namespace quillmar::runtime
