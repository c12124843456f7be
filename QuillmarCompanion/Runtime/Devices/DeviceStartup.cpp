/*
 * Passes the trusted-device restore and the relay uplink on to the pairing centre, and loads the
 * TLS identity through a store of its own. The status sink and the centre are set after
 * construction, so the steps that use them check for null and carry on without them.
 */
#include "QuillmarCompanion/Runtime/Devices/DeviceStartup.h"

#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusSink.h"

#include "protocol/Link/Envelope.h"

namespace quillmar::runtime {

DeviceStartup::DeviceStartup(Deps deps)
    : m_deps(std::move(deps)), m_store(m_deps.clock, m_deps.keychainService)
{
}

void DeviceStartup::installHooks()
{
    // The pairing centre got its hooks when the runtime was composed.
}

QCoro::Task<void> DeviceStartup::restoreTrustedPeers()
{
    // The local copy keeps the centre alive across the suspension, even if setPairing replaces the
    // member meanwhile.
    if (const std::shared_ptr<PairingCenter> pairing = m_pairing)
        co_await pairing->restoreTrustedPeers();
}

QCoro::Task<std::shared_ptr<ITransportIdentity>> DeviceStartup::loadTransportIdentity(QString name)
{
    try {
        transport::TransportIdentity identity =
            co_await m_store.loadOrCreate(QString::fromLatin1(transport::TransportIdentityStore::kDefaultTag), name);
        // An identity that could not be saved is still returned and serves this run; the warning
        // is the only sign of it.
        if (!identity.stored && m_status)
            m_status->addStorageWarning(QString::fromLatin1(kUnstoredWarning));
        co_return std::make_shared<StoredTransportIdentity>(std::move(identity));
    } catch (const transport::TransportIdentityFailure& failure) {
        if (failure.code() == transport::TransportIdentityFailureCode::identityUnavailable ||
            failure.code() == transport::TransportIdentityFailureCode::keychain) {
            if (m_status)
                m_status->addStorageWarning(QString::fromLatin1(transport::TransportIdentityStore::kReadWarning));
        }
        // Failures with other codes reach the caller too, just without a storage warning.
        throw;
    }
}

void DeviceStartup::startRelayUplink()
{
    if (m_pairing)
        m_pairing->startRelayUplink();
}

} // namespace quillmar::runtime
