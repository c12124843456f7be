/*
 * Turns runtime payloads into signed envelopes and sends them to paired devices over the current
 * session server, and to a relay when pairing says broadcasts are relayed. An outgoing payload is
 * usually rendered once, sealed with the recipient's own sealer, drafted with a sequence number
 * and the identity's key, then handed to the server. Sequence, cached signing key and server are
 * shared by these paths, and nearly all of them suspend, so a guarded pointer is checked after an
 * await before members are used again. Other parts reach the service through hook objects that
 * hold the same guarded pointer and answer with a neutral result or an error once it is gone.
 */
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Async/AsyncError.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/Envelope.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/ChatMessage.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <vector>

namespace quillmar::runtime {

namespace {

using LinkRef = QPointer<DeviceLinkService>;

void logRefusal(const Payload& payload)
{
    qCCritical(lcRuntime).noquote() << QStringLiteral(
                                           "broadcast refused: %1 is targeted-only \u2014 it must be sent to a named "
                                           "recipient")
                                           .arg(payload.kindName());
}

// The lines below name the payload by its kind.
void logSignFailure(const QString& kind, const QString& reason)
{
    qCCritical(lcRuntime).noquote() << QStringLiteral("broadcast: encode/sign failed for %1: %2").arg(kind, reason);
}

void logSendFailure(const QString& topic, const QString& kind, const DeviceID& device, const QString& reason)
{
    qCWarning(lcRuntime).noquote() << QStringLiteral("%1: %2 to %3 failed: %4")
                                          .arg(topic, kind, device.description(), reason);
}

void logNoSealer(const QString& topic, const QString& kind, const DeviceID& device)
{
    qCWarning(lcRuntime).noquote() << QStringLiteral("%1: no sealer for %2; %3 not sent")
                                          .arg(topic, device.description(), kind);
}

void logOfferFailure(const QString& reason)
{
    qCCritical(lcRuntime).noquote() << QStringLiteral("tossbin p2p offer send failed: %1").arg(reason);
}

// Used by sendToDevice for a payload that could not be signed as well as for one the server failed
// to send, so the reason text is what tells the two apart.
void logDirectFailure(const QString& kind, const DeviceID& device, const QString& reason)
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("sendToDevice: %1 to %2 failed: %3").arg(kind, device.description(), reason);
}

void logCatchUpWithoutSealer(const DeviceID& device)
{
    qCWarning(lcRuntime).noquote() << QStringLiteral("catch-up: no sealer for %1; nothing sent").arg(device.description());
}

// Logged at debug level, where logSendFailure warns: one line stands for the failed message and
// for everything in the catch-up that would have followed it.
void logCatchUpStopped(const QString& kind, const DeviceID& device, const QString& reason)
{
    qCDebug(lcRuntime).noquote() << QStringLiteral("catch-up: %1 to %2 failed, the rest not sent: %3")
                                        .arg(kind, device.description(), reason);
}

void logNoInbound(const Payload& payload, const DeviceID& device)
{
    qCWarning(lcRuntime).noquote() << QStringLiteral("local link: dropped %1 from %2 \u2014 no inbound dispatch")
                                          .arg(loggable(payload.kindName()), device.description());
}

// A reply of the local link: nothing once the runtime is gone.
QCoro::Task<bool> localReplyHook(LinkRef self, std::shared_ptr<DeviceLinkService::LocalRoute> route, Payload payload)
{
    // QPointer turns null when the service is destroyed. The check is valid only up to the next
    // suspension, so sendLocalReply makes its own checks after each lookup it awaits.
    if (!self)
        co_return false;
    co_return co_await self->sendLocalReply(std::move(payload), std::move(route));
}

// The hooks' bodies: each checks that the runtime still exists before it acts.
QCoro::Task<link::Envelope> envelopeHook(LinkRef self, Payload payload, std::optional<CryptoSuite> suite)
{
    // These hook bodies are free coroutines that take everything by value, so the coroutine frame
    // owns the guarded pointer and the arguments. A lambda that was itself a coroutine would keep
    // its captures in the lambda object, which may be destroyed while the coroutine is suspended.
    // There is no neutral envelope to return, so a vanished service is reported here as a
    // cancellation.
    if (!self)
        throw async::AsyncError::cancelled();
    co_return co_await self->signedEnvelope(std::move(payload), suite);
}

QCoro::Task<void> payloadHook(LinkRef self, Payload payload)
{
    // A vanished service makes this a completed task that did nothing; the caller is not told that
    // the payload went nowhere.
    if (self)
        co_await self->broadcast(std::move(payload));
}

QCoro::Task<void> sendSnapshotHook(LinkRef self, DeviceID device, std::shared_ptr<ISessionServer> server)
{
    if (self)
        co_await self->sendSnapshot(device, std::move(server));
}

QCoro::Task<void> portSniffedHook(LinkRef self, std::optional<qint64> port, WorkerID worker)
{
    if (self)
        co_await self->ports().fleet->onPortSniffed(port, worker);
}

QCoro::Task<std::optional<quint16>> listeningPortHook(LinkRef self)
{
    if (!self)
        co_return std::nullopt;
    co_return co_await self->refreshListeningPort();
}

QCoro::Task<std::optional<QByteArray>> spkiHashHook(LinkRef self)
{
    if (!self)
        co_return std::nullopt;
    co_return co_await self->currentSPKIHash();
}

QCoro::Task<bool> quicListeningHook(LinkRef self)
{
    if (!self)
        co_return false;
    co_return co_await self->isQUICListening();
}

QCoro::Task<void> stopQUICHook(LinkRef self)
{
    if (self)
        co_await self->stopQUICListener();
}

QCoro::Task<void> disconnectHook(LinkRef self, DeviceID device)
{
    if (self)
        co_await self->disconnectDevice(device);
}

QCoro::Task<bool> p2pHook(LinkRef self, QString filePath, QUuid itemID, QString name)
{
    if (!self)
        co_return false;
    co_return co_await self->p2pSend(std::move(filePath), itemID, std::move(name));
}

QCoro::Task<void> submitEventHook(LinkRef self, AutomationEvent event)
{
    if (self)
        co_await self->ports().automation->submitEvent(std::move(event));
}

QCoro::Task<EventAttachment> spoolHook(LinkRef self, QString filePath)
{
    // An attachment has no empty form to hand back, so the caller gets an exception here, unlike
    // resolveJobHook, which can answer with nullopt.
    if (!self)
        throw CaptureCenterError::runtimeGone();
    co_return co_await self->spoolFile(std::move(filePath));
}

QCoro::Task<std::optional<SolutionJob>> resolveJobHook(LinkRef self, std::optional<QString> solutionID, QString jobID)
{
    if (!self)
        co_return std::nullopt;
    co_return co_await self->resolveJob(std::move(solutionID), std::move(jobID));
}

} // namespace

// Thrown by draftEnvelope when pairing has no identity to sign with. In deliverRendered it is
// caught and becomes the outcome's reason; callers of signedEnvelope receive it as an exception.
DeviceLinkError DeviceLinkError::noIdentity()
{
    return DeviceLinkError(DeviceLinkErrorCode::noIdentity,
                           QStringLiteral("This computer's identity is not loaded yet. Nothing was signed or sent."));
}

// The sequence is built from m_deps because the parameter has already been moved from, so m_deps
// has to be initialised before it. Each observed value is given a callback that emits its change
// signal, which is why the setters elsewhere in the class emit nothing themselves.
DeviceLinkService::DeviceLinkService(Deps deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_sequence(m_deps.basics.defaults, kSequenceReservationKey.toString()),
      m_listeningPort([this] { Q_EMIT listeningPortChanged(); }),
      m_connectedDeviceCount([this] { Q_EMIT connectedDeviceCountChanged(); }, 0),
      m_unsupportedPayloadDrops([this] { Q_EMIT unsupportedPayloadDropsChanged(); }, 0)
{
}

DeviceLinkService::~DeviceLinkService() = default;

// The clock and the defaults come in through basics and are not part of this check; the list
// covers the ports that are bound separately.
QStringList DeviceLinkService::unboundPorts() const
{
    return unboundNames(m_deps.fleet, m_deps.status, m_deps.pairing, m_deps.bulkSender, m_deps.automation,
                        m_deps.catalogJobs, m_deps.workerMessaging, m_deps.usageLedger, m_deps.automationCentre);
}

void DeviceLinkService::raiseConnectedDeviceCount()
{
    m_connectedDeviceCount.set(m_connectedDeviceCount.get() + 1);
}

// The count stops at zero: 2 becomes 1, while 0 gives max(0, -1) and stays 0, so an unmatched
// disconnect cannot make it negative.
void DeviceLinkService::lowerConnectedDeviceCount()
{
    m_connectedDeviceCount.set(std::max(0, m_connectedDeviceCount.get() - 1));
}

void DeviceLinkService::countUnsupportedPayloadDrop()
{
    m_unsupportedPayloadDrops.set(m_unsupportedPayloadDrops.get() + 1);
}

// This computer's own identity is tried first, so its own id resolves to the machine name. A
// machine name that is blank after trimming does not count, and the lookup then falls through to
// the paired devices. An unbound pairing port gives nullopt instead of being dereferenced.
std::optional<QString> DeviceLinkService::deviceName(const DeviceID& device) const
{
    if (!m_deps.pairing.isBound())
        return std::nullopt;
    if (const std::optional<networking::CompanionIdentity> identity = m_deps.pairing->identity();
        identity && identity->deviceID == device && !identity->machineName.trimmed().isEmpty())
        return identity->machineName;
    return m_deps.pairing->pairedDeviceName(device);
}

QStringList DeviceLinkService::pairedDeviceNames() const
{
    return m_deps.pairing.isBound() ? m_deps.pairing->pairedDeviceNames() : QStringList();
}

// Fills in everything but the signature and, as a side effect, makes sure m_signingKey matches the
// identity used as sender. Both signing methods depend on that side effect. It throws when there
// is no identity, and a key that cannot be parsed also leaves by exception.
link::Envelope DeviceLinkService::draftEnvelope(Payload payload, std::optional<CryptoSuite> suite)
{
    // The classic suite is written as no suite at all, so passing classic and passing nullopt
    // produce the same kind of envelope. Other suites are kept and named in it.
    if (suite == CryptoSuite::classic)
        suite.reset();
    // The number is drawn before the identity is looked up, so a draft that then throws has
    // already used one. Receivers' numbers may therefore have gaps even when no envelope was lost
    // on the way.
    const quint64 number = m_sequence.next();
    const std::optional<networking::CompanionIdentity> identity = m_deps.pairing->identity();
    if (!identity)
        throw DeviceLinkError::noIdentity();
    link::Envelope envelope;
    envelope.id = randomUuid();
    envelope.sequence = number;
    envelope.timestamp = m_deps.basics.clock.now();
    envelope.sender = identity->deviceID;
    envelope.payload = std::move(payload);
    envelope.suite = suite;
    crypto::SecureBytes raw(identity->signer.rawRepresentation);
    // The parsed key is cached beside the raw bytes it came from and is rebuilt only when the
    // identity's bytes differ, so a changed identity is picked up at the next draft without any
    // notification.
    if (!m_signingKey || !(m_signingKey->raw == raw)) {
        // The old key is dropped before the new one is parsed: if fromRaw throws, no key of a
        // previous identity stays behind. The raw bytes are moved into the cache only after the
        // key has been built from a view of them.
        m_signingKey.reset();
        crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::fromRaw(raw.view());
        m_signingKey = SigningKey{std::move(raw), std::move(key)};
    }
    return envelope;
}

// Draft and signature happen without a suspension between them, so the key that draftEnvelope put
// in place is still the one that belongs to the sender. Introducing an await between these two
// steps would break that.
link::Envelope DeviceLinkService::makeSignedEnvelope(Payload payload, std::optional<CryptoSuite> suite)
{
    const link::Envelope envelope = draftEnvelope(std::move(payload), suite);
    return envelope.sign(m_signingKey->key);
}

// Same draft as makeSignedEnvelope, but signing and encoding are done in one codec step and the
// result is what sendEncoded takes. The ordinary sealed sends use this form.
link::EncodedEnvelope DeviceLinkService::makeEncodedEnvelope(Payload payload, std::optional<CryptoSuite> suite)
{
    const link::Envelope envelope = draftEnvelope(std::move(payload), suite);
    return link::EnvelopeCodec::signEncoded(envelope, m_signingKey->key);
}

// Never lets a standard exception out: the result holds either the plaintext or the text of the
// failure. A broadcast can thus render once and still have each device's send report the same
// failure.
DeviceLinkService::Rendering DeviceLinkService::Rendering::of(const Payload& payload)
{
    Rendering rendering;
    try {
        rendering.plaintext = link::PayloadSealer::plaintext(payload);
    } catch (const std::exception& error) {
        rendering.failure = messageOf(error);
    }
    return rendering;
}

// As a coroutine it delivers a signing error through the returned task, so the caller sees the
// exception when it awaits and not at the call.
QCoro::Task<link::Envelope> DeviceLinkService::signedEnvelope(Payload payload, std::optional<CryptoSuite> suite)
{
    co_return makeSignedEnvelope(std::move(payload), suite);
}

// Sends to the locally connected devices first and to the relay afterwards. A payload that is not
// meant for broadcast is refused with a log line and nothing is sent; the caller gets no error.
// Failures towards single devices are logged by sendTo and do not stop the others or the relay.
QCoro::Task<void> DeviceLinkService::broadcast(Payload payload)
{
    const LinkRef self(this);
    if (!payload.forBroadcast()) {
        logRefusal(payload);
        co_return;
    }
    // With no relay to send through now, the broadcast ends with the local sends and keeps
    // only the payload's rendering: a file's chunk is not held beside its sealed copies.
    const bool relayed = m_deps.pairing->relaysBroadcasts();
    // The local shared pointer keeps this server alive through all the sends, even if m_server is
    // replaced or cleared while they are suspended.
    if (const std::shared_ptr<ISessionServer> server = m_server) {
        // An envelope of its own for each device, sealed for it alone; the payload is
        // rendered once for all of them.
        const QList<DeviceID> bound = server->connectedDevices();
        const QString topic = QStringLiteral("broadcast");
        // The kind is read before the payload may be emptied below, since every send needs it for
        // its log lines.
        const QString kind = payload.kindName();
        // With no device connected the rendering is skipped, because nobody would use it; the
        // relay is given the payload itself.
        Rendering rendering = bound.isEmpty() ? Rendering{} : Rendering::of(payload);
        if (!relayed)
            payload = {};
        // Every device's send is under way before any is awaited: a phone that is slow to
        // read holds back only its own copy. Each send holds the rendering as long as it
        // needs it; the last is handed this one, so none is held here meanwhile and a single
        // device's send lets it go once sealed.
        std::vector<QCoro::Task<Delivery>> sends;
        sends.reserve(std::size_t(bound.size()));
        for (qsizetype at = 0; at < bound.size(); ++at) {
            // With three devices, the sends at 0 and 1 get copies and the one at 2 gets the
            // original by move. With one device the only send gets the original straight away.
            Rendering handed = at + 1 < bound.size() ? rendering : std::move(rendering);
            sends.push_back(sendTo(topic, kind, std::move(handed), bound.at(at), server));
        }
        // QCoro tasks start running when they are created, so this loop only collects results. The
        // deliveries are ignored because sendTo has already logged what went wrong.
        for (QCoro::Task<Delivery>& send : sends) {
            const Delivery delivery = co_await send;
            Q_UNUSED(delivery);
        }
        // The service may have been destroyed during the sends, and the relay step below reads
        // m_deps.
        if (!self)
            co_return;
    }
    if (relayed)
        co_await m_deps.pairing->relayBroadcast(std::move(payload));
}

// A plain function, not a coroutine: the payload is rendered before it returns, so the referenced
// payload need not outlive the call, even though the returned task may still be suspended.
QCoro::Task<DeviceLinkService::Outcome> DeviceLinkService::deliver(const Payload& payload, DeviceID device,
                                                                   std::shared_ptr<ISessionServer> server,
                                                                   link::PayloadSealer sealer)
{
    return deliverRendered(Rendering::of(payload), device, std::move(server), std::move(sealer));
}

// Seals, signs and sends one rendering to one device, and reports errors as an outcome with a
// reason instead of throwing. A failure before the send leaves the delivery at its starting value;
// only an error from the server sets it to failed. Callers rely on that difference for what they
// log and whether they continue.
QCoro::Task<DeviceLinkService::Outcome> DeviceLinkService::deliverRendered(Rendering rendering, DeviceID device,
                                                                           std::shared_ptr<ISessionServer> server,
                                                                           link::PayloadSealer sealer)
{
    Outcome outcome;
    if (!rendering.plaintext) {
        outcome.reason = rendering.failure;
        co_return outcome;
    }
    std::optional<link::EncodedEnvelope> envelope;
    // No suspension comes before this block, so the caller's check that the service exists still
    // holds while the signing key and the sequence are used.
    try {
        Payload sealed = sealer.sealPlaintext(*rendering.plaintext);
        // Sealed, the plaintext is not kept while the envelope is written or the socket drains.
        rendering = {};
        // The suite comes from the sealer that sealed the payload, so the envelope names the one
        // actually used.
        envelope = makeEncodedEnvelope(std::move(sealed), sealer.suite());
    } catch (const std::exception& error) {
        outcome.reason = messageOf(error);
        co_return outcome;
    }
    // Nothing of this service is touched after the send: it may be gone by then.
    try {
        co_await server->sendEncoded(std::move(*envelope), device);
        outcome.delivery = Delivery::sent;
    } catch (const std::exception& error) {
        outcome.delivery = Delivery::failed;
        outcome.reason = messageOf(error);
    }
    co_return outcome;
}

// Looks up the device's sealer, delivers the rendering and logs any failure under the given topic.
// The strings are taken by value because broadcast starts several of these and each may outlast a
// suspension.
QCoro::Task<DeviceLinkService::Delivery> DeviceLinkService::sendTo(QString topic, QString kind,
                                                                  Rendering rendering, DeviceID device,
                                                                  std::shared_ptr<ISessionServer> server)
{
    const LinkRef self(this);
    const std::optional<link::PayloadSealer> sealer = co_await m_deps.pairing->sealer(device);
    // If the service went away during the lookup, nothing was signed and nothing is logged; the
    // sealer must not be used with a signing key that no longer exists.
    if (!self)
        co_return Delivery::notSigned;
    if (!sealer) {
        logNoSealer(topic, kind, device);
        co_return Delivery::notSigned;
    }
    const Outcome outcome = co_await deliverRendered(std::move(rendering), device, std::move(server), *sealer);
    logFailure(topic, kind, device, outcome);
    co_return outcome.delivery;
}

// One step of a catch-up. The result is true only when the server accepted the message, and
// callers take false as the sign to stop, so later steps are not tried against a connection that
// just failed.
QCoro::Task<bool> DeviceLinkService::catchUpSend(Payload payload, DeviceID device,
                                                 std::shared_ptr<ISessionServer> server, link::PayloadSealer sealer)
{
    const QString kind = payload.kindName();
    const Outcome outcome = co_await deliver(payload, device, std::move(server), std::move(sealer));
    if (outcome.delivery == Delivery::notSigned)
        logSignFailure(kind, outcome.reason);
    else if (outcome.delivery == Delivery::failed)
        logCatchUpStopped(kind, device, outcome.reason);
    co_return outcome.delivery == Delivery::sent;
}

// Sends the registry snapshot and then the remembered terminal signals. True means the catch-up
// may go on, which includes the case of no snapshot at all; in that case the terminal signals are
// skipped too.
QCoro::Task<bool> DeviceLinkService::sendCatchUpState(DeviceID device, std::shared_ptr<ISessionServer> server,
                                                      link::PayloadSealer sealer)
{
    const LinkRef self(this);
    std::optional<RegistrySnapshot> snapshot = co_await m_deps.fleet->currentSnapshot();
    if (!self || !server)
        co_return false;
    // No registry yet: no state to catch up on.
    if (!snapshot)
        co_return true;
    Payload payload = Payload::SnapshotCase{._0 = std::move(*snapshot)};
    const Outcome outcome = co_await deliver(payload, device, server, sealer);
    if (!self)
        co_return false;
    // A snapshot that could not be rendered, sealed or signed returns before the sync time is set.
    // Only one that got as far as the server's send reaches the stamp below.
    if (outcome.delivery == Delivery::notSigned) {
        logSignFailure(payload.kindName(), outcome.reason);
        co_return false;
    }
    // The device is stamped even when the send failed.
    m_deps.fleet->setLastSyncAt(m_deps.basics.clock.now());
    if (outcome.delivery == Delivery::failed) {
        logCatchUpStopped(payload.kindName(), device, outcome.reason);
        co_return false;
    }

    // Iterates over a copy, because each send suspends and m_lastTerminalProgress may change in
    // the meantime, which would invalidate iterators into the member itself.
    const TerminalProgress progress = m_lastTerminalProgress;
    for (const QHash<QString, TerminalSignal>& signals : progress) {
        for (const TerminalSignal& signal : signals) {
            Payload progressPayload = Payload::TerminalSignalCase{._0 = signal};
            const bool sent = co_await catchUpSend(std::move(progressPayload), device, server, sealer);
            // The first signal that fails ends the whole catch-up, since the false travels up to
            // runCatchUp.
            if (!self || !sent)
                co_return false;
        }
    }
    co_return true;
}

// Only the state part: the snapshot and the terminal signals. The pairing hooks use this one.
QCoro::Task<void> DeviceLinkService::sendSnapshot(DeviceID device, std::shared_ptr<ISessionServer> server)
{
    return runCatchUp(device, std::move(server), CatchUpScope::state);
}

// The state part followed by the TLS announcement and the automations list.
QCoro::Task<void> DeviceLinkService::catchUp(DeviceID device, std::shared_ptr<ISessionServer> server)
{
    return runCatchUp(device, std::move(server), CatchUpScope::whole);
}

// Runs the catch-up in a fixed order: state, TLS identity, automations. One sealer is looked up at
// the start and used for every message. Each step runs only if the one before it was sent or had
// nothing to send.
QCoro::Task<void> DeviceLinkService::runCatchUp(DeviceID device, std::shared_ptr<ISessionServer> server,
                                                CatchUpScope scope)
{
    const LinkRef self(this);
    const std::optional<link::PayloadSealer> sealer = co_await m_deps.pairing->sealer(device);
    if (!self || !server)
        co_return;
    if (!sealer) {
        logCatchUpWithoutSealer(device);
        co_return;
    }
    const bool stateSent = co_await sendCatchUpState(device, server, *sealer);
    if (!self || !stateSent || scope == CatchUpScope::state)
        co_return;
    std::optional<Payload> announcement = co_await tlsAnnouncement(server);
    if (!self)
        co_return;
    // Having nothing to announce is not a failure: the automations list still follows.
    if (announcement) {
        const bool announced = co_await catchUpSend(std::move(*announcement), device, server, *sealer);
        if (!self || !announced)
            co_return;
    }
    // The shared pointer keeps the automation centre alive while its list is awaited,
    // independently of this service.
    const std::shared_ptr<IAutomationCentre> automation = m_deps.automationCentre.shared();
    QList<Automation> automations = co_await automation->automationList();
    if (!self)
        co_return;
    Payload list = Payload::AutomationsCase{._0 = std::move(automations)};
    co_await catchUpSend(std::move(list), device, std::move(server), *sealer);
}

// Gives nullopt when there is no server or the server has no key hash, so callers send nothing in
// that case. It reads only the server it is given, not m_server.
QCoro::Task<std::optional<Payload>> DeviceLinkService::tlsAnnouncement(std::shared_ptr<ISessionServer> server)
{
    if (!server)
        co_return std::nullopt;
    const std::optional<QByteArray> hash = co_await server->spkiHash();
    if (!hash)
        co_return std::nullopt;
    const std::optional<quint16> tcpPort = server->boundPort();
    const std::optional<quint16> quicPort = server->quicPort();
    // A QUIC listener on the TCP listener's number is not announced apart.
    std::optional<quint16> announced;
    // With TCP on 7000 and QUIC on 7000 only the hash is announced; with QUIC on 7001 that port
    // goes along. If the server reports no TCP port, a QUIC port is announced whatever its number.
    if (quicPort && (!tcpPort || *tcpPort != *quicPort))
        announced = quicPort;
    co_return Payload(Payload::TlsIdentityCase{.spkiHash = *hash, .quicPort = announced});
}

QCoro::Task<void> DeviceLinkService::sendTLSIdentity(DeviceID device, std::shared_ptr<ISessionServer> server)
{
    const LinkRef self(this);
    std::optional<Payload> announcement = co_await tlsAnnouncement(server);
    if (!self || !announcement)
        co_return;
    const QString topic = QStringLiteral("sendTLSIdentity");
    Rendering rendering = Rendering::of(*announcement);
    co_await sendTo(topic, announcement->kindName(), std::move(rendering), device, std::move(server));
}

// Hands a payload received over the local link to the inbound hook, together with a reply function
// bound to the device and server it came from. The hook is copied first, so replacing m_inbound
// during the await does not destroy the function that is running.
QCoro::Task<void> DeviceLinkService::deliverLocal(Payload payload, DeviceID device,
                                                  std::weak_ptr<ISessionServer> server)
{
    const InboundHook inbound = m_inbound;
    if (!inbound) {
        logNoInbound(payload, device);
        co_return;
    }
    // One route is shared by every answer to this payload, so the sealer found for the first
    // answer serves the later ones. It holds the server weakly: a reply function that is kept for
    // long does not keep a closed server alive.
    auto route = std::make_shared<LocalRoute>();
    route->device = device;
    route->server = std::move(server);
    const LinkRef self(this);
    DeviceReply reply = [self, route](Payload answer) { return localReplyHook(self, route, std::move(answer)); };
    co_await inbound(std::move(payload), device, std::move(reply));
}

// Sends one answer along its route and returns true only if it was sent. The sealer lookup,
// including a lookup that found none, is remembered in the route, so later answers neither repeat
// it nor log it again.
QCoro::Task<bool> DeviceLinkService::sendLocalReply(Payload payload, std::shared_ptr<LocalRoute> route)
{
    const LinkRef self(this);
    const QString topic = QStringLiteral("sendLocalReply");
    if (!route->sealerLooked) {
        std::optional<link::PayloadSealer> sealer = co_await m_deps.pairing->sealer(route->device);
        if (!self)
            co_return false;
        // Checked a second time because two answers may both have started the lookup before either
        // finished. The first to resume stores its result and logs; the second keeps what is
        // stored.
        if (!route->sealerLooked) {
            route->sealerLooked = true;
            route->sealer = std::move(sealer);
            // One line for the route, however many answers it was to carry.
            if (!route->sealer)
                logNoSealer(topic, payload.kindName(), route->device);
        }
    }
    // The server is locked only after the lookup, as it may have gone during that wait. From here
    // the strong reference holds it until the send ends.
    const std::shared_ptr<ISessionServer> server = route->server.lock();
    if (!route->sealer || !server)
        co_return false;
    const Outcome outcome = co_await deliver(payload, route->device, server, *route->sealer);
    logFailure(topic, payload.kindName(), route->device, outcome);
    co_return outcome.delivery == Delivery::sent;
}

// Chooses the log line by how far the delivery got. A sent payload logs nothing, and a signing
// failure is logged without device or topic.
void DeviceLinkService::logFailure(const QString& topic, const QString& kind, const DeviceID& device,
                                   const Outcome& outcome)
{
    if (outcome.delivery == Delivery::notSigned)
        logSignFailure(kind, outcome.reason);
    else if (outcome.delivery == Delivery::failed)
        logSendFailure(topic, kind, device, outcome.reason);
}

// Sends to one named device through the current server. Unlike broadcast it does not test
// forBroadcast, so this is the way for payloads that broadcast refuses. Without a server it
// returns silently; other failures are logged and not reported to the caller.
QCoro::Task<void> DeviceLinkService::sendToDevice(Payload payload, DeviceID device)
{
    const LinkRef self(this);
    const std::shared_ptr<ISessionServer> server = m_server;
    if (!server)
        co_return;
    const std::optional<link::PayloadSealer> sealer = co_await m_deps.pairing->sealer(device);
    if (!self)
        co_return;
    if (!sealer) {
        logNoSealer(QStringLiteral("sendToDevice"), payload.kindName(), device);
        co_return;
    }
    const QString kind = payload.kindName();
    const bool offer = payload.as<Payload::TossbinP2POfferCase>() != nullptr;
    const Outcome outcome = co_await deliver(std::move(payload), device, server, *sealer);
    if (outcome.delivery == Delivery::sent)
        co_return;
    // Anything short of sent ends up here, signing failures included. Peer-to-peer offers get a
    // log line of their own.
    if (offer)
        logOfferFailure(outcome.reason);
    else
        logDirectFailure(kind, device, outcome.reason);
}

// Sends a chat message typed on this computer to the devices first and then to the worker. Text
// that is only whitespace is dropped; otherwise the trimmed text is what goes out.
QCoro::Task<void> DeviceLinkService::sendChatFromMac(QString text, QUuid conversationID)
{
    const LinkRef self(this);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    const std::optional<networking::CompanionIdentity> identity = m_deps.pairing->identity();
    ChatMessage message;
    message.id = randomUuid();
    message.conversationID = conversationID;
    // Without a loaded identity the author is a default device id. The message is still passed on
    // to the worker below.
    message.author = ChatMessage::Author::user(identity ? identity->deviceID : DeviceID{});
    message.body = ChatMessage::Body::text(trimmed);
    message.sentAt = m_deps.basics.clock.now();
    // The payload gets a copy, so devices and worker receive the same message with the same id and
    // time, and the original can be moved to the worker afterwards.
    Payload chat = Payload::ChatMessageCase{._0 = message};
    co_await broadcast(std::move(chat));
    if (!self)
        co_return;
    co_await m_deps.workerMessaging->sendToWorker(std::move(message));
}

// Takes the direct path only when exactly one device is connected locally, since then there is no
// doubt about the recipient. False tells the caller that the file was not delivered this way.
QCoro::Task<bool> DeviceLinkService::p2pSend(QString filePath, QUuid itemID, QString name)
{
    const QSet<DeviceID> connected = m_deps.pairing->locallyConnected();
    // None, or several phones on the local network: the ordinary transfer.
    if (connected.size() != 1)
        co_return false;
    const DeviceID device = *connected.begin();
    co_return co_await p2pSendTo(std::move(filePath), itemID, std::move(name), device);
}

// Offers a file to the device and then sends it in bulk. All conditions are checked before the
// offer goes out, so a refusal for a missing sealer, an unreadable file or a small one leaves the
// device with no announcement of a transfer that never starts.
QCoro::Task<bool> DeviceLinkService::p2pSendTo(QString filePath, QUuid itemID, QString name, DeviceID device)
{
    const LinkRef self(this);
    IPairingCentre& pairing = *m_deps.pairing;
    if (!pairing.locallyConnected().contains(device))
        co_return false;
    std::optional<link::PayloadSealer> sealer = co_await pairing.sealer(device);
    if (!self || !sealer)
        co_return false;

    const QFileInfo file(filePath);
    if (!file.exists() || !file.isFile() || !file.isReadable())
        co_return false;
    const qint64 size = file.size();
    // A file of exactly the minimum size is accepted; one byte less returns false.
    if (size < kPeerToPeerMinimumBytes)
        co_return false;

    // The same id goes into the offer and into the bulk send, which is what ties the two together.
    const QUuid transferID = randomUuid();
    if (const std::shared_ptr<ISessionServer> server = m_server) {
        const Payload offer =
            Payload::TossbinP2POfferCase{.transferID = transferID, .itemID = itemID, .name = name, .size = size};
        std::optional<QString> failure;
        try {
            // The offer is sealed and signed like any other targeted message, but through the
            // envelope form of send.
            link::Envelope envelope = makeSignedEnvelope(sealer->seal(offer), sealer->suite());
            co_await server->send(std::move(envelope), device);
        } catch (const std::exception& error) {
            failure = messageOf(error);
        }
        if (!self)
            co_return false;
        // A failed offer is only logged and the bulk send still runs; the result of the method
        // depends on the bulk outcome alone.
        if (failure)
            logOfferFailure(*failure);
    }

    // Each piece sealed with the device's own sealer, a fresh nonce per piece.
    const link::PayloadSealer deviceSealer = *sealer;
    // The closure owns its copy of the sealer, so it stays usable for as long as the sender keeps
    // it, whatever happens to this service or the local variable.
    IBulkSender::SealFunction seal = [deviceSealer](const QByteArray& piece) { return deviceSealer.sealData(piece); };
    const P2PBulkOutcome outcome =
        co_await m_deps.bulkSender->send(uuidText(transferID).toUpper(), std::move(seal), filePath);
    co_return outcome.isCompleted();
}

// Asks the server for its port, stores it if there is one, and returns the stored value. After the
// server has gone this still returns the last port known.
QCoro::Task<std::optional<quint16>> DeviceLinkService::refreshListeningPort()
{
    if (const std::shared_ptr<ISessionServer> server = m_server) {
        // The last known port stays when the server reports none.
        if (const std::optional<quint16> port = server->boundPort())
            setListeningPort(port);
    }
    co_return listeningPort();
}

bool DeviceLinkService::isAdvertised() const
{
    const std::shared_ptr<ISessionServer> server = m_server;
    return server && server->isAdvertised();
}

QCoro::Task<std::optional<QByteArray>> DeviceLinkService::currentSPKIHash()
{
    const std::shared_ptr<ISessionServer> server = m_server;
    if (!server)
        co_return std::nullopt;
    co_return co_await server->spkiHash();
}

QCoro::Task<bool> DeviceLinkService::isQUICListening()
{
    const std::shared_ptr<ISessionServer> server = m_server;
    if (!server)
        co_return false;
    // A QUIC listener counts as running exactly when the server reports a port for it.
    co_return server->quicPort().has_value();
}

// The status message is set even when there was no server to stop, so the user's request gets an
// answer either way.
QCoro::Task<void> DeviceLinkService::stopQUICListener()
{
    const LinkRef self(this);
    if (const std::shared_ptr<ISessionServer> server = m_server) {
        co_await server->stopQUIC();
        if (!self)
            co_return;
    }
    m_deps.status->setStatusMessage(kQUICStoppedStatus.toString());
}

QCoro::Task<void> DeviceLinkService::disconnectDevice(DeviceID device)
{
    if (const std::shared_ptr<ISessionServer> server = m_server)
        co_await server->disconnect(device);
}

void DeviceLinkService::onStatus(QString text)
{
    m_deps.status->setStatusMessage(std::move(text));
}

// The spool is checked before the file is passed on, so a caller learns that there is none as a
// distinct error and not as a failed copy.
QCoro::Task<EventAttachment> DeviceLinkService::spoolFile(QString filePath)
{
    IAutomationIntake& automation = *m_deps.automation;
    if (!automation.hasAttachmentSpool())
        throw CaptureSpoolError::unavailable();
    co_return co_await automation.spool(std::move(filePath));
}

QCoro::Task<std::optional<SolutionJob>> DeviceLinkService::resolveJob(std::optional<QString> solutionID, QString jobID)
{
    // A job is referred to by path: solution "alpha" and job "build" give "alpha/build", and
    // without a solution the reference is just "build". The string lives in the coroutine frame,
    // so it outlasts the awaited lookup.
    const QString reference = solutionID ? *solutionID + u'/' + jobID : jobID;
    co_return co_await m_deps.catalogJobs->resolveJobRefreshing(reference);
}

// This and the typed broadcasts after it only wrap a value in its payload case and return
// broadcast's own task. The refusal rule, the sealing per device and the relay step therefore
// apply to all of them alike.
QCoro::Task<void> DeviceLinkService::broadcastSnapshot(RegistrySnapshot snapshot)
{
    return broadcast(Payload::SnapshotCase{._0 = std::move(snapshot)});
}

QCoro::Task<void> DeviceLinkService::broadcastEvent(WorkerEvent event)
{
    return broadcast(Payload::EventCase{._0 = std::move(event)});
}

QCoro::Task<void> DeviceLinkService::broadcastRuntimeStatus(MacRuntimeStatus status)
{
    return broadcast(Payload::RuntimeStatusCase{._0 = std::move(status)});
}

QCoro::Task<void> DeviceLinkService::broadcastInstallEvalResult(InstallEvalResult result)
{
    return broadcast(Payload::InstallEvalResultMessageCase{._0 = std::move(result)});
}

QCoro::Task<void> DeviceLinkService::broadcastChatMessage(ChatMessage message)
{
    return broadcast(Payload::ChatMessageCase{._0 = std::move(message)});
}

QCoro::Task<void> DeviceLinkService::broadcastApprovalRequest(ApprovalRequest request)
{
    return broadcast(Payload::ApprovalRequestCase{._0 = std::move(request)});
}

QCoro::Task<void> DeviceLinkService::broadcastKnowledgeStores(QList<KnowledgeStoreSummary> stores)
{
    return broadcast(Payload::KnowledgeStoreCase{.stores = std::move(stores)});
}

QCoro::Task<void> DeviceLinkService::broadcastKnowledgeSnapshot(KnowledgeSnapshot snapshot)
{
    return broadcast(Payload::KnowledgeSnapshotMessageCase{._0 = std::move(snapshot)});
}

QCoro::Task<void> DeviceLinkService::broadcastTerminalOutput(TerminalChunk chunk)
{
    return broadcast(Payload::TerminalOutputCase{._0 = std::move(chunk)});
}

QCoro::Task<void> DeviceLinkService::broadcastTerminalSessions(WorkerID workerID, QList<TerminalSession> sessions)
{
    return broadcast(Payload::TerminalSessionsCase{.workerID = workerID, .sessions = std::move(sessions)});
}

// Only sends. The terminal signals that sendCatchUpState replays are not recorded here.
QCoro::Task<void> DeviceLinkService::broadcastTerminalSignal(TerminalSignal signal)
{
    return broadcast(Payload::TerminalSignalCase{._0 = std::move(signal)});
}

// Every hook captures the guarded pointer and not this, so the hooks may be kept and called after
// the service is destroyed. The lambdas are not coroutines themselves; they pass copies to the
// hook coroutines above.
PairingHooks DeviceLinkService::pairingHooks()
{
    const LinkRef self(this);
    PairingHooks hooks;
    hooks.makeEnvelope = [self](Payload payload, std::optional<CryptoSuite> suite) {
        return envelopeHook(self, std::move(payload), suite);
    };
    hooks.sendSnapshot = [self](DeviceID device, std::shared_ptr<ISessionServer> server) {
        return sendSnapshotHook(self, device, std::move(server));
    };
    hooks.refreshListeningPort = [self] { return listeningPortHook(self); };
    hooks.currentSPKIHash = [self] { return spkiHashHook(self); };
    // This hook and onStatus answer directly without a task, so their check for the service is
    // made in the lambda itself.
    hooks.isAdvertised = [self] { return self && self->isAdvertised(); };
    hooks.isQUICListening = [self] { return quicListeningHook(self); };
    hooks.stopQUICListener = [self] { return stopQUICHook(self); };
    hooks.disconnectDevice = [self](DeviceID device) { return disconnectHook(self, device); };
    hooks.onStatus = [self](QString text) {
        if (self)
            self->onStatus(std::move(text));
    };
    return hooks;
}

DeviceLinkService::SendPayloadHook DeviceLinkService::sendPayloadHook()
{
    const LinkRef self(this);
    return [self](Payload payload) { return payloadHook(self, std::move(payload)); };
}

// The caller chooses the server here, so a message can go out on the connection it concerns even
// if m_server has become another one.
DeviceLinkService::SendToDeviceHook DeviceLinkService::sendPayloadToDeviceHook()
{
    const LinkRef self(this);
    return [self](Payload payload, DeviceID device, std::shared_ptr<ISessionServer> server) {
        return sendPayloadToDevice(self, std::move(payload), device, std::move(server));
    };
}

// Signing and sending have separate error handling, so the log tells which of them failed. Neither
// error reaches the caller: the payload is dropped after a debug line. Once the envelope is signed
// only the server is used, so the service may disappear during the send.
QCoro::Task<void> DeviceLinkService::sendPayloadToDevice(QPointer<DeviceLinkService> self, Payload payload,
                                                         DeviceID device, std::shared_ptr<ISessionServer> server)
{
    if (!self || !server)
        co_return;
    std::optional<link::Envelope> envelope;
    try {
        envelope = co_await self->signedEnvelope(std::move(payload), std::nullopt);
    } catch (const std::exception& error) {
        qCDebug(lcRuntime).noquote() << u"device send: not signed, dropped: " + messageOf(error);
        co_return;
    }
    try {
        co_await server->send(std::move(*envelope), device);
    } catch (const std::exception& error) {
        qCDebug(lcRuntime).noquote() << u"device send: failed: " + messageOf(error);
    }
}

DeviceLinkService::PortSniffedHook DeviceLinkService::onPortSniffedHook()
{
    const LinkRef self(this);
    return [self](std::optional<qint64> port, WorkerID worker) { return portSniffedHook(self, port, worker); };
}

DeviceLinkService::P2PSendHook DeviceLinkService::p2pSendHook()
{
    const LinkRef self(this);
    return [self](QString filePath, QUuid itemID, QString name) {
        return p2pHook(self, std::move(filePath), itemID, std::move(name));
    };
}

// Hooks for capturing events and files. When the service is gone, submitting an event does
// nothing, spooling throws, and resolving a job gives nullopt.
DeviceLinkService::CaptureHooks DeviceLinkService::captureHooks()
{
    const LinkRef self(this);
    CaptureHooks hooks;
    hooks.submitEvent = [self](AutomationEvent event) { return submitEventHook(self, std::move(event)); };
    hooks.spoolFile = [self](QString filePath) { return spoolHook(self, std::move(filePath)); };
    // Returns a shared pointer, so a ledger once obtained can be used beyond the life of this
    // service. Callers must be ready for null.
    hooks.usageLedger = [self]() -> std::shared_ptr<IUsageLedger> {
        if (!self)
            return nullptr;
        return self->ports().usageLedger.shared();
    };
    hooks.resolveJob = [self](std::optional<QString> solutionID, QString jobID) {
        return resolveJobHook(self, std::move(solutionID), std::move(jobID));
    };
    return hooks;
}

} // namespace quillmar::runtime

#include "moc_DeviceLinkService.cpp"
