/*
 * Creates folders that only their owner can write and replaces files in them in one step. Each
 * function returns an empty optional for success and a described failure otherwise. privateFolder
 * makes the folder and leaves the verdict to checkPrivateFolder, while replaceFile does not check
 * its folder, so a caller has to do that beforehand.
 */
#include "QuillmarCompanion/Runtime/Terminals/PrivateInstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime::install {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Failure failure(const QString& path, const QString& what)
{
    return Failure{path + u": " + what};
}

} // namespace

std::optional<Failure> checkPrivateFolder(const QString& path)
{
    struct stat info {};
    // lstat describes a link itself rather than its target, which is what lets the next test see
    // it.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return failure(path, errnoText(errno));
    if (S_ISLNK(info.st_mode))
        return failure(path, QStringLiteral("is a symbolic link"));
    if (!S_ISDIR(info.st_mode))
        return failure(path, QStringLiteral("is not a folder"));
    if (info.st_uid != ::geteuid())
        return failure(path, QStringLiteral("belongs to another user"));
    // Mode 0755 passes because others may read; 0775 is refused for its group write bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return failure(path, QStringLiteral("is writable by group or others"));
    return std::nullopt;
}

std::optional<Failure> privateFolder(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        return failure(parent, QStringLiteral("cannot be created"));
    // EEXIST is no failure here: whatever already has that name is judged by the check below.
    if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST)
        return failure(path, errnoText(errno));
    // An existing folder keeps its mode: one that others could write is refused, not repaired,
    // since what they wrote may already be in it.
    return checkPrivateFolder(path);
}

std::optional<Failure> replaceFile(const QString& folder, const QString& name, const QByteArray& bytes, mode_t mode)
{
    const QString destination = folder + u'/' + name;
    // The temporary file lies in the destination's folder because rename cannot cross file
    // systems. mkostemp overwrites the X characters, so pattern holds the real name from then on.
    QByteArray pattern = QFile::encodeName(folder + u"/." + name + u".XXXXXX");
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return failure(destination, errnoText(errno));
    // The error comes in as an argument, read before close and unlink can change errno.
    const auto abandon = [&](int error) {
        ::close(descriptor);
        ::unlink(pattern.constData());
        return failure(destination, errnoText(error));
    };
    // mkostemp creates the file as 0600; fchmod then sets the exact mode, which the umask does not
    // reduce.
    if (::fchmod(descriptor, mode) != 0)
        return abandon(errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from the count so far. An
        // interrupted call is repeated, and a result of zero ends as EIO instead of looping
        // forever.
        const ssize_t wrote = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return abandon(wrote < 0 ? errno : EIO);
        written += wrote;
    }
    // The data is flushed before the rename, so the destination's name is not switched to contents
    // still waiting to be written.
    if (::fsync(descriptor) != 0)
        return abandon(errno);
    // The descriptor is used up even when close fails, so abandon, which would close it again,
    // cannot serve here.
    if (::close(descriptor) != 0) {
        const int error = errno;
        ::unlink(pattern.constData());
        return failure(destination, errnoText(error));
    }
    // rename replaces a link at the destination itself; it never writes through one.
    if (::rename(pattern.constData(), QFile::encodeName(destination).constData()) != 0) {
        const int error = errno;
        ::unlink(pattern.constData());
        return failure(destination, errnoText(error));
    }
    return std::nullopt;
}

} // namespace quillmar::runtime::install
