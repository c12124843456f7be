#include "QuillmarCompanion/Runtime/Hub/RemoteWiring.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteSpawnSteps.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Launch/BootWatchdogs.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Ports/ILiveVisionWatcher.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "models/Foundation/UserDefaults.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

class RemoteLiveVisionWatcher final : public ILiveVisionWatcher {
public:
    explicit RemoteLiveVisionWatcher(RemoteCloudService& remoteCloud) : m_remoteCloud(&remoteCloud) {}

    QCoro::Task<void> startLiveVisionWatcher(WorkSessionID session, RuntimePreference target,
                                             StringMap environment) override
    {
        const QPointer<RemoteCloudService> remoteCloud = m_remoteCloud;
        if (remoteCloud)
            co_await remoteCloud->startLiveVisionWatcher(session, std::move(target), std::move(environment));
    }

private:
    QPointer<RemoteCloudService> m_remoteCloud;
};

} // namespace

std::shared_ptr<ILiveVisionWatcher> liveVisionWatcher(RemoteCloudService& remoteCloud)
{
    return std::make_shared<RemoteLiveVisionWatcher>(remoteCloud);
}

void wireRemote(RemoteNeeds needs)
{
    RemoteCloudService& remoteCloud = needs.remoteCloud;
    LaunchService& launch = needs.launch;
    NativeStarts& nativeStarts = needs.nativeStarts;
    FleetService& fleet = needs.fleet;
    RuntimeStores& stores = needs.stores;
    ApprovalService& approvals = needs.approvals;
    StatusService& status = needs.status;
    KnowledgeService& knowledge = needs.knowledge;
    SupervisorService& supervisors = needs.supervisors;
    RemoteWorkerImages& images = needs.images;
    async::LaunchedTasks& launched = needs.launched;
    UserDefaults& defaults = needs.defaults;
    const std::shared_ptr<SandboxService>& sandbox = needs.sandbox;
    const std::shared_ptr<IRuntimeHosts>& runtimeHosts = needs.runtimeHosts;
    const std::shared_ptr<ISupervisors>& supervisedWorkers = needs.supervisedWorkers;
    const std::shared_ptr<IPairingCentre>& pairing = needs.pairing;
    const std::shared_ptr<IMemoryContext>& memoryContext = needs.memoryContext;
    const std::shared_ptr<std::function<void()>>& openDoorsSeal = needs.openDoorsSeal;
    const std::shared_ptr<ISkillPackCenter>& skillPacks = needs.skillPacks;
    remoteCloud.ports().vault.bind(launch.ports().vault.shared());
    remoteCloud.ports().fleet.bind(fleet);
    remoteCloud.ports().events.bind(stores);
    remoteCloud.ports().gateways.bind(nativeStarts.ports().gateways.shared());
    remoteCloud.ports().launchNotes.bind(launch);
    remoteCloud.ports().bootWatch.bind(std::make_shared<BootWatchdogs>(nativeStarts));
    remoteCloud.ports().catalog = [storesGuard = QPointer<RuntimeStores>(&stores)]() -> std::shared_ptr<ICatalogMirror> {
        return storesGuard ? storesGuard->catalog() : nullptr;
    };
    // What a case's move asks: the registered hosts, the session manager, the pending approvals
    // and the container engines; the case's own facts come from the move service.
    remoteCloud.ports().runtimeHosts = runtimeHosts;
    remoteCloud.ports().sessions = [storesGuard = QPointer<RuntimeStores>(&stores)] {
        return storesGuard ? storesGuard->sessions() : nullptr;
    };
    remoteCloud.ports().pendingApprovals = [approvalsGuard = QPointer<ApprovalService>(&approvals)] {
        return approvalsGuard ? approvalsGuard->pendingApprovals() : QList<ApprovalRequest>();
    };
    remoteCloud.ports().engineProvider = [sandboxGuard = std::weak_ptr<SandboxService>(sandbox)](sandbox::ContainerEngine kind) {
        const std::shared_ptr<SandboxService> held = sandboxGuard.lock();
        return held ? held->engineProvider(kind) : std::nullopt;
    };
    // The remote spawns: the remote service starts them, over the runtime's side of their steps.
    remoteCloud.ports().status.bind(status);
    remoteCloud.ports().supervisors = supervisedWorkers;
    remoteCloud.ports().pairing = pairing;
    remoteCloud.ports().spawnSteps.bind(std::make_shared<RemoteSpawnSteps>(RemoteSpawnSteps::Deps{
        .defaults = &defaults,
        .launch = &launch,
        .status = &status,
        .skillPacks = skillPacks,
        .memory = memoryContext,
        .solutionPages =
            [knowledgeGuard = QPointer<KnowledgeService>(&knowledge)](const QString& solutionID) {
                QList<QPair<QString, QString>> pages;
                if (knowledgeGuard) {
                    for (const KnowledgePageFile& page : knowledgeGuard->solutionKnowledgeFiles(solutionID))
                        pages.append({page.name, page.text});
                }
                return pages;
            },
        .images = std::shared_ptr<RemoteWorkerImages>(std::shared_ptr<RemoteWorkerImages>{}, &images),
        .broadcaster = [line = QPointer<StatusService>(&status)]() -> std::shared_ptr<IBroadcaster> {
            return line && line->ports().broadcaster.isBound() ? line->ports().broadcaster.shared() : nullptr;
        },
    }));
    // Spawns on registered hosts, the live-vision watcher and the relay switch.
    remoteCloud.ports().hostSpawns = RemoteCloudService::HostSpawnPorts{
        .hosts = runtimeHosts,
        .remote = launch.ports().remoteSpawn,
        .sandbox = launch.ports().sandboxSpawn,
        .status = std::shared_ptr<IStatusLine>(std::shared_ptr<IStatusLine>{}, &status),
        .supervisors = supervisedWorkers,
        .showSupervisedWorkers =
            [shown = QPointer<SupervisorService>(&supervisors)](QList<SupervisedWorker> workers) {
                if (shown)
                    shown->setSupervisedWorkers(std::move(workers));
            },
    };
    // Cloud boxes: their creation behind the phone's request, the remote start on a new box,
    // the timed reseals, the start-up seal of the doors left open and the sweep of boxes whose
    // termination left something behind.
    remoteCloud.ports().remoteSpawn = launch.ports().remoteSpawn;
    remoteCloud.ports().launch = [tasks = QPointer<async::LaunchedTasks>(&launched)](QString name,
                                                                                    QCoro::Task<void> task) {
        if (tasks)
            tasks->launch(std::move(name), std::move(task));
    };
    remoteCloud.ports().buildContext = [images = std::weak_ptr<SandboxService>(sandbox)]() -> std::optional<QString> {
        const std::shared_ptr<SandboxService> owner = images.lock();
        return owner ? owner->agentBuildContext() : std::nullopt;
    };
    *openDoorsSeal = [cloud = QPointer<RemoteCloudService>(&remoteCloud),
                      tasks = QPointer<async::LaunchedTasks>(&launched)] {
        if (cloud && tasks) {
            tasks->launch(QStringLiteral("open door seal"), cloud->sealOpenDoorsAtStartup());
            // Boxes whose termination left something at the provider are tried again.
            tasks->launch(QStringLiteral("left cloud box sweep"), cloud->sweepLeftCloudBoxes());
        }
    };
}

} // namespace quillmar::runtime
