#pragma once
// The hub of the application process: one object, made by `composeRuntime`, that owns one
// service per concern and the stores, and lets views observe them. It forwards what views
// read (with the change signals) and holds the one value no service owns (the vision pin).
// Main thread only; nothing runs until `start`.

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

// The gateways', engines' and supervisors' properties, forwarded.
#include "QuillmarCompanion/Runtime/Gateways/AvailabilityProbe.h"
#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"
#include "QuillmarCompanion/Runtime/Ports/MovePreflight.h"
#include "QuillmarCore/Moves/MoveRunner.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"

#include "QuillmarCore/EventStore/ChainVerification.h"

#include "models/Catalog/ModelRoute.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/MoveSummary.h"
#include "models/Workers/AgentProvider.h"

#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Messages/TerminalMessages.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
struct SessionGroup;
struct Worker;
} // namespace quillmar
namespace quillmar::adapters {
class AgentAdapter;
class ExternalWorker;
}
namespace quillmar::async {
class LaunchedTasks;
}
namespace quillmar::terminal {
class TerminalDriver;
}

namespace quillmar::runtime {

class ApprovalService;
class AutomationService;
class CapabilityHost;
class CaptureOutboxService;
class DeviceAnswers;
class DeviceLinkService;
class ExternalRegistration;
class FleetService;
class GatewayService;
class HandoffService;
class NativeStarts;
class InboundRouter;
class IRemoteImageProvisioning;
class RemoteWorkerImages;
class KnowledgeService;
class LaunchService;
class MessagingService;
class MoveService;
class ISessionServer;
class RuntimeStores;
class RemoteCloudService;
class SandboxService;
class StartupService;
class SessionService;
class SpawnRequests;
class StatusService;
class SupervisorHostCenter;
class SupervisorService;
class SupervisionService;
class TossbinCenter;
class IOutboxCenter;
class WorkerAttach;
struct AttachRequest;
class WorkerDirectory;

class CompanionRuntime final : public QObject {
    Q_OBJECT
public:
    // The services, built in the initialiser's order; the runtime takes them over.
    struct Services {
        std::unique_ptr<StatusService> status;
        std::unique_ptr<DeviceLinkService> devices;
        std::unique_ptr<FleetService> fleet;
        std::unique_ptr<ApprovalService> approvals;
        std::unique_ptr<RuntimeStores> stores;
        std::unique_ptr<StartupService> startup;
        std::unique_ptr<SessionService> sessions;
        std::unique_ptr<MessagingService> messaging;
        std::unique_ptr<SupervisorService> supervisors;
        std::unique_ptr<InboundRouter> router;
        std::shared_ptr<CapabilityHost> capabilities;
        std::unique_ptr<LaunchService> launch;
        std::unique_ptr<SpawnRequests> spawnRequests;
        std::unique_ptr<DeviceAnswers> deviceAnswers;
        std::unique_ptr<SupervisionService> supervision;
        std::unique_ptr<WorkerAttach> attach;
        std::unique_ptr<GatewayService> gateways;
        std::unique_ptr<NativeStarts> nativeStarts;
        std::unique_ptr<KnowledgeService> knowledge;
        std::unique_ptr<AutomationService> automation;
        std::unique_ptr<CaptureOutboxService> capture;
        // Workers that register through the ingest gateway.
        std::unique_ptr<ExternalRegistration> externalRegistration;
        // Shared with the owners that read the engine picture.
        std::shared_ptr<SandboxService> sandbox;
        // Shared with the inbound dispatch; none when the environment gave a centre of its own.
        std::shared_ptr<TossbinCenter> tossbin;
        // The deliverables of the case outboxes, as the outbox panel lists them.
        std::shared_ptr<IOutboxCenter> outbox;
        // The worker images on runtime hosts, with the process's one coordinator of their work.
        std::shared_ptr<IRemoteImageProvisioning> remoteImages;
        // The build plans, phase reports, respawn recipes and move readiness of those images.
        std::shared_ptr<RemoteWorkerImages> remoteWorkerImages;
        std::unique_ptr<RemoteCloudService> remoteCloud;
        std::unique_ptr<MoveService> moves;
        std::optional<RoutePick> visionPin;
        // The agent switch of running workers.
        std::unique_ptr<HandoffService> handoff;
        // Browser captures filed into cases; the capture services hold it weakly.
        std::shared_ptr<CaptureIngest> captureIngest;
        // The supervisor containers of this computer and the last supervisor's pairing blob.
        std::shared_ptr<SupervisorHostCenter> supervisorHosts;
    };

    explicit CompanionRuntime(Services services, QObject* parent = nullptr);
    ~CompanionRuntime() override;

    [[nodiscard]] StatusService& status() const { return *m_status; }
    [[nodiscard]] DeviceLinkService& devices() const { return *m_devices; }
    [[nodiscard]] FleetService& fleet() const { return *m_fleet; }
    [[nodiscard]] ApprovalService& approvals() const { return *m_approvals; }
    [[nodiscard]] RuntimeStores& stores() const { return *m_stores; }
    [[nodiscard]] StartupService& startup() const { return *m_startup; }

    // Once per process: wires the runtime into the centres and launches the start-up.
    void start();
    [[nodiscard]] SessionService& sessionService() const { return *m_sessions; }
    [[nodiscard]] MessagingService& messaging() const { return *m_messaging; }
    [[nodiscard]] SupervisorService& supervisors() const { return *m_supervisors; }
    [[nodiscard]] InboundRouter& router() const { return *m_router; }
    // The host and providers handed to each session command executor and to the crews.
    [[nodiscard]] const std::shared_ptr<CapabilityHost>& capabilityHost() const { return m_capabilities; }
    // The launch notes of workers the phone asked for; its spawn requests and questions.
    [[nodiscard]] LaunchService& launch() const { return *m_launch; }
    [[nodiscard]] SpawnRequests& spawnRequests() const { return *m_spawnRequests; }
    [[nodiscard]] DeviceAnswers& deviceAnswers() const { return *m_deviceAnswers; }
    // The event pumps of attached workers and their removal; the attach step.
    [[nodiscard]] SupervisionService& supervision() const { return *m_supervision; }
    [[nodiscard]] WorkerAttach& attach() const { return *m_attach; }
    // The gateways' state; the starts of workers on this computer.
    [[nodiscard]] GatewayService& gateways() const { return *m_gateways; }
    [[nodiscard]] NativeStarts& nativeStarts() const { return *m_nativeStarts; }
    // The case notebooks of workers.
    [[nodiscard]] KnowledgeService& knowledge() const { return *m_knowledge; }
    // The container workers of automation runs.
    [[nodiscard]] AutomationService& automation() const { return *m_automation; }
    // The case outbox documents, the phone's outbox listings and the install check report.
    [[nodiscard]] CaptureOutboxService& capture() const { return *m_capture; }
    // The container engines' picture and the placement facts drawn from it.
    [[nodiscard]] SandboxService& sandbox() const { return *m_sandbox; }
    // The Tossbin drop zone the panel shows; none when the environment gave a centre of its own.
    [[nodiscard]] TossbinCenter* tossbin() const { return m_tossbin.get(); }
    // The outbox centre the deletions and the phones' listings go through; none only in a
    // runtime made without one.
    [[nodiscard]] IOutboxCenter* outbox() const { return m_outbox.get(); }
    [[nodiscard]] IRemoteImageProvisioning& remoteImages() const { return *m_remoteImages; }
    [[nodiscard]] RemoteWorkerImages& remoteWorkerImages() const { return *m_remoteWorkerImages; }
    // The workers started on runtime hosts and cloud boxes, their providers and diagnosis.
    [[nodiscard]] RemoteCloudService& remoteCloud() const { return *m_remoteCloud; }
    [[nodiscard]] MoveService& moves() const { return *m_moves; }
    [[nodiscard]] HandoffService& handoff() const { return *m_handoff; }
    // The filing of browser captures; the capture ingress server and the browser capture inbox
    // are given its functions (`captureIngestFunction` and the others), which hold it weakly.
    [[nodiscard]] const std::shared_ptr<CaptureIngest>& captureIngest() const { return m_captureIngest; }
    [[nodiscard]] const std::shared_ptr<SupervisorHostCenter>& supervisorHosts() const { return m_supervisorHosts; }
    // Files a browser capture into a case: where it landed, or none without a session store.
    [[nodiscard]] QCoro::Task<std::optional<CaptureIngestResult>> ingestCapture(BrowserCapture capture);
    // Gives the capture ingress server the cases offered to the browser extension; nothing
    // while no server runs.
    QCoro::Task<void> publishCaptureCases();
    // A task's staged "inbox/…" attachment read back from the case's workspace; none for other
    // paths and files that cannot be read.
    [[nodiscard]] static std::optional<CaptureIngest::InboxFile> inboxAttachment(const QString& path,
                                                                                 const workspaces::SessionWorkspace& workspace);

    // The agent runtimes that start natively on this Mac, as the automation centre's
    // availability probe reports them. Built once; membership is exact.
    [[nodiscard]] static const QSet<QString>& nativeRuntimeIDs();

    // The ports of every service that are not bound yet, by name.
    [[nodiscard]] QStringList unboundPorts() const;

    // The one owner of the tasks nobody awaits; a view hands it every action it starts.
    [[nodiscard]] async::LaunchedTasks& tasks() const;

    // What views read.
    [[nodiscard]] std::optional<QString> statusMessage() const;
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] std::optional<quint16> listeningPort() const;
    [[nodiscard]] int connectedDeviceCount() const;
    [[nodiscard]] WorkerDirectory& directory() const;
    // The one ordered case list of the views, derived at every read from the workers, the work
    // sessions by id (of two under one id the later one) and the tasks; nothing is cached.
    [[nodiscard]] QList<SessionGroup> sessionGroups() const;

    // The live terminals of terminal-hosted workers. The workers in tab order (by name,
    // localized and case-insensitive; equal names keep the directory's order).
    [[nodiscard]] QList<Worker> terminalWorkers() const;
    // The worker's recorded sessions, else its own terminal alone when it has one, else none.
    [[nodiscard]] QList<TerminalSession> terminalSessions(const WorkerID& worker) const;
    [[nodiscard]] std::shared_ptr<terminal::TerminalDriver> terminalDriver(const WorkerID& worker,
                                                                           const QString& session) const;
    // One folder of the worker's terminal, `path` relative to its folder: plain names only,
    // folders first; none for a path that leaves the folder or a folder that cannot be read.
    [[nodiscard]] QList<TerminalTreeEntry> terminalTree(const WorkerID& worker, const QString& path) const;
    // A further terminal in the worker's folder, or its box; `command` none: the user's shell.
    QCoro::Task<void> openWorkerTerminal(WorkerID worker, QString session, std::optional<QString> command);
    // Stops and forgets a further terminal; the worker's own is never closed this way.
    QCoro::Task<void> closeWorkerTerminal(WorkerID worker, QString session);
    // Called once by the composition, after the terminals' owner is bound.
    void followTerminals();

    // A step of the start-up: ties the reloaded sessions and runs to the listed workers.
    [[nodiscard]] QCoro::Task<void> recoverSessions();
    // A message typed on this Mac into a conversation: to every paired device, then to the
    // worker; blank text sends nothing.
    QCoro::Task<void> sendChatFromMac(QString text, QUuid conversationID);
    // The local link's TLS pin and QUIC port, to a device that connected.
    QCoro::Task<void> sendTLSIdentity(DeviceID device, std::shared_ptr<ISessionServer> server);
    // A message from a paired device, verified and opened, with the way back to it (a
    // `DeviceReply`); the router handles it. Never throws.
    QCoro::Task<void> handleInbound(Payload payload, DeviceID device,
                                    std::function<QCoro::Task<void>(Payload)> reply);
    // Every start of a worker ends here: the worker's id, or none when nothing was attached.
    QCoro::Task<std::optional<WorkerID>> launchAdapter(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                       AttachRequest request);
    // A worker behind the ingest gateway registered under `name`, the name its ingest token
    // was minted for; never fails outward.
    QCoro::Task<void> registerExternalWorker(std::shared_ptr<adapters::ExternalWorker> handle, QString name);
    [[nodiscard]] ExternalRegistration& externalRegistration() const { return *m_externalRegistration; }
    // Stops the worker's agent and removes it from the fleet; its audit history stays.
    QCoro::Task<void> stopAndRemoveWorker(WorkerID worker);
    // The Audit panel's check: the whole chain walked on the event store's own thread, its
    // verdict's line put on the status line and returned. With no store open the chain is
    // unverifiable and the status line stays as it was.
    QCoro::Task<eventstore::ChainVerification> verifyAuditChain();
    // The settings' "Clear Timeline & Events": the audit events and their chain anchors
    // erased, then the registry sent again. A store that fails to clear puts "Couldn't clear
    // stored activity: …" on the status line and keeps its rows.
    QCoro::Task<void> clearEventHistory();
    // "Clear All Data": the recorded activity, the pending approvals, the tagged sessions, the
    // kept action material, the standing grants and the tag-hook logs cleared, then the
    // registry reset and sent. Without an open store only the memory and files are cleared;
    // when the store fails to clear, the status line says so and the registry is only sent
    // again, so what it shows matches the rows still stored.
    QCoro::Task<void> clearAllData();

    // Browser capture on or off: the capture server and the capture inbox together, as the
    // capture service's switch does it (calls run one after another).
    QCoro::Task<void> setBrowserCaptureEnabled(bool enabled);

    // Claude Code or Codex CLI opened in a terminal window on the folder, unsupervised, its
    // approvals routed to the phone through the folder's tag flag; a name given is kept for
    // the tagged worker that session becomes. Other providers only get the status line's
    // reason. The status line tells the outcome, and the answer whether the terminal opened; a
    // file that cannot be written is logged.
    bool openAgentInTerminal(AgentProvider provider, const QString& name, const QString& folder);

    // Firewall groups of cloud boxes whose SSH door is open, from "companion.openCloudBoxDoors".
    // The remote service keeps them.
    [[nodiscard]] const QSet<QString>& openCloudDoorGroups() const;
    // --- Case moves, kept by the move service (announced by `movesChanged`): each case's
    // current or last move, the turns it leaves here, the cases with a move in flight, and
    // whether a case may move to a destination now ("mac-window" names this window).
    [[nodiscard]] const QHash<WorkSessionID, MoveSummary>& moveSummaries() const;
    [[nodiscard]] const QHash<WorkSessionID, qint64>& keptLocalTurns() const;
    [[nodiscard]] const QSet<WorkSessionID>& movesInFlight() const;
    [[nodiscard]] QCoro::Task<MovePreflight> movePreflight(WorkSessionID sessionID, MoveDestination destination,
                                                           QString invokedBy);
    // Runs an admitted move for the move sheet, which is told of each step as it starts.
    [[nodiscard]] QCoro::Task<moves::MoveOutcome> executeMove(moves::MovePlan plan, MoveDestination destination,
                                                              RemoteImageReadiness readiness,
                                                              std::function<void(const moves::MoveProgress&)> progress);
    // --- The gateways', container engines' and supervisors' properties, read from their owners
    // (announced by `gatewayPropertiesChanged`, `enginesChanged`, `supervisedWorkersChanged`).
    [[nodiscard]] const std::shared_ptr<IIngestGateway>& externalGateway() const;
    [[nodiscard]] const QHash<QString, QString>& workerIngestTokens() const;
    [[nodiscard]] const std::optional<QString>& ingestEndpoint() const;
    [[nodiscard]] const std::optional<QString>& ingestHostURL() const;
    [[nodiscard]] const std::shared_ptr<IEgressProxy>& egressProxy() const;
    [[nodiscard]] const std::optional<QString>& egressProxyURL() const;
    [[nodiscard]] const QHash<QString, QString>& egressProxyTokens() const;
    [[nodiscard]] const std::optional<sandbox::ContainerEngineStatus>& containerEngine() const;
    [[nodiscard]] const std::optional<sandbox::ContainerEngineStatus>& dockerEngine() const;
    [[nodiscard]] const std::optional<bool>& containerEngineRunning() const;
    [[nodiscard]] const std::optional<bool>& dockerEngineRunning() const;
    [[nodiscard]] const QList<SupervisedWorker>& supervisedWorkers() const;
    // The automation centre's probe of the runtimes available to a run; it holds this weakly.
    [[nodiscard]] AvailabilityProbe runtimeAvailabilityProbe();
    // This computer's facts as an automation's run reads them now.
    [[nodiscard]] HostFactInputs hostFactInputs() const;

    // The vision-model route the user pinned, from "companion.visionPin".
    [[nodiscard]] const std::optional<RoutePick>& visionPin() const { return m_visionPin.get(); }
    void setVisionPin(std::optional<RoutePick> pin) { m_visionPin.set(std::move(pin)); }

Q_SIGNALS:
    void statusMessageChanged();
    void isRunningChanged();
    void listeningPortChanged();
    void connectedDeviceCountChanged();
    void openCloudDoorGroupsChanged();
    void movesChanged();
    void visionPinChanged();
    void gatewayPropertiesChanged();
    void enginesChanged();
    void supervisedWorkersChanged();
    // Once for each change of the workers, the work sessions or the tasks.
    void sessionGroupsChanged();
    // The terminal workers, their sessions or their drivers may have changed (also on any
    // change of the workers).
    void terminalsChanged();
    // Every output chunk of every worker terminal, after it went to the paired devices.
    void terminalOutput(const quillmar::TerminalChunk& chunk);
    // A pane appeared or went away on this computer's terminal-session server.
    void corrandelSurfaceRevisionChanged();

private:
    StatusService* m_status;
    DeviceLinkService* m_devices;
    FleetService* m_fleet;
    ApprovalService* m_approvals;
    RuntimeStores* m_stores;
    StartupService* m_startup;
    SessionService* m_sessions;
    MessagingService* m_messaging;
    SupervisorService* m_supervisors;
    InboundRouter* m_router;
    std::shared_ptr<CapabilityHost> m_capabilities;
    LaunchService* m_launch;
    SpawnRequests* m_spawnRequests;
    DeviceAnswers* m_deviceAnswers;
    SupervisionService* m_supervision;
    WorkerAttach* m_attach;
    GatewayService* m_gateways;
    NativeStarts* m_nativeStarts;
    KnowledgeService* m_knowledge;
    AutomationService* m_automation;
    CaptureOutboxService* m_capture;
    ExternalRegistration* m_externalRegistration = nullptr;
    std::shared_ptr<SandboxService> m_sandbox;
    std::shared_ptr<TossbinCenter> m_tossbin;
    std::shared_ptr<IOutboxCenter> m_outbox;
    std::shared_ptr<IRemoteImageProvisioning> m_remoteImages;
    std::shared_ptr<RemoteWorkerImages> m_remoteWorkerImages;
    RemoteCloudService* m_remoteCloud;
    MoveService* m_moves;
    HandoffService* m_handoff;
    std::shared_ptr<CaptureIngest> m_captureIngest;
    std::shared_ptr<SupervisorHostCenter> m_supervisorHosts;
    Tracked<std::optional<RoutePick>> m_visionPin;
};

} // namespace quillmar::runtime
