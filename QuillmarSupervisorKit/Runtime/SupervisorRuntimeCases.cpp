// The cases the supervisor holds, as the runtime composes them: every journal append through
// the session journal (with the tenure it opens), pages of it for the phone, drop-zone files
// pulled from peers into a case's inbox, the box's knowledge folded after each finished turn
// and staged for a worker about to start, and the phone's session commands.

#include "QuillmarSupervisorKit/Runtime/SupervisorRuntimeParts.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"
#include "models/Sessions/WorkSession.h"

namespace quillmar::supervisor {

namespace {

// The runtime's clock for units that hold theirs shared; the runtime outlives them.
std::shared_ptr<const Clock> borrowed(const Clock& clock)
{
    return std::shared_ptr<const Clock>(std::shared_ptr<void>(), &clock);
}

} // namespace

void SupervisorRuntime::Parts::composeCases(SupervisorRuntime& runtime, const Common& common)
{
    Parts& parts = *runtime.m_parts;
    const QPointer<SupervisorRuntime> self(&runtime);
    const auto& logLine = common.log;
    const auto& publishHook = common.publishSnapshot;
    const auto sendToDevice = [self](DeviceID device, Payload payload) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->sendToDevice(std::move(payload), std::move(device));
        co_await sending;
    };
    const std::shared_ptr<const Clock> clock = borrowed(runtime.m_clock);

    SupervisorSessionJournal::Deps journal;
    journal.sessions = runtime.m_sessions;
    journal.machineID = runtime.m_configuration.identity.machineID;
    journal.clock = clock;
    journal.isPairedPhone = [self](const DeviceID& device) {
        if (!self || !self->m_trust->peer(device))
            return false;
        const QList<SupervisorPeer> introduced =
            self->m_parts->pins ? self->m_parts->pins->introducedPeers() : self->m_introducedPeers;
        return SupervisorPeerPins::senderOf(device, self->m_configuration.identity.peers, introduced)
               == SupervisorInbound::Sender::phone;
    };
    journal.sendToDevice = sendToDevice;
    journal.log = logLine;
    parts.journal = std::make_unique<SupervisorSessionJournal>(std::move(journal));

    SupervisorPeerTransfers::Deps transfers;
    transfers.workspaceRoot = runtime.m_root;
    transfers.sessions = runtime.m_sessions;
    transfers.clock = clock;
    transfers.sendPull = [sendToDevice](DeviceID holder, QUuid itemID) -> QCoro::Task<void> {
        QCoro::Task<void> sending =
            sendToDevice(std::move(holder), Payload(Payload::TossbinPullCase{.itemID = itemID}));
        co_await sending;
    };
    transfers.publishSnapshot = publishHook;
    transfers.log = logLine;
    parts.transfers = std::make_unique<SupervisorPeerTransfers>(std::move(transfers));

    SupervisorBoxKnowledge::Deps knowledge;
    knowledge.workspaceRoot = runtime.m_root;
    knowledge.sessions = runtime.m_sessions;
    knowledge.clock = clock;
    knowledge.workerName = [worker = common.worker](const WorkerID& id) -> std::optional<QString> {
        const std::optional<Worker> held = worker(id);
        return held ? std::optional<QString>(held->name) : std::nullopt;
    };
    knowledge.broadcast = common.broadcast;
    knowledge.log = logLine;
    parts.knowledge = std::make_unique<SupervisorBoxKnowledge>(std::move(knowledge));

    SupervisorSessionCommands::Deps commands;
    commands.sessions = runtime.m_sessions;
    commands.adoptedSessions = [self]() -> QList<SupervisorGateway::AdoptedSession> {
        return self ? self->m_gateway.adoptedSessions() : QList<SupervisorGateway::AdoptedSession>();
    };
    commands.sessionByChannel = common.caseOfChannel;
    commands.sendFrame = common.sendFrame;
    commands.publishSnapshot = publishHook;
    commands.dropHeldApprovals = [self](WorkSessionID sessionID) -> QCoro::Task<qsizetype> {
        if (!self)
            co_return 0;
        const WorkerID worker(sessionID.rawValue());
        qsizetype held = 0;
        for (const ApprovalRequest& request : self->m_parts->approvals->pendingApprovals())
            held += request.workerID == worker ? 1 : 0;
        QCoro::Task<void> ending = self->m_parts->approvals->endApprovalsOf(worker);
        co_await ending;
        co_return held;
    };
    commands.pullPeerFile = [self](QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> pulling =
            self->m_parts->transfers->pullPeerFile(itemID, std::move(taskID), std::move(sessionID));
        co_await pulling;
    };
    commands.log = logLine;
    parts.caseCommands = SupervisorSessionCommands::make(std::move(commands));
}

SupervisorJournaling::Appender SupervisorRuntime::Parts::journalAppender(SupervisorRuntime& runtime)
{
    const QPointer<SupervisorRuntime> self(&runtime);
    return [self](WorkSessionID sessionID, SessionJournalEntry::Kind kind, QByteArray body,
                  Date at) -> QCoro::Task<SessionJournalEntry> {
        if (!self || !self->m_parts->journal)
            throw SessionJournal::JournalError::noOpenTenure();
        QCoro::Task<SessionJournalEntry> appending =
            self->m_parts->journal->appendJournal(std::move(sessionID), kind, std::move(body), at);
        SessionJournalEntry entry = co_await appending;
        co_return entry;
    };
}

void SupervisorRuntime::Parts::addCaseHooks(SupervisorRuntime& runtime, SupervisorWorkerEffects::Hooks& effects,
                                            SupervisorApprovals::Hooks& approvals)
{
    const QPointer<SupervisorRuntime> self(&runtime);
    const SupervisorJournaling::Appender append = journalAppender(runtime);
    effects.appendJournal = append;
    approvals.appendJournal = append;
    effects.ensureTenure = [self](WorkSessionID sessionID) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<std::optional<SessionTenure>> opening =
            self->m_parts->journal->currentTenure(std::move(sessionID));
        const std::optional<SessionTenure> tenure = co_await opening;
        if (!tenure && self)
            self->log(QStringLiteral("could not open a journal tenure for an adopted worker"));
    };
    effects.finishWorkerTask = [self](WorkerID worker, WorkSessionID sessionID, bool success,
                                      std::optional<QString> summary) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> folding = self->m_parts->knowledge->foldFinishedRun(std::move(worker), std::move(sessionID),
                                                                              success, std::move(summary));
        co_await folding;
    };
}

void SupervisorRuntime::Parts::addCaseHandlers(SupervisorRuntime& runtime, SupervisorPhoneActions::Handlers& actions)
{
    const QPointer<SupervisorRuntime> self(&runtime);
    using Request = SupervisorPhoneActions::Request;
    actions.applySessionCommand = [self](SessionCommand command,
                                         Request request) -> QCoro::Task<sessioncommands::Outcome> {
        if (!self)
            co_return sessioncommands::Outcome{};
        if (const auto* handoff = command.action.as<SessionCommandAction::Handoff>())
            self->m_parts->agentSwitch->listHeldWorker(command.sessionID, handoff->workerID,
                                                       self->m_configuration.identity.deviceID, request.now);
        QCoro::Task<sessioncommands::Outcome> running = self->m_parts->caseCommands->apply(
            std::move(command), self->m_configuration.identity.deviceID, request.now, self->m_parts->agentSwitch);
        sessioncommands::Outcome outcome = co_await running;
        co_return outcome;
    };
    actions.serveJournal = [self](SupervisorInbound::ServeJournal action, Request request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> serving = self->m_parts->journal->serveJournal(std::move(action.sessionID), action.cursor,
                                                                         action.limit, std::move(request.sender));
        co_await serving;
    };
    actions.sendKnowledge = [self](SupervisorInbound::SendKnowledge action, Request request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        Payload answer(Payload::KnowledgeSnapshotMessageCase{
            ._0 = self->m_parts->knowledge->solutionKnowledgeSnapshot(action.solutionID)});
        QCoro::Task<void> sending = self->sendToDevice(std::move(answer), std::move(request.sender));
        co_await sending;
    };
    actions.rememberPeerFiles = [self](SupervisorInbound::RememberPeerFiles action,
                                       Request request) -> QCoro::Task<void> {
        if (self)
            self->m_parts->transfers->peerFiles().remember(action.items, request.sender);
        co_return;
    };
    actions.beginPeerFile = [self](SupervisorInbound::BeginPeerFile action, Request request) -> QCoro::Task<void> {
        if (self)
            self->m_parts->transfers->beginPeerFile(action.begin, request.sender);
        co_return;
    };
    actions.appendPeerFile = [self](SupervisorInbound::AppendPeerFile action, Request request) -> QCoro::Task<void> {
        if (self)
            self->m_parts->transfers->appendPeerFile(action.transferID, action.data, request.sender);
        co_return;
    };
    actions.finishPeerFile = [self](SupervisorInbound::FinishPeerFile action, Request request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> finishing =
            self->m_parts->transfers->finishPeerFile(action.transferID, action.cancelled, std::move(request.sender));
        co_await finishing;
    };
}

void SupervisorRuntime::stageKnowledge(const WorkSessionID& session, const QString& inboxFolder) const
{
    if (const std::optional<WorkSession> held = m_sessions->session(session))
        m_parts->knowledge->stageKnowledge(inboxFolder, *held);
}

} // namespace quillmar::supervisor
