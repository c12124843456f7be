#include "QuillmarCompanion/Runtime/Remote/RemoteHostStartup.h"

#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"

namespace quillmar::runtime {

RemoteHostStartup::RemoteHostStartup(std::function<void()> installDiagnosis, std::function<void()> sealOpenDoors)
    : m_installDiagnosis(std::move(installDiagnosis)), m_sealOpenDoors(std::move(sealOpenDoors))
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

} // namespace quillmar::runtime
