/*
 * Chooses where a worker runs and words the reason when the stated place can't be used. decide
 * works from facts and health records already held; a remote choice goes through
 * preferredRemoteHost and is then judged by its health. Every refusal ends in thisMacBecause, as
 * does fallbackToThisMac after a host has failed to start a worker, so all fallbacks have the same
 * shape. Pings and health passes are handed to the launch function and affect later decisions, not
 * the current one.
 */
#include "QuillmarCompanion/Runtime/Support/Placement.h"
#include "QuillmarCompanion/Runtime/Support/PlaceHelpers.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/Worker.h"

namespace quillmar::runtime {

namespace {

// A task that holds the host registry only weakly until it starts its work.
QCoro::Task<void> pingHost(std::weak_ptr<IRuntimeHosts> registry, VerifiedRuntimeHost host)
{
    // From here the task's own reference keeps the registry alive until the ping is over. The host
    // came by value, so it doesn't depend on the caller's object.
    const std::shared_ptr<IRuntimeHosts> hosts = registry.lock();
    if (!hosts)
        co_return;
    co_await hosts->ping(std::move(host));
}

QCoro::Task<void> refreshHealth(std::weak_ptr<IRuntimeHosts> registry, Date now)
{
    const std::shared_ptr<IRuntimeHosts> hosts = registry.lock();
    if (!hosts)
        co_return;
    co_await hosts->refreshHealthIfDue(now);
}

} // namespace

Placement::Placement(Deps deps) : m_deps(std::move(deps)) {}

// The reason is a clause without a final period, because the note adds one: "Docker isn't running
// on this computer" becomes "Starting a worker on this computer — Docker isn't running on this
// computer." The note is built before the reason is moved into fallbackReason; initializers run in
// that order. The stated preference is kept, so a summary can show it beside the place used.
RuntimePlace Placement::thisMacBecause(RuntimePreference stated, QString reason)
{
    return RuntimePlace{
        .host = std::nullopt,
        .localEngine = ContainerEngineKind::appleContainer,
        .stated = std::move(stated),
        .startingNote = u"Starting a worker on this computer \u2014 " + reason + u'.',
        .fallbackReason = std::move(reason),
    };
}

RuntimeHostStatus Placement::statusOf(const QString& hostName) const
{
    const std::optional<RuntimeHostHealth> health = m_deps.hosts->health(hostName);
    // A host without a record counts as stale, not unreachable, so it can still be chosen before
    // its first check.
    if (!health)
        return RuntimeHostStatus::stale;
    return health->status(m_deps.clock.now(), kHealthWindow);
}

void Placement::checkInBackground(const VerifiedRuntimeHost& host)
{
    QCoro::Task<void> task = pingHost(m_deps.hosts, host);
    if (m_deps.launch)
        m_deps.launch(QStringLiteral("host check"), std::move(task));
}

RuntimePlace Placement::decide(const RuntimePreference& stated)
{
    switch (stated.kind()) {
    case RuntimePreference::Kind::dockerContainer: {
        const std::optional<ContainerEngineStatus> docker = m_deps.facts->dockerEngine();
        // An engine record that lacks its kind or its executable is treated like no Docker at all.
        if (!docker || !docker->kind || !docker->executablePath)
            return thisMacBecause(stated, QStringLiteral("Docker isn't installed on this computer"));
        // Not determined yet counts as running.
        if (!m_deps.facts->dockerEngineRunning().value_or(true))
            return thisMacBecause(stated, QStringLiteral("Docker isn't running on this computer"));
        return RuntimePlace{
            .host = std::nullopt,
            .localEngine = ContainerEngineKind::docker,
            .stated = stated,
            .startingNote = QStringLiteral("Starting a worker in Docker on this computer\u2026"),
            .fallbackReason = std::nullopt,
        };
    }
    case RuntimePreference::Kind::cloud: {
        std::optional<QString> serverID = stated.serverID();
        // An empty ID means that no server was named. Clearing it here lets the refusal below
        // choose between naming the server and saying that no machine is connected.
        if (serverID && serverID->isEmpty())
            serverID.reset();
        const std::optional<VerifiedRuntimeHost> host = preferredRemoteHost(serverID);
        if (!host) {
            if (serverID)
                return thisMacBecause(stated, *serverID + u" isn't set up on this computer");
            return thisMacBecause(stated, QStringLiteral("no remote machine is connected to this computer"));
        }
        const std::optional<RuntimeHostHealth> health = m_deps.hosts->health(host->name());
        // One instant serves both the status and the age in the sentence, so the two can't
        // disagree.
        const Date now = m_deps.clock.now();
        const RuntimeHostStatus status = health ? health->status(now, kHealthWindow) : RuntimeHostStatus::stale;
        // A stale host is checked but still used for this start; only an unreachable one is passed
        // over below.
        if (status != RuntimeHostStatus::healthy)
            checkInBackground(*host);
        if (status == RuntimeHostStatus::unreachable) {
            // The record exists here: without one the status is stale, so unreachable can only
            // have come from health itself.
            const QString when = health->lastFailure ? RuntimeHostHealth::relativeAge(*health->lastFailure, now)
                                                     : QStringLiteral("recently");
            return thisMacBecause(stated, host->name() + u" didn't answer " + when);
        }
        return RuntimePlace{
            .host = host,
            .localEngine = ContainerEngineKind::appleContainer,
            .stated = stated,
            .startingNote = u"Starting a worker on " + host->name() + u'\u2026',
            .fallbackReason = std::nullopt,
        };
    }
    // These kinds need no lookup and leave every other member of the place at its default. They
    // are listed without a default label so that a compiler can warn when a new kind is added.
    case RuntimePreference::Kind::automatic:
    case RuntimePreference::Kind::mac:
    case RuntimePreference::Kind::container:
    case RuntimePreference::Kind::existingWorker:
        break;
    }
    return RuntimePlace{.stated = stated};
}

std::optional<VerifiedRuntimeHost> Placement::preferredRemoteHost(const std::optional<QString>& serverID) const
{
    // A named host is taken or refused as it stands; another machine is never put in its place.
    if (serverID && !serverID->isEmpty())
        return m_deps.hosts->launchTarget(*serverID);
    const QList<VerifiedRuntimeHost> ready = m_deps.hosts->workerReadyHosts();
    for (const VerifiedRuntimeHost& host : ready) {
        if (statusOf(host.name()) != RuntimeHostStatus::unreachable)
            return host;
    }
    if (ready.isEmpty())
        return std::nullopt;
    // With every host unreachable the first is still returned, so that decide can start a check of
    // it and name it in the fallback sentence. With A unreachable and B stale the loop returns B;
    // with both unreachable this returns A.
    return ready.first();
}

void Placement::noteHostAgentCounts(const QList<Worker>& workers)
{
    QHash<QString, qint64> counts;
    for (const Worker& worker : workers) {
        // Workers without a runtime host are left out. Two workers on one host and one on this
        // computer give a single entry with the count 2.
        if (const std::optional<QString> host = worker.runtimeHostID())
            ++counts[*host];
    }
    const Date now = m_deps.clock.now();
    m_deps.hosts->recordAgentCounts(counts, now);
    // The counts are recorded before the health pass is started, and both carry the same time.
    QCoro::Task<void> task = refreshHealth(m_deps.hosts, now);
    if (m_deps.launch)
        m_deps.launch(QStringLiteral("host health pass"), std::move(task));
}

sandbox::ContainerEngine placehelpers::sandboxEngine(ContainerEngineKind kind)
{
    switch (kind) {
    case ContainerEngineKind::docker:
        return sandbox::ContainerEngine::docker;
    case ContainerEngineKind::colima:
        return sandbox::ContainerEngine::colima;
    case ContainerEngineKind::appleContainer:
        break;
    }
    // The Apple engine leaves the switch to arrive here, which also gives a value outside the
    // listed kinds a defined result.
    return sandbox::ContainerEngine::appleContainer;
}

double placehelpers::secondsSince(const Clock& clock, std::chrono::nanoseconds start)
{
    // The start must come from the same clock's continuousNow, or the difference means nothing.
    // Fractions are kept: 1,500,000,000 nanoseconds give 1.5.
    return std::chrono::duration<double>(clock.continuousNow() - start).count();
}

RuntimePreference Placement::runtime(const RuntimePlace& place)
{
    // The host is tested first because a remote place also carries appleContainer as its local
    // engine, and would otherwise be reported as a local container.
    if (place.host)
        return RuntimePreference::cloud(place.host->name());
    if (place.localEngine == ContainerEngineKind::appleContainer)
        return RuntimePreference::container();
    return RuntimePreference::dockerContainer();
}

ExecutionSummary Placement::executionSummary(const RuntimePlace& place, std::optional<double> launchLatency,
                                             WorkspaceSource workspaceSource)
{
    // After a fallback the two runtimes differ: a stated cloud that ended on this computer gives
    // container as runtime, cloud as statedRuntime, and the reason beside them.
    return ExecutionSummary{
        .runtime = runtime(place),
        .statedRuntime = place.stated,
        .fallbackReason = place.fallbackReason,
        .launchLatency = launchLatency,
        .workspaceSource = place.host ? WorkspaceSource::containerLayer : workspaceSource,
    };
}

RuntimePlace Placement::fallbackToThisMac(const RuntimePlace& place, const VerifiedRuntimeHost& host,
                                          const std::optional<QString>& clause)
{
    // The clause follows a colon and gets its period from thisMacBecause, so it should bring none.
    // A host "alpha" with the clause "its disk is full" gives "alpha didn't take it: its disk is
    // full".
    if (clause)
        return thisMacBecause(place.stated, host.name() + u" didn't take it: " + *clause);
    return thisMacBecause(place.stated, host.name() + u" couldn't start a worker");
}

} // namespace quillmar::runtime
