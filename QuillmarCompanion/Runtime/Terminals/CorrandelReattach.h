#pragma once
// The fixed values and pure rules of picking up, at start-up, the panes of the terminal-session
// server that workers of the last run left: a pane labelled for a listed worker without a live
// adapter gets a new handle that adopts it, and its further tabs come back as extra
// terminals. Panes of nobody, and foreign ones, are left alone.

#include <QString>

#include <optional>

namespace quillmar::runtime::corrandelreattach {

inline const QString kShellFallback = QStringLiteral("/bin/zsh");
inline const QString kRole = QStringLiteral("external");
inline const QString kMacInbox = QStringLiteral("quillmar-inbox");
inline const QString kContainerInbox = QStringLiteral("/inbox");
inline const QString kClaudeAgent = QStringLiteral("claude");

// The folder a Claude pane's tag flag is written for: the server's working folder when it is
// an absolute path that resolves (symbolic links followed) to a folder; none otherwise.
[[nodiscard]] std::optional<QString> taggableFolder(const std::optional<QString>& paneFolder);

} // namespace quillmar::runtime::corrandelreattach
