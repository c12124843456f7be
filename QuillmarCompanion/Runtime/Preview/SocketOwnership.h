#pragma once
// Who listens on a TCP port of this computer, read from /proc: the listening sockets on the
// port (IPv4 and IPv6, any address a loopback connection reaches) and the processes holding
// them. A port counts as a worker's only when every such socket is held by one of the
// worker's processes or their descendants, so a port a worker merely printed (another local
// service, the companion's own servers) is never taken for its dev server.
//
// Reads only what this user may read; a process whose descriptors cannot be read holds
// nothing here. Synchronous, any thread.

#include <QList>
#include <QSet>
#include <QtGlobal>

namespace quillmar::runtime {

class SocketOwnership {
public:
    SocketOwnership() = delete;

    // The inodes of the sockets listening on `port` on a wildcard or loopback address.
    [[nodiscard]] static QSet<quint64> listeningSockets(int port);
    // The processes that are `roots` or descend from them, found through each process's
    // parent in /proc/<pid>/stat.
    [[nodiscard]] static QSet<qint64> descendantsOf(const QList<qint64>& roots);
    // The socket inodes the process holds open.
    [[nodiscard]] static QSet<quint64> socketsHeldBy(qint64 pid);
    // True when something listens on `port` and every listening socket on it is held by
    // `roots` or their descendants.
    [[nodiscard]] static bool ownsListeningPort(const QList<qint64>& roots, int port);
};

} // namespace quillmar::runtime
