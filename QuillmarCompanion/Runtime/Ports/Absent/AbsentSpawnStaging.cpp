#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentSpawnStaging.h"

namespace quillmar::runtime {

AbsentKnowledgeStaging::AbsentKnowledgeStaging()
    : m_notice(QStringLiteral("staging"), QStringLiteral("no knowledge copied into boxes"),
               QStringLiteral("knowledge staging"))
{
}

bool AbsentKnowledgeStaging::shouldStage(const QStringList&, bool, bool)
{
    m_notice.note();
    return false;
}

KnowledgeStageResult AbsentKnowledgeStaging::stage(const QString&, const BoxFolder&)
{
    m_notice.note();
    return {};
}

KnowledgeRebuildResult AbsentKnowledgeStaging::stageRebuild(const QString&, const BoxFolder&, qint64)
{
    m_notice.note();
    return {};
}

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
