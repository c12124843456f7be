/*
 * Keeps one dial-and-receive loop per open worker channel and feeds what arrives to the gateway. A
 * channel's table entry holds its client, its cancellation source and the last admitted peer
 * sequence and timestamp, and is stamped with the number of the loop that owns it. Frames are
 * opened, checked and decoded before the gateway sees them; its reply and effects then leave
 * through the hooks. Since hooks can close channels or destroy this object while a loop is
 * suspended, the loop checks both again after waiting.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerChannels.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorRetry.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorSealing.h"

#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/SupervisorRules/SupervisorFrameAdmission.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/IngestFrames/IngestClientFrame.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Messages/Payload.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

#include <QPointer>

#include <algorithm>

namespace quillmar::supervisor {

namespace Admission = supervisorrules::SupervisorFrameAdmission;
using relay::WorkerChannelClient;

SupervisorWorkerChannels::SupervisorWorkerChannels(QUrl relayURL, const SupervisorSealing& sealing,
                                                   SupervisorGateway& gateway, const Clock& clock, Hooks hooks,
                                                   QObject* parent)
    : QObject(parent),
      m_relayURL(std::move(relayURL)),
      m_sealing(sealing),
      m_gateway(gateway),
      m_clock(clock),
      m_hooks(std::move(hooks))
{
}

SupervisorWorkerChannels::~SupervisorWorkerChannels()
{
    // The table is emptied before the cancels. A loop resumed from within them still finds its
    // QPointer set, as that clears only in QObject's own destructor; the missing entry and the
    // cancelled token are what keep it away from the gateway and the hooks.
    const QHash<QString, Channel> channels = std::exchange(m_channels, {});
    for (const Channel& channel : channels) {
        channel.task.cancel();
        if (channel.client)
            channel.client->disconnect();
    }
}

void SupervisorWorkerChannels::log(const QString& line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

QString SupervisorWorkerChannels::unusableKeyLine(const QString& channel)
{
    return u"channel " + channel + u" has unusable key material — cannot open frames";
}

std::optional<link::PayloadSealer> SupervisorWorkerChannels::opener(const SupervisorWorkerGrant& grant) const
{
    // A key of the wrong length and a sealer that throws both come back as nullopt, so callers
    // have one unusable-key case to handle.
    if (grant.workerSigningKey.size() != crypto::Ed25519PrivateKey::kRawSize)
        return std::nullopt;
    try {
        return m_sealing.workerSealer(grant);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Finds the entry only while it still belongs to the given loop. After a close and a reopen the
// channel name matches but the number does not, so the old loop gets null. The pointer goes stale
// when the table changes, so look it up again after each co_await instead of keeping it.
SupervisorWorkerChannels::Channel* SupervisorWorkerChannels::entry(const QString& channel, quint64 loop)
{
    const auto found = m_channels.find(channel);
    if (found == m_channels.end() || found->loop != loop)
        return nullptr;
    return &*found;
}

// The pointer is borrowed; code that holds the client across a suspension needs `connection`,
// which shares ownership.
WorkerChannelClient* SupervisorWorkerChannels::client(const QString& channel) const
{
    const auto found = m_channels.constFind(channel);
    return found == m_channels.cend() ? nullptr : found->client.get();
}

std::shared_ptr<WorkerChannelClient> SupervisorWorkerChannels::connection(const QString& channel) const
{
    const auto found = m_channels.constFind(channel);
    return found == m_channels.cend() ? nullptr : found->client;
}

quint64 SupervisorWorkerChannels::lastPeerSequence(const QString& channel) const
{
    return m_channels.value(channel).lastPeerSequence;
}

bool SupervisorWorkerChannels::open(const SupervisorWorkerGrant& grant)
{
    // An open channel reports success without looking at the new grant. Its loop keeps the copy it
    // was started with, so a changed grant takes effect only after a close.
    if (m_channels.contains(grant.channel))
        return true;
    if (!opener(grant)) {
        log(unusableKeyLine(grant.channel));
        return false;
    }
    Channel fresh;
    fresh.loop = ++m_nextLoop;
    const async::CancellationToken cancel = fresh.task.token();
    const quint64 loop = fresh.loop;
    // The entry goes in before the loop starts, because `run` executes up to its first suspension
    // inside the call and looks the entry up to store its client. The token and the loop number
    // are copied out first, as the insert moves `fresh` away.
    m_channels.insert(grant.channel, std::move(fresh));
    auto running = run(grant, loop, cancel);
    Q_UNUSED(running);
    return true;
}

void SupervisorWorkerChannels::close(const QString& channel)
{
    // Taken out first, so the loop woken by the cancel finds no entry of its own.
    const std::optional<Channel> taken = m_channels.contains(channel) ? std::optional(m_channels.take(channel)) : std::nullopt;
    if (!taken)
        return;
    taken->task.cancel();
    if (taken->client)
        taken->client->disconnect();
}

QCoro::Task<void> SupervisorWorkerChannels::run(SupervisorWorkerGrant grant, quint64 loop,
                                                async::CancellationToken cancel)
{
    // The object may be destroyed while the loop is suspended, so `self` is tested after a wait
    // before members are touched. The grant and the token are the coroutine's own copies and stay
    // valid either way.
    const QPointer<SupervisorWorkerChannels> self(this);
    const QString channelID = grant.channel;
    int attempt = 0;
    for (;;) {
        if (cancel.isCancelled())
            co_return;
        const std::shared_ptr<WorkerChannelClient> client(
            new WorkerChannelClient(m_relayURL, channelID, WorkerChannelRole::supervisor, m_clock),
            [](WorkerChannelClient* gone) { gone->deleteLater(); });
        if (Channel* channel = entry(channelID, loop)) {
            channel->client = client;
            // Sequence and timestamp are kept per connection: the first frame after a redial is
            // judged against zero, not against where the previous connection ended.
            channel->lastPeerSequence = 0;
            channel->lastPeerTimestamp.clear();
        }
        client->connect();
        log(u"worker channel " + channelID + u" dialing as supervisor");
        bool arrived = false;
        {
            // Cancelling ends the client's inbound stream, which ends this connection.
            const QPointer<WorkerChannelClient> watched(client.get());
            const async::CancellationRegistration stop = cancel.onCancelled([watched] {
                if (watched)
                    watched->disconnect();
            });
            for (;;) {
                auto itemTask = client->nextInbound();
                std::optional<WorkerChannelClient::Inbound> item = co_await itemTask;
                if (!self || !item || cancel.isCancelled())
                    break;
                if (const auto* counts = std::get_if<WorkerChannelClient::Gap>(&*item)) {
                    const WorkerChannelClient::Gap reported = *counts;
                    auto awaited = gap(channelID, reported.dropped, reported.buffered);
                    co_await awaited;
                } else {
                    SealedWorkerFrame frame = std::get<SealedWorkerFrame>(std::move(*item));
                    auto awaited = receiveWorkerFrame(std::move(frame), grant);
                    co_await awaited;
                }
                // Reached for a gap report and also for a frame that was refused, so the back-off
                // measures whether the relay delivered something, not whether it was accepted.
                arrived = true;
                if (!self)
                    break;
            }
        }
        if (!self)
            co_return;
        // A loop that was closed leaves the session to whoever closed it.
        if (entry(channelID, loop)) {
            // When a connection ends by itself, the adopted session is released here, before the
            // retry, and the resulting effect is handed on. A null result means there is no effect
            // to apply.
            std::optional<SupervisorGateway::Effect> released = m_gateway.release(channelID, kClosedReason);
            if (released && m_hooks.applyEffect) {
                auto awaited = m_hooks.applyEffect(std::move(*released), channelID);
                co_await awaited;
            }
            if (!self)
                co_return;
        }
        client->disconnect();
        // Looked up afresh, because the effect hook may have closed or reopened the channel during
        // the wait; a newer client stays in place.
        if (Channel* channel = entry(channelID, loop); channel && channel->client == client)
            channel->client.reset();
        if (cancel.isCancelled())
            co_return;
        // A drop after a delivery waits `delay(1)`, while the fourth silent connection in a row
        // waits `delay(4)`. The logged figure has its fraction cut off, but the sleep uses the
        // full duration.
        attempt = arrived ? 1 : attempt + 1;
        const double delay = SupervisorRetry::delay(attempt);
        log(u"worker channel " + channelID + u" dropped — retrying in " + QString::number(qint64(delay)) + u's');
        bool cancelled = false;
        try {
            auto awaited = async::sleepFor(m_clock, SupervisorRetry::delayDuration(attempt), cancel);
            co_await awaited;
        } catch (const async::AsyncError&) {
            cancelled = true;
        }
        if (cancelled || !self)
            co_return;
    }
}

QCoro::Task<void> SupervisorWorkerChannels::gap(QString channel, qint64 dropped, qint64 buffered)
{
    const QString sentence = u"The relay dropped " + QString::number(dropped) + u" frame(s) while this supervisor was away ("
                             + QString::number(buffered) + u" replayed) — this history has a hole in it.";
    log(sentence);
    // The hole is logged in any case, but an event needs a worker to belong to, so without an
    // adopted session nothing is recorded or broadcast.
    const std::optional<SupervisorGateway::AdoptedSession> session = m_gateway.adoptedSession(channel);
    if (!session)
        co_return;
    WorkerEvent event;
    event.id = randomUuid();
    event.workerID = session->workerID;
    event.kind = WorkerEventKind::unknown(sentence);
    event.timestamp = m_clock.now();
    event.ordinal = 0;
    // Recorded before the broadcast suspends, so the event is already handed over if this object
    // goes away during the send.
    if (m_hooks.recordWorkerEvent)
        m_hooks.recordWorkerEvent(event, session->workerID);
    if (m_hooks.broadcast) {
        auto awaited = m_hooks.broadcast(Payload(Payload::EventCase{._0 = event}));
        co_await awaited;
    }
}

QCoro::Task<void> SupervisorWorkerChannels::refuseUndecodable(QString channel, QString code, QString message)
{
    if (m_hooks.sendServerFrame) {
        auto awaited = m_hooks.sendServerFrame(channel, IngestServerFrame{IngestServerFrame::Error{code, message}});
        co_await awaited;
    }
}

// Takes one frame through admission by number, opening, the size limit, decoding and a second
// admission on the content, then to the gateway. A frame that fails a step is logged and dropped,
// except that one that does not decode is answered with an error frame.
QCoro::Task<void> SupervisorWorkerChannels::receiveWorkerFrame(SealedWorkerFrame frame, SupervisorWorkerGrant grant)
{
    const QPointer<SupervisorWorkerChannels> self(this);
    const QString& channelID = grant.channel;
    const std::optional<link::PayloadSealer> sealer = opener(grant);
    if (!sealer) {
        log(unusableKeyLine(channelID));
        co_return;
    }
    // A copy of the marks, compared against throughout. No path suspends between here and the
    // update below and then carries on, so another frame cannot slip in between the check and the
    // store.
    const Channel current = m_channels.value(channelID);
    const quint64 last = current.lastPeerSequence;
    // This first verdict rests on the sequence number alone and is provisional; it also sets the
    // floor for opening the frame, and is settled once the decoded content is known.
    const Admission::Admission admission = Admission::admit(frame.sequence, last);
    if (const auto* refused = std::get_if<Admission::Refuse>(&admission)) {
        log(u"dropped a frame on " + channelID + u": " + workerFrameRejectionName(refused->reason));
        co_return;
    }
    const WorkerChannelCodec::Opened opened =
        WorkerChannelCodec::open(frame, *sealer, grant.workerSigningKey, WorkerChannelRole::worker, channelID,
                                 Admission::openingFloor(admission, last));
    if (const auto* rejection = std::get_if<WorkerFrameRejection>(&opened)) {
        log(u"dropped a frame on " + channelID + u": " + workerFrameRejectionName(*rejection));
        co_return;
    }
    const QByteArray& payload = std::get<QByteArray>(opened);
    if (const std::optional<QString> notice = Admission::oversizeNotice(payload.size(), channelID)) {
        log(*notice);
        co_return;
    }
    std::optional<IngestClientFrame> decoded;
    // A handler cannot contain a co_await, so the code and message are carried out of the catch
    // blocks and the refusal is sent below them.
    QString errorCode;
    QString errorMessage;
    try {
        decoded = IngestClientFrame::decode(payload);
    } catch (const IngestDecodeError& error) {
        errorCode = error.code();
        errorMessage = error.message();
    } catch (const std::exception&) {
        errorCode = QStringLiteral("malformedFrame");
        errorMessage = QStringLiteral("Unparseable frame.");
    }
    if (!decoded) {
        // The marks have not moved yet, so a frame that does not decode leaves the last admitted
        // sequence unchanged.
        auto awaited = refuseUndecodable(channelID, errorCode, errorMessage);
        co_await awaited;
        co_return;
    }
    // A renumbered stream passes only with a registration signed after the last admitted frame.
    const Admission::Admission verdict =
        Admission::admitOpened(admission, *decoded, frame.timestamp, current.lastPeerTimestamp);
    if (std::holds_alternative<Admission::Refuse>(verdict)) {
        if (Admission::isRegistration(*decoded))
            log(u"dropped a replayed register on " + channelID);
        else
            log(u"dropped a renumbered frame on " + channelID + u" that was not a register");
        co_return;
    }
    if (const auto found = m_channels.find(channelID); found != m_channels.end()) {
        // Assigned, not raised to a maximum, so an admitted registration can lower the mark: with
        // 40 stored and a registration numbered 1 let through, the next frame is measured against
        // 1.
        found->lastPeerSequence = frame.sequence;
        found->lastPeerTimestamp = frame.timestamp;
    }
    SupervisorGateway::Outcome outcome = m_gateway.handle(*decoded, channelID, m_clock.now());
    // The reply goes out before the effects are applied, and the effects follow one by one in the
    // gateway's order, each finished before the next starts.
    if (outcome.reply && m_hooks.sendServerFrame) {
        auto awaited = m_hooks.sendServerFrame(channelID, *outcome.reply);
        co_await awaited;
        if (!self)
            co_return;
    }
    for (SupervisorGateway::Effect& effect : outcome.effects) {
        if (!m_hooks.applyEffect)
            break;
        auto awaited = m_hooks.applyEffect(std::move(effect), channelID);
        co_await awaited;
        // `outcome` lives in the coroutine and survives the wait, but the hooks belong to the
        // object, so the remaining effects are abandoned once it is gone.
        if (!self)
            co_return;
    }
}

} // namespace quillmar::supervisor

#include "moc_SupervisorWorkerChannels.cpp"
