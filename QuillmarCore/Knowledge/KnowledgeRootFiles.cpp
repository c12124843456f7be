/*
 * Opens and writes files below one root folder, with each folder on the way opened relative to the
 * one before it. stepsOf turns a relative path into checked names, folderBelow walks the folders
 * without following links, and openFile or write then handles the last name inside the folder
 * reached. write takes a filler that produces the content, so fillWith and copyFrom share the same
 * temporary-file and rename steps. A root that did not open is kept as an invalid descriptor,
 * which openFile and write test first.
 */
#include "QuillmarCore/Knowledge/KnowledgeRootFiles.h"

#include <QFile>
#include <QList>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::knowledge {

namespace {

using paths::Descriptor;

// The steps of a relative path; none for an absolute path, a ".." step or no step at all.
std::optional<QList<QByteArray>> stepsOf(const QByteArray& relative)
{
    // A zero byte would end the name early in the system calls, so the name opened would not be
    // the one checked here.
    if (relative.startsWith('/') || relative.contains('\0'))
        return std::nullopt;
    QList<QByteArray> steps;
    // Empty and "." steps are dropped, so "a//./b" gives "a" and "b".
    for (const QByteArray& step : relative.split('/')) {
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..")
            return std::nullopt;
        steps.append(step);
    }
    if (steps.isEmpty())
        return std::nullopt;
    return steps;
}

Descriptor folderBelow(int root, const QList<QByteArray>& steps, bool create)
{
    // Works on a duplicate, so the result is a descriptor separate from the root's even when there
    // are no steps to walk.
    Descriptor at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const QByteArray& step : steps) {
        if (!at.valid())
            return at;
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(at.fd(), step.constData(), kFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another process may have made the folder in between. The
            // second open uses the same flags, so a link put there is still refused.
            if (::mkdirat(at.fd(), step.constData(), 0777) != 0 && errno != EEXIST)
                return Descriptor();
            next = ::openat(at.fd(), step.constData(), kFlags);
        }
        at = Descriptor(next);
    }
    return at;
}

int writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t step = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (step < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is reported as EIO, since retrying without progress might never end.
        if (step <= 0)
            return step < 0 ? errno : EIO;
        done += step;
    }
    return 0;
}

} // namespace

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

KnowledgeRootFiles::KnowledgeRootFiles(const QString& root, bool refuseLink)
    : m_root(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseLink ? O_NOFOLLOW : 0)))
{
}

Descriptor KnowledgeRootFiles::openFile(const QByteArray& relative) const
{
    std::optional<QList<QByteArray>> steps = stepsOf(relative);
    if (!m_root.valid() || !steps)
        return Descriptor();
    // stepsOf gives at least one step, so there is a name to take; what remains are its folders,
    // possibly none.
    const QByteArray name = steps->takeLast();
    const Descriptor at = folderBelow(m_root.fd(), *steps, false);
    if (!at.valid())
        return Descriptor();
    // Without O_NONBLOCK, opening a pipe at this name could hang before the type check is reached.
    Descriptor file(::openat(at.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode))
        return Descriptor();
    return file;
}

std::optional<QByteArray> KnowledgeRootFiles::read(const QByteArray& relative, qint64 largest) const
{
    const Descriptor file = openFile(relative);
    return file.valid() ? paths::readRegularDescriptor(file.fd(), largest) : std::nullopt;
}

int KnowledgeRootFiles::write(const QByteArray& relative, const Filler& fill) const
{
    std::optional<QList<QByteArray>> steps = stepsOf(relative);
    if (!m_root.valid() || !steps)
        return EINVAL;
    const QByteArray name = steps->takeLast();
    const Descriptor at = folderBelow(m_root.fd(), *steps, true);
    if (!at.valid())
        return errno != 0 ? errno : ENOTDIR;
    struct stat info {};
    // Found out before any content is produced. The link itself is examined, not its target, so a
    // link to a folder passes and is replaced by the rename.
    if (::fstatat(at.fd(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
        return EISDIR;
    // "notes.md" becomes ".notes.md.tmp-" and 12 random hex digits. Cutting the name to 64 bytes
    // leaves room for the additions within the usual limit on name length, and staying in the same
    // folder lets the rename replace the old file in one step.
    const QByteArray temporary =
        '.' + name.left(64) + ".tmp-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1();
    const int fd = ::openat(at.fd(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = fill(fd);
    // Flushed before the rename, so that after a crash the final name should not stand for content
    // that never reached the disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error == 0 && ::renameat(at.fd(), temporary.constData(), at.fd(), name.constData()) != 0)
        error = errno;
    // On failure only the temporary file is removed; an older file at the name stays as it was.
    if (error != 0)
        ::unlinkat(at.fd(), temporary.constData(), 0);
    return error;
}

int KnowledgeRootFiles::write(const QByteArray& relative, const QByteArray& bytes) const
{
    // The filler only refers to `bytes`, which is enough because it runs before this call returns.
    return write(relative, fillWith(bytes));
}

KnowledgeRootFiles::Filler fillWith(const QByteArray& bytes)
{
    return [&bytes](int fd) { return writeAll(fd, bytes); };
}

// `copied` is set only after a complete copy and keeps its old value on an error. `from` and
// `copied` must outlive the filler.
KnowledgeRootFiles::Filler copyFrom(const paths::Descriptor& from, qint64 largest, qint64& copied)
{
    return [&from, largest, &copied](int to) {
        const paths::StreamCopy copy = paths::streamCopy(from.fd(), to, largest);
        if (copy.error != 0)
            return copy.error;
        if (copy.overLimit)
            return EFBIG;
        copied = copy.bytes;
        return 0;
    };
}

} // namespace quillmar::knowledge
