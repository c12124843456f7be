// The pairing centre's relay uplink: the relay address setting, the uplink loop with its
// reconnection, inbound relay envelopes, and the replies and broadcasts sent over the relay.

#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"

#include "QuillmarCore/Async/AsyncError.h"

#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include "protocol/Link/ReplayGuard.h"

#include <exception>

namespace quillmar::runtime {

namespace {

using Self = QPointer<PairingCenter>;
using networking::PairingPeer;
using relay::RelayClient;

// Only this many leading characters of the relay token reach the log line of an uplink start; an
// ellipsis stands for the rest.
constexpr qsizetype kLoggedTokenLength = 8;

// Picked from the plain payload, because once sealed it is no longer an approval request case. The
// hint is handed to the client beside the sealed envelope.
QString hintFor(const Payload& payload)
{
    return payload.as<Payload::ApprovalRequestCase>() ? QStringLiteral("approval") : QStringLiteral("event");
}

void logDisabled(const QString& reason, const QString& stored)
{
    qCInfo(lcRuntime).noquote() << u"[Relay] uplink disabled \u2014 " + reason + u" (stored: '" + loggable(stored)
                                           + u"')";
}

// The client goes with the event loop's next turn: it may be let go from inside its own signal.
std::shared_ptr<RelayClient> adopt(RelayClient* client)
{
    return std::shared_ptr<RelayClient>(client, [](RelayClient* gone) { gone->deleteLater(); });
}

// A reply to a device through the client that carried its request; nothing once the centre
// is gone.
QCoro::Task<bool> replyThrough(Self self, DeviceID device, std::shared_ptr<RelayClient> client, Payload payload)
{
    // A reply may be called long after its request arrived, so the centre is tested here, before a
    // member function is entered through the pointer.
    if (!self)
        co_return false;
    co_return co_await self->relayReply(std::move(payload), device, std::move(client));
}

} // namespace

// Keeps the text as typed in memory, saves a cleaned form and restarts the uplink. The restart
// happens even when the text is unchanged, which drops a working connection.
void PairingCenter::setRelayURLString(QString text)
{
    m_relayURLString.set(text);
    if (m_deps.defaults) {
        const QString trimmed = text.trimmed();
        const std::optional<QString> normalised = relay::RelayEndpoint::normalizedString(trimmed);
        // An address that does not normalise is still saved, trimmed, so what the user entered is
        // kept while the uplink stays off.
        m_deps.defaults->setString(kRelayURLKey.toString(), normalised.value_or(trimmed));
    }
    startRelayUplink();
}

std::optional<QUrl> PairingCenter::relayURL() const
{
    return relay::RelayEndpoint::normalize(m_relayURLString.get().trimmed());
}

// Returns without waiting for the loop to end: the loop notices the cancelled token at its next
// check or when its inbound stream closes. Clearing the client here makes broadcasts stop at once.
void PairingCenter::stopRelayUplink()
{
    if (m_relayTask) {
        m_relayTask->cancel();
        m_relayTask.reset();
    }
    m_relayClient.set(nullptr);
}

// Stops the previous loop first, so an address that is refused below leaves the uplink off instead
// of running on with the old one.
void PairingCenter::startRelayUplink()
{
    stopRelayUplink();
    const QString entered = m_relayURLString.get();
    const std::optional<QUrl> url = relay::RelayEndpoint::normalize(entered.trimmed());
    if (!url) {
        logDisabled(QStringLiteral("no valid relay URL"), entered);
        return;
    }
    // The room's address carries the relay token: without TLS it may not leave this computer.
    if (!relay::RelaySocket::mayOpen(*url)) {
        logDisabled(QStringLiteral("a relay without TLS must be on this computer"), entered);
        return;
    }
    // The loop is cancelled through the member copy of this source but listens to a token taken
    // from the local one, so this relies on copies sharing one state.
    const async::CancellationSource task;
    m_relayTask = task;
    const Self self(this);
    const auto readToken = m_deps.relayToken;
    // The lambda captures nothing: captures would live in the lambda object, which is gone when
    // this function returns, while parameters are kept in the coroutine's own frame.
    auto run = [](Self self, QUrl url, std::function<QCoro::Task<QString>()> readToken,
                  async::CancellationToken cancel) -> QCoro::Task<void> {
        const QString token = co_await readToken();
        // While the token was being read the centre may have gone or a newer start may have
        // cancelled this run; going on would leave two loops running side by side.
        if (!self || cancel.isCancelled())
            co_return;
        qCInfo(lcRuntime).noquote() << u"[Relay] uplink starting \u2192 " + url.toString(QUrl::FullyEncoded)
                                               + u" (token " + token.left(kLoggedTokenLength) + u"\u2026)";
        co_await self->runRelayUplink(url, token, cancel);
    };
    // Dropping a QCoro task does not stop its coroutine. From here on only the cancellation token
    // or the end of the centre ends the loop.
    auto running = run(self, *url, readToken, task.token());
    Q_UNUSED(running);
}

// Builds the client for one connection attempt. The signing keys are those of the peers trusted at
// this moment, and the loop asks for a new client on each attempt.
std::shared_ptr<RelayClient> PairingCenter::makeRelayClient(const QUrl& relayURL, const QString& relayToken)
{
    std::shared_ptr<RelayClient> client = adopt(new RelayClient(relayURL, relayToken, m_deps.identity.deviceID,
                                                                QStringLiteral("mac"), m_deps.replayGuard,
                                                                m_deps.replayMarks.get(), m_deps.clock));
    // Only devices that may send anything but pairing frames: an X-Wing pairing left
    // unconfirmed gets nothing in.
    for (const PairingPeer& peer : m_trust.allPeers()) {
        if (!peer.isTrusted())
            continue;
        try {
            // Caught for each peer separately, so that one unusable key does not keep the others
            // from being registered.
            client->addPeerSigningKey(peer.signingKey, peer.deviceID);
        } catch (const std::exception&) {
            qCDebug(lcRuntime).noquote() << u"[Relay] skipped the unusable signing key of " + loggable(peer.name);
        }
    }
    return client;
}

// Each pass makes a client, reads its inbound envelopes until the stream ends, then waits and
// tries again. After every await the centre is tested before a member is touched, since it can be
// destroyed meanwhile.
QCoro::Task<void> PairingCenter::runRelayUplink(QUrl relayURL, QString relayToken, async::CancellationToken cancel)
{
    const Self self(this);
    while (!cancel.isCancelled()) {
        const std::shared_ptr<RelayClient> client = makeRelayClient(relayURL, relayToken);
        client->connect();
        // Published before the connection is known to stand, so a broadcast may be handed to a
        // client that is still connecting.
        m_relayClient.set(client);
        qCInfo(lcRuntime).noquote() << QStringLiteral("[Relay] uplink connected (attempting)");
        {
            // Cancelling ends the client's inbound stream, which ends this attempt.
            const QPointer<RelayClient> watched(client.get());
            // The weak pointer keeps this callback from extending the client's life. The
            // registration ends with the enclosing block; the retry wait below is given the token
            // directly.
            const async::CancellationRegistration stop = cancel.onCancelled([watched] {
                if (watched)
                    watched->disconnect();
            });
            for (;;) {
                std::optional<link::Envelope> envelope = co_await client->nextInbound();
                if (!self || !envelope)
                    break;
                // Awaited before the next envelope is taken, which keeps envelopes in order; a
                // slow handler therefore holds back those behind it.
                co_await handleRelayEnvelope(std::move(*envelope), client);
                if (!self)
                    break;
            }
        }
        if (self) {
            qCInfo(lcRuntime).noquote() << QStringLiteral("[Relay] uplink dropped \u2014 retrying in 3s");
            // A restart may already have published another client while this loop was winding
            // down. Clearing without the comparison would then switch off broadcasts over the new
            // connection.
            if (m_relayClient.get() == client)
                m_relayClient.set(nullptr);
        }
        client->disconnect();
        if (!self || cancel.isCancelled())
            co_return;
        bool cancelled = false;
        try {
            // Cancelling during the wait surfaces as an exception, which ends the loop instead of
            // starting another attempt.
            co_await async::sleepFor(m_deps.clock, kRelayRetryDelay, cancel);
        } catch (const async::AsyncError&) {
            cancelled = true;
        }
        if (cancelled || !self)
            co_return;
    }
}

// Decides what may pass from the relay to the inbound hook. Sealed payloads are opened first,
// pairing frames are dropped, and an unsealed payload that carries secrets is refused.
QCoro::Task<void> PairingCenter::handleRelayEnvelope(link::Envelope envelope, std::shared_ptr<RelayClient> client)
{
    const Self self(this);
    const DeviceID sender = envelope.sender;
    Payload payload = std::move(envelope.payload);
    if (payload.as<Payload::SealedCase>()) {
        const std::optional<PairingPeer> peer = m_trust.peer(sender);
        // Looked up again for every envelope, so a peer that lost its trust after the client was
        // built is turned away even though the client still has its key.
        if (!peer || !peer->isTrusted())
            co_return;
        // An envelope that names no suite counts as classic. From a peer pinned to another suite
        // it is therefore dropped as a mismatch, before any attempt to open it.
        const CryptoSuite got = envelope.suite.value_or(CryptoSuite::classic);
        const CryptoSuite pinned = peer->suite();
        if (got != pinned) {
            qCWarning(lcRuntime).noquote()
                << QStringLiteral("[Relay] dropped envelope from %1: suite mismatch (got %2, pinned %3)")
                       .arg(loggable(peer->name))
                       .arg(crypto_suite::wireNumber(got))
                       .arg(crypto_suite::wireNumber(pinned));
            co_return;
        }
        const std::optional<link::PayloadSealer> sealer = co_await peerSealer(*peer);
        if (!self || !sealer)
            co_return;
        try {
            // The opened payload replaces the sealed one, so the hook below sees only plain
            // content. One that does not open is dropped without a log line.
            payload = sealer->open(payload);
        } catch (const std::exception&) {
            co_return;
        }
    } else if (payload.as<Payload::PairingCase>()) {
        // Pairing happens on the local link only.
        qCDebug(lcRuntime).noquote() << u"[Relay] dropped a pairing frame from " + sender.description();
        co_return;
    } else if (payload.carriesSecrets()) {
        const std::optional<PairingPeer> peer = m_trust.peer(sender);
        qCWarning(lcRuntime).noquote() << u"[Relay] refused an unsealed " + payload.kindName() + u" from "
                                               + (peer ? loggable(peer->name) : sender.description())
                                               + u": it carries secrets";
        co_return;
    }
    const auto onInbound = m_hooks.onInbound;
    if (!onInbound)
        co_return;
    // The reply holds the client that brought the request, so that client object lives as long as
    // the reply does and the answer does not switch to a newer connection.
    DeviceReply reply = [self, sender, client](Payload answer) {
        return replyThrough(self, sender, client, std::move(answer));
    };
    co_await onInbound(std::move(payload), sender, std::move(reply));
}

// Seals, wraps and sends one payload to one peer. Failures caught here become a debug line and
// false, so callers need no handler of their own for them. Members are read before the first await
// only; after it the work rests on parameters and locals.
QCoro::Task<bool> PairingCenter::sendSealed(Payload payload, PairingPeer peer, QString relayToken, QString hint,
                                            std::shared_ptr<RelayClient> client)
{
    const DeviceID device = peer.deviceID;
    const QString kind = payload.kindName();
    const auto makeEnvelope = m_hooks.makeEnvelope;
    QString failure;
    if (makeEnvelope) {
        const std::optional<link::PayloadSealer> sealer = peerSealer(peer, relayToken);
        if (!sealer) {
            failure = QStringLiteral("no sealer");
        } else {
            try {
                Payload sealed = sealer->seal(payload);
                // The suite goes out with the envelope so that the receiver can compare it with
                // the one it has pinned, as the inbound path here does.
                const std::optional<CryptoSuite> suite = sealer->suite();
                link::Envelope envelope = co_await makeEnvelope(std::move(sealed), suite);
                const QString recipient = device.description().toUpper();
                const std::optional<QString> relayHint = hint;
                co_await client->send(std::move(envelope), recipient, kRelayTimeToLive, relayHint);
                co_return true;
            } catch (const std::exception& error) {
                failure = messageOf(error);
            }
        }
    } else {
        failure = QStringLiteral("no envelope maker");
    }
    qCDebug(lcRuntime).noquote() << u"[Relay] " + kind + u" not sent to " + device.description() + u": " + failure;
    co_return false;
}

// The peer is looked up when the answer is ready, not when the request came, so a device unpaired
// in between gets nothing.
QCoro::Task<bool> PairingCenter::relayReply(Payload payload, DeviceID device, std::shared_ptr<RelayClient> client)
{
    std::optional<PairingPeer> peer = m_trust.peer(device);
    if (!peer) {
        qCDebug(lcRuntime).noquote() << u"[Relay] " + payload.kindName() + u" not sent to " + device.description()
                                               + u": not paired";
        co_return false;
    }
    const Self self(this);
    const auto readToken = m_deps.relayToken;
    const QString token = co_await readToken();
    if (!self)
        co_return false;
    // Taken in a statement of its own: argument evaluation order is not fixed, so inside the call
    // below it could read a payload already moved from.
    const QString hint = hintFor(payload);
    co_return co_await sendSealed(std::move(payload), std::move(*peer), token, hint, std::move(client));
}

bool PairingCenter::relaysBroadcasts() const { return m_relayClient.get() && m_hooks.makeEnvelope; }

QCoro::Task<void> PairingCenter::relayBroadcast(Payload payload)
{
    const Self self(this);
    // The client of this moment serves the whole broadcast.
    const std::shared_ptr<RelayClient> client = m_relayClient.get();
    if (!client || !m_hooks.makeEnvelope)
        co_return;
    const auto readToken = m_deps.relayToken;
    const QString token = co_await readToken();
    if (!self)
        co_return;
    const QString hint = hintFor(payload);
    // A copy of the list, since peers may be added or removed while a send is awaited.
    const QList<PairingPeer> peers = m_trust.allPeers();
    for (const PairingPeer& peer : peers) {
        if (!self)
            co_return;
        // Devices on the local link are left out of the relay. The set is read afresh for each
        // peer, so one that connects during the broadcast is skipped too.
        if (!peer.isTrusted() || m_locallyConnected->contains(peer.deviceID))
            continue;
        // Each peer needs its own sealing, so the original stays intact for the next. The result
        // is ignored: a failed send does not stop the remaining ones.
        Payload copy = payload;
        (void)co_await sendSealed(std::move(copy), peer, token, hint, client);
    }
}

} // namespace quillmar::runtime
