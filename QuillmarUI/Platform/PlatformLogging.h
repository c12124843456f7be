#pragma once
// The log categories of the design system: its platform layer
// ("com.quillmar.companion.appearance") and its drawing ("com.quillmar.companion.design").

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcPlatform)
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcDesign)
