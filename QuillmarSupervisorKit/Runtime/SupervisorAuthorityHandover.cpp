/*
 * Runs each handover as a small state machine keyed by channel. setAuthority finds the session's
 * channel and picks one of two grant builders; both finish their checks before they arm an attempt
 * with its timer and send the frame. After that the worker's acknowledgement, in
 * handleAuthorityPinned, and the end of the window, in handoverTimedOut, compete for the entry in
 * m_handovers. The one that settles it calls disarm before its first suspension, so the other then
 * finds nothing to act on. The coroutines take their parameters by value, since a caller's strings
 * may be gone once a task resumes.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorAuthorityHandover.h"

#include "QuillmarSupervisorKit/Gateway/SupervisorHandover.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorJournaling.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Journal/AdoptionRecords.h"
#include "models/Sessions/Journal/SessionJournal.h"

#include <chrono>

namespace quillmar::supervisor {

namespace {

// The attempt states its window as a floating-point number of seconds while the timer counts
// nanoseconds, so 30.0 becomes 30,000,000,000. Both sides derive from the one constant and cannot
// drift apart.
constexpr auto kConfirmationWindow = std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::duration<double>(AuthorityHandoverAttempt::acknowledgementWindow));

} // namespace

SupervisorAuthorityHandover::SupervisorAuthorityHandover(const SupervisorIdentity& identity, SupervisorGateway& gateway,
                                                         const SupervisorState& state,
                                                         std::shared_ptr<sessions::SessionManager> sessions,
                                                         const Clock& clock, Hooks hooks)
    : m_identity(identity), m_gateway(gateway), m_state(state), m_sessions(std::move(sessions)), m_clock(clock),
      m_hooks(std::move(hooks))
{
}

SupervisorAuthorityHandover::~SupervisorAuthorityHandover() = default;

void SupervisorAuthorityHandover::log(const QString& line) const
{
    // Hooks may be left unset: the step that needs one is then skipped and the rest of the
    // operation goes on.
    if (m_hooks.log)
        m_hooks.log(line);
}

std::optional<AuthorityHandoverAttempt> SupervisorAuthorityHandover::attempt(const QString& channel) const
{
    const auto found = m_handovers.constFind(channel);
    if (found == m_handovers.cend())
        return std::nullopt;
    // Hands out a copy, so the caller's attempt stays readable after disarm erases the entry.
    return *found;
}

SupervisorIdentity SupervisorAuthorityHandover::withIntroducedPeers() const
{
    // Works on a copy made for each operation: peers introduced since the last call are included,
    // while the runtime's own identity never gains them.
    SupervisorIdentity identity = m_identity;
    if (m_hooks.introducedPeers)
        identity.peers += m_hooks.introducedPeers();
    return identity;
}

QCoro::Task<void> SupervisorAuthorityHandover::setAuthority(WorkSessionID session, QString target,
                                                            std::optional<QByteArray> rootEndorsement)
{
    std::optional<QString> channel;
    for (const SupervisorGateway::AdoptedSession& adopted : m_gateway.adoptedSessions()) {
        std::optional<WorkSessionID> filed;
        if (m_hooks.sessionOfChannel)
            filed = m_hooks.sessionOfChannel(adopted.channel);
        // The session recorded for the channel wins; the one derived from the worker id counts
        // only when none was recorded or the hook is unset. The first channel that matches is
        // taken.
        if (filed.value_or(SupervisorJournaling::sessionOf(adopted.workerID)) == session) {
            channel = adopted.channel;
            break;
        }
    }
    if (!channel) {
        log(kNotHeld);
        co_return;
    }
    // This is the one place that refuses a second attempt. Nothing suspends between here and
    // arm(), so two requests cannot both pass. The two grant methods do not repeat the check:
    // called directly on a waiting channel, they would make arm() replace its attempt and timer.
    if (m_handovers.contains(*channel)) {
        log(u"a handover is already in flight for " + *channel
            + u" \u2014 refusing a second one rather than racing two tenures");
        co_return;
    }
    const QString trimmed = target.trimmed();
    const std::optional<QUuid> named = parseUuid(trimmed);
    // A target that is not a UUID leaves `named` empty and goes to the ordinary handover, whose
    // plan accepts or refuses it. The root's endorsement is passed on only when the target is this
    // machine; for another machine it is not used.
    if (named && *named == m_identity.machineID) {
        QCoro::Task<void> relaying = relayRootEndorsedGrant(*channel, std::move(rootEndorsement));
        co_await relaying;
    } else {
        QCoro::Task<void> handing = handOverAuthority(*channel, trimmed);
        co_await handing;
    }
}

QCoro::Task<void> SupervisorAuthorityHandover::handOverAuthority(QString channel, QString target)
{
    const std::optional<SupervisorGateway::AdoptedSession> adopted = m_gateway.adoptedSession(channel);
    const auto recorded = m_state.workers.constFind(channel);
    // Both halves are needed: the gateway's session supplies the worker id and the recorded state
    // supplies the manifest. With either one missing there is nothing to plan from.
    if (!adopted || recorded == m_state.workers.cend()) {
        log(kNoChannelState);
        co_return;
    }
    const SupervisorIdentity identity = withIntroducedPeers();
    const std::variant<SupervisorHandover::Plan, SupervisorHandover::HandoverRefusal> planned = SupervisorHandover::plan(
        target, channel, adopted->workerID, recorded->manifest, identity, randomUuid());
    if (const auto* refusal = std::get_if<SupervisorHandover::HandoverRefusal>(&planned)) {
        log(supervisorrules::SupervisorAdoptionGate::description(*refusal));
        co_return;
    }
    const SupervisorHandover::Plan& plan = std::get<SupervisorHandover::Plan>(planned);
    QByteArray endorsement;
    try {
        // Signed before the attempt is armed, so a key that cannot sign leaves no entry behind and
        // the channel is free for another request.
        endorsement = plan.endorse(identity.signingPrivateKey.view());
    } catch (const std::exception&) {
        log(QStringLiteral("could not sign the handover endorsement \u2014 authority stays here"));
        co_return;
    }
    arm(channel, plan.tenure, plan.targetMachineID);
    IngestServerFrame frame{
        IngestServerFrame::AuthorityGrant{plan.workerID, plan.tenure, plan.agreementKey, plan.signingKey, endorsement}};
    // Without this hook no grant leaves, yet the attempt is already armed and ends through its
    // time-out.
    if (m_hooks.sendServerFrame) {
        QCoro::Task<void> sending = m_hooks.sendServerFrame(std::move(frame), channel);
        co_await sending;
    }
}

QCoro::Task<void> SupervisorAuthorityHandover::relayRootEndorsedGrant(QString channel,
                                                                      std::optional<QByteArray> endorsement)
{
    const SupervisorIdentity identity = withIntroducedPeers();
    std::variant<authority::AuthorityRootDelegation, SupervisorHandover::TakeRefusal> taken =
        SupervisorHandover::take(endorsement, identity, channel);
    // A missing endorsement is not sorted out earlier: it reaches take() as an empty optional and,
    // like a bad one, comes back as a refusal to log.
    if (const auto* refusal = std::get_if<SupervisorHandover::TakeRefusal>(&taken)) {
        log(refusal->description());
        co_return;
    }
    const authority::AuthorityRootDelegation& delegation = std::get<authority::AuthorityRootDelegation>(taken);
    // The frame's separate fields and its endorsement bytes are both produced from the same
    // verified delegation, so the worker is not given keys that differ from the ones the root
    // signed for.
    const std::optional<QByteArray> canonical = delegation.encode();
    if (!canonical) {
        log(QStringLiteral("could not re-encode a verified delegation \u2014 refusing rather than sending a signature "
                           "over bytes that changed in transit"));
        co_return;
    }
    log(u"relaying a ROOT-ENDORSED grant for " + channel
        + u" \u2014 the account root vouched, this supervisor did not and could not");
    // The target is this machine itself, and handleAuthorityPinned later records it as the
    // session's holder.
    arm(channel, delegation.tenure, m_identity.machineID);
    IngestServerFrame frame{IngestServerFrame::AuthorityGrant{delegation.workerID, delegation.tenure,
                                                              delegation.agreementKey, delegation.signingKey,
                                                              *canonical}};
    if (m_hooks.sendBreakGlassFrame) {
        QCoro::Task<void> sending = m_hooks.sendBreakGlassFrame(std::move(frame), channel);
        co_await sending;
    }
}

// The attempt is stored before the grant goes out, so a confirmation that beats the send's
// return still finds it.
void SupervisorAuthorityHandover::arm(const QString& channel, const QUuid& tenure, const QUuid& target)
{
    // The start time is read before the timer starts, so the attempt's own count of the window
    // begins no later than the timer's. It uses the continuous clock, as does the check in
    // handoverTimedOut, because the two readings are compared.
    m_handovers.insert(channel, AuthorityHandoverAttempt(tenure, target, m_clock.continuousNow()));
    auto timer = std::make_shared<async::ClockTimer>(m_clock);
    timer->start(kConfirmationWindow, [this, channel] {
        // The timer's callback cannot await, so the coroutine is handed to the hook that keeps it
        // running. Without that hook the expiry does nothing and the attempt stays.
        if (m_hooks.launch)
            m_hooks.launch(u"handover time-out " + channel, handoverTimedOut(channel));
    });
    m_timeouts.insert(channel, std::move(timer));
}

void SupervisorAuthorityHandover::disarm(const QString& channel)
{
    m_timeouts.remove(channel);
    m_handovers.remove(channel);
}

QCoro::Task<void> SupervisorAuthorityHandover::handoverTimedOut(QString channel)
{
    const auto found = m_handovers.find(channel);
    if (found == m_handovers.end())
        co_return;
    // The task may run after the channel's attempt has changed, so the entry is judged afresh. An
    // attempt armed at 10 s and looked at 30 s has used 20 of its 30 seconds and is left waiting.
    if (found->phase().kind() != AuthorityHandoverAttempt::Phase::Kind::awaiting
        || !found->hasTimedOut(m_clock.continuousNow(), AuthorityHandoverAttempt::acknowledgementWindow))
        co_return;
    found->fail(AuthorityHandoverAttempt::Failure::notAcknowledged());
    // The text is copied out before disarm, which erases the entry that `found` points to.
    const QString explanation = found->failure()->explanation();
    disarm(channel);
    log(explanation);
    // The session may have left the gateway while the attempt waited. The failure is logged either
    // way, but an event needs a worker id, so without a session none is recorded or broadcast.
    const std::optional<SupervisorGateway::AdoptedSession> adopted = m_gateway.adoptedSession(channel);
    if (!adopted)
        co_return;
    const WorkerEvent event{randomUuid(), adopted->workerID, std::nullopt, WorkerEventKind::unknown(explanation),
                            m_clock.now(), 0};
    if (m_hooks.recordWorkerEvent)
        m_hooks.recordWorkerEvent(event, adopted->workerID);
    if (m_hooks.broadcast) {
        QCoro::Task<void> sending = m_hooks.broadcast(Payload(Payload::EventCase{._0 = event}));
        co_await sending;
    }
}

QCoro::Task<void> SupervisorAuthorityHandover::handleAuthorityPinned(QUuid tenure,
                                                                     SupervisorGateway::AdoptedSession session,
                                                                     QString channel)
{
    const auto found = m_handovers.find(channel);
    if (found == m_handovers.end()) {
        log(kUngranted);
        co_return;
    }
    // acknowledge() compares the worker's tenure with the granted one and changes the stored
    // attempt, so the copy is taken after it and before disarm erases the entry. A mismatch ends
    // the attempt too: a later acknowledgement on the channel is then logged as ungranted.
    const bool pinned = found->acknowledge(tenure);
    const AuthorityHandoverAttempt attempt = *found;
    disarm(channel);
    if (!pinned) {
        if (const std::optional<AuthorityHandoverAttempt::Failure> failure = attempt.failure())
            log(failure->explanation());
        else
            log(QStringLiteral("the acknowledgement did not match"));
        co_return;
    }

    const QUuid target = attempt.targetMachineID();
    const WorkSessionID journal = SupervisorJournaling::sessionOf(session.workerID);
    std::optional<sessionstore::SessionStore> store;
    if (m_sessions)
        store = m_sessions->store();
    // The worker has already pinned the new tenure, so the results of the journal entry and the
    // lease release are dropped: a false from either does not hold back the steps below.
    QCoro::Task<bool> journaling = SupervisorJournaling::appendRecord(
        store, m_hooks.appendJournal, session.workerID, SessionJournalEntry::Kind::released,
        ReleaseRecord::authorityGranted(session.workerID, target), m_clock.now(), m_hooks.log);
    (void)co_await journaling;
    if (m_sessions) {
        try {
            QCoro::Task<bool> releasing = m_sessions->releaseLease(journal, uuidText(m_identity.machineID));
            (void)co_await releasing;
        } catch (const std::exception&) {
            // A lease that cannot be released runs out on its own.
        }
    }
    // The release is journaled while this machine is still the session's authority: once the
    // mark names the new holder, the store takes no more entries from here.
    if (std::optional<SupervisorGateway::Effect> released = m_gateway.release(channel, kReleaseReason)) {
        // The effect is applied under the channel's name, so it comes before dropChannel closes
        // that channel's client.
        if (m_hooks.applyEffect) {
            QCoro::Task<void> applying = m_hooks.applyEffect(std::move(*released), channel);
            co_await applying;
        }
    }
    recordSessionAuthority(journal, target);
    if (m_hooks.dropChannel)
        m_hooks.dropChannel(channel);
    log(u"authority for " + session.workerName + u" is now held by " + uuidText(target) + u" \u2014 tenure "
        + lowerCaseUuidText(attempt.tenure()));
    // Published last, once the gateway's session, the authority mark and the channel have been
    // dealt with, so the snapshot is taken from the settled state.
    if (m_hooks.publishSnapshot) {
        QCoro::Task<void> publishing = m_hooks.publishSnapshot();
        co_await publishing;
    }
}

void SupervisorAuthorityHandover::recordSessionAuthority(const WorkSessionID& session, const QUuid& machine)
{
    if (!m_sessions)
        return;
    // The session is read, changed and stored back whole. Other metadata entries are kept, a
    // session without metadata gets a new map, and an earlier authority mark is overwritten.
    std::optional<WorkSession> found = m_sessions->session(session);
    if (!found)
        return;
    StringMap metadata = found->metadata.value_or(StringMap{});
    metadata.insert(QString::fromUtf16(kWorkSessionAuthorityKey), uuidText(machine));
    found->metadata = std::move(metadata);
    m_sessions->storeSession(*found);
}

} // namespace quillmar::supervisor
