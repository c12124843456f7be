/*
 * Offers a case back to the agent recorded as its return target once the recorded time has come. A
 * walk goes through the cases, passes over those that are not due or whose worker is not ready,
 * and in ask mode waits for approval. It then replaces the return marks with a pending switch and
 * broadcasts a key request; the swap frame itself is sent by the agent switch, once a command
 * brings the keys.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorHandoff.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/StringMap.h"
#include "models/Workers/Handoff/HandoffFunding.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

namespace quillmar::supervisor {

SupervisorHandBack::SupervisorHandBack(HandoffHost host) : m_host(std::move(host)) {}

void SupervisorHandBack::clearHandoffReturn(const WorkSessionID& caseID, Date now)
{
    m_host.sessions->setSessionMetadata(HandoffPolicy::returnAtKey, std::nullopt, caseID, now);
    m_host.sessions->setSessionMetadata(HandoffPolicy::returnToKey, std::nullopt, caseID, now);
}

QCoro::Task<void> SupervisorHandBack::checkHandBacks(Date now)
{
    if (m_walking)
        co_return;
    m_walking = true;
    // The list is a local copy, so the references into it stay valid across the waits below, but
    // they show each case as it stood when the walk began.
    const QList<WorkSession> cases = m_host.sessions->allSessions();
    for (const WorkSession& session : cases) {
        const std::optional<StringMap>& metadata = session.metadata;
        const std::optional<Date> returnAt =
            HandoffPolicy::decodeInstant(stringmap::text(metadata, HandoffPolicy::returnAtKey));
        // A time equal to now is due. A case passed over here or by the checks that follow keeps
        // its marks, so a later walk looks at it again.
        if (!returnAt || *returnAt > now)
            continue;
        const std::optional<QString> returnTo = stringmap::text(metadata, HandoffPolicy::returnToKey);
        const std::optional<AgentOption> agent = returnTo ? AgentCatalog::option(*returnTo) : std::nullopt;
        if (!agent)
            continue;
        const HandoffPolicy policy = HandoffPolicy::fromVariables(metadata);
        if (!policy.returnWhenReset || policy.mode == HandoffPolicy::Mode::off
            || stringmap::text(metadata, HandoffPolicy::pendingToKey))
            continue;
        const std::optional<SupervisorGateway::AdoptedSession> held = m_host.heldWorker(session.id);
        const std::optional<Worker> worker = held ? m_host.worker(held->workerID) : std::nullopt;
        if (!worker || (worker->status != WorkerStatus::idle && worker->status != WorkerStatus::error))
            continue;
        // The case already runs on the return agent, so the marks go without a card or a key
        // request.
        if (stringmap::text(metadata, HandoffPolicy::currentKey) == returnTo) {
            clearHandoffReturn(session.id, now);
            continue;
        }
        if (policy.mode == HandoffPolicy::Mode::ask) {
            HandoffCard card;
            card.title = u"Hand back to " + agent->name + u'?';
            card.detail = agent->name + u"'s limit should have reset by now. Hand this case's work back?";
            card.attributedTo = held->workerID;
            card.in = session.id;
            card.now = now;
            QCoro::Task<bool> answering = m_host.requireApproval(card);
            const bool approved = co_await answering;
            if (!approved) {
                // A refusal ends the offer for good: with the marks left in place the next walk
                // would raise the same card again.
                clearHandoffReturn(session.id, now);
                continue;
            }
        }
        clearHandoffReturn(session.id, now);
        const QString line = agent->name + u"'s limit should have reset.";
        m_host.sessions->setSessionMetadata(HandoffPolicy::pendingToKey, agent->id, session.id, now);
        co_await m_host.publishSnapshot();
        const WorkerEvent funding = handoffNotice(held->workerID, HandoffFunding::request(agent->id, line), now);
        QCoro::Task<void> broadcasting = m_host.broadcastEvent(funding);
        co_await broadcasting;
        m_host.log(u"asking the phone for " + agent->name + u"'s key \u2014 " + line);
    }
    m_walking = false;
}

} // namespace quillmar::supervisor
