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

} // namespace quillmar
