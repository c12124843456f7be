#pragma once
// One sync of a case's tracker-mirrored tasks with their issues. The owner records the case's
// attempt on the session service (`SessionService::recordTrackerAttempt`) once it gets as far
// as asking the tracker, and answers a sentence for the user when the sync did not complete.
// Main thread only.

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class ITrackerSync {
public:
    virtual ~ITrackerSync() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> runTrackerSync(WorkSessionID session) = 0;
};

} // namespace quillmar::runtime
