#include "QuillmarCompanion/Runtime/Preview/SocketOwnership.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <unistd.h>

namespace quillmar::runtime {

namespace {

// The state of a listening socket in /proc/net/tcp.
constexpr QByteArrayView kListen = "0A";

// A local address of /proc/net/tcp{,6} (hex, in the kernel's byte order) that a connection to
// this computer's loopback reaches: the wildcard, 127.0.0.0/8, ::, ::1 or ::ffff:127.x.
[[nodiscard]] bool reachableFromLoopback(QByteArrayView hex)
{
    if (hex.size() == 8) {
        // Little-endian: the first octet is the last byte.
        const QByteArray address = hex.toByteArray();
        return address == "00000000" || address.endsWith("7F");
    }
    if (hex.size() == 32) {
        const QByteArray address = hex.toByteArray();
        if (address == QByteArray(32, '0') || address == "00000000000000000000000001000000")
            return true;
        // ::ffff:a.b.c.d is the words 0, 0, 0xffff0000, d.c.b.a.
        return address.startsWith("0000000000000000FFFF0000") && address.endsWith("7F");
    }
    return false;
}

void collectListening(const QString& table, int port, QSet<quint64>& inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode …
        if (fields.size() < 10 || fields.at(3) != kListen)
            continue;
        const QByteArray& local = fields.at(1);
        const qsizetype colon = local.indexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        if (local.mid(colon + 1).toInt(&ok, 16) != port || !ok)
            continue;
        if (!reachableFromLoopback(QByteArrayView(local).first(colon)))
            continue;
        const quint64 inode = fields.at(9).toULongLong(&ok);
        if (ok && inode != 0)
            inodes.insert(inode);
    }
}

// The parent of each process this user can see.
[[nodiscard]] QHash<qint64, qint64> parents()
{
    QHash<qint64, qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            out.insert(pid, fields.at(1).toLongLong());
    }
    return out;
}

} // namespace

QSet<quint64> SocketOwnership::listeningSockets(int port)
{
    QSet<quint64> inodes;
    collectListening(QStringLiteral("/proc/net/tcp"), port, inodes);
    collectListening(QStringLiteral("/proc/net/tcp6"), port, inodes);
    return inodes;
}

QSet<qint64> SocketOwnership::descendantsOf(const QList<qint64>& roots)
{
    QSet<qint64> family;
    for (const qint64 root : roots) {
        if (root > 0)
            family.insert(root);
    }
    if (family.isEmpty())
        return family;
    const QHash<qint64, qint64> parentOf = parents();
    QHash<qint64, QList<qint64>> children;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it)
        children[it.value()].append(it.key());
    QList<qint64> pending(family.cbegin(), family.cend());
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        for (const qint64 child : children.value(pid)) {
            if (!family.contains(child)) {
                family.insert(child);
                pending.append(child);
            }
        }
    }
    return family;
}

QSet<quint64> SocketOwnership::socketsHeldBy(qint64 pid)
{
    QSet<quint64> inodes;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList descriptors = QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& descriptor : descriptors) {
        const QByteArray link = QFile::encodeName(folder + u'/' + descriptor);
        char target[64];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        // A socket's link reads "socket:[inode]".
        const QByteArrayView text(target, length > 0 ? length : 0);
        if (!text.startsWith("socket:[") || !text.endsWith("]"))
            continue;
        bool ok = false;
        const quint64 inode = text.sliced(8).chopped(1).toULongLong(&ok);
        if (ok)
            inodes.insert(inode);
    }
    return inodes;
}

bool SocketOwnership::ownsListeningPort(const QList<qint64>& roots, int port)
{
    QSet<quint64> unclaimed = listeningSockets(port);
    if (unclaimed.isEmpty())
        return false;
    for (const qint64 pid : descendantsOf(roots)) {
        unclaimed.subtract(socketsHeldBy(pid));
        if (unclaimed.isEmpty())
            return true;
    }
    return false;
}

} // namespace quillmar::runtime
