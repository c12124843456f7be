#pragma once
// What the expiry of a pending spawn needs of the sandbox and remote services: the workers
// whose spawn was started but which have not registered yet, the latest boot progress of
// each remote one, and the local ports of their tunnels. Main thread.

#include "adapters/Sandbox/ContainerEngine.h"

#include "models/Runtime/PendingCloudInstance.h"
#include "models/Runtime/RemoteBootProgress.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class IRemoteBoots {
public:
    virtual ~IRemoteBoots() = default;
    // Sandboxed workers booting in a local container engine, by name.
    [[nodiscard]] virtual QHash<QString, sandbox::ContainerEngine> pendingSandboxNames() const = 0;
    // Remote workers booting on a runtime host.
    [[nodiscard]] virtual QSet<QString> pendingRemoteNames() const = 0;
    [[nodiscard]] virtual QHash<QString, RemoteBootProgress> remoteBootsByName() const = 0;
    [[nodiscard]] virtual QHash<QString, int> remoteTunnelPorts() const = 0;
    // Each removal is announced by its owner; removing what is not there changes nothing.
    virtual void removePendingSandboxName(const QString& name) = 0;
    virtual void removePendingRemoteName(const QString& name) = 0;
    virtual void removeRemoteTunnelPort(const QString& name) = 0;
    // The worker has registered: its boot progress is over. Nothing for an owner that keeps none.
    virtual void removeRemoteBoot(const QString& name) { Q_UNUSED(name); }
    // Removes and answers the cloud box the worker is being started on; none when it is on none.
    virtual std::optional<PendingCloudInstance> takePendingCloudInstance(const QString& name)
    {
        Q_UNUSED(name);
        return std::nullopt;
    }
};

} // namespace quillmar::runtime
