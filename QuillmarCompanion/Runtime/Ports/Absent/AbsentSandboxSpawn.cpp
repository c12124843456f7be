#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentSandboxSpawn.h"

namespace quillmar::runtime {

AbsentSandboxSpawn::AbsentSandboxSpawn(std::function<void(const QString&)> status)
    : m_status(std::move(status)),
      m_notice(QStringLiteral("spawn"), QStringLiteral("container worker not started"),
               QStringLiteral("the sandboxed workers"))
{
}

QCoro::Task<bool> AbsentSandboxSpawn::spawnSandboxedWorker(SandboxedSpawn spawn)
{
    m_notice.note();
    if (m_status)
        m_status(u"Couldn't start " + spawn.name + u": container workers are not available in this build.");
    co_return false;
}

} // namespace quillmar::runtime
