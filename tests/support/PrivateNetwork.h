#pragma once
// A network namespace of the test's own for the calling thread: entered by `enter`, its
// loopback up, and left again (the thread's own namespace back) when the value goes. Every
// child the thread starts meanwhile shares it, so servers a test runs there listen nowhere
// else, and any address, public ones too, can be given to its loopback. Header-only.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace quillmar::tests {

class PrivateNetwork {
public:
    PrivateNetwork() = default;
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    ~PrivateNetwork() { (void)leave(); }

    // Why the thread could not have a namespace of its own with its loopback up (the caller
    // skips), or none once it has one.
    [[nodiscard]] std::optional<std::string> enter()
    {
        m_ownNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_ownNamespace < 0 || ::unshare(CLONE_NEWNET) != 0)
            return std::string("no network namespace of its own here: ") + std::strerror(errno);
        m_inNamespace = true;
        if (!ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}))
            return std::string("the namespace's loopback could not be brought up");
        return std::nullopt;
    }

    // Gives the loopback `address` as a host address of its own.
    [[nodiscard]] bool addAddress(const QString& address)
    {
        return m_inNamespace
               && ip({QStringLiteral("address"), QStringLiteral("add"), address + QStringLiteral("/32"),
                      QStringLiteral("dev"), QStringLiteral("lo")});
    }

    // Runs `ip` with `arguments` inside the namespace (dummy links, routes); whether it succeeded.
    [[nodiscard]] bool runIp(const QStringList& arguments) { return m_inNamespace && ip(arguments); }

    // False when the thread's own namespace could not be restored.
    [[nodiscard]] bool leave()
    {
        bool restored = true;
        if (m_inNamespace)
            restored = ::setns(m_ownNamespace, CLONE_NEWNET) == 0;
        m_inNamespace = false;
        if (m_ownNamespace >= 0)
            ::close(m_ownNamespace);
        m_ownNamespace = -1;
        return restored;
    }

private:
    static bool ip(const QStringList& arguments) { return QProcess::execute(QStringLiteral("ip"), arguments) == 0; }

    int m_ownNamespace = -1;
    bool m_inNamespace = false;
};

} // namespace quillmar::tests
