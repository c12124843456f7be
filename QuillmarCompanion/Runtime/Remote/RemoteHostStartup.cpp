#include "QuillmarCompanion/Runtime/Remote/RemoteHostStartup.h"

#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentStartupOwners.h"

namespace quillmar::runtime {

RemoteHostStartup::RemoteHostStartup() : m_standIn(std::make_shared<AbsentStartupOwners>()) {}

void RemoteHostStartup::giveFailureDiagnosis()
{
    m_standIn->giveFailureDiagnosis();
}

void RemoteHostStartup::sweepStagedSSHKeys(Date now)
{
    SpawnKeys::sweepStagedSpawnKeys(now);
}

} // namespace quillmar::runtime
