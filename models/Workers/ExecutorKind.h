#pragma once
// How a worker or task executes: through an agent, or as a deterministic command.

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(ExecutorKind, agent, deterministic)

} // namespace quillmar
