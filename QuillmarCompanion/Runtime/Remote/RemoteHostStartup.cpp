#include "QuillmarCompanion/Runtime/Remote/RemoteHostStartup.h"

#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"

#include "adapters/Remote/VPSRuntimeProvider.h"

namespace quillmar::runtime {

RemoteHostStartup::RemoteHostStartup(std::function<void()> installDiagnosis, std::function<void()> sealOpenDoors,
                                     QString tunnelFolder)
    : m_installDiagnosis(std::move(installDiagnosis))
    , m_sealOpenDoors(std::move(sealOpenDoors))
    , m_tunnelFolder(tunnelFolder.isEmpty() ? remote::VPSRuntimeProvider::defaultControlDirectory()
                                            : std::move(tunnelFolder))
{
}

void RemoteHostStartup::giveFailureDiagnosis()
{
    if (m_installDiagnosis)
        m_installDiagnosis();
}

void RemoteHostStartup::sweepStagedSSHKeys(Date now)
{
    SpawnKeys::sweepStagedSpawnKeys(now);
    if (m_sealOpenDoors)
        m_sealOpenDoors();
}

QCoro::Task<void> RemoteHostStartup::closeTunnels()
{
    co_await remote::VPSRuntimeProvider::closeEveryTunnel(m_tunnelFolder, process::CommandRunner::live(),
                                                          QStringLiteral("/usr/bin/ssh"));
}

} // namespace quillmar::runtime
