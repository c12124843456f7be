/*
 * Supplies inert owners whose coroutines finish without suspending and answer with nothing.
 * `giveHostOwners` puts three of them into an environment, and `composeHosted` does so just before
 * composing. `NoCrewWaiters` is not among them; a test passes it in itself.
 */
#include "HostOwnerFakes.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime::tests {

QCoro::Task<std::optional<link::PayloadSealer>> NoPairingCentre::sealer(DeviceID)
{
    co_return std::nullopt;
}

QCoro::Task<void> NoPairingCentre::addTrustedPeer(networking::PairingPeer)
{
    co_return;
}

QCoro::Task<void> NoPairingCentre::relayBroadcast(Payload)
{
    co_return;
}

QCoro::Task<void> QuietStartupDevices::restoreTrustedPeers()
{
    co_return;
}

QCoro::Task<std::shared_ptr<ITransportIdentity>> QuietStartupDevices::loadTransportIdentity(QString)
{
    // A null pointer stands for having no identity.
    co_return std::shared_ptr<ITransportIdentity>();
}

QCoro::Task<QMap<QString, QString>> NoStoredKeys::byokEnvironment()
{
    co_return {};
}

QCoro::Task<QSet<QString>> NoStoredKeys::storedBYOKNames()
{
    co_return {};
}

QCoro::Task<std::optional<QString>> NoStoredKeys::byokSecret(QString)
{
    co_return std::nullopt;
}

QCoro::Task<VaultWrite> NoStoredKeys::setBYOKSecret(QString, QString)
{
    // Reports failure along with a message, and neither argument is kept, so a later `byokSecret`
    // still finds nothing.
    co_return VaultWrite{false, QStringLiteral("No keyring is kept in this run, so the key wasn\u2019t stored.")};
}

QCoro::Task<std::optional<QString>> NoStoredKeys::validAccessToken(QString)
{
    co_return std::nullopt;
}

QCoro::Task<bool> NoCrewWaiters::resumeApprovalWaiter(ApprovalDecision)
{
    co_return false;
}

void giveHostOwners(Environment& environment)
{
    // Each slot is tested on its own, so an owner the test set beforehand stays and only the empty
    // ones are filled.
    if (!environment.pairing)
        environment.pairing = std::make_shared<NoPairingCentre>();
    if (!environment.startup.owners.devices)
        environment.startup.owners.devices = std::make_shared<QuietStartupDevices>();
    if (!environment.credentialVault)
        environment.credentialVault = std::make_shared<NoStoredKeys>();
}

std::unique_ptr<CompanionRuntime> composeHosted(Environment&& environment)
{
    // Has to come first, because the next step moves the environment away.
    giveHostOwners(environment);
    return composeRuntime(std::move(environment));
}

} // namespace quillmar::runtime::tests
