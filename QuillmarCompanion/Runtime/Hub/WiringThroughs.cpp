#include "QuillmarCompanion/Runtime/Hub/WiringThroughs.h"

namespace quillmar::runtime {

QCoro::Task<std::optional<QString>> vaultSecret(std::weak_ptr<ICredentialVault> vault, QString name)
{
    const std::shared_ptr<ICredentialVault> held = vault.lock();
    if (!held)
        co_return std::nullopt;
    co_return co_await held->byokSecret(std::move(name));
}

} // namespace quillmar::runtime
