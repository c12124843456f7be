// The second half of the sandboxed spawn: the image step, the environment, the start on the
// box network and its report or refusal (SandboxSpawn.h).

#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "QuillmarCore/Sandbox/RecipeImageBake.h"
#include "QuillmarCore/Sandbox/RecipeInstallManifest.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Ingest/ExternalWorkerHandle.h"
#include "adapters/Sandbox/ContainerError.h"
#include "adapters/Sandbox/LocalContainerBackend.h"
#include "adapters/Sandbox/SandboxCredentials.h"
#include "adapters/Sandbox/ContainerWorkerSpec.h"
#include "adapters/Sandbox/IngestEndpoint.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Foundation/Error.h"
#include "models/Workers/Worker.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

// What a box may reach of this computer's loopback: the ingest gateway and the egress proxy
// of its own run, nothing else.
QList<quint16> boxHostPorts(const QString& ingestURL, const QMap<QString, QString>& environment)
{
    QList<quint16> ports;
    for (const QString& address : {ingestURL, environment.value(QStringLiteral("HTTPS_PROXY"))}) {
        const int port = QUrl(address).port();
        if (port > 0 && port <= 65535 && !ports.contains(quint16(port)))
            ports.append(quint16(port));
    }
    return ports;
}

} // namespace

// Ends a start that the engine refused or could not carry out. The line goes to the status line
// before refuseBeforeStart runs, because that method reads the status line back as the reason kept
// with the case.
QCoro::Task<bool> SandboxService::refuseFailedStart(std::shared_ptr<SandboxSpawnRun> run, QString line)
{
    // The egress token is given back here because refuseBeforeStart leaves tokens alone. An engine
    // failure arrives here before the environment step has run, so the release is also asked for a
    // name that got no token in this run.
    if (m_deps.ingestTokens.isBound())
        m_deps.ingestTokens->releaseEgressToken(run->name);
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(line);
    // Worked out in a statement of its own: the call below moves the run away, and the
    // cancellation must be read before that.
    const QString stage = run->cancellation.isCancelled() ? QStringLiteral("container start (launch cancelled)")
                                                          : QStringLiteral("container start");
    co_return co_await refuseBeforeStart(std::move(run), stage);
}

// The common end of a refused launch: it gives back the workspace lease, reports the refusal, then
// deletes or fails the case that the start had bound. Callers that have a reason to show must set
// the status line first. The result is whatever refuseSandboxedSpawn returned, read before the
// later await.
QCoro::Task<bool> SandboxService::refuseBeforeStart(std::shared_ptr<SandboxSpawnRun> run, QString stage)
{
    // The service can be destroyed while a coroutine waits, so members are touched after an await
    // only once this pointer has been checked.
    const QPointer<SandboxService> self(this);
    const QString name = run->name;
    if (run->workspace && run->sessionID) {
        // The note is taken away only while it still names this run's session. If the same name
        // has since been noted for another session, that newer note stays, while the lease of this
        // run's own session is still released below.
        if (m_deps.launch.isBound() && m_deps.launch->heldWorkspaceByName().value(name) == *run->sessionID)
            m_deps.launch->editHeldWorkspaceByName([&](ILaunchNotes::HeldWorkspacesByName& byName) { byName.remove(name); });
        if (const std::shared_ptr<sessions::SessionManager> manager =
                m_deps.stores.isBound() ? m_deps.stores->sessions() : nullptr) {
            const bool released = co_await manager->releaseLease(*run->sessionID, name);
            if (!self)
                co_return false;
            if (released)
                qCInfo(lcRuntime).noquote() << u"spawn " + loggable(name) + u": let go of the workspace lease of session "
                        + run->sessionID->description();
        }
    }
    const bool started = refuseSandboxedSpawn(name, stage);
    // Read after the refusal, so the reason is the line as it then stands; the fixed sentence is
    // used only when there is no line at all.
    const std::optional<QString> reason = m_deps.status.isBound() ? m_deps.status->statusMessage() : std::nullopt;
    // True means the case was deleted or marked failed. Only then has something changed that the
    // registry must pick up, so a refusal that touched no case skips the sync.
    if (dropUnstartedCase(name, reason.value_or(QStringLiteral("The box was not started."))) && m_deps.fleet.isBound()) {
        (void)co_await m_deps.fleet->syncRegistry(true);
        if (!self)
            co_return false;
    }
    co_return started;
}

QCoro::Task<bool> SandboxService::refuseCancelledStart(std::shared_ptr<SandboxSpawnRun> run)
{
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(QStringLiteral("The launch was cancelled \u2014 its box was not started."));
    co_return co_await refuseBeforeStart(std::move(run), QStringLiteral("container start (launch cancelled)"));
}

// Clears the way for a new box under a name that was used before. The old ingest token is released
// before the engine is looked at, so it is given back even when the run has no provider and no
// container can be removed.
QCoro::Task<void> SandboxService::endEarlierBox(std::shared_ptr<SandboxSpawnRun> run)
{
    const QString name = run->name;
    if (m_deps.ingestTokens.isBound())
        m_deps.ingestTokens->releaseIngestToken(name);
    if (!run->provider)
        co_return;
    const sandbox::ContainerRuntimeProvider provider = *run->provider;
    const QPointer<SandboxService> self(this);
    // Only a box of this program's own (its owner label) is removed: a container of the same
    // name that is not one is left alone, and the start then fails on the name as it stands.
    const QList<sandbox::ContainerListEntry> owned = co_await provider.listWorkers(ownerLabels(OwnedKind::worker));
    if (!self)
        co_return;
    const bool ours = std::any_of(owned.cbegin(), owned.cend(),
                                  [&name](const sandbox::ContainerListEntry& entry) { return entry.name == name; });
    if (!ours)
        co_return;
    try {
        co_await provider.removeWorker(name);
        qCInfo(lcRuntime).noquote() << u"spawn " + loggable(name)
                + u": the earlier box of this name is ended at the gateway and removed";
    } catch (const std::exception&) {
        // No container of the name is left: nothing to remove.
    }
}

// Finds the box of a session that can still be cancelled: its launch is under way, or its name is
// still among the pending ones, and it was not cancelled before. A launch with starting false
// whose name is no longer pending is passed over. The first match ends the search.
std::optional<QString> SandboxService::startingBoxOf(const WorkSessionID& session) const
{
    for (auto launch = m_boxLaunches.cbegin(); launch != m_boxLaunches.cend(); ++launch) {
        // Made and registered, or being cancelled already.
        if ((!launch->starting && !m_pendingSandboxNames.contains(launch.key())) || launch->cancel.isCancelled())
            continue;
        // A launch that has no run yet cannot be tied to a session, so it is not found here.
        if (launch->run && launch->run->sessionID == session)
            return launch.key();
    }
    return std::nullopt;
}

// Cancels the launch of a session's box and tells whether there was one to cancel. How far the
// launch has come decides who cleans up: a spawn still running does it itself, and a box already
// started is removed from here.
QCoro::Task<bool> SandboxService::cancelBoxLaunch(WorkSessionID session)
{
    const std::optional<QString> name = startingBoxOf(session);
    if (!name)
        co_return false;
    const auto found = m_boxLaunches.find(*name);
    // A copy, because the entry is erased further down while its run is still needed for the
    // removal.
    const BoxLaunch launch = *found;
    launch.cancel.cancel();
    qCInfo(lcRuntime).noquote() << u"spawn " + loggable(*name) + u": its launch was cancelled from its case";
    // The entry stays in the map in this case: startSandboxedWorker is still working with the run
    // and tests its cancellation after its longer waits. Removing the container from here as well
    // would run alongside that coroutine.
    if (launch.starting) {
        // The spawn refuses itself at its next step, or removes the container it is making.
        Q_EMIT startingBoxesChanged();
        co_return true;
    }
    // Erased before the removal is awaited, so a second cancel that comes in during the wait no
    // longer finds this launch.
    m_boxLaunches.erase(found);
    Q_EMIT startingBoxesChanged();
    co_await removeCancelledBox(*name, launch.run);
    co_return true;
}

// Takes down a box that was started but has not registered. Tokens, keys, lease and case go first
// and the container last, since only the container needs an engine that answers; without one,
// everything else has still been given back.
QCoro::Task<void> SandboxService::removeCancelledBox(QString name, std::shared_ptr<SandboxSpawnRun> run)
{
    const QPointer<SandboxService> self(this);
    // Looked up before the awaits below, so a change to the pending names in the meantime cannot
    // lose the engine the container was made on.
    const std::optional<sandbox::ContainerEngine> engine =
        m_pendingSandboxNames.contains(name) ? std::optional(m_pendingSandboxNames.value(name)) : std::nullopt;
    // The gateway stops taking its tokens before anything else: its worker never registers.
    if (m_deps.ingestTokens.isBound()) {
        m_deps.ingestTokens->releaseIngestToken(name);
        m_deps.ingestTokens->releaseEgressToken(name);
    }
    // Without its entry here the box no longer counts in startsAgainWithSavedKeys, so no later key
    // change is handed to it.
    m_boxKeys.remove(name);
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(QStringLiteral("The launch was cancelled \u2014 its box was removed."));
    (void)co_await refuseBeforeStart(run, QStringLiteral("box start (launch cancelled)"));
    if (!self)
        co_return;
    // A pending name is asked for at its own engine as that engine stands now. The status kept in
    // the run is used only when the name was not pending; a pending engine that gives no status
    // does not fall back to it.
    const std::optional<sandbox::ContainerEngineStatus> status =
        engine ? engineProvider(*engine) : (run && run->engineStatus ? run->engineStatus : std::nullopt);
    if (!status || !status->isAvailable()) {
        qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name)
                + u": its launch was cancelled, but no engine answers to remove its container";
        co_return;
    }
    try {
        co_await sandbox::ContainerRuntimeProvider(*status, m_deps.runner).removeWorker(name);
        qCInfo(lcRuntime).noquote() << u"spawn " + loggable(name) + u": its container was removed, its launch cancelled";
    } catch (const std::exception& error) {
        // The failure is only logged. The launch counts as cancelled all the same, and
        // cancelBoxLaunch still answers true.
        qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": its launch was cancelled, but its container "
                                              u"could not be removed: " + removal::cleanNote(messageOf(error).trimmed());
    }
}

// Takes a prepared run to a started container: toolchain check, image, stored keys, environment,
// start. Each way out before the end goes through one of the refuse methods, apart from those
// taken when the service itself is gone. True means the engine has started the container, not that
// its worker has registered.
QCoro::Task<bool> SandboxService::startSandboxedWorker(std::shared_ptr<SandboxSpawnRun> run)
{
    using namespace sandboxspawn;
    const QPointer<SandboxService> self(this);
    const QString name = run->name;
    // Must come before the provider is read: the dereference below relies on a run without an
    // engine failure having a provider.
    if (run->engineFailure)
        co_return co_await refuseFailedStart(run, u"Sandbox start failed: " + *run->engineFailure);
    const sandbox::ContainerRuntimeProvider provider = *run->provider;

    // A toolchain no box can install refuses the launch before anything is built or started.
    for (const Toolchain& toolchain : std::as_const(run->toolchains)) {
        if (const std::optional<QString> problem = toolchain.installProblem()) {
            if (m_deps.status.isBound())
                m_deps.status->setStatusMessage(*problem);
            co_return co_await refuseBeforeStart(run, u"toolchain " + toolchain.spec());
        }
    }

    // The image step.
    QString image = run->image;
    // Stays true unless a recipe image was baked, so a pack image or one the user named still
    // leaves the recipe's packages to be installed when the box boots.
    bool installAtBoot = true;
    // The image decides the path: the base image may be swapped for a baked one, a pack image is
    // built if it is absent, and an image of any other name goes to the engine as it is, without a
    // check here.
    if (image == kBaseImage) {
        const bool ready = co_await awaitBaseImage(image, provider, run->cancellation);
        if (!self)
            co_return false;
        // Asked before the result of the wait, so a cancelled wait is reported as a cancelled
        // launch and not as a failed base image.
        if (run->cancellation.isCancelled())
            co_return co_await refuseCancelledStart(run);
        if (!ready)
            co_return co_await refuseBeforeStart(run, QStringLiteral("base image"));
        const std::optional<QString> context = agentBuildContext();
        const std::optional<QString> version = co_await BuildContext::contextVersionIfFolder(context);
        if (!self)
            co_return false;
        const sandboxrules::RecipeInstallManifest manifest(run->aptPackages, run->pipPackages, run->npmPackages,
                                                           run->toolchains);
        const std::optional<sandboxrules::DerivedRecipeImage> derived =
            sandboxrules::RecipeImageBake::derivedImage(run->recipeID, manifest, image, version);
        // Baking only saves time at boot, so its failure refuses nothing: the box then starts from
        // the base image and installs its packages itself. A bake that ended by cancellation also
        // falls through here and is caught by the check after the image step.
        if (derived) {
            const bool baked = co_await awaitRecipeImage(*derived, provider, run->cancellation);
            if (!self)
                co_return false;
            if (baked) {
                image = derived->tag;
                installAtBoot = false;
            }
        }
    } else if (image.startsWith(kPackImagePrefix)) {
        const bool exists = co_await provider.imageExists(image);
        if (!self)
            co_return false;
        // A pack image that exists is used as it stands. Only an absent one needs its Dockerfile,
        // and one without a Dockerfile cannot be made here, so the launch ends with a text that
        // says so.
        if (!exists) {
            const std::optional<QString> dockerfile = packDockerfile(image);
            if (!dockerfile) {
                if (m_deps.status.isBound())
                    m_deps.status->setStatusMessage(unbuildableImageText(
                        image, provider.engineStatus.executablePath.value_or(QString()), agentBuildContext()));
                co_return co_await refuseBeforeStart(run, u"unbuildable image " + image);
            }
            const QString base = kBaseImage.toString();
            bool ready = co_await awaitBaseImage(base, provider, run->cancellation);
            if (!self)
                co_return false;
            // The pack image is awaited only once the base image is ready. The same flag carries
            // both results, so one check below covers a failure of either.
            if (ready) {
                ready = co_await awaitPackImage(image, *dockerfile, provider, run->cancellation);
                if (!self)
                    co_return false;
            }
            if (run->cancellation.isCancelled())
                co_return co_await refuseCancelledStart(run);
            if (!ready)
                co_return co_await refuseBeforeStart(run, u"pack image " + image);
        }
    }

    // A launch cancelled during the image step never starts its box.
    if (run->cancellation.isCancelled())
        co_return co_await refuseCancelledStart(run);

    // Read before the environment reads the keys: a key saved in between only makes a later
    // hand-over of the keys one too many, never one too few.
    QByteArray keysPrint;
    if (m_deps.launch.isBound()) {
        keysPrint = co_await m_deps.launch->storedKeysPrint();
        if (!self)
            co_return false;
    }

    // The environment.
    ContainerEnvironmentPorts ports = m_deps.spawnPorts ? m_deps.spawnPorts->environment : ContainerEnvironmentPorts{};
    // The catalog is fetched by calling the function at each spawn, and its result replaces the
    // one that came with the ports.
    if (m_deps.spawnPorts && m_deps.spawnPorts->catalog)
        ports.catalog = m_deps.spawnPorts->catalog();
    // From here on, gaps are filled from the service's own dependencies; a port that was supplied
    // is kept. Launch notes, gateways, clock and workflow staging are handled alike.
    if (!ports.launch && m_deps.launch.isBound())
        ports.launch = &m_deps.launch.get();
    if (!ports.gateways && m_deps.ingestTokens.isBound())
        ports.gateways = m_deps.ingestTokens.shared();
    if (!ports.clock && m_deps.basics)
        ports.clock = &m_deps.basics->clock;
    // The ports move into a coroutine that may still be running when the service goes, so the
    // callback holds the guarded pointer and does nothing once it is null.
    if (!ports.stageWorkflow && m_deps.launch.isBound())
        ports.stageWorkflow = [self](const QString& worker) {
            if (self)
                self->stageWorkflow(worker);
        };
    // Set without a test, unlike the ports above: the name has to land in this service's own set,
    // so a callback supplied from elsewhere is replaced.
    ports.noteDeterministicSpawn = [self](const QString& worker) {
        if (self)
            self->m_deterministicSpawnNames.insert(worker);
    };
    ContainerEnvironmentInput input;
    input.name = name;
    input.runtime = run->runtime;
    input.backend = run->backend;
    input.extraEnvironment = run->extraEnvironment;
    input.aptPackages = run->aptPackages;
    input.pipPackages = run->pipPackages;
    input.npmPackages = run->npmPackages;
    input.toolchains = run->toolchains;
    // Carries the outcome of the image step over to the environment. After a successful bake it is
    // false, since the packages are already in the image.
    input.installAtBoot = installAtBoot;
    input.mcpServers = run->mcpServers;
    input.skills = run->skills;
    input.solutionID = run->solutionID;
    input.engine = run->shownEngine();
    input.ingestURL = run->ingestURL;
    input.rebuildSources = run->rebuildSources;
    input.prebuildDocuments = run->prebuildDocuments;
    input.verifyGates = run->verifyGates;
    const ContainerEnvironment environment = co_await buildContainerEnvironment(std::move(ports), std::move(input));
    if (!self)
        co_return false;
    // Has to be added before the mounts are copied into the spec further down, or the box would
    // start without its profile.
    if (environment.profileMount)
        run->mounts.append(*environment.profileMount);

    // Nor one cancelled while its environment was made (its egress token was minted there).
    if (run->cancellation.isCancelled()) {
        // refuseCancelledStart gives back no tokens, and the earlier cancellation checks needed
        // none because the environment had not been made yet. This one has to release the token
        // itself.
        if (m_deps.ingestTokens.isBound())
            m_deps.ingestTokens->releaseEgressToken(name);
        co_return co_await refuseCancelledStart(run);
    }

    // The start.
    sandbox::ContainerWorkerSpec spec;
    spec.name = name;
    spec.runtime = run->runtime;
    spec.backend = run->backend;
    spec.image = image;
    // A value that runCPUs does not accept becomes no limit, not a refusal. With 96 requested, the
    // spec has no CPU count, the log says so and the launch goes on; the memory limit below is
    // treated the same way.
    spec.cpus = runCPUs(run->cpus);
    if (run->cpus && !spec.cpus)
        qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": CPU count " + QString::number(*run->cpus)
                + u" is outside 1-64 \u2014 left out of the run";
    spec.memory = runMemory(run->memory);
    if (run->memory && !spec.memory)
        qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": memory limit " + loggable(*run->memory)
                + u" is no engine memory limit \u2014 left out of the run";
    spec.extraEnvironment = environment.environment;
    spec.mounts = run->mounts;
    spec.readOnlyMounts = run->readOnlyMounts;
    // endEarlierBox recognises this program's boxes by these labels. A box started without them
    // would not be found there, and the next start under its name would meet a container it may
    // not remove.
    if (m_deps.identity.isBound())
        spec.labels = ownerLabels(OwnedKind::worker);
    spec.network = sandbox::ContainerNetwork::box;
    // Taken from the finished environment and not from the run's extra variables, so the proxy
    // address is the one the box is really given.
    spec.hostPorts = boxHostPorts(run->ingestURL, environment.environment);
    // Where the gateway and the proxy listen: what a rootless Docker engine's box is held to.
    if (m_deps.basics)
        spec.hostAddress = HostResources::sandboxHostAddress(m_deps.basics->defaults);
    if (!provider.sandbox.commands.confinesBoxPorts)
        qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": " + run->shownEngineName()
                + u" boxes are not confined: this one reaches every service of this computer's loopback";
    spec.loopbackPorts = sandbox::devServerPorts();
    const sandbox::IngestEndpoint endpoint{run->ingestURL, run->ingestToken};
    // The engine's refusal to make or start the container says so itself ("The container could
    // not start: …"); any other failure (the box's network not confined, say) is named as the
    // start's.
    std::optional<QString> failure;
    // C++ allows no co_await inside a catch handler, so the handlers only note the text and the
    // refusal is awaited after them.
    try {
        (void)co_await provider.startWorker(std::move(spec), endpoint);
    } catch (const sandbox::ContainerError& error) {
        const QString said = removal::cleanNote(messageOf(error).trimmed());
        failure = error.code() == sandbox::ContainerErrorCode::startRefused ? said : u"Sandbox start failed: " + said;
    } catch (const std::exception& error) {
        failure = u"Sandbox start failed: " + removal::cleanNote(messageOf(error).trimmed());
    }
    if (!self)
        co_return false;
    if (failure)
        co_return co_await refuseFailedStart(run, *failure);
    // Kept for restartIfKeysChanged: what is needed to work out the keys again, which variables
    // had a value at this start, and the print of the stored keys to compare with later.
    BoxKeys keys{.runtime = run->runtime, .backend = run->backend, .extra = run->extraEnvironment, .given = {},
                 .print = keysPrint};
    for (const QString& variable : boxKeyVariables(run->runtime, run->backend)) {
        // The key variables leave the kept extras, so a later hand-over does not feed the keys of
        // this start back in as if they were still wanted.
        keys.extra.remove(variable);
        if (!environment.environment.value(variable).isEmpty())
            keys.given.append(variable);
    }
    // Recorded only after the engine took the start, so a refused launch leaves no new entry. An
    // entry from an earlier box of the same name is replaced.
    m_boxKeys.insert(name, std::move(keys));
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(u"Sandboxed " + run->runtime + u" starting in "
                                        + run->shownEngineName() + u"\u2026");
    qCInfo(lcRuntime).noquote() << u"spawn " + loggable(name) + u": started on " + loggable(image) + u" ("
            + (installAtBoot ? QStringLiteral("installs at boot") : QStringLiteral("tools baked in")) + u")";
    co_return true;
}

// The start uses this list to note the keys a box was given, and the hand-over uses it to choose
// what to send. Both must go through it, or a key given at the start could be missed when it is
// later taken away.
QStringList SandboxService::boxKeyVariables(const QString& runtime, const std::optional<QString>& backend)
{
    QStringList variables = sandbox::SandboxCredentials::keyVariables(runtime, backend);
    // Where the agent's Anthropic-compatible endpoint is another provider's, its key goes there.
    if (!variables.contains(u"ANTHROPIC_AUTH_TOKEN"))
        variables.append(QStringLiteral("ANTHROPIC_AUTH_TOKEN"));
    return variables;
}

namespace {

// The worker's agent is still the one its box started with (a switch of agents since hands
// the box keys of its own).
bool runsItsFirstAgent(const Worker& worker, const QString& runtime, const std::optional<QString>& backend)
{
    // An agent that the catalog does not know gives no option and so counts as changed; its box is
    // then handed no keys.
    const std::optional<AgentOption> option = AgentCatalog::option(runtime, backend);
    return option && option->provider == worker.provider;
}

} // namespace

// Tells whether a worker's box would take up newly saved keys: the worker is listed, it runs in a
// local container, there is a key record for its container name, and it still runs the agent it
// began with.
bool SandboxService::startsAgainWithSavedKeys(const WorkerID& worker) const
{
    if (!m_deps.fleet.isBound())
        return false;
    for (const Worker& listed : m_deps.fleet->directory().workers()) {
        if (listed.id != worker)
            continue;
        if (!sandbox::LocalContainerBackend::isLocalPlacement(listed.backend()))
            return false;
        const auto found = m_boxKeys.constFind(listed.containerName());
        return found != m_boxKeys.cend() && runsItsFirstAgent(listed, found->runtime, found->backend);
    }
    return false;
}

// Hands the stored keys to a running box when they differ from those of its start, and returns
// true only if the box took them. Each earlier way out leaves the kept print as it was, so the
// next call compares afresh.
QCoro::Task<bool> SandboxService::restartIfKeysChanged(WorkerID workerID)
{
    const QPointer<SandboxService> self(this);
    if (!startsAgainWithSavedKeys(workerID) || !m_deps.launch.isBound())
        co_return false;
    QString name;
    for (const Worker& listed : m_deps.fleet->directory().workers()) {
        if (listed.id == workerID)
            name = listed.containerName();
    }
    // A copy, since the entry may be replaced or removed during the awaits that follow.
    const BoxKeys keys = m_boxKeys.value(name);
    // The print is read before the keys, in the same order as at the start. A key saved between
    // the two leaves an older print on record, which costs one more hand-over and loses no change.
    const QByteArray print = co_await m_deps.launch->storedKeysPrint();
    if (!self || print == keys.print)
        co_return false;
    const AgentEnvironment source = co_await m_deps.launch->workerLaunchEnvironment(keys.extra);
    if (!self)
        co_return false;
    // A keyring that did not answer gave no keys: the box keeps the ones it has.
    if (m_deps.launch->keyringTrouble()) {
        qCInfo(lcRuntime).noquote() << u"spawn " + loggable(name)
                + u": the stored keys changed since its box started, but the keyring did not answer; its agent "
                  u"keeps the keys it has";
        co_return false;
    }
    const sandbox::SandboxCredentials::EndpointURLs urls =
        m_deps.spawnPorts ? m_deps.spawnPorts->environment.endpointURLs : sandbox::SandboxCredentials::EndpointURLs{};
    const AgentEnvironment credentials =
        sandbox::SandboxCredentials::environment(keys.runtime, keys.backend, source, urls);
    // The key variables alone: the box reaches its model servers by the names its start gave
    // it. A key the box was given and the keyring no longer holds goes blank.
    QMap<QString, QString> handed;
    // Suppose the box was given variable A and not B, and the store now holds neither: A is sent
    // blank so that the old key stops being used, and B is left out. A variable with a value is
    // sent whether or not the box had it before.
    for (const QString& variable : boxKeyVariables(keys.runtime, keys.backend)) {
        const QString value = credentials.value(variable);
        if (!value.isEmpty())
            handed.insert(variable, value);
        else if (keys.given.contains(variable))
            handed.insert(variable, QString());
    }
    // Looked up only now because the worker may have detached during the awaits. Without an
    // adapter, or with an agent that is no ExternalWorkerHandle, there is nothing to hand the keys
    // to.
    const auto attached = m_deps.fleet->adapters().constFind(workerID);
    if (attached == m_deps.fleet->adapters().cend() || !attached->adapter)
        co_return false;
    const auto handle = std::dynamic_pointer_cast<ingest::ExternalWorkerHandle>(attached->adapter->agent());
    if (!handle)
        co_return false;
    try {
        // The same agent, no files and no brief: the box stops its agent and starts it again
        // with these keys at its next prompt.
        handle->swapRuntime(keys.runtime, handed, {}, QString(), false);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": the keys stored now could not be handed "
                                              u"to its box: " + removal::cleanNote(messageOf(error).trimmed());
        co_return false;
    }
    // Searched anew because the entry may have gone during the awaits. The print moves on only
    // after swapRuntime returned without throwing, so a failed hand-over is tried again at the
    // next call.
    if (const auto entry = m_boxKeys.find(name); entry != m_boxKeys.end()) {
        entry->print = print;
        entry->given.clear();
        for (auto key = handed.cbegin(); key != handed.cend(); ++key) {
            // Blanked variables are not noted as given, so the next hand-over does not blank them
            // a second time.
            if (!key.value().isEmpty())
                entry->given.append(key.key());
        }
    }
    qCInfo(lcRuntime).noquote() << u"spawn " + loggable(name) + u": the stored keys changed since its box started; "
                                       u"its agent starts again with the keys stored now";
    co_return true;
}

} // namespace quillmar::runtime
