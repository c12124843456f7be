/*
 * Defines the logging category that the Codex adapter's log lines go through.
 */
#include "adapters/Codex/CodexLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcCodexAdapter, QUILLMAR_LOG_COMPANION, "codex-adapter")
