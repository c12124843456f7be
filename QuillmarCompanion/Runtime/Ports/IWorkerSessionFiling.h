#pragma once
// Files a worker being attached into its work session, from the launch notes recorded under
// the name it was asked for (session hint, plan step, launch intent).

#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IWorkerSessionFiling {
public:
    virtual ~IWorkerSessionFiling() = default;
    // Answers the worker as filed (its session facts in its metadata).
    [[nodiscard]] virtual QCoro::Task<Worker> fileWorkerIntoSession(Worker worker, std::optional<QString> name,
                                                                    std::optional<QString> fallbackTitle) = 0;
};

} // namespace quillmar::runtime
