// The runtime's own box: workers the phone starts and deletes here, crew members beside their
// lead, and crews sized to what the box carries. The units keep no state; the grants, the
// adoptions, the sessions and the channels they act on are the runtime's, lent through ports
// that hold the runtime weakly (a start may outlast it).

#include "QuillmarSupervisorKit/Runtime/SupervisorRuntime.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorBoxWorkers.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorCrews.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerPins.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorRuntimeParts.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerChannels.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerNetwork.h"

#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"

#include <QDir>

#include <algorithm>

namespace quillmar::supervisor {

namespace {

// The folder the env files of starts wait in while the engine reads them.
constexpr QStringView kSpawnFolder = u"spawn";

// Gives the box's units a log they can call at any time: a line that arrives after the runtime has
// gone is dropped.
std::function<void(const QString&)> weakLog(const QPointer<SupervisorRuntime>& self)
{
    return [self](const QString& line) {
        if (self)
            self->log(line);
    };
}

} // namespace

QList<Worker> SupervisorRuntime::boxHeldWorkers() const
{
    // A hook that is set replaces the runtime's own list entirely; the two are not merged.
    if (m_boxHooks.heldWorkers)
        return m_boxHooks.heldWorkers();
    // The values of a hash come in no fixed order, so callers must not rely on it.
    return workers().values();
}

SupervisorWorkspaces SupervisorRuntime::boxWorkspaces() const
{
    // This method is const but `QPointer` needs a non-const object, hence the cast; the other
    // const methods below do the same.
    const QPointer<SupervisorRuntime> self(const_cast<SupervisorRuntime*>(this));
    SupervisorWorkspaces::LeaseWorkspace lease = [self](WorkSessionID session, QString holder) -> QCoro::Task<bool> {
        if (!self || !self->m_sessions)
            co_return false;
        // The lease holds its own share of the session manager, so the manager outlives the wait
        // even if the runtime ends during it.
        const std::shared_ptr<sessions::SessionManager> manager = self->m_sessions;
        QCoro::Task<std::optional<workspaces::SessionWorkspace>> leasing = manager->leaseWorkspace(
            session, self->m_root, std::move(holder), self->m_clock.now(), std::nullopt, SupervisorWorkspaces::kLeaseSeconds);
        const std::optional<workspaces::SessionWorkspace> leased = co_await leasing;
        // Only success is passed on; a lease that was not granted becomes false.
        co_return leased.has_value();
    };
    return SupervisorWorkspaces(m_root, std::move(lease), weakLog(self));
}

// A network from the hooks is returned as it is and not stored, so no proxy is made for it.
// Otherwise the first call makes the engine's network together with its proxy, and later calls
// return the same pair; the members are mutable because the callers are const.
std::shared_ptr<SupervisorWorkerNetwork> SupervisorRuntime::workerNetwork() const
{
    if (m_boxHooks.network)
        return m_boxHooks.network;
    if (!m_workerNetwork) {
        const QPointer<SupervisorRuntime> self(const_cast<SupervisorRuntime*>(this));
        SupervisorEngineNetwork::Settings held;
        held.supervisorContainer = SupervisorEngineNetwork::ownContainer();
        const QString named = qEnvironmentVariable(SupervisorEngineNetwork::kNetworkVariable.toLatin1().constData());
        // A blank variable leaves the setting at its default, and spaces around a name are cut: "
        // crew " gives "crew", while "  " changes nothing.
        if (!named.trimmed().isEmpty())
            held.network = named.trimmed();
        // Kept in the workspace root, its tokens derived from the supervisor's own key, so the
        // workers of an earlier run reach the proxy again after a restart.
        SupervisorWorkerEgress::Keeping keeping;
        keeping.folder = m_root;
        keeping.tokenKey = SupervisorWorkerEgress::tokenKeyFrom(m_configuration.identity.signingPrivateKey.view());
        keeping.log = weakLog(self);
        // The proxy is shared: the network uses it, and `resumeWorkerEgress` reaches it through
        // the member.
        m_workerEgress = std::make_shared<SupervisorWorkerEgress>(std::move(keeping));
        m_workerNetwork = std::make_shared<SupervisorEngineNetwork>(std::move(held), m_workerEgress);
    }
    return m_workerNetwork;
}

void SupervisorRuntime::resumeWorkerEgress()
{
    (void)workerNetwork();
    // The call above is made for its side effect of creating the proxy. When the hooks supplied a
    // network from the start there is none, and nothing is resumed.
    if (!m_workerEgress)
        return;
    const qsizetype resumed = m_workerEgress->resume();
    if (resumed > 0)
        log(QStringLiteral("the egress proxy for the workers started before listens again on port %1 for %2 worker(s)")
                .arg(m_workerEgress->port().value_or(0))
                .arg(resumed));
}

// Builds a new object at each call, which costs no consistency: grants, names, sessions and
// channels stay in the runtime and are reached through the ports, so a start and a delete made
// from separate objects see the same entries.
SupervisorBoxWorkers SupervisorRuntime::boxWorkers() const
{
    const QPointer<SupervisorRuntime> self(const_cast<SupervisorRuntime*>(this));
    SupervisorWorkerLauncher::Settings settings;
    settings.socketPath = m_configuration.dockerSocket;
    settings.spawnFolder = QDir(m_root).filePath(kSpawnFolder.toString());
    settings.network = workerNetwork();

    SupervisorBoxWorkers::Ports ports;
    ports.log = weakLog(self);
    ports.mint = SupervisorBoxWorkers::mintFrom(m_configuration.identity);
    // Hands out a copy, so a caller can go through the list while another port adds or drops a
    // grant.
    ports.grants = [self] { return self ? self->m_grantedWorkers : QList<SupervisorWorkerGrant>(); };
    ports.keepGrant = [self](const SupervisorWorkerGrant& grant) {
        if (!self)
            return;
        // The grant joins the list before the file is written, so a failed write costs only the
        // dial after a restart, and this run goes on with it.
        self->m_grantedWorkers.append(grant);
        if (!SupervisorPeerPins::saveAddedGrants(self->m_root, self->m_grantedWorkers, self->m_configuration.identity.workers))
            self->log(u"could not write added-grants.json — a restart will not dial " + grant.channel);
    };
    ports.dropGrants = [self](const QString& channel) {
        if (!self)
            return;
        const QList<SupervisorWorkerGrant>& born = self->m_configuration.identity.workers;
        // A grant that came with the configured identity is dropped from memory only. The file is
        // rewritten just when something was dropped and the channel is not one of those.
        const bool bornHere =
            std::any_of(born.begin(), born.end(), [&](const SupervisorWorkerGrant& grant) { return grant.channel == channel; });
        const qsizetype dropped = self->m_grantedWorkers.removeIf(
            [&](const SupervisorWorkerGrant& grant) { return grant.channel == channel; });
        self->m_sessionByChannel.remove(channel);
        // Frees the worker's name by its channel, the value of the entry, so that `claimName` can
        // give it out again. A name whose start is still running has an empty value and is not
        // matched by a real channel.
        self->m_boxNames.removeIf([&](const auto& entry) { return entry.value() == channel; });
        if (dropped > 0 && !bornHere
            && !SupervisorPeerPins::saveAddedGrants(self->m_root, self->m_grantedWorkers, born))
            self->log(u"could not write added-grants.json — a restart will dial " + channel + u" again");
    };
    ports.session = [self](const std::optional<QString>& solution, const QString& name) -> std::optional<WorkSessionID> {
        if (!self || !self->m_sessions)
            return std::nullopt;
        const std::optional<WorkSession> made = self->m_sessions->adHocSession(
            solution, self->m_configuration.identity.deviceID, name, name, self->m_clock.now());
        if (!made)
            return std::nullopt;
        return made->id;
    };
    ports.bindChannel = [self](const QString& channel, const WorkSessionID& session) {
        if (self)
            self->m_sessionByChannel.insert(channel, session);
    };
    // This hook is copied when the ports are made, while the open, close and stamp hooks are
    // looked up at each call. Hooks set later therefore reach those three at once, but this one
    // only through the next `boxWorkers`.
    ports.stageKnowledge = m_boxHooks.stageKnowledge;
    ports.openChannel = [self](const SupervisorWorkerGrant& grant) {
        if (self && self->m_boxHooks.openChannel)
            self->m_boxHooks.openChannel(grant);
    };
    ports.closeChannel = [self](const QString& channel) {
        if (!self)
            return;
        if (self->m_boxHooks.closeChannel)
            self->m_boxHooks.closeChannel(channel);
        // An ended dial ends the worker's session as a closed channel does.
        const std::optional<SupervisorGateway::Effect> released =
            self->m_gateway.release(channel, SupervisorWorkerChannels::kClosedReason);
        // The effect is launched and not awaited, because this port is a plain function; its work
        // may end after the port has returned. A channel for which the gateway releases nothing
        // launches nothing.
        if (released && self->m_parts)
            self->launch(QStringLiteral("release"), self->m_parts->effects->apply(*released, channel));
        // Taken out of the map before it is disconnected, so no later lookup returns a client that
        // is closing.
        if (const std::shared_ptr<relay::WorkerChannelClient> client = self->m_channels.take(channel))
            client->disconnect();
    };
    ports.adoption = [self](const WorkerID& worker) -> std::optional<SupervisorState::AdoptedWorker> {
        if (!self)
            return std::nullopt;
        // The adoptions are keyed by channel, so finding one by its worker means going through
        // them.
        for (const SupervisorState::AdoptedWorker& adopted : std::as_const(self->m_state.workers)) {
            if (adopted.workerID == worker)
                return adopted;
        }
        return std::nullopt;
    };
    ports.forgetAdoption = [self](const QString& channel) {
        if (!self)
            return false;
        // The entry leaves memory even when the save fails. False then means that the file may
        // still hold the adoption, or that the runtime has gone.
        self->m_state.workers.remove(channel);
        return self->m_state.save(self->m_root);
    };
    ports.workers = [self] { return self ? self->boxHeldWorkers() : QList<Worker>(); };
    ports.stampChannel = [self](const QString& channel, const StringMap& stamps) {
        if (self && self->m_boxHooks.stampChannel)
            self->m_boxHooks.stampChannel(channel, stamps);
    };
    ports.publishSnapshot = [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> publishing = self->publishSnapshot();
        co_await publishing;
    };
    // Reserves a name for a start, comparing container names, since two names that map to one
    // container would collide in the engine. Nothing is awaited between the checks and the insert,
    // so on the main thread two starts cannot both claim it. A claim that returns true has to be
    // followed by `settleName`.
    ports.claimName = [self](const QString& name) {
        if (!self)
            return false;
        const QString container = SupervisorWorkerLauncher::containerName(name);
        const auto same = [&](const QString& other) { return SupervisorWorkerLauncher::containerName(other) == container; };
        if (self->m_boxNames.contains(container))
            return false;
        const QList<Worker> held = self->boxHeldWorkers();
        if (std::any_of(held.begin(), held.end(), [&](const Worker& worker) { return same(worker.name); }))
            return false;
        const QList<SupervisorWorkerGrant>& grants = self->m_grantedWorkers;
        for (const SupervisorState::AdoptedWorker& adopted : std::as_const(self->m_state.workers)) {
            // An adoption blocks its name only while its channel is still granted, so one left
            // behind after its grant was dropped does not keep the name taken.
            const bool granted = std::any_of(grants.begin(), grants.end(), [&](const SupervisorWorkerGrant& grant) {
                return grant.channel == adopted.channel;
            });
            if (granted && same(adopted.registeredName))
                return false;
        }
        // The empty value marks a start still running, and makes a second claim fail before any
        // worker or adoption shows the name.
        self->m_boxNames.insert(container, QString());
        return true;
    };
    ports.settleName = [self](const QString& name, const std::optional<QString>& channel) {
        if (!self)
            return;
        const QString container = SupervisorWorkerLauncher::containerName(name);
        // Ends a claim. A start that got channel "c1" turns the empty entry into "c1", which
        // `dropGrants` later finds; a failed start passes no channel and the name is free at once.
        // A claim never settled would stay taken for the rest of the run.
        if (channel)
            self->m_boxNames.insert(container, *channel);
        else
            self->m_boxNames.remove(container);
    };
    return SupervisorBoxWorkers(m_configuration.relayURL, SupervisorWorkerLauncher(std::move(settings)), boxWorkspaces(),
                                std::move(ports));
}

// Made once and kept, so the reference stays valid while the runtime holds it. The hooks are read
// inside the ports at each call, so setting them after the first use still takes effect.
SupervisorCrews& SupervisorRuntime::crews()
{
    if (m_crews)
        return *m_crews;
    const QPointer<SupervisorRuntime> self(this);
    SupervisorCrews::Ports ports;
    ports.log = weakLog(self);
    ports.workers = [self] { return self ? self->boxHeldWorkers() : QList<Worker>(); };
    ports.askPhone = [self](ApprovalRequest request, WorkSessionID session) -> QCoro::Task<tasks::SquadApproval> {
        // With nobody to ask, the answer is a refusal, so a crew never starts for lack of a hook.
        if (!self || !self->m_boxHooks.askPhone)
            co_return tasks::SquadApproval::declined;
        // The hook is copied into the coroutine's frame, because the answer may take long and
        // `setBoxHooks` or the runtime's end could destroy the original while its task still runs.
        const auto ask = self->m_boxHooks.askPhone;
        QCoro::Task<tasks::SquadApproval> asking = ask(std::move(request), session);
        const tasks::SquadApproval answer = co_await asking;
        co_return answer;
    };
    ports.startMember = [self](tasks::SquadDelegation::Assignment assignment, QString prompt,
                               WorkSessionID session) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        // The box object is a local of this coroutine, so it outlives the start it is waiting for;
        // a temporary would be gone at the end of its statement.
        const SupervisorBoxWorkers box = self->boxWorkers();
        QCoro::Task<bool> starting = box.startSquadMember(std::move(assignment), std::move(prompt), session);
        const bool started = co_await starting;
        co_return started;
    };
    ports.session = [self](const WorkSessionID& session) -> std::optional<WorkSession> {
        if (!self || !self->m_sessions)
            return std::nullopt;
        return self->m_sessions->session(session);
    };
    m_crews = std::make_shared<SupervisorCrews>(boxWorkspaces(), m_clock, std::move(ports));
    return *m_crews;
}

// Sets just these two handlers and leaves the others in the struct as they were. Each call builds
// its own box object and keeps it until the work ends, and a call after the runtime has gone does
// nothing.
void SupervisorRuntime::fillBoxActions(SupervisorPhoneActions::Handlers& handlers) const
{
    const QPointer<SupervisorRuntime> self(const_cast<SupervisorRuntime*>(this));
    handlers.spawnWorkerHere = [self](SupervisorInbound::SpawnWorkerHere action,
                                      SupervisorPhoneActions::Request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        const SupervisorBoxWorkers box = self->boxWorkers();
        QCoro::Task<> starting = box.startWorkerHere(action.name, action.image, action.environment);
        co_await starting;
    };
    handlers.deleteWorkerHere = [self](SupervisorInbound::DeleteWorkerHere action,
                                       SupervisorPhoneActions::Request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        const SupervisorBoxWorkers box = self->boxWorkers();
        QCoro::Task<> deleting = box.deleteWorkerHere(action.workerID);
        co_await deleting;
    };
}

std::optional<WorkSessionID> SupervisorRuntime::sessionOfChannel(const QString& channel) const
{
    // `bindChannel` fills this map and `dropGrants` removes from it, so a channel whose grant was
    // dropped gives no session.
    const auto found = m_sessionByChannel.constFind(channel);
    if (found == m_sessionByChannel.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace quillmar::supervisor
