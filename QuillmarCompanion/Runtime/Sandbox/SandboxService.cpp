/*
 * Finds the container engines on the machine, starts and stops them, and looks after the boxes
 * that workers run in. A refresh probes the engines and fills two slots, the container engine and
 * the Docker family, which placement, parking, census and janitors then read. Overlapping probes
 * are ordered by tickets, and overlapping starts, switch flips and orphan passes by flags and
 * counters whose waiters share one wakeup signal. Parked, pending and build-holder names are kept
 * here so that the cleaning passes spare those boxes. The small classes at the end forward calls
 * to the service and do nothing once it is gone.
 */
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxGateways.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IBoxSupervision.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/NextSignal.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/WorkspaceLiveness.h"

#include "adapters/Sandbox/ContainerRuntime.h"
#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "adapters/Sandbox/LocalContainerBackend.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/RegularFile.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace quillmar::runtime {

namespace {

// Turns an unavailable status into an empty optional, so that the refresh can fall back from one
// engine to the next with a plain null test.
std::optional<sandbox::ContainerEngineStatus> usable(const sandbox::ContainerEngineStatus& status)
{
    if (status.isAvailable())
        return status;
    return std::nullopt;
}

// Maps the adapter's engine enum to the runtime's own. The switch has no default, so a value
// outside the three cases falls through to the empty result, the same answer as for no engine.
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

// A status without an engine still gives a fact, with an empty kind beside its path; only a
// missing status gives no fact at all.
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

// After the probe limit the run is cancelled; the runner's own limit, later by this much, is
// only a backstop, so a hung probe ends as a failed run (unknown) and not as a timed-out exit
// code that would read as "not running".
constexpr std::chrono::seconds kProbeBackstop{5};

// Runs a command under a timer that cancels it. The parameters are taken by value because a
// coroutine's frame outlives the caller's temporaries. With a limit of 10 s, a timeout of 30 is
// cut at 10 s with the runner's own limit at 15 s, a timeout of 2 is cut at 2 s with 7 s behind
// it, and a timeout of 0 takes the full 10 s.
QCoro::Task<process::CommandResult> boundedRun(process::CommandRunner inner, std::chrono::milliseconds limit,
                                               QString executable, QStringList arguments, double timeout,
                                               process::CommandOptions options, async::CancellationToken caller)
{
    // A run asked for without a limit of its own gets the probe limit.
    const auto asked = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    // The floor of 1 ms matters for tiny timeouts: 0.0004 s is truncated to 0 ms by the cast above
    // and would otherwise give the timer no time at all.
    const std::chrono::milliseconds bound =
        std::max(std::chrono::milliseconds(1), timeout > 0 ? std::min(asked, limit) : limit);
    const async::CancellationSource stop(caller);
    // The timer lives in the coroutine's frame, so it is destroyed with it and cannot fire after
    // the run has ended. It needs the thread's event loop, which turns while the run is awaited.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [stop] { stop.cancel(); });
    timer.start(bound);
    const double backstop = std::chrono::duration<double>(bound + kProbeBackstop).count();
    co_return co_await inner.run(std::move(executable), std::move(arguments), backstop, std::move(options),
                                 stop.token());
}

// Holding the shared pointer by value keeps the emitter alive through the wait even when the
// service is destroyed meanwhile. One signal serves starts, switch flips and orphan passes alike,
// so a waiter must test its own condition again after each wakeup.
QCoro::Task<void> nextWakeup(std::shared_ptr<SandboxWakeups> wakeups)
{
    co_await async::nextSignal(wakeups.get(), &SandboxWakeups::changed);
}

// Log text for one engine: "none" without an engine, otherwise its display name followed by
// "running", "stopped" or, when the probe gave no answer, "unknown".
QString enginePicture(const std::optional<sandbox::ContainerEngineStatus>& engine, const std::optional<bool>& running)
{
    if (!engine || !engine->engine)
        return QStringLiteral("none");
    return sandbox::container_engine::displayName(*engine->engine) + u' '
           + (running ? (*running ? QStringLiteral("running") : QStringLiteral("stopped")) : QStringLiteral("unknown"));
}

} // namespace

// The probe runner is built from m_deps, so m_deps must stay declared before m_probeRunner in the
// class: members are initialised in the order of declaration. The lambda copies the runner and the
// limit and does not capture this, so copies of the probe runner stay usable after the service has
// ended.
SandboxService::SandboxService(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)),
      m_probeRunner(sandbox::ContainerRuntime::sharingStatusChecks(process::CommandRunner(
          process::CommandRunner::OptionsRunFunction([inner = m_deps.runner, limit = m_deps.probeLimit](
                                                         QString executable, QStringList arguments, double timeout,
                                                         process::CommandOptions options,
                                                         async::CancellationToken cancellation) {
              return boundedRun(inner, limit, std::move(executable), std::move(arguments), timeout, std::move(options),
                                std::move(cancellation));
          }))))
{
}

SandboxService::~SandboxService()
{
    // Callers still waiting for a run of this service go on, and find it gone.
    Q_EMIT m_wakeups->changed();
}

// Names the dependencies that have not been set; an empty list means all that are checked here are
// there. The pending session is tested on its own and its name added by hand.
QStringList SandboxService::unboundPorts() const
{
    QStringList names = unboundNames(m_deps.fleet, m_deps.approvals, m_deps.broadcaster, m_deps.status,
                                     m_deps.gateways, m_deps.identity, m_deps.supervision, m_deps.stores,
                                     m_deps.launch, m_deps.knowledge, m_deps.knowledgeStores,
                                     m_deps.knowledgeStaging, m_deps.curation);
    if (!m_deps.pendingSession)
        names.append(QStringLiteral("SandboxService.pendingSession"));
    return names;
}

// Missing settings and a missing key both read as off.
bool SandboxService::sandboxesEnabled() const
{
    return m_deps.basics && m_deps.basics->defaults.boolValue(kSandboxRuntimesEnabledKey.toString(), false);
}

process::CommandRunner SandboxService::probeRunner() const
{
    return m_probeRunner;
}

// Decides whether the results of a probe may still be stored. The ticket is taken before the
// probing starts, so a higher one means fresher knowledge. If a refresh holds ticket 4 and a start
// holds 5, and 5 writes first, then 4 is dropped when it ends. The caller must write straight
// after a true answer, with no wait between, or another writer could slip in.
bool SandboxService::mayWritePicture(quint64 ticket, const QString& what)
{
    if (ticket < m_pictureWritten) {
        qCDebug(lcRuntime).noquote() << u"engines: " + what
                + u" begun before the last change of the engine picture ended after it; its results are dropped";
        return false;
    }
    m_pictureWritten = ticket;
    return true;
}

void SandboxService::setEngineStatusLine(QString line)
{
    m_deps.status->setStatusMessage(std::move(line));
}

// Docker and Colima requests get the Docker slot when it is filled. Everything else gets the
// container engine slot, whatever kind is in it: with Docker alone on the machine, a request for
// appleContainer yields the Docker status.
std::optional<sandbox::ContainerEngineStatus> SandboxService::engineProvider(sandbox::ContainerEngine kind) const
{
    if (kind != sandbox::ContainerEngine::appleContainer && dockerEngine())
        return dockerEngine();
    return containerEngine();
}

// Gathers what is known at this moment without probing anything. A running flag that is empty
// means unknown, not stopped.
PlacementFacts SandboxService::placementFacts() const
{
    PlacementFacts facts;
    const std::optional<sandbox::ContainerEngineStatus>& engine = containerEngine();
    // The container engine slot can hold a Docker engine when there is no Apple one, so the kind
    // is compared as well as the availability.
    facts.appleContainerInstalled =
        engine && engine->isAvailable() && engine->engine == sandbox::ContainerEngine::appleContainer;
    if (facts.appleContainerInstalled)
        facts.appleContainerRunning = containerEngineRunning();
    facts.dockerInstalled = dockerEngine() && dockerEngine()->isAvailable();
    if (facts.dockerInstalled)
        facts.dockerEngineName = dockerEngine()->displayName();
    facts.dockerRunning = dockerEngineRunning();
    facts.sandboxedRuntimesEnabled = sandboxesEnabled();
    // A token of white space alone is no token a box could present.
    facts.ingestReady = m_deps.gateways.isBound() && m_deps.gateways->ingestHostURL()
                        && !m_deps.gateways->ingestToken().trimmed().isEmpty();
    return facts;
}

// With Docker alone, both slots hold the same engine and the answer is false; the kind test on the
// container engine slot makes that difference.
bool SandboxService::hasDockerBesideAppleContainer() const
{
    const std::optional<sandbox::ContainerEngineStatus>& engine = containerEngine();
    return engine && engine->engine == sandbox::ContainerEngine::appleContainer && dockerEngine()
           && dockerEngine()->isAvailable();
}

// Detects the engines, asks the ones not yet answered whether they run, then stores the whole
// picture and broadcasts it. Nothing is stored before the last probe has ended, so a refresh that
// is overtaken leaves the newer picture whole.
QCoro::Task<void> SandboxService::refreshContainerEngines()
{
    // The service can be destroyed during any co_await. The QPointer, a local of the frame, turns
    // null then, so it is tested after a wait before a member is touched. The other coroutines
    // here follow the same pattern.
    QPointer<SandboxService> self(this);
    // Taken before the first wait, so the ticket tells when the probing began and not when it
    // ended.
    const quint64 ticket = takePictureTicket();
    const process::CommandRunner runner = probeRunner();
    const QStringList folders = m_deps.searchFolders.value_or(sandbox::ContainerRuntime::searchDirectories());
    const sandbox::ContainerRuntime::EngineDetection found =
        co_await sandbox::ContainerRuntime::detectEnginesWithAnswers(runner, folders);
    if (!self)
        co_return;
    // Apple's engine is preferred for the container engine slot; Docker fills it only when Apple's
    // is not available. With Docker alone, both slots end up with the same status.
    std::optional<sandbox::ContainerEngineStatus> engine = usable(found.engines.apple);
    if (!engine)
        engine = usable(found.engines.docker);
    const std::optional<sandbox::ContainerEngineStatus> docker = usable(found.engines.docker);

    // The container engine first, then the Docker family unless it is the same engine; an
    // engine the detection has just asked is not asked again, its answer stands.
    std::optional<bool> running;
    // The pointer leads into "found", a local of this frame, and stays valid for as long as the
    // branch needs it.
    if (const sandbox::ContainerRuntime::EngineAnswer* known = engine ? found.answerFor(*engine) : nullptr) {
        running = known->running;
    } else if (engine) {
        const sandbox::ContainerEngineStatus probed = *engine;
        running = co_await sandbox::ContainerRuntime::isEngineRunning(probed, runner);
        if (!self)
            co_return;
    }
    std::optional<bool> dockerRunning;
    // One engine in both slots is probed once and its answer copied, so the two flags cannot
    // disagree.
    if (docker && docker == engine) {
        dockerRunning = running;
    } else if (const sandbox::ContainerRuntime::EngineAnswer* known = docker ? found.answerFor(*docker) : nullptr) {
        dockerRunning = known->running;
    } else if (docker) {
        const sandbox::ContainerEngineStatus probed = *docker;
        dockerRunning = co_await sandbox::ContainerRuntime::isEngineRunning(probed, runner);
        if (!self)
            co_return;
    }
    if (!mayWritePicture(ticket, QStringLiteral("a refresh")))
        co_return;
    // The four writes follow each other without a co_await, so no other coroutine on this thread
    // can run between them because of a suspension here.
    setContainerEngine(engine);
    setDockerEngine(docker);
    m_containerEngineRunning.set(running);
    m_dockerEngineRunning.set(dockerRunning);
    // An unknown state counts as not running here: only a confirmed answer is noted.
    if (engine && running.value_or(false))
        noteEngineRunning(*engine);
    if (docker && dockerRunning.value_or(false))
        noteEngineRunning(*docker);
    qCInfo(lcRuntime).noquote() << u"engines: container engine " + enginePicture(engine, running) + u", Docker family "
            + enginePicture(docker, dockerRunning);

    // The status is read after the writes above, so the broadcast starts from the new picture.
    MacRuntimeStatus status = m_deps.status->macRuntimeStatus();
    // The shared pointer keeps the broadcaster alive during the wait. No member is used after it,
    // which is why no test of self follows.
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
    try {
        // A failed broadcast is only logged. The picture is already stored, and a caller such as
        // the engine start should not fail because a phone was not reached.
        co_await broadcaster->broadcastRuntimeStatus(std::move(status));
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"engines: the runtime status did not reach the phones: " + reasonOf(error);
    }
}

QCoro::Task<void> SandboxService::detectEnginesIfUnknown()
{
    if (!m_enginesKnown)
        co_await refreshContainerEngines();
}

// The start asked for by hand: unlike the start when needed, it does not look at the sandbox
// switch and reports each outcome in the status line.
QCoro::Task<void> SandboxService::startContainerEngine()
{
    QPointer<SandboxService> self(this);
    // A copy, not a reference: a refresh that ends during the wait may replace the slot, and the
    // messages below must name the engine that was started.
    const std::optional<sandbox::ContainerEngineStatus> engine = containerEngine();
    if (!engine || !engine->isAvailable()) {
        setEngineStatusLine(QStringLiteral("No container engine installed."));
        co_return;
    }
    // Uses the plain runner and not the probe runner, whose short limit is meant for status checks
    // and would cancel a slow start.
    const sandbox::ContainerRuntime::EngineServiceResult result =
        co_await sandbox::ContainerRuntime::startEngine(*engine, m_deps.runner);
    if (!self)
        co_return;
    // Three outcomes: a failure with its message, a success without a message, meaning there was
    // nothing for this code to start, and a success with a message, which is shown as it stands
    // after cleaning.
    if (!result.succeeded)
        setEngineStatusLine(u"Failed to start container engine: " + removal::cleanNote(result.message));
    else if (result.message.isEmpty())
        setEngineStatusLine(engine->displayName() + u" is managed externally.");
    else
        setEngineStatusLine(removal::cleanNote(result.message));
    // Runs after a failed start too, so the running flags come from a fresh probe and not from the
    // result of the command.
    co_await refreshContainerEngines();
}

// Without an available engine this returns silently, while the start says so in the status line.
QCoro::Task<void> SandboxService::stopContainerEngine()
{
    QPointer<SandboxService> self(this);
    const std::optional<sandbox::ContainerEngineStatus> engine = containerEngine();
    if (!engine || !engine->isAvailable())
        co_return;
    const sandbox::ContainerRuntime::EngineServiceResult result =
        co_await sandbox::ContainerRuntime::stopEngine(*engine, m_deps.runner);
    if (!self)
        co_return;
    // The Docker family is stopped by nothing here: its empty message clears the line.
    setEngineStatusLine(result.succeeded ? removal::cleanNote(result.message)
                                         : u"Failed to stop container engine: " + removal::cleanNote(result.message));
    co_await refreshContainerEngines();
}

// Lets one start run at a time. Later callers do not start a second one; they return when the
// running one is done, whether or not it succeeded.
QCoro::Task<void> SandboxService::startContainerEngineIfNeeded()
{
    QPointer<SandboxService> self(this);
    // The phone may ask again while a start runs: it waits for that start, one at a time.
    if (m_startingIfNeeded) {
        // The joined start is recognised by its counter and not by the flag. If the counter is 2
        // on arrival, the caller leaves as soon as it is no longer 2, even if another start has
        // raised the flag again before this caller woke.
        const quint64 joined = m_startsIfNeededDone;
        const std::shared_ptr<SandboxWakeups> wakeups = m_wakeups;
        while (self && m_startsIfNeededDone == joined)
            co_await nextWakeup(wakeups);
        co_return;
    }
    m_startingIfNeeded = true;
    try {
        // The exception is caught so that the lines below are reached. If it escaped, the flag
        // would stay set and later callers would wait for a start that never ends.
        co_await startEngineOnce();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"engines: the start when needed failed: " + reasonOf(error);
    }
    if (!self)
        co_return;
    // The flag and the counter change before the signal, because a woken waiter tests the counter
    // at once.
    m_startingIfNeeded = false;
    ++m_startsIfNeededDone;
    Q_EMIT m_wakeups->changed();
}

// Does the work of one start: find the engine if it is not known, probe it, start it unless it is
// confirmed running, probe again. It returns quietly when sandboxes are off or no engine is
// available.
QCoro::Task<void> SandboxService::startEngineOnce()
{
    QPointer<SandboxService> self(this);
    if (!sandboxesEnabled())
        co_return;
    if (!containerEngine()) {
        co_await refreshContainerEngines();
        if (!self)
            co_return;
    }
    const std::optional<sandbox::ContainerEngineStatus> engine = containerEngine();
    if (!engine || !engine->isAvailable())
        co_return;
    const process::CommandRunner runner = probeRunner();
    // The Docker family's flag is a copy of the container engine's when both are one engine.
    const auto writeRunning = [&](quint64 ticket, std::optional<bool> running) {
        // Each write carries the ticket of its own probe, so an answer older than a refresh that
        // has already written is dropped.
        if (!mayWritePicture(ticket, QStringLiteral("a start when needed")))
            return;
        m_containerEngineRunning.set(running);
        // The slots are compared at the time of writing, since a refresh may have changed the
        // Docker slot during the waits.
        if (dockerEngine() == engine)
            m_dockerEngineRunning.set(running);
    };

    const quint64 first = takePictureTicket();
    const std::optional<bool> runs = co_await sandbox::ContainerRuntime::isEngineRunning(*engine, runner);
    if (!self)
        co_return;
    // Comparing the optional with true sends both "stopped" and "unknown" on to the start.
    if (runs == true) {
        writeRunning(first, true);
        co_return;
    }
    const sandbox::ContainerRuntime::EngineServiceResult result =
        co_await sandbox::ContainerRuntime::startEngine(*engine, m_deps.runner);
    if (!self)
        co_return;
    // A new ticket, not the first one: the start can take long, and a refresh begun meanwhile
    // would hold a higher ticket and have this fresher answer refused.
    const quint64 second = takePictureTicket();
    const std::optional<bool> after = co_await sandbox::ContainerRuntime::isEngineRunning(*engine, runner);
    if (!self)
        co_return;
    writeRunning(second, after);
    // A failed command is reported only if the engine is not confirmed running afterwards. Failure
    // followed by a running engine stays silent; failure followed by an unknown state is reported.
    if (!result.succeeded && after != true)
        setEngineStatusLine(u"Couldn't start the container engine: " + removal::cleanNote(result.message));
}

// Queues the flips by number, so that the last request also decides the final state. Without the
// queue, two flips could interleave their gateway restarts.
QCoro::Task<void> SandboxService::setSandboxRuntimesEnabled(bool enabled)
{
    QPointer<SandboxService> self(this);
    // Flips run in the order they came: each waits for the ones before it.
    const quint64 flip = ++m_switchFlipsTaken;
    const std::shared_ptr<SandboxWakeups> wakeups = m_wakeups;
    // A flip runs when all before it are done. With two done, flip 3 passes since 2 + 1 is 3,
    // while flip 4 waits until the counter reads 3. Several waiters may wake together, but only
    // one number fits.
    while (self && m_switchFlipsDone + 1 != flip)
        co_await nextWakeup(wakeups);
    if (!self)
        co_return;
    try {
        // A failure is caught so that the counter below still rises; otherwise each later flip
        // would wait for this one for ever.
        co_await applySandboxSwitch(enabled);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"sandboxes: the switch did not finish: " + reasonOf(error);
    }
    if (!self)
        co_return;
    ++m_switchFlipsDone;
    Q_EMIT m_wakeups->changed();
}

QCoro::Task<void> SandboxService::applySandboxSwitch(bool enabled)
{
    QPointer<SandboxService> self(this);
    if (!m_deps.basics) {
        qCWarning(lcRuntime) << "sandboxes: no settings to keep the switch in; nothing changed";
        co_return;
    }
    // The setting is stored before the gateways restart, so code that asks sandboxesEnabled()
    // during the restart already gets the new value. If a restart throws, the setting stays
    // changed.
    m_deps.basics->defaults.setBool(kSandboxRuntimesEnabledKey.toString(), enabled);
    qCInfo(lcRuntime).noquote() << u"sandboxes: " + (enabled ? QStringLiteral("on") : QStringLiteral("off"))
            + u"; the ingest gateway and the egress proxy start again";
    // The gateways live as long as the runtime; this service's end is checked after each wait.
    ISandboxGateways& gateways = *m_deps.gateways;
    // Each gateway is stopped just before its own start, and the egress proxy is left alone until
    // the ingest gateway is back. Both are restarted for off as well as for on.
    gateways.stopIngestGateway();
    co_await gateways.startIngestGateway();
    if (!self)
        co_return;
    gateways.stopEgressProxy();
    co_await gateways.startEgressProxy();
}

// Tests before editing, so that a name already parked causes no edit of the set. The removal below
// does the same.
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

// The engine to run commands on for a worker's backend. It is empty when the backend maps to no
// local engine or when that engine is not available; the sweep and the wake both take this as
// "leave the box alone".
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

// Stops the boxes of workers that have been idle past the time to live, one after another, and
// remembers them as parked so that wakeIfParked can resume them.
QCoro::Task<void> SandboxService::sweepIdleContainers()
{
    QPointer<SandboxService> self(this);
    const std::optional<double> ttl = idleTimeToLive();
    if (!ttl)
        co_return;
    // The primary engine must be known, even for workers the Docker engine runs.
    if (!containerEngine() || !containerEngine()->isAvailable())
        co_return;
    // With the clock at 10000 and a time to live of 600, the cutoff is 9400: a worker last heard
    // from at 9399 may be parked, one heard from at 9400 may not.
    const Date cutoff = Date::fromUnixSeconds(m_deps.basics->clock.now().unixSeconds() - *ttl);
    // A copy of the list, since the directory may change while a stop is awaited. The worker
    // fields tested below are therefore those from the start of the sweep.
    const QList<Worker> workers = m_deps.fleet->directory().workers();
    for (const Worker& worker : workers) {
        // Tested at the head of the loop because the wait that may have ended the service is in
        // the round before.
        if (!self)
            co_return;
        const std::optional<sandbox::ContainerEngineStatus> status = engineForPlacement(worker.backend());
        if (!status)
            continue;
        // Read again for each worker, so an approval that came in during an earlier stop still
        // protects its box.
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
            // The box is not known to be stopped, so its name is taken back; a later sweep can
            // then try it again, and it is no longer reported as protected for being parked.
            if (self)
                self->removeParkedContainer(name);
            qCCritical(lcRuntime).noquote() << u"idle-park: stop failed for " + name + u": " + reasonOf(error);
        }
    }
}

// The union of the boxes that may look dead but are wanted: parked ones, holders of image builds,
// and those whose spawn is still under way. The census and the stopped-container janitor rely on
// it.
QSet<QString> SandboxService::protectedContainerNames() const
{
    QSet<QString> names = parkedContainers() + m_buildHolders;
    for (auto it = m_pendingSandboxNames.cbegin(); it != m_pendingSandboxNames.cend(); ++it)
        names.insert(it.key());
    return names;
}

// Lists the boxes of each engine and sorts unfinished workers by whether their engine answered. An
// empty optional in runningNames means that no engine answered; an empty set means one did and
// nothing runs. Callers must keep the two apart, or a silent engine would look like a machine
// without boxes.
QCoro::Task<ContainerCensus> SandboxService::containerCensus(std::chrono::milliseconds probeLimit)
{
    QPointer<SandboxService> self(this);
    ContainerCensus census;
    // Sampled on both sides of the listings: a box parked or created meanwhile is present.
    census.protectedNames = protectedContainerNames();
    // The provider takes seconds as a double: 2500 ms becomes 2.5.
    const double limit = std::chrono::duration<double>(probeLimit).count();
    QSet<QString> answered;
    QList<sandbox::ContainerEngineStatus> engines;
    // The same status often fills both slots, so duplicates are skipped and no engine is listed
    // twice.
    for (const std::optional<sandbox::ContainerEngineStatus>& status : {containerEngine(), dockerEngine()}) {
        if (status && status->isAvailable() && !engines.contains(*status))
            engines << *status;
    }
    const process::CommandRunner runner = m_deps.runner;
    for (const sandbox::ContainerEngineStatus& status : engines) {
        const sandbox::ContainerRuntimeProvider provider(status, runner);
        const std::optional<QList<sandbox::ContainerListEntry>> listed =
            co_await provider.listWorkersIfAvailable({}, limit);
        if (!self)
            co_return census;
        if (!listed) {
            qCInfo(lcRuntime).noquote() << u"census: the engine at " + *status.executablePath
                    + u" did not answer its listing; its workers are left unchecked";
            continue;
        }
        answered.insert(*status.executablePath);
        // Created at the first answer, even if that listing is empty; later engines add to the
        // same set.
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
            // Answers are matched by executable path: a worker counts as checked only if the
            // engine that serves its backend is one that answered.
            const bool checked = status && status->executablePath && answered.contains(*status->executablePath);
            (checked ? census.checkedNames : census.uncheckedNames).insert(worker.containerName());
        }
    }
    // United with the first sample, so a name protected at either end counts. A box whose spawn
    // finished during the listings is in the first sample only, one parked meanwhile in the second
    // only.
    census.protectedNames.unite(protectedContainerNames());
    co_return census;
}

// Answers no only on evidence. A worker without a container name has no box; a box placed
// elsewhere is taken as alive, because the local engines cannot list it.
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
    // A parked box is stopped and so missing from the running names, yet it counts as alive
    // because it can be resumed.
    co_return census.runningNames->contains(name) || census.protectedNames.contains(name);
}

// Resumes a parked box before its worker is used again, then gives it a moment to settle. For an
// unknown worker or a box that is not parked it returns at once.
QCoro::Task<void> SandboxService::wakeIfParked(WorkerID worker)
{
    QPointer<SandboxService> self(this);
    if (!m_deps.basics)
        co_return;
    // A reference into the directory, and "found" an iterator into it: both may be used only
    // before the first co_await, after which the list may have changed. The name and the engine
    // status are copied out for that reason.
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
    // Unparked only after the resume has succeeded. After a failure the name stays in the set, so
    // the box remains protected and the next call tries again.
    removeParkedContainer(name);
    qCInfo(lcRuntime).noquote() << u"idle-park: woke container " + name;
    try {
        co_await async::sleepFor(clock, kWakeSettle);
    } catch (const std::exception&) {
        // An interrupted wait counts as waited.
    }
}

// One provider for each distinct available engine, the container engine first. The list is empty
// when none is usable, and the janitors then end without touching their clocks.
QList<sandbox::ContainerRuntimeProvider> SandboxService::containerRuntimeProviders() const
{
    QList<sandbox::ContainerEngineStatus> statuses;
    for (const std::optional<sandbox::ContainerEngineStatus>& status : {containerEngine(), dockerEngine()}) {
        if (status && status->isAvailable() && !statuses.contains(*status))
            statuses << *status;
    }
    QList<sandbox::ContainerRuntimeProvider> providers;
    for (const sandbox::ContainerEngineStatus& status : statuses)
        providers.append(sandbox::ContainerRuntimeProvider(status, m_deps.runner));
    return providers;
}

// The id that marks containers as belonging to this installation. The order is the cached value,
// the kept file, then the device id, which is written to the file for later starts. A kept id wins
// over the current device id, so boxes made under it are still found after the device id has
// changed.
QString SandboxService::ownerID() const
{
    if (m_ownerID)
        return *m_ownerID;
    const DeviceID device = m_deps.identity->deviceID();
    // Without a data folder, or before the identity is known, the id of this start is used and
    // nothing is kept.
    if (m_deps.applicationSupport.isEmpty())
        return device.description();
    const QString path = QDir(m_deps.applicationSupport).filePath(kOwnerFile.toString());
    // The trim removes the newline that the write below adds; without it the text would not parse
    // as an id.
    if (const std::optional<QByteArray> kept = paths::readRegularFile(path)) {
        const QUuid read = QUuid::fromString(QString::fromLatin1(kept->trimmed()));
        if (!read.isNull()) {
            m_ownerID = DeviceID(read).description();
            return *m_ownerID;
        }
        qCWarning(lcRuntime).noquote() << u"sandbox: " + kOwnerFile.toString()
                                              + u" holds no owner id; this start's device id replaces it";
    }
    // A null id is neither cached nor written, so a later call can still settle on the real one.
    if (device.isNull())
        return device.description();
    // Cached before the write and whatever its result, so all labels of this run carry the same id
    // even when the file cannot be kept.
    m_ownerID = device.description();
    // QSaveFile writes to a temporary file and replaces the target on commit, so an interrupted
    // write cannot leave half an id behind.
    QSaveFile file(path);
    const QByteArray text = m_ownerID->toLatin1() + '\n';
    // The order of the tests is needed: the folder must exist before the file can be opened, and
    // commit is reached only after the full text has been written.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)
        || file.write(text) != text.size() || !file.commit())
        qCWarning(lcRuntime).noquote() << u"sandbox: the owner id could not be kept in " + loggable(path)
                                              + u"; a later start without a keyring will not find this start's boxes";
    return *m_ownerID;
}

// The label filter that the janitors pass to the engines, so that they ask only for containers
// carrying this owner id.
sandbox::ContainerLabels SandboxService::ownerSelection() const
{
    return {{kOwnerLabel.toString(), ownerID()}};
}

// Adds the kind to the owner label, which lets the quit pick out the worker boxes and leave image
// containers aside.
sandbox::ContainerLabels SandboxService::ownerLabels(OwnedKind kind) const
{
    sandbox::ContainerLabels labels = ownerSelection();
    labels.insert(kKindLabel.toString(), kind == OwnedKind::worker ? QStringLiteral("worker") : QStringLiteral("image"));
    return labels;
}

// Apple's engine uses the plain file name and the others append their raw engine name, so each
// engine keeps a version record of its own. Without a data folder the system's temporary folder is
// used.
QString SandboxService::agentImageVersionFile(sandbox::ContainerEngine engine) const
{
    const QString base = m_deps.applicationSupport.isEmpty() ? QDir::tempPath() : m_deps.applicationSupport;
    QString name = QStringLiteral("Quillmar/agent-image-version");
    if (!sandbox::container_engine::isAppleContainer(engine))
        name += u'-' + sandbox::container_engine::rawValue(engine);
    return base + u'/' + name;
}

// Falls back to the system clock, so the janitors can keep their spacing and grace without the
// settings bundle.
Date SandboxService::now() const
{
    return m_deps.basics ? m_deps.basics->clock.now() : SystemClock::shared().now();
}

// Deletes this owner's stopped containers on each engine, sparing the protected names. A forced
// sweep ignores the spacing but still sets the clock, so a periodic sweep soon after it is
// skipped.
QCoro::Task<void> SandboxService::reclaimStoppedContainers(ISandboxJanitors::Sweep sweep)
{
    QPointer<SandboxService> self(this);
    const QList<sandbox::ContainerRuntimeProvider> providers = containerRuntimeProviders();
    if (providers.isEmpty())
        co_return;
    const Date at = now();
    const double spacing = double(kDiskJanitorSpacing.count());
    // The comparison includes equality: with a spacing of 600 and the last pass at 1000, a
    // periodic sweep at 1600 returns and one at 1601 runs.
    if (sweep != ISandboxJanitors::Sweep::forced && at.unixSeconds() - lastSandboxReclaimAt().unixSeconds() <= spacing)
        co_return;
    // Set before any command runs: a pass that overlaps this one returns above.
    m_lastReclaimAt.set(at);
    const sandbox::ContainerLabels selection = ownerSelection();
    qsizetype count = 0;
    for (const sandbox::ContainerRuntimeProvider& provider : providers) {
        // Read afresh for each engine: a box whose spawn is under way may be listed between the
        // engine's create and its start, and a parked one is stopped on purpose.
        const QStringList deleted = co_await provider.reclaimStoppedWorkers(selection, protectedContainerNames());
        if (!self)
            co_return;
        count += deleted.size();
    }
    if (count == 0)
        co_return;
    qCInfo(lcRuntime).noquote() << u"disk janitor: reclaimed " + QString::number(count)
            + u" stopped sandbox container(s)";
    setEngineStatusLine(u"Reclaimed " + QString::number(count) + u" finished sandbox container"
                        + (count == 1 ? QString() : QStringLiteral("s")) + u'.');
}

// Guards reapOnce so that passes do not overlap. A periodic call gives way to a running pass,
// while a forced one waits and then does its own, because the running pass may still be honouring
// the grace period.
QCoro::Task<void> SandboxService::reapOrphanContainers(ISandboxJanitors::Sweep sweep)
{
    QPointer<SandboxService> self(this);
    const bool force = sweep == ISandboxJanitors::Sweep::forced;
    // One pass at a time: two passes would each write the clocks they began with.
    if (m_reaping) {
        if (!force)
            co_return;
        const std::shared_ptr<SandboxWakeups> wakeups = m_wakeups;
        // A loop and not a single wait: when several forced calls wake together, the first sets
        // the flag again and the others must go on waiting. No wait lies between leaving the loop
        // and setting the flag.
        while (self && self->m_reaping)
            co_await nextWakeup(wakeups);
        if (!self)
            co_return;
    }
    m_reaping = true;
    try {
        // Caught here so that the flag is cleared below even after a failed listing; otherwise no
        // periodic pass would ever run again and forced ones would wait for ever.
        co_await reapOnce(force);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"orphan reaper: the pass did not finish: " + reasonOf(error);
    }
    if (!self)
        co_return;
    m_reaping = false;
    Q_EMIT m_wakeups->changed();
}

// Removes this owner's containers that no worker claims. A periodic pass does so only after a
// container has been unclaimed for the grace period; a forced one does so at once.
QCoro::Task<void> SandboxService::reapOnce(bool force)
{
    QPointer<SandboxService> self(this);
    const QList<sandbox::ContainerRuntimeProvider> providers = containerRuntimeProviders();
    if (providers.isEmpty())
        co_return;
    const sandbox::ContainerLabels selection = ownerSelection();
    // Each name is kept with the index of its provider, so that the removal goes to the engine
    // that listed it.
    QList<std::pair<QString, qsizetype>> found;
    for (qsizetype i = 0; i < providers.size(); ++i) {
        const QList<sandbox::ContainerListEntry> listed = co_await providers[i].listWorkers(selection);
        if (!self)
            co_return;
        for (const sandbox::ContainerListEntry& entry : listed)
            found.append({entry.name, i});
    }
    // Nothing is listed, so the old clocks have no container left to belong to and are dropped.
    if (found.isEmpty()) {
        m_unownedSince.set({});
        co_return;
    }
    // Read after all listings have ended, so a worker registered while they ran already claims its
    // box.
    const QSet<QString> owned = sessions::WorkspaceLiveness::ownedNames(m_deps.fleet->directory().workers());
    const Date at = now();
    const QHash<QString, Date> before = unownedContainersSince();
    // Built anew in each pass. A name that is claimed again or no longer listed is not carried
    // over, so its grace period starts from zero if it turns up unclaimed later.
    QHash<QString, Date> next;
    QStringList removed;
    for (const auto& [name, index] : found) {
        // Read afresh for each container: spawns, parking and removals go on while the
        // removals before this one are awaited.
        const bool kept = owned.contains(name) || owned.contains(Worker::normalizedName(name))
                          || m_pendingSandboxNames.contains(name) || parkedContainers().contains(name)
                          || m_buildHolders.contains(name)
                          || (m_deps.supervision.isBound() && m_deps.supervision->recentlyDeletedContainers().contains(name));
        if (kept)
            continue;
        // A container not seen before gets the time of this pass, hence an age of 0. With a grace
        // of 600, one first seen at 1000 is kept at 1599 and removed by a periodic pass at 1600.
        const Date firstSeen = before.value(name, at);
        if (!force && at.unixSeconds() - firstSeen.unixSeconds() < double(kOrphanGrace.count())) {
            next.insert(name, firstSeen);
            continue;
        }
        // Caught for each container, so one that cannot be removed does not keep the others from
        // being cleaned up.
        try {
            co_await providers[index].removeWorker(name);
            removed << name;
        } catch (const std::exception& error) {
            // Not removed: found again by the next pass, its clock kept.
            qCInfo(lcRuntime).noquote() << u"orphan reaper: removing " + name + u" failed: " + reasonOf(error);
            next.insert(name, firstSeen);
        }
        if (!self)
            co_return;
    }
    m_unownedSince.set(std::move(next));
    if (removed.isEmpty())
        co_return;
    const QString count = QString::number(removed.size());
    qCInfo(lcRuntime).noquote() << u"orphan reaper: removed " + count + u" container(s) with no worker: "
            + removed.join(QStringLiteral(", "));
    setEngineStatusLine(u"Cleaned up " + count + u" abandoned container"
                        + (removed.size() == 1 ? QString() : QStringLiteral("s")) + u'.');
}

// Marks workers offline whose box is missing from an engine that did answer. Workers of silent
// engines are in the unchecked names, which are not passed on, so a slow engine takes nobody
// offline.
QCoro::Task<void> SandboxService::markContainerlessWorkersOffline()
{
    QPointer<SandboxService> self(this);
    const ContainerCensus census = co_await containerCensus();
    if (!self)
        co_return;
    const QSet<QString> gone =
        sessions::WorkspaceLiveness::orphans(census.checkedNames, census.runningNames, census.protectedNames);
    if (gone.isEmpty())
        co_return;
    // Shared, because the change below is handed to the fleet and holds its own copy of the
    // pointer; both sides must see the same list.
    auto changed = std::make_shared<QStringList>();
    const QList<Worker> workers = m_deps.fleet->directory().workers();
    const std::shared_ptr<IFleet> fleet = m_deps.fleet.shared();
    // Named before the co_await: GCC 12 destroys a temporary of a co_await's expression twice.
    IFleet::RegistryChange change = [workers, gone, changed](registry::WorkerRegistry& registry) {
        for (const Worker& worker : workers) {
            if (gone.contains(worker.containerName()) && registry.markOffline(worker.id))
                changed->append(worker.containerName());
        }
        // Tells the registry update whether any worker was changed. Only workers for which
        // markOffline returned true are counted and named in the log.
        return !changed->isEmpty();
    };
    // The fleet is held by the local shared pointer through this wait, and afterwards only locals
    // are used, so self is not tested again.
    co_await fleet->updateRegistry(true, std::move(change));
    if (changed->isEmpty())
        co_return;
    qCInfo(lcRuntime).noquote() << u"fleet: marked " + QString::number(changed->size())
            + u" worker(s) offline \u2014 their containers are gone: " + changed->join(QStringLiteral(", "));
}

// Runs the three passes in turn, with the offline marking last so that its census sees the machine
// after the removals. The orphan pass is periodic, so a container just found without a worker
// still gets its grace period.
QCoro::Task<void> SandboxService::runSandboxJanitors()
{
    QPointer<SandboxService> self(this);
    co_await reclaimStoppedContainers(ISandboxJanitors::Sweep::forced);
    if (!self)
        co_return;
    co_await reapOrphanContainers(ISandboxJanitors::Sweep::periodic);
    if (!self)
        co_return;
    co_await markContainerlessWorkersOffline();
}

namespace {

// A box's stop at the quit; false, logged, when it failed. Its own task, so that the boxes of
// one engine stop at once.
QCoro::Task<bool> stopBoxAtQuit(sandbox::ContainerRuntimeProvider provider, QString name)
{
    // Turning the exception into false lets the caller await all stops in a plain loop; one
    // failure cannot cut that loop short.
    try {
        co_await provider.stopWorker(name);
        co_return true;
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"quit: the box " + name + u" could not be stopped: " + reasonOf(error);
    }
    co_return false;
}

} // namespace

QCoro::Task<void> SandboxService::stopBoxesAtQuit()
{
    QPointer<SandboxService> self(this);
    // A quit while the start-up still looks for the engines: they are looked for now, or the
    // boxes of the last run would outlive this one.
    if (containerRuntimeProviders().isEmpty()) {
        // Also runs when an earlier detection found no engine, at the cost of one more probe
        // during the quit.
        co_await refreshContainerEngines();
        if (!self)
            co_return;
    }
    const QList<sandbox::ContainerRuntimeProvider> providers = containerRuntimeProviders();
    // Restricted to the worker kind: a container that holds an image build is not stopped here.
    const sandbox::ContainerLabels selection = ownerLabels(OwnedKind::worker);
    QStringList stopped;
    for (const sandbox::ContainerRuntimeProvider& provider : providers) {
        const QList<sandbox::ContainerListEntry> listed = co_await provider.listWorkers(selection);
        if (!self)
            co_return;
        QStringList names;
        std::vector<QCoro::Task<bool>> stops;
        for (const sandbox::ContainerListEntry& entry : listed) {
            if (entry.state != u"running")
                continue;
            names.append(entry.name);
            // A QCoro task starts running when it is called, so all stops of this engine are under
            // way before the first is awaited below.
            stops.push_back(stopBoxAtQuit(provider, entry.name));
        }
        // Names and stops were filled together, so an index means the same box in both. Only
        // locals are used between the waits, so one test of self after the loop is enough.
        for (std::size_t index = 0; index < stops.size(); ++index) {
            if (co_await std::move(stops[index]))
                stopped.append(names[qsizetype(index)]);
        }
        if (!self)
            co_return;
    }
    if (!stopped.isEmpty())
        qCInfo(lcRuntime).noquote() << u"quit: stopped " + QString::number(stopped.size()) + u" box(es) with the program: "
                + stopped.join(QStringLiteral(", "));
}

// A service that is gone gives the same answer as no engine found. The other getters of this class
// follow the same rule.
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

bool ForwardedRuntimeFacts::hasDockerBesideAppleContainer() const
{
    return m_sandbox && m_sandbox->hasDockerBesideAppleContainer();
}

QCoro::Task<void> SandboxStartupSteps::redetectContainerEngines()
{
    // The local copy belongs to the coroutine's frame, so nothing is read from this step object
    // once the wait has begun. If the service is already gone, the step ends at once.
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->refreshContainerEngines();
}

// Takes the start when needed, so the sandbox switch is honoured and a start already running is
// joined instead of doubled.
QCoro::Task<void> SandboxStartupSteps::startContainerEngine()
{
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->startContainerEngineIfNeeded();
}

} // namespace quillmar::runtime

namespace quillmar::runtime {

QCoro::Task<void> SandboxStartupSteps::runContainerJanitors()
{
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->runSandboxJanitors();
}

QCoro::Task<void> SandboxStartupSteps::stopBoxesAtQuit()
{
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->stopBoxesAtQuit();
}

// A forced sweep may take longer than its own work, since it first waits for a pass that is
// already running.
QCoro::Task<void> SandboxJanitors::reapOrphanContainers(Sweep sweep)
{
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->reapOrphanContainers(sweep);
}

QCoro::Task<void> SandboxJanitors::reclaimStoppedContainers(Sweep sweep)
{
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->reclaimStoppedContainers(sweep);
}

QCoro::Task<void> SandboxJanitors::markContainerlessWorkersOffline()
{
    QPointer<SandboxService> sandbox = m_sandbox;
    if (sandbox)
        co_await sandbox->markContainerlessWorkersOffline();
}

} // namespace quillmar::runtime

#include "moc_SandboxService.cpp"
