#pragma once
// Where the MCP approval bridge program is: the path the user names in
// QUILLMAR_MCP_BRIDGE_PATH wins, else the copy installed beside this program. Reads the
// process environment and the file system; never fails.

#include <QString>

#include <optional>

namespace quillmar::bridgewrap::BridgeBinary {

inline constexpr QStringView executableName = u"quillmar-mcp-bridge";
inline constexpr QStringView pathVariable = u"QUILLMAR_MCP_BRIDGE_PATH";

// Whether `path` is absolute and names an executable regular file.
[[nodiscard]] bool isUsableExecutable(const QString& path);

// `variable` trimmed of white space and line breaks when it names a usable executable, else
// `bundled` when it does, else none.
[[nodiscard]] std::optional<QString> locate(const std::optional<QString>& variable,
                                            const std::optional<QString>& bundled);
// The same for this process: its QUILLMAR_MCP_BRIDGE_PATH and the bridge beside its program.
[[nodiscard]] std::optional<QString> locate();

} // namespace quillmar::bridgewrap::BridgeBinary
