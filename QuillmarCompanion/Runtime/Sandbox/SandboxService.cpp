#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "adapters/Sandbox/ContainerRuntime.h"
#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "adapters/Sandbox/LocalContainerBackend.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "models/Foundation/UserDefaults.h"

namespace quillmar::runtime {

namespace {

std::optional<sandbox::ContainerEngineStatus> usable(const sandbox::ContainerEngineStatus& status)
{
    if (status.isAvailable())
        return status;
    return std::nullopt;
}

std::optional<ContainerEngineKind> kindOf(const std::optional<sandbox::ContainerEngine>& engine)
{
    if (!engine)
        return std::nullopt;
    switch (*engine) {
    case sandbox::ContainerEngine::appleContainer:
        return ContainerEngineKind::appleContainer;
    case sandbox::ContainerEngine::docker:
        return ContainerEngineKind::docker;
    case sandbox::ContainerEngine::colima:
        return ContainerEngineKind::colima;
    }
    return std::nullopt;
}

std::optional<ContainerEngineStatus> factOf(const std::optional<sandbox::ContainerEngineStatus>& status)
{
    if (!status)
        return std::nullopt;
    return ContainerEngineStatus{kindOf(status->engine), status->executablePath};
}

QString reasonOf(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// The worker's own tests: idle, no task, not finished, last heard from before the cutoff.
bool idleLongEnough(const Worker& worker, Date cutoff)
{
    if (worker.status != WorkerStatus::idle || worker.currentTaskID || worker.isFinished())
        return false;
    // The last event strictly before the cutoff; a worker never heard from is never parked.
    return worker.lastEventAt && *worker.lastEventAt < cutoff;
}

bool awaitsApproval(const WorkerID& worker, const QList<ApprovalRequest>& pending)
{
    return std::any_of(pending.cbegin(), pending.cend(),
                       [&](const ApprovalRequest& request) { return request.workerID == worker; });
}

} // namespace

SandboxService::SandboxService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

std::optional<sandbox::ContainerEngineStatus> SandboxService::engineProvider(sandbox::ContainerEngine kind) const
{
    if (kind != sandbox::ContainerEngine::appleContainer && dockerEngine())
        return dockerEngine();
    return containerEngine();
}

PlacementFacts SandboxService::placementFacts() const
{
    PlacementFacts facts;
    const std::optional<sandbox::ContainerEngineStatus>& engine = containerEngine();
    facts.appleContainerInstalled =
        engine && engine->isAvailable() && engine->engine == sandbox::ContainerEngine::appleContainer;
    if (facts.appleContainerInstalled)
        facts.appleContainerRunning = containerEngineRunning();
    facts.dockerInstalled = dockerEngine() && dockerEngine()->isAvailable();
    facts.dockerRunning = dockerEngineRunning();
    facts.sandboxedRuntimesEnabled =
        m_deps.basics && m_deps.basics->defaults.boolValue(kSandboxRuntimesEnabledKey.toString(), false);
    facts.ingestReady = false;
    return facts;
}

QCoro::Task<void> SandboxService::redetectContainerEngines()
{
    QPointer<SandboxService> self(this);
    const process::CommandRunner runner = m_deps.runner;
    const QStringList folders = m_deps.searchFolders.value_or(sandbox::ContainerRuntime::searchDirectories());
    const sandbox::ContainerRuntime::LocalEngines found = co_await sandbox::ContainerRuntime::detectEngines(runner, folders);
    if (!self)
        co_return;
    std::optional<sandbox::ContainerEngineStatus> engine = usable(found.apple);
    if (!engine)
        engine = usable(found.docker);
    const std::optional<sandbox::ContainerEngineStatus> docker = usable(found.docker);
    setContainerEngine(engine);
    setDockerEngine(docker);

    std::optional<bool> running;
    if (engine) {
        const sandbox::ContainerEngineStatus probed = *engine;
        running = co_await sandbox::ContainerRuntime::isEngineRunning(probed, runner);
        if (!self)
            co_return;
    }
    m_containerEngineRunning.set(running);
    std::optional<bool> dockerRunning;
    if (docker && docker == engine) {
        dockerRunning = running;
    } else if (docker) {
        const sandbox::ContainerEngineStatus probed = *docker;
        dockerRunning = co_await sandbox::ContainerRuntime::isEngineRunning(probed, runner);
        if (!self)
            co_return;
    }
    m_dockerEngineRunning.set(dockerRunning);
}

void SandboxService::addParkedContainer(const QString& name)
{
    if (!m_parked->contains(name))
        m_parked.edit([&](QSet<QString>& parked) { parked.insert(name); });
}

void SandboxService::removeParkedContainer(const QString& name)
{
    if (m_parked->contains(name))
        m_parked.edit([&](QSet<QString>& parked) { parked.remove(name); });
}

std::optional<sandbox::ContainerEngineStatus> SandboxService::engineForPlacement(const std::optional<QString>& backend) const
{
    const std::optional<sandbox::ContainerEngine> kind = sandbox::LocalContainerBackend::engine(backend);
    if (!kind)
        return std::nullopt;
    const std::optional<sandbox::ContainerEngineStatus> status = engineProvider(*kind);
    if (!status || !status->isAvailable())
        return std::nullopt;
    return status;
}

std::optional<double> SandboxService::idleTimeToLive() const
{
    if (!m_deps.basics)
        return std::nullopt;
    const UserDefaults& defaults = m_deps.basics->defaults;
    const double seconds = defaults.doubleValue(kContainerIdleTTLKey.toString(), 0);
    // A setting that is no finite positive number turns parking off, as a missing one does.
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return seconds;
}

QCoro::Task<void> SandboxService::sweepIdleContainers()
{
    QPointer<SandboxService> self(this);
    const std::optional<double> ttl = idleTimeToLive();
    if (!ttl)
        co_return;
    // The primary engine must be known, even for workers the Docker engine runs.
    if (!containerEngine() || !containerEngine()->isAvailable())
        co_return;
    const Date cutoff = Date::fromUnixSeconds(m_deps.basics->clock.now().unixSeconds() - *ttl);
    const QList<Worker> workers = m_deps.fleet->directory().workers();
    for (const Worker& worker : workers) {
        if (!self)
            co_return;
        const std::optional<sandbox::ContainerEngineStatus> status = engineForPlacement(worker.backend());
        if (!status)
            continue;
        const QList<ApprovalRequest> pending = m_deps.approvals->pendingApprovals();
        const QString name = worker.containerName();
        if (!idleLongEnough(worker, cutoff) || parkedContainers().contains(name)
            || awaitsApproval(worker.id, pending))
            continue;
        // Parked before the stop is issued: a census taken meanwhile counts it as present.
        addParkedContainer(name);
        const sandbox::ContainerRuntimeProvider provider(*status, m_deps.runner);
        try {
            co_await provider.stopWorker(name);
            qCInfo(lcRuntime).noquote() << u"idle-park: stopped idle container " + name + u" to free RAM";
        } catch (const std::exception& error) {
            if (self)
                self->removeParkedContainer(name);
            qCCritical(lcRuntime).noquote() << u"idle-park: stop failed for " + name + u": " + reasonOf(error);
        }
    }
}

QSet<QString> SandboxService::protectedContainerNames() const
{
    QSet<QString> names = parkedContainers();
    for (auto it = m_pendingSandboxNames.cbegin(); it != m_pendingSandboxNames.cend(); ++it)
        names.insert(it.key());
    return names;
}

QCoro::Task<ContainerCensus> SandboxService::containerCensus(std::chrono::milliseconds probeLimit)
{
    QPointer<SandboxService> self(this);
    ContainerCensus census;
    // Sampled on both sides of the listings: a box parked or created meanwhile is present.
    census.protectedNames = protectedContainerNames();
    const double limit = std::chrono::duration<double>(probeLimit).count();
    QSet<QString> answered;
    QList<sandbox::ContainerEngineStatus> engines;
    for (const std::optional<sandbox::ContainerEngineStatus>& status : {containerEngine(), dockerEngine()}) {
        if (status && status->isAvailable() && !engines.contains(*status))
            engines << *status;
    }
    const process::CommandRunner runner = m_deps.runner;
    for (const sandbox::ContainerEngineStatus& status : engines) {
        const sandbox::ContainerRuntimeProvider provider(status, runner);
        const std::optional<QList<sandbox::ContainerListEntry>> listed =
            co_await provider.listWorkersIfAvailable(QString(), limit);
        if (!self)
            co_return census;
        if (!listed) {
            qCInfo(lcRuntime).noquote() << u"census: the engine at " + *status.executablePath
                    + u" did not answer its listing; its workers are left unchecked";
            continue;
        }
        answered.insert(*status.executablePath);
        if (!census.runningNames)
            census.runningNames.emplace();
        for (const sandbox::ContainerListEntry& entry : *listed) {
            if (entry.state == u"running")
                census.runningNames->insert(entry.name);
        }
    }
    if (m_deps.fleet.isBound()) {
        for (const Worker& worker : m_deps.fleet->directory().workers()) {
            if (worker.isFinished())
                continue;
            const std::optional<sandbox::ContainerEngine> kind = sandbox::LocalContainerBackend::engine(worker.backend());
            const std::optional<sandbox::ContainerEngineStatus> status = kind ? engineProvider(*kind) : std::nullopt;
            const bool checked = status && status->executablePath && answered.contains(*status->executablePath);
            (checked ? census.checkedNames : census.uncheckedNames).insert(worker.containerName());
        }
    }
    census.protectedNames.unite(protectedContainerNames());
    co_return census;
}

QCoro::Task<bool> SandboxService::isBoxAlive(Worker worker)
{
    if (!worker.metadata || !worker.metadata->contains(QStringLiteral("containerName")))
        co_return false;
    if (!sandbox::LocalContainerBackend::isLocalPlacement(worker.backend()))
        co_return true;
    const QString name = worker.containerName();
    const ContainerCensus census = co_await containerCensus();
    // No engine answered: nothing shows the box gone.
    if (!census.runningNames)
        co_return true;
    co_return census.runningNames->contains(name) || census.protectedNames.contains(name);
}

QCoro::Task<void> SandboxService::wakeIfParked(WorkerID worker)
{
    QPointer<SandboxService> self(this);
    if (!m_deps.basics)
        co_return;
    const QList<Worker>& workers = m_deps.fleet->directory().workers();
    const auto found = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == worker; });
    if (found == workers.cend())
        co_return;
    const QString name = found->containerName();
    if (!parkedContainers().contains(name))
        co_return;
    // Without a usable engine the name stays parked, for the next call to try again.
    const std::optional<sandbox::ContainerEngineStatus> status = engineForPlacement(found->backend());
    if (!status)
        co_return;
    const Clock& clock = m_deps.basics->clock;
    const sandbox::ContainerRuntimeProvider provider(*status, m_deps.runner);
    try {
        co_await provider.resumeWorker(name);
    } catch (const std::exception& error) {
        qCCritical(lcRuntime).noquote() << u"idle-park: wake failed for " + name + u": " + reasonOf(error);
        co_return;
    }
    if (!self)
        co_return;
    removeParkedContainer(name);
    qCInfo(lcRuntime).noquote() << u"idle-park: woke container " + name;
    try {
        co_await async::sleepFor(clock, kWakeSettle);
    } catch (const std::exception&) {
        // An interrupted wait counts as waited.
    }
}

std::optional<ContainerEngineStatus> ForwardedRuntimeFacts::containerEngine() const
{
    return m_sandbox ? factOf(m_sandbox->containerEngine()) : std::nullopt;
}

std::optional<bool> ForwardedRuntimeFacts::containerEngineRunning() const
{
    return m_sandbox ? m_sandbox->containerEngineRunning() : std::nullopt;
}

std::optional<ContainerEngineStatus> ForwardedRuntimeFacts::dockerEngine() const
{
    return m_sandbox ? factOf(m_sandbox->dockerEngine()) : std::nullopt;
}

std::optional<bool> ForwardedRuntimeFacts::dockerEngineRunning() const
{
    return m_sandbox ? m_sandbox->dockerEngineRunning() : std::nullopt;
}

QCoro::Task<void> SandboxStartupSteps::redetectContainerEngines()
{
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->redetectContainerEngines();
}

} // namespace quillmar::runtime
