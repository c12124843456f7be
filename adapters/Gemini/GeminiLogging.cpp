/*
 * Defines the logging category for the Gemini hook, named "gemini-hook".
 */
#include "adapters/Gemini/GeminiLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcGeminiHook, QUILLMAR_LOG_COMPANION, "gemini-hook")
