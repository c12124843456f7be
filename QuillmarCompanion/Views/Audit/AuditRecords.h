#pragma once
// What the Audit panel reads and asks for, through the hub's port (`runtime::AuditRecords`, and
// its forwarder `runtime::RuntimeAuditRecords`, in Runtime/Hub/AuditSurface.h), under the
// names the panel's code uses.

#include "QuillmarCompanion/Runtime/Hub/AuditSurface.h"

namespace quillmar::auditviews {

using AuditRecords = runtime::AuditRecords;
using RuntimeAuditRecords = runtime::RuntimeAuditRecords;

} // namespace quillmar::auditviews
