#pragma once
// What the remote service reaches of the rest of the hub: the vault, the fleet, the event
// store and the gateways, the launch notes and the boot watchdogs of the native starts, the
// catalogue, the registered hosts, the sessions, the pending approvals and the container
// engines a case's move asks about, the status line, the supervised workers and pairing, the
// runtime's side of the remote spawns' steps, the spawns on registered hosts, the cloud boxes'
// remote start and build context, and the start-up seal of the doors left open.

#include <functional>
#include <memory>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::async {
class LaunchedTasks;
}

namespace quillmar::runtime {

class ApprovalService;
class FleetService;
class ILiveVisionWatcher;
class IMemoryContext;
class IPairingCentre;
class IRuntimeHosts;
class ISkillPackCenter;
class ISupervisors;
class KnowledgeService;
class LaunchService;
class NativeStarts;
class RemoteCloudService;
class RemoteWorkerImages;
class RuntimeStores;
class SandboxService;
class StatusService;
class SupervisorService;

struct RemoteNeeds {
    RemoteCloudService& remoteCloud;
    LaunchService& launch;
    NativeStarts& nativeStarts;
    FleetService& fleet;
    RuntimeStores& stores;
    ApprovalService& approvals;
    StatusService& status;
    KnowledgeService& knowledge;
    SupervisorService& supervisors;
    RemoteWorkerImages& images;
    async::LaunchedTasks& launched;
    UserDefaults& defaults;
    std::shared_ptr<SandboxService> sandbox;
    std::shared_ptr<IRuntimeHosts> runtimeHosts;
    std::shared_ptr<ISupervisors> supervisedWorkers;
    std::shared_ptr<IPairingCentre> pairing;
    std::shared_ptr<ISkillPackCenter> skillPacks;
    std::shared_ptr<IMemoryContext> memoryContext;
    // The start-up's seal of the cloud-box doors left open, filled in here.
    std::shared_ptr<std::function<void()>> openDoorsSeal;
};

// Needs the launch side's remote and sandboxed spawns set first.
void wireRemote(RemoteNeeds needs);

// The capture centre's watcher of a live session, started by the remote service; nothing once
// that service is gone.
[[nodiscard]] std::shared_ptr<ILiveVisionWatcher> liveVisionWatcher(RemoteCloudService& remoteCloud);

} // namespace quillmar::runtime
