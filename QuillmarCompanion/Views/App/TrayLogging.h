#pragma once
// The tray item's log channel ("com.quillmar.companion.tray").

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcTray)
