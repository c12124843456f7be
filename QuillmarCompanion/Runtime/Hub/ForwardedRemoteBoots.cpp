/*
 * Reads and clears pending sandbox names through a weakly held service, which may be null from the
 * start.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedRemoteBoots.h"

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

namespace quillmar::runtime {

ForwardedRemoteBoots::ForwardedRemoteBoots(SandboxService* sandbox, std::shared_ptr<IRemoteBoots> remote)
    : m_sandbox(sandbox), m_remote(std::move(remote))
{
}

QHash<QString, sandbox::ContainerEngine> ForwardedRemoteBoots::pendingSandboxNames() const
{
    return m_sandbox ? m_sandbox->pendingSandboxNames() : QHash<QString, sandbox::ContainerEngine>();
}

void ForwardedRemoteBoots::removePendingSandboxName(const QString& name)
{
    // The result is dropped on purpose, as this interface has no way to report it.
    if (m_sandbox)
        (void)m_sandbox->abandonPendingBox(name);
}

} // namespace quillmar::runtime
