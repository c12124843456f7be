#pragma once
// The Audit panel's log channel ("com.quillmar.companion.audit").

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcAudit)
