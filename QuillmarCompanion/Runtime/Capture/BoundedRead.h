#pragma once
// Reading a file this application wrote, which someone else may have replaced: only a regular
// file, never through a link, and only when it is no larger than the caller's limit.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// The file's bytes; none when it is missing, a link, not a regular file, larger than `limit`
// or cannot be read.
[[nodiscard]] std::optional<QByteArray> readRegularFileUpTo(const QString& path, qint64 limit);

} // namespace quillmar::runtime
