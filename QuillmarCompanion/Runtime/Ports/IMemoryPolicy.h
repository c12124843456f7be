#pragma once
// Where a worker's turn memory goes: the memory preference of its session and the one notebook
// new notes are written to. Main thread only.

#include "models/Knowledge/MemoryScope.h"
#include "models/Sessions/Commands/MemoryPreference.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

class IMemoryPolicy {
public:
    virtual ~IMemoryPolicy() = default;
    // The preference of the worker's session.
    [[nodiscard]] virtual QCoro::Task<MemoryPreference> memoryPreference(Worker worker) = 0;
    // The notebook new notes go to under the preference; none when memory is off or no id
    // given is usable.
    [[nodiscard]] virtual std::optional<MemoryScope> writeScope(const std::optional<QString>& solutionID,
                                                                const std::optional<QString>& sessionID,
                                                                MemoryPreference preference) const = 0;
};

} // namespace quillmar::runtime
