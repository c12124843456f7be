#pragma once
// Reading a file that someone else may have replaced: no link is followed and nothing but a
// regular file is read, so a link planted at the place, a FIFO or a device can neither
// redirect the read nor block it.

#include <QByteArray>
#include <QString>

#include <limits>
#include <optional>
#include <utility>

namespace quillmar::paths {

// An open descriptor, closed when the value goes; -1 holds none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // The descriptor handed over to the caller, who closes it; this value holds none after.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The bytes of the regular file at `path`, opened without following a link in its last
// component and without blocking; none when it is missing, a link, not a regular file or
// cannot be read.
[[nodiscard]] std::optional<QByteArray> readRegularFile(const QString& path);

// The bytes of the open descriptor when it is a regular file holding at most `largest` bytes,
// also once read (a file grown meanwhile is refused); none otherwise or when a read fails.
[[nodiscard]] std::optional<QByteArray> readRegularDescriptor(int fd,
                                                             qint64 largest = std::numeric_limits<qint64>::max());

// The regular file at `path` opened for reading as `readRegularFile` opens it: its descriptor,
// or -1 when it is missing, a link or not a regular file. The caller closes it.
[[nodiscard]] int openRegularFile(const QString& path);

// The regular file at `relative` under the folder `root`, opened for reading with no link
// followed anywhere below the root: each folder on the way and the file itself are opened by
// name relative to the one before, refusing a link, and the file is checked as a regular file
// by its descriptor. Its descriptor, or -1 when any step fails, the relative path is empty or
// absolute, or a step is "." or "..". The caller closes it.
[[nodiscard]] int openRegularFileBeneath(const QString& root, const QString& relative);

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
