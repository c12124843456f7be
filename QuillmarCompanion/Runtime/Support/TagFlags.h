#pragma once
// The tag flags of folders in which a Claude Code worker was started natively: a file per
// folder that the tagged-session hooks look for, holding the folder's path. Main thread.

#include <QString>

namespace quillmar::runtime::tagflags {

// <home>/.claude/quillmar-tag/<SHA-1 of the path's UTF-8 bytes in hex>.on.
[[nodiscard]] QString path(const QString& folderPath);
// Writes the folder's tag flag (its folder made first) holding the path and a line feed;
// a failure is logged in one line and goes no further.
void write(const QString& resolvedFolder);
// Removes the folder's tag flag; throws `Error` with the file system's reason, also when
// the folder was never tagged.
void remove(const QString& folder);

} // namespace quillmar::runtime::tagflags
