#pragma once
// The folders worker terminals trust and the files written into them. Every pane runs the
// notify folder first on its search path and sources the shell-integration folder, so whoever
// could write there would run code in every worker terminal: such a folder is made user-only
// (0700) and refused when it is a link, another user's, or writable by group or others. A
// file is written to a temporary file in its folder and renamed over the destination, so a
// link there is replaced, never followed, and a reader never sees half a file.
//
// Plain functions; any thread.

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace quillmar::runtime::install {

// What went wrong, for the one error line of a refused install.
struct Failure {
    QString description;
};

// Makes `path` and its missing parents, `path` itself 0700; a failure when it cannot be made
// or is not a safe folder.
[[nodiscard]] std::optional<Failure> privateFolder(const QString& path);
// Whether an existing `path` is a folder only its owner (this user) can write; the reason when not.
[[nodiscard]] std::optional<Failure> checkPrivateFolder(const QString& path);
// Writes `bytes` as the file `name` in `folder` with exactly `mode`, replacing whatever is
// there; a failure leaves the destination as it was.
[[nodiscard]] std::optional<Failure> replaceFile(const QString& folder, const QString& name, const QByteArray& bytes,
                                                 mode_t mode);

} // namespace quillmar::runtime::install
