#include "ProcessTree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillmar::tests {

namespace {

// Each process's parent, read from /proc.
QHash<qint64, qint64> parents()
{
    QHash<qint64, qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile status(u"/proc/" + entry + u"/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:")) {
                out.insert(pid, line.mid(5).trimmed().toLongLong());
                break;
            }
        }
    }
    return out;
}

} // namespace

QList<qint64> descendantsOf(qint64 pid)
{
    const QHash<qint64, qint64> parentOf = parents();
    QMultiHash<qint64, qint64> children;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it)
        children.insert(it.value(), it.key());
    QList<qint64> out;
    QList<qint64> next{pid};
    while (!next.isEmpty()) {
        const qint64 parent = next.takeFirst();
        for (const qint64 child : children.values(parent)) {
            if (!out.contains(child)) {
                out.append(child);
                next.append(child);
            }
        }
    }
    return out;
}

bool waitForProcessEnd(qint64 pid, const QDeadlineTimer& deadline)
{
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (descriptor < 0)
        return errno == ESRCH;
    pollfd ended{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        const qint64 left = deadline.isForever() ? -1 : std::max<qint64>(0, deadline.remainingTime());
        ready = ::poll(&ended, 1, left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, 1 << 30)));
    } while (ready < 0 && errno == EINTR);
    ::close(descriptor);
    return ready > 0;
}

void killProcessTree(qint64 pid, int waitMs)
{
    if (pid <= 0)
        return;
    QList<qint64> tree = descendantsOf(pid);
    tree.prepend(pid);
    for (const qint64 each : tree)
        ::kill(static_cast<pid_t>(each), SIGKILL);
    const QDeadlineTimer deadline(waitMs);
    for (const qint64 each : tree) {
        // The test's own child stays a zombie until it is reaped; the others go to init.
        if (each != pid)
            (void)waitForProcessEnd(each, deadline);
    }
}

void endProcessTree(QProcess& process, int waitMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    killProcessTree(process.processId(), waitMs);
    process.waitForFinished(waitMs);
}

} // namespace quillmar::tests
