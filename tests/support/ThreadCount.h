#pragma once
// How many threads of this process carry a name (the kernel keeps its first 15 bytes).

#include <QDir>
#include <QFile>
#include <QString>

namespace quillmar::tests {

inline int threadsNamed(const QString& name)
{
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll().trimmed()) == name.left(15))
            ++count;
    }
    return count;
}

} // namespace quillmar::tests
