#pragma once
// The last observed health of an attached agent runtime.

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(RuntimeHealth, healthy, busy, idle, offline, crashed, unknown)

} // namespace quillmar
