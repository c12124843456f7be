#include "QuillmarCompanion/Runtime/Hub/WiringThroughs.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

// A payload for every paired device while the device link lives.
QCoro::Task<void> broadcastThrough(QPointer<DeviceLinkService> devices, Payload payload)
{
    if (devices)
        co_await devices->broadcast(std::move(payload));
}

QCoro::Task<std::optional<QString>> vaultSecret(std::weak_ptr<ICredentialVault> vault, QString name)
{
    const std::shared_ptr<ICredentialVault> held = vault.lock();
    if (!held)
        co_return std::nullopt;
    co_return co_await held->byokSecret(std::move(name));
}

} // namespace quillmar::runtime
