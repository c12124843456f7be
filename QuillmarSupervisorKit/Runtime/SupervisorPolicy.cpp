/*
 * Settles a held worker's approval request by the last adopted snapshot and the time it arrived.
 * Each request narrows the policy anew and judges its age at that moment, so no timer has to
 * expire a snapshot. An ask is remembered with the approvals and then shown to the phone; any
 * other verdict is noted as a worker event and then decided on the box. The last freshness is kept
 * only so that the log tells of changes.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorPolicy.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"

#include "QuillmarCore/Policy/ApprovalTriage.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

namespace quillmar::supervisor {

using policy::NarrowedPolicy;
using Disposition = NarrowedPolicy::Disposition;
using Freshness = NarrowedPolicy::Freshness;

SupervisorPolicy::SupervisorPolicy(SupervisorApprovals& approvals, const Clock& clock, Hooks hooks)
    : m_approvals(approvals), m_clock(clock), m_hooks(std::move(hooks))
{
}

void SupervisorPolicy::log(const QString& line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

QString SupervisorPolicy::askReasonName(Disposition::AskReason reason)
{
    return rawValue(reason);
}

void SupervisorPolicy::adoptPolicy(const std::optional<PolicySnapshot>& snapshot, Date at)
{
    // The snapshot and its arrival time are set or cleared together. Forgetting the last freshness
    // lets the next stale or missing policy be logged again, even when the same state was logged
    // before this adoption.
    m_snapshot = snapshot;
    m_receivedAt = snapshot ? std::optional<Date>(at) : std::nullopt;
    m_lastFreshness.reset();
    if (snapshot)
        log(u"adopted policy v" + QString::number(snapshot->version) + u" (" + QString::number(snapshot->rules.size())
            + u" rule(s))");
    else
        log(QStringLiteral("a peer's snapshot carried no policy — every auto-approve now asks"));
}

void SupervisorPolicy::notePolicyFreshness(const Freshness& freshness)
{
    // Only the kinds are compared, not the ages. Stale, stale, fresh gives two lines, at the first
    // and the third; a fresh policy with nothing noted before it gives none.
    const bool lastStale = m_lastFreshness && m_lastFreshness->kind == Freshness::Kind::stale;
    const bool lastNever = m_lastFreshness && m_lastFreshness->kind == Freshness::Kind::never;
    switch (freshness.kind) {
    case Freshness::Kind::stale:
        if (!lastStale)
            log(u"policy snapshot is stale (" + freshness.label() + u" old) — every auto-approve now asks instead");
        break;
    case Freshness::Kind::never:
        if (!lastNever)
            log(QStringLiteral("no policy snapshot has ever arrived — every auto-approve asks instead"));
        break;
    case Freshness::Kind::fresh:
        if (lastStale || lastNever)
            log(u"policy snapshot is fresh again (" + freshness.label() + u" old)");
        break;
    }
    m_lastFreshness = freshness;
}

QCoro::Task<void> SupervisorPolicy::decideApprovalLocally(ApprovalRequest request)
{
    // One reading of the clock serves the freshness, the verdict and the event, so they cannot
    // disagree about the snapshot's age.
    const Date now = m_clock.now();
    const NarrowedPolicy narrowed =
        NarrowedPolicy::fromSnapshot(m_snapshot, m_receivedAt, policy::PolicyRecipient::supervisor, kSnapshotLifetime);
    notePolicyFreshness(narrowed.freshness(now));

    policy::PolicyEngine::Action action;
    action.workerID = request.workerID;
    action.kind = policy::ApprovalTriage::commandFamily(request.detail);
    action.detail = request.detail;
    // The verdict is reached before the first wait, so a snapshot adopted during a later one does
    // not change it.
    const Disposition disposition = narrowed.disposition(action, m_sessionState.installsAutoApproved, now);

    if (disposition.kind == Disposition::Kind::ask) {
        ApprovalRequest asked = request;
        asked.requiresBiometrics = disposition.biometrics;
        // Remembered before it is broadcast, so a quick answer from the phone finds the request
        // pending.
        auto awaited = m_approvals.rememberPendingApproval(asked, SupervisorApprovals::Origin::agent, std::nullopt);
        co_await awaited;
        log(u"asking the phone about " + asked.title + u" (" + askReasonName(disposition.because) + u")");
        if (m_hooks.broadcast) {
            auto awaited = m_hooks.broadcast(Payload(Payload::ApprovalRequestCase{._0 = asked}));
            co_await awaited;
        }
        if (m_hooks.publishSnapshot) {
            auto awaited = m_hooks.publishSnapshot();
            co_await awaited;
        }
        co_return;
    }
    auto noting = noteAutomaticDecision(disposition, request, now);
    co_await noting;
    // A verdict that is neither ask nor allow is passed on as a refusal. The event has been
    // recorded and broadcast by now, ahead of the decision.
    auto deciding = m_approvals.decideOnBox(request.id, disposition.kind == Disposition::Kind::allow);
    co_await deciding;
}

QCoro::Task<void> SupervisorPolicy::noteAutomaticDecision(Disposition disposition, ApprovalRequest request, Date at)
{
    // Without a note the decision still goes ahead in the caller, but leaves no log line and no
    // event.
    const std::optional<policy::PolicyDecisionNote> note = disposition.decisionNote();
    if (!note)
        co_return;
    const QString text = note->autoDecisionText();
    log(text);
    WorkerEvent event;
    event.id = randomUuid();
    event.workerID = request.workerID;
    // The sentence itself travels as the event's kind, there being no separate text set on the
    // event.
    event.kind = WorkerEventKind::unknown(text);
    event.timestamp = at;
    event.ordinal = 0;
    if (m_hooks.recordWorkerEvent)
        m_hooks.recordWorkerEvent(event, request.workerID);
    if (m_hooks.broadcast) {
        auto awaited = m_hooks.broadcast(Payload(Payload::EventCase{._0 = event}));
        co_await awaited;
    }
}

} // namespace quillmar::supervisor
