/*
 * Defines the log categories that the rest of the platform layer declares.
 */
#include "QuillmarUI/Platform/PlatformLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcPlatform, QUILLMAR_LOG_COMPANION, "appearance")
QUILLMAR_LOGGING_CATEGORY(lcDesign, QUILLMAR_LOG_COMPANION, "design")
