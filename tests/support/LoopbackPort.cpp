#include "LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

namespace quillmar::tests {
namespace {

constexpr int kLowest = 10000;

// The first port of the kernel's ephemeral range (32768 when it can't be read).
int ephemeralStart()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int first = QString::fromLatin1(range.readAll()).simplified().section(u' ', 0, 0).toInt(&ok);
        if (ok && first > 0)
            return first;
    }
    return 32768;
}

// Binds port (0: the kernel's choice) on the loopback and releases it; the port bound, or 0.
quint16 bindAndRelease(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    quint16 bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        bound = ntohs(address.sin_port);
    ::close(fd);
    return bound;
}

} // namespace

quint16 freeLoopbackPort()
{
    const int span = ephemeralStart() - kLowest;
    if (span < 1000)
        return bindAndRelease(0);
    // Tests run many processes at once: each walks the span from its own random place, and a
    // process never hands out one port twice.
    static std::atomic<int> next = [span] {
        std::mt19937 seed(static_cast<unsigned>(::getpid())
                          ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        return static_cast<int>(seed() % static_cast<unsigned>(span));
    }();
    for (int tried = 0; tried < span; ++tried) {
        const int offset = next.fetch_add(1) % span;
        if (const quint16 port = bindAndRelease(static_cast<quint16>(kLowest + offset)))
            return port;
    }
    return bindAndRelease(0);
}

std::vector<quint16> freeLoopbackPorts(int count)
{
    std::vector<quint16> ports;
    while (static_cast<int>(ports.size()) < count) {
        const quint16 port = freeLoopbackPort();
        if (port == 0)
            break;
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    return ports;
}

} // namespace quillmar::tests
