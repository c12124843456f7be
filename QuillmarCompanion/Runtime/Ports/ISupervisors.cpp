#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

namespace quillmar::runtime {

// The default starts are coroutines over the start result: defined here, their task's
// storage is built once and not in every source that sees the port.

QCoro::Task<SupervisedStart> ISupervisors::startSupervisorOnThisMac(QString workerName)
{
    Q_UNUSED(workerName);
    co_return HandoverFailure{kNoSupervisors.toString()};
}

QCoro::Task<SupervisedStart> ISupervisors::startSupervisorOnBox(QString workerName, RemoteHost host, QString hostLabel,
                                                                QString serverHost)
{
    Q_UNUSED(workerName);
    Q_UNUSED(host);
    Q_UNUSED(hostLabel);
    Q_UNUSED(serverHost);
    co_return HandoverFailure{kNoSupervisors.toString()};
}

QCoro::Task<std::optional<SpawnIdentity>> ISupervisors::mintSpawnIdentity(QString workerName, QString relayToken)
{
    Q_UNUSED(workerName);
    Q_UNUSED(relayToken);
    co_return std::nullopt;
}

} // namespace quillmar::runtime
