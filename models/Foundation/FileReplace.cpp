/*
 * Replaces a file through a temporary one in the same folder, working relative to one open folder
 * descriptor. replaceFile() looks at what stands at the name and settles the mode, then creates,
 * fills, flushes and closes the temporary file before renaming it. One `error` value carries the
 * first failure down through those steps, so later ones except the close are skipped and the
 * temporary file is removed. The two refusals are logged by refused(); failed system calls before
 * the rename is done are only returned.
 */
#include "models/Foundation/FileReplace.h"

#include "models/Foundation/Logging.h"
#include "models/Foundation/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::paths {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcFileReplace, QUILLMAR_LOG_CORE, "files")

// Qt's permission flags as mode bits (the owner's flags stand for the user's).
mode_t modeBits(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    // Owner and user flags map to the same bits, so having both adds nothing: ReadOwner, ReadUser
    // and WriteOwner together give 0600.
    const auto set = [&](QFileDevice::Permission flag, mode_t bit) {
        if (permissions.testFlag(flag))
            mode |= bit;
    };
    set(QFileDevice::ReadOwner, S_IRUSR);
    set(QFileDevice::WriteOwner, S_IWUSR);
    set(QFileDevice::ExeOwner, S_IXUSR);
    set(QFileDevice::ReadUser, S_IRUSR);
    set(QFileDevice::WriteUser, S_IWUSR);
    set(QFileDevice::ExeUser, S_IXUSR);
    set(QFileDevice::ReadGroup, S_IRGRP);
    set(QFileDevice::WriteGroup, S_IWGRP);
    set(QFileDevice::ExeGroup, S_IXGRP);
    set(QFileDevice::ReadOther, S_IROTH);
    set(QFileDevice::WriteOther, S_IWOTH);
    set(QFileDevice::ExeOther, S_IXOTH);
    return mode;
}

// Gives 0 or an error number. One write may take fewer bytes than asked: of 10 bytes, if the first
// call takes 4, the next starts at offset 4 and asks for 6. Empty `bytes` make no call and
// succeed.
int writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (step < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno and could keep the loop going for ever, so it counts as EIO.
        if (step <= 0)
            return step < 0 ? errno : EIO;
        done += step;
    }
    return 0;
}

FileReplace refused(FileReplace::Outcome outcome, int error, const QString& path)
{
    const FileReplace result{outcome, error};
    qCWarning(lcFileReplace).noquote() << "write:" << result.sentence(path);
    return result;
}

} // namespace

QString FileReplace::sentence(const QString& path) const
{
    // Only `failed` leaves the switch, because its sentence needs the text of `error`.
    switch (outcome) {
    case Outcome::written:
        return u"The file " + path + u" was written.";
    case Outcome::refusedLink:
        return u"The file " + path
               + u" was not written: a symbolic link stands in its place, and nothing is written through one.";
    case Outcome::refusedNotRegular:
        return u"The file " + path + u" was not written: what stands in its place is not a regular file.";
    case Outcome::failed:
        break;
    }
    return u"The file " + path + u" was not written: " + QString::fromLocal8Bit(std::strerror(error)) + u'.';
}

FileReplace replaceFile(const QString& path, const QByteArray& bytes, std::optional<QFileDevice::Permissions> mode,
                        LinkAtName link)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    // A path ending in a slash has an empty file name, and "." and ".." name folders; none can be
    // the target of the rename.
    if (name.isEmpty() || name == "." || name == "..")
        return FileReplace{FileReplace::Outcome::failed, EINVAL};
    // Held open to the end so that the look, the create, the rename and the removal act in this
    // same folder, even if its path comes to name another one meanwhile.
    const Descriptor folder(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return FileReplace{FileReplace::Outcome::failed, errno};

    std::optional<mode_t> bits = mode ? std::optional(modeBits(*mode)) : std::nullopt;
    struct stat existing {};
    // AT_SYMLINK_NOFOLLOW reports a link itself; without it a link to a regular file would pass
    // for that file.
    if (::fstatat(folder.fd(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode) && link == LinkAtName::refuse)
            return refused(FileReplace::Outcome::refusedLink, ELOOP, path);
        if (S_ISLNK(existing.st_mode))
            qCWarning(lcFileReplace).noquote()
                << "write: a symbolic link stood in the place of" << path
                << "; it is replaced by the file, and its target is left as it was";
        else if (!S_ISREG(existing.st_mode))
            return refused(FileReplace::Outcome::refusedNotRegular, EEXIST, path);
        else if (!bits)
            bits = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        // ENOENT alone means the name is free; `bits` then stays as the caller's `mode` set it,
        // possibly empty.
        return FileReplace{FileReplace::Outcome::failed, errno};
    }

    // Hidden beside the name, in the same folder, so the rename stays in one file system.
    const QByteArray temporary =
        '.' + name.left(64) + ".tmp-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1();
    // O_EXCL fails on a name already taken, so an existing file is never reused. With a mode to
    // set, the file starts at 0600 and is opened up only by fchmod() below; without one the umask
    // shapes 0666, for example to 0644 under 022.
    const int fd = ::openat(folder.fd(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            bits ? 0600 : 0666);
    if (fd < 0)
        return FileReplace{FileReplace::Outcome::failed, errno};
    int error = 0;
    if (bits && ::fchmod(fd, *bits) != 0)
        error = errno;
    if (error == 0)
        error = writeAll(fd, bytes);
    // Flushed before the rename: otherwise a crash could leave the name on a file whose bytes
    // never reached the disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Closed whatever happened before, but its error counts only when nothing failed earlier, so
    // the first cause is the one returned.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The rename replaces whatever is at the name by the new file: a link planted since the
    // look above is replaced itself, and its target is never touched.
    if (error == 0 && ::renameat(folder.fd(), temporary.constData(), folder.fd(), name.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(folder.fd(), temporary.constData(), 0);
        return FileReplace{FileReplace::Outcome::failed, error};
    }
    // The rename lasts once the folder is on disk too; a folder that cannot be flushed (some
    // file systems refuse) still holds the new file.
    if (::fsync(folder.fd()) != 0 && errno != EINVAL && errno != EROFS)
        qCInfo(lcFileReplace).noquote() << "write: the folder of" << path << "could not be flushed:"
                                        << QString::fromLocal8Bit(std::strerror(errno));
    return FileReplace{FileReplace::Outcome::written, 0};
}

} // namespace quillmar::paths
