#pragma once
// What a test gives a composed hub for its supervised workers: a pairing centre with this
// computer's identity, a relay URL and token, and the paired devices it names (recording the
// peers the hub adds), and the hub's supervisors' port made again over a build context of the
// test's.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/HubSupervisors.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "protocol/Messages/Payload.h"

#include <QHash>

#include <utility>

namespace quillmar::runtime::tests {

// A pairing centre that has this computer's identity, and a relay URL and token when given.
class IdentifiedPairing final : public IPairingCentre {
public:
    IdentifiedPairing(networking::CompanionIdentity identity, std::optional<QUrl> relay, QString token)
        : relay(std::move(relay)), token(std::move(token)), m_identity(std::move(identity))
    {
    }
    std::optional<networking::CompanionIdentity> identity() const override { return m_identity; }
    // No paired device; a peer added is not kept (the hub's trust is the test's `KnownPeers`).
    std::optional<networking::PairingPeer> trustedPeer(const DeviceID&) const override { return std::nullopt; }
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer) override { co_return; }
    QSet<DeviceID> locallyConnected() const override { return {}; }
    QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID) override { co_return std::nullopt; }
    QCoro::Task<void> relayBroadcast(Payload) override { co_return; }
    void installHooks(PairingHooks) override {}
    QCoro::Task<QString> relayToken() override { co_return std::as_const(token); }
    std::optional<QUrl> relayURL() const override { return relay; }

    std::optional<QUrl> relay;
    QString token;

private:
    networking::CompanionIdentity m_identity;
};

// The paired devices a test names, and the peers the hub adds.
class KnownPeers final : public IPeerTrust {
public:
    explicit KnownPeers(QUuid machine) : m_machine(machine) {}
    std::optional<QUuid> machineID() const override { return m_machine; }
    std::optional<networking::PairingPeer> trustedPeer(DeviceID device) const override
    {
        const auto found = peers.constFind(device);
        return found == peers.cend() ? std::nullopt : std::optional(*found);
    }
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) override
    {
        added.append(peer);
        co_return;
    }
    void pair(const QUuid& device, const QString& name)
    {
        networking::PairingPeer peer;
        peer.deviceID = DeviceID(device);
        peer.name = name;
        peer.signingKey = QByteArray(32, 's');
        peer.agreementKey = QByteArray(32, 'a');
        peers.insert(peer.deviceID, peer);
    }

    QHash<DeviceID, networking::PairingPeer> peers;
    QList<networking::PairingPeer> added;

private:
    QUuid m_machine;
};

// The started hub's supervisors over its adoption centre, with `buildContext` in place of the
// search for the supervisor's build context.
inline std::shared_ptr<HubSupervisors> supervisorsOverContext(CompanionRuntime& hub,
                                                              std::shared_ptr<IPairingCentre> pairing,
                                                              std::shared_ptr<IPeerTrust> trust, const Clock& clock,
                                                              std::optional<QString> buildContext)
{
    return HubSupervisors::make(HubSupervisors::Deps{
        .adoption = std::dynamic_pointer_cast<WorkerAdoptionBinding>(hub.gateways().ingressPorts().adoption.shared()),
        .pairing = std::move(pairing),
        .trust = std::move(trust),
        .supervisors = &hub.supervisors(),
        .stores = &hub.stores(),
        .fleet = &hub.fleet(),
        .hosts = hub.supervisorHosts(),
        .status = &hub.status(),
        .images = &hub.remoteImages(),
        .remote = &hub.remoteCloud(),
        .runner = std::nullopt,
        .buildContext = std::move(buildContext),
        .listHeldElsewhere = nullptr,
        .clock = &clock,
    });
}

} // namespace quillmar::runtime::tests
