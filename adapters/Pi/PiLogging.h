#pragma once
// Logging category of the pi adapter.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcPiAdapter)
