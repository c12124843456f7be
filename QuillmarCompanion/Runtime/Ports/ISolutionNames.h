#pragma once
// The name a solution is shown under: its catalog name, else one derived from its id.
// `KnowledgeService` owns it. Main thread only.

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class ISolutionNames {
public:
    virtual ~ISolutionNames() = default;
    [[nodiscard]] virtual QCoro::Task<QString> solutionDisplayName(QString solutionID) = 0;
};

} // namespace quillmar::runtime
