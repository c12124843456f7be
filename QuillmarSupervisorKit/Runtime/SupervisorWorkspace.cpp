#include "QuillmarSupervisorKit/Runtime/SupervisorWorkspace.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorConfiguration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::supervisor::workspace {

namespace {

constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

QString reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

[[noreturn]] void refuse(const QString& path, QStringView why)
{
    throw SupervisorConfiguration::ConfigError::unsafeWorkspaceRoot(path, why);
}

} // namespace

void prepareRoot(const QString& path, const Log&)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    bool made = false;
    if (::lstat(native.constData(), &status) != 0) {
        if (errno != ENOENT)
            throw Error(errno, u"the workspace root " + path + u" cannot be read: " + reason());
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            throw Error(0, u"the workspace root's folder " + parent + u" cannot be made");
        if (::mkdir(native.constData(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            throw Error(errno, u"the workspace root " + path + u" cannot be made: " + reason());
        if (::lstat(native.constData(), &status) != 0)
            throw Error(errno, u"the workspace root " + path + u" cannot be read: " + reason());
    }
    if (S_ISLNK(status.st_mode))
        refuse(path, u"a symbolic link");
    if (!S_ISDIR(status.st_mode))
        refuse(path, u"not a folder");
    if (status.st_uid != ::geteuid())
        refuse(path, u"owned by another user");
    if ((status.st_mode & (kGroupAndOthers | S_ISVTX)) == 0)
        return;
    // A folder found open to others (a shared one such as /tmp among them) may hold what
    // others put there: it is not this program's to close.
    if (!made)
        refuse(path, u"open to other users");
    // Opened without following a link, so the mode changed is the folder's just made.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fchmod(fd, 0700) != 0) {
        const QString why = reason();
        if (fd >= 0)
            ::close(fd);
        throw Error(errno, u"the workspace root " + path + u" cannot be closed to other users: " + why);
    }
    ::close(fd);
}

void makePrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // A path-only descriptor: it opens no file, so a store's locks elsewhere in this process
    // are never dropped by its closing.
    fd = ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & kGroupAndOthers) != 0) {
        const QByteArray entry = "/proc/self/fd/" + QByteArray::number(fd);
        [[maybe_unused]] const int changed = ::chmod(entry.constData(), status.st_mode & 0700);
    }
    ::close(fd);
}

} // namespace quillmar::supervisor::workspace
