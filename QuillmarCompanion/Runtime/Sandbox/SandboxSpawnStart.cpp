// The second half of the sandboxed spawn: the image step, the environment, the start on the
// box network and its report or refusal (SandboxSpawn.h).

#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"

#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "QuillmarCore/Sandbox/RecipeImageBake.h"
#include "QuillmarCore/Sandbox/RecipeInstallManifest.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Sandbox/ContainerError.h"
#include "adapters/Sandbox/ContainerWorkerSpec.h"
#include "adapters/Sandbox/IngestEndpoint.h"

#include "models/Foundation/Error.h"

#include <QUrl>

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

QCoro::Task<bool> SandboxService::refuseFailedStart(std::shared_ptr<SandboxSpawnRun> run, QString line)
{
    if (m_deps.ingestTokens.isBound())
        m_deps.ingestTokens->releaseEgressToken(run->name);
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(line);
    const QString stage = run->cancellation.isCancelled() ? QStringLiteral("container start (launch cancelled)")
                                                          : QStringLiteral("container start");
    co_return co_await refuseBeforeStart(std::move(run), stage);
}

QCoro::Task<bool> SandboxService::refuseBeforeStart(std::shared_ptr<SandboxSpawnRun> run, QString stage)
{
    const QPointer<SandboxService> self(this);
    const QString name = run->name;
    if (run->workspace && run->sessionID) {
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
    const std::optional<QString> reason = m_deps.status.isBound() ? m_deps.status->statusMessage() : std::nullopt;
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

QCoro::Task<bool> SandboxService::startSandboxedWorker(std::shared_ptr<SandboxSpawnRun> run)
{
    using namespace sandboxspawn;
    const QPointer<SandboxService> self(this);
    const QString name = run->name;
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
    bool installAtBoot = true;
    if (image == kBaseImage) {
        const bool ready = co_await awaitBaseImage(image, provider, run->cancellation);
        if (!self)
            co_return false;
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
        if (!exists) {
            const std::optional<QString> dockerfile = packDockerfile(image);
            if (!dockerfile) {
                if (m_deps.status.isBound())
                    m_deps.status->setStatusMessage(unbuildableImageText(image));
                co_return co_await refuseBeforeStart(run, u"unbuildable image " + image);
            }
            const QString base = kBaseImage.toString();
            bool ready = co_await awaitBaseImage(base, provider, run->cancellation);
            if (!self)
                co_return false;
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

    // The environment.
    ContainerEnvironmentPorts ports = m_deps.spawnPorts ? m_deps.spawnPorts->environment : ContainerEnvironmentPorts{};
    if (m_deps.spawnPorts && m_deps.spawnPorts->catalog)
        ports.catalog = m_deps.spawnPorts->catalog();
    if (!ports.launch && m_deps.launch.isBound())
        ports.launch = &m_deps.launch.get();
    if (!ports.gateways && m_deps.ingestTokens.isBound())
        ports.gateways = m_deps.ingestTokens.shared();
    if (!ports.clock && m_deps.basics)
        ports.clock = &m_deps.basics->clock;
    if (!ports.stageWorkflow && m_deps.launch.isBound())
        ports.stageWorkflow = [self](const QString& worker) {
            if (self)
                self->stageWorkflow(worker);
        };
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
    if (environment.profileMount)
        run->mounts.append(*environment.profileMount);

    // Nor one cancelled while its environment was made (its egress token was minted there).
    if (run->cancellation.isCancelled()) {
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
    if (m_deps.identity.isBound())
        spec.labels = ownerLabels(OwnedKind::worker);
    spec.network = sandbox::ContainerNetwork::box;
    spec.hostPorts = boxHostPorts(run->ingestURL, environment.environment);
    if (!provider.sandbox.commands.confinesBoxPorts)
        qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": " + run->shownEngineName()
                + u" boxes are not confined: this one reaches every service of this computer's loopback";
    spec.loopbackPorts = sandbox::devServerPorts();
    const sandbox::IngestEndpoint endpoint{run->ingestURL, run->ingestToken};
    // The engine's refusal to make or start the container says so itself ("The container could
    // not start: …"); any other failure (the box's network not confined, say) is named as the
    // start's.
    std::optional<QString> failure;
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
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(u"Sandboxed " + run->runtime + u" starting in "
                                        + run->shownEngineName() + u"\u2026");
    qCInfo(lcRuntime).noquote() << u"spawn " + loggable(name) + u": started on " + loggable(image) + u" ("
            + (installAtBoot ? QStringLiteral("installs at boot") : QStringLiteral("tools baked in")) + u")";
    co_return true;
}

} // namespace quillmar::runtime
