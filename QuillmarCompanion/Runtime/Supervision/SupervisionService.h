#pragma once
// The supervision of attached workers: one event pump per attachment, which keeps the
// attachment's lifecycle current, hands each event to the bus, acts on its kind (the journal
// pages, the end-of-turn chain, the acknowledgements workers print) and tears the attachment
// down when the adapter's stream ends; and the removal of a worker from the fleet.
//
// A pump runs as a launched task of the start-up: it ends with its adapter's stream, and the
// program's stop (the launched tasks' token) ends the stream, stops the adapter and ends the
// pump, so nothing waits on a pump no one can reach. A pump holds this service through a
// guard and its adapter strongly: a runtime gone mid-stream leaves it reading and dropping
// events until the stream ends. Main thread only.
//
// It also keeps the books that follow every worker event once the registry and the phones
// have it (the intake's follow-up, in EventFollowUp.cpp): the worker's session run and work
// task, its usage run, the workspace lease it holds and the traffic of its runtime host.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IBoxSupervision.h"
#include "QuillmarCompanion/Runtime/Ports/IEventFollowUp.h"
#include "QuillmarCompanion/Runtime/Ports/IEventPumps.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteWorkers.h"
#include "QuillmarCompanion/Runtime/Ports/IRecoveryHelpers.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerShutdown.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"
#include "QuillmarCompanion/Runtime/Supervision/WorkerFinish.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Sessions/ExecutionHygiene.h"
#include "QuillmarCore/Process/CommandRunner.h"

#include "QuillmarCore/Workspaces/WorkspacePublishAck.h"

#include "models/Coding/TypedID.h"
#include "models/Workers/Worker.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::registry {
class EventBus;
} // namespace quillmar::registry

namespace quillmar::async {
class LaunchedTasks;
} // namespace quillmar::async

namespace quillmar::runtime {

class IGrantRevocation;
class IFleet;
class ITagLaunchedWorkers;
class IEventPublisher;
class IGateways;
class IMoveActions;
class IOutboxListing;
class IOutboxSurfacing;
class IRemoteBoots;
class ISupervisors;
class IWorkerState;
class IWorkerTerminals;
class ILaunchNotes;
class RuntimeStores;
class ISupervisedBoxes;
class IStatusLine;
class IHandoff;
class IOutboxCenter;
class IWorkerJournal;
class IStartupState;
struct OutboxCase;
struct OutboxDeliverable;
struct SessionNameIndex;

class SupervisionService final : public QObject,
                                 public IWorkerShutdown,
                                 public IEventFollowUp,
                                 public ISupervisionActions,
                                 public IWorkerSupervision,
                                 public IRecoveryHelpers,
                                 public IBoxSupervision,
                                 public IEventPumps {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<IFleet> fleet{QStringLiteral("SupervisionService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("SupervisionService.stores")};
        // The start-up's launched tasks: the pumps run among them.
        LateBound<async::LaunchedTasks> tasks{QStringLiteral("SupervisionService.tasks")};
        // Per-event bookkeeping: the usage ledger, the runtime hosts' health and the launch
        // notes that say whose workspace lease a holder took.
        LateBound<IUsageLedger> usageLedger{QStringLiteral("SupervisionService.usageLedger")};
        LateBound<IRuntimeHosts> runtimeHosts{QStringLiteral("SupervisionService.runtimeHosts")};
        LateBound<ILaunchNotes> launch{QStringLiteral("SupervisionService.launch")};
        // Worker removal and tear-down: what they reach.
        struct Removal {
            LateBound<IGrantRevocation> approvals{QStringLiteral("SupervisionService.removal.approvals")};
            LateBound<IStatusLine> status{QStringLiteral("SupervisionService.removal.status")};
            LateBound<ILaunchNotes> launch{QStringLiteral("SupervisionService.removal.launch")};
            LateBound<ITagLaunchedWorkers> tags{QStringLiteral("SupervisionService.removal.tags")};
            LateBound<IGateways> gateways{QStringLiteral("SupervisionService.removal.gateways")};
            LateBound<IRemoteBoots> remoteBoots{QStringLiteral("SupervisionService.removal.remoteBoots")};
            LateBound<ISupervisors> supervisors{QStringLiteral("SupervisionService.removal.supervisors")};
            LateBound<IPreviewCentre> preview{QStringLiteral("SupervisionService.removal.preview")};
            LateBound<IWorkerTerminals> terminals{QStringLiteral("SupervisionService.removal.terminals")};
            LateBound<IOutboxSurfacing> surfacing{QStringLiteral("SupervisionService.removal.surfacing")};
            LateBound<IOutboxListing> outboxListing{QStringLiteral("SupervisionService.removal.outboxListing")};
            LateBound<IMoveActions> moves{QStringLiteral("SupervisionService.removal.moves")};
            LateBound<IRemoteWorkers> remoteWorkers{QStringLiteral("SupervisionService.removal.remoteWorkers")};
            LateBound<ISupervisedBoxes> sandbox{QStringLiteral("SupervisionService.removal.sandbox")};
            // The owners of per-worker tables; none yet is fine.
            QList<std::shared_ptr<IWorkerState>> workerState;
            // Where the sessions' workspaces live ("Quillmar/Workspaces" under it).
            QString applicationSupport;
            // Holds "quillmar-tunnels", the control sockets of remote workers' tunnels; asked
            // only when a remote worker goes, as it may create the folder.
            std::function<QString()> temporaryFolder;
            // Runs the engines' programs and ssh; the live runner when none.
            std::optional<process::CommandRunner> runner;
            // Deletes a folder's tag flag, throwing when it cannot; the native starts' own when none.
            std::function<void(const QString&)> removeTagFlag;
        };
        Removal removal{};
        // Reattach after a restart: Application Support (the staging root lies under it; empty
        // when the system lists none), the chat surfacing of outboxes, the supervisors of other
        // machines.
        QString applicationSupport;
        LateBound<IOutboxSurfacing> surfacing{QStringLiteral("SupervisionService.surfacing")};
        LateBound<ISupervisors> supervisors{QStringLiteral("SupervisionService.supervisors")};
        // The pump's dispatch and stream end: the program's stop, the workers' journals, the
        // hand-off, the container terminals, the tagged folders; the outbox deletions.
        LateBound<IStartupState> startup{QStringLiteral("SupervisionService.startup")};
        LateBound<IWorkerJournal> journal{QStringLiteral("SupervisionService.journal")};
        LateBound<IHandoff> handoff{QStringLiteral("SupervisionService.handoff")};
        LateBound<IWorkerTerminals> terminals{QStringLiteral("SupervisionService.terminals")};
        LateBound<ITagLaunchedWorkers> gateways{QStringLiteral("SupervisionService.gateways")};
        LateBound<IOutboxCenter> outbox{QStringLiteral("SupervisionService.outbox")};
        // The execution hygiene sweep's budgets: the automation runs' deadlines.
        LateBound<IAutomationCentre> automation{QStringLiteral("SupervisionService.automation")};
    };

    // How long the program's stop waits for the pumps of the agents it stopped.
    static constexpr std::chrono::seconds kPumpDrain{10};

    explicit SupervisionService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The stop's wait for the pumps (kPumpDrain unless set; tests set a shorter one).
    void setPumpDrain(std::chrono::milliseconds bound) { m_pumpDrain = bound; }

    // Starts the worker's event pump over the adapter's stream; returns at once.
    void startPump(const WorkerID& worker, std::shared_ptr<IAgentAdapter> adapter) override;
    // The end of an attachment's stream: the worker's attachment is marked detached and
    // removed, unless the worker was attached again with another adapter meanwhile.
    void detachRuntime(const WorkerID& worker, const std::shared_ptr<IAgentAdapter>& adapter);
    // Stops the worker's agent when one is attached, forgets its attachment and removes it
    // from the registry, which tells the phones. Never throws.
    QCoro::Task<void> stopAndRemoveWorker(WorkerID worker);
    // Stops every attached agent and waits for their pumps to record what they reported; the
    // workers whose stop lost something, each logged.
    QCoro::Task<qsizetype> stopAttachedWorkers() override;
    [[nodiscard]] int runningPumps() const { return int(m_pumping.size()); }

    // --- Per-event bookkeeping (EventFollowUp.cpp). Each step decides for itself whether the
    // event concerns it; none throws. `noteToolchainProgress` is the session-run step.
    static constexpr std::chrono::seconds kLeaseRenewalInterval{60};
    using LeaseHolders = QHash<WorkerID, QString>;
    using RenewalTimes = QHash<WorkerID, std::chrono::nanoseconds>;
    using CostBaselines = QHash<WorkTaskID, double>;
    QCoro::Task<void> noteToolchainProgress(WorkerEvent event) override;
    QCoro::Task<void> recordUsage(WorkerEvent event) override;
    QCoro::Task<void> renewWorkspaceLease(WorkerEvent event) override;
    QCoro::Task<void> noteHostTraffic(WorkerEvent event, Date at) override;
    QCoro::Task<void> awaitTurnRecorded(WorkerEvent event, std::chrono::milliseconds limit) override;
    // Opens, marks and closes the run of a listed worker's session, then attributes or closes
    // its work task; a changed task sends a snapshot to the phones.
    QCoro::Task<void> recordSessionRun(WorkerEvent event);
    // True when a task was attributed to the event's worker or closed.
    bool recordWorkTask(const WorkerEvent& event, const WorkSessionID& session);
    // True when the worker's running task was closed as done or failed; a task of a worker the
    // user removed goes back to the queue instead.
    bool closeWorkerTask(const WorkerID& worker, bool success, const std::optional<QString>& summary, Date at);
    [[nodiscard]] UsageAttribution usageAttribution(const Worker& worker, const std::optional<QString>& modelID) const;
    [[nodiscard]] std::optional<QString> sessionSolutionID(const WorkSessionID& session) const;
    // Renews the session workspace lease the worker holds, at most once a minute on the
    // continuous clock; a refused renewal forgets the lease. Also reached from terminal output.
    QCoro::Task<void> renewWorkspaceLease(WorkerID worker);
    // A sign of life of the runtime host the listed worker runs on.
    void noteHostTraffic(const WorkerID& worker, Date at);
    // Which lease holder each worker is, recorded when a worker under a held workspace registers.
    [[nodiscard]] LeaseHolders& leaseHolderByWorker() override { return m_leaseHolderByWorker; }
    // When a renewal was last asked for each worker, on the continuous clock.
    [[nodiscard]] const RenewalTimes& lastWorkspaceRenewal() const { return m_lastWorkspaceRenewal; }
    // The worker's cumulative cost when each running task was attributed to it.
    [[nodiscard]] const CostBaselines& taskCostBaseline() const { return m_taskCostBaseline; }
    // --- Worker removal and tear-down.
    // Takes the worker out for good: agent, terminals, tables, grants, container or cloud
    // server, channel, registry entry and session membership; the status line says what
    // happened. One removal per worker at a time: a second waits for the first. Never throws.
    QCoro::Task<void> removeWorker(WorkerID worker) override;
    // Lets go of what the container name was bound to outside the worker's record, then of
    // the container itself, on this machine (no host) or on the host. Never throws.
    QCoro::Task<void> tearDownWorker(QString containerName, std::optional<QString> backend,
                                     std::optional<RuntimeHostTarget> host);
    // Containers of removed workers, by name, with the time of their removal.
    [[nodiscard]] const QHash<QString, Date>& recentlyDeletedContainers() const override { return m_recentlyDeletedContainers; }
    // Forgets the containers removed at or before `cutoff`.
    void pruneRecentlyDeletedContainers(Date cutoff)
    {
        m_recentlyDeletedContainers.removeIf(
            [cutoff](QHash<QString, Date>::iterator entry) { return entry.value() <= cutoff; });
    }
    // Reattach after a restart (Reattach.cpp): the open runs of local-container workers
    // settled from what their outbox holds, and the workers a supervisor elsewhere holds.
    QCoro::Task<void> reattachFromHostArtifacts(QList<SessionRun> runs, Date at) override;
    QCoro::Task<QSet<WorkerID>> supervisorHeldWorkerIDs() override;
    // -- The pump's dispatch: end-of-turn chain, acknowledgements, journal pages, outbox.
    // A label longer than this (UTF-8) is no workspace publish acknowledgement.
    static constexpr qsizetype kMaximumAckLabelBytes = 4096;
    // The most publishes of one pump under way at once (events that ask for nothing more
    // than their record, such as progress lines, are not waited for one by one).
    static constexpr std::size_t kPumpPublishWindow = 256;
    // One publish's wait for its acknowledgement: offered every acknowledgement of its worker,
    // it answers whether it took it. It stays filed until its publish drops it.
    using PublishAckWait = std::function<bool(const workspaces::WorkspacePublishAck&)>;
    [[nodiscard]] TurnEndChain& turnEnd() { return m_turnEnd; }
    // The waits by worker; the move service files and drops them, the pump offers to them.
    [[nodiscard]] QHash<WorkerID, PublishAckWait>& pendingWorkspacePublishAcks() { return m_pendingPublishAcks; }
    // Whether a journal refresh answers once its pages are on disk (`onDisk`), or once their
    // writes are queued on the journal's writer (`queued`), which writes them in the order
    // asked, a failure logged.
    enum class JournalPages { onDisk, queued };
    // Rewrites the worker's history and current-task pages from the newest 300 stored events
    // and the stored task the directory names; nothing for a worker without a knowledge
    // context or without a store. A newer refresh of the worker supersedes one still reading.
    // Never throws.
    QCoro::Task<void> refreshWorkerJournal(WorkerID worker, JournalPages pages = JournalPages::onDisk);
    QCoro::Task<SessionNameIndex> sessionNameIndex() const;
    // The outbox centre's deletions, labelled with the sessions; the case's listing is then
    // sent to the phones again.
    QCoro::Task<void> deleteOutboxDeliverable(OutboxDeliverable deliverable);
    QCoro::Task<void> deleteOutboxCase(OutboxCase outboxCase);
    QCoro::Task<void> relistOutbox(WorkSessionID session);
    // --- The runtime health watchdog (RuntimeHealthWatchdog.cpp).
    // How long one probe may take; one that takes longer reads unknown.
    static constexpr std::chrono::seconds kHealthProbeLimit{5};
    // One scan, the body of the start-up's health loop: every attached runtime probed in
    // turn, its reading kept in its attachment; a turn into crashed marks the attachment
    // crashed, says so in the status line and publishes the worker's "Runtime crashed"
    // error. Never throws.
    QCoro::Task<void> watchRuntimeHealth();
    // --- Finishing (WorkerFinish.cpp).
    // Ends the worker's run and keeps it listed, marked finished; with `commit`, a worker in
    // a local container first has its changes committed and pushed, and is kept in place
    // when that cannot be done. Never throws.
    QCoro::Task<void> finishWorker(WorkerID worker, bool commit) override;
    // Runs the commit-and-push script in the named container and reads its marker.
    QCoro::Task<FinishPushOutcome> pushWorkerChanges(QString containerName, std::optional<QString> backend);

    // --- Execution hygiene (ExecutionHygieneSweep.cpp).
    // How long a worker may stay quiet on a running step before it is put back to waiting.
    static constexpr double kHygieneQuietLimit = 1800;
    // One pass over the running case tasks: a step whose worker's container is gone gets a
    // failed finish event, one past its automation budget or quiet for 30 minutes goes back
    // to waiting with the sentence that says why; then the phones are sent the registry.
    // Each step is read again before it is acted on. Never throws.
    QCoro::Task<void> sweepExecutionHygiene(Date now);
    // One pass of the maintenance loop: the hygiene sweep, then the hand-off's check of usage
    // limits that should have reset, each with the time taken just before it.
    QCoro::Task<void> runMaintenancePass();

Q_SIGNALS:
    void pumpEnded();
    // A worker's event that it waits on an approval request has been through the bus.
    void approvalRequestRecorded(QUuid requestID);
    // The run and work task of a finished turn have been recorded (`awaitTurnRecorded`).
    void turnRecorded(QUuid eventID);

private:
    static QCoro::Task<void> pumpEvents(QPointer<SupervisionService> self, WorkerID worker,
                                        std::shared_ptr<IAgentAdapter> adapter, async::CancellationToken stop);
    // An attachment that is connected runs from its first event on.
    void promote(const WorkerID& worker);
    // What the event's kind asks for once it is published. Never throws.
    static QCoro::Task<void> dispatch(QPointer<SupervisionService> self, WorkerID worker, WorkerEvent event);
    // A task start's or idle turn's journal refresh once its publish answered (an event left
    // out of the record counted for the program's stop). Never throws.
    static QCoro::Task<void> refreshWhenRecorded(QPointer<SupervisionService> self, WorkerID worker,
                                                 QCoro::Task<std::optional<WorkerEvent>> publish);
    static QCoro::Task<void> runTurnEnd(QPointer<SupervisionService> self, WorkerID worker, WorkerEvent event);
    static QCoro::Task<void> routeAcknowledgement(QPointer<SupervisionService> self, WorkerID worker, QString label);

    Deps m_deps;
    // The adapters whose pumps run, by identity.
    QSet<const IAgentAdapter*> m_pumping;
    // The events a pump read but could not record, by worker, for the program's stop.
    QHash<WorkerID, qsizetype> m_unrecordedEvents;
    std::chrono::milliseconds m_pumpDrain = kPumpDrain;

    // --- Per-event bookkeeping.
    [[nodiscard]] QStringList followUpUnboundPorts() const;
    [[nodiscard]] std::optional<Worker> listedWorker(const WorkerID& worker) const;
    [[nodiscard]] std::optional<double> cumulativeCost(const WorkerID& worker) const;
    LeaseHolders m_leaseHolderByWorker;
    RenewalTimes m_lastWorkspaceRenewal;
    CostBaselines m_taskCostBaseline;
    // The workers whose last call of the turn the policy refused: a turn that ends after it has
    // not done what it was asked, and its task is not completed.
    QSet<WorkerID> m_refusedLastCall;
    // The finished turns whose run and task were recorded and that nobody waited for yet,
    // oldest first and at most `kRecordedTurnLimit`.
    static constexpr qsizetype kRecordedTurnLimit = 256;
    QList<QUuid> m_recordedTurns;
    // --- Worker removal and tear-down.
    [[nodiscard]] QStringList removalUnbound() const;
    QCoro::Task<void> removeWorkerOnce(WorkerID worker);
    // The container's relay channel closed, its trust record dropped and the rest saved.
    QCoro::Task<void> dropAdoption(QString containerName);
    QCoro::Task<void> autoPrune(WorkSessionID session);
    [[nodiscard]] bool sessionOutboxHasFiles(const WorkSessionID& session) const;
    QCoro::Task<void> tearDownLocal(QString containerName, std::optional<QString> backend);
    QCoro::Task<void> tearDownRemote(QString containerName, RuntimeHostTarget host);
    [[nodiscard]] process::CommandRunner removalRunner() const;
    QHash<QString, Date> m_recentlyDeletedContainers;
    // Workers whose removal runs now.
    QSet<WorkerID> m_removing;
    TurnEndChain m_turnEnd;
    QHash<WorkerID, PublishAckWait> m_pendingPublishAcks;
    // The latest journal refresh of each worker; an older one still reading writes nothing.
    QHash<WorkerID, quint64> m_journalRefreshes;
    // --- The watchdog: the probe, bounded; the adapters whose last probe has not answered.
    QCoro::Task<RuntimeHealth> boundedHealth(WorkerID worker, std::shared_ptr<IAgentAdapter> adapter);
    QCoro::Task<void> finishWorkerOnce(WorkerID worker, bool commit);
    QSet<const IAgentAdapter*> m_unansweredProbes;
    // --- Execution hygiene: a finding's event on the bus, a failure to record it logged.
    static QCoro::Task<void> publishFinding(IEventPublisher& events,
                                            sessions::ExecutionHygiene::Finding finding, Date at);
};

} // namespace quillmar::runtime
