/*
 * Defines the category under which the adapter's refusals and job exits are logged.
 */
#include "adapters/Deterministic/DeterministicLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcDeterministicAdapter, QUILLMAR_LOG_COMPANION, "deterministic-adapter")
