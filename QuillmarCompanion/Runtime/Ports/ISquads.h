#pragma once
// The crews of squad jobs as the runtime's session services reach them.

#include "models/Coding/TypedID.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

class ISquads {
public:
    virtual ~ISquads() = default;
    // Releases the queued crew steps of sessions whose lead is running again; the others
    // stay on their case as steps.
    [[nodiscard]] virtual QCoro::Task<void> resumeSquadCrews() = 0;
    // The first listed worker of the session, in its worker order, marked as the crew's lead.
    [[nodiscard]] virtual QCoro::Task<std::optional<Worker>> squadLead(WorkSessionID session) = 0;
};

} // namespace quillmar::runtime
