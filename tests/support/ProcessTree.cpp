#include "ProcessTree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

#include <signal.h>
#include <sys/types.h>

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

bool exists(qint64 pid) { return QFileInfo::exists(u"/proc/" + QString::number(pid)); }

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
        while (each != pid && exists(each) && !deadline.hasExpired())
            QThread::msleep(10);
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
