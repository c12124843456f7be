#pragma once
// The device link's steps of the start-up. Step 14 loads the QUIC listener's TLS identity
// from the keychain, making one on the first start; a keychain that cannot be read leaves
// the link WebSocket only for this run, with a storage warning, and the stored item as it
// was. The trusted devices are restored into the pairing centre, whose hooks the runtime
// installs when it is composed, and the relay uplink is the centre's.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "QuillmarNetworking/Transport/TransportIdentity.h"

#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class IStatusSink;
class PairingCenter;

// The identity the session server's QUIC listener presents.
class StoredTransportIdentity final : public ITransportIdentity {
public:
    explicit StoredTransportIdentity(transport::TransportIdentity identity) : m_identity(std::move(identity)) {}
    [[nodiscard]] const transport::TransportIdentity& identity() const { return m_identity; }

private:
    transport::TransportIdentity m_identity;
};

class DeviceStartup final : public IStartupDevices {
public:
    static constexpr const char* kUnstoredWarning =
        "The QUIC identity could not be saved in the keyring: phones paired now must pair again after a restart.";

    struct Deps {
        const Clock& clock;
        // The keychain service the identity is kept under.
        QString keychainService = QString::fromLatin1(transport::TransportIdentityStore::kService);
    };
    explicit DeviceStartup(Deps deps);

    // Where storage warnings go (the runtime's status, made after this owner); none drops them.
    void setStatus(IStatusSink* status) { m_status = status; }
    // The pairing centre the trusted devices are restored into; none: no devices to restore
    // and no relay uplink.
    void setPairing(std::shared_ptr<PairingCenter> pairing) { m_pairing = std::move(pairing); }

    void installHooks() override;
    QCoro::Task<void> restoreTrustedPeers() override;
    // The stored identity, or a new one with `name` as its common name. Throws
    // `TransportIdentityFailure` when the keychain cannot be read.
    QCoro::Task<std::shared_ptr<ITransportIdentity>> loadTransportIdentity(QString name) override;
    void startRelayUplink() override;

private:
    Deps m_deps;
    IStatusSink* m_status = nullptr;
    transport::TransportIdentityStore m_store;
    std::shared_ptr<PairingCenter> m_pairing;
};

} // namespace quillmar::runtime
