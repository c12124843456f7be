#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentSpawnStaging.h"

namespace quillmar::runtime {

AbsentCurationMemory::AbsentCurationMemory()
    : m_notice(QStringLiteral("memory"), QStringLiteral("no memory text for workers"),
               QStringLiteral("knowledge curation"))
{
}

QCoro::Task<std::optional<QString>> AbsentCurationMemory::memoryContext(QList<MemoryScope>)
{
    m_notice.note();
    co_return std::nullopt;
}

} // namespace quillmar::runtime
