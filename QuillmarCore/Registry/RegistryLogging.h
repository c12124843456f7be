#pragma once
// The log categories of the event bus and the worker registry.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcEventBus)
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcWorkerRegistry)

#include <QString>

#include <exception>

namespace quillmar::registry {

// The message of a caught failure, for a log line.
[[nodiscard]] QString errorDescription(const std::exception_ptr& error);

} // namespace quillmar::registry
