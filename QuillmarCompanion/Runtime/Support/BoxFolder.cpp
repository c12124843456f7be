/*
 * Opens, reads, writes and removes entries below a root folder through held descriptors, without
 * following a symbolic link beneath that root. `open` takes the root, `folderAt` walks a relative
 * path, and `folder` opens each step relative to its parent's descriptor, so swapping a path
 * component later does not redirect a folder already held. File operations then act on a single
 * name inside the held folder. Copies of a `BoxFolder` share one descriptor, and the stored path
 * serves the log messages.
 */
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {
namespace {

// `O_NOFOLLOW` guards only the last component of a path, which is why these flags are used with
// single names. `O_CLOEXEC` keeps the descriptor out of programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Takes over `fd`: the deleter closes it when the last sharing copy goes, so the caller must not
// close it.
std::shared_ptr<const int> holding(int fd)
{
    return std::shared_ptr<const int>(new int(fd), [](const int* held) {
        ::close(*held);
        delete held;
    });
}

void logLink(const QString& path)
{
    qCWarning(lcRuntime).noquote() << u"staging: " + loggable(path)
                                          + u" is a symbolic link a box may have left \u2014 skipped";
}

void logNotFolder(const QString& path)
{
    qCWarning(lcRuntime).noquote() << u"staging: " + loggable(path) + u" is not a folder \u2014 skipped";
}

BoxFolder::Entry entryAt(int folder, const QByteArray& name)
{
    struct stat info {};
    // `AT_SYMLINK_NOFOLLOW` examines the link itself; without it the link's target would be
    // described and the test for a link could never succeed.
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return BoxFolder::Entry::missing;
    if (S_ISLNK(info.st_mode))
        return BoxFolder::Entry::link;
    if (S_ISDIR(info.st_mode))
        return BoxFolder::Entry::folder;
    if (S_ISREG(info.st_mode))
        return BoxFolder::Entry::file;
    return BoxFolder::Entry::other;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    // A write may take fewer bytes than offered. If 4 of 10 are taken, the next round offers the 6
    // from offset 4; an interrupted call is repeated from the same offset.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += step;
    }
    return true;
}

} // namespace

// A slash would let one name span several components, with all but the last open to links, and a
// zero character would cut the name short in the system calls.
bool BoxFolder::isChildName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

BoxFolder::BoxFolder(std::shared_ptr<const int> descriptor, QString path)
    : m_descriptor(std::move(descriptor)), m_path(std::move(path))
{
}

std::optional<BoxFolder> BoxFolder::open(const QString& root, const QString& relative, Create create)
{
    if (create == Create::yes && !QDir().mkpath(root)) {
        qCWarning(lcRuntime).noquote() << u"staging: could not make " + loggable(root);
        return std::nullopt;
    }
    // Opened without `O_NOFOLLOW`: the root itself may be a link, and the refusal of links starts
    // with the first component below it.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return BoxFolder(holding(fd), root).folderAt(relative, create);
}

std::optional<BoxFolder> BoxFolder::folderAt(const QString& relative, Create create) const
{
    std::optional<BoxFolder> folder = *this;
    if (relative.isEmpty())
        return folder;
    // "a/b" opens a, then b inside it, and each assignment releases the previous step's
    // descriptor. A leading, trailing or doubled slash yields an empty component, which `folder`
    // refuses. Folders made before a later step fails stay in place.
    for (const QString& component : relative.split(u'/')) {
        folder = folder->folder(component, create);
        if (!folder)
            return std::nullopt;
    }
    return folder;
}

std::optional<BoxFolder> BoxFolder::folder(const QString& name, Create create) const
{
    const QString path = filePath(name);
    if (!isChildName(name)) {
        qCWarning(lcRuntime).noquote() << u"staging: " + loggable(name) + u" names no folder of its own in "
                                              + loggable(m_path) + u" \u2014 skipped";
        return std::nullopt;
    }
    const QByteArray encoded = QFile::encodeName(name);
    int opened = ::openat(fd(), encoded.constData(), kFolderFlags);
    // Creates only after the open reported nothing there. `EEXIST` is accepted because another
    // process may have made the entry in between, and the second open still refuses it if it is a
    // link or no folder. The umask narrows mode 0777.
    if (opened < 0 && errno == ENOENT && create == Create::yes) {
        if (::mkdirat(fd(), encoded.constData(), 0777) != 0 && errno != EEXIST)
            return std::nullopt;
        opened = ::openat(fd(), encoded.constData(), kFolderFlags);
    }
    if (opened < 0) {
        // This look only picks the log message; the result is empty either way, and a missing
        // folder is not logged.
        const Entry found = entryAt(fd(), encoded);
        if (found == Entry::link)
            logLink(path);
        else if (found != Entry::missing)
            logNotFolder(path);
        return std::nullopt;
    }
    return BoxFolder(holding(opened), path);
}

BoxFolder::Entry BoxFolder::entry(const QString& name) const
{
    if (!isChildName(name))
        return Entry::missing;
    return entryAt(fd(), QFile::encodeName(name));
}

bool BoxFolder::writeFile(const QString& name, const QByteArray& bytes, Write write) const
{
    // Adapts the bytes to the filler's convention, where 0 means success and any other value fails
    // the write.
    return writeFile(name, [&bytes](int file) { return writeAll(file, bytes) ? 0 : EIO; }, write);
}

// An exclusive write removes the old file and creates the new one under its final name, so a
// failure afterwards leaves neither. The other modes fill a temporary file and rename it over the
// name, so a failure leaves the old file as it was. The filler must leave the descriptor open, as
// it is synced and closed here.
bool BoxFolder::writeFile(const QString& name, const Filler& fill, Write write) const
{
    if (!isChildName(name))
        return false;
    const QByteArray encoded = QFile::encodeName(name);
    switch (entryAt(fd(), encoded)) {
    case Entry::link:
        logLink(filePath(name));
        return false;
    case Entry::folder:
    case Entry::other:
        logNotFolder(filePath(name) + u" (a file was due)");
        return false;
    case Entry::file:
        if (write == Write::exclusive && ::unlinkat(fd(), encoded.constData(), 0) != 0)
            return false;
        break;
    case Entry::missing:
        break;
    }

    // The temporary file sits in the same folder, because a rename cannot cross file systems.
    // "report.txt" becomes ".report.txt.tmp-" and 12 hex digits; cutting the name at 64 keeps the
    // whole to at most 1 + 64 + 5 + 12 = 82 characters, however long the original is.
    const QByteArray target =
        write != Write::exclusive
            ? QFile::encodeName(u'.' + name.left(64) + u".tmp-" + QUuid::createUuid().toString(QUuid::Id128).left(12))
            : encoded;
    // The entry may have changed since it was examined. `O_EXCL` fails if anything stands at the
    // name, a link included, so only a newly created file is written.
    const int file = ::openat(fd(), target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0)
        return false;
    // The sync comes before the rename, so that after a crash the name does not stand for contents
    // that never reached the disk.
    const bool written = fill(file) == 0 && (write != Write::atomic || ::fsync(file) == 0);
    ::close(file);
    if (!written) {
        ::unlinkat(fd(), target.constData(), 0);
        return false;
    }
    if (write == Write::exclusive)
        return true;
    // A rename replaces whatever entry stands at the name, a link planted meanwhile included,
    // and never writes through it.
    if (::renameat(fd(), target.constData(), fd(), encoded.constData()) != 0) {
        ::unlinkat(fd(), target.constData(), 0);
        return false;
    }
    return true;
}

bool BoxFolder::removeFile(const QString& name) const
{
    if (!isChildName(name))
        return false;
    const QByteArray encoded = QFile::encodeName(name);
    switch (entryAt(fd(), encoded)) {
    case Entry::missing:
        return true;
    case Entry::file:
        // A file that vanished after the look counts as removed, the same as one that was missing
        // from the start.
        return ::unlinkat(fd(), encoded.constData(), 0) == 0 || errno == ENOENT;
    case Entry::link:
        logLink(filePath(name));
        return false;
    case Entry::folder:
    case Entry::other:
        return false;
    }
    return false;
}

std::optional<QByteArray> BoxFolder::readFile(const QString& name, qint64 largest) const
{
    if (!isChildName(name))
        return std::nullopt;
    const QByteArray encoded = QFile::encodeName(name);
    // `O_NONBLOCK` keeps the open from waiting on a named pipe without a writer; the type check
    // below then turns the pipe away.
    const int file = ::openat(fd(), encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        if (errno == ELOOP)
            logLink(filePath(name));
        return std::nullopt;
    }
    struct stat info {};
    // Checks the opened file rather than its name, so what is measured is what gets read. The
    // limit is inclusive: with `largest` 100, a file of 100 bytes passes and one of 101 does not.
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest) {
        ::close(file);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype read = 0;
    while (read < bytes.size()) {
        const ssize_t step = ::read(file, bytes.data() + read, size_t(bytes.size() - read));
        if (step < 0 && errno == EINTR)
            continue;
        // An early end means the file shrank after it was measured; the size comparison below then
        // discards the partial bytes.
        if (step <= 0)
            break;
        read += step;
    }
    // A file that grew past the limit after the size was read is not taken.
    char extra = 0;
    // Tries for one byte beyond the measured size, so any growth seen here refuses the file, even
    // growth that stays within `largest`.
    const bool grew = read == bytes.size() && ::read(file, &extra, 1) > 0;
    ::close(file);
    if (read != bytes.size() || grew)
        return std::nullopt;
    return bytes;
}

// Names the held folder itself, wherever it has been moved. It works only inside this process,
// with `/proc` mounted, and while a copy of this object keeps the descriptor open.
QString BoxFolder::descriptorPath() const
{
    return u"/proc/self/fd/" + QString::number(fd());
}

} // namespace quillmar::runtime
