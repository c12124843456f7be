#pragma once
// The boots the expiry of a pending spawn reads: the sandboxed ones from the sandbox service
// while it lives, the remote ones (names, progress, tunnel ports, cloud boxes) from `remote`.

#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class SandboxService;

class ForwardedRemoteBoots final : public IRemoteBoots {
public:
    ForwardedRemoteBoots(SandboxService* sandbox, std::shared_ptr<IRemoteBoots> remote);

    QHash<QString, sandbox::ContainerEngine> pendingSandboxNames() const override;
    void removePendingSandboxName(const QString& name) override;

    QSet<QString> pendingRemoteNames() const override { return m_remote->pendingRemoteNames(); }
    QHash<QString, RemoteBootProgress> remoteBootsByName() const override { return m_remote->remoteBootsByName(); }
    QHash<QString, int> remoteTunnelPorts() const override { return m_remote->remoteTunnelPorts(); }
    void removePendingRemoteName(const QString& name) override { m_remote->removePendingRemoteName(name); }
    void removeRemoteTunnelPort(const QString& name) override { m_remote->removeRemoteTunnelPort(name); }
    void removeRemoteBoot(const QString& name) override { m_remote->removeRemoteBoot(name); }
    std::optional<PendingCloudInstance> takePendingCloudInstance(const QString& name) override
    {
        return m_remote->takePendingCloudInstance(name);
    }

private:
    QPointer<SandboxService> m_sandbox;
    std::shared_ptr<IRemoteBoots> m_remote;
};

} // namespace quillmar::runtime
