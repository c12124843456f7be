#pragma once
// The log category of the design system's platform layer ("com.quillmar.companion.appearance").

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcPlatform)
