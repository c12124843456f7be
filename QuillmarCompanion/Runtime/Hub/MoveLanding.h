#pragma once
// The landing of a moved worker, over the rest of the hub: its image on the destination host,
// its freeze where it ran, its record rebound to the destination, its start there (a sandbox
// on this computer, or a runtime host over SSH), and the publish request to its box; and the
// start on its host again of a moved worker the program's stop cut off.
//
// Every owner is held weakly; a step whose owner is gone answers as the runtime being shut
// down would.

#include "QuillmarCompanion/Runtime/Moves/MoveExecution.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"

#include "adapters/Sandbox/ContainerEngine.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Runtime/MountSpec.h"
#include "models/Runtime/VerifiedRuntimeHost.h"
#include "models/Workers/Worker.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class IFleet;
class IPreviewCentre;
class IRemoteSpawn;
class ISandboxSpawn;
class IWorkerTerminals;
class RemoteWorkerImages;
class SupervisionService;

class MoveLanding final : public IMoveLanding {
public:
    struct Deps {
        QPointer<IFleet> fleet;
        QPointer<SupervisionService> supervision;
        std::weak_ptr<RemoteWorkerImages> images;
        // The owners read when a step runs (empty, or none answered: not there).
        std::function<std::shared_ptr<IWorkerTerminals>()> terminals = nullptr;
        std::function<std::shared_ptr<IPreviewCentre>()> preview = nullptr;
        std::function<std::shared_ptr<ISandboxSpawn>()> sandbox = nullptr;
        std::function<std::shared_ptr<IRemoteSpawn>()> remote = nullptr;
        // Records and drops the case a worker being started belongs to, by its name.
        std::function<void(const QString& name, const WorkSessionID&)> setPendingSession = nullptr;
        std::function<void(const QString& name)> dropPendingSession = nullptr;
        // The current status line (empty: none).
        std::function<QString()> statusLine = nullptr;
        // The container engine in use (none: not set).
        std::function<std::optional<sandbox::ContainerEngine>()> engine = nullptr;
        // The home a key path's "~" means (empty: the user's).
        QString home = {};
    };

    explicit MoveLanding(Deps deps) : m_deps(std::move(deps)) {}

    QCoro::Task<std::optional<QString>> ensureRemoteImage(WorkSessionID sessionID, VerifiedRuntimeHost host,
                                                          MoveEffects::Detail detail) override;
    QCoro::Task<void> freezeInstance(WorkerID workerID, std::optional<VerifiedRuntimeHost> caseHost) override;
    QCoro::Task<bool> rebindWorker(WorkerID workerID, QString targetHost) override;
    QCoro::Task<std::optional<QString>> spawnOnTarget(WorkerID workerID, MoveDestination destination,
                                                      QList<MountSpec> mounts, std::optional<QString> prompt) override;
    QCoro::Task<bool> sendPublishRequest(WorkerID workerID, QString remoteURL, QString branch,
                                         QString message) override;
    QCoro::Task<std::optional<QString>> restartOnHost(WorkerID workerID, VerifiedRuntimeHost host,
                                                      std::optional<QString> prompt) override;

    // The folders of its host a moved worker's box was started on, kept on its record under
    // "hostMounts" (a JSON list of mounts) so that it can be started there again; none when the
    // record keeps none, or none that reads.
    static inline const QString kHostMountsKey = kWorkerHostMountsKey;
    [[nodiscard]] static std::optional<QList<MountSpec>> hostMounts(const Worker& worker);
    static void setHostMounts(Worker& worker, const QList<MountSpec>& mounts);
    // The recipe its start on a host kept on its record (a worker the phone started on a
    // registered host), for a start there again when its case names none; none when the record
    // keeps none that reads.
    [[nodiscard]] static std::optional<WorkerRecipe> keptRecipe(const Worker& worker);

private:
    [[nodiscard]] QString keyFile(const QString& identityFile) const;
    // The worker's box started on `host` over its mounts, through a new reverse tunnel.
    QCoro::Task<std::optional<QString>> startOnHost(Worker worker, VerifiedRuntimeHost host, QList<MountSpec> mounts,
                                                    std::optional<QString> prompt);
    // The recipe the case resumes with; none without a case or while the images are gone.
    QCoro::Task<std::optional<WorkerRecipe>> caseRecipe(std::optional<WorkSessionID> sessionID) const;
    [[nodiscard]] QString currentStatus() const;

    Deps m_deps;
};

} // namespace quillmar::runtime
