#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentMemoryContext.h"

namespace quillmar::runtime {

QCoro::Task<std::optional<QString>> AbsentMemoryContext::workerMemoryContext(std::optional<QString>,
                                                                             std::optional<WorkSessionID>)
{
    co_return std::nullopt;
}

QCoro::Task<QList<QPair<QString, QString>>> AbsentMemoryContext::solutionDisplayNames(QStringList ids)
{
    QList<QPair<QString, QString>> names;
    names.reserve(ids.size());
    for (const QString& id : std::as_const(ids))
        names.append({id, id});
    co_return names;
}

} // namespace quillmar::runtime
