#include "QuillmarSupervisorKit/Runtime/SupervisorRuntime.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorProjection.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorStartFiles.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkspace.h"

#include "QuillmarNetworking/Pairing/PairingService.h"
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"
#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/SessionStore/SessionStore.h"

#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"
#include "models/Snapshot/RegistrySnapshot.h"

#include <QDir>
#include <QSet>

#include <algorithm>

#include <unistd.h>

namespace quillmar::supervisor {

namespace {

// Qt objects the event loop may still be delivering to are let go there.
template <typename Client>
std::shared_ptr<Client> heldLater(Client* client)
{
    return std::shared_ptr<Client>(client, [](Client* gone) { gone->deleteLater(); });
}

} // namespace

void SupervisorRuntime::standardErrorLog(const QString& line)
{
    const QByteArray bytes = "[supervisor] " + line.toUtf8() + '\n';
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(STDERR_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return;
        written += step;
    }
}

SupervisorRuntime::SupervisorRuntime(SupervisorConfiguration configuration, Log log, const Clock& clock, QString root)
    : m_configuration(std::move(configuration)), m_log(std::move(log)), m_clock(clock), m_root(std::move(root)),
      m_trust(std::make_unique<networking::PairingTrustStore>()),
      m_gateway(WorkerChannelRole::supervisor, SupervisorGateway::kSupervisorApprovalDeadline),
      m_sealing(m_configuration.identity, m_clock), m_replayGuard(std::make_shared<link::ReplayGuard>(m_clock)),
      m_tasks(std::make_unique<async::LaunchedTasks>())
{
    const SupervisorIdentity& identity = m_configuration.identity;
    m_pairing = std::make_unique<networking::PairingService>(*m_trust, identity.machineID, identity.machineName, m_clock,
                                                             kPairingTokenLifetime);
}

SupervisorRuntime::~SupervisorRuntime()
{
    // A client still open would outlive its owner's loops otherwise.
    for (const std::shared_ptr<relay::WorkerChannelClient>& client : std::as_const(m_channels))
        client->disconnect();
    if (m_relay)
        m_relay->disconnect();
}

QCoro::Task<std::unique_ptr<SupervisorRuntime>> SupervisorRuntime::create(SupervisorConfiguration configuration,
                                                                          Log log, const Clock* clock)
{
    if (!log)
        log = standardErrorLog;
    const Clock& time = clock != nullptr ? *clock : SystemClock::shared();
    QString root = QDir::cleanPath(configuration.workspaceRoot.toLocalFile());
    workspace::prepareRoot(root, log);
    const QString storePath = QDir(root).filePath(sessionstore::SessionStore::kFileName.toString());
    // SQLite gives its log and index files the database's mode.
    workspace::makePrivateFile(storePath);

    const QUuid authority = configuration.identity.machineID;
    std::unique_ptr<SupervisorRuntime> runtime(
        new SupervisorRuntime(std::move(configuration), std::move(log), time, std::move(root)));
    // The clock is the caller's; the manager only borrows it.
    std::shared_ptr<const Clock> borrowed(&time, [](const Clock*) {});
    std::shared_ptr<sessions::SessionManager> manager =
        co_await sessions::SessionManager::open(storePath, authority, std::move(borrowed));
    const sessions::SessionManager::Persistence persistence = manager->persistence();
    if (!persistence.persistent)
        throw Error(0, u"the session store cannot be opened: " + persistence.reason);
    runtime->m_sessions = std::move(manager);
    runtime->m_state = SupervisorState::load(runtime->m_root, runtime->m_log);
    co_return runtime;
}

void SupervisorRuntime::log(const QString& line) const
{
    if (m_log)
        m_log(line);
}

// -- Start

QCoro::Task<void> SupervisorRuntime::start()
{
    m_introducedPeers = startfiles::introducedPeers(m_root, m_log);
    pinPeers();
    m_grantedWorkers = m_configuration.identity.workers + startfiles::addedGrants(m_root, m_log);
    resumeAdoptions();
    if (!m_uplinkStarted) {
        m_uplinkStarted = true;
        auto loop = m_loops.uplink ? m_loops.uplink : &SupervisorRuntime::dialOnce;
        m_tasks->launch(QStringLiteral("relay uplink"), loop(QPointer<SupervisorRuntime>(this), m_tasks->token()));
    }
    startChannelLoops();
    log(QStringLiteral("started — outbound only, no listener; %1 worker channel(s), %2 peer(s) pinned at birth, "
                       "%3 adoption(s) resumed from disk")
            .arg(m_grantedWorkers.size())
            .arg(m_configuration.identity.peers.size())
            .arg(m_state.workers.size()));
    co_return;
}

void SupervisorRuntime::pinPeers()
{
    const Date now = m_clock.now();
    // An introduced record replaces a birth record of the same device: it is upserted last.
    for (const QList<SupervisorPeer>* list : {&m_configuration.identity.peers, &m_introducedPeers}) {
        for (const SupervisorPeer& peer : *list) {
            networking::PairingPeer record;
            record.deviceID = DeviceID(peer.deviceID);
            record.name = peer.name;
            record.signingKey = peer.signingKey;
            record.agreementKey = peer.agreementKey;
            record.pairedAt = now;
            m_trust->upsert(std::move(record));
        }
    }
}

void SupervisorRuntime::resumeAdoptions()
{
    QSet<QString> granted;
    for (const SupervisorWorkerGrant& grant : std::as_const(m_grantedWorkers))
        granted.insert(grant.channel);
    // A copy: applying an adoption may record it in the state again.
    const QMap<QString, SupervisorState::AdoptedWorker> recorded = m_state.workers;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        if (!granted.contains(it.key()))
            continue;
        m_gateway.seedIdentities({{it->registeredName, it->workerID}});
        // The channel's outbound numbering starts above the recorded high-water mark: the
        // sealing reads it from the state.
        const std::optional<SupervisorGateway::Effect> effect =
            m_gateway.adopt(it.key(), it->registeredName, it->workerID, it->manifest);
        if (!effect)
            continue;
        if (m_loops.gatewayEffect)
            m_loops.gatewayEffect(*this, *effect);
        log(u"resumed " + it->registeredName + u" from disk — the first replayed frame will be "
            + u"answered rather than refused");
    }
}

void SupervisorRuntime::startChannelLoops()
{
    if (!m_loops.channel)
        return;
    for (const SupervisorWorkerGrant& grant : std::as_const(m_grantedWorkers)) {
        // The first grant of a channel wins.
        if (m_channelTasks.contains(grant.channel))
            continue;
        m_channelTasks.insert(grant.channel);
        m_tasks->launch(u"worker channel " + grant.channel,
                        m_loops.channel(QPointer<SupervisorRuntime>(this), grant, m_tasks->token()));
    }
}

// -- Stop

QCoro::Task<void> SupervisorRuntime::stop()
{
    const QPointer<SupervisorRuntime> self(this);
    m_tasks->cancelAll();
    m_channelTasks.clear();
    const QStringList channels = m_channels.keys();
    for (const QString& channel : channels)
        (void)m_gateway.release(channel, QStringLiteral("supervisor stopping"));
    for (const QString& channel : channels) {
        if (const std::shared_ptr<relay::WorkerChannelClient> client = m_channels.value(channel))
            client->disconnect();
    }
    m_channels.clear();
    if (const std::shared_ptr<relay::RelayClient> relay = std::exchange(m_relay, nullptr))
        relay->disconnect();
    // The loops see their sockets end and their token cancelled.
    co_await m_tasks->settled();
    if (!self)
        co_return;
    log(QStringLiteral("stopped — every channel released, every socket closed"));
}

QCoro::Task<qsizetype> SupervisorRuntime::closeStores()
{
    const std::shared_ptr<sessions::SessionManager> manager = m_sessions;
    if (!manager)
        co_return 0;
    const qsizetype unsaved = co_await manager->flushPending();
    if (manager->store())
        manager->store()->close();
    co_return unsaved;
}

// -- The uplink

std::shared_ptr<relay::RelayClient> SupervisorRuntime::dialUplink()
{
    const std::optional<QUrl> url = relay::RelayEndpoint::normalize(m_configuration.relayURL.toString());
    if (!url) {
        log(QStringLiteral("the relay URL has no WebSocket form; the uplink is not dialled"));
        return {};
    }
    const SupervisorIdentity& identity = m_configuration.identity;
    std::shared_ptr<relay::RelayClient> client =
        heldLater(new relay::RelayClient(*url, identity.pairingToken, identity.deviceID, kUplinkPlatform.toString(),
                                         m_replayGuard, nullptr, m_clock));
    for (const networking::PairingPeer& peer : m_trust->allPeers()) {
        try {
            client->addPeerSigningKey(peer.signingKey, peer.deviceID);
        } catch (const Error&) {
            // A key the client cannot take admits nothing.
        }
    }
    client->connect();
    m_relay = client;
    log(u"relay uplink dialing " + m_configuration.relayURL.toString(QUrl::RemoveUserInfo));
    return client;
}

void SupervisorRuntime::uplinkEnded(const std::shared_ptr<relay::RelayClient>& client)
{
    if (m_relay == client)
        m_relay.reset();
    client->disconnect();
}

QCoro::Task<void> SupervisorRuntime::dialOnce(QPointer<SupervisorRuntime> self, async::CancellationToken cancel)
{
    if (!self || cancel.isCancelled())
        co_return;
    const std::shared_ptr<relay::RelayClient> client = self->dialUplink();
    if (!client)
        co_return;
    co_await self->publishSnapshot();
    while (self) {
        std::optional<link::Envelope> envelope = co_await client->nextInbound();
        if (!envelope || !self)
            break;
        if (self->m_loops.envelope)
            co_await self->m_loops.envelope(*self, std::move(*envelope), *client);
    }
    if (!self)
        co_return;
    self->uplinkEnded(client);
    if (!cancel.isCancelled())
        self->log(QStringLiteral("relay uplink dropped — it is not dialled again in this run"));
}

// -- Worker channels

relay::WorkerChannelClient* SupervisorRuntime::channel(const QString& channel) const
{
    return m_channels.value(channel).get();
}

void SupervisorRuntime::setChannel(const QString& channel, std::shared_ptr<relay::WorkerChannelClient> client)
{
    m_channels.insert(channel, std::move(client));
}

void SupervisorRuntime::removeChannel(const QString& channel) { m_channels.remove(channel); }

// -- The snapshot

QCoro::Task<RegistrySnapshot> SupervisorRuntime::snapshot(quint64 version, std::optional<PolicySnapshot> policy,
                                                          Date time)
{
    const QPointer<SupervisorRuntime> self(this);
    QList<WorkSession> sessions;
    QList<WorkTask> tasks;
    // The store is read directly: it is what the phone may ask about later.
    std::optional<sessionstore::SessionStore> store;
    if (m_sessions)
        store = m_sessions->store();
    if (store) {
        try {
            QList<WorkSession> read = co_await store->allSessions();
            sessions = std::move(read);
        } catch (const std::exception&) {
        }
        try {
            QList<WorkTask> read = co_await store->allTasks();
            tasks = std::move(read);
        } catch (const std::exception&) {
        }
    }
    if (!self)
        co_return RegistrySnapshot{};

    QList<Worker> workers = m_workers.values();
    std::stable_sort(workers.begin(), workers.end(), [](const Worker& a, const Worker& b) { return a.name < b.name; });
    QList<ApprovalRequest> approvals = m_pendingApprovals.values();
    std::stable_sort(approvals.begin(), approvals.end(),
                     [](const ApprovalRequest& a, const ApprovalRequest& b) { return a.createdAt < b.createdAt; });
    const qsizetype dropped = std::max<qsizetype>(0, m_recentEvents.size() - SupervisorProjection::recentEventLimit);
    QList<WorkerEvent> events = m_recentEvents.mid(dropped);
    if (!policy)
        policy = m_policySnapshot;
    RegistrySnapshot built = SupervisorProjection::snapshot(m_configuration.identity, std::move(sessions),
                                                            std::move(tasks), std::move(workers), std::move(approvals),
                                                            std::move(events), std::move(policy), version, time);
    co_return built;
}

QCoro::Task<void> SupervisorRuntime::publishSnapshot()
{
    const QPointer<SupervisorRuntime> self(this);
    const quint64 version = ++m_snapshotVersion;
    const Date now = m_clock.now();
    std::optional<PolicySnapshot> none;
    RegistrySnapshot current = co_await snapshot(version, std::move(none), now);
    if (!self)
        co_return;
    Payload payload(Payload::SnapshotCase{std::move(current)});
    co_await broadcast(std::move(payload));
}

} // namespace quillmar::supervisor
