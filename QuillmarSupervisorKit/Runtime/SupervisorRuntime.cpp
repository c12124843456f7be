/*
 * Carries the supervisor through its life: create opens the session store and composes the parts,
 * start pins the peers and launches the uplink, the channels and the tick, stop winds them down,
 * and closeStores flushes and closes the store. Clients may be held by the runtime itself or by
 * its parts, and lookups ask the runtime first. Snapshots for one device and for all draw on one
 * version counter. Code that touches members after a wait first checks a QPointer, because the
 * runtime may be destroyed while a coroutine is suspended.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorRuntime.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorFiles.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorHandoff.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorProjection.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorRuntimeParts.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorStop.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkspace.h"

#include "QuillmarNetworking/Pairing/PairingService.h"
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"
#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"
#include "QuillmarNetworking/Transport/ReplayMarksFile.h"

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
    // write may take only part of the line: if 12 of 30 bytes go out, the next round offers the
    // other 18. An interrupted call is tried again; any other failure drops the rest, as a failing
    // log has nowhere to report.
    while (written < bytes.size()) {
        const ssize_t step = ::write(STDERR_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return;
        written += step;
    }
}

// Members are initialised in the order of their declaration, so the configuration, the clock and
// the root must stay declared ahead of the members built from them.
SupervisorRuntime::SupervisorRuntime(SupervisorConfiguration configuration, Log log, const Clock& clock, QString root)
    : m_configuration(std::move(configuration)), m_log(std::move(log)), m_clock(clock), m_root(std::move(root)),
      m_trust(std::make_unique<networking::PairingTrustStore>()),
      m_gateway(WorkerChannelRole::supervisor, SupervisorGateway::kSupervisorApprovalDeadline),
      m_sealing(m_configuration.identity, m_clock), m_replayGuard(std::make_shared<link::ReplayGuard>(m_clock)),
      m_replayMarks(std::make_unique<transport::ReplayMarksFile>(
          QDir(m_root).filePath(kReplayMarksFileName.toString()),
          [root = m_root](const QString& path, const QByteArray& text) -> std::optional<QString> {
              // The writer answers with an error text, so none means the marks were written. The
              // root is captured by value, which keeps the closure independent of the runtime.
              if (SupervisorFiles::writeOwnerOnly(root, path, text))
                  return std::nullopt;
              return QStringLiteral("the marks could not be written");
          })),
      m_tasks(std::make_unique<async::LaunchedTasks>())
{
    // What a run before this one admitted stays refused, whichever client takes it.
    m_replayMarks->restoreInto(*m_replayGuard);
    // Read from the member, since the parameter of the same content has been moved from.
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
    // The parts are checked because create can throw after constructing the runtime but before
    // composing it, and this destructor then runs on the unfinished object.
    if (m_parts && m_parts->uplink)
        m_parts->uplink->stop();
}

// The order matters: the root is prepared before the store is opened in it, and the sessions and
// the state are in place before the parts are composed. A store that does not persist ends the
// creation with an Error.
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

    // Taken before the configuration is moved into the runtime below.
    const QUuid authority = configuration.identity.machineID;
    std::unique_ptr<SupervisorRuntime> runtime(
        new SupervisorRuntime(std::move(configuration), std::move(log), time, std::move(root)));
    // The clock is the caller's; the manager only borrows it.
    std::shared_ptr<const Clock> borrowed(&time, [](const Clock*) {});
    std::shared_ptr<sessions::SessionManager> manager =
        co_await sessions::SessionManager::open(storePath, authority, std::move(borrowed));
    // Opening can yield a manager that keeps nothing on disk. It is refused here, because its
    // sessions would be lost with the process.
    const sessions::SessionManager::Persistence persistence = manager->persistence();
    if (!persistence.persistent)
        throw Error(0, u"the session store cannot be opened: " + persistence.reason);
    runtime->m_sessions = std::move(manager);
    runtime->m_state = SupervisorState::load(runtime->m_root, runtime->m_log);
    runtime->compose();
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
    // Becomes null when the runtime is destroyed during a wait, so it is checked after each one
    // below before a member is touched.
    const QPointer<SupervisorRuntime> self(this);
    const SupervisorIdentity& identity = m_configuration.identity;
    QList<SupervisorPeer> introduced = SupervisorPeerPins::loadIntroducedPeers(m_root, m_log);
    m_introducedPeers = introduced;
    // Has to come before the uplink is dialled: dialUplink gives its client the keys the trust
    // store holds at that moment.
    SupervisorPeerPins::pinAtStart(*m_trust, identity.peers, m_introducedPeers, m_clock.now());
    composePhoneLink(std::move(introduced));
    // The grants of the identity stand first, so they win over an added grant for the same channel
    // in startChannelLoops.
    m_grantedWorkers = identity.workers + SupervisorPeerPins::loadAddedGrants(m_root, m_log);
    QCoro::Task<void> reconciling = m_parts->approvals->reconcileInterruptedApprovals();
    co_await reconciling;
    if (!self)
        co_return;
    QCoro::Task<qsizetype> resuming = m_parts->effects->resumeAdoptions(m_gateway, m_grantedWorkers);
    const qsizetype recorded = co_await resuming;
    if (!self)
        co_return;
    m_parts->autoHandoff->clearUnbackedPending(m_clock.now());
    // The workers this box started in an earlier run reach their proxy again.
    resumeWorkerEgress();
    // Keeps a repeated start from launching a second uplink. A loop supplied in m_loops takes the
    // place of the built-in one, here and for the channels.
    if (!m_uplinkStarted) {
        m_uplinkStarted = true;
        if (m_loops.uplink)
            m_tasks->launch(QStringLiteral("relay uplink"),
                            m_loops.uplink(QPointer<SupervisorRuntime>(this), m_tasks->token()));
        else
            startUplink();
    }
    startChannelLoops();
    m_tasks->launch(QStringLiteral("schedule tick"), m_parts->tick->run(m_tasks->token()));
    log(QStringLiteral("started — outbound only, no listener; %1 worker channel(s), %2 peer(s) pinned at birth, "
                       "%3 adoption(s) resumed from disk")
            .arg(m_grantedWorkers.size())
            .arg(identity.peers.size())
            .arg(recorded));
}

// Opens each granted channel once: grants for channels a, b and a again open two. The set of
// channels outlives the call, so calling again opens only those not yet in it, until stop empties
// it.
void SupervisorRuntime::startChannelLoops()
{
    for (const SupervisorWorkerGrant& grant : std::as_const(m_grantedWorkers)) {
        // The first grant of a channel wins.
        if (m_channelTasks.contains(grant.channel))
            continue;
        m_channelTasks.insert(grant.channel);
        if (m_loops.channel)
            m_tasks->launch(u"worker channel " + grant.channel,
                            m_loops.channel(QPointer<SupervisorRuntime>(this), grant, m_tasks->token()));
        else
            (void)m_parts->channels->open(grant);
    }
}

// -- Stop

QCoro::Task<void> SupervisorRuntime::stop()
{
    const QPointer<SupervisorRuntime> self(this);
    // Set before anything is closed, so a snapshot asked for from here on is dropped by
    // sendNextSnapshot.
    m_stopped = true;
    // The runtime's own loops end first: the tick, the stand-in loops, each channel's reader.
    m_tasks->cancelAll();
    // Joins the channels held here with those of the channels part, each named once. The list is
    // made before the closing below, so SupervisorStop still gets all of them.
    QStringList channels = m_channels.keys();
    for (const QString& channel : m_parts->channels->openChannels()) {
        if (!channels.contains(channel))
            channels.append(channel);
    }
    for (const QString& channel : std::as_const(m_channelTasks))
        m_parts->channels->close(channel);
    m_channelTasks.clear();
    SupervisorStop::Parts network;
    network.gateway = &m_gateway;
    network.uplink = m_parts->uplink.get();
    network.channels = channels;
    // Looks only among the runtime's own clients; for a channel known to the channels part alone
    // it does nothing.
    network.disconnectChannel = [this](const QString& channel) {
        if (const std::shared_ptr<relay::WorkerChannelClient> client = m_channels.value(channel))
            client->disconnect();
    };
    // The stop line is logged once the loops have wound down.
    QStringList lines;
    network.log = [&lines](const QString& line) { lines.append(line); };
    SupervisorStop::run(network);
    // Must follow the run above, whose disconnectChannel finds its clients in this map.
    m_channels.clear();
    // The member is emptied before the disconnect, so code set off by the closing socket no longer
    // finds this client in m_relay.
    if (const std::shared_ptr<relay::RelayClient> relay = std::exchange(m_relay, nullptr))
        relay->disconnect();
    // The loops see their sockets end and their token cancelled.
    co_await m_tasks->settled();
    if (!self)
        co_return;
    for (const QString& line : std::as_const(lines))
        log(line);
}

QCoro::Task<qsizetype> SupervisorRuntime::closeStores()
{
    // The local copy keeps the manager alive through the flush even if the runtime goes away
    // meanwhile; no member is touched after the wait.
    const std::shared_ptr<sessions::SessionManager> manager = m_sessions;
    if (!manager)
        co_return 0;
    // The queued writes need the open store, so they go before the close. What could not be saved
    // is counted and returned; 0 also stands for a runtime without a manager.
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
    // Each client gets the same replay guard and marks file, so what an earlier connection
    // admitted stays refused after a redial.
    std::shared_ptr<relay::RelayClient> client =
        heldLater(new relay::RelayClient(*url, identity.pairingToken, identity.deviceID, kUplinkPlatform.toString(),
                                         m_replayGuard, m_replayMarks.get(), m_clock));
    // The keys go on before the connection is opened, so the first envelopes to arrive can already
    // be verified.
    for (const networking::PairingPeer& peer : m_trust->allPeers()) {
        try {
            client->addPeerSigningKey(peer.signingKey, peer.deviceID);
        } catch (const Error&) {
            // A key the client cannot take admits nothing.
        }
    }
    client->connect();
    m_relay = client;
    // User name and password are stripped from the URL before it is logged.
    log(u"relay uplink dialing " + m_configuration.relayURL.toString(QUrl::RemoveUserInfo));
    return client;
}

void SupervisorRuntime::uplinkEnded(const std::shared_ptr<relay::RelayClient>& client)
{
    // A client that ends late must not clear its successor, so the member is emptied only when it
    // still holds this one. The disconnect is done in either case.
    if (m_relay == client)
        m_relay.reset();
    client->disconnect();
}

// The pointer is borrowed: the shared one it comes from is released on return, so it lasts only
// while the runtime or its uplink part holds the client. Code that waits should hold
// currentRelay() instead.
relay::RelayClient* SupervisorRuntime::relay() const { return currentRelay().get(); }

std::shared_ptr<relay::RelayClient> SupervisorRuntime::currentRelay() const
{
    // A client dialled by the runtime goes before the one of the uplink part; with neither there
    // is null.
    if (m_relay)
        return m_relay;
    if (m_parts && m_parts->uplink)
        return m_parts->uplink->client();
    return nullptr;
}

// -- Worker channels

relay::WorkerChannelClient* SupervisorRuntime::channel(const QString& channel) const
{
    return channelClient(channel).get();
}

std::shared_ptr<relay::WorkerChannelClient> SupervisorRuntime::channelClient(const QString& channel) const
{
    // The runtime's own client hides one the channels part may hold under the same name.
    if (const std::shared_ptr<relay::WorkerChannelClient> client = m_channels.value(channel))
        return client;
    return m_parts->channels->connection(channel);
}

QStringList SupervisorRuntime::openChannels() const
{
    QStringList open = m_channels.keys();
    for (const QString& channel : m_parts->channels->openChannels()) {
        // Unlike the list made in stop, this one leaves out a channel of the channels part that
        // has no client at present. With a and b held here, and b and a clientless c there, the
        // answer is a and b.
        if (m_parts->channels->client(channel) && !open.contains(channel))
            open.append(channel);
    }
    return open;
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
    // The store is read directly: it is what the phone may ask about later. The manager's
    // queued writes go first, so a snapshot after a change shows it.
    std::optional<sessionstore::SessionStore> store;
    if (m_sessions)
        store = m_sessions->store();
    if (store) {
        QCoro::Task<qsizetype> flushing = m_sessions->flushPending();
        const qsizetype unsaved = co_await flushing;
        Q_UNUSED(unsaved);
        // Sessions and tasks are read under separate tries: a failed read leaves its own list
        // empty, and the snapshot is still built with the other.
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
    // From here on members are used again. The empty snapshot returned for a vanished runtime goes
    // nowhere from sendNextSnapshot, which makes the same check before sending.
    if (!self)
        co_return RegistrySnapshot{};

    // The local variable hides the method of the same name, hence the explicit this. The stable
    // sort leaves workers with equal names in the order they were listed.
    QList<Worker> workers = this->workers().values();
    std::stable_sort(workers.begin(), workers.end(), [](const Worker& a, const Worker& b) { return a.name < b.name; });
    QList<ApprovalRequest> approvals = m_parts->approvals->pendingInOrder();
    const QList<WorkerEvent>& recent = recentEvents();
    // The excess is cut from the front: of 130 events the first 30 are dropped and the last 100
    // kept, while 40 events drop none.
    const qsizetype dropped = std::max<qsizetype>(0, recent.size() - SupervisorProjection::recentEventLimit);
    QList<WorkerEvent> events = recent.mid(dropped);
    // A policy given by the caller wins; sendNextSnapshot gives none, so its snapshots carry the
    // adopted one, if there is one.
    if (!policy)
        policy = m_parts->policy->snapshot();
    RegistrySnapshot built = SupervisorProjection::snapshot(m_configuration.identity, std::move(sessions),
                                                            std::move(tasks), std::move(workers), std::move(approvals),
                                                            std::move(events), std::move(policy), version, time);
    co_return built;
}

QCoro::Task<void> SupervisorRuntime::publishSnapshot()
{
    QCoro::Task<void> sending = sendNextSnapshot(std::nullopt);
    co_await sending;
}

QCoro::Task<void> SupervisorRuntime::sendSnapshot(DeviceID device)
{
    QCoro::Task<void> sending = sendNextSnapshot(std::move(device));
    co_await sending;
}

// With a device the snapshot goes to it alone, without one to all. Both take the next number of
// the same counter, so after version 5 to one phone the next broadcast is version 6.
QCoro::Task<void> SupervisorRuntime::sendNextSnapshot(std::optional<DeviceID> device)
{
    if (m_stopped)
        co_return;
    const QPointer<SupervisorRuntime> self(this);
    // Raised before the first wait, so two sends that overlap never share a version. The time is
    // read here too and so marks when the snapshot was asked for, not when the store had been
    // read.
    const quint64 version = ++m_snapshotVersion;
    const Date now = m_clock.now();
    std::optional<PolicySnapshot> none;
    RegistrySnapshot current = co_await snapshot(version, std::move(none), now);
    if (!self)
        co_return;
    Payload payload(Payload::SnapshotCase{std::move(current)});
    if (device) {
        QCoro::Task<void> sending = sendToDevice(std::move(payload), std::move(*device));
        co_await sending;
    } else {
        QCoro::Task<void> sending = broadcast(std::move(payload));
        co_await sending;
    }
}

} // namespace quillmar::supervisor
