#include "QuillmarCompanion/HeldLockFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillmar::companion {

HeldLockFile::HeldLockFile(QString path) : m_path(std::move(path)) {}

HeldLockFile::~HeldLockFile()
{
    unlock();
}

HeldLockFile::Outcome HeldLockFile::tryLock()
{
    if (m_fd >= 0)
        return Outcome::locked;
    const QByteArray path = QFile::encodeName(m_path);
    // A holder removes the file before it gives the lock back, so a lock taken on a file
    // that is no longer at the path is a removed one's: open the path again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return Outcome::failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Outcome::heldByAnother : Outcome::failed;
        }
        struct stat opened{};
        struct stat atPath{};
        if (::fstat(fd, &opened) != 0) {
            ::close(fd);
            return Outcome::failed;
        }
        if (::lstat(path.constData(), &atPath) != 0 || atPath.st_dev != opened.st_dev
            || atPath.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        const QByteArray holder = QByteArray::number(static_cast<qint64>(::getpid())) + '\n'
                                  + QCoreApplication::applicationName().toUtf8() + '\n'
                                  + QSysInfo::machineHostName().toUtf8() + '\n';
        // What a holder before us left is overwritten; the text is only a name, so a short
        // write is no failure of the lock.
        if (::ftruncate(fd, 0) == 0) {
            qsizetype done = 0;
            while (done < holder.size()) {
                const ssize_t wrote = ::pwrite(fd, holder.constData() + done, static_cast<size_t>(holder.size() - done),
                                               static_cast<off_t>(done));
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    break;
                done += wrote;
            }
        }
        m_fd = fd;
        return Outcome::locked;
    }
    return Outcome::failed;
}

void HeldLockFile::unlock()
{
    if (m_fd < 0)
        return;
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}

std::optional<qint64> HeldLockFile::holderProcess() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = file.readLine(32).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace quillmar::companion
