// How the supervisor runtime is put together: every unit made over the runtime's stores,
// sends and snapshot, and the hooks between them.

#include "QuillmarSupervisorKit/Runtime/SupervisorRuntimeParts.h"

#include "QuillmarNetworking/Transport/ReplayMarksFile.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"
#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/Link/ReplayGuard.h"
#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"

#include <algorithm>

namespace quillmar::supervisor {

void SupervisorRuntime::launch(const QString& what, QCoro::Task<void> task)
{
    if (!m_stopped)
        m_tasks->launch(what, std::move(task));
}

SupervisorRuntime::Parts::Common SupervisorRuntime::Parts::commonHooks(SupervisorRuntime& runtime)
{
    const QPointer<SupervisorRuntime> self(&runtime);
    Common common;
    common.log = [self](const QString& line) {
        if (self)
            self->log(line);
    };
    common.broadcast = [self](Payload payload) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->broadcast(std::move(payload));
        co_await sending;
    };
    common.publishSnapshot = [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> publishing = self->publishSnapshot();
        co_await publishing;
    };
    common.sendFrame = [self](QString channel, IngestServerFrame frame) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->sendFrame(std::move(frame), std::move(channel));
        co_await sending;
    };
    common.caseOfChannel = [self](const QString& channel) -> std::optional<WorkSessionID> {
        if (!self)
            return std::nullopt;
        const auto found = self->m_parts->channelSessions.constFind(channel);
        if (found == self->m_parts->channelSessions.cend())
            return self->sessionOfChannel(channel);
        return *found;
    };
    common.worker = [self](const WorkerID& worker) -> std::optional<Worker> {
        if (!self)
            return std::nullopt;
        const QHash<WorkerID, Worker>& held = std::as_const(*self->m_parts->effects).workers();
        const auto found = held.constFind(worker);
        if (found == held.cend())
            return std::nullopt;
        return *found;
    };
    return common;
}

void SupervisorRuntime::compose()
{
    m_parts = std::make_unique<Parts>();
    Parts& parts = *m_parts;
    const QPointer<SupervisorRuntime> self(this);
    const SupervisorIdentity& identity = m_configuration.identity;
    const std::optional<sessionstore::SessionStore> store = m_sessions->store();
    const Parts::Common common = Parts::commonHooks(*this);
    Parts::composeCases(*this, common);
    const auto& logLine = common.log;
    const auto& broadcastHook = common.broadcast;
    const auto& publishHook = common.publishSnapshot;
    // For the units that only ask for a snapshot to go out.
    const auto publishLater = [self] {
        if (self)
            self->launch(QStringLiteral("snapshot"), self->publishSnapshot());
    };
    const auto& sendHook = common.sendFrame;
    const CaseOfChannel& caseOfChannel = common.caseOfChannel;

    // The swaps sent and not yet acknowledged, kept in the state across restarts.
    SwapAwaits::Awaiting kept;
    for (const SupervisorState::SentSwap& swap : std::as_const(m_state.swaps))
        kept.insert(swap.workerID, swap.caseID);
    parts.swaps = std::make_shared<SwapAwaits>(std::move(kept), [self](const SwapAwaits::Awaiting& awaiting) {
        if (!self)
            return;
        QList<SupervisorState::SentSwap> swaps;
        for (auto it = awaiting.constBegin(); it != awaiting.constEnd(); ++it)
            swaps.append({it.key(), it.value()});
        std::sort(swaps.begin(), swaps.end(), [](const auto& a, const auto& b) {
            return a.workerID.description() < b.workerID.description();
        });
        self->m_state.swaps = std::move(swaps);
        if (!self->m_state.save(self->m_root))
            self->log(QStringLiteral("could not write supervisor-state.json \u2014 a restart will not know the swaps sent"));
    });

    // The hand-off units' view of the runtime.
    HandoffHost host;
    host.sessions = m_sessions;
    host.heldWorker = [self, caseOfChannel](const WorkSessionID& caseID)
        -> std::optional<SupervisorGateway::AdoptedSession> {
        if (!self)
            return std::nullopt;
        return heldWorkerOfCase(self->m_gateway.adoptedSessions(), caseOfChannel, caseID);
    };
    host.worker = common.worker;
    host.setWorkerRuntime = [self](const WorkerID& worker, const QString& runtime) {
        if (!self)
            return;
        QHash<WorkerID, Worker>& held = self->m_parts->effects->workers();
        if (const auto found = held.find(worker); found != held.end())
            found->runtime = runtime;
    };
    host.sendFrame = sendHook;
    host.publishSnapshot = publishHook;
    host.broadcastEvent = [self](WorkerEvent event) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->broadcast(Payload(Payload::EventCase{._0 = std::move(event)}));
        co_await sending;
    };
    host.requireApproval = [self](HandoffCard card) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        ApprovalRequest request;
        request.id = QUuid::createUuid();
        request.workerID = card.attributedTo;
        request.title = card.title;
        request.detail = card.detail;
        request.risk = card.risk;
        request.createdAt = card.now;
        request.expiresAt = card.now.addingSeconds(card.ttlSeconds);
        QCoro::Task<bool> asking =
            self->m_parts->approvals->requireApproval(std::move(request), card.in, card.ttlSeconds);
        const bool approved = co_await asking;
        co_return approved;
    };
    host.log = logLine;

    SupervisorWorkerEffects::Hooks effects;
    effects.log = logLine;
    effects.broadcast = broadcastHook;
    effects.publishSnapshot = publishHook;
    effects.releaseWorkerStep = [self](WorkerID worker, QString reason) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // A worker that left answers no swap.
        self->m_parts->swaps->forget(worker);
        QCoro::Task<void> settling = self->m_parts->hygiene->releaseWorkerStep(worker, std::move(reason));
        co_await settling;
    };
    effects.endApprovalsOf = [self](WorkerID worker) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> ending = self->m_parts->approvals->endApprovalsOf(worker);
        co_await ending;
    };
    effects.decideApproval = [self](ApprovalRequest request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> deciding = self->m_parts->policy->decideApprovalLocally(std::move(request));
        co_await deciding;
    };
    effects.sessionOfChannel = caseOfChannel;
    effects.considerAutoHandoff = [self](WorkerID worker, QString name, WorkSessionID caseID, bool success,
                                         std::optional<QString> kind, std::optional<QString> hint,
                                         Date at) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> considering = self->m_parts->autoHandoff->considerAutoHandoff(
            worker, std::move(name), caseID, success, std::move(kind), std::move(hint), at);
        co_await considering;
    };
    SupervisorApprovals::Hooks approvals;
    Parts::addCaseHooks(*this, effects, approvals);
    effects.noteWorkerSignal = [self](QString label, WorkerID worker, WorkSessionID caseID) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> taking =
            self->m_parts->autoHandoff->receiveHandoffAck(std::move(label), worker, caseID, self->m_clock.now());
        co_await taking;
    };
    // -- Authority hand-over: the worker's confirmation.
    effects.authorityPinned = [self](QUuid tenure, SupervisorGateway::AdoptedSession session,
                                     QString channel) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> confirming =
            self->m_parts->authority->handleAuthorityPinned(tenure, std::move(session), std::move(channel));
        co_await confirming;
    };
    // -- end of authority hand-over
    parts.effects =
        std::make_unique<SupervisorWorkerEffects>(m_state, m_root, identity.machineID, store, m_clock, std::move(effects));

    approvals.log = logLine;
    approvals.broadcast = broadcastHook;
    approvals.publishSnapshot = publishHook;
    approvals.sendServerFrame = sendHook;
    approvals.policyVersion = [self]() -> std::uint64_t { return self ? self->m_parts->policy->version() : 0; };
    parts.approvals = std::make_unique<SupervisorApprovals>(m_gateway, store, identity.machineID, identity.deviceID,
                                                            m_clock, std::move(approvals));

    SupervisorPolicy::Hooks policy;
    policy.log = logLine;
    policy.broadcast = broadcastHook;
    policy.publishSnapshot = publishHook;
    policy.recordWorkerEvent = [self](const WorkerEvent& event, const WorkerID& worker) {
        if (self)
            self->m_parts->effects->recordWorkerEvent(event, worker);
    };
    parts.policy = std::make_unique<SupervisorPolicy>(*parts.approvals, m_clock, std::move(policy));

    parts.hygiene = std::make_unique<SupervisorStepHygiene>(m_sessions, std::as_const(*parts.effects).workers(),
                                                            m_clock, SupervisorStepHygiene::Hooks{logLine, publishHook});

    SupervisorWorkerChannels::Hooks channels;
    channels.log = logLine;
    channels.sendServerFrame = sendHook;
    channels.applyEffect = [self](SupervisorGateway::Effect effect, QString channel) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> applying = self->m_parts->effects->apply(std::move(effect), std::move(channel));
        co_await applying;
    };
    channels.recordWorkerEvent = [self](const WorkerEvent& event, const WorkerID& worker) {
        if (self)
            self->m_parts->effects->recordWorkerEvent(event, worker);
    };
    channels.broadcast = broadcastHook;
    parts.channels = std::make_unique<SupervisorWorkerChannels>(m_configuration.relayURL, m_sealing, m_gateway, m_clock,
                                                                std::move(channels));

    // What the box's own starts, deletes and crews borrow from the channels and holding parts.
    BoxHooks box;
    box.openChannel = [self](const SupervisorWorkerGrant& grant) {
        if (self)
            self->m_parts->channels->open(grant);
    };
    box.closeChannel = [self](const QString& channel) {
        if (self)
            self->m_parts->channels->close(channel);
    };
    box.stampChannel = [self](const QString& channel, const StringMap& stamps) {
        if (self)
            self->m_parts->effects->stampChannel(channel, stamps);
    };
    box.heldWorkers = [self]() -> QList<Worker> {
        return self ? std::as_const(*self->m_parts->effects).workers().values() : QList<Worker>();
    };
    box.askPhone = [self](ApprovalRequest request, WorkSessionID session) -> QCoro::Task<tasks::SquadApproval> {
        if (!self)
            co_return tasks::SquadApproval::declined;
        // The crew's ask waits as long as the squad runner does; a lapse reads as declined.
        QCoro::Task<bool> asking = self->m_parts->approvals->requireApproval(std::move(request), session, 600);
        const bool approved = co_await asking;
        co_return approved ? tasks::SquadApproval::approved : tasks::SquadApproval::declined;
    };
    box.stageKnowledge = [self](WorkSessionID session, QString inbox) -> QCoro::Task<void> {
        if (self)
            self->stageKnowledge(session, inbox);
        co_return;
    };
    setBoxHooks(std::move(box));

    parts.agentSwitch = std::make_shared<SupervisorAgentSwitch>(host, parts.swaps);
    parts.autoHandoff = std::make_unique<SupervisorAutoHandoff>(host, parts.swaps);
    parts.handBack = std::make_unique<SupervisorHandBack>(host);

    SupervisorScheduleTick::Hooks tick;
    tick.offerLimitResets = [self](Date now) -> QCoro::Task<void> {
        // Not awaited: a hand-back card must not hold up the tick; the walk ignores a tick
        // that comes while it waits.
        if (self)
            self->launch(QStringLiteral("hand-back"), self->m_parts->handBack->checkHandBacks(now));
        co_return;
    };
    tick.sweepStuckSteps = [self](Date now) { return self && self->m_parts->hygiene->sweepStuckSteps(now); };
    tick.publishSnapshot = publishHook;
    parts.tick = std::make_unique<SupervisorScheduleTick>(*parts.approvals, store, m_clock, std::move(tick));

    const auto restartNumbering = [self](const DeviceID& device) {
        if (!self)
            return;
        self->m_replayGuard->restartNumbering(device);
        self->m_replayMarks->submit(self->m_replayGuard->snapshot());
    };
    parts.pairing = std::make_unique<SupervisorPhonePairing>(
        SupervisorPhonePairing::Inputs{&m_configuration.identity, m_pairing.get(), m_trust.get(), &m_sealing, logLine,
                                       publishLater, restartNumbering, &m_clock});
    // -- Authority hand-over
    composeAuthority();
    // -- end of authority hand-over
}

// The phone link's units that depend on the introduced peers, made at start.
void SupervisorRuntime::composePhoneLink(QList<SupervisorPeer> introduced)
{
    Parts& parts = *m_parts;
    const QPointer<SupervisorRuntime> self(this);
    const auto logLine = [self](const QString& line) {
        if (self)
            self->log(line);
    };
    const auto publishLater = [self] {
        if (self)
            self->launch(QStringLiteral("snapshot"), self->publishSnapshot());
    };

    SupervisorPeerPins::Inputs pins;
    pins.identity = &m_configuration.identity;
    pins.workspaceRoot = m_root;
    pins.trust = m_trust.get();
    pins.clock = &m_clock;
    pins.relay = [self]() -> std::shared_ptr<relay::RelayClient> { return self ? self->currentRelay() : nullptr; };
    pins.log = logLine;
    pins.publishSnapshot = publishLater;
    parts.pins = std::make_unique<SupervisorPeerPins>(std::move(pins), std::move(introduced));

    SupervisorPhoneActions::Handlers actions;
    actions.clock = &m_clock;
    actions.log = logLine;
    actions.channelOf = [self](const WorkerID& worker) -> std::optional<QString> {
        return self ? self->m_gateway.channel(worker) : std::nullopt;
    };
    actions.sendServerFrame = [self](IngestServerFrame frame, QString channel) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->sendFrame(std::move(frame), std::move(channel));
        co_await sending;
    };
    actions.sendSnapshot = [self](SupervisorPhoneActions::Request request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->sendSnapshot(request.sender);
        co_await sending;
    };
    actions.resolveApproval = [self](SupervisorInbound::ResolveApproval action,
                                     SupervisorPhoneActions::Request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> resolving = self->m_parts->approvals->resolveApproval(std::move(action.decision));
        co_await resolving;
    };
    actions.adoptPolicy = [self](SupervisorInbound::AdoptPolicy action,
                                 SupervisorPhoneActions::Request request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        self->m_parts->policy->adoptPolicy(action.policy, request.now);
        QCoro::Task<void> publishing = self->publishSnapshot();
        co_await publishing;
    };
    actions.pinPeer = [self](SupervisorInbound::PinPeer action, SupervisorPhoneActions::Request) -> QCoro::Task<void> {
        if (self)
            self->m_parts->pins->pinIntroducedPeer(action);
        co_return;
    };
    fillBoxActions(actions);
    // -- Authority hand-over: the phone's request (machine peers are refused before this).
    actions.setAuthority = [self](SupervisorInbound::SetAuthority action,
                                  SupervisorPhoneActions::Request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> moving = self->m_parts->authority->setAuthority(
            std::move(action.sessionID), std::move(action.targetMachineID), std::move(action.rootEndorsement));
        co_await moving;
    };
    // -- end of authority hand-over
    Parts::addCaseHandlers(*this, actions);
    parts.actions = std::make_unique<SupervisorPhoneActions>(std::move(actions));

    SupervisorIntake::Inputs intake;
    intake.trust = m_trust.get();
    intake.sealer = [self](const networking::PairingPeer& peer) -> std::optional<link::PayloadSealer> {
        if (!self)
            return std::nullopt;
        return self->m_sealing.peerSealer(peer);
    };
    intake.handlePairing = [self](PairingMessage message, link::Envelope envelope,
                                  std::shared_ptr<relay::RelayClient> client) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> pairing =
            self->m_parts->pairing->handlePairing(std::move(message), std::move(envelope), std::move(client));
        co_await pairing;
    };
    intake.senderOf = [self](const DeviceID& device) {
        if (!self)
            return SupervisorInbound::Sender::machinePeer;
        return SupervisorPeerPins::senderOf(device, self->m_configuration.identity.peers,
                                            self->m_parts->pins->introducedPeers());
    };
    intake.performAction = [self](SupervisorInbound::Received received, DeviceID sender) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> performing = self->m_parts->actions->performAction(std::move(received), sender);
        co_await performing;
    };
    intake.log = logLine;
    parts.intake = std::make_unique<SupervisorIntake>(std::move(intake));
}

void SupervisorRuntime::startUplink()
{
    const std::optional<QUrl> url = relay::RelayEndpoint::normalize(m_configuration.relayURL.toString());
    if (!url) {
        log(QStringLiteral("the relay URL has no WebSocket form; the uplink is not dialled"));
        return;
    }
    const QPointer<SupervisorRuntime> self(this);
    SupervisorUplink::Inputs inputs;
    inputs.relayURL = *url;
    inputs.pairingToken = m_configuration.identity.pairingToken;
    inputs.deviceID = m_configuration.identity.deviceID;
    inputs.replayGuard = m_replayGuard;
    inputs.marks = m_replayMarks.get();
    inputs.clock = &m_clock;
    inputs.trust = m_trust.get();
    inputs.log = [self](const QString& line) {
        if (self)
            self->log(line);
    };
    inputs.onDialled = [self] {
        if (self)
            self->launch(QStringLiteral("snapshot"), self->publishSnapshot());
    };
    inputs.handleEnvelope = [self](link::Envelope envelope,
                                   std::shared_ptr<relay::RelayClient> client) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> handling = self->m_parts->intake->handleEnvelope(std::move(envelope), std::move(client));
        co_await handling;
    };
    m_parts->uplink = std::make_unique<SupervisorUplink>(std::move(inputs));
    m_parts->uplink->start();
}

SupervisorWorkerEffects& SupervisorRuntime::effects() const { return *m_parts->effects; }
SupervisorApprovals& SupervisorRuntime::approvals() const { return *m_parts->approvals; }
SupervisorPolicy& SupervisorRuntime::policy() const { return *m_parts->policy; }
SupervisorPhonePairing& SupervisorRuntime::phonePairing() const { return *m_parts->pairing; }

const QHash<WorkerID, Worker>& SupervisorRuntime::workers() const
{
    return std::as_const(*m_parts->effects).workers();
}
const QList<WorkerEvent>& SupervisorRuntime::recentEvents() const { return m_parts->effects->recentEvents(); }
const QHash<QUuid, ApprovalRequest>& SupervisorRuntime::pendingApprovals() const
{
    return m_parts->approvals->pendingApprovals();
}
const std::optional<PolicySnapshot>& SupervisorRuntime::policySnapshot() const { return m_parts->policy->snapshot(); }

QString SupervisorRuntime::pairingBlob() { return m_parts->pairing->pairingBlob(); }

} // namespace quillmar::supervisor
