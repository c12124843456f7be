/*
 * Pairs phones with this computer, holds the peers in a trust store, mirrors them to the keychain
 * and derives each peer's sealer. A hello is answered first; a classic accept then completes at
 * once, while an X-Wing accept waits for a confirm. The count, the published list and the saved
 * item are all rebuilt from the trust store. Since a save writes the whole set, restoring has to
 * come before the first save. The centre can be destroyed while a coroutine waits, so code that
 * uses members after a wait first checks a QPointer to it.
 */
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"

#include "QuillmarCompanion/Runtime/Ports/IStatusSink.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/Transport/PairingChannel.h"
#include "QuillmarNetworking/Transport/SessionServer.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include "protocol/Link/Envelope.h"
#include "protocol/Link/ReplayGuard.h"
#include "protocol/Messages/Payload.h"

#include <QNetworkInterface>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>

namespace quillmar::runtime {

namespace {

// The first IPv4 address of an interface that is up and not the loopback one; 127.0.0.1 when
// there is none. The server listens on every address, so this is one it answers at.
QString firstLocalAddress()
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        // Up and running are separate states: an interface can be enabled and still have no
        // working link, and its address would then be of no use in a pairing link.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            // The address is tested as well as the interface, because a loopback address can be
            // assigned to an interface that is not flagged as loopback.
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

using CenterRef = QPointer<PairingCenter>;
using networking::PairingPeer;

// In bytes, for the signing key and the agreement key alike.
constexpr qsizetype kPeerKeyLength = 32;

// A peer without a negotiated suite counts as classic. The answer picks the sealer, decides
// whether a hello must be followed by a confirm, and tells an expiring watch whether the peer is
// its concern.
bool isXWing(const std::optional<quint16>& suite)
{
    return suite && (*suite == crypto_suite::wireNumber(CryptoSuite::xwing) ||
                     *suite == crypto_suite::wireNumber(CryptoSuite::xwingMLDSA));
}

QString describe(const keychain::KeychainStatus& status)
{
    return keychain::failureText(status);
}

// A peer is usable only with keys of the right size: anything else is kept as unreadable.
std::optional<PairingPeer> decodePeer(const QJsonValue& element)
{
    // Only decoding errors turn into "unreadable". A key of 31 bytes decodes without error, so the
    // length check is what rejects it.
    try {
        PairingPeer peer = fromJson<PairingPeer>(element);
        if (peer.signingKey.size() != kPeerKeyLength || peer.agreementKey.size() != kPeerKeyLength)
            return std::nullopt;
        return peer;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The account-root rule: the peer paired earliest; of equal dates the smaller id text.
bool pairedBefore(const PairingPeer& a, const PairingPeer& b)
{
    // Also the comparator for std::sort and std::min_element, so it has to be a strict order: a
    // peer compared with itself gives false. The tie on the id text keeps the result independent
    // of the order in which the store lists its peers.
    if (a.pairedAt != b.pairedAt)
        return a.pairedAt < b.pairedAt;
    return a.deviceID.description() < b.deviceID.description();
}

// For log lines only. A peer may be removed while a caller waits, and then the id stands in for
// the name.
QString peerName(const networking::PairingTrustStore& trust, const DeviceID& device)
{
    if (const std::optional<PairingPeer> peer = trust.peer(device))
        return loggable(peer->name);
    return device.description();
}

// Relay token reads one at a time: the first read of a run without a stored token mints and
// stores one, and a read made meanwhile would mint another, so the pairing link and the relay
// uplink could name different rooms.
struct RelayTokenGate {
    // Always suspends, so the caller must test `reading` first. The plain pointer holds because
    // the waiting coroutine's own frame keeps a shared_ptr to the gate.
    struct Wait {
        RelayTokenGate* gate;
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> reader) { gate->waiters.push_back(reader); }
        void await_resume() const noexcept {}
    };
    bool reading = false;
    std::deque<std::coroutine_handle<>> waiters;
};

// Say A and B call together. A sets `reading` and waits for the read; B finds it set and queues.
// When A finishes it clears the flag and schedules B, which tests the flag again. The gate and the
// reader are taken by value so that both live as long as this frame, even if the centre goes.
QCoro::Task<QString> readOneAtATime(std::shared_ptr<RelayTokenGate> gate, std::function<QCoro::Task<QString>()> read)
{
    // A loop, not a single test: between the clearing of the flag and the timer that wakes a
    // waiter, a new call can take the gate. The woken reader then queues again, at the back.
    while (gate->reading) {
        RelayTokenGate::Wait wait{gate.get()};
        co_await wait;
    }
    gate->reading = true;
    QString token;
    // The failure is held until the gate is open and the next reader scheduled. Leaving by the
    // exception directly would keep `reading` set, and later reads would wait for ever.
    std::exception_ptr failure;
    try {
        token = co_await read();
    } catch (...) {
        failure = std::current_exception();
    }
    gate->reading = false;
    if (!gate->waiters.empty()) {
        const std::coroutine_handle<> next = gate->waiters.front();
        gate->waiters.pop_front();
        // Resumed from the event loop, so the next reader does not run nested inside this one
        // before its token is returned. Only one is woken per finished read; it wakes the next
        // when it ends.
        QTimer::singleShot(0, [next] { next.resume(); });
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return token;
}

// The token is made once and never changes: after the first good read it is kept, so a send
// costs no keychain read. A failed read (empty) is tried again next time.
QCoro::Task<QString> cachedRelayToken(std::function<QCoro::Task<QString>()> read, std::shared_ptr<QString> known)
{
    // `known` is tested before the gate, not after it: calls that start together while it is empty
    // each do a read in turn. If the read throws, `known` stays empty.
    QString token = *known;
    if (token.isEmpty()) {
        token = co_await read();
        *known = token;
    }
    co_return token;
}

// Wraps a token already at hand in a task, so that both branches of the relayToken function return
// the same type.
QCoro::Task<QString> knownRelayToken(QString token)
{
    co_return token;
}

} // namespace

// m_pairingService is built from m_trust and m_deps, so the header must go on declaring it after
// both: members are initialised in declaration order, whatever the order here. Stored peers are
// not loaded here; that is left to restoreTrustedPeers().
PairingCenter::PairingCenter(Deps deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_pairingService(m_trust, m_deps.identity.machineID, m_deps.identity.machineName, m_deps.clock,
                       networking::PairingService::kDefaultTokenTTL),
      m_pairedDeviceCount([this] { Q_EMIT pairedDeviceCountChanged(); }, 0),
      m_pairedDevices([this] { Q_EMIT pairedDevicesChanged(); }),
      m_pairingPayloadJSON([this] { Q_EMIT pairingPayloadJSONChanged(); }),
      m_pairingPayloadURL([this] { Q_EMIT pairingPayloadURLChanged(); }),
      m_locallyConnected([this] { Q_EMIT locallyConnectedChanged(); }),
      m_relayURLString([this] { Q_EMIT relayURLStringChanged(); }),
      m_relayClient([this] { Q_EMIT relayClientChanged(); })
{
    if (m_deps.keychainService.isEmpty())
        m_deps.keychainService = networking::CompanionIdentityStore::service;
    // The reader is wrapped twice, first by the gate and then by the cache. With the cache
    // outermost, a known token is returned without queuing behind a read.
    std::function<QCoro::Task<QString>()> readToken = m_deps.relayToken;
    if (!readToken)
        readToken = &networking::CompanionIdentityStore::loadOrCreateRelayToken;
    // The gate is created once, in the capture, and copies of this function share it; a gate made
    // per call would hold nobody back. The lambda is not itself a coroutine: it passes its
    // captures on as parameters, so a waiting read does not depend on the closure still existing.
    std::function<QCoro::Task<QString>()> gated = [gate = std::make_shared<RelayTokenGate>(), readToken] {
        return readOneAtATime(gate, readToken);
    };
    m_deps.relayToken = [gated, known = std::make_shared<QString>()] {
        // Once known, the token is handed back without copying the reader.
        if (!known->isEmpty())
            return knownRelayToken(*known);
        return cachedRelayToken(gated, known);
    };
    if (!m_deps.hostName)
        m_deps.hostName = &QSysInfo::machineHostName;
    if (!m_deps.listeningAddress)
        m_deps.listeningAddress = &firstLocalAddress;
    if (!m_deps.replayGuard)
        m_deps.replayGuard = std::make_shared<link::ReplayGuard>(m_deps.clock);
    if (m_deps.defaults)
        m_relayURLString.set(m_deps.defaults->stringValue(kRelayURLKey.toString()));
}

PairingCenter::~PairingCenter()
{
    // Done in the destructor body, while all members still exist.
    stopRelayUplink();
}

std::optional<QString> PairingCenter::pairedDeviceName(const DeviceID& device) const
{
    // Looks in the published list, not in the trust store, so a peer added since the last
    // refreshPairedDevices() is not found yet.
    for (const PairedDevice& paired : m_pairedDevices.get()) {
        if (paired.id == device)
            return paired.name;
    }
    return std::nullopt;
}

QStringList PairingCenter::pairedDeviceNames() const
{
    // In the list's order, newest pairing first. Two devices with the same name give two equal
    // entries.
    QStringList names;
    for (const PairedDevice& paired : m_pairedDevices.get())
        names.append(paired.name);
    return names;
}

void PairingCenter::installHooks(PairingHooks hooks)
{
    // The whole set is replaced, so hooks left empty in the new one are gone. The signal follows
    // the assignment so that listeners already see the new hooks. Coroutines that are waiting keep
    // the copy they took earlier.
    m_hooks = std::move(hooks);
    Q_EMIT hooksChanged();
}

void PairingCenter::showStatus(const QString& text) const
{
    if (m_hooks.onStatus)
        m_hooks.onStatus(text);
}

void PairingCenter::warn(QStringView warning) const
{
    if (m_deps.status)
        m_deps.status->addStorageWarning(warning.toString());
}

void PairingCenter::recount()
{
    // Counts what the store holds, including peers that isTrusted() refuses and
    // persistTrustedPeers() therefore leaves out.
    m_pairedDeviceCount.set(int(m_trust.allPeers().size()));
}

QList<PairingPeer> PairingCenter::decodeStoredPeers(const QByteArray& data)
{
    // Starts as a null value, so a parse failure ends in the same branch as valid JSON that is not
    // an array.
    QJsonValue json;
    try {
        json = parseJson(data);
    } catch (const DecodingError&) {
    }
    if (!json.isArray()) {
        m_unreadableItem = data;
        qCWarning(lcRuntime).noquote() << QStringLiteral("pairing: the stored paired devices do not decode; none restored");
        return {};
    }
    QList<PairingPeer> peers;
    qsizetype unreadable = 0;
    for (const QJsonValue& element : json.toArray()) {
        if (std::optional<PairingPeer> peer = decodePeer(element))
            peers.append(std::move(*peer));
        else
            ++unreadable;
    }
    if (unreadable > 0) {
        // The whole item is set aside, not just the bad entries. With three entries of which one
        // has a short key, two are returned and the copy still holds all three.
        m_unreadableItem = data;
        qCWarning(lcRuntime).noquote()
            << QStringLiteral("pairing: %1 of %2 stored paired devices do not decode; the others are restored")
                   .arg(unreadable)
                   .arg(json.toArray().size());
    }
    return peers;
}

QCoro::Task<void> PairingCenter::restoreTrustedPeers()
{
    const CenterRef self(this);
    // Named locals live in the coroutine frame, so whatever refers to them stays valid through the
    // waits below.
    const QString service = m_deps.keychainService;
    const QString account = kPeersAccount.toString();
    const keychain::KeychainReadResult stored = co_await keychain::readItem(service, account);
    if (!self)
        co_return;
    // Nothing was stored yet: no warning, and saves stay allowed.
    if (stored.status.is(keychain::KeychainCode::entryNotFound))
        co_return;
    if (!stored.status.isSuccess()) {
        // Saving over an item that could not be read would erase every paired device.
        m_savesBlocked = true;
        qCCritical(lcRuntime).noquote()
            << u"pairing: cannot read the paired devices from the keyring; none restored, none saved this run: "
                   + describe(stored.status);
        warn(kReadWarning);
        co_return;
    }
    const QList<PairingPeer> peers = decodeStoredPeers(stored.data);
    // The copy comes before the peers are taken over, so that no save made after this restore can
    // replace the only original. If the copy fails, saves are blocked but there is no return: the
    // peers that did decode are still restored for this run.
    if (m_unreadableItem) {
        const QByteArray copy = *m_unreadableItem;
        const QString unreadable = kUnreadablePeersAccount.toString();
        const keychain::KeychainStatus written = co_await keychain::writeItem(service, unreadable, copy);
        if (!self)
            co_return;
        if (written.isSuccess()) {
            m_unreadableItem.reset();
            qCWarning(lcRuntime).noquote() << u"pairing: the stored item is kept under " + unreadable;
        } else {
            m_savesBlocked = true;
            qCCritical(lcRuntime).noquote()
                << u"pairing: cannot keep a copy of the stored paired devices that do not decode; none saved this run: "
                       + describe(written);
            warn(kReadWarning);
        }
    }
    for (const PairingPeer& peer : peers)
        m_trust.upsert(peer);
    recount();
    co_await refreshPairedDevices();
}

QCoro::Task<void> PairingCenter::persistTrustedPeers()
{
    const CenterRef self(this);
    // No storage warning is added here, as the restore already showed one when it set the flag.
    if (m_savesBlocked) {
        qCWarning(lcRuntime).noquote()
            << QStringLiteral("pairing: the paired devices are not saved: the stored ones could not be read this run");
        co_return;
    }
    // The item is written as a whole, so a removed peer disappears from storage by not being in
    // this list. Peers that are not trusted are left out and do not survive a restart.
    QList<PairingPeer> trusted;
    for (const PairingPeer& peer : m_trust.allPeers()) {
        if (peer.isTrusted())
            trusted.append(peer);
    }
    // A stable order, so that an unchanged set writes the same bytes.
    std::sort(trusted.begin(), trusted.end(), pairedBefore);
    QByteArray encoded;
    try {
        encoded = encodeJson(trusted);
    } catch (const EncodingError& error) {
        qCCritical(lcRuntime).noquote() << u"pairing: the paired devices do not encode; nothing saved: " + error.message();
        co_return;
    }
    const QString service = m_deps.keychainService;
    const QString account = kPeersAccount.toString();
    const keychain::KeychainStatus written = co_await keychain::writeItem(service, account, encoded);
    if (!self)
        co_return;
    // The peers in memory stay as they are. The next pairing change writes the full set again, so
    // a later success makes up for this failure.
    if (!written.isSuccess()) {
        qCCritical(lcRuntime).noquote() << u"pairing: cannot save the paired devices in the keyring: "
                                               + describe(written);
        warn(kWriteWarning);
    }
}

QCoro::Task<void> PairingCenter::addTrustedPeer(networking::PairingPeer peer)
{
    const CenterRef self(this);
    // The store is changed first because the save reads from it. A failed save is reported there
    // and does not undo the addition.
    m_trust.upsert(std::move(peer));
    co_await persistTrustedPeers();
    if (!self)
        co_return;
    recount();
    co_await refreshPairedDevices();
}

QCoro::Task<void> PairingCenter::unpair(DeviceID device)
{
    const CenterRef self(this);
    // Removed before the first wait, so trustedPeer() and sealer() find nothing for the device
    // while the save and the disconnect are still in progress.
    m_trust.remove(device);
    co_await persistTrustedPeers();
    if (!self)
        co_return;
    // A copy, because installHooks() may replace m_hooks during the wait and the function must
    // outlive the coroutine it started. The other hooks awaited in these methods are copied for
    // the same reason.
    if (const auto disconnect = m_hooks.disconnectDevice) {
        co_await disconnect(device);
        if (!self)
            co_return;
    }
    // Must come before the refresh, which reads the connected set.
    markDisconnected(device);
    recount();
    co_await refreshPairedDevices();
    if (!self)
        co_return;
    showStatus(kUnpairedStatus.toString());
}

QCoro::Task<void> PairingCenter::refreshPairedDevices()
{
    // isConnected is a snapshot. markConnected() and markDisconnected() do not touch this list, so
    // it follows them only when this runs again.
    QList<PairedDevice> devices;
    for (const PairingPeer& peer : m_trust.allPeers())
        devices.append({peer.deviceID, peer.name, peer.pairedAt, m_locallyConnected->contains(peer.deviceID)});
    // Newest first; equal dates by id, so the list does not change with the store's order.
    std::sort(devices.begin(), devices.end(), [](const PairedDevice& a, const PairedDevice& b) {
        // The operands are swapped for dates but not for ids. Devices a and b paired at 9 and c at
        // 5 are listed as a, b, c.
        if (a.pairedAt != b.pairedAt)
            return b.pairedAt < a.pairedAt;
        return a.id.description() < b.id.description();
    });
    m_pairedDevices.set(std::move(devices));
    // Nothing is awaited here, so the list is already set when the call returns its task.
    co_return;
}

void PairingCenter::markConnected(DeviceID device)
{
    // A set, not a counter: marking a device twice changes nothing, and a single
    // markDisconnected() clears it.
    m_locallyConnected.edit([&](QSet<DeviceID>& connected) { connected.insert(device); });
}

void PairingCenter::markDisconnected(DeviceID device)
{
    m_locallyConnected.edit([&](QSet<DeviceID>& connected) { connected.remove(device); });
}

QCoro::Task<QList<SupervisorPeer>> PairingCenter::supervisorPeers()
{
    // Never empty, since this computer is appended even when no device is paired. It comes last
    // and is the one entry with a machine id.
    QList<SupervisorPeer> peers;
    for (const PairingPeer& peer : m_trust.allPeers())
        peers.append({peer.deviceID.rawValue(), peer.name, peer.signingKey, peer.agreementKey, std::nullopt});
    const networking::CompanionIdentity& own = m_deps.identity;
    peers.append({own.deviceID.rawValue(), own.machineName, own.signingPublicKey, own.agreementPublicKey, own.machineID});
    co_return peers;
}

QCoro::Task<std::optional<QByteArray>> PairingCenter::accountRootSigningKey()
{
    const QList<PairingPeer> peers = m_trust.allPeers();
    // With A paired at 10 and B at 20 the key is A's; once A is unpaired it becomes B's. For an
    // empty list min_element returns end(), which must be tested before it is dereferenced.
    const auto root = std::min_element(peers.begin(), peers.end(), pairedBefore);
    if (root == peers.end())
        co_return std::nullopt;
    co_return std::optional<QByteArray>(root->signingKey);
}

std::optional<link::PayloadSealer> PairingCenter::peerSealer(const networking::PairingPeer& peer,
                                                             const QString& relayToken) const
{
    // The derivation (an X25519 agreement and HKDF) is the cost of every sealed send: a
    // device's sealer is kept while the keys and the token it came from stay the same.
    SealerInputs inputs{relayToken, peer.agreementKey, peer.negotiatedSuite, peer.pairwiseRootKey, peer.transcriptHash};
    // All inputs are compared, not just the device id: a device that paired again with new keys
    // misses here, and the insert below replaces its entry.
    if (const auto cached = m_sealers.constFind(peer.deviceID); cached != m_sealers.cend() && cached->inputs == inputs)
        return cached->sealer;
    std::optional<link::PayloadSealer> sealer;
    if (isXWing(peer.negotiatedSuite) && peer.pairwiseRootKey && peer.transcriptHash) {
        sealer = link::PayloadSealer::initXWing(*peer.pairwiseRootKey, relayToken, *peer.transcriptHash);
    } else {
        try {
            sealer = link::PayloadSealer::initClassic(m_deps.identity.agreementPrivateRaw, peer.agreementKey, relayToken);
        } catch (const std::exception&) {
            // Any entry still present was derived from other inputs, as the lookup above did not
            // match, so it is dropped along with the failure.
            m_sealers.remove(peer.deviceID);
            return std::nullopt;
        }
    }
    // `inputs` is moved from here and must not be used afterwards.
    m_sealers.insert(peer.deviceID, CachedSealer{std::move(inputs), *sealer});
    return sealer;
}

QCoro::Task<std::optional<link::PayloadSealer>> PairingCenter::peerSealer(networking::PairingPeer peer)
{
    const CenterRef self(this);
    // Copied out of m_deps so that the function outlives the wait even if the centre does not.
    const auto readToken = m_deps.relayToken;
    const QString token = co_await readToken();
    if (!self)
        co_return std::nullopt;
    co_return peerSealer(peer, token);
}

QCoro::Task<std::optional<link::PayloadSealer>> PairingCenter::sealer(DeviceID device)
{
    std::optional<PairingPeer> peer = m_trust.peer(device);
    if (!peer)
        co_return std::nullopt;
    std::optional<link::PayloadSealer> sealer = co_await peerSealer(std::move(*peer));
    co_return sealer;
}

QString PairingCenter::localHostName() const
{
    // "studio" and "studio.local" both give "studio.local": the ending, 6 characters long, is cut
    // before it is added again.
    QString host = m_deps.hostName();
    if (host.endsWith(u".local"))
        host.chop(6);
    return host + u".local";
}

QString PairingCenter::endpointHost() const
{
    // A ".local" name resolves only where it is advertised: otherwise the link names the address.
    if (m_hooks.isAdvertised && m_hooks.isAdvertised())
        return localHostName();
    return m_deps.listeningAddress();
}

QCoro::Task<void> PairingCenter::refreshPairingPayload()
{
    const CenterRef self(this);
    // Every early return below leaves the payload and the link published last as they were.
    const auto listeningPort = m_hooks.refreshListeningPort;
    if (!listeningPort) {
        showStatus(kNotReadyStatus.toString());
        co_return;
    }
    const std::optional<quint16> port = co_await listeningPort();
    if (!self)
        co_return;
    if (!port) {
        showStatus(kNotReadyStatus.toString());
        co_return;
    }
    // Host and port in one string, such as "studio.local:5000".
    const QString endpointHint = endpointHost() + u':' + QString::number(*port);
    // Stays empty when there is no hook or the hook has no hash; the payload is issued all the
    // same.
    QByteArray certificateHash;
    if (const auto spkiHash = m_hooks.currentSPKIHash) {
        const std::optional<QByteArray> hash = co_await spkiHash();
        if (!self)
            co_return;
        if (hash)
            certificateHash = *hash;
    }
    // Issued only once the port is known, so a try made before the server is ready mints no
    // one-time token.
    networking::PairingQRPayload payload = m_pairingService.issuePairingPayload(endpointHint, certificateHash);
    const auto readToken = m_deps.relayToken;
    const QString relayToken = co_await readToken();
    if (!self)
        co_return;
    payload.relayPairingKey = relayToken;
    QByteArray encoded;
    try {
        encoded = encodeJson(payload);
    } catch (const EncodingError&) {
        co_return;
    }
    m_pairingPayloadJSON.set(QString::fromUtf8(encoded));
    // The URL-safe alphabet uses '-' and '_' in place of '+' and '/', and the '=' padding is
    // dropped, so the JSON fits in a link without further escaping. A reader has to decode it with
    // the same options.
    m_pairingPayloadURL.set(networking::PairingQRPayload::kLinkPrefix.toString() +
                            QString::fromLatin1(encoded.toBase64(QByteArray::Base64UrlEncoding |
                                                                 QByteArray::OmitTrailingEquals)));
}

QCoro::Task<void> PairingCenter::handlePairingMessage(PairingMessage message, link::Envelope envelope,
                                                      std::shared_ptr<transport::PairingChannel> channel,
                                                      QPointer<transport::SessionServer> server)
{
    if (std::holds_alternative<PairingMessage::Hello>(message.message)) {
        co_await handleHello(std::move(message), std::move(envelope), std::move(channel), std::move(server));
    } else if (std::holds_alternative<PairingMessage::Confirm>(message.message)) {
        co_await handleConfirm(std::move(message), std::move(envelope), std::move(channel), std::move(server));
    } else {
        // Accepts and rejects are this Mac's own answers: one arriving here means nothing.
        qCInfo(lcRuntime).noquote() << u"pairing: ignored an answer-only pairing message from "
                                           + envelope.sender.description();
    }
}

QCoro::Task<void> PairingCenter::handleHello(PairingMessage message, link::Envelope envelope,
                                             std::shared_ptr<transport::PairingChannel> channel,
                                             QPointer<transport::SessionServer> server)
{
    const CenterRef self(this);
    const DeviceID device = envelope.sender;
    const PairingMessage answer = m_pairingService.handleHello(
        message, envelope, m_deps.identity.signingPublicKey, m_deps.identity.agreementPublicKey);
    // Without this hook no reply can be made, so the handshake stops here.
    const auto makeEnvelope = m_hooks.makeEnvelope;
    if (!makeEnvelope)
        co_return;
    Payload answerPayload = Payload::PairingCase{answer};
    const std::optional<CryptoSuite> noSuite;
    std::optional<link::Envelope> reply;
    try {
        reply = co_await makeEnvelope(std::move(answerPayload), noSuite);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"pairing: the answer to a hello could not be signed: " + messageOf(error);
    }
    // `reply` is empty when making it threw; `self` is empty when the centre was destroyed during
    // the wait.
    if (!self || !reply)
        co_return;
    // The answer goes back on the connection the hello came by, never to the device it names.
    try {
        channel->send(*reply);
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"pairing: the answer to " + device.description()
                                           + u" could not be sent: " + messageOf(error);
        co_return;
    }
    const auto* accept = std::get_if<PairingMessage::Accept>(&answer.message);
    if (!accept)
        co_return;
    // The classic handshake has no confirm, so the accept just sent finishes it. An X-Wing pairing
    // is completed by handleConfirm() instead, and has 10 seconds to get there.
    if (!isXWing(accept->suite)) {
        co_await completePairing(device, std::move(channel), std::move(server));
        co_return;
    }
    watchConfirmation(device);
}

QCoro::Task<void> PairingCenter::handleConfirm(PairingMessage message, link::Envelope envelope,
                                               std::shared_ptr<transport::PairingChannel> channel,
                                               QPointer<transport::SessionServer> server)
{
    const DeviceID device = envelope.sender;
    switch (m_pairingService.handleConfirm(message, envelope)) {
    case networking::PairingService::ConfirmOutcome::confirmed:
        co_await completePairing(device, std::move(channel), std::move(server));
        break;
    case networking::PairingService::ConfirmOutcome::mismatch:
        // A verified confirm of another transcript: the pairing was tampered with.
        m_trust.remove(device);
        showStatus(kDowngradeStatus.toString());
        break;
    case networking::PairingService::ConfirmOutcome::ignored:
        // Unsigned, forged, late or repeated: it proves nothing and changes nothing.
        qCInfo(lcRuntime).noquote() << u"pairing: ignored a confirm naming " + device.description();
        break;
    }
}

QCoro::Task<void> PairingCenter::completePairing(DeviceID device, std::shared_ptr<transport::PairingChannel> channel,
                                                 QPointer<transport::SessionServer> server)
{
    const CenterRef self(this);
    qCInfo(lcRuntime).noquote() << u"pairing: paired " + peerName(m_trust, device);
    recount();
    // Saved and listed before the channel is bound, so that the pairing is already on record when
    // the device's connection comes to life.
    co_await persistTrustedPeers();
    if (!self)
        co_return;
    co_await refreshPairedDevices();
    if (!self)
        co_return;
    // Its numbering starts afresh without reopening what it sent before.
    if (server) {
        // Before bind(), since the device's new low numbers would otherwise be measured against
        // its old history. The server may have gone during the waits above; then there is no
        // history to clear.
        co_await server->forgetReplayHistory(device);
        if (!self)
            co_return;
    }
    // Binding tells the runtime the device connected, which sends its catch-up.
    if (channel) {
        const bool bound = co_await channel->bind(device);
        if (!self)
            co_return;
        // Not a failed pairing: the device stays trusted and saved, and pairingCompleted is still
        // emitted.
        if (!bound)
            qCInfo(lcRuntime).noquote() << u"pairing: " + peerName(m_trust, device)
                                               + u" closed its connection before it was bound";
    }
    // A connected slot may destroy the centre, which is why `self` is tested once more after the
    // signal.
    Q_EMIT pairingCompleted(device);
    // The new device's key goes into the uplink's next client.
    if (self)
        startRelayUplink();
}

void PairingCenter::watchConfirmation(DeviceID device)
{
    // Finished timers are cleared here and not from their own callback, where a timer would be
    // destroyed while still running it. A list keeps the running timers at their addresses as
    // others come and go.
    m_watches.remove_if([](const async::ClockTimer& watch) { return !watch.isActive(); });
    m_watches.emplace_back(m_deps.clock);
    m_watches.back().start(kConfirmationWindow, [this, device] { expireUnconfirmedPairing(device); });
}

qsizetype PairingCenter::pendingConfirmationWatches() const
{
    // Timers that have fired stay in the list until the next watchConfirmation(), so its size
    // would be too high.
    return std::count_if(m_watches.begin(), m_watches.end(),
                         [](const async::ClockTimer& watch) { return watch.isActive(); });
}

void PairingCenter::expireUnconfirmedPairing(DeviceID device)
{
    const std::optional<PairingPeer> peer = m_trust.peer(device);
    // The watch is not cancelled when a confirm arrives, so it has to look at the peer again: it
    // may be gone, paired anew under a classic suite, or already confirmed. In each of these cases
    // it is left alone.
    if (!peer || !isXWing(peer->negotiatedSuite) || peer->confirmedAt)
        return;
    // `peer` is a copy, so its name can still be shown after the removal.
    m_trust.remove(device);
    showStatus(u"Pairing with " + loggable(peer->name) + u" timed out before confirmation");
}

} // namespace quillmar::runtime

#include "moc_PairingCenter.cpp"
