#pragma once
// What a case move needs of git on this computer and of a repository's name: the environment
// git runs in (terminal prompting for credentials switched off, so a git that needs a
// password fails rather than waits), and a folder name for a repository's clone address that
// is safe on any host. Pure; no state; neither can fail.

#include <QMap>
#include <QString>

namespace quillmar::workspaces {

// This process's environment with "GIT_TERMINAL_PROMPT" set to "0"; nothing else changed.
[[nodiscard]] QMap<QString, QString> gitEnvironment();

// The last path piece of the address (after its last "/", then after its last ":"), without
// one ".git" ending; every character but a letter, a number, ".", "_" or "-" becomes "-" (one
// per user-perceived character), dots trimmed from both ends; "repo" when nothing is left.
[[nodiscard]] QString repositoryFolderName(const QString& address);

} // namespace quillmar::workspaces
