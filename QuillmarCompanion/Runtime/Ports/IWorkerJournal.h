#pragma once
// The knowledge contexts of attached workers (their journal folders) and the workspace
// folders of cases on this Mac, as the notebook refresh reads them.

#include "models/Coding/TypedID.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IWorkerJournal {
public:
    virtual ~IWorkerJournal() = default;
    // The folder of the worker's knowledge context; none when the worker has none.
    [[nodiscard]] virtual std::optional<QString> contextDirectory(const WorkerID& worker) const = 0;
    // The root folder of the case's workspace on this Mac; none when it has none here.
    [[nodiscard]] virtual std::optional<QString> sessionWorkspaceRoot(const WorkSessionID& session) const = 0;
};

} // namespace quillmar::runtime
