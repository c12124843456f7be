#include "QuillmarCore/Process/StopSignals.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmar::process {

namespace {

int signalPipe[2] = {-1, -1};

// Only writes one byte: everything else happens on the event loop.
void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int installStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return -1;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A hang-up (the terminal closed) stops the program as cleanly as Ctrl-C does.
    const bool installed = ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0
        && ::sigaction(SIGHUP, &action, nullptr) == 0;
    return installed ? signalPipe[0] : -1;
}

QList<int> childProcessGroups()
{
    QList<int> targets;
    const pid_t self = ::getpid();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(name.toInt(&number));
        if (!number)
            continue;
        QFile stat(u"/proc/" + name + u"/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // After "(name)": state, parent, group.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3 || fields[1].toInt() != self)
            continue;
        const pid_t group = static_cast<pid_t>(fields[2].toInt());
        targets.append(group == pid ? -group : pid);
    }
    return targets;
}

void killProcessGroups(const QList<int>& targets)
{
    const pid_t ownGroup = ::getpgrp();
    for (const int target : targets) {
        // Never this program's own group, nor every process (0 and -1 mean those to kill(2)).
        if (target == 0 || target == -1 || target == -ownGroup || target == ::getpid())
            continue;
        ::kill(static_cast<pid_t>(target), SIGKILL);
    }
}

} // namespace quillmar::process
