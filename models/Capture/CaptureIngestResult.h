#pragma once

#include "models/Coding/TypedID.h"

#include <optional>

namespace quillmar {

// Where a filed browser capture landed: its session, and the task it was attached to (none
// when the session has no top-level task).
struct CaptureIngestResult {
    WorkSessionID sessionID;
    std::optional<WorkTaskID> taskID;

    friend bool operator==(const CaptureIngestResult&, const CaptureIngestResult&) = default;
};

} // namespace quillmar
