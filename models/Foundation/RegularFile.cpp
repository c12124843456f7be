/*
 * Opens files by descriptor and judges them with fstat on that descriptor, so the answer holds for
 * the very file that is then read, whatever happens to its path meanwhile. Whole reads end in
 * readRegularDescriptor, the two open functions hand a checked descriptor to the caller, and
 * streamCopy moves bytes between two descriptors that are already open and closes neither.
 */
#include "models/Foundation/RegularFile.h"

#include <QFile>
#include <QStringList>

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
    // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting.
    // O_NOFOLLOW covers the last component alone; links in the folders above it are followed.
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
    // Refuses a file that is too large before a byte is read; the loop checks again because the
    // file can grow after this look.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest)
        return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A signal came before any byte was read, so trying again loses nothing.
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

int openRegularFileBeneath(const QString& root, const QString& relative)
{
    // Empty parts are skipped, so "a//b/" gives "a" and "b". That also drops a leading "/", which
    // is why the text itself is tested for one below.
    const QStringList steps = relative.split(u'/', Qt::SkipEmptyParts);
    if (relative.startsWith(u'/') || steps.isEmpty())
        return -1;
    // The root may itself be a link; the refusal of links starts with the first step below it.
    Descriptor folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return -1;
    // For "a/b/c.txt" this opens "a" in the root, "b" in "a" and "c.txt" in "b", so `folder` ends
    // up holding the file itself.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        if (step == u"." || step == u"..")
            return -1;
        const QByteArray name = QFile::encodeName(step);
        const bool last = i == steps.size() - 1;
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY
                               : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Descriptor next(::openat(folder.fd(), name.constData(), flags));
        if (!next.valid())
            return -1;
        // The move swaps the two, so `next` now holds the folder just left and closes it at the
        // end of this turn.
        folder = std::move(next);
    }
    struct stat info {};
    if (::fstat(folder.fd(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    // Reads block again from here on; the open alone was not to hang on a FIFO.
    const int status = ::fcntl(folder.fd(), F_GETFL);
    if (status < 0 || ::fcntl(folder.fd(), F_SETFL, status & ~O_NONBLOCK) < 0)
        return -1;
    return folder.release();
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
        // Tested before the write, so the chunk that crosses the limit is counted but not written.
        // With a limit of 1,500,000 and two full reads, `bytes` is 2,097,152 while 1,048,576 bytes
        // reached the target.
        if (outcome.bytes > limit) {
            outcome.overLimit = true;
            return outcome;
        }
        const char* at = buffer.constData();
        ssize_t left = count;
        // A write may take fewer bytes than it was offered, so the rest is offered again from
        // where it stopped.
        while (left > 0) {
            const ssize_t written = ::write(to, at, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write of 0 bytes sets no errno; EIO stands in so that the outcome cannot read
                // as complete.
                outcome.error = written < 0 ? errno : EIO;
                return outcome;
            }
            at += written;
            left -= written;
        }
    }
}

} // namespace quillmar::paths
