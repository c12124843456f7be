#pragma once
// This process's memory as the benchmarks measure it: lines of /proc/self/status, and the reset
// of the peak resident size, so that a peak read later is the peak since then.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quillmar::bench {

// Kilobytes from a line of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline qint64 statusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Resets the peak so that it starts from now.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace quillmar::bench
