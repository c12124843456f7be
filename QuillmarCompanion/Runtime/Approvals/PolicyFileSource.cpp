#include "QuillmarCompanion/Runtime/Approvals/PolicyFileSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

namespace {

Date modificationDate(const struct stat& status)
{
    return Date::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec)
                                 + static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
}

// The user's own, and no one else may write it.
bool isPrivate(const struct stat& status)
{
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool statPath(const QString& path, struct stat& status)
{
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

// Whoever may write a folder the file is named in, or the one its link leads to, can put
// another file in its place.
bool foldersArePrivate(const QString& file)
{
    QStringList folders{policyFolderPath()};
    const QString target = QFileInfo(file).canonicalFilePath();
    if (!target.isEmpty() && !folders.contains(QFileInfo(target).absolutePath()))
        folders.append(QFileInfo(target).absolutePath());
    for (const QString& folder : folders) {
        struct stat status {};
        if (!statPath(folder, status) || !S_ISDIR(status.st_mode) || !isPrivate(status))
            return false;
    }
    return true;
}

QString describeErrno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString policyFolderPath()
{
    return QDir::homePath() + u"/.quillmar"_s;
}

QString policyFilePath()
{
    return policyFolderPath() + u"/policy.md"_s;
}

std::optional<Date> globalPolicyModificationDate()
{
    struct stat status {};
    if (!statPath(policyFilePath(), status))
        return std::nullopt;
    return modificationDate(status);
}

PolicyFileRead readPolicyFile()
{
    const QString path = policyFilePath();
    // Without blocking: a FIFO would otherwise wait for a writer for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return PolicyFileUnread{};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return PolicyFileUnread{};
    if (!isPrivate(status) || !foldersArePrivate(path))
        return PolicyFileNotPrivate{};
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return PolicyFileUnread{};
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return PolicyFileUnread{};
    return PolicyFileText{std::move(text)};
}

bool policyFileIsPrivate()
{
    const QString path = policyFilePath();
    struct stat status {};
    return statPath(path, status) && S_ISREG(status.st_mode) && isPrivate(status) && foldersArePrivate(path);
}

std::optional<QString> writePolicyFile(const QString& text)
{
    const QString folder = policyFolderPath();
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        // The tag hooks' install may make it at the same moment, with the same mode.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return describeErrno(errno);
    }
    QString target = policyFilePath();
    // A link (a policy kept in a repository of dotfiles) stays a link: its target is replaced.
    if (const QFileInfo link(target); link.isSymLink()) {
        const QString resolved = link.canonicalFilePath();
        target = resolved.isEmpty() ? link.symLinkTarget() : resolved;
    }
    const bool replacing = QFileInfo::exists(target);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A file replaced keeps its mode; a new one is the user's alone.
    if (!replacing && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return file.errorString();
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace quillmar::runtime
