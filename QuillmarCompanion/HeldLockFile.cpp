#include "QuillmarCompanion/HeldLockFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillmar::companion {

namespace {

// How long a lock whose named holder is gone may stay held by a process that inherited it.
constexpr auto kInheritorWait = std::chrono::seconds(5);
constexpr auto kInheritorPoll = std::chrono::milliseconds(5);

// The process id a lock file's first line names; none when it names none.
std::optional<qint64> processNamed(const QByteArray& line)
{
    bool ok = false;
    const qint64 pid = line.trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

// Whether the file's lines name a holder on this host that is no longer running.
bool namesAHolderThatIsGone(int fd)
{
    char text[512];
    const ssize_t read = ::pread(fd, text, sizeof text, 0);
    if (read <= 0)
        return false;
    const QList<QByteArray> lines = QByteArray(text, read).split('\n');
    if (lines.size() < 3 || lines.at(2) != QSysInfo::machineHostName().toUtf8())
        return false;
    const std::optional<qint64> pid = processNamed(lines.at(0));
    if (!pid || *pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
}

// A lock whose holder has ended is still held while a child it was starting lives between its
// fork and its own program's start: the child shares the open file, and the lock goes only
// when the child's program begins (the file is closed on exec) or the child ends. A holder
// killed outright as it started a child leaves the lock held for that moment, which a start
// right after would take for a companion still running. So when the file names a holder that
// is gone, the lock is waited for, for a bounded time; a holder that lives is never waited for.
bool waitForAnInheritorToLetGo(int fd)
{
    if (!namesAHolderThatIsGone(fd))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kInheritorWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kInheritorPoll);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    return false;
}

} // namespace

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
            if (error != EWOULDBLOCK || !waitForAnInheritorToLetGo(fd)) {
                ::close(fd);
                return error == EWOULDBLOCK ? Outcome::heldByAnother : Outcome::failed;
            }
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
    return processNamed(file.readLine(32));
}

} // namespace quillmar::companion
