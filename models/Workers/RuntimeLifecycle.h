#pragma once
// Where an attached agent runtime stands, from registration to its end.

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(RuntimeLifecycle, registered, connected, running, detached, crashed)

} // namespace quillmar
