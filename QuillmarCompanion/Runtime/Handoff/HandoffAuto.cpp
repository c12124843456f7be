// The automatic hand-off after a failed turn: strikes per session, the fallback this computer
// can fund, the card in mode ask, and the marks the usage-limit return reads later.

#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffApprovals.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

#include <QPointer>
#include <QTimeZone>

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

namespace {

// No map and no such key give the same answer, and a key that is there counts whatever its text.
// Callers can therefore test a mark, such as the pending one, by presence alone.
std::optional<QString> entry(const std::optional<StringMap>& metadata, const QString& key)
{
    if (!metadata)
        return std::nullopt;
    const auto found = metadata->constFind(key);
    return found == metadata->cend() ? std::nullopt : std::optional<QString>(*found);
}

// None both for a missing id and for an id the catalog does not list. Callers lean on this: the
// failing agent's label falls back to the worker's runtime, and a picked fallback without a name
// is treated as no fallback.
std::optional<QString> optionName(const std::optional<QString>& id)
{
    if (!id)
        return std::nullopt;
    const std::optional<AgentOption> option = AgentCatalog::option(*id);
    return option ? std::optional<QString>(option->name) : std::nullopt;
}

} // namespace

// Turns one finished turn into at most one outcome: the strikes are cleared, a strike is counted,
// a line says why nobody can take over, or a switch starts. A failure that ends early, because the
// mode is off or a swap is pending, leaves the strike count as it was.
QCoro::Task<void> HandoffService::considerAutoHandoff(WorkerID workerID, bool success,
                                                      std::optional<QString> failureKind,
                                                      std::optional<QString> failureResetHint, Date now)
{
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    const std::optional<Worker> worker = sessions ? listedWorker(workerID) : std::nullopt;
    const std::optional<WorkSessionID> sessionID = worker ? worker->sessionID() : std::nullopt;
    const std::optional<WorkSession> session = sessionID ? sessions->session(*sessionID) : std::nullopt;
    if (!session)
        co_return;
    // Refers to the local copy of the session, so marks read further down are those from the start
    // of the call. Writes made through setSessionMetadata do not show up in it.
    const std::optional<StringMap>& metadata = session->metadata;
    const QString& strikesKey = HandoffPolicy::strikesKey;
    if (success) {
        // Strikes count failures since the last good turn, so one success drops them. The test
        // spares a write when there is no count.
        if (entry(metadata, strikesKey))
            sessions->setSessionMetadata(strikesKey, std::nullopt, *sessionID, now);
        co_return;
    }
    const HandoffPolicy policy = HandoffPolicy::fromVariables(metadata);
    if (policy.mode == HandoffPolicy::Mode::off)
        co_return;
    // The mark stays until the switch is acknowledged or refused, or its worker is forgotten.
    // Without this check, another failure in that time would request a second swap.
    if (entry(metadata, HandoffPolicy::pendingToKey)) {
        qCInfo(lcRuntime).noquote() << u"auto-handoff: a swap is already pending for this session; not requesting another"_s;
        co_return;
    }
    const HandoffPolicy::Trigger outcome =
        HandoffPolicy::trigger(failureKind, storedStrikes(entry(metadata, strikesKey)));
    if (const auto* none = std::get_if<HandoffPolicy::Trigger::None>(&outcome.value)) {
        qCInfo(lcRuntime).noquote() << u"auto-handoff: not for this failure \u2014 "_s + none->why;
        co_return;
    }
    // The service may be destroyed while a call below is suspended. Members are touched after an
    // await only once self has been checked; the session manager is held by its own shared
    // pointer.
    QPointer<HandoffService> self(this);
    if (const auto* strike = std::get_if<HandoffPolicy::Trigger::Strike>(&outcome.value)) {
        sessions->setSessionMetadata(strikesKey, QString::number(strike->count), *sessionID, now);
        qCInfo(lcRuntime).noquote() << u"auto-handoff: strike %1 of %2 on %3"_s.arg(strike->count)
                                           .arg(HandoffPolicy::capacityStrikesBeforeHandoff)
                                           .arg(loggable(worker->runtime));
        // Nothing after this await uses the service, so this path needs no check of self.
        co_await m_deps.fleet->syncRegistry(true);
        co_return;
    }
    const QString reason = std::get<HandoffPolicy::Trigger::Handoff>(outcome.value).reason;
    const std::optional<QString> current = currentAgent(*session, *worker);
    const QString label = optionName(current).value_or(worker->runtime);
    const HandoffReadiness readiness = co_await m_deps.starts->readiness();
    if (!self)
        co_return;
    const QSet<QString> funded(readiness.ready.cbegin(), readiness.ready.cend());
    const HandoffPolicy::Pick pick = policy.nextAgent(current, funded);
    // A name here also proves that pick.agent is set, which the dereferences near the end of the
    // method rely on.
    const std::optional<QString> fallbackName = optionName(pick.agent);
    if (!fallbackName) {
        QStringList names;
        for (const QString& id : pick.passedOver) {
            if (const std::optional<QString> name = optionName(id))
                names.append(*name);
        }
        // Two cases: nothing was passed over, so no fallback is set, or the passed-over agents
        // lack funding. With A and B passed over, the line ends in "no key on this computer for A,
        // B."
        const QString message = names.isEmpty()
            ? QString(label + u" "_s + reason + u", and no fallback agent is set for this session."_s)
            : label + u" "_s + reason + u", but no fallback could be funded \u2014 no key on this computer for "_s
                  + names.join(u", "_s) + u"."_s;
        co_await publishLine(workerID, message);
        if (self)
            m_deps.status->setStatusMessage(message);
        co_return;
    }
    const QString sentence = label + u" "_s + reason + u"."_s;
    // Written only when absent, so a chain of hand-offs keeps its starting point: after A fails
    // over to B and B to C, the work still returns to A. The reset time below is replaced whenever
    // a new hint yields a date.
    if (!entry(metadata, HandoffPolicy::returnToKey) && current)
        sessions->setSessionMetadata(HandoffPolicy::returnToKey, *current, *sessionID, now);
    if (const std::optional<Date> resetAt =
            HandoffPolicy::resetDate(failureResetHint, now, QTimeZone::systemTimeZone()))
        sessions->setSessionMetadata(HandoffPolicy::returnAtKey, HandoffPolicy::encodeInstant(*resetAt), *sessionID,
                                     now);
    if (entry(metadata, strikesKey))
        sessions->setSessionMetadata(strikesKey, std::nullopt, *sessionID, now);
    // The return marks are already written at this point, before the user has answered. If the
    // card is declined, the agent stays the same, and the return pass drops the marks when it
    // finds that agent already in place.
    if (policy.mode == HandoffPolicy::Mode::ask) {
        const std::shared_ptr<HandoffApprovals> approvals = m_deps.approvals.shared();
        // Suspends until the user answers or the card expires, up to ten minutes. The local shared
        // pointer keeps the approvals object alive for that time.
        const bool approved = co_await approvals->requireHandoffApproval(
            u"Hand off to "_s + *fallbackName + u"?"_s,
            sentence + u" Hand this session's work to "_s + *fallbackName
                + u"? The session, its tasks and its files stay where they are \u2014 only who does the work changes."_s,
            workerID, *sessionID);
        if (!self)
            co_return;
        if (!approved) {
            co_await publishLine(workerID, sentence + u" Not handed off \u2014 the card was declined or expired."_s);
            if (self)
                co_await m_deps.fleet->syncRegistry(true);
            co_return;
        }
    }
    co_await publishLine(workerID, sentence + u" Handing off to "_s + *fallbackName + u"."_s);
    if (!self)
        co_return;
    // Set only after approval, so a declined card leaves no pending mark to block later hand-offs.
    // The value matters too: settlePendingHandoff records it as the session's current agent once
    // the switch is acknowledged.
    sessions->setSessionMetadata(HandoffPolicy::pendingToKey, *pick.agent, *sessionID, now);
    co_await m_deps.fleet->syncRegistry(true);
    if (!self)
        co_return;
    co_await handoffWorker(workerID, *pick.agent, *sessionID, now);
}

// -- The usage-limit return

QCoro::Task<void> HandoffService::clearHandoffReturn(WorkSession session, Date now)
{
    // Both marks go together, since the return pass needs the pair. Nothing in here suspends,
    // which is why callers carry on without checking that the service still exists.
    if (const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions()) {
        sessions->setSessionMetadata(HandoffPolicy::returnAtKey, std::nullopt, session.id, now);
        sessions->setSessionMetadata(HandoffPolicy::returnToKey, std::nullopt, session.id, now);
    }
    co_return;
}

// Hands work back to the agent that ran out, for each session whose reset time has come. Sessions
// that are merely not ready keep their marks and are looked at again on the next call; sessions
// that get an answer, good or bad, lose them.
QCoro::Task<void> HandoffService::considerUsageLimitReturns(Date now)
{
    if (!m_deps.stores->sessions())
        co_return;
    QPointer<HandoffService> self(this);
    const HandoffReadiness readiness = co_await m_deps.starts->readiness();
    if (!self)
        co_return;
    const QSet<QString> funded(readiness.ready.cbegin(), readiness.ready.cend());
    // Fetched again because the store may have lost its session manager during the readiness
    // check.
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    if (!sessions)
        co_return;
    for (const WorkSession& session : sessions->allSessions()) {
        const std::optional<StringMap>& metadata = session.metadata;
        const std::optional<Date> returnAt = HandoffPolicy::decodeInstant(entry(metadata, HandoffPolicy::returnAtKey));
        // The exact instant already counts as due: a mark for 14:00 is skipped at 13:59 and
        // handled at 14:00.
        if (!returnAt || *returnAt > now)
            continue;
        const std::optional<QString> returnTo = entry(metadata, HandoffPolicy::returnToKey);
        const HandoffPolicy policy = HandoffPolicy::fromVariables(metadata);
        // Skips without clearing, so the return can still happen once the pending swap is settled
        // or the policy allows it again.
        if (!returnTo || !policy.returnWhenReset || policy.mode == HandoffPolicy::Mode::off
            || entry(metadata, HandoffPolicy::pendingToKey))
            continue;
        QList<Worker> live;
        for (const WorkerID& id : session.workerIDs) {
            if (const std::optional<Worker> worker = listedWorker(id); worker && worker->status != WorkerStatus::offline)
                live.append(*worker);
        }
        // Needs exactly one worker that is not offline, and that one between turns. One idle and
        // one offline worker pass; two idle workers, or a single busy one, wait for a later call.
        if (live.size() != 1 || (live.front().status != WorkerStatus::idle && live.front().status != WorkerStatus::error))
            continue;
        const Worker worker = live.front();
        const std::optional<QString> current = currentAgent(session, worker);
        // The work is already where it should return, for instance after a declined hand-off card,
        // so the marks have nothing left to do.
        if (current == returnTo) {
            co_await clearHandoffReturn(session, now);
            continue;
        }
        const std::optional<QString> name = optionName(returnTo);
        if (!name || !funded.contains(*returnTo)) {
            // Uses the id, not the name, because this branch is also taken when the catalog has no
            // name for it. Clearing the marks afterwards keeps the line from being repeated on
            // each call.
            co_await publishLine(worker.id,
                                 *returnTo + u"'s limit should have reset, but this computer can no longer fund it \u2014 staying put."_s);
            if (!self)
                co_return;
            co_await clearHandoffReturn(session, now);
            continue;
        }
        if (policy.mode == HandoffPolicy::Mode::ask) {
            const std::shared_ptr<HandoffApprovals> approvals = m_deps.approvals.shared();
            const bool approved = co_await approvals->requireHandoffApproval(
                u"Hand back to "_s + *name + u"?"_s,
                *name + u"'s limit should have reset by now. Hand this session's work back to "_s + *name + u"?"_s,
                worker.id, session.id);
            if (!self)
                co_return;
            if (!approved) {
                // A declined or expired card settles the matter: without the marks, the user is
                // not asked again about this reset.
                co_await clearHandoffReturn(session, now);
                continue;
            }
        }
        co_await publishLine(worker.id, *name + u"'s limit should have reset. Handing the work back."_s);
        if (!self)
            co_return;
        // Cleared before the switch starts, so one reset leads to one attempt even if that attempt
        // is refused.
        co_await clearHandoffReturn(session, now);
        if (const std::shared_ptr<sessions::SessionManager> still = m_deps.stores->sessions())
            still->setSessionMetadata(HandoffPolicy::pendingToKey, *returnTo, session.id, now);
        co_await m_deps.fleet->syncRegistry(true);
        if (!self)
            co_return;
        co_await handoffWorker(worker.id, *returnTo, session.id, now);
        if (!self)
            co_return;
    }
}

// -- The turn-end step

HandoffTurnEndStep::HandoffTurnEndStep(HandoffService* handoff) : m_handoff(handoff) {}

QString HandoffTurnEndStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::considerAutoHandoff);
}

// Reacts only to a finished task; other events pass through. The result is false on either path.
QCoro::Task<bool> HandoffTurnEndStep::run(WorkerID worker, WorkerEvent event)
{
    const QPointer<HandoffService> handoff = m_handoff;
    // Points into event, which is taken by value and so lives in the coroutine's frame across the
    // await.
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (!handoff || !finished)
        co_return false;
    // The clock is read once here. That instant is the base for the reset hint and stamps the
    // session marks, even those written after a card has waited for minutes.
    co_await handoff->considerAutoHandoff(worker, finished->success, finished->failureKind,
                                          finished->failureResetHint, handoff->ports().basics.clock.now());
    co_return false;
}

} // namespace quillmar::runtime
