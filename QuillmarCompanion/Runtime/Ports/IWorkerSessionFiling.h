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
    // How the start of a worker filed by the call above ended: none when its agent started,
    // else why not. A session the filing made for that worker alone is then removed when
    // `programMissing` (nothing ever ran), or else it and its unfinished tasks fail with the
    // reason, so that it does not wait for a worker that is gone. A session it joined is left
    // as it is.
    virtual void settleStart(const Worker& filed, const std::optional<QString>& failure, bool programMissing) = 0;
};

} // namespace quillmar::runtime
