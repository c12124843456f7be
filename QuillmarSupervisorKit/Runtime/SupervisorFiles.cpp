/*
 * Reads, replaces and sets aside files without following a link at the last component of their
 * path. Writing hands the whole text to a shared atomic replace, while reading and copying use raw
 * descriptors, so the type check applies to the very file that was opened. Setting aside builds on
 * the read: a file that cannot be read in full is not copied.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorFiles.h"

#include "models/Foundation/FileReplace.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::supervisor::SupervisorFiles {

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A write may take fewer bytes than asked: if the first step of 10000 bytes takes 4096, the next
// starts at offset 4096 with 5904 left. A step of zero counts as failure, so the loop cannot spin.
bool writeAll(int fd, const QByteArray& text)
{
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

} // namespace

bool writeOwnerOnly(const QString& root, const QString& path, const QByteArray& text)
{
    if (!QFileInfo(root).isDir())
        return false;
    // A link planted at the name is never written through: it is replaced by the file, so a
    // link left in the root cannot stop the supervisor from keeping its own state.
    return paths::replaceFile(path, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner, paths::LinkAtName::replace)
        .written();
}

Read readNoFollow(const QString& path)
{
    Read read;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, so the type check below
    // is reached.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return read;
        read.exists = true;
        read.error = error == ELOOP ? QStringLiteral("it is a symbolic link") : reason(error);
        return read;
    }
    read.exists = true;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        read.error = QStringLiteral("it is no regular file");
        ::close(fd);
        return read;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t step = ::read(fd, buffer, sizeof buffer);
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0) {
            read.error = reason(errno);
            // Bytes read before the failure are dropped: an error never comes with partial text.
            read.text.clear();
            break;
        }
        if (step == 0)
            break;
        read.text.append(buffer, step);
    }
    ::close(fd);
    return read;
}

bool keepAside(const QString& path, const QString& aside)
{
    const QByteArray native = QFile::encodeName(aside);
    struct stat status {};
    // lstat looks at the name itself, so even a dangling link counts as an existing copy.
    if (::lstat(native.constData(), &status) == 0)
        return true;
    const Read read = readNoFollow(path);
    if (!read.exists || !read.error.isEmpty())
        return false;
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, read.text);
    const bool closed = ::close(fd) == 0;
    // A partial copy must go, or the next call would find the name and report it as kept.
    if (!written || !closed) {
        ::unlink(native.constData());
        return false;
    }
    return true;
}

} // namespace quillmar::supervisor::SupervisorFiles
