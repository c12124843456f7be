#pragma once
// What an engine says about one container, read from its inspect output.

#include "models/Coding/Coding.h"

namespace quillmar::sandbox {

// Raw values "running", "stopped", "absent", "unknown"; any other text gives none
// (`enumFromRawValue<ContainerLifecycleState>`).
QUILLMAR_ENUM(ContainerLifecycleState, running, stopped, absent, unknown)

} // namespace quillmar::sandbox
