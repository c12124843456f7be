/*
 * Finds processes through /proc and ends them by id. Killing a tree takes one snapshot of parent
 * links, walks down from the root, signals the root and everything found, then waits for the
 * descendants under one shared deadline. The wait rests on a pidfd, which becomes readable when
 * its process ends and so also works for processes that are not children of the caller. A separate
 * pair finds processes by text they carry and ends a given list, TERM first. No state is kept
 * between calls.
 */
#include "ProcessTree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMultiHash>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillmar::tests {

namespace {

// Each process's parent, read from /proc: the directory's entries as they come (no stat of
// each) and each process's one-line `stat`, whose parent follows the command's name in its
// parentheses (the last ')', as the name may hold one). A test program does this at its end
// and at each tree it ends, so it stays cheap on a machine with many processes.
QHash<qint64, qint64> parents()
{
    QHash<qint64, qint64> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return out;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        // Only wholly numeric names are processes: "self" stops at its first character and "12ab"
        // at its third.
        if (end == entry->d_name || *end != '\0')
            continue;
        char path[48];
        std::snprintf(path, sizeof path, "/proc/%lld/stat", pid);
        const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
        // A process may end between the listing and this open; it is then left out and the
        // snapshot goes on.
        if (descriptor < 0)
            continue;
        char text[1024];
        const ssize_t size = ::read(descriptor, text, sizeof text - 1);
        ::close(descriptor);
        if (size <= 0)
            continue;
        text[size] = '\0';
        const char* nameEnd = std::strrchr(text, ')');
        char state = 0;
        long long parent = 0;
        // For `42 (a) b) S 7` the text after the last parenthesis is ` S 7`, which gives parent 7;
        // the state is read only to step over it.
        if (nameEnd != nullptr && std::sscanf(nameEnd + 1, " %c %lld", &state, &parent) == 2)
            out.insert(pid, parent);
    }
    ::closedir(proc);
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
            // Breadth first: if 10 started 11 and 12, and 11 started 13, then 13 comes last. The
            // test keeps an id from being queued twice, so the walk ends even if links read at
            // different moments form a ring.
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
        // Worked out anew on each turn, so a poll interrupted by a signal waits only for what is
        // left. A passed deadline gives 0, a single look without waiting.
        const qint64 left = deadline.isForever() ? -1 : std::max<qint64>(0, deadline.remainingTime());
        ready = ::poll(&ended, 1, left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, 1 << 30)));
    } while (ready < 0 && errno == EINTR);
    ::close(descriptor);
    return ready > 0;
}

void killProcessTree(qint64 pid, int waitMs)
{
    // kill takes 0 and negative ids as process groups, 0 being the caller's own, so only a
    // positive id may go on.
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
    // The tree's wait leaves out the root, which is reaped here; each wait may take `waitMs`, so
    // both together up to twice that.
    process.waitForFinished(waitMs);
}

QList<qint64> processesNaming(const QByteArray& text)
{
    QList<qint64> found;
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == self)
            continue;
        for (const char* part : {"/cmdline", "/environ"}) {
            QFile file(u"/proc/" + entry + QLatin1String(part));
            // A file that cannot be opened counts as not holding the text. Both files separate
            // their strings with NUL bytes, so a text with a space does not match across two
            // arguments.
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
                found.append(pid);
                break;
            }
        }
    }
    return found;
}

void endProcesses(const QList<qint64>& pids, int graceMs)
{
    for (const qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    const QDeadlineTimer deadline(graceMs);
    // The grace period is shared: of 5000 ms, a first process that takes 4000 leaves 1000 for the
    // rest.
    for (const qint64 pid : pids) {
        if (!waitForProcessEnd(pid, deadline))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

} // namespace quillmar::tests
