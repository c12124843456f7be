#pragma once
// One whole file written in one atomic replace: a temporary file beside the target, renamed
// over it, so a reader never sees half a file; a link at the name is refused
// (`paths::replaceFile`).

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// Owner read and write only: for files that carry tokens or headers.
inline constexpr QFileDevice::Permissions kPrivateFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Writes `bytes` to `path`; with `mode` the file gets exactly that mode (before any byte is
// written), else it keeps the mode of the file it replaces. False when anything failed or a
// link or other non-file stands at the name, and then the old file is unchanged.
[[nodiscard]] bool writeFileAtomically(const QString& path, const QByteArray& bytes,
                                       std::optional<QFileDevice::Permissions> mode);

} // namespace quillmar::runtime
