/*
 * Mints relay identities for workers, hands them to supervisor containers on this computer or on a
 * remote box, and keeps the records of who holds which worker in step. Both start paths go through
 * mintSupervised, start the container, then trust it as a peer; a failure after the mint goes
 * through undoSupervisedMint. Changes to supervision end in refreshSupervisedWorkers, which
 * publishes the list and then corrects session authority. Objects must be owned by a shared
 * pointer, since several coroutines call shared_from_this to stay alive across awaits, and the
 * adoption centre may be absent.
 */
#include "QuillmarCompanion/Runtime/Hub/HubSupervisors.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawnSteps.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Journal/SessionJournal.h"
#include "models/Workers/Worker.h"

#include "adapters/Remote/RemoteSupervisorError.h"
#include "adapters/Remote/RemoteSupervisorLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace quillmar::runtime {

namespace {

// How many folders the search for the supervisor's build context looks at.
constexpr int kBuildContextFolders = 10;

// The runtime of a run opened for an adopted worker's lines.
constexpr QStringView kAdoptionRuntime = u"adoption";

// Returns a copy, so the result does not depend on the directory staying unchanged. If two workers
// share the name, the first in the directory's order is taken.
std::optional<Worker> workerNamed(const WorkerDirectory& directory, const QString& name)
{
    for (const Worker& worker : directory.workers()) {
        if (worker.name == name)
            return worker;
    }
    return std::nullopt;
}

std::optional<Worker> workerWithID(const WorkerDirectory& directory, const WorkerID& id)
{
    for (const Worker& worker : directory.workers()) {
        if (worker.id == id)
            return worker;
    }
    return std::nullopt;
}

} // namespace

// The hooks need a weak pointer to the finished object, which does not exist yet inside the
// constructor, so they are set here. An object built directly would have no adoption hooks.
std::shared_ptr<HubSupervisors> HubSupervisors::make(Deps deps)
{
    auto made = std::make_shared<HubSupervisors>(std::move(deps));
    if (const std::shared_ptr<WorkerAdoptionBinding>& adoption = made->m_deps.adoption) {
        const std::weak_ptr<HubSupervisors> weak = made;
        // The hooks hold the object weakly because it holds the binding that keeps them; a strong
        // capture would be a cycle that frees neither. Once the object is gone, a hook completes
        // without doing anything.
        adoption->setHooks(WorkerAdoptionBinding::Hooks{
            .journal = [weak](WorkerID worker, QString line, std::optional<QString> note) -> QCoro::Task<void> {
                if (const std::shared_ptr<HubSupervisors> held = weak.lock())
                    held->recordAdoptionLine(worker, line, note);
                co_return;
            },
            .started = [weak]() -> QCoro::Task<void> {
                if (const std::shared_ptr<HubSupervisors> held = weak.lock())
                    co_await held->refreshSupervisedWorkers();
            },
        });
    }
    return made;
}

HubSupervisors::HubSupervisors(Deps deps) : m_deps(std::move(deps)) {}

// Null without a binding, or while the binding has no centre, so callers test the result.
WorkerAdoptionCenter* HubSupervisors::center() const
{
    return m_deps.adoption ? m_deps.adoption->center() : nullptr;
}

// Falls back to the system clock when no clock was given. Timestamps and the running check below
// come through here, so one injected clock governs them.
Date HubSupervisors::now() const
{
    return (m_deps.clock ? *m_deps.clock : SystemClock::shared()).now();
}

// A missing centre gives nullopt, which a caller can tell from an empty list, meaning a centre
// that supervises nobody.
QCoro::Task<std::optional<QList<SupervisedWorker>>> HubSupervisors::supervisedWorkers()
{
    if (WorkerAdoptionCenter* const made = center())
        co_return made->supervisedWorkers();
    co_return std::nullopt;
}

// Stops a worker's supervisor if no other worker depends on it. A worker without a record, or
// whose record has no supervision, has nothing to stop.
QCoro::Task<SupervisorStopOutcome> HubSupervisors::stopOrphanedSupervisor(QString workerName)
{
    WorkerAdoptionCenter* const made = center();
    if (!made)
        co_return SupervisorStopOutcome::none();
    const std::optional<WorkerTrustStore::Worker> record = made->trust().worker(workerName);
    if (!record || !record->supervision)
        co_return SupervisorStopOutcome::none();
    const WorkerTrustStore::Worker::Supervision supervision = *record->supervision;
    // Workers share a supervisor when their machine ids match. With a and b on one machine, a call
    // for a returns keptRunning and names b, and the container is left alone.
    QStringList others;
    for (const SupervisedWorker& held : made->supervisedWorkers()) {
        if (held.supervision.machineID == supervision.machineID && held.name != workerName)
            others.append(held.name);
    }
    if (!others.isEmpty())
        co_return SupervisorStopOutcome::keptRunning(supervision.containerName, others);
    const std::shared_ptr<HubSupervisors> self = shared_from_this();
    const std::shared_ptr<SupervisorHostCenter> hosts = m_deps.hosts;
    // Without a host centre nobody can ask about the container, so the outcome is the same as for
    // an engine that gave no answer, and the record stays.
    if (!hosts)
        co_return SupervisorStopOutcome::engineUnanswered(supervision.containerName);
    const SupervisorHostCenter::LocalStop stop = co_await hosts->stopLocalSupervisor(supervision.containerName);
    switch (stop) {
    case SupervisorHostCenter::LocalStop::absent:
        co_return SupervisorStopOutcome::notLocal(supervision.containerName);
    case SupervisorHostCenter::LocalStop::engineUnanswered:
        co_return SupervisorStopOutcome::engineUnanswered(supervision.containerName);
    case SupervisorHostCenter::LocalStop::stopped:
        // Only this outcome goes on to clear the supervision. The other two return with the record
        // untouched, so it still names the container.
        break;
    }
    // The cleared supervision is kept too, so a later run does not look for the container again.
    made->trust().setSupervision(std::nullopt, workerName);
    // The container has already stopped, so a failed write does not change the outcome that is
    // returned.
    const bool written = co_await made->persistTrustStore(workerName);
    Q_UNUSED(written);
    co_await refreshSupervisedWorkers();
    qCInfo(lcRuntime).noquote() << u"stopped supervisor " + supervision.containerName + u" — its only worker "
            + workerName + u" is gone";
    co_return SupervisorStopOutcome::stopped(supervision.containerName);
}

// What a successful mint passes to either start path: the pending container with its name, the
// relay's address and token, the identity returned to the caller at the end, and the grant that
// goes to the supervisor.
struct HubSupervisors::Minted {
    SupervisorHostCenter::Pending pending;
    QUrl relayURL;
    QString relayToken;
    SpawnIdentity identity;
    SupervisorWorkerGrant grant;
};

// Prepares a supervised worker up to the point where a container can be started. The centre, the
// hosts, the pairing and the relay address are checked before the mint, so those refusals leave no
// identity behind.
QCoro::Task<std::variant<HubSupervisors::Minted, HandoverFailure>> HubSupervisors::mintSupervised(QString workerName,
                                                                                                   QString machineName)
{
    using Failure = SupervisorHostCenter::HandoverFailure;
    const std::shared_ptr<IPairingCentre> pairing = m_deps.pairing;
    if (!center() || !m_deps.hosts || !pairing)
        co_return HandoverFailure{kNoSupervisors.toString()};
    const std::optional<QUrl> relayURL = pairing->relayURL();
    if (!relayURL)
        co_return HandoverFailure{Failure{Failure::Kind::noRelayURL, {}}.description()};
    QList<SupervisorPeer> peers = co_await pairing->supervisorPeers();
    std::optional<QByteArray> rootKey = co_await pairing->accountRootSigningKey();
    SupervisorHostCenter::Pending pending =
        SupervisorHostCenter::Pending::make(workerName, std::move(machineName), std::move(peers), std::move(rootKey));
    QString relayToken = co_await pairing->relayToken();
    WorkerAdoptionCenter* const made = center();
    // The authority from the pending supervisor goes in with the mint, which sets this apart from
    // the plain mintSpawnIdentity below.
    std::optional<SpawnIdentity> identity =
        co_await made->mintSpawnIdentity(workerName, relayToken, pending.authority(now()));
    const std::optional<WorkerTrustStore::Worker> record = made->trust().worker(workerName);
    // Both are needed: the identity goes back to the caller, and the record supplies the channel
    // and keys for the grant.
    if (!identity || !record)
        co_return HandoverFailure{Failure{Failure::Kind::mintFailed, workerName}.description()};
    // The grant is filled by position, so these four values must keep the order of its fields.
    SupervisorWorkerGrant grant{record->channel, record->agreementKey, record->signingKey, record->breakGlassKey};
    co_return Minted{std::move(pending), *relayURL, std::move(relayToken), std::move(*identity), std::move(grant)};
}

QCoro::Task<void> HubSupervisors::trustSupervisor(networking::PairingPeer peer)
{
    // The peer is trusted before the refresh because supervisorSummaries leaves out a supervisor
    // without a trusted peer; a reader asking during the refresh could otherwise miss the new one.
    if (const std::shared_ptr<IPeerTrust> trust = m_deps.trust)
        co_await trust->addTrustedPeer(std::move(peer));
    co_await refreshSupervisedWorkers();
}

void HubSupervisors::setStatus(const QString& text) const
{
    if (m_deps.status)
        m_deps.status->setStatusMessage(text);
}

// Starts the supervisor in a local container and returns the worker's identity, or a failure
// sentence to show. A refusal from the mint is passed on as it is, while a failed container start
// first takes the mint back.
QCoro::Task<SupervisedStart> HubSupervisors::startSupervisorOnThisMac(QString workerName)
{
    using Failure = SupervisorHostCenter::HandoverFailure;
    const std::shared_ptr<HubSupervisors> self = shared_from_this();
    std::variant<Minted, HandoverFailure> minting = co_await mintSupervised(workerName, u"Supervisor · " + workerName);
    if (auto* refused = std::get_if<HandoverFailure>(&minting))
        co_return std::move(*refused);
    Minted minted = std::get<Minted>(std::move(minting));
    const SupervisorHostCenter::LocalStart started = co_await m_deps.hosts->startLocalSupervisor(
        minted.pending, minted.relayURL, minted.relayToken, minted.grant);
    if (const auto* failure = std::get_if<Failure>(&started)) {
        const QString sentence = failure->description();
        co_await undoSupervisedMint(workerName);
        co_return HandoverFailure{sentence};
    }
    // Trust is given after the container has started, so a failed start leaves no trusted peer to
    // remove.
    co_await trustSupervisor(minted.pending.trustedPeer(now()));
    // The pairing blob holds a live token: it is never logged.
    qCInfo(lcRuntime).noquote() << u"supervisor " + minted.pending.containerName + u" holds " + workerName
            + u" on channel " + minted.grant.channel;
    co_return std::move(minted.identity);
}

// Does for a remote box what startSupervisorOnThisMac does locally, with an image to provide
// first. The steps run in order: checks, mint, identity text, image, launch, trust. After the
// mint, a failing step fills in failure, the later steps are skipped, and one place near the end
// undoes the mint.
QCoro::Task<SupervisedStart> HubSupervisors::startSupervisorOnBox(QString workerName, RemoteHost host,
                                                                  QString hostLabel, QString serverHost)
{
    using Failure = SupervisorHostCenter::HandoverFailure;
    const std::shared_ptr<HubSupervisors> self = shared_from_this();
    // The relay address and the build context are checked before the mint, so a refusal here has
    // nothing to undo.
    if (!m_deps.pairing || !m_deps.pairing->relayURL())
        co_return HandoverFailure{Failure{Failure::Kind::noRelayURL, {}}.description()};
    const std::optional<QString> context = supervisorBuildContext();
    if (!context)
        co_return HandoverFailure{Failure{Failure::Kind::noBuildContext, {}}.description()};
    std::variant<Minted, HandoverFailure> minting = co_await mintSupervised(workerName, u"Supervisor · " + hostLabel);
    if (auto* refused = std::get_if<HandoverFailure>(&minting))
        co_return std::move(*refused);
    Minted minted = std::get<Minted>(std::move(minting));
    const process::CommandRunner runner = m_deps.runner ? *m_deps.runner : process::CommandRunner::live();

    // Everything from here on takes the worker's relay identity back when it fails.
    std::optional<Failure> failure;
    QString identityValue;
    // The error is turned into a value instead of leaving the coroutine, since an escaping
    // exception would skip the undo. The undo cannot run in the handler either, because C++ does
    // not allow co_await there.
    try {
        identityValue = minted.pending.identity(minted.relayToken, minted.grant).envValue();
    } catch (const std::exception& error) {
        failure = Failure{Failure::Kind::identity, QString::fromUtf8(error.what())};
    }
    if (!failure) {
        const std::optional<QString> version = co_await BuildContext::supervisorContextVersion(*context, runner);
        const std::weak_ptr<HubSupervisors> weak = self;
        // The report holds this object weakly, so a provisioning run that keeps the callback does
        // not keep the object alive. The same text goes to the status line and to the worker's
        // boot progress.
        IRemoteImageProvisioning::PhaseReport progress = [weak, workerName, hostLabel](RemoteImagePhase phase)
            -> QCoro::Task<void> {
            const std::shared_ptr<HubSupervisors> held = weak.lock();
            if (!held)
                co_return;
            const QString text = SupervisorHostCenter::imageProgressText(phase);
            held->setStatus(text);
            co_await held->noteSupervisorBoot(phase, text, workerName, hostLabel);
        };
        RemoteImageEnsureOutcome image;
        if (m_deps.images) {
            RemoteImageEnsureOutcome ensured = co_await m_deps.images->ensure(
                host, remote::RemoteSupervisorLauncher::imageRequest(version), *context, std::move(progress));
            image = std::move(ensured);
        } else {
            // Missing provisioning is written as an ordinary image failure, so the check below
            // handles both cases.
            image.failure = QStringLiteral("this run has no remote image provisioning");
        }
        // The ready-made sentence wins over the raw failure: with both set the user sees the
        // sentence, with only the raw failure that text is used. A warning without a failure is
        // shown and the launch goes on.
        if (image.failureSentence || image.failure)
            failure = Failure{Failure::Kind::imageUnavailable, image.failureSentence.value_or(image.failure.value_or(QString()))};
        else if (image.warning)
            setStatus(*image.warning);
    }
    std::optional<QString> blob;
    if (!failure) {
        remote::RemoteSupervisorLauncher launcher{.host = host, .runner = runner};
        remote::RemoteSupervisorLauncher::Launch launch;
        launch.containerName = minted.pending.containerName;
        launch.relayURL = minted.relayURL;
        launch.identityBlob = identityValue;
        const std::weak_ptr<HubSupervisors> weak = self;
        remote::RemoteSupervisorLauncher::PhaseReport phases = [weak](remote::RemoteSupervisorPhase phase)
            -> QCoro::Task<void> {
            if (const std::shared_ptr<HubSupervisors> held = weak.lock())
                held->setStatus(SupervisorHostCenter::launchPhaseText(phase));
            co_return;
        };
        try {
            QString announced = co_await launcher.launch(std::move(launch), std::move(phases));
            blob = std::move(announced);
        } catch (const remote::RemoteSupervisorError& error) {
            // Handlers are tried in order, so the specific error stays first; further down, a more
            // general one could catch it and lose the code. A supervisor that never announced
            // itself is reported with the tail of its detail, other codes with the error's own
            // sentence.
            failure = error.code() == remote::RemoteSupervisorErrorCode::neverAnnouncedItself
                ? Failure{Failure::Kind::noPairingBlob, SupervisorHostCenter::failureTail(error.detail())}
                : Failure{Failure::Kind::runFailed, error.sentence()};
        } catch (const Error& error) {
            failure = Failure{Failure::Kind::runFailed, error.message()};
        } catch (const std::exception& error) {
            failure = Failure{Failure::Kind::runFailed, QString::fromUtf8(error.what())};
        }
    }
    identityValue.fill(u'\0');
    if (failure) {
        const QString sentence = failure->description();
        co_await undoSupervisedMint(workerName);
        co_return HandoverFailure{sentence};
    }
    // Past the failure check blob holds a value, since the launch either set it or ended in a
    // handler that set failure. It is stored under the container name before the peer is trusted.
    m_deps.hosts->setPairingBlob(*blob, minted.pending.containerName);
    co_await trustSupervisor(minted.pending.trustedPeer(now()));
    qCInfo(lcRuntime).noquote() << u"supervisor " + minted.pending.containerName + u" holds " + workerName + u" on "
            + hostLabel + u", channel " + minted.grant.channel;
    Q_UNUSED(serverHost);
    co_return std::move(minted.identity);
}

// Takes both folders as arguments, so the search does not depend on where the program runs;
// supervisorBuildContext passes the program's own.
std::optional<QString> HubSupervisors::findSupervisorBuildContext(const QString& resources, const QString& start)
{
    return BuildContext::findContext(resources, start, QString::fromUtf16(remote::RemoteSupervisorLauncher::dockerfile),
                                     kBuildContextFolders);
}

std::optional<QString> HubSupervisors::supervisorBuildContext() const
{
    // A given context replaces the search, and a given but empty one means there is none. Unset
    // searches the program's folders, empty makes startSupervisorOnBox refuse with noBuildContext,
    // and a path is used as it stands.
    if (m_deps.buildContext)
        return m_deps.buildContext->isEmpty() ? std::nullopt : m_deps.buildContext;
    const BuildContext::ProgramFolders folders = BuildContext::programFolders();
    return findSupervisorBuildContext(folders.resources, folders.program);
}

// Updates the worker's boot progress for an image phase, carrying over what an earlier report
// recorded. Without the remote service or its bound spawn steps nothing is noted, and the start
// itself goes on.
QCoro::Task<void> HubSupervisors::noteSupervisorBoot(RemoteImagePhase phase, QString detail, QString workerName,
                                                     QString hostLabel)
{
    const QPointer<RemoteCloudService> remote = m_deps.remote;
    if (!remote || !remote->ports().spawnSteps.isBound())
        co_return;
    const std::shared_ptr<IRemoteSpawnSteps> steps = remote->ports().spawnSteps.shared();
    const std::optional<RemoteBootProgress> current = steps->remoteBoot(workerName);
    RemoteBootProgress progress;
    progress.workerName = workerName;
    progress.hostLabel = hostLabel;
    progress.stage = RemoteBootStage::preparingSupervisor;
    // Building an image that is not a rebuild marks a first boot, and later phases keep that mark
    // by reading it back. So a first build followed by another phase stays true, while a rebuild
    // with no earlier record gives false.
    progress.isFirstBoot = phase.kind == RemoteImagePhase::Kind::building && !phase.isRebuild
        ? true
        : current && current->isFirstBoot;
    progress.workspaceSource = current ? current->workspaceSource : WorkspaceSource::containerLayer;
    progress.detail = detail;
    progress.updatedAt = now();
    // No await lies between the test of the remote service and this call, so the pointer still
    // holds. The progress is passed here before it is moved into the recording step.
    remote->setRemoteBoot(progress);
    co_await steps->recordRemoteBoot(workerName, std::move(progress));
}

// Takes a mint back: the channel closes, the trust record goes, and the store is written. The
// refresh comes last so that the published list is built without the worker; it runs even when
// there is no centre.
QCoro::Task<void> HubSupervisors::undoSupervisedMint(QString workerName)
{
    if (WorkerAdoptionCenter* const made = center()) {
        made->dropChannel(workerName, QStringLiteral("worker deleted"));
        made->trust().remove(workerName);
        const bool written = co_await made->persistTrustStore(workerName);
        Q_UNUSED(written);
    }
    co_await refreshSupervisedWorkers();
}

QString HubSupervisors::supervisorContainerName(const QString& workerName) const
{
    return SupervisorHostCenter::containerName(workerName);
}

QCoro::Task<void> HubSupervisors::removeRemoteSupervisor(QString containerName, RemoteHost host)
{
    const std::shared_ptr<HubSupervisors> self = shared_from_this();
    if (const std::shared_ptr<SupervisorHostCenter> hosts = m_deps.hosts)
        co_await hosts->stopRemoteSupervisor(std::move(host), std::move(containerName));
}

// The channel is dropped within the call; the co_return only gives the interface the task it
// expects.
QCoro::Task<void> HubSupervisors::dropChannel(QString workerName, QString reason)
{
    if (WorkerAdoptionCenter* const made = center())
        made->dropChannel(workerName, reason);
    co_return;
}

// Does not request a write of the store: persistTrustStore is a separate call, whereas
// undoSupervisedMint does both.
QCoro::Task<void> HubSupervisors::removeTrustRecord(QString workerName)
{
    if (WorkerAdoptionCenter* const made = center())
        made->trust().remove(workerName);
    co_return;
}

QCoro::Task<void> HubSupervisors::persistTrustStore()
{
    if (WorkerAdoptionCenter* const made = center()) {
        // The result of the write is dropped, so a caller does not learn from this task that it
        // failed.
        const bool written = co_await made->persistTrustStore();
        Q_UNUSED(written);
    }
}

// Mints without an authority, for a worker that is not being handed to a supervisor. Nullopt
// covers both a missing centre and a mint that gave no identity.
QCoro::Task<std::optional<SpawnIdentity>> HubSupervisors::mintSpawnIdentity(QString workerName, QString relayToken)
{
    WorkerAdoptionCenter* const made = center();
    if (!made)
        co_return std::nullopt;
    std::optional<SpawnIdentity> identity = co_await made->mintSpawnIdentity(std::move(workerName), std::move(relayToken));
    co_return identity;
}

// Opens the worker's relay channel here unless another machine holds its authority. In that case
// the worker is listed through the optional callback, and the supervised list is refreshed.
QCoro::Task<void> HubSupervisors::openSpawnChannel(QString workerName)
{
    const std::shared_ptr<HubSupervisors> self = shared_from_this();
    WorkerAdoptionCenter* const made = center();
    if (!made)
        co_return;
    const std::optional<QUuid> here = m_deps.trust ? m_deps.trust->machineID() : std::nullopt;
    const std::optional<WorkerTrustStore::Worker> record = made->trust().worker(workerName);
    // The channel opens here for a worker without a record or supervision, when this machine's id
    // is unknown, or when this machine is the authority. A supervised worker whose authority is
    // another machine falls through to the listing.
    if (!record || !record->supervision || !here || record->isAuthority(*here)) {
        co_await made->openChannel(std::move(workerName));
        co_return;
    }
    if (m_deps.listHeldElsewhere)
        co_await m_deps.listHeldElsewhere(workerName);
    co_await refreshSupervisedWorkers();
}

QCoro::Task<void> HubSupervisors::reopenRelayChannels()
{
    if (WorkerAdoptionCenter* const made = center())
        co_await made->resumePersistedChannels();
}

void HubSupervisors::closeRelayChannels(const QString& reason)
{
    if (WorkerAdoptionCenter* const made = center())
        made->dropAllChannels(reason);
}

// Publishes the current list first and then aligns the sessions with it. Without a centre the list
// is empty, which clears what was published before.
QCoro::Task<void> HubSupervisors::refreshSupervisedWorkers()
{
    const std::shared_ptr<HubSupervisors> self = shared_from_this();
    QList<SupervisedWorker> workers;
    if (WorkerAdoptionCenter* const made = center())
        workers = made->supervisedWorkers();
    if (m_deps.supervisors)
        m_deps.supervisors->setSupervisedWorkers(std::move(workers));
    co_await reconcileSupervisedSessions();
}

// Gives sessions the authority that the trust records name, for workers held by another machine.
// Records without a holder, a listed worker or a known session are passed over, and sessions of
// workers held here are not touched.
QCoro::Task<void> HubSupervisors::reconcileSupervisedSessions()
{
    WorkerAdoptionCenter* const made = center();
    const std::shared_ptr<sessions::SessionManager> manager =
        m_deps.stores ? m_deps.stores->sessions() : std::shared_ptr<sessions::SessionManager>();
    if (!made || !manager || !m_deps.fleet)
        co_return;
    const std::optional<QUuid> here = m_deps.trust ? m_deps.trust->machineID() : std::nullopt;
    // The loop below has no await, so the reference to the directory is not held across a
    // suspension.
    const WorkerDirectory& directory = m_deps.fleet->directory();
    for (const WorkerTrustStore::Worker& record : made->trust().allWorkers()) {
        const std::optional<QUuid> holder = record.authorityMachine();
        // When this machine's id is unknown, a record with a holder counts as held elsewhere.
        if (!holder || (here && *holder == *here))
            continue;
        const std::optional<Worker> worker = workerNamed(directory, record.workerName);
        if (!worker)
            continue;
        const std::optional<WorkSessionID> sessionID = worker->sessionID();
        if (!sessionID)
            continue;
        const std::optional<WorkSession> session = manager->session(*sessionID);
        if (!session)
            continue;
        const std::optional<QString> recorded = sessionAuthority(*session);
        // An authority that already matches is not set again, so repeated refreshes do not rewrite
        // it. Case is ignored because the same id may be written in upper or lower case.
        if (recorded && recorded->compare(uuidText(*holder), Qt::CaseInsensitive) == 0)
            continue;
        manager->setAuthority(*holder, *sessionID, now());
    }
    co_return;
}

// Builds one summary per supervising machine, not per worker. Nullopt means no centre or no
// supervised worker; an empty list is still possible when none of the supervisors is a trusted
// peer.
QCoro::Task<std::optional<QList<SupervisorSummary>>> HubSupervisors::supervisorSummaries()
{
    const std::shared_ptr<HubSupervisors> self = shared_from_this();
    WorkerAdoptionCenter* const made = center();
    if (!made)
        co_return std::nullopt;
    // Earliest supervision first (the centre's order).
    const QList<SupervisedWorker> supervised = made->supervisedWorkers();
    if (supervised.isEmpty())
        co_return std::nullopt;
    // Used for a supervision that carries no pairing token of its own; it stays empty when there
    // is no pairing centre.
    QString ownToken;
    if (const std::shared_ptr<IPairingCentre> pairing = m_deps.pairing) {
        QString fetched = co_await pairing->relayToken();
        ownToken = std::move(fetched);
    }
    // Read after the token was awaited, so the times include supervisors seen during that wait.
    const SupervisorService::LastSeen lastSeen =
        m_deps.supervisors ? m_deps.supervisors->supervisorLastSeen() : SupervisorService::LastSeen{};
    const Date current = now();
    QList<SupervisorSummary> summaries;
    QSet<QUuid> listed;
    for (const SupervisedWorker& worker : supervised) {
        const SupervisedWorker::Supervision& supervision = worker.supervision;
        if (listed.contains(supervision.machineID))
            continue;
        const std::optional<networking::PairingPeer> peer =
            m_deps.trust ? m_deps.trust->trustedPeer(DeviceID(supervision.deviceID)) : std::nullopt;
        if (!peer)
            continue;
        // A machine is marked after its peer was found, not before. If the first of two workers on
        // a machine names an untrusted device and the second a trusted one, the second still gets
        // the machine listed.
        listed.insert(supervision.machineID);
        SupervisorSummary summary;
        summary.id = supervision.machineID;
        summary.name = peer->name;
        summary.kind = SupervisorSummary::Kind::cloud;
        summary.relayToken = supervision.pairingToken.value_or(ownToken);
        summary.signingKey = peer->signingKey;
        summary.agreementKey = peer->agreementKey;
        const auto seen = lastSeen.constFind(supervision.deviceID);
        if (seen != lastSeen.cend()) {
            summary.lastSeenAt = *seen;
            // The limit is exclusive: a supervisor seen exactly kRunningWithin seconds ago is
            // offline. One that was never seen is offline too and has no last-seen time.
            summary.state = current.secondsSince(*seen) < kRunningWithin ? Machine::State::running
                                                                         : Machine::State::offline;
        } else {
            summary.state = Machine::State::offline;
        }
        summaries.append(std::move(summary));
        // Counted after the append, so the list stops on reaching the cap; machines skipped above
        // do not use up a place.
        if (summaries.size() >= SupervisorSummary::projectionCap)
            break;
    }
    co_return summaries;
}

// Writes a line about an adopted worker into its session's journal. A worker that is not listed or
// has no session has no place for the line, and it is dropped.
void HubSupervisors::recordAdoptionLine(WorkerID worker, const QString& line, const std::optional<QString>& note)
{
    const std::shared_ptr<sessions::SessionManager> manager =
        m_deps.stores ? m_deps.stores->sessions() : std::shared_ptr<sessions::SessionManager>();
    if (!manager || !m_deps.fleet)
        return;
    const std::optional<Worker> listed = workerWithID(m_deps.fleet->directory(), worker);
    if (!listed)
        return;
    const std::optional<WorkSessionID> sessionID = listed->sessionID();
    if (!sessionID)
        return;
    // Read once, so a run opened for this line and the line itself carry the same time.
    const Date at = now();
    // The checkpoint names a worker but no session, so a run that ties the two together is opened
    // first if the worker has none. An open run is reused, and its runtime stays as it was.
    if (!manager->openRun(worker))
        manager->startRun(*sessionID, worker, ExecutorKind::agent, kAdoptionRuntime.toString(), uuidText(randomUuid()),
                          at);
    manager->appendWorkerCheckpoint(worker, line, note, at);
}

} // namespace quillmar::runtime
