#include "QuillmarCompanion/Runtime/Launch/LaunchWiring.h"

#include "QuillmarCompanion/Runtime/Launch/HermesProfiles.h"

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

namespace quillmar::runtime {

void wireLaunch(LaunchService& launch, LaunchNeeds needs)
{
    LaunchService::Deps& ports = launch.ports();
    ports.vault.bind(std::move(needs.vault));
    ports.agents.bind(std::move(needs.agents));
    ports.stores.bind(needs.stores);
    ports.identity.bind(std::move(needs.identity));
    ports.messaging.bind(std::move(needs.messaging));
    ports.tasks.bind(needs.tasks);
}

void wireLaunchRoads(LaunchService& launch, LaunchRoadsNeeds needs)
{
    LaunchService::Deps& ports = launch.ports();
    ports.builtInSkills = std::move(needs.builtInSkills);
    // Placement and the phone's roads: the engine picture, the hosts, the remote and sandboxed
    // starts.
    ports.runtimeFacts = std::move(needs.runtimeFacts);
    ports.runtimeHosts = std::move(needs.runtimeHosts);
    ports.remoteSpawn = std::move(needs.remoteSpawn);
    ports.sandboxSpawn = std::move(needs.sandboxSpawn);
    launch.bindLocalWorkerPorts(needs.nativeStarts, needs.status, std::move(needs.gateways), std::move(needs.terminals),
                                std::move(needs.skillPacks));
    ports.cloudServers = std::move(needs.cloudServers);
    ports.installEvals = std::move(needs.installEvals);
}

void wireAttach(WorkerAttach& attach, AttachNeeds needs)
{
    WorkerAttach::Deps& ports = attach.ports();
    ports.fleet.bind(needs.fleet);
    ports.stores.bind(needs.stores);
    ports.status.bind(needs.status);
    ports.launch.bind(needs.launch);
    ports.startup.bind(needs.startup);
    ports.supervision.bind(needs.supervision);
    ports.approvals.bind(std::move(needs.approvals));
    ports.messaging.bind(std::move(needs.messaging));
    ports.folders.bind(std::move(needs.folders));
    ports.sessionFiling.bind(std::move(needs.sessionFiling));
    ports.automation.bind(needs.automation);
}

void wireNativeStarts(NativeStarts& nativeStarts, NativeStartsNeeds needs)
{
    NativeStarts::Deps& ports = nativeStarts.ports();
    ports.launch.bind(needs.launch);
    ports.attach.bind(needs.attach);
    ports.status.bind(needs.status);
    ports.fleet.bind(needs.fleet);
    ports.stores.bind(needs.stores);
    ports.gatewayState.bind(needs.gatewayState);
    ports.gateways.bind(std::move(needs.gateways));
    ports.remoteBoots.bind(std::move(needs.remoteBoots));
    ports.hermes.bind(givenOr(std::move(needs.hermes), [] { return std::make_shared<HermesProfiles>(); }));
    ports.handoff.bind(std::move(needs.handoff));
    ports.startup.bind(needs.startup);
    ports.memory.bind(std::move(needs.memory));
    nativeStarts.watchWorkers();
}

} // namespace quillmar::runtime
