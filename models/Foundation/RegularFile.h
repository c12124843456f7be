#pragma once
// Reading a file that someone else may have replaced: no link is followed and nothing but a
// regular file is read, so a link planted at the place, a FIFO or a device can neither
// redirect the read nor block it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::paths {

// The bytes of the regular file at `path`, opened without following a link in its last
// component and without blocking; none when it is missing, a link, not a regular file or
// cannot be read.
[[nodiscard]] std::optional<QByteArray> readRegularFile(const QString& path);

} // namespace quillmar::paths
