#pragma once
// Stand-in for the memory context until solution knowledge is built: no memory text, and
// every solution known by its id. Logs its absence once on first use.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"

namespace quillmar::runtime {

class AbsentMemoryContext final : public IMemoryContext {
public:
    AbsentMemoryContext();
    QCoro::Task<std::optional<QString>> workerMemoryContext(std::optional<QString> solutionID,
                                                            std::optional<WorkSessionID> sessionID) override;
    QCoro::Task<QList<QPair<QString, QString>>> solutionDisplayNames(QStringList ids) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
