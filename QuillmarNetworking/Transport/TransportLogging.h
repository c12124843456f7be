#pragma once
// The transport's log category, "com.quillmar.networking.transport".

#include "models/Foundation/Logging.h"

namespace quillmar::transport {

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcTransport)

} // namespace quillmar::transport
