#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"

namespace quillmar::runtime {

// The answer of a centre that has no relay token. A coroutine: defined here, its task's
// storage is built once and not in every source that sees the port.
QCoro::Task<QString> IPairingCentre::relayToken()
{
    co_return QString();
}

QCoro::Task<QList<SupervisorPeer>> IPairingCentre::supervisorPeers()
{
    co_return QList<SupervisorPeer>{};
}

QCoro::Task<std::optional<QByteArray>> IPairingCentre::accountRootSigningKey()
{
    co_return std::nullopt;
}

} // namespace quillmar::runtime
