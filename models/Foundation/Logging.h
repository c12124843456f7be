#pragma once
// Logging categories: one per subsystem and component, named "<subsystem>.<category>",
// e.g. "com.quillmar.core.event-store". Lines begin with a short lower-case topic:
//     qCInfo(lcEventStore) << "append:" << ...;
// Secrets (tokens, keys, passwords, credentials) are never passed to a log line.

#include <QLoggingCategory>

#define QUILLMAR_LOG_COMPANION "com.quillmar.companion"
#define QUILLMAR_LOG_CORE "com.quillmar.core"
#define QUILLMAR_LOG_NETWORKING "com.quillmar.networking"

// Declares a category in a header: QUILLMAR_DECLARE_LOGGING_CATEGORY(lcEventStore)
#define QUILLMAR_DECLARE_LOGGING_CATEGORY(name) Q_DECLARE_LOGGING_CATEGORY(name)
// Defines it in one source file:
//     QUILLMAR_LOGGING_CATEGORY(lcEventStore, QUILLMAR_LOG_CORE, "event-store")
// The name must stay a literal: the category keeps the pointer.
#define QUILLMAR_LOGGING_CATEGORY(name, subsystem, category) Q_LOGGING_CATEGORY(name, subsystem "." category)

namespace quillmar::logging {

// Installs the process-wide message pattern (time, level, category, message). Programs call
// it once at start.
void installMessagePattern();

} // namespace quillmar::logging
