#pragma once
// The gatekeeper for a git remote that the application is asked to clone into a worker's
// folder: only the forms git reads as plain repository addresses pass, never text git could
// take as an option or as a program to run. Also the short repository name the launch shows
// and names the worker's folder after. Pure; any thread may call it.

#include <QString>

#include <optional>

namespace quillmar::policy::GitRemoteRules {

// An "https://", "git://" or "ssh://" address (scheme in either case), or the scp-like
// "user@host:path"; refused when padded, empty, holding whitespace, beginning with "-", or
// when the host that ssh would be handed begins with "-" (ssh would read it as an option).
[[nodiscard]] bool isAcceptableRemote(const QString& remote);

// The last non-empty "/"-separated piece, without a trailing ".git". None when that leaves
// nothing, or something that is no folder name of its own (".", "..", text holding "/") or
// that begins with "-".
[[nodiscard]] std::optional<QString> repositoryName(const QString& remote);

// The names the launch uses for the same two rules.
[[nodiscard]] inline bool isCloneableURL(const QString& url) { return isAcceptableRemote(url); }
[[nodiscard]] inline std::optional<QString> repoName(const QString& url) { return repositoryName(url); }

} // namespace quillmar::policy::GitRemoteRules
