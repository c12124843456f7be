#pragma once
// Logging categories of the agent adapters.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcAgentProcess)
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcAgentLookup)
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcAcpAdapter)
