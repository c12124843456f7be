#pragma once
// Logging category of the command-job adapter.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcDeterministicAdapter)
