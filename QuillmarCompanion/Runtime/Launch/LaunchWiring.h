#pragma once
// What the launch side is given, in the order the composition root can give it: the launch
// service's vault (the program's keyring; required), agent discovery, stores, identity, chats and launched
// tasks first, since the services made next read its vault; its placement and the phone's
// roads (the skills it ships, the engine picture, the hosts, the remote and sandboxed starts,
// the cloud boxes and the local worker request's ports) once those services exist; the attach
// step every start ends in; and the native starts of workers on this computer.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"

#include <memory>

namespace quillmar::runtime {

struct LaunchNeeds {
    std::shared_ptr<ICredentialVault> vault = nullptr;
    std::shared_ptr<IAgentDiscovery> agents = nullptr;
    RuntimeStores& stores;
    std::shared_ptr<IIdentity> identity = nullptr;
    std::shared_ptr<IWorkerMessaging> messaging = nullptr;
    async::LaunchedTasks& tasks;
};

void wireLaunch(LaunchService& launch, LaunchNeeds needs);

struct LaunchRoadsNeeds {
    std::shared_ptr<IBuiltInSkills> builtInSkills = nullptr;
    std::shared_ptr<IRuntimeFacts> runtimeFacts = nullptr;
    std::shared_ptr<IRuntimeHosts> runtimeHosts = nullptr;
    std::shared_ptr<IRemoteSpawn> remoteSpawn = nullptr;
    std::shared_ptr<ISandboxSpawn> sandboxSpawn = nullptr;
    std::shared_ptr<ICloudServers> cloudServers = nullptr;
    NativeStarts& nativeStarts;
    IStatusLine& status;
    std::shared_ptr<IGateways> gateways = nullptr;
    std::shared_ptr<IWorkerTerminals> terminals = nullptr;
    std::shared_ptr<ISkillPackCenter> skillPacks = nullptr;
    std::shared_ptr<IInstallEvals> installEvals = nullptr;
};

void wireLaunchRoads(LaunchService& launch, LaunchRoadsNeeds needs);

struct AttachNeeds {
    IFleet& fleet;
    RuntimeStores& stores;
    IStatusLine& status;
    LaunchService& launch;
    IStartupState& startup;
    IEventPumps& supervision;
    std::shared_ptr<IApprovalIntake> approvals = nullptr;
    std::shared_ptr<IWorkerMessaging> messaging = nullptr;
    std::shared_ptr<IWorkerFolderPrep> folders = nullptr;
    std::shared_ptr<IWorkerSessionFiling> sessionFiling = nullptr;
    IAutomationRuns& automation;
};

void wireAttach(WorkerAttach& attach, AttachNeeds needs);

struct NativeStartsNeeds {
    LaunchService& launch;
    WorkerAttach& attach;
    IStatusLine& status;
    IFleet& fleet;
    RuntimeStores& stores;
    ITagLaunchedWorkers& gatewayState;
    // The bridge endpoint, the ingest gateway's address and tokens and the egress tokens.
    std::shared_ptr<IGateways> gateways = nullptr;
    // The remote spawns' pending names, boots and tunnel ports.
    std::shared_ptr<IRemoteBoots> remoteBoots = nullptr;
    // None: the bots' Hermes profiles (`HermesProfiles`).
    std::shared_ptr<IHermesHome> hermes = nullptr;
    std::shared_ptr<IHandoff> handoff = nullptr;
    IStartupState& startup;
    std::shared_ptr<IMemoryContext> memory = nullptr;
};

// Binds the native starts' ports, then has them watch the workers.
void wireNativeStarts(NativeStarts& nativeStarts, NativeStartsNeeds needs);

} // namespace quillmar::runtime
