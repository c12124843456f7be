#pragma once
// The composition root's working state, shared by its phases: the services the construction
// phase made, the runtime they go into, and the ports several services share, each filled in
// by the step that makes it. `composeRuntime` runs the steps in order; each step wires one
// service or a few that belong together, and reads only what earlier steps filled in.

#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace quillmar::async {
class LaunchedTasks;
}

namespace quillmar::runtime {

class AutomationCenter;
class CaptureIngest;
class CaseTaskStarts;
class CommandJobs;
class HandoffApprovals;
class HubSupervisors;
class InstallEvalRunner;
class IAgentDiscovery;
class PhoneForwards;
class PlanDispatch;
class PlannerPlanFiles;
class RemoteWorkerImages;
class SkillPackCenter;
class SquadService;
class StartedFolders;
class TaskRunDispatch;
class TerminalService;
class TerminalSignals;
class AuthorityHandovers;
class IPeerTrust;
class WorkerAdoptionBinding;
class WorkerJournals;
class WorkflowImport;

// What services made early read of those made later (the start-up, the terminals and the
// inbound router's terminals), filled in as each is made.
struct Slots {
    std::shared_ptr<QPointer<StartupService>> startup = std::make_shared<QPointer<StartupService>>();
    std::shared_ptr<std::weak_ptr<TerminalService>> terminals = std::make_shared<std::weak_ptr<TerminalService>>();
    std::shared_ptr<std::weak_ptr<IWorkerTerminals>> inboundTerminals =
        std::make_shared<std::weak_ptr<IWorkerTerminals>>();
};

// What the construction phase makes beside the services the runtime owns, for the wiring.
class ForwardedUsageLedger;

struct Built {
    CompanionRuntime::Services services;
    std::shared_ptr<AutomationCenter> automationCenter;
    std::shared_ptr<SandboxService> sandbox;
    std::shared_ptr<std::function<void()>> openDoorsSeal;
    Slots slots;
    std::shared_ptr<TerminalSignals> terminalSignals;
    std::shared_ptr<TaskRunDispatch> taskRun;
    std::shared_ptr<IAgentDiscovery> agentDiscovery;
    std::shared_ptr<PlannerPlanFiles> planFiles;
    std::shared_ptr<SquadService> squadService;
    std::shared_ptr<SkillPackCenter> skillPackCenter;
    // The runtime's usage ledger, unless the environment gives one; step 10 creates its book.
    std::shared_ptr<ForwardedUsageLedger> usageLedger;
};

struct Composition {
    // Runs the construction phase over the environment, which the steps then take from.
    explicit Composition(Environment& given);
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    // The steps, in the order `composeRuntime` runs them (ComposeRuntime.cpp,
    // ComposeServices.cpp, ComposeRoads.cpp).
    void makeRuntime();
    void composeSharedPorts();
    void composeDevicesAndFleet();
    void composeApprovals();
    void composeSupervisorsAndCapabilities();
    void composeLaunchAndAnswers();
    void composeTerminalsAndRouter();
    void composeCapture();
    void composeAttach();
    void composeMovesAndStarts();
    void composeSupervision();
    void composeAutomationAndRemote();
    void composeTasks();
    void composeSessionsAndKnowledge();
    void composeTurnEndChain();
    void composeGatewaysAndRegistration();
    // Throws `WiringError` naming every port left unbound; else hands the runtime over.
    [[nodiscard]] std::unique_ptr<CompanionRuntime> finish();
    // The session command's authority hand-overs over `trust` and the rest of the hub.
    [[nodiscard]] std::shared_ptr<AuthorityHandovers> makeAuthorityHandovers(std::shared_ptr<IPeerTrust> trust);

    Environment& environment;
    const ServiceBasics basics;
    UserDefaults& defaults;
    Built built;
    CompanionRuntime::Services& services;
    const std::shared_ptr<AutomationCenter>& automationCenter;
    const std::shared_ptr<SandboxService>& sandbox;
    const std::shared_ptr<std::function<void()>>& openDoorsSeal;
    const Slots& slots;
    const std::shared_ptr<TerminalSignals>& terminalSignals;
    const std::shared_ptr<TaskRunDispatch>& taskRun;
    const std::shared_ptr<IAgentDiscovery>& agentDiscovery;
    const std::shared_ptr<PlannerPlanFiles>& planFiles;
    const std::shared_ptr<SquadService>& squadService;
    const std::shared_ptr<SkillPackCenter>& skillPackCenter;

    StatusService& status;
    DeviceLinkService& devices;
    RuntimeStores& stores;
    FleetService& fleet;
    ApprovalService& approvals;
    SessionService& sessions;
    MessagingService& messaging;
    CapabilityHost& capabilities;
    SupervisorService& supervisors;
    InboundRouter& router;
    StartupService& startup;
    LaunchService& launch;
    SpawnRequests& spawnRequests;
    DeviceAnswers& deviceAnswers;
    SupervisionService& supervision;
    WorkerAttach& attach;
    GatewayService& gateways;
    NativeStarts& nativeStarts;
    KnowledgeService& knowledge;
    AutomationService& automation;
    CaptureOutboxService& capture;
    RemoteCloudService& remoteCloud;
    HandoffService& handoffService;
    ExternalRegistration& registration;
    InboundRouter::Deps& inbound;
    async::LaunchedTasks& launched;

    // Made by `makeRuntime`; handed over by `finish`.
    std::unique_ptr<CompanionRuntime> runtime;

    // Filled in by the step that makes each.
    std::weak_ptr<RemoteWorkerImages> moveImages;
    std::shared_ptr<CaptureIngest> captureIngest;
    std::shared_ptr<IBroadcaster> broadcaster;
    std::shared_ptr<IUsageLedger> usageLedger;
    std::shared_ptr<IRuntimeFacts> runtimeFacts;
    std::shared_ptr<IPairingCentre> pairing;
    std::shared_ptr<IWorkerMessaging> workerMessaging;
    std::shared_ptr<IAutomationCentre> automationCentre;
    std::shared_ptr<IIdentity> identity;
    std::shared_ptr<IWorkerJournal> workerJournal;
    // The runtime's own journals: the workers' contexts, the decision notes, the automation notes.
    std::shared_ptr<WorkerJournals> journals;
    std::shared_ptr<CommandJobs> commandJobs;
    std::shared_ptr<WorkflowImport> workflowImport;
    std::shared_ptr<ISquads> squads;
    std::shared_ptr<ISupervisors> supervisedWorkers;
    // The worker adoption the ingest gateway starts, and the hub's reading of it.
    std::shared_ptr<WorkerAdoptionBinding> adoption;
    std::shared_ptr<HubSupervisors> hubSupervisors;
    std::shared_ptr<IPeerTrust> peerTrust;
    std::shared_ptr<IMemoryContext> memoryContext;
    std::shared_ptr<ITrackerSync> tracker;
    std::shared_ptr<IPreviewCentre> preview;
    std::shared_ptr<ITossbinCentre> tossbin;
    std::shared_ptr<PhoneForwards> phoneForwards;
    std::shared_ptr<IKnowledgeStores> knowledgeStores;
    std::shared_ptr<HandoffApprovals> handoffApprovals;
    std::shared_ptr<IRuntimeHosts> runtimeHosts;
    std::shared_ptr<IOutboxSurfacing> outboxSurfacing;
    std::shared_ptr<IOutboxCenter> outboxCenter;
    std::shared_ptr<InstallEvalRunner> installEvals;
    std::shared_ptr<StartedFolders> startedFolders;
    std::shared_ptr<IGateways> launchGateways;
    std::shared_ptr<IRemoteBoots> remoteBoots;
    std::shared_ptr<IHandoff> handoff;
    CaseTaskStarts* caseStarts = nullptr;
    // The worker adoption the gateways' step makes, for the authority hand-overs made before it.
    std::shared_ptr<std::weak_ptr<WorkerAdoptionBinding>> adoptionSlot =
        std::make_shared<std::weak_ptr<WorkerAdoptionBinding>>();
    std::shared_ptr<PlanDispatch> planDispatch;
};

} // namespace quillmar::runtime
