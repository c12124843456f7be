/*
 * Moves a case's worker from one agent to another and records the progress in the case's metadata.
 * A failed turn can add a strike or pick a fallback agent, which becomes the pending switch and a
 * key request to the phone. A command carrying the keys then notes a wait and sends the swap
 * frame, and the worker's acknowledgement must match that wait before the pending mark is cleared
 * and the current agent updated. The switch and the hand-off must be given the same wait table,
 * since one fills it and the other empties it.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorHandoff.h"

#include "QuillmarCore/Sessions/AgentSwitch.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/Uuid.h"
#include "models/Sessions/HandoffAck.h"
#include "models/Workers/Handoff/HandoffFunding.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

#include <QTimeZone>

#include <algorithm>

namespace quillmar::supervisor {

// The channel's binding wins. Without a lookup function, or when it knows no case for the channel,
// the worker's raw id is reused as the case id, so the result always names a case, though not
// necessarily one the session manager holds.
WorkSessionID caseOfAdopted(const SupervisorGateway::AdoptedSession& adopted, const CaseOfChannel& caseOfChannel)
{
    if (caseOfChannel) {
        if (const std::optional<WorkSessionID> bound = caseOfChannel(adopted.channel))
            return *bound;
    }
    return WorkSessionID(adopted.workerID.rawValue());
}

std::optional<SupervisorGateway::AdoptedSession>
heldWorkerOfCase(const QList<SupervisorGateway::AdoptedSession>& adopted, const CaseOfChannel& caseOfChannel,
                 const WorkSessionID& caseID)
{
    // The gateway's order decides when several workers belong to one case: the first match is
    // returned and the rest are not looked at.
    for (const SupervisorGateway::AdoptedSession& session : adopted) {
        if (caseOfAdopted(session, caseOfChannel) == caseID)
            return session;
    }
    return std::nullopt;
}

WorkerEvent handoffNotice(const WorkerID& worker, const QString& label, Date now)
{
    return WorkerEvent{randomUuid(), worker, std::nullopt, WorkerEventKind::unknown(label), now, 0};
}

void SwapAwaits::saved() const
{
    // Without a saver the waits live in memory only.
    if (m_save)
        m_save(m_awaiting);
}

// There is one wait per worker: a second swap for the same worker replaces the first. After waits
// for case 1 and then case 2, an acknowledgement taken for case 1 is refused and one for case 2 is
// accepted.
void SwapAwaits::expect(const WorkerID& worker, const WorkSessionID& caseID)
{
    m_awaiting.insert(worker, caseID);
    saved();
}

bool SwapAwaits::take(const WorkerID& worker, const WorkSessionID& caseID)
{
    const auto found = m_awaiting.constFind(worker);
    // A mismatched case leaves the wait in place, so the right acknowledgement can still claim it.
    if (found == m_awaiting.cend() || *found != caseID)
        return false;
    m_awaiting.erase(found);
    saved();
    return true;
}

void SwapAwaits::forget(const WorkerID& worker)
{
    // Saves only when a wait was really removed, so a worker that owed nothing causes no write.
    if (m_awaiting.remove(worker) > 0)
        saved();
}

bool SwapAwaits::awaitsCase(const WorkSessionID& caseID) const
{
    return std::any_of(m_awaiting.cbegin(), m_awaiting.cend(), [&](const WorkSessionID& awaited) { return awaited == caseID; });
}

// -- The switch

SupervisorAgentSwitch::SupervisorAgentSwitch(HandoffHost host, std::shared_ptr<SwapAwaits> awaits)
    : m_host(std::move(host)), m_awaits(std::move(awaits))
{
}

QString SupervisorAgentSwitch::takeoverBrief(const WorkSessionID& sessionID, const QString& agentName) const
{
    return sessions::composeWorkingTreeBrief(agentName, m_host.sessions->sessionTasks(sessionID));
}

// Works on a copy of the runtime's worker record, sets the case on that copy and passes it to the
// session manager. It does nothing when the case is unknown, already lists the worker, or is held
// by a different worker.
void SupervisorAgentSwitch::listHeldWorker(const WorkSessionID& caseID, const WorkerID& workerID,
                                           const DeviceID& owner, Date now)
{
    const std::optional<WorkSession> session = m_host.sessions->session(caseID);
    if (!session || session->workerIDs.contains(workerID))
        return;
    const std::optional<SupervisorGateway::AdoptedSession> held = m_host.heldWorker(caseID);
    std::optional<Worker> worker = held && held->workerID == workerID ? m_host.worker(workerID) : std::nullopt;
    if (!worker)
        return;
    worker->setSessionID(caseID);
    (void)m_host.sessions->ensureSessionForWorker(*worker, owner, std::nullopt, true, now);
}

// Checks run from the cheapest to the most specific: keys present, agent in the catalogue, worker
// held for this very case. The wait is recorded only after all three pass, so a refused request
// leaves no wait behind.
QCoro::Task<void> SupervisorAgentSwitch::handoffWorker(WorkerID workerID, QString agent, StringMap credentials,
                                                       WorkSessionID sessionID, Date /*now*/)
{
    if (credentials.isEmpty()) {
        m_host.log(u"not switching to " + agent
                   + u" \u2014 no key travelled with the request, and this box has no vault to look in");
        co_return;
    }
    const std::optional<AgentOption> option = AgentCatalog::option(agent);
    if (!option) {
        m_host.log(u"not switching \u2014 no agent called \"" + agent + u'"');
        co_return;
    }
    const std::optional<SupervisorGateway::AdoptedSession> held = m_host.heldWorker(sessionID);
    if (!held || held->workerID != workerID) {
        m_host.log(u"not switching to " + agent + u" \u2014 this supervisor holds no such worker for that case");
        co_return;
    }
    IngestServerFrame::SwapRuntime swap;
    swap.workerID = workerID;
    swap.runtime = option->runtime;
    // The exchange leaves the parameter empty, so the coroutine does not keep a second copy of the
    // keys while it waits for the send.
    swap.environment = std::exchange(credentials, {});
    swap.brief = takeoverBrief(sessionID, option->name);
    swap.handoffNote = true;
    // The wait must be noted before the send suspends: an acknowledgement that arrives before this
    // coroutine resumes would otherwise find no wait and be ignored.
    m_awaits->expect(workerID, sessionID);
    {
        // The keys live in this frame only, and go with it once it is sent.
        const IngestServerFrame frame{std::move(swap)};
        QCoro::Task<void> sending = m_host.sendFrame(held->channel, frame);
        co_await sending;
    }
    m_host.log(u"asked " + held->workerName + u" to switch to " + option->name);
}

// -- The automatic hand-off

SupervisorAutoHandoff::SupervisorAutoHandoff(HandoffHost host, std::shared_ptr<SwapAwaits> awaits)
    : m_host(std::move(host)), m_awaits(std::move(awaits))
{
}

// Decides in stages, each of which may end the call: success, hand-off off or already under way,
// no trigger, a strike, no fallback, a refused card. Only a failure that passes them all writes
// the pending switch and asks for the key.
QCoro::Task<void> SupervisorAutoHandoff::considerAutoHandoff(WorkerID workerID, QString workerName,
                                                             WorkSessionID caseID, bool succeeded,
                                                             std::optional<QString> failureKind,
                                                             std::optional<QString> resetHint, Date now)
{
    sessions::SessionManager& store = *m_host.sessions;
    // This is a copy taken at entry, so the checks through it do not see the writes made further
    // down.
    const std::optional<WorkSession> session = store.session(caseID);
    if (!session)
        co_return;
    const std::optional<StringMap>& metadata = session->metadata;
    const auto has = [&metadata](const QString& key) { return stringmap::text(metadata, key).has_value(); };
    if (succeeded) {
        // Success wipes the count, so strikes add up only over failures with no successful turn
        // between them. With two strikes stored, one success makes the next failure start from
        // none.
        if (has(HandoffPolicy::strikesKey))
            store.setSessionMetadata(HandoffPolicy::strikesKey, std::nullopt, caseID, now);
        co_return;
    }
    const HandoffPolicy policy = HandoffPolicy::fromVariables(metadata);
    // Two marks cover the whole hand-off: the open card while the answer is awaited, then the
    // pending key once it is approved. No co_await stands between removing the first and writing
    // the second, so another failure cannot slip in and raise a second card.
    if (policy.mode == HandoffPolicy::Mode::off || has(HandoffPolicy::pendingToKey) || m_cardOpen.contains(caseID))
        co_return;

    const HandoffPolicy::Trigger trigger = HandoffPolicy::trigger(
        failureKind, sessions::storedStrikes(stringmap::text(metadata, HandoffPolicy::strikesKey)));
    if (const auto* none = std::get_if<HandoffPolicy::Trigger::None>(&trigger.value)) {
        m_host.log(u"auto-handoff: not for this failure \u2014 " + none->why);
        co_return;
    }
    if (const auto* strike = std::get_if<HandoffPolicy::Trigger::Strike>(&trigger.value)) {
        // The count is kept as decimal text in the metadata and read back on the next failure.
        store.setSessionMetadata(HandoffPolicy::strikesKey, QString::number(strike->count), caseID, now);
        co_await m_host.publishSnapshot();
        co_return;
    }
    const QString reason = std::get<HandoffPolicy::Trigger::Handoff>(trigger.value).reason;

    // A worker's runtime is its manifest's display name ("Claude Code") until an
    // acknowledgement names a catalogue runtime: the shared rule reads both forms.
    std::optional<QString> current = stringmap::text(metadata, HandoffPolicy::currentKey);
    if (!current) {
        const std::optional<Worker> worker = m_host.worker(workerID);
        current = sessions::currentAgentOf(*session, worker ? std::optional<QString>(worker->runtime) : std::nullopt);
    }
    // Every listed agent counts as available on the box.
    const QSet<QString> listed(policy.fallback.cbegin(), policy.fallback.cend());
    const std::optional<QString> picked = policy.nextAgent(current, listed).agent;
    // An agent the catalogue does not know is treated like no fallback at all, and the phone gets
    // a notice instead of a card.
    const std::optional<AgentOption> fallback = picked ? AgentCatalog::option(*picked) : std::nullopt;
    if (!fallback) {
        const WorkerEvent notice =
            handoffNotice(workerID, workerName + u' ' + reason + u", and no fallback agent is set for this case.", now);
        QCoro::Task<void> broadcasting = m_host.broadcastEvent(notice);
        co_await broadcasting;
        co_return;
    }

    const QString line = workerName + u' ' + reason + u'.';
    // The return target is written only when none is stored, so a chain keeps its origin: going
    // from A to B and later from B to C still leaves A as the agent to return to.
    if (!has(HandoffPolicy::returnToKey) && current)
        store.setSessionMetadata(HandoffPolicy::returnToKey, *current, caseID, now);
    // Without a reset time that can be worked out from the hint, no return time is written here.
    if (const std::optional<Date> resetAt = HandoffPolicy::resetDate(resetHint, now, store.calendar().timeZone()))
        store.setSessionMetadata(HandoffPolicy::returnAtKey, HandoffPolicy::encodeInstant(*resetAt), caseID, now);
    if (has(HandoffPolicy::strikesKey))
        store.setSessionMetadata(HandoffPolicy::strikesKey, std::nullopt, caseID, now);

    if (policy.mode == HandoffPolicy::Mode::ask) {
        HandoffCard card;
        card.title = u"Hand off to " + fallback->name + u'?';
        card.detail = line + u" Hand this case's work to " + fallback->name + u"? Your phone will send "
                      + fallback->name + u"'s key to this box for the switch.";
        card.attributedTo = workerID;
        card.in = caseID;
        card.now = now;
        m_cardOpen.insert(caseID);
        QCoro::Task<bool> answering = m_host.requireApproval(card);
        const bool approved = co_await answering;
        m_cardOpen.remove(caseID);
        if (!approved) {
            const WorkerEvent notice =
                handoffNotice(workerID, line + u" Not handed off \u2014 the card was declined or expired.", now);
            QCoro::Task<void> broadcasting = m_host.broadcastEvent(notice);
            co_await broadcasting;
            co_return;
        }
    }
    store.setSessionMetadata(HandoffPolicy::pendingToKey, fallback->id, caseID, now);
    co_await m_host.publishSnapshot();
    const WorkerEvent funding = handoffNotice(workerID, HandoffFunding::request(fallback->id, line), now);
    QCoro::Task<void> broadcasting = m_host.broadcastEvent(funding);
    co_await broadcasting;
    m_host.log(u"asking the phone for " + fallback->name + u"'s key \u2014 " + line);
}

// Call this after the kept waits are loaded, because a pending switch counts as backed only if
// some worker's wait names its case. With pending switches on cases 1 and 2 and a wait for case 2
// alone, case 1 is cleared and the result is 1.
qsizetype SupervisorAutoHandoff::clearUnbackedPending(Date now)
{
    qsizetype cleared = 0;
    sessions::SessionManager& store = *m_host.sessions;
    for (const WorkSession& session : store.allSessions()) {
        const std::optional<QString> pending = stringmap::text(session.metadata, HandoffPolicy::pendingToKey);
        if (!pending || m_awaits->awaitsCase(session.id))
            continue;
        store.setSessionMetadata(HandoffPolicy::pendingToKey, std::nullopt, session.id, now);
        m_host.log(u"handoff: cleared the pending switch to " + *pending + u" of case " + session.id.description()
                   + u" \u2014 no swap was sent for it before the restart");
        ++cleared;
    }
    return cleared;
}

// Text that does not parse as an acknowledgement is dropped silently, while one that nobody waits
// for is logged. Taking the wait comes before any change, so repeating the same line has no
// further effect on the worker or the case.
QCoro::Task<void> SupervisorAutoHandoff::receiveHandoffAck(QString label, WorkerID workerID, WorkSessionID caseID,
                                                           Date now)
{
    const std::optional<HandoffAck> ack = HandoffAck::parse(label);
    if (!ack)
        co_return;
    if (!m_awaits->take(workerID, caseID)) {
        m_host.log(u"handoff: ignored an acknowledgement from worker " + workerID.description()
                   + u" \u2014 no switch it was asked for waits on it");
        co_return;
    }
    const std::optional<QString> runtime = ack->runtime();
    // The worker's record follows the runtime the acknowledgement names, and is touched only when
    // that differs.
    if (runtime) {
        const std::optional<Worker> worker = m_host.worker(workerID);
        if (worker && worker->runtime != *runtime)
            m_host.setWorkerRuntime(workerID, *runtime);
    }
    const bool switched = std::holds_alternative<HandoffAck::Switched>(ack->value);
    sessions::SessionManager& store = *m_host.sessions;
    if (const std::optional<WorkSession> session = store.session(caseID)) {
        if (const std::optional<QString> pending = stringmap::text(session->metadata, HandoffPolicy::pendingToKey)) {
            // The pending mark goes on failure too, since it would otherwise block every later
            // hand-off of the case. The current agent is then left as it was.
            store.setSessionMetadata(HandoffPolicy::pendingToKey, std::nullopt, caseID, now);
            if (switched) {
                // The phone may have switched the worker to another agent than the pending
                // one meanwhile: the case runs on the agent the worker names, none when no
                // single agent has its runtime.
                const std::optional<AgentOption> asked = AgentCatalog::option(*pending);
                // Comparing with the pending agent first matters when several agents share a
                // runtime: the pending one is kept if its runtime matches, where a lookup by
                // runtime alone could not tell them apart. An empty result removes the current
                // agent.
                const std::optional<QString> agent =
                    asked && asked->runtime == *runtime ? pending : sessions::agentForRuntime(*runtime);
                store.setSessionMetadata(HandoffPolicy::currentKey, agent, caseID, now);
            }
        } else if (const std::optional<QString> agent = switched ? sessions::agentForRuntime(*runtime) : std::nullopt) {
            // No switch was pending, so the agent is known only through its runtime. If that gives
            // no single agent, the stored current agent stays.
            store.setSessionMetadata(HandoffPolicy::currentKey, *agent, caseID, now);
        }
    }
    if (!switched)
        m_host.log(u"handoff: " + ack->reason().value_or(QString()));
    co_await m_host.publishSnapshot();
}

} // namespace quillmar::supervisor
