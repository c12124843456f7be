#pragma once
// Logging categories of the OpenCode adapter.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcOpenCodeConfig)
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcOpenCodeAdapter)
