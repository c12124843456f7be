/*
 * Defines the lcTray log channel that its header only declares.
 */
#include "QuillmarCompanion/Views/App/TrayLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcTray, QUILLMAR_LOG_COMPANION, "tray")
