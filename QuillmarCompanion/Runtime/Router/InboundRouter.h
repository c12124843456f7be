#pragma once
// Where every message from a paired device ends: `handleInbound` stamps the sender as seen
// and hands the payload to the one row of its case in the routing table, which ignores it,
// refuses it with a log line, forwards it to its owner, has it answered to the sender, or
// runs a worker verb, a terminal relay, a spawn or an attachment sent with a spawn. The
// table holds one row per case of the message set, in declared order.
//
// No case answers an error to the device: a case whose owner, worker, terminal or file host
// is missing ends without effect. Peer text in a log line (a case name, a worker's name or
// image) is escaped and cut, so a peer cannot write lines of its own into the log.
//
// Main thread only; the router keeps no state between messages. Another message may be
// handled while one waits on an owner or on the reply.

#include "QuillmarCompanion/Runtime/Ports/IDeviceRequests.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerMessaging.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "protocol/Messages/PayloadFwd.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QStringList>
#include <QStringView>

#include <array>
#include <span>
#include <string_view>

namespace quillmar::runtime {

class DeviceLinkService;
class FleetService;
class RuntimeStores;
class StartupService;
class SupervisorService;

// How the router treats a case.
enum class InboundClass { ignored, refused, forwarded, answered, verb, spawn, attachment };

class InboundRouter final : public QObject {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<StartupService> startup{QStringLiteral("InboundRouter.startup")};
        LateBound<DeviceLinkService> devices{QStringLiteral("InboundRouter.devices")};
        LateBound<SupervisorService> supervisors{QStringLiteral("InboundRouter.supervisors")};
        LateBound<FleetService> fleet{QStringLiteral("InboundRouter.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("InboundRouter.stores")};
        LateBound<IPairingCentre> pairing{QStringLiteral("InboundRouter.pairing")};
        LateBound<IRuntimeFacts> runtimeFacts{QStringLiteral("InboundRouter.runtimeFacts")};
        LateBound<IWorkerMessaging> messaging{QStringLiteral("InboundRouter.messaging")};
        LateBound<IAutomationCentre> automation{QStringLiteral("InboundRouter.automation")};
        LateBound<IApprovalWaiters> crewWaiters{QStringLiteral("InboundRouter.crewWaiters")};
        LateBound<IApprovalWaiters> handoffWaiters{QStringLiteral("InboundRouter.handoffWaiters")};
        LateBound<IPendingApprovals> approvals{QStringLiteral("InboundRouter.approvals")};
        LateBound<ISupervisorPeers> supervisorPeers{QStringLiteral("InboundRouter.supervisorPeers")};
        LateBound<ISessionCommands> sessionCommands{QStringLiteral("InboundRouter.sessionCommands")};
        LateBound<IVisionPinIntake> visionPin{QStringLiteral("InboundRouter.visionPin")};
        LateBound<IPreviewCentre> preview{QStringLiteral("InboundRouter.preview")};
        LateBound<ITossbinCentre> tossbin{QStringLiteral("InboundRouter.tossbin")};
        LateBound<ITossbinPulls> tossbinPulls{QStringLiteral("InboundRouter.tossbinPulls")};
        LateBound<ICaptureCentre> capture{QStringLiteral("InboundRouter.capture")};
        LateBound<ISandboxJanitors> janitors{QStringLiteral("InboundRouter.janitors")};
        LateBound<IWorkerSupervision> supervision{QStringLiteral("InboundRouter.supervision")};
        LateBound<IWorkerTerminals> terminals{QStringLiteral("InboundRouter.terminals")};
        LateBound<ILaunchAttachments> attachments{QStringLiteral("InboundRouter.attachments")};
        LateBound<IDeviceAnswers> answers{QStringLiteral("InboundRouter.answers")};
        LateBound<ISpawnRequests> spawns{QStringLiteral("InboundRouter.spawns")};
    };

    // The largest file the phone may drop into a worker's terminal: 4 GiB, the file hosts'
    // own limit.
    static constexpr qint64 kMaximumTerminalFileBytes = terminal::TerminalFileHost::kMaximumTransferBytes;
    static_assert(kMaximumTerminalFileBytes == 4'294'967'296);
    // The summary and label of the events that report a verb for a worker without an agent.
    static constexpr QStringView kStoppedWithoutAgent = u"Stopped by user (no live agent)";
    static constexpr QStringView kNoAgentPrefix = u"No live agent attached \u2014 command ";
    static constexpr QStringView kNoAgentSuffix = u" ignored";

    // The sending device and the way back to it.
    struct Sender {
        DeviceID device;
        DeviceReply reply;
    };
    using Handler = QCoro::Task<void> (*)(InboundRouter&, Payload, Sender);

    // One case's row: its wire name, how it is treated, the call it makes (empty for an
    // ignored case) and the handler (none for an ignored case).
    struct Route {
        std::u16string_view caseName;
        InboundClass treatment = InboundClass::ignored;
        QStringView call;
        Handler handler = nullptr;
    };

    explicit InboundRouter(Deps deps, QObject* parent = nullptr);
    ~InboundRouter() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The rows, one per case, in the declared order of the message set.
    [[nodiscard]] static std::span<const Route> routes();

    // Handles one message from a paired device. Returns when its case's work is done (a
    // question served by a task of its own returns once the task is started); never throws.
    // While the runtime stops, the message is dropped with one log line.
    QCoro::Task<void> handleInbound(Payload payload, DeviceID device, DeviceReply reply);

private:
    template <typename Case, QCoro::Task<void> (InboundRouter::*Method)(Case, Sender)>
    static QCoro::Task<void> own(InboundRouter& router, Payload payload, Sender sender);
    template <typename Case, QCoro::Task<void> (IDeviceAnswers::*Call)(Case, DeviceID, DeviceReply)>
    static QCoro::Task<void> answer(InboundRouter& router, Payload payload, Sender sender);
    template <typename Case, QCoro::Task<void> (ISpawnRequests::*Call)(Case, DeviceID)>
    static QCoro::Task<void> spawn(InboundRouter& router, Payload payload, Sender sender);
    static QCoro::Task<void> toTossbin(InboundRouter& router, Payload payload, Sender sender);
    static QCoro::Task<void> toCapture(InboundRouter& router, Payload payload, Sender sender);
    static const std::array<Route, 112>& table();

    // Refusals.
    QCoro::Task<void> tlsIdentity(TlsIdentityCase request, Sender sender);
    QCoro::Task<void> spawnWorkerHere(SpawnWorkerHereCase request, Sender sender);
    QCoro::Task<void> unsupported(UnsupportedCase request, Sender sender);
    QCoro::Task<void> browserCapture(BrowserCaptureMessageCase request, Sender sender);
    // Forwarded cases.
    QCoro::Task<void> chatMessage(ChatMessageCase request, Sender sender);
    QCoro::Task<void> approvalDecision(ApprovalDecisionCase request, Sender sender);
    QCoro::Task<void> supervisorIntroduction(SupervisorIntroductionMessageCase request, Sender sender);
    QCoro::Task<void> setVisionPin(SetVisionPinCase request, Sender sender);
    QCoro::Task<void> previewSocketOpen(PreviewSocketOpenCase request, Sender sender);
    QCoro::Task<void> previewSocketData(PreviewSocketDataCase request, Sender sender);
    QCoro::Task<void> previewSocketClose(PreviewSocketCloseCase request, Sender sender);
    QCoro::Task<void> tossbinPull(TossbinPullCase request, Sender sender);
    QCoro::Task<void> tossbinUseInWorker(TossbinUseInWorkerCase request, Sender sender);
    QCoro::Task<void> tossbinP2POffer(TossbinP2POfferCase request, Sender sender);
    QCoro::Task<void> createAutomation(CreateAutomationCase request, Sender sender);
    QCoro::Task<void> updateAutomation(UpdateAutomationCase request, Sender sender);
    QCoro::Task<void> setAutomationEnabled(SetAutomationEnabledCase request, Sender sender);
    QCoro::Task<void> deleteAutomation(DeleteAutomationCase request, Sender sender);
    QCoro::Task<void> runAutomationNow(RunAutomationNowCase request, Sender sender);
    QCoro::Task<void> sessionJournal(SessionJournalCase request, Sender sender);
    QCoro::Task<void> sessionCommand(SessionCommandMessageCase request, Sender sender);
    QCoro::Task<void> automationEvent(AutomationEventMessageCase request, Sender sender);
    QCoro::Task<void> containerCleanupRequest(ContainerCleanupRequestCase request, Sender sender);
    // Attachments sent with a spawn.
    QCoro::Task<void> spawnAttachment(SpawnAttachmentCase request, Sender sender);
    QCoro::Task<void> spawnAttachmentBegin(SpawnAttachmentBeginCase request, Sender sender);
    QCoro::Task<void> spawnAttachmentChunk(SpawnAttachmentChunkCase request, Sender sender);
    QCoro::Task<void> spawnAttachmentEnd(SpawnAttachmentEndCase request, Sender sender);
    // Worker verbs and terminal relays.
    QCoro::Task<void> command(CommandCase request, Sender sender);
    QCoro::Task<void> deleteWorker(DeleteWorkerCase request, Sender sender);
    QCoro::Task<void> finishWorker(FinishWorkerCase request, Sender sender);
    QCoro::Task<void> terminalInput(TerminalInputMessageCase request, Sender sender);
    QCoro::Task<void> terminalResize(TerminalResizeCase request, Sender sender);
    QCoro::Task<void> terminalAttach(TerminalAttachCase request, Sender sender);
    QCoro::Task<void> terminalOpen(TerminalOpenCase request, Sender sender);
    QCoro::Task<void> terminalClose(TerminalCloseCase request, Sender sender);
    QCoro::Task<void> terminalFileBegin(TerminalFileBeginMessageCase request, Sender sender);
    QCoro::Task<void> terminalFileChunk(TerminalFileChunkCase request, Sender sender);
    QCoro::Task<void> terminalFileEnd(TerminalFileEndCase request, Sender sender);
    QCoro::Task<void> terminalTreeRequest(TerminalTreeRequestCase request, Sender sender);

    // The worker's adapter when it is also its terminal file host; none otherwise.
    [[nodiscard]] std::shared_ptr<terminal::TerminalFileHost> fileHost(const WorkerID& worker) const;

    Deps m_deps;
};

} // namespace quillmar::runtime
