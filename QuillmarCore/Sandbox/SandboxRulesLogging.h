#pragma once
// The logging category of the sandbox rules ("com.quillmar.core.image-bake").

#include "models/Foundation/Logging.h"

namespace quillmar::sandboxrules {

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcImageBake)

} // namespace quillmar::sandboxrules
