/*
 * Connects the move service to the rest of the hub and forwards calls in both directions.
 * `wireMoves` fills the service's ports with functions that hold the other services through
 * guarded or weak pointers, so a call made after an owner has gone gives an empty answer or does
 * nothing. The facts a move asks for go to the remote service and the worker images, while the
 * actions asked of moves go to the move service and the authority handovers. The remote service in
 * turn reads a case's workspace facts from the move service, so the two refer to each other
 * without that link owning anything.
 */
#include "QuillmarCompanion/Runtime/Hub/MoveWiring.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/MoveLanding.h"
#include "QuillmarCompanion/Runtime/Hub/WiringThroughs.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/AuthorityHandovers.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Workspaces/MoveOriginHost.h"
#include "adapters/Cloud/GitHubRepositoryHost.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Runtime/SSHKeyPath.h"

#include <QDir>

namespace quillmar::runtime {

// A remote service that is gone reads as no sandboxes being available.
bool ForwardedCaseMoveFacts::sandboxesAvailable() const
{
    return m_owners.remote && m_owners.remote->sandboxesAvailable();
}

// Runs the same recipe lookup that the landing starts from and keeps only whether it found one.
QCoro::Task<bool> ForwardedCaseMoveFacts::remembersSetup(WorkSessionID sessionID)
{
    const std::shared_ptr<RemoteWorkerImages> images = m_owners.images.lock();
    if (!images)
        co_return false;
    co_return (co_await images->sessionResume(sessionID)).has_value();
}

// Has three answers: true, false and none. None covers a remote service that is gone, so that a
// probe which couldn't run isn't taken for one that failed.
QCoro::Task<std::optional<bool>> ForwardedCaseMoveFacts::probeRemotePublish(WorkSessionID sessionID,
                                                                            WorkspaceLease lease,
                                                                            VerifiedRuntimeHost target)
{
    if (!m_owners.remote)
        co_return std::nullopt;
    co_return co_await m_owners.remote->probeRemotePublish(std::move(sessionID), std::move(lease), std::move(target));
}

QCoro::Task<QList<MoveRunFact>> ForwardedCaseMoveFacts::runsAwaitingApproval(WorkSessionID sessionID)
{
    if (!m_owners.remote)
        co_return {};
    co_return co_await m_owners.remote->runsAwaitingApproval(std::move(sessionID));
}

// Without the remote service the answer is a default-built set of facts, not an error.
QCoro::Task<WorkspaceFacts> ForwardedCaseMoveFacts::moveWorkspaceFacts(WorkSessionID sessionID, WorkspaceLease lease)
{
    if (!m_owners.remote)
        co_return WorkspaceFacts{};
    co_return co_await m_owners.remote->moveWorkspaceFacts(std::move(sessionID), std::move(lease));
}

// The count is 0 when the remote service is gone, the same as for a case with no such messages.
QCoro::Task<qint64> ForwardedCaseMoveFacts::localOnlyMessageCount(WorkSessionID sessionID)
{
    if (!m_owners.remote)
        co_return 0;
    co_return co_await m_owners.remote->localOnlyMessageCount(std::move(sessionID));
}

// None covers both "no problem" and "couldn't ask": the images or the remote service gone, or no
// recipe for the case.
QCoro::Task<std::optional<QString>> ForwardedCaseMoveFacts::modelServerForwardingProblem(WorkSessionID sessionID,
                                                                                         VerifiedRuntimeHost host)
{
    const std::shared_ptr<RemoteWorkerImages> images = m_owners.images.lock();
    if (!images || !m_owners.remote)
        co_return std::nullopt;
    std::optional<WorkerRecipe> recipe = co_await images->sessionResume(sessionID);
    // The remote service is tested a second time because it can go while the recipe is awaited;
    // the test above holds only up to that point.
    if (!recipe || !m_owners.remote)
        co_return std::nullopt;
    co_return co_await m_owners.remote->modelServerForwardingProblem(std::move(*recipe), host.manifest.host);
}

QCoro::Task<RemoteImageReadiness> ForwardedCaseMoveFacts::remoteImageReadiness(WorkSessionID sessionID,
                                                                               VerifiedRuntimeHost host)
{
    const std::shared_ptr<RemoteWorkerImages> images = m_owners.images.lock();
    // Answers "unknown" and not a missing image, since nothing was looked at.
    if (!images)
        co_return RemoteImageReadiness::unknown;
    // Expands the key path by the same rule as `MoveLanding::keyFile`. `wireMoves` sets a home for
    // neither, so both take "~" as the user's own and this check uses the same key as the landing.
    const QString keyFile = m_owners.home.isEmpty() ? SSHKeyPath::expand(host.identityFile)
                                                    : SSHKeyPath::expandWithHome(host.identityFile, m_owners.home);
    // Named: a temporary in the awaited call would be destroyed twice, and its texts are
    // shared with the registered host's.
    RemoteHost remote{host.address, host.port, host.user, keyFile};
    co_return co_await images->moveImageReadiness(std::move(sessionID), std::move(remote));
}

// The move service is only watched and may go first, which is why the calls test it each time. The
// handovers are shared, so they live at least as long as this object.
MoveActionsThroughService::MoveActionsThroughService(QPointer<MoveService> moves,
                                                     std::shared_ptr<AuthorityHandovers> handovers)
    : m_moves(std::move(moves)), m_handovers(std::move(handovers))
{
}

MoveActionsThroughService::~MoveActionsThroughService() = default;

// Returns without a word when the move service is gone: the caller gets no sign that no move was
// begun.
QCoro::Task<void> MoveActionsThroughService::moveSession(WorkSessionID sessionID, QString targetHostID, Date now)
{
    if (m_moves)
        co_await m_moves->moveSession(std::move(sessionID), std::move(targetHostID), now);
}

QCoro::Task<void> MoveActionsThroughService::handOverAuthority(WorkSessionID sessionID, QString targetMachineID,
                                                               Date now)
{
    if (m_handovers)
        co_await m_handovers->handOverAuthority(std::move(sessionID), std::move(targetMachineID), now);
}

// None is also the answer when the move service is gone and no lease was released.
QCoro::Task<std::optional<QString>> MoveActionsThroughService::releaseWorkspaceLease(WorkSessionID sessionID,
                                                                                     QString reason)
{
    if (!m_moves)
        co_return std::nullopt;
    co_return co_await m_moves->releaseWorkspaceLease(std::move(sessionID), std::move(reason));
}

// `needs` ends with this call, so the stored functions capture guards of the services themselves
// and not the local references below. The ports are assigned outright, so wiring again replaces
// what was there.
void wireMoves(MoveService& moves, MovesNeeds needs)
{
    RuntimeStores& stores = needs.stores;
    const std::shared_ptr<IRuntimeHosts>& runtimeHosts = needs.runtimeHosts;
    RemoteCloudService& remoteCloud = needs.remoteCloud;
    const std::weak_ptr<RemoteWorkerImages>& moveImages = needs.moveImages;
    FleetService& fleet = needs.fleet;
    MessagingService& messaging = needs.messaging;
    StatusService& status = needs.status;
    LaunchService& launch = needs.launch;
    SupervisionService& supervision = needs.supervision;
    const std::shared_ptr<SandboxService>& sandbox = needs.sandbox;
    // The case moves: the session manager, the registered hosts, the remote side's facts
    // (which ask the move service for the case's own), the workers, their prompt queues
    // and conversations, the status line and the registry broadcast.
    MoveService::Deps& moving = moves.ports();
    // The session manager is asked of the stores at each call and not kept, so the move service
    // gets the one they hold at that time.
    moving.sessions = [storesGuard = QPointer<RuntimeStores>(&stores)] {
        return storesGuard ? storesGuard->sessions() : nullptr;
    };
    moving.runtimeHosts = runtimeHosts;
    // The home is left out here, which makes "~" in a key path the user's own home.
    moving.caseMoveFacts = std::make_shared<ForwardedCaseMoveFacts>(
        ForwardedCaseMoveFacts::Owners{.remote = &remoteCloud, .images = moveImages});
    // Hands out the list as it stands at the call; once the fleet is gone it is empty, as if no
    // workers were listed.
    moving.workers = [fleetGuard = QPointer<FleetService>(&fleet)] {
        return fleetGuard ? fleetGuard->directory().workers() : QList<Worker>();
    };
    // Gives the texts alone, in queue order. A worker with nothing queued and a messaging service
    // that is gone both give an empty list.
    moving.queuedPrompts = [messagingGuard = QPointer<MessagingService>(&messaging)](const WorkerID& worker) {
        QStringList texts;
        if (messagingGuard) {
            for (const QueuedPrompt& prompt : messagingGuard->taskQueueByWorker().value(worker))
                texts.append(prompt.text);
        }
        return texts;
    };
    moving.chat = [messagingGuard = QPointer<MessagingService>(&messaging)](const WorkerID& worker) {
        return messagingGuard ? messagingGuard->chatByWorker().value(worker) : QList<ChatMessage>();
    };
    moving.statusLine = [statusGuard = QPointer<StatusService>(&status)](const QString& line) {
        if (statusGuard)
            statusGuard->setStatusMessage(line);
    };
    moving.broadcastRegistry = [fleetGuard = QPointer<FleetService>(&fleet)]() -> QCoro::Task<void> {
        // The guard is passed as a parameter on purpose. A coroutine's parameters are copied into
        // its frame, but a lambda's captures stay in the lambda object, so a capture would dangle
        // if the port were replaced while the call is suspended. The outer lambda is no coroutine
        // and only makes this call.
        return [](QPointer<FleetService> held) -> QCoro::Task<void> {
            if (held)
                (void)co_await held->syncRegistry(true);
        }(fleetGuard);
    };
    moving.sshWords = [](const VerifiedRuntimeHost& host, const QString& command) {
        return RuntimeHostRegistry::sshWords(host, command);
    };
    moving.writeWorkspaceFile = &MoveWiring::writeWorkspaceFile;
    // A commit a move makes on a source host carries this computer's git identity.
    moving.hostGitIdentity = [launchGuard = QPointer<LaunchService>(&launch)]() {
        // Passed as a parameter for the same reason as in the registry broadcast, so the guard
        // lives in the coroutine's frame.
        return [](QPointer<LaunchService> held) -> QCoro::Task<std::optional<GitIdentity>> {
            if (!held)
                co_return std::nullopt;
            // None, from here or from the test above, means that no git identity is known for the
            // commit.
            co_return co_await held->git().hostGitIdentity();
        }(launchGuard);
    };
    // Running a move: the vault's GitHub token, the repository host, the worker record,
    // the box's publish acknowledgements and the landing over the rest of the hub.
    moving.byokSecret = [vault = std::weak_ptr<ICredentialVault>(launch.ports().vault.shared())](QString name) {
        // The vault is the one the launch service had when the moves were wired, held weakly. One
        // bound later isn't seen here, unlike the terminals and the preview, which are looked up
        // at each call.
        return vaultSecret(vault, std::move(name));
    };
    // The defaults are held by plain pointer, so they must outlive this port. Both addresses are
    // read from them at each call, so a changed setting takes effect with the next host made. The
    // caller owns the host it gets, which is tied to the one token.
    moving.originHost = [defaults = &needs.defaults](const QString& token) {
        return std::unique_ptr<workspaces::MoveOriginHost>(
            std::make_unique<cloud::GitHubRepositoryHost>(token, cloud::GitHubRepositoryHost::baseURL(*defaults),
                                                          cloud::GitHubRepositoryHost::webBase(*defaults)));
    };
    moving.upsertWorker = [fleetGuard = QPointer<FleetService>(&fleet)](Worker worker) -> QCoro::Task<void> {
        // The record travels as a parameter too, so the frame has its own copy however long the
        // registry takes.
        return [](QPointer<FleetService> held, Worker changed) -> QCoro::Task<void> {
            // Built as a named value before the await, as in the landing, and holding its own copy
            // of the record.
            IFleet::RegistryChange upsert = [changed](registry::WorkerRegistry& registry) {
                registry.upsertWorker(changed);
                return true;
            };
            if (held)
                (void)co_await held->updateRegistry(false, std::move(upsert));
        }(fleetGuard, std::move(worker));
    };
    const QPointer<SupervisionService> supervisionGuard(&supervision);
    // The wait is filed under the worker's id, where `dropPublishWait` finds it again. With
    // supervision gone it is discarded uncalled, so the move can't count on an acknowledgement to
    // end its waiting.
    moving.filePublishWait = [supervisionGuard](const WorkerID& worker,
                                                std::function<bool(const workspaces::WorkspacePublishAck&)> wait) {
        if (supervisionGuard)
            supervisionGuard->pendingWorkspacePublishAcks().insert(worker, std::move(wait));
    };
    // The counterpart of the filing above, for a wait that is no longer wanted. Removing one that
    // isn't there does no harm.
    moving.dropPublishWait = [supervisionGuard](const WorkerID& worker) {
        if (supervisionGuard)
            supervisionGuard->pendingWorkspacePublishAcks().remove(worker);
    };
    const QPointer<LaunchService> launchGuard(&launch);
    // Terminals, preview, spawns and engine are given as functions, so the landing finds what is
    // bound when a step runs, even if it was bound after this wiring. With no home set, "~" means
    // the user's own.
    moving.landing = std::make_shared<MoveLanding>(MoveLanding::Deps{
        .fleet = &fleet,
        .supervision = supervisionGuard,
        .images = moveImages,
        .terminals = [supervisionGuard]() -> std::shared_ptr<IWorkerTerminals> {
            // `isBound()` is asked first, so that `shared()` is called only on a bound port. An
            // unbound one answers null, and the freeze skips the terminals.
            return supervisionGuard && supervisionGuard->ports().removal.terminals.isBound()
                       ? supervisionGuard->ports().removal.terminals.shared()
                       : nullptr;
        },
        .preview = [supervisionGuard]() -> std::shared_ptr<IPreviewCentre> {
            return supervisionGuard && supervisionGuard->ports().removal.preview.isBound()
                       ? supervisionGuard->ports().removal.preview.shared()
                       : nullptr;
        },
        .sandbox = [launchGuard] { return launchGuard ? launchGuard->ports().sandboxSpawn : nullptr; },
        .remote = [launchGuard] { return launchGuard ? launchGuard->ports().remoteSpawn : nullptr; },
        .setPendingSession = [messagingGuard = QPointer<MessagingService>(&messaging)](
                                 const QString& name, const WorkSessionID& session) {
            if (messagingGuard)
                messagingGuard->setPendingSession(name, session);
        },
        .dropPendingSession = [messagingGuard = QPointer<MessagingService>(&messaging)](const QString& name) {
            // Taken only to remove the entry; the session it held is of no use after a failed
            // start.
            if (messagingGuard)
                (void)messagingGuard->takePendingSession(name);
        },
        .statusLine = [statusGuard = QPointer<StatusService>(&status)] {
            // No status and no status service both read as an empty line, for which the landing
            // puts in its own failure text.
            return statusGuard ? statusGuard->statusMessage().value_or(QString()) : QString();
        },
        .engine = [sandboxGuard = QPointer<SandboxService>(sandbox.get())]() -> std::optional<sandbox::ContainerEngine> {
            // Read at each call, so a change of engine counts from the next step on. When it
            // answers none, `rebindWorker` falls back on the Apple container engine, while a
            // sandbox start keeps the spawn's own default.
            if (!sandboxGuard || !sandboxGuard->containerEngine())
                return std::nullopt;
            return sandboxGuard->containerEngine()->engine;
        },
    });
    // A shared pointer built on an empty owner: it points at `moves` but counts no references and
    // deletes nothing. It can't tell when the move service is gone either, so that service has to
    // outlive the remote service's use of this port.
    remoteCloud.ports().caseWorkspaceFacts =
        std::shared_ptr<ICaseWorkspaceFacts>(std::shared_ptr<ICaseWorkspaceFacts>{}, &moves);
}

// Answers false when the root can't be made, the folder can't be opened or the write fails,
// without telling which. `root` is created by path, while `folder` is opened and created through
// `BoxFolder`.
bool MoveWiring::writeWorkspaceFile(const QString& root, const QString& folder, const QString& name,
                                    const QByteArray& bytes)
{
    // The root is the program's own folder; only what lies below it is reached link-free.
    if (!QDir().mkpath(root))
        return false;
    const std::optional<BoxFolder> opened = BoxFolder::open(root, folder, BoxFolder::Create::yes);
    // The name is resolved within the opened folder, not by joining a path again, so the write
    // goes to the folder that was just opened.
    return opened && opened->writeFile(name, bytes, BoxFolder::Write::atomic);
}

} // namespace quillmar::runtime
