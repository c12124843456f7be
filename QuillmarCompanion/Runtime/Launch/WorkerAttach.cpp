#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"

#include "QuillmarCompanion/Runtime/Ports/IAutomationRuns.h"
#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStartupState.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Ports/IEventPumps.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AgentAdapterBase.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <exception>

namespace quillmar::runtime {

namespace {

const QString kBackendKey = QStringLiteral("backend");
const QString kContainerNameKey = QStringLiteral("containerName");

// Placements whose worker may come back under its container name.
bool reattachablePlacement(const std::optional<QString>& backend)
{
    return backend
           && (*backend == u"sandbox:local" || *backend == u"docker:local" || *backend == u"remote:cloud");
}

// Counts a new worker as being attached until its entry exists or its start gave up.
class StartingSlot {
public:
    StartingSlot(QPointer<QObject> owner, qint64& count) : m_owner(std::move(owner)), m_count(&count) { ++*m_count; }
    StartingSlot(const StartingSlot&) = delete;
    StartingSlot& operator=(const StartingSlot&) = delete;
    ~StartingSlot() { release(); }
    void release()
    {
        if (m_count && m_owner)
            --*m_count;
        m_count = nullptr;
    }

private:
    QPointer<QObject> m_owner;
    qint64* m_count;
};

} // namespace

WorkerAttach::WorkerAttach(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList WorkerAttach::unboundPorts() const
{
    return unboundNames(m_deps.fleet, m_deps.stores, m_deps.status, m_deps.launch, m_deps.startup,
                        m_deps.supervision, m_deps.approvals, m_deps.messaging, m_deps.folders,
                        m_deps.sessionFiling, m_deps.automation);
}

QString WorkerAttach::tooManyWorkersLine(qint64 limit)
{
    return u"Too many workers are running on this computer (" + QString::number(limit) + u") \u2014 stop one first.";
}

QString WorkerAttach::statusLine(const QString& line)
{
    QString kept;
    kept.reserve(line.size());
    for (const QChar c : line) {
        if (!text::isControl(c))
            kept.append(c);
    }
    return text::prefixCharacters(kept, kStatusCharacters);
}

void WorkerAttach::setStatus(const QString& line)
{
    m_deps.status->setStatusMessage(statusLine(line));
}

qint64 WorkerAttach::maxAttachedWorkers() const
{
    const qint64 limit = m_deps.basics.defaults.intValue(kMaxAttachedWorkersKey.toString(), kDefaultMaxAttachedWorkers);
    return limit > 0 ? limit : kDefaultMaxAttachedWorkers;
}

QCoro::Task<std::optional<WorkerID>> WorkerAttach::launchAdapter(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                                 AttachRequest request)
{
    // An automation run's entry is taken whether or not the worker attaches; its marks win
    // over the caller's.
    QPointer<WorkerAttach> self(this);
    const QString name = request.name;
    const StringMap runMarks = m_deps.automation->takeAutomationRunMetadata(name);
    if (!runMarks.isEmpty()) {
        StringMap metadata = request.extraMetadata.value_or(StringMap());
        for (auto mark = runMarks.cbegin(); mark != runMarks.cend(); ++mark)
            metadata.insert(mark.key(), mark.value());
        request.extraMetadata = std::move(metadata);
    }
    const std::optional<WorkerID> id = co_await attach(std::move(adapter), std::move(request));
    if (self)
        m_deps.automation->answerAutomationRegistration(name, id);
    co_return id;
}

QCoro::Task<std::optional<WorkerID>> WorkerAttach::attach(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                          AttachRequest request)
{
    // 1. Nothing before the start-up has made the bus and the registry, nor once the program
    // stops: its stop ends the agents it found attached, and no other.
    const RuntimeStores& stores = *m_deps.stores;
    if (!adapter || !stores.bus() || !stores.registry() || m_deps.startup->isStopping())
        co_return std::nullopt;
    // 2. An adapter written for a newer runtime.
    const RuntimeManifest manifest = adapter->manifest();
    if (manifest.sdkVersion > kHighestSDKVersion) {
        setStatus(manifest.name + u" needs a newer Quillmar (runtime SDK v" + QString::number(manifest.sdkVersion)
                  + u')');
        co_return std::nullopt;
    }
    // 3. A listed worker is bound again; an unlisted id goes to a new worker.
    if (request.reattachID) {
        const QList<Worker>& workers = m_deps.fleet->directory().workers();
        for (const Worker& worker : workers) {
            if (worker.id == *request.reattachID)
                co_return co_await rebind(std::move(adapter), Worker(worker), std::move(request.folder));
        }
    }
    co_return co_await attachNew(std::move(adapter), std::move(request));
}

QCoro::Task<std::optional<WorkerID>> WorkerAttach::attachNew(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                             AttachRequest request)
{
    QPointer<WorkerAttach> self(this);
    const RuntimeManifest manifest = adapter->manifest();
    const qint64 limit = maxAttachedWorkers();
    if (m_deps.fleet->adapters().size() + m_starting >= limit) {
        setStatus(tooManyWorkersLine(limit));
        co_return std::nullopt;
    }
    StartingSlot slot(QPointer<QObject>(this), m_starting);

    // 4. The display name, reserved until the directory lists it.
    const QString displayName = m_deps.fleet->reserveWorkerName(request.preferredName.value_or(request.name));
    // 5. and 6.
    Worker worker;
    worker.id = request.reattachID.value_or(WorkerID::random());
    worker.name = displayName;
    worker.wakeName = displayName;
    worker.avatarSymbol = kAvatarSymbol.toString();
    worker.role = request.role;
    worker.provider = manifest.provider;
    worker.status = WorkerStatus::idle;
    for (const RuntimeCapability capability : manifest.capabilities)
        worker.capabilities.insert(rawValue(capability));
    worker.runtime = request.runtimeName.value_or(manifest.name);
    worker.machineID = m_deps.startup->identity().machineID;
    // 7. and 8. The extra metadata wins over the placement.
    StringMap metadata;
    if (request.backend)
        metadata.insert(kBackendKey, *request.backend);
    if (request.extraMetadata) {
        for (auto entry = request.extraMetadata->cbegin(); entry != request.extraMetadata->cend(); ++entry)
            metadata.insert(entry.key(), entry.value());
    }
    // 9. The worker's own values win over the hand-off candidates.
    if (manifest.provider != AgentProvider::external) {
        const BackendReadiness readiness = co_await m_deps.launch->backendReadiness();
        if (!self)
            co_return std::nullopt;
        StringMap merged = handoffMetadata(readiness);
        for (auto entry = metadata.cbegin(); entry != metadata.cend(); ++entry)
            merged.insert(entry.key(), entry.value());
        metadata = std::move(merged);
    }
    // 10. The argument decides, even when the extra metadata replaced "backend".
    if (reattachablePlacement(request.backend)) {
        const QString container = metadata.value(kContainerNameKey, request.name);
        metadata.insert(kContainerNameKey, container);
        m_deps.fleet->reattachIndex()->set(container, worker.id);
    }
    worker.metadata = std::move(metadata);
    // 11. Filed under the requested name.
    Worker filed = co_await m_deps.sessionFiling->fileWorkerIntoSession(worker, request.name, std::nullopt);
    if (!self)
        co_return std::nullopt;
    worker = std::move(filed);
    // 12. and 13. Listed now; the reservation has done its work.
    IFleet::RegistryChange upsert = [worker](registry::WorkerRegistry& registry) {
        registry.upsertWorker(worker);
        return true;
    };
    co_await m_deps.fleet->updateRegistry(false, std::move(upsert));
    if (!self)
        co_return std::nullopt;
    IFleet& fleet = *m_deps.fleet;
    fleet.releaseWorkerName(displayName);
    // 14. The folders staged under the requested name.
    LaunchService& launch = *m_deps.launch;
    if (const std::optional<QString> inbox = launch.takePendingInbox(request.name))
        fleet.directory().setInbox(*inbox, worker.id);
    if (const std::optional<QString> outbox = launch.takePendingOutbox(request.name))
        fleet.directory().setOutbox(*outbox, worker.id);
    // 15.
    const std::shared_ptr<IAgentAdapter> attached = enterAttachment(worker.id, adapter);
    slot.release();

    // 16. A stop that began while the worker was being listed finds no agent to end.
    std::optional<QString> failure;
    bool programMissing = false;
    if (m_deps.startup->isStopping()) {
        failure = QStringLiteral("the companion is stopping");
    } else {
        try {
            co_await adapter->start(worker, request.folder);
        } catch (const adapters::AdapterError& error) {
            programMissing = error.code() == adapters::AdapterErrorCode::binaryNotFound;
            failure = programMissing ? missingProgramReason(error.provider().value_or(manifest.provider)) : messageOf(error);
        } catch (const std::exception& error) {
            failure = messageOf(error);
        }
    }
    if (!self)
        co_return std::nullopt;
    const WorkerID id = worker.id;
    m_deps.sessionFiling->settleStart(worker, failure, programMissing);
    if (failure) {
        // 18. The worker leaves the registry again; the phones are told.
        if (const auto found = m_deps.fleet->adapters().constFind(id);
            found != m_deps.fleet->adapters().cend() && found->adapter == attached) {
            m_deps.fleet->editAdapters([&](IFleet::Adapters& adapters) { adapters.remove(id); });
        }
        setStatus(u"Couldn't start " + manifest.name + u" worker: " + *failure);
        IFleet::RegistryChange remove = [id](registry::WorkerRegistry& registry) {
            registry.removeWorker(id);
            return true;
        };
        co_await m_deps.fleet->updateRegistry(true, std::move(remove));
        co_return std::nullopt;
    }
    // 17. The pump starts once the folder's preparation is under way: its journal is being
    // opened, and the pages of the first events are written behind the opening. Nothing the
    // pump does reads the policy rules of the folder's AGENTS.md, which are in place before the
    // start returns.
    setLifecycleIfCurrent(id, attached);
    if (manifest.provider == AgentProvider::external) {
        m_deps.supervision->startPump(id, attached);
    } else {
        QCoro::Task<void> preparing = m_deps.folders->prepareWorkerFolder(worker, request.folder);
        m_deps.supervision->startPump(id, attached);
        co_await std::move(preparing);
        if (!self)
            co_return std::nullopt;
    }
    setStatus(manifest.name + u" worker started in " + QFileInfo(request.folder).fileName());
    co_await m_deps.fleet->syncRegistry(true);
    co_return id;
}

QCoro::Task<std::optional<WorkerID>> WorkerAttach::rebind(std::shared_ptr<adapters::AgentAdapter> adapter, Worker worker,
                                                          QString folder)
{
    QPointer<WorkerAttach> self(this);
    const WorkerID id = worker.id;
    // 1. A previous attachment is replaced without being stopped; its pump leaves this one
    // alone when its stream ends.
    const std::shared_ptr<IAgentAdapter> attached = enterAttachment(id, adapter);
    // 2. A failed start is not reported: the worker is rebound either way.
    bool started = false;
    try {
        co_await adapter->start(worker, folder);
        started = true;
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << QStringLiteral("reattach: the adapter of worker %1 did not start: %2")
                                           .arg(id.description(), loggable(messageOf(error)));
    }
    if (!self)
        co_return id;
    // The new attachment's events are read by a pump of its own: the previous attachment's
    // pump reads only its own stream, so without one nothing the rebound agent does would be
    // recorded (a terminal found again after a restart, a box that registers again, an agent
    // switch).
    if (started) {
        setLifecycleIfCurrent(id, attached);
        m_deps.supervision->startPump(id, attached);
    }
    // 3. The registry counts the reconnect; the open run shows where it resumed.
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    const Clock& clock = m_deps.basics.clock;
    IFleet::RegistryChange markReattached = [id, sessions, &clock](registry::WorkerRegistry& registry) {
        registry.noteReconnected(id);
        if (sessions) {
            const std::optional<SessionRun> run = sessions->appendWorkerCheckpoint(
                id, kReattachedStep.toString(), kReattachedNote.toString(), clock.now());
            Q_UNUSED(run);
        }
        return true;
    };
    co_await m_deps.fleet->updateRegistry(true, std::move(markReattached));
    if (!self)
        co_return id;
    // 4.
    qCInfo(lcRuntime).noquote() << QStringLiteral("reattach: %1 reconnected \u2014 adapter rebound, run resumed")
                                       .arg(loggable(worker.name));
    // 5.
    co_await m_deps.messaging->deliverNextQueuedPrompt(id);
    co_return id;
}

std::shared_ptr<IAgentAdapter> WorkerAttach::enterAttachment(const WorkerID& worker,
                                                             const std::shared_ptr<adapters::AgentAdapter>& adapter)
{
    const auto attached = std::make_shared<AttachedAgent>(adapter);
    // The adapter calls from its own threads: the work hops to the main thread and is done
    // only while this service and the attachment still exist.
    if (auto* withCallbacks = dynamic_cast<adapters::AgentAdapterBase*>(adapter.get())) {
        const QPointer<WorkerAttach> guard(this);
        const std::weak_ptr<IAgentAdapter> weak = attached;
        // pi asks for no approvals: it gets the chat callback alone.
        if (adapter->provider() != AgentProvider::pi) {
            withCallbacks->setOnApprovalRequest([guard, weak](const ApprovalRequest& request) {
                QObject* const context = guard.data();
                if (!context)
                    return;
                QMetaObject::invokeMethod(
                    context,
                    [guard, weak, request] {
                        const std::shared_ptr<IAgentAdapter> adapter = weak.lock();
                        if (!guard || !adapter)
                            return;
                        async::LaunchedTasks& tasks = guard->m_deps.startup->launched();
                        tasks.launch(QStringLiteral("approval request"),
                                     guard->m_deps.approvals->handleAdapterApproval(request, adapter));
                    },
                    Qt::QueuedConnection);
            });
        }
        withCallbacks->setOnChatMessage([guard, weak](const ChatMessage& message) {
            QObject* const context = guard.data();
            if (!context)
                return;
            QMetaObject::invokeMethod(
                context,
                [guard, weak, message] {
                    if (!guard || weak.expired())
                        return;
                    async::LaunchedTasks& tasks = guard->m_deps.startup->launched();
                    tasks.launch(QStringLiteral("worker chat"), guard->m_deps.messaging->recordWorkerChat(message));
                },
                Qt::QueuedConnection);
        });
    }
    m_deps.fleet->editAdapters([&](IFleet::Adapters& adapters) {
        adapters.insert(worker, AttachedRuntime{attached, RuntimeLifecycle::registered, RuntimeHealth::unknown});
    });
    return attached;
}

void WorkerAttach::setLifecycleIfCurrent(const WorkerID& worker, const std::shared_ptr<IAgentAdapter>& attached)
{
    IFleet& fleet = *m_deps.fleet;
    const auto found = fleet.adapters().constFind(worker);
    if (found == fleet.adapters().cend() || found->adapter != attached)
        return;
    fleet.editAdapters([&](IFleet::Adapters& adapters) { adapters[worker].lifecycle = RuntimeLifecycle::connected; });
}

} // namespace quillmar::runtime

#include "moc_WorkerAttach.cpp"
