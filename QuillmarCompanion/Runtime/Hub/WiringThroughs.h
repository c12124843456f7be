#pragma once
// Small calls the hub's wiring makes through an owner it holds weakly: each does nothing, or
// answers none, once the owner is gone.

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"

#include "protocol/Messages/PayloadFwd.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace quillmar::runtime {

class DeviceLinkService;

// A payload for every paired device while the device link lives.
QCoro::Task<void> broadcastThrough(QPointer<DeviceLinkService> devices, Payload payload);

// A source credential from the vault, while it lives.
QCoro::Task<std::optional<QString>> vaultSecret(std::weak_ptr<ICredentialVault> vault, QString name);

} // namespace quillmar::runtime
