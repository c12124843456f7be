#pragma once
// What the inbound router is given once every service exists: the services and stores it
// reaches directly, and the owner of each kind of message from a paired device (the
// approval waiters of crews and hand-offs, pending approvals, supervisor peers, session
// commands, the vision pin, preview, Tossbin, capture, janitors, supervision, terminals,
// attachments, answers and spawns); and what the answers to devices' questions and the
// spawn requests of devices reach.

#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Router/SpawnRequests.h"

#include <memory>

namespace quillmar::runtime {

struct RouterNeeds {
    StartupService& startup;
    DeviceLinkService& devices;
    SupervisorService& supervisors;
    FleetService& fleet;
    RuntimeStores& stores;
    std::shared_ptr<IPairingCentre> pairing;
    std::shared_ptr<IRuntimeFacts> runtimeFacts;
    std::shared_ptr<IWorkerMessaging> messaging;
    std::shared_ptr<IAutomationCentre> automation;
    std::shared_ptr<IApprovalWaiters> crewWaiters;
    std::shared_ptr<IApprovalWaiters> handoffWaiters;
    std::shared_ptr<IPendingApprovals> approvals;
    std::shared_ptr<ISupervisorPeers> supervisorPeers;
    std::shared_ptr<ISessionCommands> sessionCommands;
    std::shared_ptr<IVisionPinIntake> visionPin;
    std::shared_ptr<IPreviewCentre> preview;
    std::shared_ptr<ITossbinCentre> tossbin;
    std::shared_ptr<ITossbinPulls> tossbinPulls;
    std::shared_ptr<ICaptureCentre> capture;
    std::shared_ptr<ISandboxJanitors> janitors;
    std::shared_ptr<IWorkerSupervision> supervision;
    std::shared_ptr<IWorkerTerminals> terminals;
    std::shared_ptr<ILaunchAttachments> attachments;
    std::shared_ptr<IDeviceAnswers> answers;
    std::shared_ptr<ISpawnRequests> spawns;
};

void wireRouter(InboundRouter& router, RouterNeeds needs);

struct DeviceAnswersNeeds {
    StatusService& status;
    RuntimeStores& stores;
    std::shared_ptr<IAnswerSources> sources;
    // The messaging service's router, made at start-up step 13.
    std::shared_ptr<IVoiceRouter> voiceRouter = nullptr;
    // The skill-pack centre; the composition always gives one.
    std::shared_ptr<ISkillPackCenter> skillPacks = nullptr;
    std::shared_ptr<IAutomationHistory> automation;
    async::LaunchedTasks& tasks;
};

void wireDeviceAnswers(DeviceAnswers& answers, DeviceAnswersNeeds needs);

struct SpawnRequestsNeeds {
    LaunchService& launch;
    StatusService& status;
    RuntimeStores& stores;
    std::shared_ptr<ISpawnLaunch> launchPaths;
};

void wireSpawnRequests(SpawnRequests& spawns, SpawnRequestsNeeds needs);

} // namespace quillmar::runtime
