#pragma once
// The pairing centre of a hub composed without one (the program gives its own; tests that pair
// no phone leave it out). It logs its absence once on first use and answers as the link treats
// a missing owner: no identity, no phone on the local network, no sealer, nothing relayed.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"

namespace quillmar::runtime {

class AbsentPairingCentre final : public IPairingCentre {
public:
    AbsentPairingCentre();
    std::optional<networking::CompanionIdentity> identity() const override { return std::nullopt; }
    QSet<DeviceID> locallyConnected() const override { return {}; }
    QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID device) override;
    QCoro::Task<void> relayBroadcast(Payload payload) override;
    void installHooks(PairingHooks) override {}

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
