#pragma once
// The one object of a supervisor process: the headless holder of workers that runs in a
// container in place of the companion. It reaches the phone and its workers only by dialling
// out to the relay (the uplink for the phone, a worker channel for each worker) and never
// listens. It owns the session store of its workspace root, the pinned peers (rebuilt at
// every start), the pairing service, the gateway's ledger of adopted workers and the state
// kept across restarts, and sends every frame and payload to a named recipient.
//
// Main thread (the program's); the stores keep their own threads. Every task it starts holds
// it weakly and ends with `stop`. Nothing here logs the identity or a key: a line names the
// machine at most.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorConfiguration.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPhoneActions.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorSealing.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Tasks/SquadDispatch.h"

#include "models/Approvals/PolicySnapshot.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
struct RegistrySnapshot;
} // namespace quillmar

namespace quillmar::async {
class LaunchedTasks;
}

namespace quillmar::link {
class ReplayGuard;
}

namespace quillmar::networking {
class PairingService;
class PairingTrustStore;
} // namespace quillmar::networking

namespace quillmar::relay {
class RelayClient;
class WorkerChannelClient;
} // namespace quillmar::relay

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::transport {
class ReplayMarksFile;
}

namespace quillmar::supervisor {

class SupervisorApprovals;
class SupervisorBoxWorkers;
class SupervisorCrews;
class SupervisorAuthorityHandover;
class SupervisorPhonePairing;
class SupervisorPolicy;
class SupervisorWorkerEffects;
class SupervisorWorkerEgress;
class SupervisorWorkerNetwork;
class SupervisorWorkspaces;

// A QObject for `QPointer`, the weak hold of its tasks; it has no signals of its own.
class SupervisorRuntime final : public QObject {
public:
    using Log = std::function<void(const QString& line)>;

    static constexpr double kPairingTokenLifetime = 120;
    // Seconds a frame waits on a worker channel, and an envelope for a device on the relay.
    static constexpr double kWorkerFrameLifetime = 21600;
    static constexpr double kDeviceEnvelopeLifetime = 300;
    // The platform word the uplink names this holder by in its relay room.
    static constexpr QStringView kUplinkPlatform = u"mac";

    // Stand-ins for the composed loops, for tests that drive the runtime without the relay;
    // each is optional and set before `start`. An uplink loop replaces the uplink (it is run
    // once in its own task; `dialUplink` makes its client); a channel loop replaces the dial
    // of each granted worker channel (its clients are put in with `setChannel`).
    struct Loops {
        std::function<QCoro::Task<void>(QPointer<SupervisorRuntime>, async::CancellationToken)> uplink;
        std::function<QCoro::Task<void>(QPointer<SupervisorRuntime>, SupervisorWorkerGrant, async::CancellationToken)>
            channel;
    };

    // Writes "[supervisor] " and the line, UTF-8, to standard error in one write.
    static void standardErrorLog(const QString& line);

    // Makes or checks the workspace root (0700; a link, a file, another user's folder or one
    // found open to others is refused with `ConfigError`), opens "sessions.sqlite" in it with the machine as its
    // authority (0600 when it is new), reads the state and makes the pairing service and the
    // gateway. Throws for the root and the store, and nothing exists then.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<SupervisorRuntime>> create(SupervisorConfiguration configuration,
                                                                               Log log = standardErrorLog,
                                                                               const Clock* clock = nullptr);
    ~SupervisorRuntime() override;

    void setLoops(Loops loops) { m_loops = std::move(loops); }

    // Introduced peers, the pins, added grants, the approvals an earlier run left pending
    // closed, the adoptions resumed, the uplink, the channel loops and the schedule tick, then
    // the start line. Called once.
    [[nodiscard]] QCoro::Task<void> start();
    // Ends every task (the tick, each channel's loop), stops the uplink, releases every
    // channel's session, closes every socket and logs the stop line; nothing is sent after it.
    // Touches nothing on disk.
    [[nodiscard]] QCoro::Task<void> stop();
    // After `stop`, for the process's end: waits for the session store's queued writes and
    // closes it. The number of changes that could not be saved.
    [[nodiscard]] QCoro::Task<qsizetype> closeStores();

    [[nodiscard]] const SupervisorConfiguration& configuration() const { return m_configuration; }
    // The workspace root's path, without a trailing "/".
    [[nodiscard]] const QString& workspaceRoot() const { return m_root; }
    [[nodiscard]] const Clock& clock() const { return m_clock; }
    void log(const QString& line) const;

    [[nodiscard]] sessions::SessionManager& sessions() const { return *m_sessions; }
    [[nodiscard]] networking::PairingTrustStore& trust() const { return *m_trust; }
    [[nodiscard]] networking::PairingService& pairingService() const { return *m_pairing; }
    [[nodiscard]] SupervisorGateway& gateway() { return m_gateway; }
    [[nodiscard]] SupervisorState& state() { return m_state; }
    [[nodiscard]] SupervisorSealing& sealing() { return m_sealing; }
    [[nodiscard]] const QList<SupervisorWorkerGrant>& grantedWorkers() const { return m_grantedWorkers; }
    [[nodiscard]] QList<SupervisorWorkerGrant>& grantedWorkers() { return m_grantedWorkers; }
    [[nodiscard]] const QList<SupervisorPeer>& introducedPeers() const { return m_introducedPeers; }

    // The composed units, made with the runtime.
    [[nodiscard]] SupervisorWorkerEffects& effects() const;
    [[nodiscard]] SupervisorApprovals& approvals() const;
    [[nodiscard]] SupervisorPolicy& policy() const;
    [[nodiscard]] SupervisorPhonePairing& phonePairing() const;
    // -- Authority hand-over (SupervisorRuntimeAuthority.cpp)
    // The phone's `setAuthority` and the workers' confirmations.
    [[nodiscard]] SupervisorAuthorityHandover& authorityHandover() const;
    // -- end of authority hand-over

    // What the snapshot shows besides the store: the held workers, the newest events, the
    // pending approvals and the phone's policy.
    [[nodiscard]] const QHash<WorkerID, Worker>& workers() const;
    [[nodiscard]] const QList<WorkerEvent>& recentEvents() const;
    [[nodiscard]] const QHash<QUuid, ApprovalRequest>& pendingApprovals() const;
    [[nodiscard]] const std::optional<PolicySnapshot>& policySnapshot() const;

    // A pairing blob for a fresh one-time token; it holds the token and is never logged.
    [[nodiscard]] QString pairingBlob();

    // The live uplink; none while it is down.
    [[nodiscard]] relay::RelayClient* relay() const;
    // The file the uplink's replay marks are kept in, in the workspace root.
    static constexpr QStringView kReplayMarksFileName = u"replay-marks.json";

    // Makes the uplink's client for the relay URL with every pinned peer's signing key and the
    // marks file (an envelope it admits waits until its mark is on disk), connects it and holds it as `relay`, with the dialling line; none (and one line) when
    // the relay URL has no WebSocket form.
    std::shared_ptr<relay::RelayClient> dialUplink();
    // The uplink ended: `relay` is cleared when it still holds `client`, which is closed.
    void uplinkEnded(const std::shared_ptr<relay::RelayClient>& client);

    // The open client of a worker channel: the composed dial loop's, else one put here.
    [[nodiscard]] relay::WorkerChannelClient* channel(const QString& channel) const;
    void setChannel(const QString& channel, std::shared_ptr<relay::WorkerChannelClient> client);
    void removeChannel(const QString& channel);
    [[nodiscard]] QStringList openChannels() const;

    // The registry snapshot: the machine, the store's sessions and tasks (none on a read
    // error), the workers by name, the approvals oldest first, the newest 100 events and the
    // policy given, else the phone's.
    [[nodiscard]] QCoro::Task<RegistrySnapshot> snapshot(quint64 version, std::optional<PolicySnapshot> policy,
                                                         Date time);
    // The next snapshot (its version one more than the last one's in this process), broadcast.
    [[nodiscard]] QCoro::Task<void> publishSnapshot();
    // The next snapshot, to one device only.
    [[nodiscard]] QCoro::Task<void> sendSnapshot(DeviceID device);
    [[nodiscard]] quint64 snapshotVersion() const { return m_snapshotVersion; }

    // The sends: none throws, and nothing is queued or retried.
    // A holder-to-worker frame on its channel, sealed under the channel's grant.
    [[nodiscard]] QCoro::Task<void> sendFrame(IngestServerFrame frame, QString channel);
    // The same under the grant's break-glass key.
    [[nodiscard]] QCoro::Task<void> sendBreakGlassFrame(IngestServerFrame frame, QString channel);
    // A payload to one pinned device over the uplink, sealed for it.
    [[nodiscard]] QCoro::Task<void> sendToDevice(Payload payload, DeviceID device);
    // To every pinned device, one targeted send each; a targeted-only payload goes to nobody.
    [[nodiscard]] QCoro::Task<void> broadcast(Payload payload);

    // --- Cases (SupervisorRuntimeCases.cpp) ---
    // Gives a worker about to start on the box its case's knowledge: the solution's pages into
    // "<inboxFolder>/knowledge", those of the solutions the case also knows beside them; nothing
    // for a session the store does not hold. Never throws.
    void stageKnowledge(const WorkSessionID& session, const QString& inboxFolder) const;
    // --- end of cases ---

    // ---- Workers and crews on this box (SupervisorRuntimeBox.cpp) ----
    // What the worker channel and holding parts lend the box's starts, deletes and crews; each
    // is optional.
    struct BoxHooks {
        // Starts dialling a channel minted here, and ends its dial; unset: it is not dialled.
        std::function<void(const SupervisorWorkerGrant& grant)> openChannel;
        std::function<void(const QString& channel)> closeChannel;
        // Holds a crew member's stamps until its channel is adopted; unset: none are kept.
        std::function<void(const QString& channel, const StringMap& stamps)> stampChannel;
        // The workers held now; unset: `workers()`.
        std::function<QList<Worker>()> heldWorkers;
        // The supervisor's own approval ask for a crew, waited for; unset: every crew declined.
        std::function<QCoro::Task<tasks::SquadApproval>(ApprovalRequest request, WorkSessionID session)> askPhone;
        // Stages the session's knowledge into its inbox before a worker starts; unset: none.
        std::function<QCoro::Task<void>(WorkSessionID session, QString inboxFolder)> stageKnowledge;
        // What holds the workers' network; unset: the engine's, through the supervisor's own
        // egress proxy, kept with the runtime and its workspace root.
        std::shared_ptr<SupervisorWorkerNetwork> network;
    };
    void setBoxHooks(BoxHooks hooks) { m_boxHooks = std::move(hooks); }
    // Workers started and deleted on this box through the engine socket of the configuration.
    [[nodiscard]] SupervisorBoxWorkers boxWorkers() const;
    // The session trees under the workspace root, leased through the session manager.
    [[nodiscard]] SupervisorWorkspaces boxWorkspaces() const;
    // The squad runner's dispatch on this box, made on first use and kept with the runtime.
    [[nodiscard]] SupervisorCrews& crews();
    // Fills the phone's "spawnWorkerHere" and "deleteWorkerHere" with the box workers' start
    // and delete (the switch refuses both to machine peers).
    void fillBoxActions(SupervisorPhoneActions::Handlers& handlers) const;
    // The session a started worker's channel was bound to.
    [[nodiscard]] std::optional<WorkSessionID> sessionOfChannel(const QString& channel) const;

private:
    // `BoxHooks::heldWorkers`, else `workers()`.
    [[nodiscard]] QList<Worker> boxHeldWorkers() const;

    BoxHooks m_boxHooks;
    QHash<QString, WorkSessionID> m_sessionByChannel;
    // The names of workers started or being started on this box in this run, by container
    // name: the channel of one that started, empty while its start runs.
    QHash<QString, QString> m_boxNames;
    std::shared_ptr<SupervisorCrews> m_crews;
    // The engine's network of `BoxHooks::network` when that is unset, and its proxy.
    mutable std::shared_ptr<SupervisorWorkerNetwork> m_workerNetwork;
    mutable std::shared_ptr<SupervisorWorkerEgress> m_workerEgress;
    // `BoxHooks::network`, else the engine's, made at the first call.
    [[nodiscard]] std::shared_ptr<SupervisorWorkerNetwork> workerNetwork() const;
    // The proxy listening again for the workers of an earlier run, when there are any.
    void resumeWorkerEgress();
    // ---- end of the box's block ----

private:
    SupervisorRuntime(SupervisorConfiguration configuration, Log log, const Clock& clock, QString root);

    struct Parts;

    void compose();
    void composePhoneLink(QList<SupervisorPeer> introduced);
    // Authority hand-over (SupervisorRuntimeAuthority.cpp).
    void composeAuthority();
    void startUplink();
    // The uplink's client: the composed uplink's, else the one `dialUplink` made.
    [[nodiscard]] std::shared_ptr<relay::RelayClient> currentRelay() const;
    // A channel's client: one put in with `setChannel`, else the composed dial loop's.
    [[nodiscard]] std::shared_ptr<relay::WorkerChannelClient> channelClient(const QString& channel) const;
    void startChannelLoops();
    // The next snapshot to one device, else to every pinned one.
    [[nodiscard]] QCoro::Task<void> sendNextSnapshot(std::optional<DeviceID> device);
    // Starts a task that is not awaited: an answer to the phone, a snapshot after a change.
    void launch(const QString& what, QCoro::Task<void> task);

    SupervisorConfiguration m_configuration;
    Log m_log;
    const Clock& m_clock;
    QString m_root;
    std::shared_ptr<sessions::SessionManager> m_sessions;
    std::unique_ptr<networking::PairingTrustStore> m_trust;
    std::unique_ptr<networking::PairingService> m_pairing;
    SupervisorGateway m_gateway;
    SupervisorState m_state;
    SupervisorSealing m_sealing;
    // The uplink's replay marks, kept from one dial to the next and, in "replay-marks.json" of
    // the root, from one run to the next.
    std::shared_ptr<link::ReplayGuard> m_replayGuard;
    std::unique_ptr<transport::ReplayMarksFile> m_replayMarks;
    Loops m_loops;
    QList<SupervisorWorkerGrant> m_grantedWorkers;
    QList<SupervisorPeer> m_introducedPeers;
    QHash<QString, std::shared_ptr<relay::WorkerChannelClient>> m_channels;
    std::shared_ptr<relay::RelayClient> m_relay;
    // The uplink's task and each channel's, ended together by `stop`.
    std::unique_ptr<async::LaunchedTasks> m_tasks;
    bool m_uplinkStarted = false;
    // Set by `stop`: from then on nothing is launched, published or sent, whatever a unit still
    // finishing its work asks.
    bool m_stopped = false;
    QSet<QString> m_channelTasks;
    quint64 m_snapshotVersion = 0;
    std::unique_ptr<Parts> m_parts;
};

} // namespace quillmar::supervisor
