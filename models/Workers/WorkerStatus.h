#pragma once
// The state of a worker.

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(WorkerStatus,
              idle,
              working,
              searching,
              deploying,
              reviewing,
              waitingApproval,
              waitingClarification,
              paused,
              offline,
              error)

// A turn is under way: the worker works, or waits on an approval or a clarification of its turn.
[[nodiscard]] constexpr bool isMidTurn(WorkerStatus status)
{
    switch (status) {
    case WorkerStatus::working:
    case WorkerStatus::searching:
    case WorkerStatus::deploying:
    case WorkerStatus::reviewing:
    case WorkerStatus::waitingApproval:
    case WorkerStatus::waitingClarification:
        return true;
    case WorkerStatus::idle:
    case WorkerStatus::paused:
    case WorkerStatus::offline:
    case WorkerStatus::error:
        break;
    }
    return false;
}

} // namespace quillmar
