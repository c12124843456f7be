#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

namespace quillmar::runtime::SandboxPaths {

QString stagingRoot(const QString& applicationSupport)
{
    return applicationSupport + QStringLiteral("/Quillmar/Automation/staging");
}

} // namespace quillmar::runtime::SandboxPaths
