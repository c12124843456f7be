#pragma once
// What a case's workers may read of memory: the notebook text of a session and solution, and
// the names the user knows solutions by.

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

class IMemoryContext {
public:
    virtual ~IMemoryContext() = default;
    // The memory text for the session and its solution (with the solutions it also knows);
    // none when there is nothing to read.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> workerMemoryContext(
        std::optional<QString> solutionID, std::optional<WorkSessionID> sessionID) = 0;
    // (id, display name) for each id, in the order given.
    [[nodiscard]] virtual QCoro::Task<QList<QPair<QString, QString>>> solutionDisplayNames(QStringList ids) = 0;
};

} // namespace quillmar::runtime
