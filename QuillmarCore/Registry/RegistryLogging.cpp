/*
 * Defines the log categories for the event bus and worker registry.
 */
#include "QuillmarCore/Registry/RegistryLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcEventBus, QUILLMAR_LOG_CORE, "event-bus")
QUILLMAR_LOGGING_CATEGORY(lcWorkerRegistry, QUILLMAR_LOG_CORE, "worker-registry")
