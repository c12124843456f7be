#pragma once
// The pairing centre as the device link uses it: this Mac's identity, the trusted devices'
// records, the devices connected on the local network, each paired device's sealer, the relay broadcast to the paired
// devices that are away, and the hooks through which the centre reaches the runtime.

#include "QuillmarCompanion/Runtime/Ports/DeviceReply.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionServer.h"

#include "QuillmarNetworking/Pairing/CompanionIdentity.h"
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Link/PayloadSealer.h"
#include "protocol/Messages/CryptoSuite.h"
#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::link {
struct Envelope;
} // namespace quillmar::link

namespace quillmar::runtime {

// What the runtime hands the pairing centre at start-up. Each hook holds the runtime weakly:
// once it is gone, `makeEnvelope` throws the cancellation error, the others answer nothing.
struct PairingHooks {
    std::function<QCoro::Task<link::Envelope>(Payload, std::optional<CryptoSuite>)> makeEnvelope;
    std::function<QCoro::Task<void>(DeviceID, std::shared_ptr<ISessionServer>)> sendSnapshot;
    std::function<QCoro::Task<std::optional<quint16>>()> refreshListeningPort;
    std::function<QCoro::Task<std::optional<QByteArray>>()> currentSPKIHash;
    // Whether the local server is advertised on the network now; none counts as not.
    std::function<bool()> isAdvertised;
    std::function<QCoro::Task<bool>()> isQUICListening;
    std::function<QCoro::Task<void>()> stopQUICListener;
    std::function<QCoro::Task<void>(DeviceID)> disconnectDevice;
    std::function<void(QString)> onStatus;
    // A verified, opened message from a paired device that came through the relay, with the
    // way back to that device.
    std::function<QCoro::Task<void>(Payload, DeviceID, DeviceReply)> onInbound;
};

class IPairingCentre {
public:
    virtual ~IPairingCentre() = default;

    // This Mac's identity; none before it is loaded.
    [[nodiscard]] virtual std::optional<networking::CompanionIdentity> identity() const = 0;
    // The name a paired device gave when it paired; none for a device not paired (any more).
    [[nodiscard]] virtual std::optional<QString> pairedDeviceName(const DeviceID&) const { return std::nullopt; }
    // The names the paired devices gave, in the order they paired; empty while none is paired.
    [[nodiscard]] virtual QStringList pairedDeviceNames() const { return {}; }
    // The stored record of a paired device; none for a device not paired.
    [[nodiscard]] virtual std::optional<networking::PairingPeer> trustedPeer(const DeviceID& device) const = 0;
    // Stores the peer (replacing any earlier record of its device), saves the trusted devices
    // and refreshes the paired-device list.
    [[nodiscard]] virtual QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) = 0;
    // The paired devices connected on the local network now.
    [[nodiscard]] virtual QSet<DeviceID> locallyConnected() const = 0;
    // The device's payload sealer; none for a device without stored keys.
    [[nodiscard]] virtual QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID device) = 0;
    // Seals the payload for every paired device not on the local network and sends it
    // through the relay, each in its own envelope from `makeEnvelope`; never throws.
    [[nodiscard]] virtual QCoro::Task<void> relayBroadcast(Payload payload) = 0;
    // Whether a relay broadcast begun now could send anything; true when that is not known.
    [[nodiscard]] virtual bool relaysBroadcasts() const { return true; }
    // Replaces the hooks.
    virtual void installHooks(PairingHooks hooks) = 0;
    // This computer's relay token, made once and kept; empty when none can be had. A secret.
    [[nodiscard]] virtual QCoro::Task<QString> relayToken();
    // The relay base URL as configured, normalised; none when no usable one is set.
    [[nodiscard]] virtual std::optional<QUrl> relayURL() const { return std::nullopt; }
    // The peers a new supervisor trusts (the paired devices and this computer), and the
    // account root's raw signing key when one is known.
    [[nodiscard]] virtual QCoro::Task<QList<SupervisorPeer>> supervisorPeers();
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> accountRootSigningKey();
};

} // namespace quillmar::runtime
