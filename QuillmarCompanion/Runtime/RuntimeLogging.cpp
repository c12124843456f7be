/*
 * Defines the log category that the runtime's other sources write to.
 */
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcRuntime, QUILLMAR_LOG_COMPANION, "runtime")
