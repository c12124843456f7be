#pragma once
// The worker adoption centre: this computer's side of workers that reach it over the relay
// rather than as local processes (a worker on a remote host or cloud box with a relay
// identity, a worker a supervisor holds). For each it keeps a sealed worker channel open in
// the role "mac", admits the worker's frames, adopts the worker into the ingest gateway and
// seals the gateway's frames back. It mints new workers' relay identities and keeps the
// worker trust store in the keychain ("companion.workers").
//
// Channels: one receive loop per worker, a new connection 3 s (on the injected clock) after
// every loss until the channel is dropped. Frames of one worker are handled one at a time, in
// the order the relay delivered them; each connection numbers its frames afresh.
//
// Storage: an item the keychain could not read (other than "no such item") blocks every write
// for the rest of the run; an item with records that do not decode is copied to
// "companion.workers.unreadable" before the next write replaces it. A failed write is logged
// once, with the worker name where there is one; the records stay in memory.
//
// Secrets: the workers' pairing tokens hold the relay token and the minted environment holds
// the worker's private keys; neither is logged, journalled or reported. Lines name workers
// and channel ids only.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IAdoptedSessions.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerTrustStore.h"

#include "QuillmarNetworking/Pairing/CompanionIdentity.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "models/Foundation/Clock.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
struct SealedWorkerFrame;
enum class WorkerFrameRejection;
} // namespace quillmar

namespace quillmar::relay {
class WorkerChannelClient;
} // namespace quillmar::relay

namespace quillmar::runtime {

class WorkerAdoptionCenter final : public QObject {
    Q_OBJECT

public:
    using SendFunction = IAdoptedSessions::Downstream;

    // The machine that is to hold a new worker: this computer, or a supervisor.
    struct Authority {
        QByteArray agreementPublicKey;
        QByteArray signingPublicKey;
        // Present when a supervisor, not this computer, holds the worker.
        std::optional<WorkerTrustStore::Worker::Supervision> supervision;
    };

    // --- The callbacks; an unset one is skipped.
    // Adopts a worker into the ingest gateway; the gateway answers `registered` through `send`.
    std::function<AdoptionOutcome(const QString& registeredName, const RuntimeManifest& manifest, SendFunction send)>
        adoptWorker;
    std::function<std::optional<IngestServerFrame>(const IngestClientFrame& frame, const AdoptedSession& session)>
        ingestFrame;
    std::function<void(const AdoptedSession& session, const QString& reason)> releaseSession;
    // Records an adoption line in the worker's history.
    std::function<QCoro::Task<void>(WorkerID worker, QString line, std::optional<QString> detail)> journal;
    // A one-line message for the user.
    std::function<void(const QString& text)> report;
    // The relay base URL now configured; none without a relay.
    std::function<std::optional<QUrl>()> relayURL;
    // A worker pinned an authority tenure.
    std::function<QCoro::Task<void>(QString workerName, WorkerID worker, QUuid tenure)> authorityPinned;
    // The account root's raw Ed25519 public key, when one is known.
    std::function<QCoro::Task<std::optional<QByteArray>>()> accountRootSigningKey;

    explicit WorkerAdoptionCenter(networking::CompanionIdentity identity, const Clock& clock = SystemClock::shared(),
                                  QString keychainService = {}, QObject* parent = nullptr);
    ~WorkerAdoptionCenter() override;

    // Sets `adoptWorker`, `ingestFrame` and `releaseSession` to the gateway's; `sessions` must
    // outlive the centre or be unbound first.
    void bindSessions(IAdoptedSessions* sessions);

    [[nodiscard]] WorkerTrustStore& trust() { return m_trust; }
    [[nodiscard]] const WorkerTrustStore& trust() const { return m_trust; }

    // A new worker's relay identity (its two variables) for a holder: `authority`, or this
    // computer when none is given. The worker's trust record is stored and persisted. None,
    // and nothing stored, without a relay URL or when no identity can be made.
    [[nodiscard]] QCoro::Task<std::optional<SpawnIdentity>> mintSpawnIdentity(QString workerName, QString token,
                                                                               std::optional<Authority> authority = {});
    // Opens the worker's channel and starts its receive loop: only with a relay URL, a trust
    // record that names this computer (or no one) as authority, and no loop already there.
    QCoro::Task<void> openChannel(QString workerName);
    // `openChannel` for every record, in store order.
    QCoro::Task<void> resumePersistedChannels();
    // Closes the worker's channel and releases its adopted session with `reason`; the entry
    // stays, without loop, client or session. Nothing without an entry.
    void dropChannel(const QString& workerName, const QString& reason);
    void dropAllChannels(const QString& reason);
    // Journals the release of `session`, later.
    void endAdoption(const AdoptedSession& session, const QString& workerName, const QString& reason);

    // Reads "companion.workers" into the trust store (see Storage above); the records read.
    QCoro::Task<QList<WorkerTrustStore::Worker>> loadPersistedWorkers();
    // Writes the whole store; false when nothing was written. `workerName` names the change in
    // the failure's log line.
    QCoro::Task<bool> persistTrustStore(QString workerName = {});
    // The workers supervisors hold, oldest supervision first.
    [[nodiscard]] QList<SupervisedWorker> supervisedWorkers() const;

    // --- One channel's traffic (the receive loop calls these, one item at a time).
    QCoro::Task<void> handleGap(QString workerName, qint64 dropped, qint64 buffered);
    QCoro::Task<void> admitFrame(SealedWorkerFrame frame, QString workerName);
    QCoro::Task<void> dispatchFrame(IngestClientFrame frame, QString workerName);
    QCoro::Task<std::optional<AdoptedSession>> resumeAdoption(QString workerName);
    // Seals, signs and sends the frame to the worker, later; failures are silent and the
    // sequence number is used up anyway.
    void sendFrame(const IngestServerFrame& frame, const QString& workerName);

    // --- Authority: exactly one machine holds a worker; these move it.
    // Queues an `authorityGrant` for `tenure` to the machine with these raw public keys,
    // endorsed by this computer's signing key over the grant's canonical view. False, with
    // nothing sent, without a channel client or trust record, or when no signature is made.
    QCoro::Task<bool> sendAuthorityGrant(QString workerName, WorkerID worker, QUuid tenure, QByteArray agreementKey,
                                         QByteArray signingKey);
    // The worker pinned `machine`: its record names it (persisted) and the channel is dropped
    // with "authority handed to " and the machine id; the channel is not opened again.
    QCoro::Task<void> handOffAuthority(QString workerName, QUuid machine);
    // Records this computer as the worker's authority (persisted first) and opens its channel.
    // Provisional when asked and another machine held it: the first frame that opens confirms,
    // one that fails its signature or does not decrypt undoes it. When the record cannot be
    // saved or the channel cannot be opened the previous authority is restored at once. True
    // when the take-back stands (or is pending); nothing happens without a record.
    QCoro::Task<bool> takeBackAuthority(QString workerName, bool provisional);
    // After a rejected frame: undoes a provisional take-back the worker's frames show is not
    // this computer's.
    QCoro::Task<void> noteRejectedFrame(QString workerName, WorkerFrameRejection rejection);
    [[nodiscard]] bool isProvisionalReclaim(const QString& workerName) const
    {
        return m_provisionalReclaims.contains(workerName);
    }
    [[nodiscard]] std::optional<QUuid> previousAuthority(const QString& workerName) const;

    // What a test may look at of one channel.
    struct ChannelState {
        bool running = false;
        bool connected = false;
        std::optional<AdoptedSession> adopted;
        quint64 lastPeerSequence = 0;
        bool resumedWithoutRegister = false;
    };
    [[nodiscard]] std::optional<ChannelState> channelState(const QString& workerName) const;
    [[nodiscard]] qsizetype channelCount() const { return m_channels.size(); }

private:
    struct Channel {
        QString workerName;
        QString channelID;
        std::shared_ptr<relay::WorkerChannelClient> client;
        // Set while the entry has a loop (running or finished); the loop's own number.
        std::optional<async::CancellationSource> task;
        quint64 loop = 0;
        std::optional<AdoptedSession> adopted;
        quint64 lastPeerSequence = 0;
        // The signed timestamp of that frame, for the reset rule.
        QString lastPeerTimestamp;
        bool resumedWithoutRegister = false;
    };

    QCoro::Task<void> runChannel(QString workerName, quint64 loop, async::CancellationToken cancel);
    QCoro::Task<void> sealAndSend(IngestServerFrame frame, QString workerName);
    [[nodiscard]] Channel* entry(const QString& workerName, quint64 loop = 0);
    [[nodiscard]] std::optional<QUrl> currentRelayURL() const;
    [[nodiscard]] SendFunction sendFunction(const QString& workerName);
    void say(const QString& text) const;
    void sendError(const QString& workerName, const QString& code, const QString& message);

    WorkerTrustStore m_trust;
    networking::CompanionIdentity m_identity;
    const Clock& m_clock;
    QString m_service;
    QHash<QString, Channel> m_channels;
    quint64 m_nextLoop = 0;
    bool m_writesBlocked = false;
    bool m_writeFailureLogged = false;
    std::optional<QByteArray> m_unreadableItem;
    QSet<QString> m_provisionalReclaims;
    QHash<QString, QUuid> m_previousAuthority;
    // The worker id of the last grant sent on each channel.
    QHash<QString, WorkerID> m_grantedWorkers;
};

} // namespace quillmar::runtime
