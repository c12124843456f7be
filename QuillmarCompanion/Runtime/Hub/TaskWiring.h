#pragma once
// What the task runs, the schedule loop, the command jobs, the plans and plan files, the
// workflow import, the Tossbin files given to tasks and the browser captures reach of the rest
// of the hub: the stores, the fleet, the sessions and their tracker, the prompt queues, the
// sandboxes, the launch side, the case task starts, the gateways' ingest, the catalogue's jobs
// and the automations, the crews, this computer's identity and facts, and the launched tasks.

#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace quillmar::async {
class LaunchedTasks;
}

namespace quillmar::runtime {

class CaptureIngest;
class CaptureOutboxService;
class CaseTaskStarts;
class CommandJobs;
class DeviceLinkService;
class FleetService;
class GatewayService;
class IApprovalAsk;
class IAutomationFileReader;
class IBridgeGateway;
class IIdentity;
class IMacJobRunner;
class IRuntimeFacts;
class IRuntimeHosts;
class ISquads;
class ITossbinCentre;
class IWorkflowFetcher;
class IMoveLanding;
class LaunchService;
class MessagingService;
class PlanDispatch;
class NativeStarts;
class PlannerPlanFiles;
class RemoteCloudService;
class RuntimeStores;
class SandboxService;
class SessionService;
class SquadService;
class StartupService;
class StatusService;
class TaskRunDispatch;
class WorkflowImport;

struct TasksNeeds {
    const ServiceBasics& basics;
    std::shared_ptr<TaskRunDispatch> taskRun;
    std::shared_ptr<CommandJobs> commandJobs;
    std::shared_ptr<PlanDispatch> planDispatch;
    std::shared_ptr<WorkflowImport> workflowImport;
    std::shared_ptr<PlannerPlanFiles> planFiles;
    std::shared_ptr<CaptureIngest> captureIngest;
    CaseTaskStarts* caseStarts;
    // What starts a failed worker's agent again with the keys stored now; none: never. The
    // native starts, the boxes here and the boxes on hosts.
    NativeStarts* nativeStarts;
    QPointer<RemoteCloudService> remoteCloud;
    // What starts a moved worker cut off from its host there again (none answered: nothing).
    std::function<std::shared_ptr<IMoveLanding>()> moveLanding;
    RuntimeStores& stores;
    FleetService& fleet;
    std::shared_ptr<SandboxService> sandbox;
    SessionService& sessions;
    MessagingService& messaging;
    LaunchService& launch;
    CaptureOutboxService& capture;
    GatewayService& gateways;
    DeviceLinkService& devices;
    StatusService& status;
    async::LaunchedTasks& launched;
    std::shared_ptr<IRuntimeFacts> runtimeFacts;
    std::shared_ptr<IRuntimeHosts> runtimeHosts;
    std::shared_ptr<ISquads> squads;
    // The crew owner the runtime built; none when the environment gave its own.
    std::shared_ptr<SquadService> squadService;
    std::shared_ptr<ITossbinCentre> tossbin;
    std::shared_ptr<IIdentity> identity;
    QString applicationSupport;
    // What runs a command job on this computer (none: the job runner), the workflow import's
    // download (none: the HTTPS fetcher) and its reading of the file (none: the stand-in).
    std::shared_ptr<IMacJobRunner> macJobRunner = nullptr;
    std::shared_ptr<IWorkflowFetcher> workflowFetcher = nullptr;
    std::shared_ptr<IAutomationFileReader> automationFileReader = nullptr;
    // The start-up, whose end (with its probes) lets the workflow import settle the keys
    // questions the last run left; none settles nothing.
    StartupService* startup = nullptr;
};

// What the command jobs and the workflow import stand in front of: where a request the policy
// did not decide is asked, and the MCP bridge approval gateway.
struct BridgeIntakeNeeds {
    const ServiceBasics& basics;
    QString applicationSupport;
    std::shared_ptr<IApprovalAsk> ask;
    std::shared_ptr<IBridgeGateway> gateway;
};

// The front of the bridge gateway's intake: the command jobs take the decisions on their
// commands first, the workflow import those on its keys questions next; the rest go on to the
// gateway.
struct BridgeIntake {
    std::shared_ptr<CommandJobs> commandJobs;
    std::shared_ptr<WorkflowImport> workflowImport;
};

[[nodiscard]] BridgeIntake wireBridgeIntake(BridgeIntakeNeeds needs);

// Gives the task-side owners what they reach; throws `WiringError` when a port of the
// command jobs stays unbound.
void wireTasks(TasksNeeds needs);

} // namespace quillmar::runtime
