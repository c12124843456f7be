/*
 * Keeps the books of an agent switch: it finds a session's worker and current agent, records
 * refusals, settles acknowledgements and lists who could take over. A switch leaves a pending mark
 * in the session's metadata and its worker in m_awaitingAck. An acknowledgement line is accepted
 * only from a worker in that set; it then updates the registry's runtime, removes the mark and, if
 * the switch took place, records the new agent. A refusal or a forgotten worker removes the mark
 * as well, because a mark left behind blocks further automatic hand-offs.
 */
#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"

#include <QPointer>

namespace quillmar::runtime {

HandoffService::HandoffService(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps))
{
}

// The ports are listed by hand, so a port added to Deps has to be added here too or its missing
// binding goes unreported.
QStringList HandoffService::unboundPorts() const
{
    return unboundNames(m_deps.fleet, m_deps.stores, m_deps.status, m_deps.journal, m_deps.starts, m_deps.approvals);
}

// Returns a copy, so the result stays valid when the directory changes during a later await.
std::optional<Worker> HandoffService::listedWorker(const WorkerID& workerID) const
{
    for (const Worker& worker : m_deps.fleet->directory().workers()) {
        if (worker.id == workerID)
            return worker;
    }
    return std::nullopt;
}

// With several workers in the session, the first in directory order decides. With none,
// currentAgentOf gets no runtime and has only the session to go by.
std::optional<QString> HandoffService::currentAgent(const WorkSession& session)
{
    std::optional<QString> runtime;
    for (const Worker& worker : m_deps.fleet->directory().workers()) {
        if (worker.sessionID() == session.id) {
            runtime = worker.runtime;
            break;
        }
    }
    return currentAgentOf(session, runtime);
}

// For callers that already hold the worker: it avoids the search and fixes which worker's runtime
// counts.
std::optional<QString> HandoffService::currentAgent(const WorkSession& session, const Worker& worker) const
{
    return currentAgentOf(session, worker.runtime);
}

// -- Refusals

void HandoffService::writeMoveNote(const WorkSessionID& sessionID, const QString& sentence, Date now)
{
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    if (!sessions)
        return;
    const QList<WorkTask> tasks = sessions->sessionTasks(sessionID);
    // The note goes on the first task without a parent; a session with no such task gets none.
    const auto root = std::find_if(tasks.cbegin(), tasks.cend(), [](const WorkTask& task) { return !task.parentID; });
    if (root == tasks.cend())
        return;
    // Another error of the task stays; an earlier move note gives way.
    if (root->error && !root->error->isEmpty() && !root->error->startsWith(kMoveNotePrefix))
        return;
    // The prefix is what the test above recognises. A first refusal stores prefix plus its
    // sentence, and a second one finds the prefix and replaces the whole text.
    const QString note = kMoveNotePrefix + sentence;
    sessions->updateTask(root->id, now, [&note](WorkTask& task) { task.error = note; });
}

// Shows one sentence in three places: the status line, the log and the session's root task. The
// registry sync comes last, after the note and the mark have changed, and is the only point where
// this method suspends.
QCoro::Task<void> HandoffService::refuseHandoff(QString sentence, WorkSessionID sessionID)
{
    m_deps.status->setStatusMessage(sentence);
    qCCritical(lcRuntime).noquote() << u"handoff refused: " + loggable(sentence);
    const Date now = m_deps.basics.clock.now();
    writeMoveNote(sessionID, sentence, now);
    // A refused switch reaches no worker and so gets no acknowledgement: its pending mark goes
    // now, or the session would never hand off on its own again.
    if (const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions()) {
        const std::optional<WorkSession> session = sessions->session(sessionID);
        if (session && session->metadata && session->metadata->contains(kPendingKey.toString()))
            sessions->setSessionMetadata(kPendingKey.toString(), std::nullopt, sessionID, now);
    }
    co_await m_deps.fleet->syncRegistry(true);
}

// Call this while the worker is still in the directory. The session is found through that listing,
// so for a worker already removed the pending mark would stay.
void HandoffService::forget(const WorkerID& worker)
{
    m_awaitingAck.remove(worker);
    m_deps.starts->forgetStartedFolder(worker);
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    const std::optional<Worker> listed = sessions ? listedWorker(worker) : std::nullopt;
    const std::optional<WorkSessionID> sessionID = listed ? listed->sessionID() : std::nullopt;
    // sessionID can only be set when sessions is not null, since listed depends on it; that is
    // what makes this dereference valid.
    const std::optional<WorkSession> session = sessionID ? sessions->session(*sessionID) : std::nullopt;
    if (session && session->metadata && session->metadata->contains(kPendingKey.toString()))
        sessions->setSessionMetadata(kPendingKey.toString(), std::nullopt, *sessionID, m_deps.basics.clock.now());
}

// -- Acknowledgements

QCoro::Task<void> HandoffService::receiveHandoffAck(QString label, WorkerID worker)
{
    if (!HandoffAck::parse(label))
        co_return;
    if (!m_awaitingAck.contains(worker)) {
        qCInfo(lcRuntime).noquote() << u"handoff: worker " + worker.description()
                                           + u" printed an acknowledgement line with no switch pending; ignored";
        co_return;
    }
    // Removed before the await, so a repeated line that arrives while the first is being handled
    // is ignored.
    m_awaitingAck.remove(worker);
    co_await acknowledge(std::move(label), worker);
}

QCoro::Task<void> HandoffService::acknowledge(QString line, WorkerID worker)
{
    const std::optional<HandoffAck> ack = HandoffAck::parse(line);
    if (!ack)
        co_return;
    QPointer<HandoffService> self(this);
    // Depends on the acknowledgement naming a runtime, not on its reporting a switch. The change
    // captures its own copies of both values.
    if (const std::optional<QString> runtime = ack->runtime(); runtime && m_deps.stores->registry()) {
        IFleet::RegistryChange change = [runtime = *runtime, worker](registry::WorkerRegistry& registry) {
            return registry.setRuntime(runtime, worker);
        };
        co_await m_deps.fleet->updateRegistry(true, std::move(change));
        if (!self)
            co_return;
    }
    co_await settlePendingHandoff(*ack, worker);
    if (!self)
        co_return;
    if (std::holds_alternative<HandoffAck::Switched>(ack->value)) {
        qCInfo(lcRuntime).noquote() << u"handoff ack: " + loggable(line);
        co_return;
    }
    // Reached for any outcome other than Switched. Without a reason, the status message is set to
    // an empty text.
    const QString reason = ack->reason().value_or(QString());
    m_deps.status->setStatusMessage(reason);
    qCCritical(lcRuntime).noquote() << u"handoff: " + loggable(reason);
}

QCoro::Task<void> HandoffService::settlePendingHandoff(HandoffAck ack, WorkerID worker)
{
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    const std::optional<Worker> listed = listedWorker(worker);
    const std::optional<WorkSessionID> sessionID = listed ? listed->sessionID() : std::nullopt;
    const std::optional<WorkSession> session = sessions && sessionID ? sessions->session(*sessionID) : std::nullopt;
    if (!session)
        co_return;
    const Date now = m_deps.basics.clock.now();
    std::optional<QString> pending;
    if (session->metadata) {
        if (const auto found = session->metadata->constFind(kPendingKey.toString()); found != session->metadata->cend())
            pending = *found;
    }
    // Removed whatever the outcome, so a failed switch does not keep the session from handing off
    // later.
    if (pending)
        sessions->setSessionMetadata(kPendingKey.toString(), std::nullopt, *sessionID, now);
    if (const auto* switched = std::get_if<HandoffAck::Switched>(&ack.value)) {
        // The mark names the very agent that was asked for, so it wins over the reported runtime.
        // With mark A, the current agent becomes A; without a mark, the runtime is mapped to an
        // agent, and if that yields none the current agent stays as recorded.
        const std::optional<QString> agent = pending ? pending : agentForRuntime(switched->runtime);
        if (agent)
            sessions->setSessionMetadata(kCurrentKey.toString(), agent, *sessionID, now);
    }
    co_await m_deps.fleet->syncRegistry(true);
}

// -- Brief and candidates

QString HandoffService::takeoverBrief(const WorkSessionID& sessionID, const WorkerID& workerID,
                                      const QString& incomingName) const
{
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    if (!sessions)
        return {};
    const std::optional<Worker> worker = listedWorker(workerID);
    // Reads the runtime as listed now, so the brief has to be composed before the switch updates
    // it; afterwards the incoming agent would be named as the previous one.
    const QString previous = worker ? worker->runtime : QStringLiteral("another agent");
    return composeTakeoverBrief(previous, incomingName, sessions->sessionTasks(sessionID));
}

QCoro::Task<QMap<QString, QString>> HandoffService::handoffCandidates()
{
    // The local shared pointer keeps the port alive across the awaits below.
    const std::shared_ptr<IHandoffStarts> starts = m_deps.starts.shared();
    const HandoffReadiness readiness = co_await starts->readiness();
    QStringList candidates;
    QStringList uninstalled;
    // Keeps the order of the ready list. With A, B and C ready, B not installed and C missing from
    // the catalog, A becomes a candidate, B is listed as uninstalled and C appears nowhere.
    for (const QString& id : readiness.ready) {
        const std::optional<AgentOption> option = AgentCatalog::option(id);
        if (!option)
            continue;
        (co_await starts->agentInstalled(*option) ? candidates : uninstalled).append(id);
    }
    co_return candidateMetadata(candidates, readiness.notReady, uninstalled);
}

QCoro::Task<void> HandoffService::publishLine(WorkerID workerID, QString line)
{
    // The text travels as an event of the unknown kind, stamped with the time of publishing. The
    // result is not used, so a hand-off goes on whether or not an event came back.
    const std::optional<WorkerEvent> stored = co_await m_deps.stores->publishNew(
        std::move(workerID), WorkerEventKind::unknown(std::move(line)), m_deps.basics.clock.now());
    Q_UNUSED(stored);
}

} // namespace quillmar::runtime

#include "moc_HandoffService.cpp"
