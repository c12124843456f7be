/*
 * Defines the lcAudit logging category that the header declares.
 */
#include "QuillmarCompanion/Views/Audit/AuditLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcAudit, QUILLMAR_LOG_COMPANION, "audit")
