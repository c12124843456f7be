#pragma once
// Logging category of the Codex adapter.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcCodexAdapter)
