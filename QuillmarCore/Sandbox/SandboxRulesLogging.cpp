/*
 * Defines lcImageBake, which its header declares, under the name "image-bake".
 */
#include "QuillmarCore/Sandbox/SandboxRulesLogging.h"

namespace quillmar::sandboxrules {

QUILLMAR_LOGGING_CATEGORY(lcImageBake, QUILLMAR_LOG_CORE, "image-bake")

} // namespace quillmar::sandboxrules
