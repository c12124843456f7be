#pragma once
// The event store's log category, shared by its source files.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcEventStore)
