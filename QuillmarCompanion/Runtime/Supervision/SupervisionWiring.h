#pragma once
// What the supervision service is given once every service exists: the fleet, the stores,
// the launched tasks, the usage ledger, the registered hosts, the launch notes, the outbox
// surfacing and centre, the supervisors of other machines, the start-up's state, the worker
// journal, the terminals, the tagged workers, the hand-off and the automation centre's
// budgets; and for removal and tear-down, everything a worker's going reaches.

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

struct SupervisionRemovalNeeds {
    IGrantRevocation& approvals;
    IStatusLine& status;
    ILaunchNotes& launch;
    ITagLaunchedWorkers& tags;
    std::shared_ptr<IGateways> gateways = nullptr;
    std::shared_ptr<IRemoteBoots> remoteBoots = nullptr;
    std::shared_ptr<ISupervisors> supervisors = nullptr;
    std::shared_ptr<IPreviewCentre> preview = nullptr;
    std::shared_ptr<IWorkerTerminals> terminals = nullptr;
    std::shared_ptr<IOutboxSurfacing> surfacing = nullptr;
    std::shared_ptr<IOutboxListing> outboxListing = nullptr;
    std::shared_ptr<IMoveActions> moves = nullptr;
    std::shared_ptr<IRemoteWorkers> remoteWorkers = nullptr;
    std::shared_ptr<ISupervisedBoxes> sandbox = nullptr;
    QList<std::shared_ptr<IWorkerState>> workerState = {};
    QString applicationSupport = {};
    std::function<QString()> temporaryFolder = {};
    std::optional<process::CommandRunner> runner = {};
};

struct SupervisionNeeds {
    IFleet& fleet;
    RuntimeStores& stores;
    async::LaunchedTasks& tasks;
    std::shared_ptr<IUsageLedger> usageLedger = nullptr;
    std::shared_ptr<IRuntimeHosts> runtimeHosts = nullptr;
    ILaunchNotes& launch;
    std::shared_ptr<IOutboxSurfacing> surfacing = nullptr;
    std::shared_ptr<ISupervisors> supervisors = nullptr;
    IStartupState& startup;
    std::shared_ptr<IWorkerJournal> journal = nullptr;
    std::shared_ptr<IWorkerTerminals> terminals = nullptr;
    ITagLaunchedWorkers& gateways;
    std::shared_ptr<IOutboxCenter> outbox = nullptr;
    std::shared_ptr<IHandoff> handoff = nullptr;
    std::shared_ptr<IAutomationCentre> automation = nullptr;
    SupervisionRemovalNeeds removal;
};

void wireSupervision(SupervisionService& supervision, SupervisionNeeds needs);

} // namespace quillmar::runtime
