#pragma once
// The pairing centre as far as this build has it: this Mac's identity from the keychain and
// nothing else. No device is paired, none is connected on the local network, no sealer is
// stored and there is no relay, so a relay broadcast reaches nobody. The hooks the runtime
// installs are kept for the centre that will use them.

#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"

namespace quillmar::runtime {

class IdentityPairingCentre final : public IPairingCentre {
public:
    explicit IdentityPairingCentre(networking::CompanionIdentity identity) : m_identity(std::move(identity)) {}

    std::optional<networking::CompanionIdentity> identity() const override { return m_identity; }
    QSet<DeviceID> locallyConnected() const override { return {}; }
    QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID device) override;
    QCoro::Task<void> relayBroadcast(Payload payload) override;
    void installHooks(PairingHooks hooks) override { m_hooks = std::move(hooks); }

    [[nodiscard]] const PairingHooks& hooks() const { return m_hooks; }

private:
    networking::CompanionIdentity m_identity;
    PairingHooks m_hooks;
};

} // namespace quillmar::runtime
