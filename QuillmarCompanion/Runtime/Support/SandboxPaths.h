#pragma once
// Where the runtime stages what a worker starts with. Nothing here creates a folder.

#include <QString>

namespace quillmar::runtime::SandboxPaths {

// Application Support + "Quillmar/Automation/staging".
[[nodiscard]] QString stagingRoot(const QString& applicationSupport);

} // namespace quillmar::runtime::SandboxPaths
