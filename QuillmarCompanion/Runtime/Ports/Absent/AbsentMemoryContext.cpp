#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentMemoryContext.h"

namespace quillmar::runtime {

AbsentMemoryContext::AbsentMemoryContext()
    : m_notice(QStringLiteral("memory"), QStringLiteral("no memory text, solutions named by their ids"),
               QStringLiteral("solution knowledge"))
{
}

QCoro::Task<std::optional<QString>> AbsentMemoryContext::workerMemoryContext(std::optional<QString>,
                                                                             std::optional<WorkSessionID>)
{
    m_notice.note();
    co_return std::nullopt;
}

QCoro::Task<QList<QPair<QString, QString>>> AbsentMemoryContext::solutionDisplayNames(QStringList ids)
{
    m_notice.note();
    QList<QPair<QString, QString>> named;
    named.reserve(ids.size());
    for (const QString& id : ids)
        named.append({id, id});
    co_return named;
}

} // namespace quillmar::runtime
