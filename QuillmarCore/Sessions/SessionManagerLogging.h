#pragma once
// The session manager's logging category, shared by its sources.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcSessionManager)
