#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Terminals/SandboxTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalReads.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Framework/HostEnvironment.h"
#include "models/Coding/Text.h"

#include <qcoro/qcorosignal.h>

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace quillmar::runtime {

// One terminal's ordered queue: the chunks still to pass their steps, and whether its driver
// is paused for them.
struct TerminalService::Lane {
    TerminalService::Route route = TerminalService::Route::extra;
    std::weak_ptr<terminal::TerminalDriver> driver;
    std::deque<TerminalChunk> chunks;
    qint64 bytes = 0;
    bool draining = false;
    bool paused = false;
};

namespace {

const QString kDefaultShell = QStringLiteral("/bin/zsh");
const QString kTerminalType = QStringLiteral("xterm-256color");

} // namespace

TerminalService::TerminalService(Deps deps) : m_deps(std::move(deps)) {}

TerminalService::~TerminalService() = default;

std::shared_ptr<terminal::TerminalDriver> TerminalService::ownDriver(const WorkerID& workerID) const
{
    const std::shared_ptr<IAgentAdapter> adapter = m_deps.attached ? m_deps.attached(workerID) : nullptr;
    if (!adapter)
        return nullptr;
    if (auto driver = std::dynamic_pointer_cast<terminal::TerminalDriver>(adapter))
        return driver;
    return std::dynamic_pointer_cast<terminal::TerminalDriver>(adapter->agent());
}

QList<WorkerID> TerminalService::terminalWorkers() const
{
    QList<WorkerID> ids;
    if (!m_deps.workers)
        return ids;
    for (const Worker& worker : m_deps.workers()) {
        if (ownDriver(worker.id))
            ids.append(worker.id);
    }
    return ids;
}

QList<TerminalTreeEntry> TerminalService::terminalTree(WorkerID workerID, QString path)
{
    // Only the worker's own terminal is asked: the extra ones share its folder.
    const std::shared_ptr<IAgentAdapter> adapter = m_deps.attached ? m_deps.attached(workerID) : nullptr;
    if (!adapter)
        return {};
    auto host = std::dynamic_pointer_cast<terminal::TerminalFileHost>(adapter);
    if (!host)
        host = std::dynamic_pointer_cast<terminal::TerminalFileHost>(adapter->agent());
    return host ? host->listDirectory(path) : QList<TerminalTreeEntry>{};
}

void TerminalService::observeTerminals(TerminalObserver observer)
{
    m_observer = std::move(observer);
}

void TerminalService::changed() const
{
    if (m_observer.changed)
        m_observer.changed();
}

std::shared_ptr<ITerminalDriver> TerminalService::terminalDriver(WorkerID workerID, QString name)
{
    if (const auto worker = m_containerTerminals.constFind(workerID); worker != m_containerTerminals.cend()) {
        if (const auto found = worker->constFind(name); found != worker->cend())
            return found->driver;
    }
    if (name == TerminalReads::kMainSession)
        return ownDriver(workerID);
    return nullptr;
}

std::optional<QList<TerminalSession>> TerminalService::containerSessions(WorkerID workerID) const
{
    if (const auto found = m_containerSessions.constFind(workerID); found != m_containerSessions.cend())
        return *found;
    return std::nullopt;
}

QString TerminalService::capitalised(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("Agent");
    return name.left(1).toUpper() + name.mid(1);
}

std::optional<QString> TerminalService::refusal(const QString& name, const std::optional<QString>& command)
{
    const auto hasControl = [](const QString& text) { return std::any_of(text.begin(), text.end(), text::isControl); };
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    if (name.size() > kMaximumNameLength)
        return QStringLiteral("the name is longer than %1 characters").arg(kMaximumNameLength);
    if (hasControl(name))
        return QStringLiteral("the name holds a control character");
    if (command && command->size() > kMaximumCommandLength)
        return QStringLiteral("the command is longer than %1 characters").arg(kMaximumCommandLength);
    if (command && hasControl(*command))
        return QStringLiteral("the command holds a control character");
    return std::nullopt;
}

void TerminalService::seedMainTerminalSession(const WorkerID& workerID)
{
    if (m_containerSessions.contains(workerID) || !ownDriver(workerID))
        return;
    Worker listed;
    listed.id = workerID;
    if (m_deps.workers) {
        for (const Worker& worker : m_deps.workers()) {
            if (worker.id == workerID) {
                listed = worker;
                break;
            }
        }
    }
    m_containerSessions.insert(workerID, {TerminalReads::mainSession(listed)});
    changed();
}

QString TerminalService::nextShellTitle(const WorkerID& workerID) const
{
    return shellTitleAfter(m_containerSessions.value(workerID));
}

QString TerminalService::shellTitleAfter(const QList<TerminalSession>& sessions)
{
    static const QString kShell = QStringLiteral("Shell");
    qint64 highest = 0;
    for (const TerminalSession& session : sessions) {
        if (session.isAgent)
            continue;
        if (session.title == kShell) {
            highest = std::max<qint64>(highest, 1);
            continue;
        }
        if (!session.title.startsWith(kShell + u' '))
            continue;
        const QString rest = session.title.mid(kShell.size() + 1);
        // Decimal digits only: "Shell +3" or "Shell 0x3" are not shells of a number.
        if (rest.isEmpty() || !std::all_of(rest.begin(), rest.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        bool ok = false;
        const qint64 number = rest.toLongLong(&ok);
        if (ok)
            highest = std::max(highest, number);
    }
    const qint64 next = highest + 1;
    return next == 1 ? kShell : kShell + u' ' + QString::number(next);
}

bool TerminalService::addTerminalSurface(const WorkerID& workerID, const QString& name,
                                         terminal::PTYWorkerHandle::Launch launch, const QString& title, bool isAgent,
                                         std::optional<QString> localRoot, std::optional<QString> processMarker,
                                         std::optional<QString> adoptPane)
{
    if (m_containerTerminals.value(workerID).contains(name))
        return false;
    if (const std::optional<CorrandelPanes> panes = m_deps.places.corrandel ? m_deps.places.corrandel() : std::nullopt)
        return addCorrandelSurface(workerID, name, launch, title, isAgent, localRoot, processMarker, adoptPane, *panes);
    // Only a terminal-session server has panes to adopt.
    if (adoptPane)
        return false;
    auto handle = std::make_shared<terminal::PTYWorkerHandle>(m_deps.clock, workerID, name, AgentProvider::external,
                                                              title, std::move(launch), std::nullopt, localRoot);
    handle->setOnOutput(outputHandler(Route::extra, handle));
    handle->startTerminal();
    registerSurface(workerID, name, Extra{handle, handle}, title, isAgent);
    return true;
}

QCoro::Task<void> TerminalService::openWorkerTerminal(WorkerID workerID, QString name, std::optional<QString> command)
{
    if (const std::optional<QString> why = refusal(name, command)) {
        qCWarning(lcRuntime).noquote() << u"terminals: no terminal \u201c" + text::loggable(name) + u"\u201d opened for worker "
                                              + workerID.description() + u": " + *why;
        co_return;
    }
    const Key key{workerID, name};
    if (m_containerTerminals.value(workerID).contains(name) || m_opening.contains(key))
        co_return;
    qsizetype opened = m_containerTerminals.value(workerID).size();
    for (const Key& opening : std::as_const(m_opening))
        opened += opening.first == workerID ? 1 : 0;
    if (opened >= kMaximumExtraTerminals) {
        qCWarning(lcRuntime).noquote() << u"terminals: no terminal \u201c" + text::loggable(name) + u"\u201d opened for worker "
                                              + workerID.description()
                                              + QStringLiteral(": it has %1 extra terminals already").arg(opened);
        co_return;
    }
    // A worker in a box gets its extra terminals through the container engine.
    if (const std::optional<QString> box = m_deps.preview ? m_deps.preview->containerName(workerID) : std::nullopt) {
        openContainerTerminal(workerID, name, command, *box);
        co_return;
    }
    const std::shared_ptr<terminal::TerminalDriver> own = ownDriver(workerID);
    if (!own)
        co_return;
    const std::optional<QString> root = own->rootDirectory();
    if (!root)
        co_return;

    seedMainTerminalSession(workerID);
    const bool isAgent = command.has_value();
    const QString title = isAgent ? capitalised(*command) : nextShellTitle(workerID);
    std::optional<QString> shell = m_deps.shell ? m_deps.shell() : std::nullopt;
    const QString program = shell && !shell->isEmpty() ? *shell : kDefaultShell;

    m_opening.insert(key);
    const std::weak_ptr<TerminalService> self = weak_from_this();
    adapters::HostEnvironment& host = m_deps.host ? *m_deps.host : adapters::HostEnvironment::shared();
    adapters::Environment environment = co_await host.current();
    const std::shared_ptr<TerminalService> alive = self.lock();
    if (!alive)
        co_return;
    m_opening.remove(key);
    if (!environment.contains(QStringLiteral("TERM")))
        environment.insert(QStringLiteral("TERM"), kTerminalType);
    QStringList entries;
    for (auto entry = environment.cbegin(); entry != environment.cend(); ++entry)
        entries.append(entry.key() + u'=' + entry.value());
    prepareSignalEnvironment(entries, workerID, name, program, !isAgent);

    // The command stays one argument: the login shell replaces itself with it.
    const QStringList args = command && !command->isEmpty()
                                 ? QStringList{QStringLiteral("-ilc"), u"exec " + *command}
                                 : QStringList{QStringLiteral("-il")};
    const QString resolved = QFileInfo(*root).canonicalFilePath();
    terminal::PTYWorkerHandle::Launch launch{program, args, entries, resolved.isEmpty() ? *root : resolved};
    (void)addTerminalSurface(workerID, name, std::move(launch), title, isAgent, root,
                             extraterminals::processMarker(command, program));
}

QCoro::Task<void> TerminalService::boundedStop(std::shared_ptr<adapters::AgentAdapter> adapter)
{
    struct Race {
        QTimer timer;
        bool finished = false;
    };
    auto race = std::make_shared<Race>();
    race->timer.setSingleShot(true);
    m_tasks.launch(QStringLiteral("terminal stop"),
                   [](std::shared_ptr<adapters::AgentAdapter> stopping, std::weak_ptr<Race> waiting) -> QCoro::Task<void> {
                       try {
                           co_await stopping->stop();
                       } catch (const std::exception& error) {
                           qCWarning(lcRuntime).noquote()
                               << u"terminals: a terminal's stop failed: " + QString::fromUtf8(error.what());
                       }
                       if (const auto left = waiting.lock()) {
                           left->finished = true;
                           left->timer.start(0);
                       }
                   }(adapter, race));
    if (race->finished)
        co_return;
    race->timer.start(kStopBound);
    co_await qCoro(&race->timer, &QTimer::timeout);
    if (!race->finished)
        qCWarning(lcRuntime).noquote() << QStringLiteral("terminals: a terminal did not stop within %1 ms; it is forgotten")
                                              .arg(kStopBound.count());
}

QCoro::Task<void> TerminalService::closeWorkerTerminal(WorkerID workerID, QString name)
{
    if (name == TerminalReads::kMainSession) {
        co_await publishTerminalSessions(workerID);
        co_return;
    }
    const auto worker = m_containerTerminals.constFind(workerID);
    if (worker == m_containerTerminals.cend() || !worker->contains(name))
        co_return;
    const Extra extra = worker->value(name);
    const std::weak_ptr<TerminalService> self = weak_from_this();
    co_await boundedStop(extra.adapter);
    if (!self.lock())
        co_return;
    // A second close that ran meanwhile found it still listed and stopped it too; only the
    // first removal publishes.
    auto found = m_containerTerminals.find(workerID);
    if (found == m_containerTerminals.end() || found->value(name).driver != extra.driver)
        co_return;
    found->remove(name);
    forgetLanes(workerID, name);
    forgetSignals(workerID, name);
    if (const auto sessions = m_containerSessions.find(workerID); sessions != m_containerSessions.end())
        sessions->removeIf([&](const TerminalSession& session) { return session.id == name; });
    changed();
    co_await publishTerminalSessions(workerID);
}

QCoro::Task<void> TerminalService::closeContainerTerminals(WorkerID workerID)
{
    if (!m_containerTerminals.contains(workerID)) {
        // The worker's own terminal may have left signal state even without extra terminals.
        forgetSignals(workerID, std::nullopt);
        co_return;
    }
    const QMap<QString, Extra> terminals = m_containerTerminals.value(workerID);
    const std::weak_ptr<TerminalService> self = weak_from_this();
    for (const Extra& extra : terminals) {
        co_await boundedStop(extra.adapter);
        if (!self.lock())
            co_return;
    }
    m_containerTerminals.remove(workerID);
    m_containerSessions.remove(workerID);
    forgetLanes(workerID, std::nullopt);
    forgetSignals(workerID, std::nullopt);
    changed();
}

QCoro::Task<void> TerminalService::publishTerminalSessions(WorkerID workerID)
{
    if (!m_deps.broadcaster)
        co_return;
    co_await m_deps.broadcaster->broadcastTerminalSessions(workerID, m_containerSessions.value(workerID));
}

terminal::TerminalDriver::OutputHandler TerminalService::outputHandler(Route route,
                                                                       std::weak_ptr<terminal::TerminalDriver> driver)
{
    return [self = weak_from_this(), route, driver](const TerminalChunk& chunk) {
        const std::shared_ptr<TerminalService> service = self.lock();
        if (!service)
            return;
        if (QThread::currentThread() == service->m_tasks.thread()) {
            service->enqueue(route, driver, chunk);
            return;
        }
        // Queued invocations from one thread run in their order, so the chunks keep theirs.
        QMetaObject::invokeMethod(
            &service->m_tasks,
            [self, route, driver, chunk] {
                if (const auto owner = self.lock())
                    owner->enqueue(route, driver, chunk);
            },
            Qt::QueuedConnection);
    };
}

std::shared_ptr<TerminalService::Lane> TerminalService::laneFor(const TerminalChunk& chunk, Route route,
                                                                const std::weak_ptr<terminal::TerminalDriver>& driver)
{
    std::shared_ptr<Lane>& lane = m_lanes[chunk.workerID][chunk.sessionID];
    // A terminal of that name opened again gets a queue of its own.
    if (!lane || lane->driver.owner_before(driver) || driver.owner_before(lane->driver)) {
        lane = std::make_shared<Lane>();
        lane->route = route;
        lane->driver = driver;
    }
    return lane;
}

void TerminalService::enqueue(Route route, const std::weak_ptr<terminal::TerminalDriver>& driver, TerminalChunk chunk)
{
    const std::shared_ptr<Lane> lane = laneFor(chunk, route, driver);
    lane->bytes += chunk.data.size();
    lane->chunks.push_back(std::move(chunk));
    if (!lane->paused && lane->bytes > kPauseAboveBytes) {
        if (const auto paused = lane->driver.lock()) {
            lane->paused = true;
            paused->pauseOutput();
        }
    }
    if (lane->draining)
        return;
    lane->draining = true;
    m_tasks.launch(QStringLiteral("terminal output"), drain(weak_from_this(), lane));
}

QCoro::Task<void> TerminalService::drain(std::weak_ptr<TerminalService> self, std::shared_ptr<Lane> lane)
{
    while (!lane->chunks.empty()) {
        const std::shared_ptr<TerminalService> service = self.lock();
        if (!service)
            co_return;
        TerminalChunk chunk = lane->chunks.front();
        const qint64 size = chunk.data.size();
        switch (lane->route) {
        case Route::ownPTY:
            co_await service->deliverPTYTerminalChunk(std::move(chunk));
            break;
        case Route::ownPane:
            co_await service->deliverTerminalChunk(std::move(chunk));
            break;
        case Route::extra:
            co_await service->forwardTerminalOutput(std::move(chunk));
            break;
        case Route::reattached:
            co_await service->forwardReattachedTerminalOutput(std::move(chunk));
            break;
        }
        lane->chunks.pop_front();
        lane->bytes -= size;
        if (lane->paused && lane->bytes < kResumeBelowBytes) {
            lane->paused = false;
            if (const auto driver = lane->driver.lock())
                driver->resumeOutput();
        }
    }
    lane->draining = false;
}

QCoro::Task<void> TerminalService::deliver(TerminalChunk chunk, bool renewLease)
{
    const std::weak_ptr<TerminalService> self = weak_from_this();
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster;
    if (broadcaster) {
        try {
            co_await broadcaster->broadcastTerminalOutput(chunk);
        } catch (const std::exception& error) {
            qCDebug(lcRuntime).noquote() << u"terminals: output not sent: " + QString::fromUtf8(error.what());
        }
    }
    const std::shared_ptr<TerminalService> service = self.lock();
    if (!service)
        co_return;
    if (m_observer.output)
        m_observer.output(chunk);
    if (m_deps.preview)
        m_deps.preview->sniffPort(chunk.workerID, chunk.data);
    if (renewLease && m_deps.renewWorkspaceLease)
        co_await m_deps.renewWorkspaceLease(chunk.workerID);
}

QCoro::Task<void> TerminalService::deliverTerminalChunk(TerminalChunk chunk)
{
    return deliver(std::move(chunk), true);
}

QCoro::Task<void> TerminalService::deliverPTYTerminalChunk(TerminalChunk chunk)
{
    const std::weak_ptr<TerminalService> self = weak_from_this();
    co_await deliver(chunk, true);
    if (const std::shared_ptr<TerminalService> alive = self.lock())
        feedSignalTap(chunk);
}

QCoro::Task<void> TerminalService::forwardTerminalOutput(TerminalChunk chunk)
{
    const std::weak_ptr<TerminalService> self = weak_from_this();
    co_await deliver(chunk, false);
    if (const std::shared_ptr<TerminalService> alive = self.lock())
        feedSignalTap(chunk);
}

qint64 TerminalService::queuedBytes(const WorkerID& workerID, const QString& name) const
{
    const std::shared_ptr<Lane> lane = m_lanes.value(workerID).value(name);
    return lane ? lane->bytes : 0;
}

void TerminalService::forgetLanes(const WorkerID& workerID, const std::optional<QString>& name)
{
    if (!name) {
        m_lanes.remove(workerID);
        return;
    }
    if (const auto worker = m_lanes.find(workerID); worker != m_lanes.end()) {
        worker->remove(*name);
        if (worker->isEmpty())
            m_lanes.erase(worker);
    }
}

// ---------------------------------------------------------------------------------------
// Terminal signals

void TerminalService::setSignals(std::shared_ptr<TerminalSignals> signals)
{
    m_signals = std::move(signals);
}

QList<WorkerID> TerminalService::extraTerminalOwners(const QString& name) const
{
    QList<WorkerID> owners;
    for (auto worker = m_containerTerminals.cbegin(); worker != m_containerTerminals.cend(); ++worker) {
        if (worker->contains(name))
            owners.append(worker.key());
    }
    return owners;
}

void TerminalService::feedSignalTap(const TerminalChunk& chunk)
{
    if (m_signals)
        m_signals->feedSignalTap(chunk);
}

void TerminalService::forgetSignals(const WorkerID& workerID, const std::optional<QString>& name)
{
    if (m_signals)
        m_signals->forgetTerminalSignalState(workerID, name);
}

void TerminalService::prepareSignalEnvironment(QStringList& entries, const WorkerID& workerID, const QString& name,
                                               const QString& program, bool runsShell)
{
    if (!m_signals)
        return;
    std::optional<QStringList> environment = entries;
    m_signals->applyNotifyEnvironment(environment, workerID, name);
    if (runsShell)
        m_signals->applyShellIntegration(environment, program);
    entries = environment.value_or(entries);
}

} // namespace quillmar::runtime
