#pragma once
// The hub's side of workers that reach this computer over the relay: the worker adoption
// centre the ingest gateway's start makes (through `WorkerAdoptionBinding`), read as the
// supervisors' port. It keeps the supervised-worker list the settings show, keeps each
// session's recorded authority in step with the trust store, records the centre's lines in the
// workers' runs, and builds the supervisor list every registry snapshot carries to the phone.
//
// Secrets: a summary carries a relay token to the phone (the supervision's pairing token,
// else this computer's own); nothing else of a trust record leaves this class.
//
// Main thread only. Every operation reads the centre and the session manager afresh.

#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include "models/Coding/TypedID.h"
#include "models/Runtime/RemoteImages.h"
#include "models/Workers/SupervisorSummary.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::runtime {

class IFleet;
class IRemoteImageProvisioning;
class IStatusLine;
class RemoteCloudService;
class IPairingCentre;
class IPeerTrust;
class RuntimeStores;
class SupervisorHostCenter;
class SupervisorService;
class WorkerAdoptionBinding;
class WorkerAdoptionCenter;

class HubSupervisors final : public ISupervisors, public std::enable_shared_from_this<HubSupervisors> {
public:
    // A supervisor heard from less than this many seconds ago is running.
    static constexpr double kRunningWithin = 300;

    struct Deps {
        std::shared_ptr<WorkerAdoptionBinding> adoption;
        std::shared_ptr<IPairingCentre> pairing;
        std::shared_ptr<IPeerTrust> trust;
        QPointer<SupervisorService> supervisors;
        QPointer<RuntimeStores> stores;
        QPointer<IFleet> fleet;
        // The supervisor containers of this computer; none: no supervisor is started here.
        std::shared_ptr<SupervisorHostCenter> hosts;
        // A supervisor on a worker's box: the status line, the image made ready on the box,
        // the boot progress the phones see (all outlive the binding) and the commands run.
        IStatusLine* status = nullptr;
        IRemoteImageProvisioning* images = nullptr;
        QPointer<RemoteCloudService> remote;
        std::optional<process::CommandRunner> runner;
        // Replaces the search for the supervisor's build context (tests).
        std::optional<QString> buildContext;
        // Lists a started worker its supervisor holds in the fleet, with its case; none: it is
        // not listed.
        std::function<QCoro::Task<void>(QString workerName)> listHeldElsewhere;
        // Outlives the binding.
        const Clock* clock = nullptr;
    };

    // Made through `make`, which hands the adoption binding the journal and the refresh.
    [[nodiscard]] static std::shared_ptr<HubSupervisors> make(Deps deps);
    explicit HubSupervisors(Deps deps);

    // The centre; none before the ingest gateway's start made one.
    [[nodiscard]] WorkerAdoptionCenter* center() const;

    // ISupervisors.
    QCoro::Task<std::optional<QList<SupervisedWorker>>> supervisedWorkers() override;
    QCoro::Task<SupervisorStopOutcome> stopOrphanedSupervisor(QString workerName) override;
    bool hasWorkerAdoption() const override { return center() != nullptr; }
    QCoro::Task<void> dropChannel(QString workerName, QString reason) override;
    QCoro::Task<void> removeTrustRecord(QString workerName) override;
    QCoro::Task<void> persistTrustStore() override;
    QCoro::Task<std::optional<SpawnIdentity>> mintSpawnIdentity(QString workerName, QString relayToken) override;
    // The started relay worker: this computer's channel when it holds the worker; one its
    // supervisor holds is listed in the fleet with its case instead, and the cases' authority
    // reconciled.
    QCoro::Task<void> openSpawnChannel(QString workerName) override;
    QCoro::Task<void> reopenRelayChannels() override;
    void closeRelayChannels(const QString& reason) override;
    // A supervisor in a container on this computer's engine holds the new worker: its identity
    // and the worker's are minted, the container is started and, once it printed its pairing
    // blob, it becomes a paired device. A failed start leaves no channel, trust record or peer.
    QCoro::Task<SupervisedStart> startSupervisorOnThisMac(QString workerName) override;
    // The same on the box the worker is to run on, over ssh: the supervisor image made ready
    // there from the build context, the container started with its identity.
    QCoro::Task<SupervisedStart> startSupervisorOnBox(QString workerName, RemoteHost host, QString hostLabel,
                                                      QString serverHost) override;
    QString supervisorContainerName(const QString& workerName) const override;
    QCoro::Task<void> removeRemoteSupervisor(QString containerName, RemoteHost host) override;

    // Replaces the supervisor service's supervised-worker list with the centre's (empty
    // without a centre), then reconciles the sessions' authority.
    QCoro::Task<void> refreshSupervisedWorkers();
    // For every trust record held by another machine: the worker's session names that
    // machine as its authority.
    QCoro::Task<void> reconcileSupervisedSessions();
    // One entry per supervisor machine whose device is paired, earliest supervision first, at
    // most `SupervisorSummary::projectionCap`; none without a centre or a supervised worker.
    QCoro::Task<std::optional<QList<SupervisorSummary>>> supervisorSummaries();
    // The centre's line about a worker, as a checkpoint of the worker's open run (one with
    // runtime "adoption" is opened when there is none); dropped for a worker not listed or
    // without a session.
    void recordAdoptionLine(WorkerID worker, const QString& line, const std::optional<QString>& note);

    // The folder the supervisor image is built from: "SupervisorBuildContext" of the program's
    // resources, else the nearest of the program's folder and its parents (at most 10) that
    // holds "containers/supervisor/Dockerfile"; none otherwise.
    [[nodiscard]] std::optional<QString> supervisorBuildContext() const;
    [[nodiscard]] static std::optional<QString> findSupervisorBuildContext(const QString& resources,
                                                                           const QString& start);
    // The worker's boot entry while its supervisor is prepared, sent to the phones.
    QCoro::Task<void> noteSupervisorBoot(RemoteImagePhase phase, QString detail, QString workerName,
                                         QString hostLabel);

private:
    [[nodiscard]] Date now() const;
    // Takes back a supervised worker's relay identity after its supervisor failed to start.
    QCoro::Task<void> undoSupervisedMint(QString workerName);
    // The new supervisor and the worker's identity minted against it; a failure before
    // anything is stored.
    struct Minted;
    QCoro::Task<std::variant<Minted, HandoverFailure>> mintSupervised(QString workerName, QString machineName);
    // The supervisor announced itself: it becomes a paired device and the list is refreshed.
    QCoro::Task<void> trustSupervisor(networking::PairingPeer peer);
    void setStatus(const QString& text) const;

    Deps m_deps;
};

} // namespace quillmar::runtime
