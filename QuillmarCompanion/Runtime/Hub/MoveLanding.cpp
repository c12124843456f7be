/*
 * Takes a moved worker through its landing: readies the image on a host, stops the worker and
 * removes its box, points its record at the new place, starts it there and passes on a publish
 * request. The steps are coroutines that look up their owners when they run and check the guarded
 * fleet again after an await before using it, since it can go while they are suspended. The starts
 * answer no text for success and the words to show for a failure. The worker's record links the
 * steps: a start on a host keeps its folders there, and a restart reads them back.
 */
#include "QuillmarCompanion/Runtime/Hub/MoveLanding.h"

#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "adapters/Ingest/ExternalWorkerHandle.h"
#include "models/Runtime/SSHKeyPath.h"

#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime {

namespace {

// Answers a copy of the record, so a caller can hold it across awaits and change it freely. A
// change reaches the registry only when the caller hands the copy to `updateRegistry`.
std::optional<Worker> listedWorker(const IFleet* fleet, const WorkerID& workerID)
{
    // Callers pass a `QPointer`, which turns into a null pointer once the fleet is gone, so a lost
    // fleet reads like a worker that isn't listed.
    if (!fleet)
        return std::nullopt;
    for (const Worker& worker : fleet->directory().workers()) {
        if (worker.id == workerID)
            return worker;
    }
    return std::nullopt;
}

// A key file is a secret: read only as a regular file, never through a link, at most 64 KiB.
std::optional<QString> readKey(const QString& path)
{
    const QFileInfo info(path);
    // The link test is needed beside `isFile()`, which follows links and answers true for a link
    // to a regular file. A size of 0 is refused, 65536 bytes pass and 65537 are refused.
    if (info.isSymLink() || !info.isFile() || info.size() <= 0 || info.size() > 64 * 1024)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.read(64 * 1024 + 1));
    // A file of nothing but white space counts as no key. Trimming is for this test only: the text
    // is returned as read, with its line ends.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

// The image step and the start on a host both resolve the key path here, so they read the same
// file. The teardown targets carry the path as the host has it registered.
QString MoveLanding::keyFile(const QString& identityFile) const
{
    return m_deps.home.isEmpty() ? SSHKeyPath::expand(identityFile)
                                 : SSHKeyPath::expandWithHome(identityFile, m_deps.home);
}

// An unset getter reads as an empty line, which the starts take as "no status" and replace with
// words of their own.
QString MoveLanding::currentStatus() const
{
    return m_deps.statusLine ? m_deps.statusLine() : QString();
}

QCoro::Task<std::optional<QString>> MoveLanding::ensureRemoteImage(WorkSessionID sessionID, VerifiedRuntimeHost host,
                                                                   MoveEffects::Detail detail)
{
    // The strong reference lives in the coroutine's frame, so the images stay alive through both
    // awaits even if their owner lets go meanwhile.
    const std::shared_ptr<RemoteWorkerImages> images = m_deps.images.lock();
    if (!images)
        co_return MoveService::kShutDown.toString();
    const std::optional<WorkerRecipe> recipe = co_await images->sessionResume(sessionID);
    if (!recipe)
        co_return u"Couldn't work out which worker image " + host.manifest.host + u" needs for this case.";
    // The image follows from the case's recipe, looked up in the whole pack catalogue, and not
    // from the worker's record.
    const QString image = RuntimePackCatalog::resolve(*recipe, RuntimePackCatalog::all()).image;
    // Named: a temporary in the awaited call would be destroyed twice, and its texts are
    // shared with the registered host's.
    RemoteHost remote{host.address, host.port, host.user, keyFile(host.identityFile)};
    co_return co_await images->ensureRemoteWorkerImage(image, std::move(remote), host.manifest.host, QString(),
                                                       std::move(detail));
}

// Belongs before `rebindWorker` in a move: the teardown finds the old box by the backend on the
// record, which the rebind overwrites.
QCoro::Task<void> MoveLanding::freezeInstance(WorkerID workerID, std::optional<VerifiedRuntimeHost> caseHost)
{
    const QPointer<IFleet> fleet = m_deps.fleet;
    if (!fleet)
        co_return;
    // Marked before the first await, so that code reading this set while the adapter is stopping
    // already finds the worker in it.
    fleet->userTerminatedWorkers().insert(workerID);
    if (const auto found = fleet->adapters().constFind(workerID); found != fleet->adapters().cend() && found->adapter) {
        // A copy of the shared pointer, because the map can change while `stop()` is awaited:
        // `found` may then be invalid, but the adapter stays alive.
        const std::shared_ptr<IAgentAdapter> adapter = found->adapter;
        co_await adapter->stop();
        if (!fleet)
            co_return;
    }
    // Looked up afresh after the stop, as the entry may have gone meanwhile; the adapters are
    // edited only if there is still one to remove.
    if (fleet->adapters().contains(workerID))
        fleet->editAdapters([&](IFleet::Adapters& attached) { attached.remove(workerID); });
    // Terminals and preview are optional: an unset getter, or one that answers null, skips its
    // step and the freeze carries on.
    if (const std::shared_ptr<IWorkerTerminals> terminals = (m_deps.terminals ? m_deps.terminals() : nullptr))
        co_await terminals->closeContainerTerminals(workerID);
    if (const std::shared_ptr<IPreviewCentre> preview = (m_deps.preview ? m_deps.preview() : nullptr))
        preview->forget(workerID, true);
    if (!fleet)
        co_return;
    // The record is read here and not at the start, so the name and backend are those that hold
    // after the awaits above. A worker no longer listed has no teardown.
    if (const std::optional<Worker> worker = listedWorker(fleet, workerID); worker && m_deps.supervision) {
        // Stays empty when no case host was given; the teardown then has only the container name
        // and the backend to go by.
        std::optional<RuntimeHostTarget> target;
        if (caseHost) {
            target = RuntimeHostTarget{caseHost->address, static_cast<int>(caseHost->port), caseHost->user,
                                       caseHost->identityFile, caseHost->manifest.host};
        }
        co_await m_deps.supervision->tearDownWorker(worker->containerName(), worker->backend(), target);
    }
    if (fleet)
        (void)co_await fleet->syncRegistry(true);
}

// Changes the record only and starts nothing. False means the worker isn't listed or the fleet
// went away during the save; in the latter case the reattach index is left as it was.
QCoro::Task<bool> MoveLanding::rebindWorker(WorkerID workerID, QString targetHost)
{
    const QPointer<IFleet> fleet = m_deps.fleet;
    std::optional<Worker> worker = listedWorker(fleet, workerID);
    if (!worker)
        co_return false;
    // Read before the record is changed and then written into its metadata, so the worker keeps
    // the same container name in its new place.
    const QString container = worker->containerName();
    const std::optional<sandbox::ContainerEngine> engine = m_deps.engine ? m_deps.engine() : std::nullopt;
    // For this computer the backend is the placement of the engine in use, with the Apple
    // container engine standing in when none is set. Any other host gets "remote:cloud", which is
    // the same for them all, so `runtimeHost` in the metadata tells which one it is.
    const QString backend = targetHost == RuntimeHostManifest::thisMacHost
                                ? sandbox::container_engine::placementID(engine.value_or(sandbox::ContainerEngine::appleContainer))
                                : QStringLiteral("remote:cloud");
    worker->setBackend(backend);
    // Starts from the metadata already there, so other keys, such as the kept host folders,
    // survive the move.
    StringMap metadata = worker->metadata.value_or(StringMap{});
    metadata.insert(QStringLiteral("containerName"), container);
    metadata.insert(QStringLiteral("runtimeHost"), targetHost);
    worker->metadata = metadata;
    // Named before the await: a lambda made inside the awaited call has its captures
    // destroyed twice by the compiler.
    IFleet::RegistryChange upsert = [changed = *worker](registry::WorkerRegistry& registry) {
        registry.upsertWorker(changed);
        return true;
    };
    (void)co_await fleet->updateRegistry(true, std::move(upsert));
    if (!fleet)
        co_return false;
    // Lets a registration under this container name find its way back to this record instead of
    // being taken for a new worker.
    fleet->reattachIndex()->set(container, workerID);
    co_return true;
}

// A listed worker bound for a host goes to `startOnHost`, which can fall back on the recipe kept
// on the record. A start on this computer has no such fallback: it needs a case and the recipe
// that case resumes with. The mounts are used for a host start only.
QCoro::Task<std::optional<QString>> MoveLanding::spawnOnTarget(WorkerID workerID, MoveDestination destination,
                                                               QList<MountSpec> mounts, std::optional<QString> prompt)
{
    // Points into `destination`, a parameter kept in the coroutine's frame, so it stays valid
    // across the awaits. Null means this computer.
    const VerifiedRuntimeHost* host = destination.targetHost();
    const QString cannotWorkOut = host ? u"Couldn't work out what to start on " + host->manifest.host + u'.'
                                       : QStringLiteral("Couldn't work out what to start on this computer.");
    std::optional<Worker> worker = listedWorker(m_deps.fleet, workerID);
    if (worker && host) {
        // Named before the await: a temporary made inside the awaited call would be destroyed twice.
        VerifiedRuntimeHost target = *host;
        co_return co_await startOnHost(std::move(*worker), std::move(target), std::move(mounts), std::move(prompt));
    }
    const std::optional<WorkSessionID> sessionID = worker ? worker->sessionID() : std::nullopt;
    const std::optional<WorkerRecipe> recipe = co_await caseRecipe(sessionID);
    // An unlisted worker has no session id either and ends here, which is why `worker` can be
    // dereferenced below without another test.
    if (!sessionID || !recipe)
        co_return cannotWorkOut;
    const QString name = worker->containerName();

    if (!host) {
        const std::shared_ptr<ISandboxSpawn> sandbox = (m_deps.sandbox ? m_deps.sandbox() : nullptr);
        if (!sandbox)
            co_return QStringLiteral("Quillmar shut down while starting the worker on This computer.");
        // Recorded before the start, as the worker may register under this name while the spawn is
        // still being awaited. A failed start takes the entry back, so that a later worker of the
        // same name doesn't inherit the case.
        if (m_deps.setPendingSession)
            m_deps.setPendingSession(name, *sessionID);
        SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, *recipe);
        spawn.metadata = StringMap{{QStringLiteral("recipeID"), recipe->id}};
        spawn.prompt = std::move(prompt);
        // With no engine set, the spawn keeps the engine it was built with.
        if (const std::optional<sandbox::ContainerEngine> engine = m_deps.engine ? m_deps.engine() : std::nullopt)
            spawn.engine = *engine;
        if (co_await sandbox->spawnSandboxedWorker(std::move(spawn)))
            co_return std::nullopt;
        if (m_deps.dropPendingSession)
            m_deps.dropPendingSession(name);
        // A status line that is set is preferred to the general sentence, as it may say more about
        // the failure.
        const QString status = currentStatus();
        co_return status.isEmpty() ? QStringLiteral("Couldn't start the worker on this computer.") : status;
    }
    co_return cannotWorkOut;
}

QCoro::Task<std::optional<WorkerRecipe>> MoveLanding::caseRecipe(std::optional<WorkSessionID> sessionID) const
{
    const std::shared_ptr<RemoteWorkerImages> images = m_deps.images.lock();
    if (!sessionID || !images)
        co_return std::nullopt;
    co_return co_await images->sessionResume(*sessionID);
}

// The checks that can fail without side effects come first: recipe, key, then owners. Only after
// them is the record changed and the server asked to start the box.
QCoro::Task<std::optional<QString>> MoveLanding::startOnHost(Worker worker, VerifiedRuntimeHost host,
                                                             QList<MountSpec> mounts, std::optional<QString> prompt)
{
    const QString cannotWorkOut = u"Couldn't work out what to start on " + host.manifest.host + u'.';
    // The case's recipe wins. The one kept on the record serves when the worker has no case, the
    // case names none or the images are gone.
    std::optional<WorkerRecipe> recipe = co_await caseRecipe(worker.sessionID());
    if (!recipe)
        recipe = keptRecipe(worker);
    if (!recipe)
        co_return cannotWorkOut;
    // The message below names the path as registered, with any "~" still in it, and not the
    // expanded one.
    const std::optional<QString> key = readKey(keyFile(host.identityFile));
    if (!key)
        co_return u"Couldn't read the SSH key at " + host.identityFile + u'.';
    const std::shared_ptr<IRemoteSpawn> remote = (m_deps.remote ? m_deps.remote() : nullptr);
    const QPointer<IFleet> fleet = m_deps.fleet;
    if (!remote || !fleet)
        co_return u"Quillmar shut down while starting the worker on " + host.manifest.host + u'.';
    // The folders it runs on are kept with it, so that a later start there can find them again.
    if (hostMounts(worker) != mounts) {
        // Also reached when the record kept no folders, since an absent list differs even from an
        // empty one. A restart over the folders it has just read from the record skips this write.
        setHostMounts(worker, mounts);
        IFleet::RegistryChange upsert = [changed = worker](registry::WorkerRegistry& registry) {
            registry.upsertWorker(changed);
            return true;
        };
        (void)co_await fleet->updateRegistry(false, std::move(upsert));
        if (!fleet)
            co_return u"Quillmar shut down while starting the worker on " + host.manifest.host + u'.';
    }
    RemoteWorkerStart start;
    // Carries the text of the key, not its path, so the remote side has no need to read the file.
    start.server = RemoteServerConfig{host.address, host.port, host.user, *key};
    start.recipe = *recipe;
    start.name = worker.containerName();
    // Moved only now, because the comparison and the save above still needed the list.
    start.mounts = std::move(mounts);
    start.prompt = std::move(prompt);
    if (co_await remote->spawnOnServer(std::move(start)))
        co_return std::nullopt;
    const QString status = currentStatus();
    co_return status.isEmpty() ? u"Couldn't start the worker on " + host.manifest.host + u'.' : status;
}

// Keeps to one order: find the folders, remove the old box, set the reattach index, then start.
// The index must be set before the start, or the new box could register before its name leads to
// this record.
QCoro::Task<std::optional<QString>> MoveLanding::restartOnHost(WorkerID workerID, VerifiedRuntimeHost host,
                                                               std::optional<QString> prompt)
{
    const QPointer<IFleet> fleet = m_deps.fleet;
    const std::optional<Worker> worker = listedWorker(fleet, workerID);
    if (!worker)
        co_return QStringLiteral("That worker's record is gone.");
    // Settled before the teardown, so a worker whose folders aren't known is refused while its old
    // box is still untouched.
    const std::optional<QList<MountSpec>> mounts = hostMounts(*worker);
    if (!mounts) {
        co_return u"Quillmar doesn't know which folders of " + host.manifest.host
            + u" this worker's box ran on, so it can't start it there again. Move the case again to start it anew.";
    }
    // Its old box there keeps trying the tunnel the stop closed: it goes first, as a move's
    // freeze removes the box it leaves.
    if (m_deps.supervision) {
        RuntimeHostTarget target{host.address, static_cast<int>(host.port), host.user, host.identityFile,
                                 host.manifest.host};
        QString container = worker->containerName();
        std::optional<QString> backend = worker->backend();
        co_await m_deps.supervision->tearDownWorker(std::move(container), std::move(backend), std::move(target));
    }
    if (!fleet)
        co_return u"Quillmar shut down while starting the worker on " + host.manifest.host + u'.';
    // Its registration through the new tunnel comes back to this record.
    fleet->reattachIndex()->set(worker->containerName(), workerID);
    qCInfo(lcRuntime).noquote() << u"move: starting " + loggable(worker->containerName()) + u" on "
                                       + loggable(host.manifest.host) + u" again, cut off by the last run's stop";
    Worker restarted = *worker;
    QList<MountSpec> folders = *mounts;
    co_return co_await startOnHost(std::move(restarted), std::move(host), std::move(folders), std::move(prompt));
}

// None and an empty list differ: a record that holds "[]" answers an empty list, and
// `restartOnHost` goes on with it, while a missing or unreadable entry makes it refuse.
std::optional<QList<MountSpec>> MoveLanding::hostMounts(const Worker& worker)
{
    const QString text = worker.metadata ? worker.metadata->value(kHostMountsKey) : QString();
    if (text.isEmpty())
        return std::nullopt;
    try {
        QList<MountSpec> mounts = decodeJson<QList<MountSpec>>(text.toUtf8());
        // One invalid mount voids the whole list. With three mounts of which one is invalid the
        // answer is none, not the other two, so a box isn't started with a folder silently left
        // out.
        for (const MountSpec& mount : std::as_const(mounts)) {
            if (!mount.isValid())
                return std::nullopt;
        }
        return mounts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Text that doesn't decode is logged and then treated as no recipe, so `startOnHost` ends with its
// own message instead of an exception.
std::optional<WorkerRecipe> MoveLanding::keptRecipe(const Worker& worker)
{
    const QString text = worker.metadata ? worker.metadata->value(kWorkerHostRecipeKey) : QString();
    if (text.isEmpty())
        return std::nullopt;
    try {
        return decodeJson<WorkerRecipe>(text.toUtf8());
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"move: the recipe kept on " + loggable(worker.containerName())
                                              + u"'s record could not be read: " + QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

// Changes just the record it is given; the caller has to save it through the fleet. An earlier
// list is replaced and the other metadata stays.
void MoveLanding::setHostMounts(Worker& worker, const QList<MountSpec>& mounts)
{
    StringMap metadata = worker.metadata.value_or(StringMap{});
    metadata.insert(kHostMountsKey, QString::fromUtf8(encodeJson(mounts)));
    worker.metadata = std::move(metadata);
}

// True means the request was handed to the worker's handle, not that anything was published. The
// box's acknowledgement arrives separately, through the wait filed with supervision.
QCoro::Task<bool> MoveLanding::sendPublishRequest(WorkerID workerID, QString remoteURL, QString branch,
                                                  QString message)
{
    const QPointer<IFleet> fleet = m_deps.fleet;
    if (!fleet)
        co_return false;
    // No await comes between this lookup and the last use of `found`, so the iterator needs no
    // copy as it does in `freezeInstance`.
    const auto found = fleet->adapters().constFind(workerID);
    if (found == fleet->adapters().cend() || !found->adapter)
        co_return false;
    // Only an external worker's handle can take the request; an adapter with any other agent, or
    // with none, answers false.
    const auto handle = std::dynamic_pointer_cast<ingest::ExternalWorkerHandle>(found->adapter->agent());
    if (!handle)
        co_return false;
    handle->publishWorkspace(remoteURL, branch, message);
    co_return true;
}

} // namespace quillmar::runtime
