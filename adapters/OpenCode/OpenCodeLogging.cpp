/*
 * Defines the two logging categories that the OpenCode adapter uses.
 */
#include "adapters/OpenCode/OpenCodeLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcOpenCodeConfig, QUILLMAR_LOG_COMPANION, "opencode-config")
QUILLMAR_LOGGING_CATEGORY(lcOpenCodeAdapter, QUILLMAR_LOG_COMPANION, "opencode")
