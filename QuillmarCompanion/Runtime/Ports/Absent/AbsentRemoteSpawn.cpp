#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentRemoteSpawn.h"

namespace quillmar::runtime {

AbsentRemoteSpawn::AbsentRemoteSpawn()
    : m_notice(QStringLiteral("spawn"), QStringLiteral("remote worker not started"), QStringLiteral("the remote starts"))
{
}

QCoro::Task<bool> AbsentRemoteSpawn::spawnRecipeOnHost(HostRecipeSpawn)
{
    m_notice.note();
    co_return false;
}

QCoro::Task<bool> AbsentRemoteSpawn::spawnRemoteWorker(HostTaskSpawn)
{
    m_notice.note();
    co_return false;
}

} // namespace quillmar::runtime
