#include "QuillmarCompanion/Runtime/Remote/RemoteHostStartup.h"

#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"

#include "adapters/Remote/VPSRuntimeProvider.h"
#include "models/Foundation/Paths.h"

namespace quillmar::runtime {

RemoteHostStartup::RemoteHostStartup(std::function<void()> installDiagnosis, std::function<void()> sealOpenDoors,
                                     QString tunnelFolder)
    : m_installDiagnosis(std::move(installDiagnosis))
    , m_sealOpenDoors(std::move(sealOpenDoors))
    , m_tunnelFolder(std::move(tunnelFolder))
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
    QString folder = m_tunnelFolder;
    if (folder.isEmpty()) {
        // Without the private temporary folder there is no tunnel, and none is made here.
        if (!paths::privateTemporaryFolderExists())
            co_return;
        try {
            folder = remote::VPSRuntimeProvider::defaultControlDirectory();
        } catch (const std::exception&) {
            co_return;
        }
    }
    co_await remote::VPSRuntimeProvider::closeEveryTunnel(folder, process::CommandRunner::live(),
                                                          QStringLiteral("/usr/bin/ssh"));
}

} // namespace quillmar::runtime
