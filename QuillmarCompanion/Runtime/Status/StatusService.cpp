/*
 * Turns the runtime's run state, schedule ticks and remote boots into the texts and the status
 * snapshot that others read. Setters and edits go through tracked fields, whose callbacks emit the
 * matching signals. The texts and the snapshot are not cached: each call works them out again from
 * those fields and the bound ports. A broadcast builds a fresh snapshot and hands it to the
 * broadcaster, so state has to be changed before broadcasting.
 */
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <cmath>

namespace quillmar::runtime {

StatusService::StatusService(Deps deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_statusMessage([this] { Q_EMIT statusMessageChanged(); }),
      m_isRunning([this] { Q_EMIT isRunningChanged(); }, false),
      m_didStart([this] { Q_EMIT didStartChanged(); }, false),
      m_storageWarnings([this] { Q_EMIT storageWarningsChanged(); }),
      m_lastScheduleTickAt([this] { Q_EMIT lastScheduleTickAtChanged(); }),
      m_scheduleLoopRunning([this] { Q_EMIT scheduleLoopRunningChanged(); }, false),
      m_remoteBootsByName([this] { Q_EMIT remoteBootsByNameChanged(); })
{}

// The ports can be bound after construction through `ports()`; a name listed here still needs
// binding before the methods that use that port are called.
QStringList StatusService::unboundPorts() const
{
    return unboundNames(m_deps.listenState, m_deps.runtimeFacts, m_deps.broadcaster, m_deps.usageLedger);
}

void StatusService::addStorageWarning(const QString& warning)
{
    // A repeat returns before the edit, so it keeps its first position and starts no new change.
    if (m_storageWarnings->contains(warning))
        return;
    m_storageWarnings.edit([&](QStringList& warnings) { warnings.append(warning); });
}

QString StatusService::statusText() const
{
    // The port is asked first, so a bound port is shown even while `isRunning` is false.
    if (const auto port = m_deps.listenState->listeningPort())
        return u"Listening on port " + QString::number(*port);
    return isRunning() ? QStringLiteral("Starting\u2026") : QStringLiteral("Stopped");
}

QString StatusService::scheduleTickHealth() const
{
    const std::optional<Date>& last = lastScheduleTickAt();
    if (!last)
        return scheduleLoopRunning() ? QStringLiteral("starting\u2026") : QStringLiteral("not running");
    const double age = std::max(0.0, m_deps.basics.clock.now().unixSeconds() - last->unixSeconds());
    // Whole units are rounded down: 59.9 s gives "59s ago", 119 s gives "1m ago".
    const auto whole = static_cast<qint64>(std::floor(age));
    const QString ageText = whole < 60 ? QString::number(whole) + u"s ago" : QString::number(whole / 60) + u"m ago";
    // Compares the unrounded age: exactly 180 s still reads as ticking, while 180.5 s warns,
    // though both show "3m ago".
    if (age > kScheduleTickWarnAfter)
        return u"\u26a0\ufe0f last tick " + ageText + u" \u2014 schedules may not be firing";
    return u"ticking \u00b7 last " + ageText;
}

MacRuntimeStatus StatusService::macRuntimeStatus() const
{
    const IRuntimeFacts& facts = *m_deps.runtimeFacts;
    const auto complete = [](const std::optional<ContainerEngineStatus>& engine) {
        return engine && engine->kind && engine->executablePath;
    };
    MacRuntimeStatus status;
    status.sandboxedRuntimesEnabled = m_deps.basics.defaults.boolValue(kSandboxRuntimesEnabledKey.toString(), false);
    status.containerEngineRunning = facts.containerEngineRunning().value_or(false);
    const std::optional<ContainerEngineStatus> engine = facts.containerEngine();
    // An engine without a kind or executable path counts as not installed; with no engine
    // reported, the field keeps its default.
    if (engine)
        status.containerEngineInstalled = complete(engine);
    const bool dockerAvailable = facts.hasDockerBesideAppleContainer();
    status.dockerEngineAvailable = dockerAvailable;
    if (dockerAvailable)
        status.dockerEngineRunning = facts.dockerEngineRunning();
    status.browserCaptureEnabled = facts.captureIngressExists();
    if (facts.agentImageBuildInProgress())
        status.imageBuildInProgress = true;
    status.cloudRuntimeConnected = facts.cloudRuntimeConnected();
    // The map is ordered by worker name, so the boots are listed in that order.
    if (!remoteBootsByName().isEmpty())
        status.remoteBoots = remoteBootsByName().values();
    return status;
}

QCoro::Task<void> StatusService::clearRemoteBoot(QString workerName)
{
    if (!remoteBootsByName().contains(workerName))
        co_return;
    // Removed before the broadcast, since the snapshot reads this map and would otherwise still
    // carry the boot.
    m_remoteBootsByName.edit([&](RemoteBoots& boots) { boots.remove(workerName); });
    co_await broadcastRuntimeStatus();
}

QCoro::Task<void> StatusService::broadcastRuntimeStatus()
{
    MacRuntimeStatus status = macRuntimeStatus();
    co_await m_deps.broadcaster->broadcastRuntimeStatus(std::move(status));
}

QCoro::Task<UsageRollups> StatusService::usageRollups()
{
    std::optional<UsageRollups> rollups = co_await m_deps.usageLedger->rollupsBySolution();
    co_return rollups.value_or(UsageRollups{});
}

} // namespace quillmar::runtime

#include "moc_StatusService.cpp"
