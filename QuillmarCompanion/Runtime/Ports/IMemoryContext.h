#pragma once
// The curated memory a worker starts with, and the display names of solutions, as the
// knowledge and memory services give them. Main thread.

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
    // The memory text for the session and solution; none when there is none.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> workerMemoryContext(
        std::optional<QString> solutionID, std::optional<WorkSessionID> sessionID) = 0;
    // Each id with the display name of its solution, in the given order.
    [[nodiscard]] virtual QCoro::Task<QList<QPair<QString, QString>>> solutionDisplayNames(QStringList ids) = 0;
};

} // namespace quillmar::runtime
