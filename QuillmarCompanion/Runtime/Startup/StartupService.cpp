#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeFlush.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/WiringError.h"
#include "QuillmarCompanion/Runtime/Startup/PlaceholderSessionServer.h"
#include "QuillmarCompanion/Runtime/Ports/StartupTables.h"
#include "QuillmarCompanion/Runtime/Support/ScreenToolProbe.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"


#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

using namespace std::chrono_literals;

constexpr int kBindPolls = 15;
constexpr auto kBindPollInterval = 100ms;
constexpr int kSavedPortAttempts = 3;
constexpr auto kSavedPortRetryWait = 500ms;
constexpr auto kProbeLimit = 2s;
// How long the stop waits for the memory curation's model to answer for the pending bursts.
constexpr auto kCurationFlushLimit = 15s;

// The stores' curation service; none when no folder or factory can give one.
std::shared_ptr<IKnowledgeCuration> curationToFlush(RuntimeStores& stores)
{
    try {
        return stores.knowledgeCuration();
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << "stop: no memory curation to flush:" << error.what();
        return nullptr;
    }
}

const QString kEventStoreFailure = QStringLiteral("Failed to open event store: ");
const QString kServerFailure = QStringLiteral("Failed to start server: ");
const QString kNoPort = QStringLiteral("Failed to bind a listening port");

// What a store's failure leaves the user to do, naming its file.
QString storeAdvice(const QString& path)
{
    return u" The file is " + path
        + u": if it is not the companion's, move it elsewhere; if it is, restore it from a backup or move it away. "
          u"The companion creates a new one at its next start.";
}

void logFatal(const QString& text)
{
    qCCritical(lcRuntime).noquote() << u"startup: " + text;
}

void logNoQuicIdentity(const QString& reason)
{
    qCCritical(lcRuntime).noquote() << u"no QUIC identity \u2014 LAN link is WebSocket only: " + reason;
}

void logQuicUp(quint16 quic, quint16 tcp)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("quic listener up on udp %1 (tcp %2)").arg(quic).arg(tcp);
}

void logMemoryOnlySessions(const QString& reason)
{
    qCCritical(lcRuntime).noquote() << u"sessions: no session store, sessions are kept in memory only: " + reason;
}

void logStepError(const QString& reason)
{
    qCCritical(lcRuntime).noquote() << u"startup: ended by an unexpected error: " + reason;
}

void logLoopPassError(const QString& loop, const QString& reason)
{
    qCCritical(lcRuntime).noquote() << u"startup: a pass of the " + loop + u" loop failed: " + reason;
}

void logLoopEnded(const QString& loop)
{
    qCInfo(lcRuntime).noquote() << u"startup: the " + loop + u" loop has ended";
}

void logStopped()
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("startup: stopped on request");
}

void logUnsaved(const QString& what, qsizetype count)
{
    qCCritical(lcRuntime).noquote() << QStringLiteral("stop: %1 unsaved changes of the %2 stayed unsaved").arg(count).arg(what);
}

// Makes the folder with its parents; throws with the reason when it cannot be made.
void makeFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return;
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw Error(0, u"The folder \u201C" + path + u"\u201D could not be created.");
}

// A store's opening: the store, or the text of its failure.
template <typename Store>
struct Opening {
    std::optional<Store> store;
    QString failure;
};

QCoro::Task<Opening<eventstore::EventStore>> openEventStore(QString path)
{
    Opening<eventstore::EventStore> opening;
    try {
        QCoro::Task<eventstore::EventStore> opened = eventstore::EventStore::open(std::move(path));
        opening.store = co_await opened;
    } catch (const std::exception& failure) {
        opening.failure = messageOf(failure);
    }
    co_return opening;
}

QCoro::Task<Opening<sessionstore::SessionStore>> openSessionStore(QString path, QUuid authority)
{
    Opening<sessionstore::SessionStore> opening;
    try {
        QCoro::Task<sessionstore::SessionStore> opened = sessionstore::SessionStore::open(std::move(path), authority);
        opening.store = co_await opened;
    } catch (const std::exception& failure) {
        opening.failure = messageOf(failure);
    }
    co_return opening;
}

// Whether the session store may open on its own thread while the event store opens: when the
// event store's file is new (missing or empty, as the program's start creates it), or the
// session store's file holds data already. Otherwise the event store's file may be another
// program's, which ends the start-up, and the session store is made only once it has opened,
// so that nothing is created in a folder that is not the companion's.
bool opensSideBySide(const QString& eventsPath, const QString& sessionsPath)
{
    return QFileInfo(eventsPath).size() == 0 || QFileInfo(sessionsPath).size() > 0;
}

// The start-up's wait: a cancelled wait counts as a finished one.
QCoro::Task<void> pause(const Clock& clock, std::chrono::nanoseconds duration)
{
    try {
        co_await async::sleepFor(clock, duration);
    } catch (const Error&) {
    }
}

// One of the start-up's loops: a pass, then the interval, until cancelled or its owner goes.
QCoro::Task<void> runLoop(QPointer<QObject> guard, const Clock& clock, StartupLoopEntry entry,
                          std::shared_ptr<IStartupUpkeep> owner, async::CancellationToken cancelled)
{
    bool waitFirst = !entry.firstPassAtOnce;
    for (;;) {
        if (waitFirst)
            co_await async::sleepFor(clock, entry.interval, cancelled);
        waitFirst = true;
        if (!guard || cancelled.isCancelled())
            co_return;
        // A pass that throws is logged; its loop goes on.
        StartupLoopNext next = StartupLoopNext::again;
        try {
            next = co_await owner->runLoopPass(entry.loop);
        } catch (const std::exception& failure) {
            logLoopPassError(entry.name, messageOf(failure));
        }
        if (next == StartupLoopNext::endForGood) {
            logLoopEnded(entry.name);
            co_return;
        }
    }
}

QCoro::Task<void> intake(std::shared_ptr<registry::EventBus> bus, StartupService::EventIntake run)
{
    // Subscribes at once; the bus is held only until then, so releasing it ends the stream.
    QCoro::Task<void> consuming = run(*bus);
    bus.reset();
    co_await consuming;
}

// A failed pass is logged: the probes that wait for it go on.
QCoro::Task<void> janitors(std::shared_ptr<IStartupSandboxes> sandboxes)
{
    try {
        co_await sandboxes->runContainerJanitors();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"startup: the container janitors failed: " + QString::fromUtf8(error.what());
    } catch (...) {
        qCWarning(lcRuntime) << "startup: the container janitors failed";
    }
}

QCoro::Task<void> scheduleLoop(std::shared_ptr<IStartupTasks> tasks, async::CancellationToken cancelled)
{
    co_await tasks->runScheduleLoop(std::move(cancelled));
}

} // namespace

StartupService::StartupService(Deps deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_launched(new async::LaunchedTasks(this)),
      m_server([this] { Q_EMIT serverChanged(); }),
      m_computerUseReachable([this] { Q_EMIT computerUseReachableChanged(); }, false),
      m_peekabooReadiness([this] { Q_EMIT peekabooReadinessChanged(); }),
      m_agents([this] { Q_EMIT discoveredAgentsChanged(); }),
      m_terminalSignalEnv([this] { Q_EMIT terminalSignalEnvChanged(); }),
      m_terminalSignalBinDir([this] { Q_EMIT terminalSignalBinDirChanged(); })
{
    if (!m_deps.environment.owners.screenTool)
        m_deps.environment.owners.screenTool = std::make_shared<ScreenToolProbe>();
    const StartupOwners& owners = m_deps.environment.owners;
    QStringList missing;
    const auto need = [&missing](bool given, const char* name) {
        if (!given)
            missing.append(u"StartupOwners." + QString::fromLatin1(name));
    };
    need(owners.devices != nullptr, "devices");
    need(owners.remoteHosts != nullptr, "remoteHosts");
    need(owners.sessions != nullptr, "sessions");
    need(owners.recovery != nullptr, "recovery");
    need(owners.capture != nullptr, "capture");
    need(owners.approvals != nullptr, "approvals");
    need(owners.messaging != nullptr, "messaging");
    need(owners.terminals != nullptr, "terminals");
    need(owners.tasks != nullptr, "tasks");
    need(owners.sandboxes != nullptr, "sandboxes");
    need(owners.upkeep != nullptr, "upkeep");
    need(owners.agents != nullptr, "agents");
    need(owners.automation != nullptr, "automation");
    if (!missing.isEmpty())
        throw WiringError::unbound(missing.join(u", "));
    if (!m_deps.environment.makeSessionServer)
        m_deps.environment.makeSessionServer = [](std::shared_ptr<ITransportIdentity>) {
            return std::make_shared<PlaceholderSessionServer>();
        };
}

StartupService::~StartupService()
{
    m_stop.cancel();
    m_launched->cancelAll();
}

void StartupService::start()
{
    IStartupStatus& status = m_deps.status;
    if (status.didStart())
        return;
    status.setDidStart(true);
    status.setRunning(true);
    m_deps.environment.owners.devices->installHooks();
    // The tag hooks' files are written beside the stores' opening; their step waits for them.
    m_deps.environment.owners.approvals->prepareTagGateway();
    m_startupRunning = true;
    m_startupTask.emplace(runStartup());
}

void StartupService::requestStop()
{
    m_stop.cancel();
}

void StartupService::ended()
{
    QPointer<StartupService> self(this);
    m_startupRunning = false;
    Q_EMIT startupEnded();
    if (!self || !m_probesRunning)
        return;
    // The probes begin once the end is told: their first search starts another program, which
    // nothing the start-up made waits for.
    if (!proceeding()) {
        m_probesRunning = false;
        Q_EMIT probesEnded();
        return;
    }
    m_launched->launch(QStringLiteral("probes"), runProbes());
}

void StartupService::fatal(const QString& text)
{
    logFatal(text);
    m_deps.status.setStatusMessage(text);
    if (m_deps.status.isRunning())
        m_deps.status.setRunning(false);
}

QCoro::Task<void> StartupService::runStartup()
{
    QPointer<StartupService> self(this);
    try {
        bool going = co_await openStores();
        if (!self)
            co_return;
        if (going)
            going = co_await bringUpLink();
        if (!self)
            co_return;
        if (going)
            going = co_await startEverything();
        if (!self)
            co_return;
        if (m_stop.isCancelled())
            logStopped();
    } catch (const std::exception& failure) {
        logStepError(messageOf(failure));
    }
    if (self)
        ended();
}

QCoro::Task<bool> StartupService::openStores()
{
    QPointer<StartupService> self(this);
    // A copy: the owners stay alive while a step of theirs is suspended.
    const StartupOwners owners = m_deps.environment.owners;
    const StartupIdentity& identity = m_deps.environment.identity;
    const Clock& clock = m_deps.basics.clock;
    IStartupStatus& status = m_deps.status;
    RuntimeStores& stores = m_deps.stores;

    // 1. Trusted peers; 2. the host failure diagnosis; 3. the runtime status to the phones.
    co_await owners.devices->restoreTrustedPeers();
    if (!self || !proceeding())
        co_return false;
    owners.remoteHosts->giveFailureDiagnosis();
    // A tunnel open now was left by a run that ended without its stop.
    co_await owners.remoteHosts->closeTunnels();
    if (!self || !proceeding())
        co_return false;
    m_launched->launch(QStringLiteral("runtime status broadcast"), status.broadcastRuntimeStatus());
    if (!proceeding())
        co_return false;

    // 4. The data folder.
    try {
        if (m_deps.environment.applicationSupport.isEmpty())
            throw Error(0, QStringLiteral("There is no Application Support folder."));
        makeFolder(m_deps.environment.applicationSupport);
        m_dataFolder = m_deps.environment.applicationSupport + u'/' + kDataFolderName;
        makeFolder(m_dataFolder);
    } catch (const Error& error) {
        fatal(kEventStoreFailure + error.message());
        co_return false;
    }
    if (!proceeding())
        co_return false;

    // 5. The event store; 6. the session store, under this Mac's machine id, opened beside it
    // where that is safe; 7. the session manager over it.
    const QString eventsPath = m_dataFolder + u'/' + eventstore::EventStore::kFileName;
    const QString sessionsPath = m_dataFolder + u'/' + sessionstore::SessionStore::kFileName;
    QCoro::Task<Opening<eventstore::EventStore>> eventOpening = openEventStore(eventsPath);
    std::optional<QCoro::Task<Opening<sessionstore::SessionStore>>> sessionOpening;
    if (opensSideBySide(eventsPath, sessionsPath))
        sessionOpening.emplace(openSessionStore(sessionsPath, identity.machineID));
    Opening<eventstore::EventStore> events = co_await eventOpening;
    if (!self)
        co_return false;
    if (!events.store) {
        fatal(kEventStoreFailure + events.failure + storeAdvice(eventsPath));
        // A session store opened beside it is closed unused.
        if (sessionOpening) {
            [[maybe_unused]] const Opening<sessionstore::SessionStore> unused = co_await *sessionOpening;
        }
        co_return false;
    }
    stores.setStore(events.store);
    if (!proceeding()) {
        if (sessionOpening) {
            [[maybe_unused]] const Opening<sessionstore::SessionStore> unused = co_await *sessionOpening;
        }
        co_return false;
    }

    if (!sessionOpening)
        sessionOpening.emplace(openSessionStore(sessionsPath, identity.machineID));

    // 11. The bus, then the registry over this Mac: they read the event store alone, so the
    // registry's first read runs while the session store is still opening on its thread.
    stores.setBus(std::make_shared<registry::EventBus>(*events.store));
    Machine machine;
    machine.id = identity.machineID;
    machine.name = identity.machineName;
    machine.state = Machine::State::running;
    std::unique_ptr<registry::WorkerRegistry> registry =
        co_await registry::WorkerRegistry::open(std::move(machine), *events.store, clock);
    if (!self)
        co_return false;
    stores.setRegistry(std::shared_ptr<registry::WorkerRegistry>(std::move(registry)));

    Opening<sessionstore::SessionStore> sessionsOpened = co_await *sessionOpening;
    if (!self || !proceeding())
        co_return false;
    const std::shared_ptr<const Clock> sharedClock(std::shared_ptr<const Clock>{}, &clock);
    std::shared_ptr<sessions::SessionManager> manager;
    if (sessionsOpened.store)
        manager = co_await sessions::SessionManager::create(std::move(sessionsOpened.store), sharedClock);
    else
        manager = sessions::SessionManager::memoryOnly(sessionsOpened.failure, sharedClock);
    if (!self)
        co_return false;
    if (const sessions::SessionManager::Persistence persistence = manager->persistence(); !persistence.persistent) {
        logMemoryOnlySessions(persistence.reason);
        status.addStorageWarning(u"Sessions are kept in memory only and will not survive a restart: "
                                 + persistence.reason
                                 + storeAdvice(sessionsPath));
    }
    stores.setSessions(manager);
    if (!proceeding())
        co_return false;

    // 8. The workflow projector; 9. skill packs; 10. the usage ledger.
    owners.sessions->createWorkflowProjector(identity.deviceID);
    owners.capture->setUpSkillPacks(m_dataFolder);
    owners.capture->createUsageLedger(m_dataFolder + u"/usage-runs.json", kUsageLedgerRunLimit);

    co_return proceeding();
}

QCoro::Task<bool> StartupService::bringUpLink()
{
    QPointer<StartupService> self(this);
    // A copy: the owners stay alive while a step of theirs is suspended.
    const StartupOwners owners = m_deps.environment.owners;

    // 12. Approvals the last run left pending.
    co_await owners.approvals->reconcilePendingApprovals();
    if (!self || !proceeding())
        co_return false;
    // 13. The voice router.
    owners.messaging->createVoiceRouter();

    // 14. The QUIC transport identity; without one the link is WebSocket only.
    try {
        std::shared_ptr<ITransportIdentity> identity =
            co_await owners.devices->loadTransportIdentity(kTransportIdentityName.toString());
        if (!self)
            co_return false;
        m_transportIdentity = std::move(identity);
    } catch (const std::exception& failure) {
        if (!self)
            co_return false;
        logNoQuicIdentity(messageOf(failure));
    }

    // 15. The session server.
    m_server.set(m_deps.environment.makeSessionServer(m_transportIdentity));
    m_deps.devices.setServer(m_server.get());
    if (!proceeding())
        co_return false;

    // 16. The listening port.
    if (!co_await bindByListenRule())
        co_return false;
    if (!self)
        co_return false;

    // 17. The QUIC listener, when there is one.
    const std::optional<quint16> tcp = m_deps.devices.listeningPort();
    if (const std::optional<quint16> quic = m_server.get()->quicPort(); quic && tcp) {
        logQuicUp(*quic, *tcp);
        if (*quic == *tcp)
            m_deps.status.setStatusMessage(QStringLiteral("Listening on %1 (WebSocket + QUIC)").arg(*tcp));
        else
            m_deps.status.setStatusMessage(QStringLiteral("Listening on %1; QUIC on udp %2").arg(*tcp).arg(*quic));
    }
    co_return proceeding();
}

QCoro::Task<bool> StartupService::bindByListenRule()
{
    QPointer<StartupService> self(this);
    UserDefaults& defaults = m_deps.basics.defaults;
    const Clock& clock = m_deps.basics.clock;
    const QString machineName = m_deps.environment.identity.machineName;
    const std::shared_ptr<ISessionServer> server = m_server.get();
    const quint16 saved = savedListenPort(defaults);

    std::optional<quint16> bound;
    try {
        for (int attempt = 0; saved != 0 && attempt < kSavedPortAttempts && !bound; ++attempt) {
            if (attempt > 0)
                co_await pause(clock, kSavedPortRetryWait);
            bound = co_await bindListeningPort(saved, server, machineName, clock);
            if (!self)
                co_return false;
        }
        if (!bound) {
            bound = co_await bindListeningPort(0, server, machineName, clock);
            if (!self)
                co_return false;
        }
    } catch (const std::exception& failure) {
        if (self)
            fatal(kServerFailure + messageOf(failure));
        co_return false;
    }
    if (!bound) {
        fatal(kNoPort);
        co_return false;
    }
    m_deps.devices.setListeningPort(bound);
    // A saved port that could not be bound stays saved, to be tried again next time.
    if (saved == 0 || saved == *bound)
        defaults.setInt(kListenPortKey.toString(), *bound);
    co_return true;
}

QCoro::Task<bool> StartupService::startEverything()
{
    QPointer<StartupService> self(this);
    // A copy: the owners stay alive while a step of theirs is suspended.
    const StartupOwners owners = m_deps.environment.owners;
    UserDefaults& defaults = m_deps.basics.defaults;

    // 18. The worker event intake; 19. one registry sync without broadcast.
    if (const std::shared_ptr<registry::EventBus>& bus = m_deps.stores.bus())
        m_launched->launch(QStringLiteral("event intake"), intake(bus, m_deps.eventIntake));
    co_await m_deps.fleet.syncRegistry(false);
    if (!self || !proceeding())
        co_return false;

    // 20. The schedule loop; 21. browser capture when enabled; 22. the terminal-signal endpoint.
    startScheduleLoop();
    if (defaults.boolValue(kCaptureIngressEnabledKey.toString(), false)) {
        co_await owners.capture->enableBrowserCapture();
        if (!self || !proceeding())
            co_return false;
    }
    co_await startTerminalSignalIngress();
    if (!self || !proceeding())
        co_return false;

    // 23. Session recovery; 24. terminal-hosted workers; 25. the terminal-session server watch.
    co_await owners.recovery->recoverSessions();
    if (!self || !proceeding())
        co_return false;
    co_await owners.terminals->reattachTerminalWorkers();
    if (!self || !proceeding())
        co_return false;
    if (defaults.boolValue(kTerminalsKey.toString(), false))
        owners.terminals->startTerminalEventWatch();

    // 26. Workspaces, the surfaced ledger and the outboxes, in that order.
    co_await owners.sessions->sweepSessionWorkspaces();
    if (!self || !proceeding())
        co_return false;
    co_await owners.sessions->rebuildSurfacedLedger();
    if (!self || !proceeding())
        co_return false;
    co_await owners.sessions->rescanOwnedOutboxes();
    if (!self || !proceeding())
        co_return false;

    // 27. The relay uplink; 28. the policy; 29. the first five loops.
    owners.devices->startRelayUplink();
    owners.approvals->restorePolicy();
    launchLoops(29);

    // 33. Staged SSH keys; the janitors (34) follow the container engines among the probes.
    owners.remoteHosts->sweepStagedSSHKeys(m_deps.basics.clock.now());

    // 36. The gateways, in order; each reports its own failure.
    co_await owners.approvals->startApprovalGateway();
    if (!self || !proceeding())
        co_return false;
    co_await owners.approvals->startIngestGateway();
    if (!self || !proceeding())
        co_return false;
    co_await owners.approvals->startEgressProxy();
    if (!self || !proceeding())
        co_return false;
    co_await owners.approvals->startTagGateway();
    if (!self || !proceeding())
        co_return false;

    // 37. The last three loops; 41. the server keeps its own transport identity.
    launchLoops(37);
    m_transportIdentity.reset();
    // What waits on other programs or the network comes after: the start-up ends without it,
    // and its end launches them.
    m_probesRunning = true;
    co_return true;
}

QCoro::Task<void> StartupService::runProbes()
{
    QPointer<StartupService> self(this);
    std::exception_ptr failure;
    try {
        co_await probe();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        m_probesRunning = false;
        Q_EMIT probesEnded();
    }
    // The launched task's watcher logs it.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> StartupService::probe()
{
    QPointer<StartupService> self(this);
    // A copy: the owners stay alive while a step of theirs is suspended.
    const StartupOwners owners = m_deps.environment.owners;
    UserDefaults& defaults = m_deps.basics.defaults;

    // 30. The agent programs, each result kept as soon as it is known.
    for (const StartupAgent agent : startupAgents()) {
        std::optional<adapters::DiscoveredAgent> found = co_await owners.agents->discover(agent);
        if (!self)
            co_return;
        m_agents.edit([&](QMap<StartupAgent, adapters::DiscoveredAgent>& agents) {
            if (found)
                agents.insert(agent, *found);
            else
                agents.remove(agent);
        });
        // An agent not found changes no list: its end of search is told all the same.
        if (!m_agentsLookedFor.contains(agent))
            m_agentsLookedFor.append(agent);
        Q_EMIT discoveredAgentsChanged();
        if (!proceeding())
            co_return;
    }

    // 31. The container engines; 32. their start when sandboxes are on and the engine is
    // known to be stopped (an unknown state starts nothing); 35. the pack-health engine path.
    co_await owners.sandboxes->redetectContainerEngines();
    if (!self || !proceeding())
        co_return;
    const IRuntimeFacts& facts = m_deps.status.runtimeFacts();
    if (defaults.boolValue(kSandboxRuntimesEnabledKey.toString(), false) && facts.containerEngineRunning() == false) {
        co_await owners.sandboxes->startContainerEngine();
        if (!self || !proceeding())
            co_return;
    }
    // 34. The janitors, once the engines are known: before, they would find no engine and
    // leave the last run's boxes where they are. They run beside the rest of the probes, whose
    // end waits for them, so that what follows the probes finds the engines swept.
    QCoro::Task<void> sweeping = janitors(owners.sandboxes);
    const std::optional<ContainerEngineStatus> engine = facts.containerEngine();
    owners.capture->givePackHealthEngine(engine ? engine->executablePath : std::nullopt);

    // 38. The virtual-machine service; 39. the screen tool.
    const bool reachable =
        co_await probeVirtualMachineService(m_deps.environment.virtualMachineService, m_deps.basics.clock, m_stop.token());
    if (!self)
        co_return;
    m_computerUseReachable.set(reachable);
    if (!proceeding())
        co_return;
    std::optional<computeruse::PeekabooHost::Readiness> readiness = co_await owners.screenTool->probeScreenTool();
    if (!self)
        co_return;
    if (readiness)
        qCInfo(lcRuntime).noquote() << u"startup: screen tool: " + readiness->message();
    m_peekabooReadiness.set(std::move(readiness));
    if (!proceeding())
        co_return;

    // 40. The automation centre, with the catalog mirror.
    configureAutomationOnce();
    co_await std::move(sweeping);
}

void StartupService::launchLoops(int step)
{
    for (const StartupLoopEntry& entry : startupLoops()) {
        if (entry.step != step)
            continue;
        m_launched->launch(entry.name, runLoop(QPointer<QObject>(this), m_deps.basics.clock, entry,
                                              m_deps.environment.owners.upkeep, m_launched->token()));
    }
}

void StartupService::configureAutomationOnce()
{
    if (m_automationConfigured)
        return;
    m_automationConfigured = true;
    AutomationSetup setup;
    setup.gateTimeToLiveSeconds = approvalTimeToLive(m_deps.basics.defaults);
    try {
        setup.catalog = m_deps.stores.catalog();
    } catch (const Error&) {
        // No base folder: the centre goes without a catalog mirror.
    }
    m_deps.environment.owners.automation->configureAutomation(std::move(setup));
}

void StartupService::startScheduleLoop()
{
    if (m_scheduleLoopCancel)
        m_scheduleLoopCancel->cancel();
    m_deps.status.setLastScheduleTickAt(std::nullopt);
    m_scheduleLoopCancel.emplace(m_launched->token());
    m_launched->launch(QStringLiteral("schedule loop"),
                       scheduleLoop(m_deps.environment.owners.tasks, m_scheduleLoopCancel->token()));
    m_deps.status.setScheduleLoopRunning(true);
}

QCoro::Task<void> StartupService::probeScreenToolAgain()
{
    QPointer<StartupService> self(this);
    const std::shared_ptr<IStartupScreenTool> tool = m_deps.environment.owners.screenTool;
    if (!tool)
        co_return;
    std::optional<computeruse::PeekabooHost::Readiness> readiness = co_await tool->probeScreenTool();
    if (!self || !readiness)
        co_return;
    m_peekabooReadiness.set(std::move(*readiness));
}

QCoro::Task<void> StartupService::startTerminalSignalIngress()
{
    if (m_terminalSignalIngressStarted)
        co_return;
    m_terminalSignalIngressStarted = true;
    QPointer<StartupService> self(this);
    const std::shared_ptr<IStartupTerminals> terminals = m_deps.environment.owners.terminals;
    const std::optional<quint16> port = co_await terminals->startSignalIngress();
    if (!self || !port)
        co_return;
    const std::optional<QString> token = co_await terminals->signalIngressToken();
    if (!self || !token || token->isEmpty())
        co_return;
    m_terminalSignalEnv.set(TerminalSignalEnv{*port, *token});
    m_terminalSignalBinDir.set(terminals->installNotifyClient());
}

std::optional<adapters::DiscoveredAgent> StartupService::discoveredAgent(StartupAgent agent) const
{
    const auto found = m_agents->constFind(agent);
    if (found == m_agents->constEnd())
        return std::nullopt;
    return *found;
}

QCoro::Task<std::optional<quint16>> StartupService::bindListeningPort(quint16 port, std::shared_ptr<ISessionServer> server,
                                                                      QString machineName, const Clock& clock)
{
    co_await server->start(std::move(machineName), port, true);
    for (int poll = 0; poll < kBindPolls; ++poll) {
        if (const std::optional<quint16> bound = server->boundPort())
            co_return bound;
        co_await pause(clock, kBindPollInterval);
    }
    server->stop();
    co_return std::nullopt;
}

quint16 StartupService::savedListenPort(const UserDefaults& defaults)
{
    const qint64 stored = defaults.intValue(kListenPortKey.toString(), 0);
    return static_cast<quint16>(std::clamp<qint64>(stored, 0, 65535));
}

double StartupService::approvalTimeToLive(const UserDefaults& defaults)
{
    const double stored = defaults.doubleValue(kApprovalTTLKey.toString(), 0);
    return stored > 0 ? stored : kDefaultApprovalTTLSeconds;
}

QCoro::Task<bool> StartupService::probeVirtualMachineService(QUrl service, const Clock& clock,
                                                             async::CancellationToken stop)
{
    async::CancellationSource limit(stop);
    async::ClockTimer timer(clock);
    timer.start(kProbeLimit, [limit] { limit.cancel(); });
    http::HttpClientRequest request;
    request.url = service.resolved(QUrl(QStringLiteral("lume/vms")));
    request.transferTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeLimit);
    try {
        const http::HttpResponse response = co_await http::HttpClient::open(std::move(request), limit.token(), clock);
        co_return response.status() >= 200 && response.status() <= 299;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<qsizetype> StartupService::shutDown()
{
    QPointer<StartupService> self(this);
    m_stopping = true;
    m_stop.cancel();
    // What the workers that end with the program were waiting on stays for the next start to
    // settle and tell.
    if (const std::shared_ptr<IStartupApprovals>& approvals = m_deps.environment.owners.approvals)
        approvals->keepPendingForNextStart();
    if (m_startupTask)
        co_await *m_startupTask;
    if (!self)
        co_return 0;

    // The attached agents, while the bus still records what they report as they end. A
    // worker whose end was not recorded whole counts as a change that stayed unsaved.
    qsizetype unsaved = co_await m_deps.workers->stopAttachedWorkers();
    if (!self)
        co_return unsaved;
    // The boxes their workers ran in end with them: none is left running with no program to
    // hear it, and none is kept for a reattach this program does not make.
    if (const std::shared_ptr<IStartupSandboxes> sandboxes = m_deps.environment.owners.sandboxes) {
        co_await sandboxes->stopBoxesAtQuit();
        if (!self)
            co_return unsaved;
    }
    // The memory curation's pending bursts, curated while the stores live; what the model
    // has not answered within the limit is logged burst by burst.
    if (const auto flushing = std::dynamic_pointer_cast<IKnowledgeFlush>(curationToFlush(m_deps.stores))) {
        (void)co_await flushing->flushBeforeStop(kCurationFlushLimit);
        if (!self)
            co_return unsaved;
    }
    // The reverse tunnels to runtime hosts end with the program that opened them.
    if (const std::shared_ptr<IStartupRemoteHosts> remoteHosts = m_deps.environment.owners.remoteHosts) {
        co_await remoteHosts->closeTunnels();
        if (!self)
            co_return unsaved;
    }
    // The launched tasks: the loops end on the token, the intake when the bus goes, an event
    // pump with its stream.
    m_launched->cancelAll();
    RuntimeStores& stores = m_deps.stores;
    stores.setBus(nullptr);
    co_await m_launched->settled();
    if (!self)
        co_return 0;
    m_deps.status.setScheduleLoopRunning(false);
    if (const std::shared_ptr<ISessionServer>& server = m_server.get())
        server->stop();
    m_deps.devices.setListeningPort(std::nullopt);
    if (m_deps.status.isRunning())
        m_deps.status.setRunning(false);

    if (const std::shared_ptr<registry::WorkerRegistry> registry = stores.registry()) {
        const qsizetype left = co_await registry->flushPending();
        if (left > 0)
            logUnsaved(QStringLiteral("worker registry"), left);
        unsaved += left;
    }
    if (!self)
        co_return unsaved;
    if (const std::shared_ptr<sessions::SessionManager> manager = stores.sessions()) {
        const qsizetype left = co_await manager->flushPending();
        if (left > 0)
            logUnsaved(QStringLiteral("session manager"), left);
        unsaved += left;
    }
    if (!self)
        co_return unsaved;
    m_deps.basics.defaults.sync();

    // The registry waits for its writes as it goes; then the stores close, finishing their queues.
    stores.setRegistry(nullptr);
    if (const std::shared_ptr<sessions::SessionManager> manager = stores.sessions(); manager && manager->store())
        manager->store()->close();
    if (const std::optional<eventstore::EventStore>& store = stores.store())
        store->close();
    co_return unsaved;
}

} // namespace quillmar::runtime

#include "moc_StartupService.cpp"
