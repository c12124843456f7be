#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentSandboxSpawn.h"

namespace quillmar::runtime {

AbsentSandboxSpawn::AbsentSandboxSpawn(std::function<void(const QString&)> status)
    : m_status(std::move(status)),
      m_notice(QStringLiteral("spawn"), QStringLiteral("container worker not started"),
               QStringLiteral("the sandboxed workers"))
{
}

QCoro::Task<bool> AbsentSandboxSpawn::spawnSandboxedWorker(SandboxedSpawn)
{
    refuse();
    co_return false;
}

QCoro::Task<bool> AbsentSandboxSpawn::spawnFromRecipe(RecipeSpawn)
{
    refuse();
    co_return false;
}

void AbsentSandboxSpawn::refuse()
{
    m_notice.note();
    if (m_status)
        m_status(kUnavailable.toString());
}

} // namespace quillmar::runtime
