// The first half of the sandboxed spawn: preflight, pending name, mounts, staging, pending
// launch state, token, watchdog and engine check (SandboxSpawn.h).

#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"

#include "QuillmarCompanion/Runtime/Ports/ISandboxGateways.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Sandbox/PendingLaunchState.h"
#include "QuillmarCompanion/Runtime/Ports/IBootWatch.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStaging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Sandbox/ContainerSandbox.h"
#include "adapters/Terminal/TerminalInbox.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/RemoteCatalog/CatalogRowChecks.h"
#include "models/Runtime/MountSpec.h"
#include "models/Sessions/SessionResume.h"
#include "models/Workers/Worker.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <exception>

namespace quillmar::runtime {

namespace sandboxspawn {

QString alreadyStartingText(const QString& name)
{
    return u"A worker named \u201c" + name + u"\u201d is already starting.";
}

// The list is built once, on the first call, and every later call returns the same object, so
// callers may keep the reference. An entry is only a default: the staging skips it when the
// caller's own mounts already cover its container path.
const QList<CacheMount>& cacheMounts()
{
    static const QList<CacheMount> mounts = {
        {u"npm", u"/root/.npm"},
        {u"ms-playwright", u"/root/.cache/ms-playwright"},
        {u"uv", u"/root/.cache/uv"},
        {u"uv-python", u"/root/.local/share/uv/python"},
        {u"huggingface", u"/root/.cache/huggingface"},
        {u"cargo-registry", u"/usr/local/cargo/registry"},
        {u"go-mod", u"/root/go/pkg/mod"},
    };
    return mounts;
}

bool isMountTaken(const QStringList& mounts, QStringView containerPath)
{
    // The colon belongs to the match, so a longer path with the same tail does not count: for
    // "/root/.npm", "/srv/npm:/root/.npm" matches and "/srv/a:/data/root/.npm" does not. The
    // container path has to be the last field of the mount text, which is how `mountOf` writes it.
    const QString suffix = u':' + containerPath.toString();
    return std::any_of(mounts.cbegin(), mounts.cend(), [&](const QString& mount) { return mount.endsWith(suffix); });
}

QString mountOf(const QString& folder, QStringView containerPath)
{
    return folder + u':' + containerPath;
}

std::optional<QString> verifyGatesText(const std::optional<ContractTraits>& contract)
{
    if (!contract || contract->deterministic)
        return std::nullopt;
    QJsonArray gates;
    for (const JobContract::VerifyGate& gate : contract->verify) {
        // Gates without a command are dropped one by one, so a contract whose gates are all empty
        // ends at the `isEmpty` check below and gives none, not the text "[]". Callers can
        // therefore take a present value to hold at least one gate with a command.
        if (gate.command.isEmpty())
            continue;
        gates.append(gate.jsonObject());
    }
    if (gates.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(QJsonDocument(gates).toJson(QJsonDocument::Compact));
}

std::optional<QStringList> prebuildDocuments(const QStringList& stagedNames)
{
    QStringList documents;
    for (const QString& name : stagedNames) {
        // Only the part after the last dot counts, in lower case: "report.final.PDF" gives "pdf"
        // and is kept, "notes.txt.zip" gives "zip" and is left out. A name without a dot gives an
        // empty extension and is left out too.
        const QString extension = QFileInfo(name).suffix().toLower();
        if (extension == u"pdf" || extension == u"docx" || extension == u"txt" || extension == u"md")
            documents.append(u"/app/inbox/" + name);
    }
    if (documents.isEmpty())
        return std::nullopt;
    return documents;
}

namespace {

QString packDockerfilePath(const QString& image)
{
    // The tag is the piece after the last colon: "quillmar/agent:claude" splits into
    // "quillmar/agent" and "claude" and gives "containers/agent-claude/Dockerfile". The path is
    // relative to the build context. The empty check is there because `last()` on an empty list is
    // invalid, as an empty image name would make it.
    const QStringList pieces = image.split(u':', Qt::SkipEmptyParts);
    return u"containers/agent-" + (pieces.isEmpty() ? QString() : pieces.last()) + u"/Dockerfile";
}

} // namespace

QString packBuildCommand(const QString& image, const QString& engine, const std::optional<QString>& context)
{
    const QString folder = context ? *context : QStringLiteral("<build context>");
    // The program is shown without its directory, so "/usr/bin/docker" reads "docker", and an
    // empty engine falls back to "podman". The folder appears twice in the result, once as the
    // root of the Dockerfile path and once as the build context itself.
    const QString program = engine.isEmpty() ? QStringLiteral("podman") : QFileInfo(engine).fileName();
    return program + u" build -t " + image + u" -f " + folder + u'/' + packDockerfilePath(image) + u' ' + folder;
}

QString unbuildableImageText(const QString& image, const QString& engine, const std::optional<QString>& context)
{
    return u"The \u201c" + image + u"\u201d runtime image isn't built on this computer yet, and its build context has no "
           + packDockerfilePath(image) + u" to build it from. Put one there and launch again to have it built, or build it in a "
             u"terminal \u2014 " + packBuildCommand(image, engine, context) + u" \u2014 then spawn again.";
}

QString unbuiltPackImageText(const QString& image, const QString& command)
{
    return u"The \u201c" + image + u"\u201d runtime image isn't built on this computer yet. Build image builds it once "
           u"here (a few minutes, over the sandbox image), or build it in a terminal \u2014 " + command
           + u" \u2014 then launch.";
}

std::optional<int> runCPUs(const std::optional<qint64>& cpus)
{
    // The range is checked on the 64-bit value before the cast, so a huge number cannot wrap into
    // a valid-looking int. Both ends are allowed: 1 and 64 pass, 0 and 65 give none, which is also
    // the answer when no count was asked for.
    if (!cpus || *cpus < 1 || *cpus > 64)
        return std::nullopt;
    return int(*cpus);
}

std::optional<QString> runMemory(const std::optional<QString>& memory)
{
    if (!memory || !catalogchecks::isMemoryLimit(*memory))
        return std::nullopt;
    return memory;
}

} // namespace sandboxspawn

namespace {

// The folder made with its parents; a failure is the caller's to ignore.
void sandboxSpawnMakeFolder(const QString& folder)
{
    (void)QDir().mkpath(folder);
}

// The box folder `relative` below `root` (made when missing), `root` itself made first.
std::optional<BoxFolder> sandboxSpawnBoxFolder(const QString& root, const QString& relative)
{
    sandboxSpawnMakeFolder(root);
    return BoxFolder::open(root, relative, BoxFolder::Create::yes);
}

// The first name of `safe`, "<stem>-1.<ext>", "<stem>-2.<ext>", … that nothing (a link
// included) stands at in the folder; none after a thousand tries.
std::optional<QString> sandboxSpawnFreeName(const BoxFolder& folder, const QString& safe)
{
    // The answer holds only for the moment of the check, since something else may create the name
    // right after. The caller therefore still writes with `BoxFolder::Write::exclusive`, and must
    // not rely on this result alone.
    if (folder.entry(safe) == BoxFolder::Entry::missing)
        return safe;
    const qsizetype dot = safe.lastIndexOf(u'.');
    // A dot counts as the start of an extension only past the first character. "notes.pdf" splits
    // into "notes" and ".pdf", so the first try is "notes-1.pdf"; ".env" has its dot at 0, stays
    // whole and gives ".env-1"; "a.tar.gz" splits at the last dot and gives "a.tar-1.gz".
    const QString stem = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    for (int n = 1; n <= 1000; ++n) {
        const QString candidate = stem + u'-' + QString::number(n) + extension;
        if (folder.entry(candidate) == BoxFolder::Entry::missing)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

void SandboxService::noteEngineRunning(const sandbox::ContainerEngineStatus& engine)
{
    // The time is kept per executable path, so having seen one engine program running says nothing
    // about another. Without a path there is no key and nothing is noted.
    if (engine.executablePath)
        m_engineSeenRunningAt.insert(*engine.executablePath, now());
}

bool SandboxService::engineRecentlyRunning(const sandbox::ContainerEngineStatus& engine) const
{
    if (!engine.executablePath)
        return false;
    const auto seen = m_engineSeenRunningAt.constFind(*engine.executablePath);
    if (seen == m_engineSeenRunningAt.cend())
        return false;
    const double age = now().unixSeconds() - seen->unixSeconds();
    // A negative age means that the clock was set back since the engine was seen; it counts as not
    // recent, because otherwise the old sighting could stay valid far longer than
    // `kEngineCheckReuse`. An age exactly at the limit still counts.
    return age >= 0 && age <= double(kEngineCheckReuse.count());
}

QCoro::Task<bool> SandboxService::spawnFromRecipe(RecipeSpawn spawn)
{
    SandboxedSpawn sandboxed =
        SandboxedSpawn::fromRecipe(spawn.name.value_or(spawn.recipe.shortRole()), spawn.recipe);
    StringMap metadata = std::move(spawn.spawnMetadata);
    // A recipe ID that the caller put into the metadata wins over the recipe's own. The key has to
    // be present by the time of staging, which reads it from the metadata for the session's resume
    // record.
    if (!metadata.contains(QStringLiteral("recipeID")))
        metadata.insert(QStringLiteral("recipeID"), spawn.recipe.id);
    sandboxed.metadata = std::move(metadata);
    sandboxed.engine = spawn.engine;
    sandboxed.credentials = std::move(spawn.credentials);
    sandboxed.mcpServers = std::move(spawn.mcpServers);
    sandboxed.skills = std::move(spawn.skills);
    sandboxed.solutionID = std::move(spawn.solutionID);
    sandboxed.prompt = std::move(spawn.prompt);
    sandboxed.displayName = std::move(spawn.displayName);
    sandboxed.launchIntent = std::move(spawn.launchIntent);
    sandboxed.cancellation = std::move(spawn.cancellation);
    co_return co_await spawnSandboxedWorker(std::move(sandboxed));
}

QCoro::Task<bool> SandboxService::spawnSandboxedWorker(SandboxedSpawn spawn)
{
    // The run is shared because the entry in `m_boxLaunches` and the staging coroutine both hold
    // it, across many suspensions. Its pointer also serves as the identity of this launch when the
    // entry is looked up again after the staging.
    auto run = std::make_shared<SandboxSpawnRun>();
    run->name = spawn.name;
    run->runtime = spawn.runtime;
    run->backend = spawn.backend;
    run->recipeID = spawn.recipeID.isEmpty() ? std::nullopt : std::optional<QString>(spawn.recipeID);
    run->aptPackages = spawn.aptPackages;
    run->pipPackages = spawn.pipPackages;
    run->npmPackages = spawn.npmPackages;
    run->toolchains = spawn.toolchains;
    // The resolved values use 0 and the empty text for "not set"; the run uses an empty optional
    // instead. With `cpus` at 0 the run has no CPU count at all, not a count of zero, and the
    // recipe ID and memory limit are turned the same way.
    run->cpus = spawn.resolved.cpus > 0 ? std::optional<qint64>(spawn.resolved.cpus) : std::nullopt;
    run->memory = spawn.resolved.memory.isEmpty() ? std::nullopt : std::optional<QString>(spawn.resolved.memory);
    run->preferredEngine = spawn.engine;
    for (auto it = spawn.credentials.cbegin(); it != spawn.credentials.cend(); ++it)
        run->extraEnvironment.insert(it.key(), it.value());
    run->mcpServers = spawn.mcpServers;
    run->skills = spawn.skills;
    run->solutionID = spawn.solutionID;
    run->prompt = spawn.prompt;
    run->displayName = spawn.displayName;
    run->memberWorkspace = spawn.memberWorkspace;
    run->spawnMetadata = spawn.metadata;
    run->launchIntent = spawn.launchIntent;
    run->replacesEarlierBox = spawn.replacesEarlierBox;
    run->callerStagedNames = spawn.stagedInputs;
    run->mounts = spawn.extraMounts;
    run->image = spawn.resolved.image;
    if (spawn.stepName)
        qCInfo(lcRuntime).noquote() << u"spawn " + loggable(spawn.name) + u": plan step " + loggable(*spawn.stepName);
    // The launch's one cancel: the caller's (a start sheet closed) and the case's (its row's
    // Cancel Launch) both fire it. A name being started already is refused by the staging and
    // leaves the launch under way alone.
    const QPointer<SandboxService> self(this);
    const QString name = run->name;
    // This is read before the first suspension, so it tells whether the name was free when the
    // call came in. Only an owning call creates, changes or removes the `m_boxLaunches` entry;
    // another one just passes its caller's token on and lets the staging refuse it.
    const bool own = !m_pendingSandboxNames.contains(name);
    if (own) {
        // The launches whose workers registered since are over.
        m_boxLaunches.removeIf([this](QHash<QString, BoxLaunch>::iterator entry) {
            return !entry->starting && !m_pendingSandboxNames.contains(entry.key());
        });
        BoxLaunch launch{.cancel = async::CancellationSource(spawn.cancellation), .run = run};
        // The token is taken before the launch is moved into the map. The source then lives in the
        // entry, where it can be fired by name, while the staging sees the cancel through the
        // token in the run.
        run->cancellation = launch.cancel.token();
        m_boxLaunches.insert(name, std::move(launch));
        Q_EMIT startingBoxesChanged();
    } else {
        run->cancellation = spawn.cancellation;
    }
    const bool started = co_await stageSandboxedWorker(run);
    // The service may have been destroyed while the staging was suspended, so `self` is tested
    // before any member is touched. A call that does not own the entry has nothing to tidy up
    // either.
    if (!self || !own)
        co_return started;
    // The entry is looked up afresh, since the hash may have changed during the wait and an
    // earlier iterator would be invalid. Comparing the run pointer guards against a later launch
    // under the same name: its entry must not be erased or marked by this one.
    const auto launch = m_boxLaunches.find(name);
    if (launch == m_boxLaunches.end() || launch->run != run)
        co_return started;
    // Cancelled while its container was being made: the container goes again.
    if (started && run->cancellation.isCancelled()) {
        // The entry is erased and the change signalled before the removal is awaited. The iterator
        // would not be reliable after that suspension, and the launch stops being listed while its
        // container is still going away.
        m_boxLaunches.erase(launch);
        Q_EMIT startingBoxesChanged();
        co_await removeCancelledBox(name, run);
        co_return false;
    }
    // A started box whose name is still pending keeps its entry with `starting` off. The entry is
    // dropped by the `removeIf` of a later launch, once the name has left `m_pendingSandboxNames`.
    // A failed start, or one no longer pending, is dropped at once.
    if (started && m_pendingSandboxNames.contains(name))
        launch->starting = false;
    else
        m_boxLaunches.erase(launch);
    Q_EMIT startingBoxesChanged();
    co_return started;
}

// The run comes in by value so that it stays alive across every suspension. Each `co_await` in
// this method that is followed by use of the service needs the `self` check right after it,
// `setLine` included, because that lambda captures `this` and would otherwise touch a destroyed
// object.
QCoro::Task<bool> SandboxService::stageSandboxedWorker(std::shared_ptr<SandboxSpawnRun> run)
{
    using namespace sandboxspawn;
    const QPointer<SandboxService> self(this);
    const QString name = run->name;
    auto setLine = [this](const QString& line) {
        if (m_deps.status.isBound())
            m_deps.status->setStatusMessage(line);
    };

    // The name is a container name, a folder name and a map key: refused before any state.
    if (!sandbox::ContainerSandbox::isValidContainerName(name) || name.size() > kMaxSpawnNameLength) {
        setLine(kInvalidName.toString());
        co_return false;
    }
    if (m_pendingSandboxNames.contains(name)) {
        setLine(alreadyStartingText(name));
        co_return false;
    }
    m_spawnMadeSessions.remove(name);

    // Preflight.
    co_await detectEnginesIfUnknown();
    if (!self)
        co_return false;
    // The name is tested a second time because the engine detection can suspend, and another spawn
    // of the same name may have claimed it meanwhile. From here to the insert into
    // `m_pendingSandboxNames` nothing is awaited, so the test and the claim act as one step; an
    // await between them would let two spawns through.
    if (m_pendingSandboxNames.contains(name)) {
        setLine(alreadyStartingText(name));
        co_return false;
    }
    const std::optional<sandbox::ContainerEngineStatus> status = engineProvider(run->preferredEngine);
    // All three parts are required here because the code below dereferences the engine and its
    // executable path without asking again.
    if (!status || !status->engine || !status->executablePath) {
        setLine(run->preferredEngine == sandbox::ContainerEngine::appleContainer ? kNoAppleContainer.toString()
                                                                                : kNoDocker.toString());
        co_return false;
    }
    const std::optional<QString> hostURL =
        m_deps.gateways.isBound() ? m_deps.gateways->ingestHostURL() : std::optional<QString>();
    // The token callback takes precedence over the gateway port. The main token is only tested for
    // being present, with blanks alone counting as none; it is not stored in the run. The box gets
    // a token of its own, minted for its name near the end of the staging.
    const QString mainToken = m_deps.ingestMainToken ? m_deps.ingestMainToken()
                              : m_deps.gateways.isBound() ? m_deps.gateways->ingestToken()
                                                          : QString();
    if (!hostURL || mainToken.trimmed().isEmpty()) {
        setLine((sandboxesEnabled() ? kGatewayNotUp : kNoGateway).toString());
        co_return false;
    }
    // A Docker proper box reaches this computer at the bridge's gateway, where its rules let
    // it: a gateway and an egress proxy on the loopback are out of its reach, so no box is
    // started only to fail to register.
    if (m_deps.basics
        && HostResources::dockerBoxesMissLoopback(status->engine, *status->executablePath,
                                                  HostResources::sandboxHostAddress(m_deps.basics->defaults))) {
        setLine(kDockerOnLoopback.toString());
        co_return false;
    }

    // Engine provider and boot image.
    run->engineStatus = status;
    run->ingestURL = m_deps.basics ? HostResources::rewriteSandboxHostURL(*hostURL, status->engine, m_deps.basics->defaults)
                                   : *hostURL;
    run->provider.emplace(*status, m_deps.runner);
    // The image is settled before the resume record is written further down, so that record holds
    // the image this run uses and not the raw value from the spawn.
    run->image = RecipeCatalog::image(run->runtime, run->image);
    // This claims the name. The refusals above leave nothing pending behind, whereas a failure
    // after this point has to go through a path that deals with the pending launch, as the missing
    // ingest token does with `refuseBeforeStart`.
    m_pendingSandboxNames.insert(name, *status->engine);

    // Package caches.
    const QString cacheRoot = workerCacheRoot();
    for (const CacheMount& cache : cacheMounts()) {
        if (isMountTaken(run->mounts, cache.containerPath))
            continue;
        const QString folder = cacheRoot + u'/' + cache.hostFolder;
        sandboxSpawnMakeFolder(folder);
        run->mounts.append(mountOf(folder, cache.containerPath));
    }

    // Session, workspace and resume.
    const bool staging = m_deps.stores.isBound() && m_deps.launch.isBound();
    // Without both ports there is no session and no leased workspace. The steps below then fall
    // back to folders under the staging root that carry the worker's name.
    if (staging) {
        run->sessionID = co_await bindSpawnSession(name, run->solutionID, run->displayName);
        if (!self)
            co_return false;
        // The case is listed while its box is being started, not only once its worker
        // registers: it can be followed, and its start cancelled, from the window and the phone.
        if (run->sessionID && m_deps.fleet.isBound()) {
            (void)co_await m_deps.fleet->syncRegistry(true);
            if (!self)
                co_return false;
        }
        run->workspace = co_await leaseSandboxWorkspace(run->memberWorkspace, run->sessionID, name);
        if (!self)
            co_return false;
    }
    const std::shared_ptr<sessions::SessionManager> manager =
        m_deps.stores.isBound() ? m_deps.stores->sessions() : nullptr;
    // The note of which session's workspace the name holds is written only when a lease was
    // obtained, and an existing note for the name is left as it is. A worker that merely views the
    // session's folder gets no note here.
    if (run->workspace && run->sessionID && m_deps.launch.isBound()
        && !m_deps.launch->heldWorkspaceByName().contains(name)) {
        const WorkSessionID held = *run->sessionID;
        m_deps.launch->editHeldWorkspaceByName(
            [&](ILaunchNotes::HeldWorkspacesByName& byName) { byName.insert(name, held); });
    }
    // The record takes the CPU count and memory limit as they were asked for, not as `runCPUs` and
    // `runMemory` would pass them on.
    if (run->sessionID && manager) {
        const SessionResume resume(run->spawnMetadata.value(QStringLiteral("recipeID")), run->runtime, run->backend,
                                   run->image, run->cpus, run->memory, run->solutionID, run->prompt,
                                   run->displayName);
        (void)manager->setResume(resume, *run->sessionID, now());
    }

    // Work folder.
    if (!run->workspace && !run->memberWorkspace) {
        // This lookup only chooses the log line. A name that was tied to a session but got no
        // workspace is logged as critical, since its work is lost with the box; a name without a
        // session is an ordinary case. The pending session is asked first, then the hint stored
        // under the normalized name.
        std::optional<WorkSessionID> named = m_deps.pendingSession ? m_deps.pendingSession(name) : std::nullopt;
        if (!named && m_deps.launch.isBound()) {
            const ILaunchNotes::SessionHintsByName& hints = m_deps.launch->pendingSessionHintByName();
            if (const auto hint = hints.constFind(Worker::normalizedName(name)); hint != hints.cend())
                named = hint->sessionID;
        }
        if (named)
            qCCritical(lcRuntime).noquote() << u"workspace: " + loggable(name) + u" named session "
                    + named->description()
                    + u" but got NO durable workspace \u2014 unknown session, or another worker holds the lease. "
                      u"Its work will not survive the box.";
        else
            qCInfo(lcRuntime).noquote() << u"workspace: " + loggable(name)
                    + u" has no session \u2014 using per-container staging";
    }
    const QString workPath = workspaces::SessionWorkspace::containerWorkPath.toString();
    // The work folder has one source, tried in order: the caller's own mount, the member's tree,
    // the leased workspace, and last a read-only view of the session's folder when another worker
    // holds the lease. The view must go into `readOnlyMounts`; in `mounts` two workers could write
    // the same tree. With none of these, no work mount is added.
    if (!isMountTaken(run->mounts, workPath)) {
        if (run->memberWorkspace) {
            for (const workspaces::MemberWorkspace::Mount& mount : run->memberWorkspace->mounts())
                run->mounts.append(MountSpec{mount.hostPath, mount.containerPath, mount.readOnly}.volumeArgument());
            qCInfo(lcRuntime).noquote() << u"workspace: " + loggable(name) + u" works in its own tree "
                    + loggable(run->memberWorkspace->path) + u" on " + loggable(run->memberWorkspace->branch);
        } else if (run->workspace) {
            run->mounts.append(mountOf(run->workspace->workFolder(), workPath));
        } else if (run->sessionID && manager) {
            const workspaces::SessionWorkspace view = workspaces::SessionWorkspace::make(*run->sessionID, stagingBase());
            try {
                view.createFolders();
            } catch (const std::exception&) {
                // The read-only mount is added all the same.
            }
            run->readOnlyMounts.append(mountOf(view.workFolder(), workPath));
            qCInfo(lcRuntime).noquote() << u"workspace: " + loggable(name)
                    + u" mounted READ-ONLY \u2014 another worker holds the write lease";
        }
    }

    // Inbox.
    const QString inboxPath = kBoxInboxPath.toString();
    if (!isMountTaken(run->mounts, inboxPath)) {
        const QString inboxFolder = run->workspace ? run->workspace->inboxFolder() : stagingRoot() + u'/' + name;
        // The same folder is held in two forms: the path goes into the mount, the opened
        // `BoxFolder` is used for writing. Both must point to one place, or files would be staged
        // where the box does not see them. If the folder cannot be opened, the mount is still
        // added, but no attachment or knowledge is staged.
        const std::optional<BoxFolder> inbox = run->workspace
                                                   ? sandboxSpawnBoxFolder(run->workspace->root, QStringLiteral("inbox"))
                                                   : sandboxSpawnBoxFolder(stagingRoot(), name);
        sandboxSpawnMakeFolder(inboxFolder);
        run->mounts.append(mountOf(inboxFolder, inboxPath));

        QList<SpawnAttachment> attachments;
        if (m_deps.launch.isBound()) {
            const QString key = Worker::nameSlug(name);
            // Attachments are filed under the slug of the name, not the name itself. `take`
            // removes them from the pending map, so a later spawn of the same name does not stage
            // them again, and an attachment that fails below is logged and not put back.
            if (m_deps.launch->pendingAttachmentsByName().contains(key))
                m_deps.launch->editPendingAttachmentsByName(
                    [&](ILaunchNotes::AttachmentsByName& byName) { attachments = byName.take(key); });
        }
        for (const SpawnAttachment& attachment : std::as_const(attachments)) {
            const QString safe = terminal::TerminalInbox::safeFileName(attachment.name);
            const std::optional<QString> free = inbox ? sandboxSpawnFreeName(*inbox, safe) : std::nullopt;
            if (free && inbox->writeFile(*free, attachment.data, BoxFolder::Write::exclusive)) {
                run->stagedNames.append(*free);
                continue;
            }
            qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": failed to stage attachment "
                    + loggable(attachment.name) + u" \u2014 no free name in the inbox, or it could not be written";
        }

        const std::optional<QString> solution =
            run->solutionID && !run->solutionID->isEmpty() ? run->solutionID : std::optional<QString>();
        const bool knowledgePorts =
            inbox && m_deps.knowledgeStaging.isBound() && m_deps.knowledgeStores.isBound() && m_deps.knowledge.isBound();
        // The flag must be exactly "true". `rebuildSources` is set only when at least one file was
        // staged, so a rebuild that finds nothing leaves it empty and the choice of documents to
        // prebuild further down can still apply.
        if (knowledgePorts && solution && run->spawnMetadata.value(QStringLiteral("rebuildFromStore")) == u"true") {
            const std::optional<QString> project = solutionProjectFolder(*solution);
            if (project && QFileInfo(*project).isDir()) {
                const KnowledgeRebuildResult staged = m_deps.knowledgeStaging->stageRebuild(*project, *inbox, kRebuildByteCap);
                if (staged.filesStaged < 1) {
                    qCInfo(lcRuntime).noquote() << u"rebuild requested for " + loggable(*solution)
                            + u" but no retained sources to stage";
                } else {
                    setLine(u"Staged " + QString::number(staged.filesStaged) + u" retained source(s) for rebuild");
                    QStringList sources;
                    for (const QString& source : staged.stagedNames)
                        sources.append(u"/app/inbox/" + source);
                    run->rebuildSources = sources;
                }
            }
        }

        if (knowledgePorts) {
            std::optional<QString> knowledgeBaseID;
            if (const std::optional<QString> ids = run->spawnMetadata.value(QStringLiteral("knowledgeBaseIDs"))) {
                // Only the first non-empty ID is used: "kb1,kb2" gives "kb1", and ",kb2" gives
                // "kb2" because empty parts are skipped. An empty value leaves no ID.
                const QStringList pieces = ids->split(u',', Qt::SkipEmptyParts);
                if (!pieces.isEmpty())
                    knowledgeBaseID = pieces.first();
            }
            const std::optional<StringMap> intentMetadata =
                run->launchIntent ? std::optional<StringMap>(run->launchIntent->spawnMetadata) : std::nullopt;
            const QStringList shared = co_await sharedKnowledgeSolutions(intentMetadata, run->sessionID, run->solutionID);
            if (!self)
                co_return false;
            stageSolutionKnowledge(*inbox, run->solutionID, knowledgeBaseID);
            const QList<QPair<QString, QString>> named = co_await solutionDisplayNames(shared);
            if (!self)
                co_return false;
            stageSharedKnowledge(*inbox, named);
        }

        if (inbox) {
            run->verifyGates = verifyGatesText(readContractDefinition(inbox->descriptorPath()));
            // Sources staged for a rebuild take precedence, so the prebuild list is made only
            // without them, and only for a doc-to-knowledge contract with a solution. It is built
            // from the attachments staged just above, under the names they really got, such as
            // "notes-1.pdf" after a clash.
            if (!run->rebuildSources && solution && isDocToKnowledgeContract(inbox->descriptorPath()))
                run->prebuildDocuments = prebuildDocuments(run->stagedNames);
        }
    }
    // The caller's names come first, followed by those staged here. The join stands outside the
    // inbox block, so the caller's names are kept even when the caller mounted the inbox itself
    // and nothing was staged here.
    run->stagedNames = run->callerStagedNames + run->stagedNames;

    // Outbox, brief and memory.
    const QString outboxPath = kBoxOutboxPath.toString();
    if (!isMountTaken(run->mounts, outboxPath)) {
        const QString outbox =
            run->workspace ? run->workspace->outboxFolder() : stagingRoot() + u'/' + name + u"__outbox";
        sandboxSpawnMakeFolder(outbox);
        run->mounts.append(mountOf(outbox, outboxPath));
    }
    const QString briefPath = workspaces::SessionWorkspace::containerBriefPath.toString();
    // Both mount lists are searched, because a caller's mount at this path may be writable or
    // read-only, and a second mount at the same target would conflict with it. The brief is
    // mounted only if its file exists, so a session without one gets no empty folder.
    if (run->sessionID && !isMountTaken(run->mounts, briefPath) && !isMountTaken(run->readOnlyMounts, briefPath)) {
        const QString brief = workflowBriefFolder(*run->sessionID);
        if (QFileInfo::exists(brief + u'/' + kBriefFileName))
            run->readOnlyMounts.append(mountOf(brief, briefPath));
    }
    const QString memoryPath = workspaces::SessionWorkspace::containerMemoryPath.toString();
    if (staging && m_deps.curation.isBound() && !isMountTaken(run->mounts, memoryPath)
        && !isMountTaken(run->readOnlyMounts, memoryPath)) {
        const std::optional<QString> memory = co_await workerMemoryContext(run->solutionID, run->sessionID);
        if (!self)
            co_return false;
        if (memory) {
            const QString folder =
                run->workspace ? run->workspace->memoryFolder() : stagingRoot() + u'/' + name + u"__memory";
            const std::optional<BoxFolder> box =
                run->workspace ? sandboxSpawnBoxFolder(run->workspace->root, QStringLiteral("memory"))
                               : sandboxSpawnBoxFolder(stagingRoot(), name + u"__memory");
            // The mount depends on the write: if "MEMORY.md" could not be written, the box starts
            // without a memory folder instead of with a stale or empty one. The failure is logged
            // and does not stop the launch.
            if (box && box->writeFile(sandboxspawn::kMemoryFileName.toString(), memory->toUtf8(), BoxFolder::Write::atomic))
                run->readOnlyMounts.append(mountOf(folder, memoryPath));
            else
                qCCritical(lcRuntime).noquote() << u"couldn't stage MEMORY.md for " + loggable(name) + u": "
                        + (box ? QStringLiteral("the file could not be written") : QStringLiteral("the folder could not be opened"));
        }
    }

    // Pending launch state and the first prompt.
    if (m_deps.launch.isBound()) {
        PendingLaunchPorts ports;
        ports.launch = &m_deps.launch.get();
        if (m_deps.spawnPorts) {
            // The catalog is fetched at this moment and not kept from an earlier spawn, so the
            // launch works with the current one. Without the callback the port stays null.
            ports.catalog = m_deps.spawnPorts->catalog ? m_deps.spawnPorts->catalog() : nullptr;
            ports.squads = m_deps.spawnPorts->squads;
        }
        PendingLaunchInput input;
        input.name = name;
        // The input takes copies of the run's fields, so this step has to come after the mounts,
        // the session and the joined staged names are complete; what is added to the run later
        // does not reach the recorded launch state. Only the writable mounts are handed over.
        input.readWriteMounts = run->mounts;
        input.solutionID = run->solutionID;
        input.spawnMetadata = run->spawnMetadata;
        input.launchIntent = run->launchIntent;
        input.launchPrompt = run->prompt;
        input.displayName = run->displayName;
        input.workspace = run->workspace;
        input.stagedNames = run->stagedNames;
        input.sessionID = run->sessionID;
        input.runtime = run->runtime;
        co_await recordPendingLaunchState(std::move(ports), std::move(input));
        if (!self)
            co_return false;
    }

    // Token, watchdog and engine. A box that replaces the earlier one of its name ends that
    // one first: its session would otherwise keep the name, and its container the name too.
    if (run->replacesEarlierBox) {
        co_await endEarlierBox(run);
        if (!self)
            co_return false;
    }
    const std::optional<QString> token =
        m_deps.ingestTokens.isBound() ? m_deps.ingestTokens->mintIngestToken(name) : std::nullopt;
    if (!token || token->isEmpty()) {
        setLine((sandboxesEnabled() ? kGatewayNotUp : kNoGateway).toString());
        co_return co_await refuseBeforeStart(run, QStringLiteral("ingest token"));
    }
    run->ingestToken = *token;
    // The watch begins before the engine check and the start, so time spent in either already
    // counts as part of the boot.
    if (m_deps.spawnPorts && m_deps.spawnPorts->bootWatch)
        m_deps.spawnPorts->bootWatch->watchBoot(name, BootPlacement::sandboxed);
    if (!engineRecentlyRunning(*status)) {
        try {
            // A failure is not a refusal here: its cleaned text is kept in the run and
            // `startSandboxedWorker` is called all the same, to decide what to report. The handler
            // can only store it, as C++ allows no `co_await` inside a catch block. The engine is
            // noted as running only on success, so a failed check is not reused by the next spawn.
            co_await run->provider->ensureEngineRunning();
            if (!self)
                co_return false;
            noteEngineRunning(*status);
        } catch (const std::exception& error) {
            // The exception may arrive after a suspension too, so the service can be gone here
            // just as on the normal path.
            if (!self)
                co_return false;
            run->engineFailure = removal::cleanNote(messageOf(error).trimmed());
        }
    }
    co_return co_await startSandboxedWorker(std::move(run));
}

} // namespace quillmar::runtime
