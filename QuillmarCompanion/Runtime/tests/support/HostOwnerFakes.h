#pragma once
// What the program gives the runtime from outside it, as a test that pairs no phone gives it:
// a pairing centre with no identity, no paired device and nothing to seal or relay, device
// steps of the start-up that restore no peer, load no QUIC identity (so the link is WebSocket
// only) and start no relay uplink, and a vault with no stored key. None touches a keyring.
// `giveHostOwners` fills in those an environment leaves empty, `composeHosted` composes with
// them.

#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <memory>

namespace quillmar::runtime::tests {

class NoPairingCentre final : public IPairingCentre {
public:
    std::optional<networking::CompanionIdentity> identity() const override { return std::nullopt; }
    // No paired device; a peer added is not kept.
    std::optional<networking::PairingPeer> trustedPeer(const DeviceID&) const override { return std::nullopt; }
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) override;
    QSet<DeviceID> locallyConnected() const override { return {}; }
    QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID device) override;
    QCoro::Task<void> relayBroadcast(Payload payload) override;
    void installHooks(PairingHooks) override {}
};

class QuietStartupDevices final : public IStartupDevices {
public:
    void installHooks() override {}
    QCoro::Task<void> restoreTrustedPeers() override;
    QCoro::Task<std::shared_ptr<ITransportIdentity>> loadTransportIdentity(QString name) override;
    void startRelayUplink() override {}
};

// No stored keys: agent processes get the host environment and the caller's entries; no MCP
// sign-in, so no access token; every save is refused.
class NoStoredKeys final : public ICredentialVault {
public:
    QCoro::Task<QMap<QString, QString>> byokEnvironment() override;
    QCoro::Task<QSet<QString>> storedBYOKNames() override;
    QCoro::Task<std::optional<QString>> byokSecret(QString name) override;
    QCoro::Task<VaultWrite> setBYOKSecret(QString value, QString name) override;
    QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) override;
};

// The approval waiters of crews a test gives of its own: none holds a waiter.
class NoCrewWaiters final : public IApprovalWaiters {
public:
    QCoro::Task<bool> resumeApprovalWaiter(ApprovalDecision decision) override;
};

// Gives the environment the pairing centre, start-up device steps and vault above where it has
// none.
void giveHostOwners(Environment& environment);

// `composeRuntime` over the environment, given those first.
[[nodiscard]] std::unique_ptr<CompanionRuntime> composeHosted(Environment&& environment);

} // namespace quillmar::runtime::tests
