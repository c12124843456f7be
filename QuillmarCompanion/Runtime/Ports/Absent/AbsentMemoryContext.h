#pragma once
// The stand-in for the memory services while they are not built: no memory text, and each
// solution id as its own display name.

#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"

namespace quillmar::runtime {

class AbsentMemoryContext final : public IMemoryContext {
public:
    QCoro::Task<std::optional<QString>> workerMemoryContext(std::optional<QString> solutionID,
                                                            std::optional<WorkSessionID> sessionID) override;
    QCoro::Task<QList<QPair<QString, QString>>> solutionDisplayNames(QStringList ids) override;
};

} // namespace quillmar::runtime
