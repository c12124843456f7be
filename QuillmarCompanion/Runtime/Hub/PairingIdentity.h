#pragma once
// This computer's device id as the phone link knows it: the pairing centre's identity, which
// the program loads before the runtime is composed. Before the centre has one, a null id,
// which owns no session. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"

#include <memory>
#include <optional>

namespace quillmar::runtime {

class PairingIdentity final : public IIdentity {
public:
    explicit PairingIdentity(std::shared_ptr<IPairingCentre> pairing) : m_pairing(std::move(pairing)) {}

    // The first id the centre gives is kept: the identity does not change while the program runs.
    DeviceID deviceID() const override;

private:
    std::shared_ptr<IPairingCentre> m_pairing;
    mutable std::optional<DeviceID> m_known;
};

} // namespace quillmar::runtime
