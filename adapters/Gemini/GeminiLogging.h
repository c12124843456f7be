#pragma once
// Logging categories of the Gemini CLI adapter.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcGeminiHook)
