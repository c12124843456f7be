#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Error.h"

#include <exception>

namespace quillmar::runtime {

namespace {

using Treatment = InboundClass;

QString deviceText(const DeviceID& device) { return device.description(); }

void logDroppedWhileStopping(const Payload& payload, const DeviceID& device)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("inbound: dropped %1 from device %2 \u2014 the runtime is stopping")
                                       .arg(loggable(payload.kindName()), deviceText(device));
}

// The owner logs its own failure; this line only says that the message's handling ended.
void logHandlingEnded(const QString& kind, const std::exception_ptr& failure)
{
    qCDebug(lcRuntime).noquote() << QStringLiteral("inbound: %1 ended early: %2")
                                        .arg(loggable(kind),
                                             loggable(describeFailure(failure)));
}

void logTLSIdentity(const DeviceID& device)
{
    qCInfo(lcRuntime).noquote()
        << QStringLiteral("ignoring tlsIdentity from device %1 \u2014 that noun travels the other way")
               .arg(deviceText(device));
}

void logSpawnWorkerHere(const QString& name, const QString& image)
{
    qCInfo(lcRuntime).noquote()
        << QStringLiteral("declining spawnWorkerHere for %1 (%2) \u2014 that verb belongs to a supervisor on its "
                          "own box; use spawnWorker for this computer")
               .arg(loggable(name), loggable(image));
}

void logUnsupported(const QString& caseName, const DeviceID& device, int dropped)
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("inbound: dropped unsupported payload %1 from device %2 \u2014 this build is older than its "
                          "peer (%3 dropped so far)")
               .arg(loggable(caseName), deviceText(device), QString::number(dropped));
}

void logCaptureOff(const DeviceID& device)
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("inbound: dropped a browser capture from device %1 \u2014 browser capture is switched off on "
                          "this computer")
               .arg(deviceText(device));
}

void logUnusableCapture()
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("inbound: dropped an unusable browser capture (no title, no address)");
}

void logCaptureLanded(const WorkSessionID& session)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("inbound: browser capture from a device landed in session %1")
                                       .arg(session.description());
}

void logDroppedAttachments(qsizetype count, const DeviceID& device)
{
    qCWarning(lcRuntime).noquote()
        << QStringLiteral("inbound: dropped %1 attachment(s) of an automation event from device %2 \u2014 a device "
                          "may only name files it transferred")
               .arg(QString::number(count), deviceText(device));
}

} // namespace

InboundRouter::InboundRouter(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

InboundRouter::~InboundRouter() = default;

QStringList InboundRouter::unboundPorts() const
{
    const Deps& d = m_deps;
    return unboundNames(d.startup, d.devices, d.supervisors, d.fleet, d.stores, d.pairing, d.runtimeFacts, d.messaging,
                        d.automation, d.crewWaiters, d.handoffWaiters, d.approvals, d.supervisorPeers,
                        d.sessionCommands, d.visionPin, d.preview, d.tossbin, d.tossbinPulls, d.capture, d.janitors, d.supervision,
                        d.terminals, d.attachments, d.answers, d.spawns);
}

// The table's row bodies: each takes the payload apart and calls one owner.

template <typename Case, QCoro::Task<void> (InboundRouter::*Method)(Case, InboundRouter::Sender)>
QCoro::Task<void> InboundRouter::own(InboundRouter& router, Payload payload, Sender sender)
{
    return (router.*Method)(std::get<Case>(std::move(payload.value)), std::move(sender));
}

template <typename Case, QCoro::Task<void> (IDeviceAnswers::*Call)(Case, DeviceID, DeviceReply)>
QCoro::Task<void> InboundRouter::answer(InboundRouter& router, Payload payload, Sender sender)
{
    return (router.m_deps.answers.get().*Call)(std::get<Case>(std::move(payload.value)), sender.device,
                                                std::move(sender.reply));
}

template <typename Case, QCoro::Task<void> (ISpawnRequests::*Call)(Case, DeviceID)>
QCoro::Task<void> InboundRouter::spawn(InboundRouter& router, Payload payload, Sender sender)
{
    return (router.m_deps.spawns.get().*Call)(std::get<Case>(std::move(payload.value)), sender.device);
}

QCoro::Task<void> InboundRouter::toTossbin(InboundRouter& router, Payload payload, Sender)
{
    return router.m_deps.tossbin->handlePayload(std::move(payload));
}

QCoro::Task<void> InboundRouter::toCapture(InboundRouter& router, Payload payload, Sender sender)
{
    // An automation event may name files of this computer; it goes through its own row.
    if (const auto* event = payload.as<Payload::AutomationEventMessageCase>())
        return router.automationEvent(*event, std::move(sender));
    return router.m_deps.capture->handlePayload(std::move(payload));
}

std::span<const InboundRouter::Route> InboundRouter::routes() { return table(); }

const std::array<InboundRouter::Route, 112>& InboundRouter::table()
{
    using P = Payload;
    using R = InboundRouter;
    using A = IDeviceAnswers;
    using S = ISpawnRequests;
    static const std::array<Route, 112> rows = {{
        {P::EventCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::SnapshotCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::ApprovalRequestCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::VoiceReplyCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::ChatMessageCase::kCaseName, Treatment::forwarded, u"messaging.sendToWorker",
         &own<P::ChatMessageCase, &R::chatMessage>},
        {P::TerminalOutputCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::TerminalSignalCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::TlsIdentityCase::kCaseName, Treatment::refused, u"log", &own<P::TlsIdentityCase, &R::tlsIdentity>},
        {P::CommandCase::kCaseName, Treatment::verb, u"adapter.handle, else bus.publish",
         &own<P::CommandCase, &R::command>},
        {P::ApprovalDecisionCase::kCaseName, Treatment::forwarded,
         u"automation.resolveApproval, crewWaiters and handoffWaiters.resumeApprovalWaiter, "
         u"approvals.applyApprovalDecision",
         &own<P::ApprovalDecisionCase, &R::approvalDecision>},
        {P::VoiceRequestCase::kCaseName, Treatment::answered, u"answers.voiceRequest",
         &answer<P::VoiceRequestCase, &A::voiceRequest>},
        {P::SpawnWorkerCase::kCaseName, Treatment::spawn, u"spawns.spawnWorker",
         &spawn<P::SpawnWorkerCase, &S::spawnWorker>},
        {P::SpawnAttachmentCase::kCaseName, Treatment::attachment, u"attachments.acceptSpawnAttachment",
         &own<P::SpawnAttachmentCase, &R::spawnAttachment>},
        {P::SpawnAttachmentBeginCase::kCaseName, Treatment::attachment, u"attachments.beginAttachmentTransfer",
         &own<P::SpawnAttachmentBeginCase, &R::spawnAttachmentBegin>},
        {P::SpawnAttachmentChunkCase::kCaseName, Treatment::attachment, u"attachments.appendAttachmentChunk",
         &own<P::SpawnAttachmentChunkCase, &R::spawnAttachmentChunk>},
        {P::SpawnAttachmentEndCase::kCaseName, Treatment::attachment, u"attachments.endAttachmentTransfer",
         &own<P::SpawnAttachmentEndCase, &R::spawnAttachmentEnd>},
        {P::SpawnRemoteWorkerCase::kCaseName, Treatment::spawn, u"spawns.spawnRemoteWorker",
         &spawn<P::SpawnRemoteWorkerCase, &S::spawnRemoteWorker>},
        {P::CreateCloudServerCase::kCaseName, Treatment::spawn, u"spawns.createCloudServer",
         &spawn<P::CreateCloudServerCase, &S::createCloudServer>},
        {P::SpawnWorkerHereCase::kCaseName, Treatment::refused, u"log",
         &own<P::SpawnWorkerHereCase, &R::spawnWorkerHere>},
        {P::SupervisorIntroductionMessageCase::kCaseName, Treatment::forwarded,
         u"supervisorPeers.acceptSupervisorIntroduction",
         &own<P::SupervisorIntroductionMessageCase, &R::supervisorIntroduction>},
        {P::PinPeerCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::SpawnLocalWorkerCase::kCaseName, Treatment::spawn, u"spawns.spawnLocalWorker",
         &spawn<P::SpawnLocalWorkerCase, &S::spawnLocalWorker>},
        {P::SyncRequestCase::kCaseName, Treatment::answered, u"answers.syncRequest",
         &answer<P::SyncRequestCase, &A::syncRequest>},
        {P::ScreenshotRequestCase::kCaseName, Treatment::answered, u"answers.screenshotRequest",
         &answer<P::ScreenshotRequestCase, &A::screenshotRequest>},
        {P::ScreenshotDataMessageCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::KnowledgeRequestCase::kCaseName, Treatment::answered, u"answers.knowledgeRequest",
         &answer<P::KnowledgeRequestCase, &A::knowledgeRequest>},
        {P::SolutionKnowledgeRequestCase::kCaseName, Treatment::answered, u"answers.solutionKnowledgeRequest",
         &answer<P::SolutionKnowledgeRequestCase, &A::solutionKnowledgeRequest>},
        {P::KnowledgeSnapshotMessageCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::CredentialAvailabilityRequestCase::kCaseName, Treatment::answered,
         u"answers.credentialAvailabilityRequest",
         &answer<P::CredentialAvailabilityRequestCase, &A::credentialAvailabilityRequest>},
        {P::CredentialAvailabilityCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::SetVisionPinCase::kCaseName, Treatment::forwarded, u"visionPin.applyVisionPinFromPhone",
         &own<P::SetVisionPinCase, &R::setVisionPin>},
        {P::VisionPinRequestCase::kCaseName, Treatment::answered, u"answers.visionPinRequest",
         &answer<P::VisionPinRequestCase, &A::visionPinRequest>},
        {P::VisionPinCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::KnowledgeStoreRequestCase::kCaseName, Treatment::answered, u"answers.knowledgeStoreRequest",
         &answer<P::KnowledgeStoreRequestCase, &A::knowledgeStoreRequest>},
        {P::KnowledgeStoreCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::RuntimeStatusRequestCase::kCaseName, Treatment::answered, u"answers.runtimeStatusRequest",
         &answer<P::RuntimeStatusRequestCase, &A::runtimeStatusRequest>},
        {P::ContainerCleanupRequestCase::kCaseName, Treatment::forwarded,
         u"janitors.reapOrphanContainers, then janitors.reclaimStoppedContainers (forced)",
         &own<P::ContainerCleanupRequestCase, &R::containerCleanupRequest>},
        {P::RuntimeStatusCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::TerminalInputMessageCase::kCaseName, Treatment::verb, u"terminals.terminalDriver, driver.writeInput",
         &own<P::TerminalInputMessageCase, &R::terminalInput>},
        {P::TerminalResizeCase::kCaseName, Treatment::verb, u"terminals.terminalDriver, driver.resize",
         &own<P::TerminalResizeCase, &R::terminalResize>},
        {P::TerminalAttachCase::kCaseName, Treatment::verb,
         u"terminals.terminalDriver, driver.replay, reply, terminals.publishTerminalSessions",
         &own<P::TerminalAttachCase, &R::terminalAttach>},
        {P::TerminalOpenCase::kCaseName, Treatment::verb, u"terminals.openWorkerTerminal",
         &own<P::TerminalOpenCase, &R::terminalOpen>},
        {P::TerminalCloseCase::kCaseName, Treatment::verb, u"terminals.closeWorkerTerminal",
         &own<P::TerminalCloseCase, &R::terminalClose>},
        {P::TerminalSessionsCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::TerminalFileBeginMessageCase::kCaseName, Treatment::verb, u"fileHost.beginFile",
         &own<P::TerminalFileBeginMessageCase, &R::terminalFileBegin>},
        {P::TerminalFileChunkCase::kCaseName, Treatment::verb, u"fileHost.appendFile",
         &own<P::TerminalFileChunkCase, &R::terminalFileChunk>},
        {P::TerminalFileEndCase::kCaseName, Treatment::verb, u"fileHost.cancelFile, or fileHost.finishFile and writeInput",
         &own<P::TerminalFileEndCase, &R::terminalFileEnd>},
        {P::DeleteWorkerCase::kCaseName, Treatment::verb, u"supervision.removeWorker",
         &own<P::DeleteWorkerCase, &R::deleteWorker>},
        {P::FinishWorkerCase::kCaseName, Treatment::verb, u"supervision.finishWorker",
         &own<P::FinishWorkerCase, &R::finishWorker>},
        {P::TerminalTreeRequestCase::kCaseName, Treatment::verb,
         u"fileHost.listDirectory, else terminals.containerWorkspaceListing; reply",
         &own<P::TerminalTreeRequestCase, &R::terminalTreeRequest>},
        {P::TerminalTreeCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::PreviewRequestMessageCase::kCaseName, Treatment::answered, u"answers.previewRequest",
         &answer<P::PreviewRequestMessageCase, &A::previewRequest>},
        {P::PreviewResponseHeadCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::PreviewResponseChunkCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::PreviewResponseEndCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::DocumentPageRequestCase::kCaseName, Treatment::answered, u"answers.documentPageRequest",
         &answer<P::DocumentPageRequestCase, &A::documentPageRequest>},
        {P::DocumentPageResponseHeadCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::DocumentPageResponseChunkCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::DocumentPageResponseEndCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::OutboxFileRequestCase::kCaseName, Treatment::answered, u"answers.outboxFileRequest",
         &answer<P::OutboxFileRequestCase, &A::outboxFileRequest>},
        {P::SessionFileRequestCase::kCaseName, Treatment::answered, u"answers.sessionFileRequest",
         &answer<P::SessionFileRequestCase, &A::sessionFileRequest>},
        {P::OutboxFileResponseHeadCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::OutboxFileChunkCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::OutboxFileResponseEndCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::PreviewSocketOpenCase::kCaseName, Treatment::forwarded, u"preview.openSocket",
         &own<P::PreviewSocketOpenCase, &R::previewSocketOpen>},
        {P::PreviewSocketDataCase::kCaseName, Treatment::forwarded, u"preview.sendSocketData",
         &own<P::PreviewSocketDataCase, &R::previewSocketData>},
        {P::PreviewSocketCloseCase::kCaseName, Treatment::forwarded, u"preview.closeSocket",
         &own<P::PreviewSocketCloseCase, &R::previewSocketClose>},
        {P::TossbinCatalogCase::kCaseName, Treatment::forwarded, u"tossbin.handlePayload", &toTossbin},
        {P::TossbinFileBeginMessageCase::kCaseName, Treatment::forwarded, u"tossbin.handlePayload", &toTossbin},
        {P::TossbinFileChunkCase::kCaseName, Treatment::forwarded, u"tossbin.handlePayload", &toTossbin},
        {P::TossbinFileEndCase::kCaseName, Treatment::forwarded, u"tossbin.handlePayload", &toTossbin},
        {P::TossbinReceivedCase::kCaseName, Treatment::forwarded, u"tossbin.handlePayload", &toTossbin},
        {P::TossbinCatalogRequestCase::kCaseName, Treatment::forwarded, u"tossbin.handlePayload", &toTossbin},
        {P::TossbinPullCase::kCaseName, Treatment::forwarded, u"tossbinPulls.answerTossbinPull",
         &own<P::TossbinPullCase, &R::tossbinPull>},
        {P::TossbinUseInWorkerCase::kCaseName, Treatment::forwarded, u"tossbin.useTossbinItemInWorker",
         &own<P::TossbinUseInWorkerCase, &R::tossbinUseInWorker>},
        {P::TossbinP2POfferCase::kCaseName, Treatment::forwarded, u"pairing.sealer, tossbin.receivePeerToPeer",
         &own<P::TossbinP2POfferCase, &R::tossbinP2POffer>},
        {P::CreateAutomationCase::kCaseName, Treatment::forwarded, u"automation.create",
         &own<P::CreateAutomationCase, &R::createAutomation>},
        {P::UpdateAutomationCase::kCaseName, Treatment::forwarded, u"automation.update",
         &own<P::UpdateAutomationCase, &R::updateAutomation>},
        {P::SetAutomationEnabledCase::kCaseName, Treatment::forwarded, u"automation.setEnabled",
         &own<P::SetAutomationEnabledCase, &R::setAutomationEnabled>},
        {P::DeleteAutomationCase::kCaseName, Treatment::forwarded, u"automation.deleteAutomation",
         &own<P::DeleteAutomationCase, &R::deleteAutomation>},
        {P::RunAutomationNowCase::kCaseName, Treatment::forwarded, u"automation.runNow",
         &own<P::RunAutomationNowCase, &R::runAutomationNow>},
        {P::AutomationHistoryRequestCase::kCaseName, Treatment::answered, u"answers.automationHistoryRequest",
         &answer<P::AutomationHistoryRequestCase, &A::automationHistoryRequest>},
        {P::AutomationsCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::AutomationHistoryCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::AutomationRunUpdateCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::TaskRunHistoryRequestCase::kCaseName, Treatment::answered, u"answers.taskRunHistoryRequest",
         &answer<P::TaskRunHistoryRequestCase, &A::taskRunHistoryRequest>},
        {P::TaskRunHistoryCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::SessionJournalRequestCase::kCaseName, Treatment::answered, u"answers.sessionJournalRequest",
         &answer<P::SessionJournalRequestCase, &A::sessionJournalRequest>},
        {P::SessionJournalCase::kCaseName, Treatment::forwarded, u"supervisorPeers.foldSessionJournal",
         &own<P::SessionJournalCase, &R::sessionJournal>},
        {P::SessionSearchRequestCase::kCaseName, Treatment::answered, u"answers.sessionSearchRequest",
         &answer<P::SessionSearchRequestCase, &A::sessionSearchRequest>},
        {P::SessionSearchCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::PluginInstallRequestMessageCase::kCaseName, Treatment::answered, u"answers.pluginInstallRequest",
         &answer<P::PluginInstallRequestMessageCase, &A::pluginInstallRequest>},
        {P::PluginInstallItemCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::PluginInstallEndMessageCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::SessionCommandMessageCase::kCaseName, Treatment::forwarded, u"sessionCommands.performSessionCommand",
         &own<P::SessionCommandMessageCase, &R::sessionCommand>},
        {P::AutomationEventMessageCase::kCaseName, Treatment::forwarded,
         u"capture.handlePayload (transferred attachments only)", &toCapture},
        {P::CaptureMediaBeginMessageCase::kCaseName, Treatment::forwarded, u"capture.handlePayload", &toCapture},
        {P::CaptureMediaChunkCase::kCaseName, Treatment::forwarded, u"capture.handlePayload", &toCapture},
        {P::CaptureMediaEndCase::kCaseName, Treatment::forwarded, u"capture.handlePayload", &toCapture},
        {P::CaptureSessionStartMessageCase::kCaseName, Treatment::forwarded, u"capture.handlePayload", &toCapture},
        {P::CaptureFrameMessageCase::kCaseName, Treatment::forwarded, u"capture.handlePayload", &toCapture},
        {P::CaptureGuidanceMessageCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::CaptureIngestMessageCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::CaptureSessionEndCase::kCaseName, Treatment::forwarded, u"capture.handlePayload", &toCapture},
        {P::BrowserCaptureMessageCase::kCaseName, Treatment::refused, u"runtimeFacts, log, else capture.ingestCapture",
         &own<P::BrowserCaptureMessageCase, &R::browserCapture>},
        {P::InstallEvalResultMessageCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::RunActionCase::kCaseName, Treatment::answered, u"answers.runAction",
         &answer<P::RunActionCase, &A::runAction>},
        {P::RunActionResultMessageCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::PairingCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::AckCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::SealedCase::kCaseName, Treatment::ignored, {}, nullptr},
        {P::UnsupportedCase::kCaseName, Treatment::refused, u"devices.countUnsupportedPayloadDrop, log",
         &own<P::UnsupportedCase, &R::unsupported>},
    }};
    return rows;
}

QCoro::Task<void> InboundRouter::handleInbound(Payload payload, DeviceID device, DeviceReply reply)
{
    if (m_deps.startup->isStopping()) {
        logDroppedWhileStopping(payload, device);
        co_return;
    }
    m_deps.supervisors->noteSupervisorSeen(device);
    const Route& route = table()[static_cast<std::size_t>(payload.position())];
    if (!route.handler)
        co_return;
    const QString kind = payload.kindName();
    std::exception_ptr failure;
    try {
        Sender sender{device, std::move(reply)};
        co_await route.handler(*this, std::move(payload), std::move(sender));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logHandlingEnded(kind, failure);
}

// Refusals.

QCoro::Task<void> InboundRouter::tlsIdentity(Payload::TlsIdentityCase, Sender sender)
{
    logTLSIdentity(sender.device);
    co_return;
}

QCoro::Task<void> InboundRouter::spawnWorkerHere(Payload::SpawnWorkerHereCase request, Sender)
{
    logSpawnWorkerHere(request.name, request.image);
    co_return;
}

QCoro::Task<void> InboundRouter::unsupported(Payload::UnsupportedCase request, Sender sender)
{
    m_deps.devices->countUnsupportedPayloadDrop();
    logUnsupported(request.caseName.text(), sender.device, m_deps.devices->unsupportedPayloadDrops());
    co_return;
}

QCoro::Task<void> InboundRouter::browserCapture(Payload::BrowserCaptureMessageCase request, Sender sender)
{
    if (!m_deps.runtimeFacts->captureIngressExists()) {
        logCaptureOff(sender.device);
        co_return;
    }
    if (!request._0.hasTitleOrURL()) {
        logUnusableCapture();
        co_return;
    }
    const std::shared_ptr<ICaptureCentre> capture = m_deps.capture.shared();
    const std::optional<CaptureIngestResult> landed = co_await capture->ingestCapture(std::move(request._0));
    if (landed)
        logCaptureLanded(landed->sessionID);
}

// Forwarded cases.

QCoro::Task<void> InboundRouter::chatMessage(Payload::ChatMessageCase request, Sender)
{
    return m_deps.messaging->sendToWorker(std::move(request._0));
}

QCoro::Task<void> InboundRouter::approvalDecision(Payload::ApprovalDecisionCase request, Sender sender)
{
    const ApprovalDecision decision = std::move(request._0);
    const std::shared_ptr<IAutomationCentre> automation = m_deps.automation.shared();
    const std::shared_ptr<IApprovalWaiters> crews = m_deps.crewWaiters.shared();
    const std::shared_ptr<IApprovalWaiters> handoffs = m_deps.handoffWaiters.shared();
    const std::shared_ptr<IPendingApprovals> approvals = m_deps.approvals.shared();
    // The device the link authenticated decides; a decision may not speak for another, and
    // no waiter hears it.
    if (decision.decidedBy != sender.device) {
        qCWarning(lcRuntime).noquote() << u"inbound: the decision for request " + decision.requestID.toString(QUuid::WithoutBraces)
                                              + u" names the device " + decision.decidedBy.description()
                                              + u" but came from " + sender.device.description()
                                              + u"; refused, the request stays pending";
        co_return;
    }
    if (co_await automation->resolveApproval(decision))
        co_return;
    if (co_await crews->resumeApprovalWaiter(decision))
        co_return;
    if (co_await handoffs->resumeApprovalWaiter(decision))
        co_return;
    // The authenticated sender is the decider, whatever the decision itself names.
    const QString source = QStringLiteral("device");
    co_await approvals->applyApprovalDecision(decision, source, sender.device);
}

QCoro::Task<void> InboundRouter::supervisorIntroduction(Payload::SupervisorIntroductionMessageCase request,
                                                        Sender sender)
{
    return m_deps.supervisorPeers->acceptSupervisorIntroduction(std::move(request.introduction), sender.device);
}

QCoro::Task<void> InboundRouter::setVisionPin(Payload::SetVisionPinCase request, Sender)
{
    return m_deps.visionPin->applyVisionPinFromPhone(std::move(request._0));
}

QCoro::Task<void> InboundRouter::previewSocketOpen(Payload::PreviewSocketOpenCase request, Sender sender)
{
    return m_deps.preview->openSocket(request.socketID, request.workerID, std::move(request.path),
                                      std::move(request.headers), std::move(sender.reply));
}

QCoro::Task<void> InboundRouter::previewSocketData(Payload::PreviewSocketDataCase request, Sender)
{
    return m_deps.preview->sendSocketData(request.socketID, request.isText, std::move(request.data));
}

QCoro::Task<void> InboundRouter::previewSocketClose(Payload::PreviewSocketCloseCase request, Sender)
{
    return m_deps.preview->closeSocket(request.socketID);
}

QCoro::Task<void> InboundRouter::tossbinPull(Payload::TossbinPullCase request, Sender sender)
{
    return m_deps.tossbinPulls->answerTossbinPull(request.itemID, sender.device);
}

QCoro::Task<void> InboundRouter::tossbinUseInWorker(Payload::TossbinUseInWorkerCase request, Sender)
{
    return m_deps.tossbin->useTossbinItemInWorker(request.itemID, request.workerID);
}

QCoro::Task<void> InboundRouter::tossbinP2POffer(Payload::TossbinP2POfferCase request, Sender sender)
{
    const std::shared_ptr<IPairingCentre> pairing = m_deps.pairing.shared();
    const std::shared_ptr<ITossbinCentre> tossbin = m_deps.tossbin.shared();
    std::optional<link::PayloadSealer> sealer = co_await pairing->sealer(sender.device);
    if (!sealer)
        co_return;
    auto opening = std::make_shared<const link::PayloadSealer>(std::move(*sealer));
    ITossbinCentre::PieceOpener opener = [opening](const QByteArray& piece) { return opening->openData(piece); };
    co_await tossbin->receivePeerToPeer(request.transferID, request.itemID, std::move(request.name), request.size,
                                        std::move(opener));
}

QCoro::Task<void> InboundRouter::createAutomation(Payload::CreateAutomationCase request, Sender)
{
    return m_deps.automation->create(std::move(request._0));
}

QCoro::Task<void> InboundRouter::updateAutomation(Payload::UpdateAutomationCase request, Sender)
{
    return m_deps.automation->update(std::move(request._0));
}

QCoro::Task<void> InboundRouter::setAutomationEnabled(Payload::SetAutomationEnabledCase request, Sender)
{
    return m_deps.automation->setEnabled(std::move(request.id), request.enabled);
}

QCoro::Task<void> InboundRouter::deleteAutomation(Payload::DeleteAutomationCase request, Sender)
{
    return m_deps.automation->deleteAutomation(std::move(request.id));
}

QCoro::Task<void> InboundRouter::runAutomationNow(Payload::RunAutomationNowCase request, Sender)
{
    return m_deps.automation->runNow(std::move(request.id));
}

QCoro::Task<void> InboundRouter::sessionJournal(Payload::SessionJournalCase request, Sender sender)
{
    return m_deps.supervisorPeers->foldSessionJournal(request.sessionID, std::move(request.entries), request.hasMore,
                                                      request.gap, sender.device);
}

QCoro::Task<void> InboundRouter::sessionCommand(Payload::SessionCommandMessageCase request, Sender)
{
    return m_deps.sessionCommands->performSessionCommand(std::move(request._0));
}

QCoro::Task<void> InboundRouter::automationEvent(Payload::AutomationEventMessageCase request, Sender sender)
{
    // A device may only name files it transferred to this Mac; a path would have the event
    // copy any local file into a worker's inbox.
    QList<EventAttachment>& attachments = request._0.attachments;
    const qsizetype before = attachments.size();
    attachments.removeIf([](const EventAttachment& attachment) { return !attachment.captureTransferID(); });
    if (attachments.size() != before)
        logDroppedAttachments(before - attachments.size(), sender.device);
    return m_deps.capture->handlePayload(Payload(std::move(request)));
}

QCoro::Task<void> InboundRouter::containerCleanupRequest(Payload::ContainerCleanupRequestCase, Sender)
{
    const std::shared_ptr<ISandboxJanitors> janitors = m_deps.janitors.shared();
    co_await janitors->reapOrphanContainers(ISandboxJanitors::Sweep::forced);
    co_await janitors->reclaimStoppedContainers(ISandboxJanitors::Sweep::forced);
}

// Attachments sent with a spawn.

QCoro::Task<void> InboundRouter::spawnAttachment(Payload::SpawnAttachmentCase request, Sender)
{
    return m_deps.attachments->acceptSpawnAttachment(std::move(request.attachment.name),
                                                     std::move(request.attachment.data), std::move(request.workerName));
}

QCoro::Task<void> InboundRouter::spawnAttachmentBegin(Payload::SpawnAttachmentBeginCase request, Sender)
{
    return m_deps.attachments->beginAttachmentTransfer(std::move(request.workerName), request.transferID,
                                                       std::move(request.name), request.totalBytes);
}

QCoro::Task<void> InboundRouter::spawnAttachmentChunk(Payload::SpawnAttachmentChunkCase request, Sender)
{
    return m_deps.attachments->appendAttachmentChunk(request.transferID, std::move(request.data));
}

QCoro::Task<void> InboundRouter::spawnAttachmentEnd(Payload::SpawnAttachmentEndCase request, Sender)
{
    return m_deps.attachments->endAttachmentTransfer(request.transferID, request.cancelled);
}

} // namespace quillmar::runtime

#include "moc_InboundRouter.cpp"
