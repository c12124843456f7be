#include "models/Foundation/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::paths {

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QByteArray> readRegularFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes = readRegularDescriptor(fd);
    ::close(fd);
    return bytes;
}

std::optional<QByteArray> readRegularDescriptor(int fd, qint64 largest)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest)
        return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return bytes;
        bytes.append(buffer, qsizetype(count));
        if (bytes.size() > largest)
            return std::nullopt;
    }
}

int openRegularFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

StreamCopy streamCopy(int from, int to, qint64 limit)
{
    StreamCopy outcome;
    QByteArray buffer(kStreamChunkBytes, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            outcome.error = errno;
            return outcome;
        }
        if (count == 0)
            return outcome;
        outcome.bytes += count;
        if (outcome.bytes > limit) {
            outcome.overLimit = true;
            return outcome;
        }
        const char* at = buffer.constData();
        ssize_t left = count;
        while (left > 0) {
            const ssize_t written = ::write(to, at, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                outcome.error = written < 0 ? errno : EIO;
                return outcome;
            }
            at += written;
            left -= written;
        }
    }
}

} // namespace quillmar::paths
