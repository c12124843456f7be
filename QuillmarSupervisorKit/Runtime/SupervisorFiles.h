#pragma once
// How the supervisor keeps its files in its workspace root: each written whole into a
// temporary of the root's own (created exclusively, owner-only, never through a link) that is
// then renamed over the name, so a link put in a file's place is replaced, never followed;
// each read without following a link; and the first copy of a file that did not read kept
// aside before a write replaces it.
//
// Thread: any.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::supervisor::SupervisorFiles {

// Writes `text` to `path` by atomic replace, owner-only; false when it fails (the old file
// then left as it was) or when `root`, the folder, does not exist. Creates no folders.
[[nodiscard]] bool writeOwnerOnly(const QString& root, const QString& path, const QByteArray& text);

// A file read without following a link.
struct Read {
    // False for a missing file (no error then).
    bool exists = false;
    QByteArray text;
    // Why it could not be read (a link, no regular file, the system's reason); empty when read.
    QString error;
};
[[nodiscard]] Read readNoFollow(const QString& path);

// Copies `path` to `aside`, owner-only, unless `aside` exists already (the first unreadable
// file is the one worth keeping: a later one was written from less); whether `aside` exists.
bool keepAside(const QString& path, const QString& aside);

} // namespace quillmar::supervisor::SupervisorFiles
