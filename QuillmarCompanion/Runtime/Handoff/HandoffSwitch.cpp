// The switch of a running worker to another agent: the checks every road shares, the native
// switch in the worker's folder with its revert, and the swap request to a worker behind the
// ingest gateway.

#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Ingest/ExternalWorkerHandle.h"
#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Foundation/Clock.h"

#include <QDir>
#include <QPointer>

namespace quillmar::runtime {

namespace {

const QString kBackendKey = QStringLiteral("backend");
const QStringList kCandidateKeys{QStringLiteral("handoffCandidates"), QStringLiteral("handoffUnfunded"),
                                 QStringLiteral("handoffUninstalled")};

// Runs its action when the operation ends, however it ends.
template <typename Action>
class AtExit {
public:
    explicit AtExit(Action action) : m_action(std::move(action)) {}
    // Runs on an early co_return and while an exception unwinds alike. The action must not throw,
    // because an exception leaving a destructor ends the program.
    ~AtExit() { m_action(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    Action m_action;
};

// The failure is rethrown only to reach its text. It must not be null, since rethrowing a null
// pointer is undefined; the callers test that first.
QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

QCoro::Task<void> HandoffService::handoffWorker(WorkerID workerID, QString agent, StringMap, WorkSessionID sessionID,
                                                Date now)
{
    return handoffWorker(std::move(workerID), std::move(agent), std::move(sessionID), now);
}

// Each refusal here ends before any adapter is touched: the agent must be known, no switch may be
// under way, keys must be found and an adapter must be attached. Only then does the kind of
// adapter choose the road.
QCoro::Task<void> HandoffService::handoffWorker(WorkerID workerID, QString agent, WorkSessionID sessionID, Date now)
{
    QPointer<HandoffService> self(this);
    const QString wanted = agent.trimmed();
    const std::optional<AgentOption> option = AgentCatalog::option(wanted);
    if (!option) {
        co_await refuseHandoff(u"Quillmar doesn't know an agent called \"" + wanted + u"\".", sessionID);
        co_return;
    }
    if (m_inFlight.contains(workerID)) {
        co_await refuseHandoff(QStringLiteral("That worker is already switching agents; try again when the switch "
                                              "finishes."),
                               sessionID);
        co_return;
    }
    // No wait lies between the test above and this insert, so two requests on the main thread
    // cannot both pass.
    m_inFlight.insert(workerID);
    // The mark stays through the awaited switch below and goes on each way out. The lambda holds
    // its own copy of the id and does nothing once the service is gone.
    const AtExit done([self, workerID] {
        if (self)
            self->m_inFlight.remove(workerID);
    });
    // A shared hold keeps the port alive through the wait even if the service goes meanwhile.
    const std::shared_ptr<IHandoffStarts> starts = m_deps.starts.shared();
    const AgentEnvironment base = co_await starts->credentialBase();
    if (!self)
        co_return;
    const AgentEnvironment credentials = sandbox::SandboxCredentials::environment(option->runtime, option->backend, base);
    if (credentials.isEmpty()) {
        co_await refuseHandoff(u"No API key for " + option->name + u" on this computer. Add one in Settings \u203a Models, "
                                   u"then try the handoff again.",
                               sessionID);
        co_return;
    }
    // Looked up after the wait, since the fleet may have changed while the credentials were
    // gathered. An entry with a null adapter counts as not running.
    const auto attached = m_deps.fleet->adapters().constFind(workerID);
    if (attached == m_deps.fleet->adapters().cend() || !attached->adapter) {
        co_await refuseHandoff(QStringLiteral("That worker isn't running \u2014 only a running worker can switch "
                                              "agents."),
                               sessionID);
        co_return;
    }
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    if (std::dynamic_pointer_cast<ingest::ExternalWorkerHandle>(adapter->agent()))
        co_await externalSwap(workerID, *option, credentials, sessionID, adapter);
    else
        co_await nativeHandoff(workerID, *option, credentials, sessionID, now);
}

// Sends the swap request and returns without waiting for the worker's answer, which is settled
// later through the waiting mark. This road neither stops nor starts an adapter itself.
QCoro::Task<void> HandoffService::externalSwap(WorkerID workerID, AgentOption option, AgentEnvironment credentials,
                                               WorkSessionID sessionID, std::shared_ptr<IAgentAdapter> adapter)
{
    QPointer<HandoffService> self(this);
    const std::shared_ptr<IHandoffStarts> starts = m_deps.starts.shared();
    const SwapExtras extras = co_await starts->swapExtras(option.runtime, credentials);
    if (!self)
        co_return;
    const QString brief = takeoverBrief(sessionID, workerID, option.name);
    const std::optional<Worker> listed = listedWorker(workerID);
    // A worker missing from the list counts as reachable: the flag is false only for a listed
    // worker whose status is offline.
    const bool handoffNote = !listed || listed->status != WorkerStatus::offline;
    const auto handle = std::dynamic_pointer_cast<ingest::ExternalWorkerHandle>(adapter->agent());
    // Waiting before the frame goes out, so an answer that comes at once finds it.
    m_awaitingAck.insert(workerID);
    // Kept in a variable because co_await is not allowed inside a catch block, and the refusal has
    // to be awaited.
    std::exception_ptr failure;
    try {
        handle->swapRuntime(option.runtime, extras.environment, extras.workspaceFiles, brief, handoffNote);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No answer is due to a frame that did not go out; a mark left here would let a later
        // acknowledgement line count.
        m_awaitingAck.remove(workerID);
        co_await refuseHandoff(u"Couldn't reach that worker to switch it: " + describe(failure), sessionID);
        co_return;
    }
    qCInfo(lcRuntime).noquote() << u"handoff requested: worker " + workerID.description().toUpper() + u" \u2192 "
                                       + option.runtime;
}

// An answer alone is not enough: the fleet must also hold an entry under the worker's own id that
// is connected or running. The same test judges the new agent and the old one put back.
bool HandoffService::cameUp(const std::optional<WorkerID>& answer, const WorkerID& workerID) const
{
    if (!answer)
        return false;
    const auto entry = m_deps.fleet->adapters().constFind(workerID);
    // An agent whose first event already arrived reads as running: it came up too.
    return entry != m_deps.fleet->adapters().cend()
           && (entry->lifecycle == RuntimeLifecycle::connected || entry->lifecycle == RuntimeLifecycle::running);
}

// The first known place wins: the journal's context directory, then `work` under the session's
// workspace root, then the start folder. A root of /cases/7 gives /cases/7/work. With none of them
// the native switch refuses.
std::optional<QString> HandoffService::workingFolder(const WorkerID& workerID, const Worker& worker) const
{
    if (std::optional<QString> context = m_deps.journal->contextDirectory(workerID))
        return context;
    const std::optional<WorkSessionID> sessionID = worker.sessionID();
    if (!sessionID)
        return m_deps.starts->startedFolder(workerID);
    if (const std::optional<QString> root = m_deps.journal->sessionWorkspaceRoot(*sessionID))
        return QDir(*root).filePath(QStringLiteral("work"));
    // Without a journal or a case workspace, the folder the agent was started in.
    return m_deps.starts->startedFolder(workerID);
}

// Makes its refusals while the old agent still runs, then stops it and starts the new one under
// the same id. Success updates the record, acknowledges and sends the brief; failure clears any
// leftover adapter and tries the previous agent. Both outcomes pass one line through acknowledge
// and publishLine.
QCoro::Task<void> HandoffService::nativeHandoff(WorkerID workerID, AgentOption option, AgentEnvironment credentials,
                                                WorkSessionID sessionID, Date now)
{
    QPointer<HandoffService> self(this);
    const std::shared_ptr<IHandoffStarts> starts = m_deps.starts.shared();
    const std::optional<Worker> found = listedWorker(workerID);
    const auto attached = m_deps.fleet->adapters().constFind(workerID);
    if (!found || attached == m_deps.fleet->adapters().cend() || !attached->adapter) {
        co_await refuseHandoff(QStringLiteral("That worker isn't running, so there is nothing to switch."), sessionID);
        co_return;
    }
    const Worker worker = *found;
    const std::shared_ptr<IAgentAdapter> oldAdapter = attached->adapter;
    if (isMidTurn(worker.status)) {
        co_await refuseHandoff(worker.name + u" is mid-turn; try again when this turn finishes.", sessionID);
        co_return;
    }
    const bool installed = co_await starts->agentInstalled(option);
    if (!self)
        co_return;
    if (!installed) {
        co_await refuseHandoff(option.name + u" isn't installed on this computer, so this worker can't switch to it.",
                               sessionID);
        co_return;
    }
    std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    const std::optional<WorkSession> session = sessions ? sessions->session(sessionID) : std::nullopt;
    const std::optional<QString> current = session ? currentAgent(*session, worker) : std::nullopt;
    // An unknown current agent compares unequal, so the switch goes on, but then there is no agent
    // to put back if the start fails.
    if (current == option.id) {
        co_await refuseHandoff(worker.name + u" is already running " + option.name + u'.', sessionID);
        co_return;
    }
    // Settled before the journal is told to forget the worker below, because the journal is the
    // first source asked.
    const std::optional<QString> folder = workingFolder(workerID, worker);
    if (!folder) {
        co_await refuseHandoff(u"Quillmar can't tell which folder " + worker.name + u" is working in, so it can't start "
                                   + option.name + u" there.",
                               sessionID);
        co_return;
    }
    const std::optional<AgentOption> previous = current ? AgentCatalog::option(*current) : std::nullopt;
    const QString previousName = previous ? previous->runtime : worker.runtime;
    const QString brief = takeoverBrief(sessionID, workerID, option.name);

    // Until here each refusal left the old agent running. From here on the worker has no agent
    // until a start succeeds, so a later failure has to go through the revert.
    co_await oldAdapter->stop();
    if (!self)
        co_return;
    // The old entry goes before the start, so cameUp cannot take the old agent's state for the new
    // one's success.
    m_deps.fleet->editAdapters([&workerID](IFleet::Adapters& adapters) { adapters.remove(workerID); });
    m_deps.journal->forget(workerID);

    const std::optional<WorkerID> answer =
        co_await starts->startNativeAdapter(option, worker.name, worker.role, *folder, credentials, workerID);
    if (!self)
        co_return;

    if (cameUp(answer, workerID)) {
        // Gathered before the record is read, so this wait cannot make the copy edited below
        // stale.
        const QMap<QString, QString> candidates = co_await handoffCandidates();
        if (!self)
            co_return;
        std::optional<Worker> record = listedWorker(workerID);
        if (record) {
            record->runtime = option.runtime;
            record->provider = option.provider;
            StringMap metadata = record->metadata.value_or(StringMap{});
            // A backend left by the old agent must go when the new one has none.
            if (option.backend)
                metadata.insert(kBackendKey, *option.backend);
            else
                metadata.remove(kBackendKey);
            // Inserting alone would leave old entries behind: if the fresh map holds only
            // handoffCandidates, an earlier handoffUnfunded would stay.
            for (const QString& key : kCandidateKeys)
                metadata.remove(key);
            for (auto entry = candidates.cbegin(); entry != candidates.cend(); ++entry)
                metadata.insert(entry.key(), entry.value());
            record->metadata = std::move(metadata);
            // The change owns a copy, as the record is needed again after the update.
            IFleet::RegistryChange upsert = [stored = *record](registry::WorkerRegistry& registry) {
                registry.upsertWorker(stored);
                return true;
            };
            co_await m_deps.fleet->updateRegistry(false, std::move(upsert));
            if (!self)
                co_return;
        }
        co_await starts->prepareWorkerFolder(record.value_or(worker), *folder);
        if (!self)
            co_return;
        sessions = m_deps.stores->sessions();
        if (sessions)
            sessions->appendWorkerCheckpoint(workerID, kNativeStep.toString(),
                                             u"switched " + previousName + u" \u2192 " + option.runtime, now);
        // The text is more than display: acknowledge reads it, and a line it does not recognise as
        // an acknowledgement changes nothing.
        const QString line = u"Handoff: now running " + option.runtime + u" \u2014 natively on this computer, from "
                             + previousName;
        // Handed in directly, because receiveHandoffAck counts a line only while a sent swap waits
        // for its answer, and this road does not add the worker to that set.
        co_await acknowledge(line, workerID);
        if (!self)
            co_return;
        co_await publishLine(workerID, line);
        if (!self)
            co_return;
        const auto entry = m_deps.fleet->adapters().constFind(workerID);
        if (brief.isEmpty() || entry == m_deps.fleet->adapters().cend() || !entry->adapter)
            co_return;
        const std::shared_ptr<IAgentAdapter> newAdapter = entry->adapter;
        sessions = m_deps.stores->sessions();
        // Announced before the send, so the turn is already expected when the agent starts on it.
        // A failed send takes it back below, or the expectation would outlast a turn that never
        // began.
        if (sessions)
            sessions->expectTurn(sessions::SessionManager::ExpectedTurn::chat(), workerID);
        std::exception_ptr failure;
        try {
            co_await newAdapter->send(brief);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !failure)
            co_return;
        if (const std::shared_ptr<sessions::SessionManager> still = m_deps.stores->sessions())
            still->dropLastExpectedTurn(workerID);
        // The new agent stays in place: an undelivered brief is logged, not treated as a failed
        // switch.
        qCCritical(lcRuntime).noquote() << u"native handoff: the brief was not delivered: " + describe(failure);
        co_return;
    }

    // The new agent did not come up: an adapter left behind is stopped before it goes.
    std::shared_ptr<IAgentAdapter> leftOver;
    if (const auto entry = m_deps.fleet->adapters().constFind(workerID); entry != m_deps.fleet->adapters().cend())
        leftOver = entry->adapter;
    // Removed before the stop is awaited, while leftOver keeps the adapter alive.
    m_deps.fleet->editAdapters([&workerID](IFleet::Adapters& adapters) { adapters.remove(workerID); });
    if (leftOver) {
        co_await leftOver->stop();
        if (!self)
            co_return;
    }
    // Grows into the full reason: for agent B in /cases/7/work it starts as "B couldn't start in
    // work" and gains "; back on A" when the previous agent A returns.
    QString why = option.name + u" couldn't start in " + QDir(*folder).dirName();
    if (previous) {
        // The credentials passed to this method were gathered for the new agent, so the old one's
        // start gets an empty environment instead.
        const std::optional<WorkerID> back =
            co_await starts->startNativeAdapter(*previous, worker.name, worker.role, *folder, {}, workerID);
        if (!self)
            co_return;
        if (cameUp(back, workerID)) {
            why += u"; back on " + previous->name;
            co_await starts->prepareWorkerFolder(worker, *folder);
            if (!self)
                co_return;
        } else {
            why += u", and " + previous->name + u" couldn't be restarted either \u2014 this worker is stopped";
        }
    } else {
        why += QStringLiteral(", and Quillmar couldn't tell which agent to put back \u2014 this worker is stopped");
    }
    const QString line = u"Handoff reverted: back on " + previousName + u" \u2014 " + why;
    co_await acknowledge(line, workerID);
    if (!self)
        co_return;
    co_await publishLine(workerID, line);
}

} // namespace quillmar::runtime
