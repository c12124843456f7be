#pragma once
// How the supervisor keeps its files in its workspace root: each written whole by atomic
// replace, owner-only, and the first copy of a file that did not read kept aside before a
// write replaces it.
//
// Thread: any.

#include <QByteArray>
#include <QString>

namespace quillmar::supervisor::SupervisorFiles {

// Writes `text` to `path` by atomic replace, owner-only; false when it fails (the old file
// then left as it was) or when `root`, the folder, does not exist. Creates no folders.
[[nodiscard]] bool writeOwnerOnly(const QString& root, const QString& path, const QByteArray& text);

// Copies `path` to `aside`, owner-only, unless `aside` exists already (the first unreadable
// file is the one worth keeping: a later one was written from less); whether `aside` exists.
bool keepAside(const QString& path, const QString& aside);

} // namespace quillmar::supervisor::SupervisorFiles
