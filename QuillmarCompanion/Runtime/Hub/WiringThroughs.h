#pragma once
// Small calls the hub's wiring makes through an owner it holds weakly: each does nothing, or
// answers none, once the owner is gone.

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <memory>
#include <optional>

namespace quillmar::runtime {

// A source credential from the vault, while it lives.
QCoro::Task<std::optional<QString>> vaultSecret(std::weak_ptr<ICredentialVault> vault, QString name);

} // namespace quillmar::runtime
