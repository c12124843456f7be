#pragma once
// Where the runtime stages what a worker starts with. Nothing here creates a folder.

#include <QString>

#include <optional>

namespace quillmar::runtime::SandboxPaths {

// Application Support + "Quillmar/Automation/staging".
[[nodiscard]] QString stagingRoot(const QString& applicationSupport);

// The staging folder of the box named `name`: the staging root + "/" + name, only when the name
// names exactly one child (not empty, ".", "..", and without "/" or NUL); a name that reaches the
// runtime from outside could otherwise point it anywhere.
[[nodiscard]] std::optional<QString> stagingFolder(const QString& applicationSupport, const QString& name);

} // namespace quillmar::runtime::SandboxPaths
