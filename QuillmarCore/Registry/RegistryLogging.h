#pragma once
// The log categories of the event bus and the worker registry.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcEventBus)
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcWorkerRegistry)
