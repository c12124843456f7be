#pragma once
// The pairing centre: this Mac's companion identity, the trust store of paired devices and
// the pairing service over it. It keeps the list of paired devices the views show, saves the
// trusted devices in the keychain ("companion.peers") and restores them at start, unpairs on
// request, follows which devices hold a local connection, publishes the pairing link and
// drives the handshake that arrives on the local link, and picks each device's sealer.
// Main thread only; every observable field announces its changes, an equal write stays silent.
//
// Storage: a keychain that cannot be read (other than "no such item") restores nothing and
// blocks every save for the rest of the run, since a save would erase the stored devices; an
// item (or array entry) that does not decode is copied to "companion.peers.unreadable" before
// a save replaces it. Both, and a failed write, are logged and shown as storage warnings.
//
// The pairing link holds a one-time token and the relay token: it is never logged. Device
// names in log lines are cut and escaped.
//
// The relay uplink (PairingCenterRelay.cpp): one client at a time in the relay room of this
// Mac's relay token, a new one 3 s (on the injected clock) after every loss until the uplink
// is restarted or stopped. Only trusted devices' keys are registered with it, and every client
// checks replays with the link's guard and its marks file, so an envelope seen before a drop
// or a restart stays refused. Sealed payloads open only under the suite the device pinned;
// pairing frames never come in this way (pairing is local), and payloads that carry secrets
// are refused unless sealed. A plain "ws" relay must be on this computer. The relay token is
// logged as its first 8 characters only.

#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarNetworking/Pairing/CompanionIdentity.h"
#include "QuillmarNetworking/Pairing/PairingService.h"
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"

#include "protocol/Messages/PairingMessage.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <tuple>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::link {
class ReplayGuard;
}

namespace quillmar::relay {
class RelayClient;
}

namespace quillmar::transport {
class PairingChannel;
class ReplayMarksFile;
class SessionServer;
} // namespace quillmar::transport

namespace quillmar::runtime {

class IStatusSink;

class PairingCenter final : public QObject, public IPairingCentre {
    Q_OBJECT
public:
    struct PairedDevice {
        DeviceID id;
        QString name;
        Date pairedAt;
        bool isConnected = false;

        friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
    };

    struct Deps {
        networking::CompanionIdentity identity;
        const Clock& clock;
        // Where storage warnings go; none drops them.
        IStatusSink* status = nullptr;
        // The keychain service of "companion.peers".
        QString keychainService;
        // This Mac's relay token: read one call at a time, then kept for the run (a failed,
        // empty read is tried again).
        std::function<QCoro::Task<QString>()> relayToken;
        // The process's host name.
        std::function<QString()> hostName;
        // The address a phone on the local network reaches the server at when its name is not
        // advertised; none: this computer's first IPv4 address on an interface that is up,
        // else 127.0.0.1.
        std::function<QString()> listeningAddress = {};
        // Where "companion.relayURL" is kept; none: the address starts empty and is not kept.
        UserDefaults* defaults = nullptr;
        // The link's replay guard and its marks file, shared with the local link; none: a guard
        // of this centre's own, kept in memory.
        std::shared_ptr<link::ReplayGuard> replayGuard = nullptr;
        std::shared_ptr<transport::ReplayMarksFile> replayMarks = nullptr;
    };

    static constexpr QStringView kPeersAccount = u"companion.peers";
    static constexpr QStringView kRelayURLKey = u"companion.relayURL";
    static constexpr std::chrono::seconds kRelayRetryDelay{3};
    static constexpr double kRelayTimeToLive = 300;
    static constexpr QStringView kUnreadablePeersAccount = u"companion.peers.unreadable";
    static constexpr std::chrono::seconds kConfirmationWindow{10};
    static constexpr QStringView kNotReadyStatus = u"Server not ready yet \u2014 try again in a moment";
    static constexpr QStringView kUnpairedStatus = u"Unpaired the device \u2014 it must scan the QR to reconnect.";
    static constexpr QStringView kDowngradeStatus = u"Pairing confirmation failed \u2014 possible downgrade attempt";
    static constexpr QStringView kReadWarning =
        u"Paired devices could not be read from the keyring: none were restored, and pairings made now are not saved "
        u"until the next start.";
    static constexpr QStringView kWriteWarning =
        u"Paired devices could not be saved in the keyring: the last pairing change will not survive a restart.";

    explicit PairingCenter(Deps deps, QObject* parent = nullptr);
    ~PairingCenter() override;

    // Where storage warnings go (the runtime's status, made after this centre).
    void setStatus(IStatusSink* status) { m_deps.status = status; }

    // IPairingCentre.
    [[nodiscard]] std::optional<networking::CompanionIdentity> identity() const override { return m_deps.identity; }
    [[nodiscard]] std::optional<QString> pairedDeviceName(const DeviceID& device) const override;
    [[nodiscard]] QStringList pairedDeviceNames() const override;
    [[nodiscard]] QSet<DeviceID> locallyConnected() const override { return m_locallyConnected.get(); }
    [[nodiscard]] QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID device) override;
    // Sends the payload, sealed for each, to every trusted device not connected locally,
    // through the client of the moment; a device that cannot be reached is skipped.
    [[nodiscard]] QCoro::Task<void> relayBroadcast(Payload payload) override;
    // A relay client of this moment and the hooks to make its envelopes.
    [[nodiscard]] bool relaysBroadcasts() const override;
    void installHooks(PairingHooks hooks) override;
    [[nodiscard]] QCoro::Task<QString> relayToken() override { return m_deps.relayToken(); }
    [[nodiscard]] const PairingHooks& hooks() const { return m_hooks; }

    [[nodiscard]] networking::PairingTrustStore& trust() { return m_trust; }
    [[nodiscard]] networking::PairingService& pairingService() { return m_pairingService; }

    [[nodiscard]] int pairedDeviceCount() const { return m_pairedDeviceCount.get(); }
    [[nodiscard]] const QList<PairedDevice>& pairedDevices() const { return m_pairedDevices.get(); }
    [[nodiscard]] const std::optional<QString>& pairingPayloadJSON() const { return m_pairingPayloadJSON.get(); }
    [[nodiscard]] const std::optional<QString>& pairingPayloadURL() const { return m_pairingPayloadURL.get(); }
    void setLocallyConnected(QSet<DeviceID> devices) { m_locallyConnected.set(std::move(devices)); }

    QCoro::Task<void> restoreTrustedPeers();
    QCoro::Task<void> persistTrustedPeers();
    [[nodiscard]] std::optional<networking::PairingPeer> trustedPeer(const DeviceID& device) const override
    {
        return m_trust.peer(device);
    }
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) override;
    QCoro::Task<void> unpair(DeviceID device);
    QCoro::Task<void> refreshPairedDevices();
    void markConnected(DeviceID device);
    void markDisconnected(DeviceID device);
    // The peers handed to a supervisor: the paired devices, and this Mac with its machine id.
    [[nodiscard]] QCoro::Task<QList<SupervisorPeer>> supervisorPeers() override;
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> accountRootSigningKey() override;

    // The device's sealer with the relay token read now: X-Wing from the pairwise root key
    // when the peer agreed suite 2 or 3 and both its root key and transcript hash are
    // stored, else classic from the agreement keys; none when that cannot be built.
    [[nodiscard]] QCoro::Task<std::optional<link::PayloadSealer>> peerSealer(networking::PairingPeer peer);
    [[nodiscard]] std::optional<link::PayloadSealer> peerSealer(const networking::PairingPeer& peer,
                                                                const QString& relayToken) const;

    // Mints a one-time token and publishes the payload and the link.
    QCoro::Task<void> refreshPairingPayload();
    // The host name with one ".local" ending: the host part of the endpoint hint while the
    // server is advertised (otherwise the listening address is).
    [[nodiscard]] QString localHostName() const;
    // The host part of the endpoint hint now.
    [[nodiscard]] QString endpointHost() const;
    // A pairing frame from the local link, answered on `channel`; `server` forgets the
    // device's old numbering when a pairing completes.
    QCoro::Task<void> handlePairingMessage(PairingMessage message, link::Envelope envelope,
                                           std::shared_ptr<transport::PairingChannel> channel,
                                           QPointer<transport::SessionServer> server);

    // Confirmation watches still waiting.
    [[nodiscard]] qsizetype pendingConfirmationWatches() const;

    // The relay address as last entered. Setting it keeps it (normalised, else trimmed) and
    // restarts the uplink, even when unchanged.
    [[nodiscard]] const QString& relayURLString() const { return m_relayURLString.get(); }
    [[nodiscard]] std::optional<QUrl> relayURL() const override;
    void setRelayURLString(QString text);
    // (Re)starts the uplink: the running one is cancelled; none runs without a usable address.
    void startRelayUplink();
    // The client of the running uplink while it connects or is connected.
    [[nodiscard]] relay::RelayClient* relayClient() const { return m_relayClient.get().get(); }
    // One envelope from the relay: checked, opened and handed to the runtime with a reply
    // that goes back through `client`.
    QCoro::Task<void> handleRelayEnvelope(link::Envelope envelope, std::shared_ptr<relay::RelayClient> client);
    // Seals the payload for the device and sends it through `client`; never throws. False when
    // it was not sent.
    QCoro::Task<bool> relayReply(Payload payload, DeviceID device, std::shared_ptr<relay::RelayClient> client);

Q_SIGNALS:
    void pairedDeviceCountChanged();
    void pairedDevicesChanged();
    void pairingPayloadJSONChanged();
    void pairingPayloadURLChanged();
    void locallyConnectedChanged();
    void hooksChanged();
    void relayURLStringChanged();
    void relayClientChanged();
    // A phone finished pairing: it is trusted, saved and bound to its connection.
    void pairingCompleted(quillmar::DeviceID device);

private:
    QCoro::Task<void> handleHello(PairingMessage message, link::Envelope envelope,
                                  std::shared_ptr<transport::PairingChannel> channel,
                                  QPointer<transport::SessionServer> server);
    QCoro::Task<void> handleConfirm(PairingMessage message, link::Envelope envelope,
                                    std::shared_ptr<transport::PairingChannel> channel,
                                    QPointer<transport::SessionServer> server);
    QCoro::Task<void> completePairing(DeviceID device, std::shared_ptr<transport::PairingChannel> channel,
                                      QPointer<transport::SessionServer> server);
    void watchConfirmation(DeviceID device);
    void expireUnconfirmedPairing(DeviceID device);
    void recount();
    void showStatus(const QString& text) const;
    void warn(QStringView warning) const;
    [[nodiscard]] QList<networking::PairingPeer> decodeStoredPeers(const QByteArray& data);
    void stopRelayUplink();
    QCoro::Task<void> runRelayUplink(QUrl relayURL, QString relayToken, async::CancellationToken cancel);
    [[nodiscard]] std::shared_ptr<relay::RelayClient> makeRelayClient(const QUrl& relayURL, const QString& relayToken);
    // Seals and sends one payload to one device; false (with a debug line) when it could not.
    QCoro::Task<bool> sendSealed(Payload payload, networking::PairingPeer peer, QString relayToken, QString hint,
                                 std::shared_ptr<relay::RelayClient> client);

    Deps m_deps;
    PairingHooks m_hooks;
    networking::PairingTrustStore m_trust;
    networking::PairingService m_pairingService;
    // Set when the stored devices could not be read: a save would erase them.
    bool m_savesBlocked = false;
    // The stored item did not (wholly) decode and has no copy yet.
    std::optional<QByteArray> m_unreadableItem;
    std::list<async::ClockTimer> m_watches;
    Tracked<int> m_pairedDeviceCount;
    Tracked<QList<PairedDevice>> m_pairedDevices;
    Tracked<std::optional<QString>> m_pairingPayloadJSON;
    Tracked<std::optional<QString>> m_pairingPayloadURL;
    Tracked<QSet<DeviceID>> m_locallyConnected;
    Tracked<QString> m_relayURLString;
    Tracked<std::shared_ptr<relay::RelayClient>> m_relayClient;
    std::optional<async::CancellationSource> m_relayTask;
    // Each device's sealer with what it was derived from.
    using SealerInputs = std::tuple<QString, QByteArray, std::optional<quint16>, std::optional<QByteArray>,
                                    std::optional<QByteArray>>;
    struct CachedSealer {
        SealerInputs inputs;
        link::PayloadSealer sealer;
    };
    mutable QHash<DeviceID, CachedSealer> m_sealers;
};

} // namespace quillmar::runtime
