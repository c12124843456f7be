/*
 * Runs the drop folder's file steps directly on POSIX calls, with each path turned into its native
 * bytes by QFile::encodeName first. The functions share no state and need no order among
 * themselves. Where another process could change the folder in between, the check and the action
 * are joined in one call where possible, or the check is made on the opened file instead of its
 * path.
 */
#include "QuillmarCore/Capture/DropFolderFiles.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::dropfiles {

namespace {

// stat follows links, so a link to a folder counts as a folder here.
bool isFolder(const QByteArray& native)
{
    struct stat info {};
    return ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool makePrivateFolders(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return false;
    if (isFolder(native))
        return true;
    // From the deepest existing ancestor down, so each folder made here is made private.
    QList<QByteArray> missing;
    // With "/home/u" present, "/home/u/a/b" is walked upwards and gives the list "/home/u/a",
    // "/home/u/a/b", parents first because of the prepend. A relative path ends the walk at its
    // first part, which has no slash.
    QByteArray current = native;
    while (!current.isEmpty() && current != "/" && !isFolder(current)) {
        missing.prepend(current);
        const qsizetype slash = current.lastIndexOf('/');
        if (slash < 0)
            break;
        current = slash == 0 ? QByteArray("/") : current.left(slash);
    }
    for (const QByteArray& folder : missing) {
        // Another process may make the same folder after the walk above looked for it. EEXIST is
        // then no failure, unless what stands there is something other than a folder.
        if (::mkdir(folder.constData(), 0700) != 0 && !(errno == EEXIST && isFolder(folder)))
            return false;
    }
    return isFolder(native);
}

bool moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL and ENOSYS say that the flag or the call is not supported. Any other error, such as
    // EEXIST for a taken target, is the real answer and must not reach the plain rename, which
    // would replace the target.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace flag: the check and the move are then two steps.
    struct stat info {};
    // lstat also sees a dangling link as something standing there. Only ENOENT shows that the name
    // is free; any other error leaves it unknown and ends the move.
    if (::lstat(target.constData(), &info) == 0 || errno != ENOENT)
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

void removeEntry(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

QStringList entryNames(const QString& folder)
{
    QStringList names;
    DIR* listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(listing);
    return names;
}

PayloadRead readPayload(const QString& path, qint64 maxBytes)
{
    PayloadRead result;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer. The type and size are then taken
    // from the descriptor, so they describe the very file that is read, even if the name is given
    // to another one meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return result;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return result;
    }
    if (info.st_size > maxBytes) {
        ::close(fd);
        result.kind = PayloadReadKind::tooLarge;
        return result;
    }
    // The file may grow after the size was taken: one byte past the cap is enough to know.
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char buffer[65536];
    for (;;) {
        // At least 1 here, because the loop returns once the size passes maxBytes. A count of 0
        // therefore means the end of the file and never an empty request. With a cap of 10 and 10
        // bytes held, one more byte is asked for.
        const qint64 room = maxBytes + 1 - bytes.size();
        const ssize_t count = ::read(fd, buffer, size_t(std::min<qint64>(room, qint64(sizeof buffer))));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ::close(fd);
            return result;
        }
        if (count == 0)
            break;
        bytes.append(buffer, qsizetype(count));
        if (bytes.size() > maxBytes) {
            ::close(fd);
            result.kind = PayloadReadKind::tooLarge;
            return result;
        }
    }
    ::close(fd);
    result.kind = PayloadReadKind::bytes;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace quillmar::dropfiles
