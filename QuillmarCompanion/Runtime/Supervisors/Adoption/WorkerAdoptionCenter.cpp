/*
 * Keeps one relay channel for each worker whose authority this computer holds and turns the sealed
 * frames on it into calls on the session callbacks. A loop per worker connects, reads and
 * reconnects; a frame passes trust, signature, size, decoding and replay checks before dispatch
 * treats it as a confirmation, a registration or session traffic. Replies are sealed and leave
 * through the same client. The trust store, saved as a whole to the keyring, decides whose channel
 * may be read, while the channel table holds the live state. Table entries can change during a
 * wait, so they are looked up again afterwards.
 */
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Moves/AdoptionJournal.h"
#include "QuillmarCore/SupervisorRules/SupervisorFrameAdmission.h"

#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillmar::runtime {

namespace {

using Center = QPointer<WorkerAdoptionCenter>;
namespace Admission = supervisorrules::SupervisorFrameAdmission;

// The pause is the same after each ended connection, whether it had worked for hours or never came
// up; it does not grow with repeated failures.
constexpr std::chrono::seconds kReconnectDelay{3};
constexpr double kFrameTimeToLive = 21600;
constexpr qint64 kSdkVersion = 3;

// The client goes with the event loop's next turn: it may be let go from inside its own signal.
std::shared_ptr<relay::WorkerChannelClient> adopt(relay::WorkerChannelClient* client)
{
    return std::shared_ptr<relay::WorkerChannelClient>(client,
                                                       [](relay::WorkerChannelClient* gone) { gone->deleteLater(); });
}

QString describe(const keychain::KeychainStatus& status)
{
    return keychain::failureText(status);
}

IngestServerFrame errorFrame(const QString& code, const QString& message)
{
    return IngestServerFrame{IngestServerFrame::Error{code, message}};
}

} // namespace

WorkerAdoptionCenter::WorkerAdoptionCenter(networking::CompanionIdentity identity, const Clock& clock,
                                           QString keychainService, QObject* parent)
    : QObject(parent),
      m_identity(std::move(identity)),
      m_clock(clock),
      m_service(keychainService.isEmpty() ? networking::CompanionIdentityStore::service : std::move(keychainService))
{
}

WorkerAdoptionCenter::~WorkerAdoptionCenter()
{
    // Taken out first: a loop woken by its cancellation finds no entry of its own.
    const QHash<QString, Channel> channels = std::exchange(m_channels, {});
    for (const Channel& channel : channels) {
        if (channel.task)
            channel.task->cancel();
        if (channel.client)
            channel.client->disconnect();
    }
}

// Connects the three session callbacks to one object, or clears them all on null. The lambdas hold
// the bare pointer, so the object has to outlive the binding or be unbound first. While they are
// unset, a registration gets no answer and frames are not passed on.
void WorkerAdoptionCenter::bindSessions(IAdoptedSessions* sessions)
{
    if (!sessions) {
        adoptWorker = nullptr;
        ingestFrame = nullptr;
        releaseSession = nullptr;
        return;
    }
    adoptWorker = [sessions](const QString& name, const RuntimeManifest& manifest, SendFunction send) {
        return sessions->adoptWorker(name, manifest, std::move(send));
    };
    ingestFrame = [sessions](const IngestClientFrame& frame, const AdoptedSession& session) {
        return sessions->ingestAdoptedFrame(frame, session);
    };
    releaseSession = [sessions](const AdoptedSession& session, const QString&) {
        sessions->releaseAdoptedSession(session);
    };
}

// Asked again at each use, so a changed relay address takes effect at a loop's next connection. An
// invalid address counts as none.
std::optional<QUrl> WorkerAdoptionCenter::currentRelayURL() const
{
    if (!relayURL)
        return std::nullopt;
    std::optional<QUrl> url = relayURL();
    if (url && !url->isValid())
        return std::nullopt;
    return url;
}

void WorkerAdoptionCenter::say(const QString& text) const
{
    if (report)
        report(text);
}

// Finds a worker's entry; a loop number of 0 accepts whichever loop owns it. For example, loop 4
// asks with 4: if the channel was dropped the entry holds 0, if it was reopened it holds a newer
// number, and both give null, so an outdated loop cannot touch its successor's state. The pointer
// is good only until the table changes, so it must not be kept across a wait.
WorkerAdoptionCenter::Channel* WorkerAdoptionCenter::entry(const QString& workerName, quint64 loop)
{
    const auto found = m_channels.find(workerName);
    if (found == m_channels.end())
        return nullptr;
    if (loop != 0 && found->loop != loop)
        return nullptr;
    return &*found;
}

// ---------------------------------------------------------------------------------------
// Minting

QCoro::Task<std::optional<SpawnIdentity>> WorkerAdoptionCenter::mintSpawnIdentity(QString workerName, QString token,
                                                                                   std::optional<Authority> authority)
{
    // Makes the keys and channel for a worker about to be started, records this side of them in
    // the trust store and returns the worker's side as environment variables. Without a relay
    // address there is no identity, and the caller gets an empty result.
    const Center self(this);
    const std::optional<QUrl> url = currentRelayURL();
    if (!url)
        co_return std::nullopt;
    // The worker is made to trust either the authority passed in or, without one, this computer's
    // own public keys. Only a passed-in authority can bring a supervision with it.
    Authority holder;
    if (authority)
        holder = *authority;
    else
        holder = Authority{m_identity.agreementPublicKey, m_identity.signingPublicKey, std::nullopt};
    std::optional<QByteArray> rootKey;
    if (accountRootSigningKey) {
        std::optional<QByteArray> awaited = co_await accountRootSigningKey();
        if (!self)
            co_return std::nullopt;
        rootKey = std::move(awaited);
    }
    // The whole identity is made before anything is stored, so a failure leaves no record.
    std::optional<MintedRelayWorker> minted;
    try {
        minted = WorkerChannelCodec::mintRelayWorker(holder.agreementPublicKey, holder.signingPublicKey, token, rootKey);
    } catch (const std::exception&) {
        qCWarning(lcRuntime).noquote() << u"adoption: no relay identity could be made for " + workerName;
        co_return std::nullopt;
    }
    WorkerTrustStore::Worker record;
    record.workerName = workerName;
    record.channel = minted->channel;
    record.pairingToken = minted->sealingContext;
    record.agreementKey = minted->workerAgreementPublicKey;
    record.signingKey = minted->workerSigningPublicKey;
    record.outboundHighWater = 0;
    record.supervision = holder.supervision;
    // The authority machine is written down only when a supervision names one; otherwise the field
    // stays unset.
    if (holder.supervision)
        record.authorityMachineID = holder.supervision->machineID;
    record.rootSigningKey = minted->rootSigningKey;
    record.breakGlassKey = minted->breakGlassKey.toByteArray();
    record.createdAt = m_clock.now();
    m_trust.upsert(std::move(record));
    // The save is awaited before the identity is returned, so it has been tried before the worker
    // can start. Its result is no condition: after a failed save the record still serves from
    // memory.
    const bool persisted = co_await persistTrustStore(workerName);
    Q_UNUSED(persisted);
    if (!self)
        co_return std::nullopt;
    SpawnIdentity identity;
    identity.environment.insert(RelayEnv::relayURL.toString(), url->toString(QUrl::FullyEncoded));
    identity.environment.insert(RelayEnv::identity.toString(), minted->identityBlob);
    co_return identity;
}

// ---------------------------------------------------------------------------------------
// Channels

QCoro::Task<void> WorkerAdoptionCenter::openChannel(QString workerName)
{
    // Starts the read loop for a worker unless there is no relay address, another machine is its
    // authority or its entry already has a task. It gives no result, so a caller that needs to
    // know looks at the entry afterwards. Returning does not mean that the channel is connected.
    if (!currentRelayURL())
        co_return;
    const std::optional<WorkerTrustStore::Worker> record = m_trust.worker(workerName);
    if (!record || !record->isAuthority(m_identity.machineID))
        co_return;
    if (const Channel* existing = entry(workerName); existing && existing->task)
        co_return;
    Channel fresh;
    fresh.workerName = workerName;
    fresh.channelID = record->channel;
    fresh.task = async::CancellationSource();
    // A fresh number marks the entry as belonging to this loop. The token and the number are
    // copied out below because the entry is moved into the table before the loop starts.
    fresh.loop = ++m_nextLoop;
    const async::CancellationToken cancel = fresh.task->token();
    const quint64 loop = fresh.loop;
    m_channels.insert(workerName, std::move(fresh));
    // No captures here: the coroutine outlives this lambda object, and only its parameters are
    // stored in its own frame.
    auto run = [](Center self, QString name, quint64 loop, async::CancellationToken cancel) -> QCoro::Task<void> {
        if (self)
            co_await self->runChannel(name, loop, cancel);
    };
    auto running = run(Center(this), workerName, loop, cancel);
    Q_UNUSED(running);
}

QCoro::Task<void> WorkerAdoptionCenter::resumePersistedChannels()
{
    const Center self(this);
    // Walks over a copy, as the trust store may change while a channel is being opened. The list
    // holds all workers; openChannel skips those whose authority is elsewhere.
    const QList<WorkerTrustStore::Worker> workers = m_trust.allWorkers();
    for (const WorkerTrustStore::Worker& worker : workers) {
        co_await openChannel(worker.workerName);
        if (!self)
            co_return;
    }
}

// One round of the outer loop is one connection: connect, handle frames until the stream ends,
// release the adopted session, pause, try again. Frames are handled strictly one after another,
// since the next is read only when the previous one has been dealt with.
QCoro::Task<void> WorkerAdoptionCenter::runChannel(QString workerName, quint64 loop, async::CancellationToken cancel)
{
    const Center self(this);
    for (;;) {
        if (cancel.isCancelled())
            co_return;
        const std::optional<QUrl> url = currentRelayURL();
        if (!url)
            co_return;
        // The record and the address are read anew in each round, so a worker removed from the
        // trust store ends its loop here instead of reconnecting.
        const std::optional<WorkerTrustStore::Worker> record = m_trust.worker(workerName);
        if (!record)
            co_return;
        if (!relay::RelaySocket::mayOpen(*url)) {
            qCWarning(lcRuntime).noquote() << u"adoption: the channel of " + workerName
                                                  + u" is not opened: a relay without TLS must be on this computer";
            co_return;
        }
        const std::shared_ptr<relay::WorkerChannelClient> client =
            adopt(new relay::WorkerChannelClient(*url, record->channel, WorkerChannelRole::mac, m_clock));
        // Sequence marks belong to one connection and start over with each new client.
        if (Channel* channel = entry(workerName, loop)) {
            channel->client = client;
            channel->lastPeerSequence = 0;
            channel->lastPeerTimestamp.clear();
            channel->resumedWithoutRegister = false;
        }
        client->connect();
        {
            // Cancelling ends the client's inbound stream, which ends this attempt.
            const QPointer<relay::WorkerChannelClient> watched(client.get());
            // The registration lives only inside this block, so a cancellation that comes after
            // the inbound stream has ended no longer calls into the client from here.
            const async::CancellationRegistration stop = cancel.onCancelled([watched] {
                if (watched)
                    watched->disconnect();
            });
            for (;;) {
                std::optional<relay::WorkerChannelClient::Inbound> item = co_await client->nextInbound();
                if (!self || !item || cancel.isCancelled())
                    break;
                if (const auto* gap = std::get_if<relay::WorkerChannelClient::Gap>(&*item)) {
                    // The counts are copied out, so handling the gap does not depend on the
                    // received item staying in place during the wait.
                    const relay::WorkerChannelClient::Gap counts = *gap;
                    co_await handleGap(workerName, counts.dropped, counts.buffered);
                } else {
                    SealedWorkerFrame frame = std::get<SealedWorkerFrame>(std::move(*item));
                    co_await admitFrame(std::move(frame), workerName);
                }
                if (!self)
                    break;
            }
        }
        if (!self)
            co_return;
        // Looking up by loop number prevents a double release. If dropChannel has emptied the
        // entry, it has also released the session and set the number to 0, so this finds nothing.
        // The session is taken off the entry before the callbacks run, so they cannot meet it
        // there again.
        if (Channel* channel = entry(workerName, loop); channel && channel->adopted) {
            const AdoptedSession session = *channel->adopted;
            channel->adopted.reset();
            const QString reason = QStringLiteral("relay channel closed");
            if (releaseSession)
                releaseSession(session, reason);
            endAdoption(session, workerName, reason);
        }
        client->disconnect();
        // Clears the client only if the entry still holds the one from this round, so a newer
        // connection is not cut off.
        if (Channel* channel = entry(workerName, loop); channel && channel->client == client)
            channel->client.reset();
        if (cancel.isCancelled())
            co_return;
        bool cancelled = false;
        try {
            // The sleep throws when it is cancelled, so a dropped channel does not have to sit out
            // the delay before its loop ends.
            co_await async::sleepFor(m_clock, kReconnectDelay, cancel);
        } catch (const async::AsyncError&) {
            cancelled = true;
        }
        if (cancelled || !self)
            co_return;
    }
}

void WorkerAdoptionCenter::dropChannel(const QString& workerName, const QString& reason)
{
    Channel* channel = entry(workerName);
    if (!channel)
        return;
    // The entry is emptied before the loop is cancelled, so a loop woken by it finds no entry
    // of its own and releases nothing.
    const std::optional<async::CancellationSource> task = std::exchange(channel->task, std::nullopt);
    const std::shared_ptr<relay::WorkerChannelClient> client = std::exchange(channel->client, nullptr);
    const std::optional<AdoptedSession> adopted = std::exchange(channel->adopted, std::nullopt);
    // No running loop asks with 0, so the old loop no longer recognises this entry. The entry
    // itself stays in the table without a task, which lets openChannel start a new loop for the
    // worker.
    channel->loop = 0;
    if (task)
        task->cancel();
    if (client) {
        // A channel can be dropped from within the handling of one of its own frames, so the
        // disconnect waits for the event loop. The lambda's copy of the pointer keeps the client
        // alive until then.
        QMetaObject::invokeMethod(
            this, [client] { client->disconnect(); }, Qt::QueuedConnection);
    }
    if (adopted) {
        if (releaseSession)
            releaseSession(*adopted, reason);
        endAdoption(*adopted, workerName, reason);
    }
}

void WorkerAdoptionCenter::dropAllChannels(const QString& reason)
{
    // Takes a copy of the names, because dropping a channel runs callbacks that may change the
    // table in the meantime.
    const QStringList names = m_channels.keys();
    for (const QString& name : names)
        dropChannel(name, reason);
}

// Only writes the journal entry, and does not wait for it. Releasing the session and clearing it
// from the channel entry are up to the caller.
void WorkerAdoptionCenter::endAdoption(const AdoptedSession& session, const QString& workerName,
                                       const QString& reason)
{
    auto record = [](Center self, WorkerID worker, QString line, std::optional<QString> detail) -> QCoro::Task<void> {
        if (self && self->journal)
            co_await self->journal(worker, line, detail);
    };
    auto recording = record(Center(this), session.workerID, moves::AdoptionJournal::releasedLine(workerName),
                            std::optional<QString>(reason));
    Q_UNUSED(recording);
}

std::optional<WorkerAdoptionCenter::ChannelState> WorkerAdoptionCenter::channelState(const QString& workerName) const
{
    const auto found = m_channels.constFind(workerName);
    if (found == m_channels.constEnd())
        return std::nullopt;
    ChannelState state;
    // Running means that the entry has a task, connected that its client has a live socket. During
    // the pause between two connections a channel is running but not connected.
    state.running = found->task.has_value();
    state.connected = found->client && found->client->state() == relay::RelaySocket::State::connected;
    state.adopted = found->adopted;
    state.lastPeerSequence = found->lastPeerSequence;
    state.resumedWithoutRegister = found->resumedWithoutRegister;
    return state;
}

// ---------------------------------------------------------------------------------------
// Storage

QCoro::Task<QList<WorkerTrustStore::Worker>> WorkerAdoptionCenter::loadPersistedWorkers()
{
    // Reads the stored trust records into memory. Until this has run the store lacks the earlier
    // workers, and since each save writes the whole store, a save before it would replace them.
    const Center self(this);
    const QString service = m_service;
    const QString account = WorkerTrustStore::kAccount.toString();
    const keychain::KeychainReadResult stored = co_await keychain::readItem(service, account);
    if (!self)
        co_return {};
    // Nothing stored yet is the normal first start. Unlike a failed read it leaves saving allowed,
    // as there is nothing to overwrite.
    if (stored.status.is(keychain::KeychainCode::entryNotFound))
        co_return {};
    if (!stored.status.isSuccess()) {
        // Writing over an item that could not be read would erase every worker's trust.
        m_writesBlocked = true;
        qCCritical(lcRuntime).noquote()
            << u"adoption: cannot read the worker trust records from the keyring; none restored, none saved this run: "
                   + describe(stored.status);
        co_return {};
    }
    const WorkerTrustStore::Decoded decoded = WorkerTrustStore::decodeStored(stored.data);
    // Records that do not decode are missing from memory and would vanish with the next save, so
    // the raw item is first copied to a second account. With 5 stored and 2 undecodable, 3 are
    // restored and the copy still holds all 5. If the copy cannot be written, saving is blocked
    // for the rest of the run.
    if (decoded.unreadable > 0) {
        qCWarning(lcRuntime).noquote()
            << QStringLiteral("adoption: %1 stored worker trust records do not decode; the other %2 are restored")
                   .arg(decoded.unreadable)
                   .arg(decoded.workers.size());
        const QString unreadable = WorkerTrustStore::kUnreadableAccount.toString();
        const QByteArray copy = stored.data;
        const keychain::KeychainStatus written = co_await keychain::writeItem(service, unreadable, copy);
        if (!self)
            co_return {};
        if (written.isSuccess()) {
            qCWarning(lcRuntime).noquote() << u"adoption: the stored item is kept under " + unreadable;
        } else {
            m_writesBlocked = true;
            qCCritical(lcRuntime).noquote()
                << u"adoption: cannot keep a copy of the worker trust records that do not decode; none saved this run: "
                       + describe(written);
        }
    }
    m_trust.load(decoded.workers);
    co_return decoded.workers;
}

// Saves the whole trust store, whichever worker changed; the name only serves the log text. False
// means that the change exists in memory alone, and callers that depend on it being stored have to
// undo it themselves.
QCoro::Task<bool> WorkerAdoptionCenter::persistTrustStore(QString workerName)
{
    const Center self(this);
    const QString change = workerName.isEmpty() ? QString() : u" (after a change of " + workerName + u')';
    if (m_writesBlocked) {
        // Logged once and not at every change. A successful save clears the flag, so a later
        // failure is reported again; with saving blocked that cannot happen, and the line appears
        // at most once per run.
        if (!m_writeFailureLogged) {
            m_writeFailureLogged = true;
            qCWarning(lcRuntime).noquote()
                << u"adoption: the worker trust records are not saved: the stored ones could not be read this run"
                       + change;
        }
        co_return false;
    }
    QByteArray encoded;
    try {
        // The records are encoded before the wait, so a change made while the keyring is writing
        // is not part of this save and needs its own.
        encoded = WorkerTrustStore::encodeStored(m_trust.allWorkers());
    } catch (const EncodingError&) {
        qCCritical(lcRuntime).noquote() << u"adoption: the worker trust records do not encode; nothing saved" + change;
        co_return false;
    }
    const QString service = m_service;
    const QString account = WorkerTrustStore::kAccount.toString();
    const keychain::KeychainStatus written = co_await keychain::writeItem(service, account, encoded);
    if (!self)
        co_return false;
    if (!written.isSuccess()) {
        if (!m_writeFailureLogged) {
            m_writeFailureLogged = true;
            qCCritical(lcRuntime).noquote()
                << u"adoption: cannot save the worker trust records in the keyring" + change + u": " + describe(written);
        }
        co_return false;
    }
    m_writeFailureLogged = false;
    co_return true;
}

QList<SupervisedWorker> WorkerAdoptionCenter::supervisedWorkers() const
{
    QList<SupervisedWorker> supervised;
    // The supervision is read without a test here; this relies on the store listing only workers
    // that have one.
    for (const WorkerTrustStore::Worker& worker : m_trust.supervisedWorkers())
        supervised.append(SupervisedWorker{worker.workerName, worker.supervision->toSupervised()});
    // Oldest supervision first. The sort is stable, so workers with equal times keep the order in
    // which the store lists them.
    std::stable_sort(supervised.begin(), supervised.end(), [](const SupervisedWorker& a, const SupervisedWorker& b) {
        return a.supervision.since < b.supervision.since;
    });
    return supervised;
}

// ---------------------------------------------------------------------------------------
// Frames

QCoro::Task<void> WorkerAdoptionCenter::handleGap(QString workerName, qint64 dropped, qint64 buffered)
{
    // With 3 dropped and 12 buffered frames this reads "Relay dropped 3 frames for the worker
    // while this computer was away (12 replayed)", with the worker's name in place. A single
    // dropped frame leaves out the plural ending.
    say(QStringLiteral("Relay dropped %1 frame%2 for %3 while this computer was away (%4 replayed).")
            .arg(dropped)
            .arg(dropped == 1 ? QString() : QStringLiteral("s"), workerName)
            .arg(buffered));
    // A gap goes to the journal only while a session is adopted, because the entry needs that
    // session's worker id. Without one, the status line is the only trace.
    const Channel* channel = entry(workerName);
    if (!channel || !channel->adopted || !journal)
        co_return;
    const WorkerID worker = channel->adopted->workerID;
    const QString line = moves::AdoptionJournal::adoptedLine(workerName);
    const std::optional<QString> detail = QStringLiteral("gap: %1 frame(s) evicted before adoption").arg(dropped);
    co_await journal(worker, line, detail);
}

QCoro::Task<void> WorkerAdoptionCenter::admitFrame(SealedWorkerFrame frame, QString workerName)
{
    // Takes one sealed frame through the checks in order and passes it on only if all hold.
    // Between reading the sequence marks and updating them nothing is awaited on the path of an
    // accepted frame, so the marks cannot move underneath it.
    const Center self(this);
    const std::optional<WorkerTrustStore::Worker> record = m_trust.worker(workerName);
    if (!record)
        co_return;
    // Another machine holds the worker: its frames are not this computer's to read.
    if (!record->isAuthority(m_identity.machineID))
        co_return;
    std::optional<link::PayloadSealer> sealer;
    try {
        sealer = WorkerChannelCodec::channelSealer(m_identity.agreementPrivateRaw, record->agreementKey,
                                                   record->pairingToken);
    } catch (const std::exception&) {
        co_return;
    }
    const std::optional<QByteArray> peerKey = m_trust.signingKey(workerName);
    if (!peerKey)
        co_return;

    const Channel* channel = entry(workerName);
    const quint64 last = channel ? channel->lastPeerSequence : 0;
    const QString lastTimestamp = channel ? channel->lastPeerTimestamp : QString();
    // Admission comes in two steps. The sequence number alone is judged first, which gives the
    // floor for opening the frame; the second step, after decoding, can also look at what kind of
    // frame it is and at its timestamp.
    const Admission::Admission admission = Admission::admit(frame.sequence, last);
    const quint64 floor = Admission::openingFloor(admission, last);
    WorkerChannelCodec::Opened opened = WorkerChannelCodec::open(frame, *sealer, *peerKey, WorkerChannelRole::worker,
                                                                 record->channel, floor);
    if (const auto* rejection = std::get_if<WorkerFrameRejection>(&opened)) {
        const WorkerFrameRejection reason = *rejection;
        say(u"Dropped a relay frame from " + workerName + u": " + workerFrameRejectionName(reason) + u'.');
        // During a pending take-back the kind of rejection can show that the worker still answers
        // to another machine, so it is passed on before the frame is forgotten.
        co_await noteRejectedFrame(workerName, reason);
        co_return;
    }
    // A frame that opens confirms a take-back still pending.
    m_provisionalReclaims.remove(workerName);
    const QByteArray plaintext = std::get<QByteArray>(std::move(opened));
    // Checked before decoding, so the decoder is not given a payload above the ceiling.
    if (plaintext.size() > Admission::ceiling) {
        say(u"Dropped an oversized relay frame from " + workerName + u" (fail-closed).");
        co_return;
    }
    std::optional<IngestClientFrame> decoded;
    try {
        // From here on the frame is known to come from the worker, so a decoding failure is
        // answered with an error frame. Frames that did not open above get no reply, only a status
        // line here.
        decoded = IngestClientFrame::decode(plaintext);
    } catch (const IngestDecodeError& error) {
        sendError(workerName, error.code(), error.message());
        co_return;
    } catch (const std::exception&) {
        sendError(workerName, QStringLiteral("malformedFrame"), QStringLiteral("Unparseable frame."));
        co_return;
    }
    const Admission::Admission verdict = Admission::admitOpened(admission, *decoded, frame.timestamp, lastTimestamp);
    if (std::holds_alternative<Admission::Refuse>(verdict)) {
        if (Admission::isRegistration(*decoded))
            say(u"Dropped a replayed relay registration from " + workerName + u'.');
        else
            say(u"Dropped a renumbered relay frame from " + workerName + u" that was not a register.");
        co_return;
    }
    // Only a frame that opened, decoded and passed both admission steps moves the marks. They are
    // set before dispatching, so they are already in place if handling the frame suspends.
    if (Channel* current = entry(workerName)) {
        current->lastPeerSequence = frame.sequence;
        current->lastPeerTimestamp = frame.timestamp;
    }
    co_await dispatchFrame(std::move(*decoded), workerName);
}

void WorkerAdoptionCenter::sendError(const QString& workerName, const QString& code, const QString& message)
{
    sendFrame(errorFrame(code, message), workerName);
}

// Builds the callback through which a session answers its worker. It holds the worker's name and
// not a client, so a reply sent after a reconnect goes out over the client the channel has by
// then.
WorkerAdoptionCenter::SendFunction WorkerAdoptionCenter::sendFunction(const QString& workerName)
{
    const Center self(this);
    return [self, workerName](const IngestServerFrame& frame) {
        const QPointer<WorkerAdoptionCenter> target = self;
        if (!target)
            return;
        // On the centre's own thread the frame goes out now, in order with the replies sent
        // beside it; from the gateway's thread it is queued on the centre's.
        if (QThread::currentThread() == target->thread()) {
            target->sendFrame(frame, workerName);
            return;
        }
        QMetaObject::invokeMethod(
            target.data(),
            [target, frame, workerName] {
                if (target)
                    target->sendFrame(frame, workerName);
            },
            Qt::QueuedConnection);
    };
}

QCoro::Task<void> WorkerAdoptionCenter::dispatchFrame(IngestClientFrame frame, QString workerName)
{
    const Center self(this);
    // Handled before any question of adoption, since a worker may confirm on a channel that has no
    // adopted session. That is why the id remembered when the grant was sent is accepted as well
    // as the adopted one.
    if (const auto* pinned = std::get_if<IngestClientFrame::AuthorityPinned>(&frame.value)) {
        // Only the worker of this channel confirms for itself: the id it was adopted under or
        // granted authority as here.
        const WorkerID worker = pinned->workerID;
        const QUuid tenure = pinned->tenure;
        const Channel* channel = entry(workerName);
        const bool adoptedAs = channel && channel->adopted && channel->adopted->workerID == worker;
        const auto granted = m_grantedWorkers.constFind(workerName);
        const bool grantedAs = granted != m_grantedWorkers.constEnd() && *granted == worker;
        if (!adoptedAs && !grantedAs) {
            qCWarning(lcRuntime).noquote() << u"adoption: ignored an authority confirmation on the channel of "
                                                  + workerName + u" for worker " + worker.rawValue().toString(QUuid::WithoutBraces).toUpper();
            co_return;
        }
        if (authorityPinned)
            co_await authorityPinned(workerName, worker, tenure);
        co_return;
    }
    if (const auto* registration = std::get_if<IngestClientFrame::Register>(&frame.value)) {
        Channel* channel = entry(workerName);
        // A session resumed from stored trust may still see the worker register later. The worker
        // then gets the existing session's id and token, and no second adoption takes place. The
        // flag is cleared with this, so another registration on the same connection is treated as
        // a new one.
        if (channel && channel->resumedWithoutRegister && channel->adopted
            && channel->adopted->workerName == registration->workerName) {
            channel->resumedWithoutRegister = false;
            const IngestServerFrame registered{IngestServerFrame::Registered{
                channel->adopted->workerID, channel->adopted->sessionToken, kSdkVersion}};
            sendFrame(registered, workerName);
            co_return;
        }
        // A further registration replaces the session. The old one is released before the new
        // adoption is asked for, so the two do not exist side by side.
        if (channel && channel->adopted) {
            const AdoptedSession old = *channel->adopted;
            channel->adopted.reset();
            if (releaseSession)
                releaseSession(old, QStringLiteral("worker re-registered"));
        }
        if (channel)
            channel->resumedWithoutRegister = false;
        if (!adoptWorker)
            co_return;
        const QString registeredName = registration->workerName;
        const RuntimeManifest manifest = registration->manifest;
        // The gateway is given the name the worker registered with, while replies, the channel
        // table and the trust store keep using the channel's own name. The two names may differ.
        AdoptionOutcome outcome = adoptWorker(registeredName, manifest, sendFunction(workerName));
        if (auto* rejected = std::get_if<AdoptionRejected>(&outcome)) {
            sendFrame(rejected->frame, workerName);
            co_return;
        }
        const AdoptedSession session = std::get<AdoptedSession>(outcome);
        // Looked up again because the callbacks above are outside code that may have changed the
        // table.
        if (Channel* current = entry(workerName))
            current->adopted = session;
        WorkerTrustStore::Worker::Registration stored{registeredName, manifest, m_clock.now()};
        // The stored name and manifest are what resumeAdoption later needs to adopt the worker
        // without a new registration.
        m_trust.setRegistration(std::move(stored), workerName);
        const bool persisted = co_await persistTrustStore(workerName);
        Q_UNUSED(persisted);
        if (!self)
            co_return;
        if (journal) {
            const QString line = moves::AdoptionJournal::adoptedLine(workerName);
            const std::optional<QString> detail;
            co_await journal(session.workerID, line, detail);
            if (!self)
                co_return;
        }
        say(u"Adopted " + workerName + u" over the relay.");
        co_return;
    }

    std::optional<AdoptedSession> session;
    if (const Channel* channel = entry(workerName))
        session = channel->adopted;
    // Session traffic without a session occurs when this computer was restarted while the worker
    // kept running. The stored registration is tried first; only when that fails is the worker
    // asked to register again.
    if (!session) {
        std::optional<AdoptedSession> resumed = co_await resumeAdoption(workerName);
        if (!self)
            co_return;
        session = std::move(resumed);
    }
    if (!session) {
        sendError(workerName, QStringLiteral("unknownWorker"),
                  QStringLiteral("This channel has no adopted session; re-register."));
        co_return;
    }
    if (ingestFrame) {
        const std::optional<IngestServerFrame> reply = ingestFrame(frame, *session);
        if (reply)
            sendFrame(*reply, workerName);
    }
    // The session callback has seen the detach by now, with the session still attached. Only then
    // is the end journaled and the entry cleared, so the loop does not release the session a
    // second time when the connection closes.
    if (std::holds_alternative<IngestClientFrame::Detach>(frame.value)) {
        endAdoption(*session, workerName, QStringLiteral("worker detached"));
        if (Channel* channel = entry(workerName))
            channel->adopted.reset();
    }
}

QCoro::Task<std::optional<AdoptedSession>> WorkerAdoptionCenter::resumeAdoption(QString workerName)
{
    // Adopts a worker again from its stored registration. It needs a channel entry, authority on
    // this computer and an earlier registration; if one is missing or the adoption is rejected,
    // the result is empty and the caller sends the error.
    const Center self(this);
    if (!entry(workerName))
        co_return std::nullopt;
    const std::optional<WorkerTrustStore::Worker> record = m_trust.worker(workerName);
    if (!record || !record->isAuthority(m_identity.machineID) || !record->registration || !adoptWorker)
        co_return std::nullopt;
    AdoptionOutcome outcome =
        adoptWorker(record->registration->registeredName, record->registration->manifest, sendFunction(workerName));
    if (!std::holds_alternative<AdoptedSession>(outcome))
        co_return std::nullopt;
    const AdoptedSession session = std::get<AdoptedSession>(outcome);
    if (Channel* channel = entry(workerName)) {
        channel->adopted = session;
        // Remembers that the worker has not registered on this connection, so that dispatchFrame
        // answers a later registration with this same session.
        channel->resumedWithoutRegister = true;
    }
    if (journal) {
        const QString line = moves::AdoptionJournal::adoptedLine(workerName);
        const std::optional<QString> detail = QStringLiteral("resumed from persisted trust after relaunch");
        co_await journal(session.workerID, line, detail);
        if (!self)
            co_return std::nullopt;
    }
    say(u"Adopted " + workerName + u" over the relay.");
    co_return session;
}

// Sends without waiting and without a result. The coroutine runs at once up to its first
// suspension, by which time the frame has its sequence number, so frames are numbered in the order
// of the calls.
void WorkerAdoptionCenter::sendFrame(const IngestServerFrame& frame, const QString& workerName)
{
    auto send = [](Center self, IngestServerFrame frame, QString name) -> QCoro::Task<void> {
        if (self)
            co_await self->sealAndSend(std::move(frame), std::move(name));
    };
    auto sending = send(Center(this), frame, workerName);
    Q_UNUSED(sending);
}

QCoro::Task<void> WorkerAdoptionCenter::sealAndSend(IngestServerFrame frame, QString workerName)
{
    const std::optional<WorkerTrustStore::Worker> record = m_trust.worker(workerName);
    if (!record)
        co_return;
    const Channel* channel = entry(workerName);
    // Between two connections there is no client, and the frame is dropped rather than kept for
    // the next one.
    if (!channel || !channel->client)
        co_return;
    // An own reference keeps the client alive during the send, even if the channel lets go of it
    // meanwhile.
    const std::shared_ptr<relay::WorkerChannelClient> client = channel->client;
    std::optional<link::PayloadSealer> sealer;
    std::optional<crypto::Ed25519PrivateKey> signingKey;
    try {
        sealer = WorkerChannelCodec::channelSealer(m_identity.agreementPrivateRaw, record->agreementKey,
                                                   record->pairingToken);
        signingKey = crypto::Ed25519PrivateKey::fromRaw(m_identity.signer.rawRepresentation);
    } catch (const std::exception&) {
        co_return;
    }
    const Date now = m_clock.now();
    const quint64 sequence = m_trust.nextOutboundSequence(workerName, now);
    const QByteArray payload = IngestServerFrame::encode(frame);
    std::optional<SealedWorkerFrame> sealed;
    try {
        sealed = WorkerChannelCodec::seal(payload, record->channel, WorkerChannelRole::mac, sequence, now, *sealer,
                                          *signingKey);
    } catch (const std::exception&) {
        co_return;
    }
    // A failed send ends here quietly; nobody waits for the result, and there is no retry.
    try {
        co_await client->send(std::move(*sealed), kFrameTimeToLive);
    } catch (const std::exception&) {
    }
}

// ---------------------------------------------------------------------------------------
// Authority

QCoro::Task<bool> WorkerAdoptionCenter::sendAuthorityGrant(QString workerName, WorkerID worker, QUuid tenure,
                                                           QByteArray agreementKey, QByteArray signingKey)
{
    // Signs and sends the offer of authority. True means that the grant was handed to the sending
    // path, not that the worker has received it; only the worker's later confirmation shows that.
    const Channel* channel = entry(workerName);
    if (!channel || !channel->client)
        co_return false;
    const std::optional<WorkerTrustStore::Worker> record = m_trust.worker(workerName);
    if (!record)
        co_return false;
    QByteArray endorsement;
    try {
        const crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::fromRaw(m_identity.signer.rawRepresentation);
        // The signature covers the channel, the tenure and both keys of the new authority, so it
        // holds for this one grant only. Changing any of them afterwards would invalidate it.
        const std::optional<QByteArray> message =
            authority::AuthorityEndorsement::grantSigningBytes(record->channel, tenure, agreementKey, signingKey);
        if (!message)
            co_return false;
        endorsement = key.sign(*message);
    } catch (const std::exception&) {
        co_return false;
    }
    // Noted before the frame leaves, so that dispatchFrame accepts the answer even if the worker
    // has no adopted session here.
    m_grantedWorkers.insert(workerName, worker);
    sendFrame(IngestServerFrame{IngestServerFrame::AuthorityGrant{worker, tenure, std::move(agreementKey),
                                                                  std::move(signingKey), std::move(endorsement)}},
              workerName);
    co_return true;
}

QCoro::Task<void> WorkerAdoptionCenter::handOffAuthority(QString workerName, QUuid machine)
{
    // Records the other machine as authority, saves that, and closes the channel last. From the
    // first step on admitFrame ignores the worker's frames and openChannel will not start a loop
    // for it.
    const Center self(this);
    m_trust.setAuthorityMachine(machine, workerName);
    m_provisionalReclaims.remove(workerName);
    const bool persisted = co_await persistTrustStore(workerName);
    Q_UNUSED(persisted);
    if (!self)
        co_return;
    m_grantedWorkers.remove(workerName);
    // When a confirmation frame led here, this cancels the very loop that is still handling that
    // frame. The loop notices once the call chain returns, finds that the entry is no longer its
    // own and ends without releasing anything.
    dropChannel(workerName, QStringLiteral("authority handed to ") + machine.toString(QUuid::WithoutBraces).toUpper());
}

QCoro::Task<bool> WorkerAdoptionCenter::takeBackAuthority(QString workerName, bool provisional)
{
    // Makes this computer the recorded authority again and opens the worker's channel. The outcome
    // stands only if the change was saved and a channel task exists; otherwise the earlier state
    // is put back and the result is false.
    const Center self(this);
    const std::optional<WorkerTrustStore::Worker> record = m_trust.worker(workerName);
    if (!record)
        co_return false;
    const std::optional<QUuid> previous = record->authorityMachine();
    // Kept apart from the value above: that is the machine the record resolves to, this is the
    // field exactly as stored, which may be empty. Undoing has to restore the field, not the
    // resolved machine.
    const std::optional<QUuid> previousRecorded = record->authorityMachineID;
    const bool wasProvisional = m_provisionalReclaims.contains(workerName);
    const std::optional<QUuid> previousEntry = previousAuthority(workerName);
    // Puts back what the record, the pending set and the map said, so no failure leaves this
    // computer recorded beside the machine the worker still pins.
    const auto restore = [this, workerName, previousRecorded, wasProvisional, previousEntry] {
        m_trust.setAuthorityMachine(previousRecorded, workerName);
        if (!wasProvisional)
            m_provisionalReclaims.remove(workerName);
        if (previousEntry)
            m_previousAuthority.insert(workerName, *previousEntry);
        else
            m_previousAuthority.remove(workerName);
    };
    // Has to come before openChannel, which refuses a worker whose record names another authority.
    m_trust.setAuthorityMachine(m_identity.machineID, workerName);
    const bool persisted = co_await persistTrustStore(workerName);
    if (!self)
        co_return false;
    if (!persisted) {
        // Restoring memory is enough here, because the new value never reached the keyring.
        restore();
        qCWarning(lcRuntime).noquote() << u"adoption: " + workerName
                                              + u" stays with its authority: the take-back could not be saved";
        co_return false;
    }
    // Set before the channel opens, so that its first rejected frame already finds the take-back
    // pending. If machine A held the worker, A is remembered here, and noteRejectedFrame can hand
    // the record back to A. Nothing is pending when no other machine held it.
    if (provisional && previous && *previous != m_identity.machineID) {
        m_provisionalReclaims.insert(workerName);
        m_previousAuthority.insert(workerName, *previous);
    }
    co_await openChannel(workerName);
    if (!self)
        co_return false;
    // openChannel reports nothing, so the task on the entry is the sign that a loop was started or
    // was already there.
    if (const Channel* channel = entry(workerName); channel && channel->task)
        co_return true;
    // Without a channel nothing would ever confirm or undo the take-back.
    restore();
    // This time the changed record has been saved, so the restored one must be saved over it as
    // well.
    const bool restored = co_await persistTrustStore(workerName);
    Q_UNUSED(restored);
    qCWarning(lcRuntime).noquote() << u"adoption: " + workerName
                                          + u" stays with its authority: its channel could not be opened";
    co_return false;
}

QCoro::Task<void> WorkerAdoptionCenter::noteRejectedFrame(QString workerName, WorkerFrameRejection rejection)
{
    // Undoes a pending take-back when a rejected frame suggests that the worker still answers to
    // its former authority. Outside a pending take-back a rejection has no effect here.
    const Center self(this);
    if (!m_provisionalReclaims.contains(workerName))
        co_return;
    // Only these two say that the keys do not fit, as they would if the worker seals for another
    // machine. Other rejections do not speak against the take-back.
    if (rejection != WorkerFrameRejection::badSignature && rejection != WorkerFrameRejection::undecryptable)
        co_return;
    const auto previous = m_previousAuthority.constFind(workerName);
    if (previous == m_previousAuthority.constEnd())
        co_return;
    // Copied out first, because the entry it points to is removed two lines further down.
    const QUuid machine = *previous;
    m_provisionalReclaims.remove(workerName);
    m_previousAuthority.remove(workerName);
    m_trust.setAuthorityMachine(machine, workerName);
    const bool persisted = co_await persistTrustStore(workerName);
    Q_UNUSED(persisted);
    if (!self)
        co_return;
    // The record is saved before the channel is dropped. The call comes from the loop being
    // dropped, which ends after this returns and does not reconnect.
    dropChannel(workerName, QStringLiteral("this computer is not this worker's authority"));
    say(workerName
        + QStringLiteral(" is still held elsewhere \u2014 this computer could not read a single frame on its channel, so "
                         "it let go rather than sit on a socket it cannot use."));
}

std::optional<QUuid> WorkerAdoptionCenter::previousAuthority(const QString& workerName) const
{
    const auto found = m_previousAuthority.constFind(workerName);
    if (found == m_previousAuthority.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace quillmar::runtime

#include "moc_WorkerAdoptionCenter.cpp"
