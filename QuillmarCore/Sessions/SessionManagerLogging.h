#pragma once
// The session manager's logging category and failure text, shared by its sources.

#include "models/Foundation/Logging.h"

#include <QString>

#include <exception>

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcSessionManager)

namespace quillmar::sessions {

// The message of a caught failure, for a log line.
[[nodiscard]] QString errorText(const std::exception_ptr& error);

} // namespace quillmar::sessions
