#pragma once
// The runtime's log channel ("com.quillmar.companion.runtime"): every part of the runtime
// writes here, each line beginning with a short lower-case topic ("recovery: …").

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcRuntime)
