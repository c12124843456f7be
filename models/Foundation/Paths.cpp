/*
 * Builds the paths of lasting and temporary files and creates the private ones. temporaryPath()
 * goes through privateTemporaryFolder(), so the folder is created or checked before a path in it
 * is given out; createExclusiveFile() takes a path as it is and makes no folder. A failed creation
 * or check throws a `PathError`, while a lacking data location gives an empty string.
 */
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::paths {

namespace {

QString privateTemporaryPath()
{
    return QDir::tempPath() + u"/quillmar-" + QString::number(::getuid());
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString applicationSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString inApplicationSupport(QStringView relative)
{
    const QString root = applicationSupport();
    // Without this, an empty root would turn "Quillmar" into "/Quillmar", at the top of the file
    // system.
    if (root.isEmpty())
        return {};
    return root + u'/' + relative;
}

QString appGroupContainer()
{
    return inApplicationSupport(kAppGroupIdentifier);
}

bool privateTemporaryFolderExists()
{
    struct stat info {};
    return ::lstat(QFile::encodeName(privateTemporaryPath()).constData(), &info) == 0;
}

QString privateTemporaryFolder()
{
    const QString path = privateTemporaryPath();
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is no failure here: whatever stands there is judged by the checks below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw PathError(PathErrorCode::cannotCreate,
                        u"The temporary folder " + path + u" could not be created: " + systemError()
                            + u". Nothing was written.");
    }
    struct stat info {};
    // lstat() does not follow a link, so a link to a folder fails S_ISDIR even when this user owns
    // the target.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        throw PathError(PathErrorCode::unsafeTemporaryFolder,
                        u"The temporary folder " + path
                            + u" is not a folder owned by this user, so it was not used. Nothing was written.");
    }
    // The mask picks the group and other bits: 0755 leaves 0055 and is narrowed, 0700 leaves 0 and
    // needs no call.
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        throw PathError(PathErrorCode::unsafeTemporaryFolder,
                        u"The temporary folder " + path + u" could not be made private: " + systemError()
                            + u". Nothing was written.");
    }
    return path;
}

QString temporaryPath(QStringView prefix)
{
    return privateTemporaryFolder() + u'/' + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::unique_ptr<QFile> createExclusiveFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw PathError(PathErrorCode::cannotCreate,
                        u"The file " + path + u" could not be created: " + systemError() + u". Nothing was written.");
    }
    auto file = std::make_unique<QFile>(path);
    // From a successful open on, the QFile owns the descriptor and closes it; after a failed one
    // it must be closed here or it leaks.
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw PathError(PathErrorCode::cannotCreate,
                        u"The file " + path + u" could not be opened for writing. Nothing was written.");
    }
    return file;
}

} // namespace quillmar::paths
