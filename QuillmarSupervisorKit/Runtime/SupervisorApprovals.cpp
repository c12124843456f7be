/*
 * Tracks approval requests in three tables keyed by request id: pending requests, gates and
 * waiters. An own ask enters all three in requireApproval and suspends; settleApprovalGate takes
 * it out again and answers it, whether a decision, an expiry, a worker's end or a newer ask with
 * the same id brought it there. A decision that matches no gate is turned into a frame by the
 * gateway, journaled and sent to the worker. Tables are changed before the matching store call is
 * awaited, so whatever runs during that wait already sees the new state.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorJournaling.h"

#include "QuillmarCore/Policy/ApprovalReconciliation.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>

namespace quillmar::supervisor {

// One own ask's answer: given once, picked up by the suspended ask from a later turn of the
// event loop, never inside the operation that gave it.
struct SupervisorApprovals::Waiter {
    // Empty means not answered yet, which differs from false, a given no.
    std::optional<bool> answer;
    // Null until the ask really suspends, and null again once its resumption has been posted.
    std::coroutine_handle<> suspended;
};

// What requireApproval awaits. It shares the Waiter with m_waiters, so the answer survives the
// entry being taken out of that table.
class SupervisorApprovals::Answer {
public:
    explicit Answer(std::shared_ptr<Waiter> waiter) : m_waiter(std::move(waiter)) {}
    // The ask may be settled while its store write is still running. It then goes straight on
    // here; suspending would leave it waiting for a resumption that was never posted.
    [[nodiscard]] bool await_ready() const { return m_waiter->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { m_waiter->suspended = handle; }
    [[nodiscard]] bool await_resume() const { return m_waiter->answer.value_or(false); }

private:
    std::shared_ptr<Waiter> m_waiter;
};

SupervisorApprovals::SupervisorApprovals(SupervisorGateway& gateway, std::optional<sessionstore::SessionStore> store,
                                         QUuid machineID, DeviceID deviceID, const Clock& clock, Hooks hooks)
    : m_gateway(gateway),
      m_store(std::move(store)),
      m_machineID(machineID),
      m_deviceID(std::move(deviceID)),
      m_clock(clock),
      m_hooks(std::move(hooks))
{
}

// A running announce() watches this flag through a weak pointer and stops after its broadcast
// instead of using members that are gone.
SupervisorApprovals::~SupervisorApprovals()
{
    *m_alive = false;
}

void SupervisorApprovals::log(const QString& line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

QString SupervisorApprovals::droppedDecisionLine(const QUuid& requestID)
{
    return u"dropped a decision for request " + uuidText(requestID)
           + u": nothing waits for it (already decided, expired or never asked)";
}

QList<ApprovalRequest> SupervisorApprovals::pendingInOrder() const
{
    // A QHash has no order of its own, so the copy is sorted by creation time, with the id's text
    // breaking ties. The same requests thus come out in the same order on every call.
    QList<ApprovalRequest> requests = m_pending.values();
    std::stable_sort(requests.begin(), requests.end(), [](const ApprovalRequest& a, const ApprovalRequest& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return uuidText(a.id) < uuidText(b.id);
    });
    return requests;
}

QCoro::Task<void> SupervisorApprovals::removeStored(QUuid requestID)
{
    if (!m_store)
        co_return;
    // Memory has been updated by the callers already, so a store failure is swallowed and does not
    // stop them. A row that stays behind is met by reconcileInterruptedApprovals at the next
    // start.
    try {
        auto awaited = m_store->removePendingApproval(requestID);
        co_await awaited;
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> SupervisorApprovals::rememberPendingApproval(ApprovalRequest request, Origin origin,
                                                               std::optional<WorkSessionID> session)
{
    // The request is copied here because the record below moves it away. The entry counts from now
    // on, with or without a store.
    m_pending.insert(request.id, request);
    if (!m_store)
        co_return;
    try {
        auto awaited = m_store->upsertPendingApproval(PendingApprovalRecord{std::move(request), origin, std::move(session)});
        co_await awaited;
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> SupervisorApprovals::forgetPendingApproval(QUuid requestID)
{
    // An own ask has a coroutine waiting on it, so it must be answered, not merely dropped.
    // Settling also clears the pending entry and the stored row, which leaves nothing for the
    // lines below.
    if (m_gates.contains(requestID)) {
        auto awaited = settleApprovalGate(requestID, false);
        co_await awaited;
        co_return;
    }
    m_pending.remove(requestID);
    auto awaited = removeStored(requestID);
    co_await awaited;
}

// Also works for an id without a gate: take() then gives a null waiter and only the pending entry
// and the stored row go. expire and endApprovalsOf rely on this for workers' requests.
QCoro::Task<void> SupervisorApprovals::settleApprovalGate(QUuid requestID, bool approved)
{
    m_gates.remove(requestID);
    m_pending.remove(requestID);
    // Taken out before it is answered, so no second ending can answer it again.
    const std::shared_ptr<Waiter> waiter = m_waiters.take(requestID);
    if (waiter && !waiter->answer) {
        waiter->answer = approved;
        // The exchange empties the handle so it can be resumed only once. A null handle means the
        // ask has not suspended yet and will find the answer through await_ready. The zero timer
        // lets this operation go on before the ask runs.
        if (const std::coroutine_handle<> suspended = std::exchange(waiter->suspended, {}))
            QTimer::singleShot(0, &m_context, [suspended] { suspended.resume(); });
    }
    auto awaited = removeStored(requestID);
    co_await awaited;
}

QCoro::Task<void> SupervisorApprovals::announce(ApprovalRequest request)
{
    // Taken before the first suspension, since this object may be destroyed while the broadcast is
    // under way. Until the check below only locals may be touched.
    const std::weak_ptr<bool> alive = m_alive;
    if (m_hooks.broadcast) {
        auto awaited = m_hooks.broadcast(Payload(Payload::ApprovalRequestCase{._0 = std::move(request)}));
        co_await awaited;
    }
    const std::shared_ptr<bool> still = alive.lock();
    if (!still || !*still)
        co_return;
    if (m_hooks.publishSnapshot) {
        auto awaited = m_hooks.publishSnapshot();
        co_await awaited;
    }
}

QCoro::Task<bool> SupervisorApprovals::requireApproval(ApprovalRequest request, std::optional<WorkSessionID> session,
                                                       double ttl)
{
    const QUuid id = request.id;
    // Read before an older gate is settled, so the time spent on that counts against the ttl: an
    // ask made at second 1000 with a ttl of 60 is due at 1060.
    const Date now = m_clock.now();
    auto waiter = std::make_shared<Waiter>();
    // A gate already waiting under this id is ended first: its ask is answered no.
    if (m_gates.contains(id)) {
        auto awaited = settleApprovalGate(id, false);
        co_await awaited;
    }
    // Gate and waiter go in before the store write suspends, so a decision that arrives during the
    // write already finds them.
    m_gates.insert(id, Gate{request, now.addingSeconds(ttl)});
    m_waiters.insert(id, waiter);
    auto awaited = rememberPendingApproval(request, Origin::authority, std::move(session));
    co_await awaited;
    // The announcement goes out beside the ask, which waits only for its answer.
    auto announcing = announce(std::move(request));
    // The task is dropped on purpose: a QCoro coroutine starts at once and runs on without its
    // Task object. Awaiting it would hold the ask back until the broadcast and snapshot were done.
    Q_UNUSED(announcing);
    Answer answer(waiter);
    const bool approved = co_await answer;
    co_return approved;
}

QCoro::Task<bool> SupervisorApprovals::decideApprovalGate(ApprovalDecision decision)
{
    // Returning false changes nothing, which lets resolveApproval go on to the gateway with the
    // same decision. When a gate exists, any verdict other than approve settles it as a no.
    if (!m_gates.contains(decision.requestID))
        co_return false;
    auto awaited = settleApprovalGate(decision.requestID, decision.verdict == ApprovalDecision::Verdict::approve);
    co_await awaited;
    co_return true;
}

QCoro::Task<void> SupervisorApprovals::journalAndSend(SupervisorGateway::Outgoing outgoing, ApprovalDecision decision)
{
    // The journal entry is written before the frame goes out. A channel without an adopted session
    // has no journal to write to, yet its frame is still sent, and a false result from the append
    // does not hold the frame back either.
    if (const std::optional<SupervisorGateway::AdoptedSession> session = m_gateway.adoptedSession(outgoing.channel)) {
        auto journaledTask = SupervisorJournaling::appendRecord(
            m_store, m_hooks.appendJournal, session->workerID, SessionJournalEntry::Kind::approval, decision,
            m_clock.now(), m_hooks.log);
        const bool journaled = co_await journaledTask;
        Q_UNUSED(journaled);
    }
    if (m_hooks.sendServerFrame) {
        auto awaited = m_hooks.sendServerFrame(outgoing.channel, outgoing.frame);
        co_await awaited;
    }
}

QCoro::Task<void> SupervisorApprovals::resolveApproval(ApprovalDecision decision)
{
    auto gateTask = decideApprovalGate(decision);
    const bool gate = co_await gateTask;
    // The decision belonged to one of the supervisor's own asks, so no worker needs a frame; peers
    // only need a snapshot without the request.
    if (gate) {
        if (m_hooks.publishSnapshot) {
            auto awaited = m_hooks.publishSnapshot();
            co_await awaited;
        }
        co_return;
    }
    auto forgetting = forgetPendingApproval(decision.requestID);
    co_await forgetting;
    // Taking the frame removes the request from the gateway: a second decision finds nothing.
    std::optional<SupervisorGateway::Outgoing> outgoing = m_gateway.decisionFrame(decision);
    // A repeated or late decision ends here with a log line: nothing is journaled, sent or
    // published.
    if (!outgoing) {
        log(droppedDecisionLine(decision.requestID));
        co_return;
    }
    auto answering = journalAndSend(std::move(*outgoing), decision);
    co_await answering;
    if (m_hooks.publishSnapshot) {
        auto awaited = m_hooks.publishSnapshot();
        co_await awaited;
    }
}

// Goes straight to the gateway and leaves the pending table, the store and the snapshot alone. If
// the gateway holds no such request it returns without a log line.
QCoro::Task<void> SupervisorApprovals::decideOnBox(QUuid requestID, bool approve)
{
    ApprovalDecision decision;
    decision.requestID = requestID;
    decision.verdict = approve ? ApprovalDecision::Verdict::approve : ApprovalDecision::Verdict::reject;
    decision.decidedBy = m_deviceID;
    decision.decidedAt = m_clock.now();
    decision.biometricsSatisfied = false;
    std::optional<SupervisorGateway::Outgoing> outgoing = m_gateway.decisionFrame(decision);
    if (!outgoing)
        co_return;
    auto awaited = journalAndSend(std::move(*outgoing), decision);
    co_await awaited;
}

QCoro::Task<void> SupervisorApprovals::endApprovalsOf(WorkerID worker)
{
    // The ids are collected first because settling removes entries from m_pending, which would
    // invalidate the iterator, and can suspend in between. Sorting them replaces the hash's
    // arbitrary order with a fixed one.
    QList<QUuid> ids;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        if (it->workerID == worker)
            ids.append(it.key());
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return uuidText(a) < uuidText(b); });
    for (const QUuid& id : ids) {
        auto awaited = settleApprovalGate(id, false);
        co_await awaited;
    }
}

QCoro::Task<bool> SupervisorApprovals::expire(Date now)
{
    bool expired = false;
    // Each entry brings the channel and the frame to send. Settling it below clears this class's
    // own copy of the request before the frame goes out.
    const QList<SupervisorGateway::Expired> workerRequests = m_gateway.expirePending(now);
    for (const SupervisorGateway::Expired& entry : workerRequests) {
        log(QStringLiteral("an approval expired unanswered — rejecting it (fail-closed)"));
        auto awaited = settleApprovalGate(entry.requestID, false);
        co_await awaited;
        if (m_hooks.sendServerFrame) {
            auto awaited = m_hooks.sendServerFrame(entry.channel, entry.frame);
            co_await awaited;
        }
        expired = true;
    }
    // Uses the caller's `now`, not a fresh time, so both passes judge by the same moment however
    // long the sending took.
    const QList<QUuid> ownAsks = Gate::expired(m_gates, now);
    for (const QUuid& id : ownAsks) {
        // A decision may have settled it while the frames above went out.
        if (!m_gates.contains(id))
            continue;
        log(QStringLiteral("a plan nobody answered has expired — refusing it (fail-closed)"));
        auto awaited = settleApprovalGate(id, false);
        co_await awaited;
        expired = true;
    }
    // No snapshot is published here; the result tells the caller that the pending requests
    // changed.
    co_return expired;
}

// Belongs before the first new request is remembered, since the clear at the end names no ids and
// is not tied to the rows read here.
QCoro::Task<void> SupervisorApprovals::reconcileInterruptedApprovals()
{
    if (!m_store)
        co_return;
    QList<PendingApprovalRecord> stored;
    try {
        auto storedTask = m_store->pendingApprovals();
        stored = co_await storedTask;
    } catch (const std::exception&) {
        // A failed read closes nothing and clears nothing, so the rows stay for the next start.
        co_return;
    }
    if (stored.isEmpty())
        co_return;
    const std::uint64_t version = m_hooks.policyVersion ? m_hooks.policyVersion() : 0;
    const QList<policy::ApprovalReconciliation::Outcome> outcomes =
        policy::ApprovalReconciliation::reconcile(stored, uuidText(m_machineID).toUpper(), version, m_clock.now());
    for (const policy::ApprovalReconciliation::Outcome& outcome : outcomes) {
        auto journaledTask = SupervisorJournaling::appendRecord(
            m_store, m_hooks.appendJournal, outcome.workerID, SessionJournalEntry::Kind::approval, outcome.record,
            m_clock.now(), m_hooks.log);
        const bool journaled = co_await journaledTask;
        Q_UNUSED(journaled);
        log(outcome.sentence);
    }
    // Cleared only after every outcome has been through the journal step. If the run ends in
    // between, the rows are still stored and are closed again next time, so an entry may repeat
    // but is not lost.
    try {
        auto awaited = m_store->clearPendingApprovals();
        co_await awaited;
    } catch (const std::exception&) {
    }
}

} // namespace quillmar::supervisor
