/*
 * Defines the logging category the pi adapter writes its messages under.
 */
#include "adapters/Pi/PiLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcPiAdapter, QUILLMAR_LOG_COMPANION, "pi")
