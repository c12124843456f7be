#include "QuillmarCompanion/Runtime/Remote/RemoteHostStartup.h"

#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"

namespace quillmar::runtime {

RemoteHostStartup::RemoteHostStartup(std::function<void()> installDiagnosis)
    : m_installDiagnosis(std::move(installDiagnosis))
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
}

} // namespace quillmar::runtime
