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

// The regular file at `path` opened for reading as `readRegularFile` opens it: its descriptor,
// or -1 when it is missing, a link or not a regular file. The caller closes it.
[[nodiscard]] int openRegularFile(const QString& path);

// What a streamed copy did: the bytes read, whether it stopped past its limit, and the error
// number of a failed read or write (0 for none).
struct StreamCopy {
    qint64 bytes = 0;
    bool overLimit = false;
    int error = 0;
    [[nodiscard]] bool complete() const { return !overLimit && error == 0; }
};
inline constexpr qsizetype kStreamChunkBytes = 1'048'576;
// Copies from one descriptor to another through one buffer of `kStreamChunkBytes`, whatever the
// size, stopping once more than `limit` bytes were read.
[[nodiscard]] StreamCopy streamCopy(int from, int to, qint64 limit);

} // namespace quillmar::paths
