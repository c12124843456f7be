#pragma once
// Debian's sshd for tests that reach a host over ssh: run as the test's user (root included)
// on a free loopback port, with a throw-away host key and user key (ssh-keygen) and its whole
// configuration in a temporary folder. The remote session's HOME is a folder the test picks,
// so what the remote side reads is the test's too. `ssh()` is a wrapper around /usr/bin/ssh
// that keeps ssh off the user's own files (configuration, known hosts), for a client that
// takes the path of its ssh program, and `scp()` the same for scp. Options give the remote
// sessions a DOCKER_HOST (a test's Podman service socket) and a PATH whose first folder holds
// the test's scripted host programs. The server is stopped by its process id. Header-only.
//
//   LoopbackSshd sshd(home);
//   if (!sshd.started()) GTEST_SKIP() << sshd.problem();

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmar::tests {

class LoopbackSshd {
public:
    static constexpr const char* kSshd = "/usr/sbin/sshd";
    static constexpr const char* kSsh = "/usr/bin/ssh";
    static constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
    static constexpr const char* kScp = "/usr/bin/scp";

    struct Options {
        // "unix:///…/podman.sock"; empty: none set.
        QString dockerHost;
        // A folder searched first for programs in the remote sessions; empty: none.
        QString pathPrefix;
        // The rest of the sessions' PATH.
        QString basePath = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
        // Commands and copies start in the remote HOME rather than the login's own home
        // folder, so relative paths stay inside the test's folder. Commands get it from a
        // ".bashrc" written there, which bash reads when sshd starts it; check with "pwd"
        // before relying on it (another login shell ignores the file).
        bool startInHome = false;
        // Where it listens; 0: a free port. Port 22 takes a network namespace of the test's own.
        QString listenAddress = QStringLiteral("127.0.0.1");
        int port = 0;
        // The login it lets in (empty: the test's user) and, for a login this machine has no
        // account for, a passwd file sshd alone sees over /etc/passwd (in a mount namespace
        // of its own) that gives the login the test's user id.
        QString user;
        QString passwdFile;
    };

    explicit LoopbackSshd(const QString& remoteHome, std::chrono::milliseconds startLimit = std::chrono::seconds(10))
        : LoopbackSshd(remoteHome, Options{}, startLimit)
    {
    }

    LoopbackSshd(const QString& remoteHome, const Options& options,
                 std::chrono::milliseconds startLimit = std::chrono::seconds(10))
    {
        for (const char* program : {kSshd, kSsh, kKeygen}) {
            if (!QFile::exists(QString::fromLatin1(program))) {
                m_problem = QStringLiteral("%1 is missing (Debian packages openssh-server, openssh-client)")
                                .arg(QString::fromLatin1(program));
                return;
            }
        }
        if (!m_folder.isValid()) {
            m_problem = QStringLiteral("no temporary folder");
            return;
        }
        if (const passwd* entry = ::getpwuid(::geteuid()))
            m_user = QString::fromLocal8Bit(entry->pw_name);
        if (!options.user.isEmpty())
            m_user = options.user;
        m_address = options.listenAddress;
        if (::geteuid() == 0 && !QDir(QStringLiteral("/run/sshd")).exists())
            QDir().mkpath(QStringLiteral("/run/sshd")); // sshd's privilege separation folder
        if (!keygen(path(QStringLiteral("host_key"))) || !keygen(path(QStringLiteral("user_key"))))
            return;
        QFile::copy(path(QStringLiteral("user_key.pub")), path(QStringLiteral("authorized_keys")));
        m_port = options.port != 0 ? options.port : freePort();
        if (m_port == 0) {
            m_problem = QStringLiteral("no free loopback port");
            return;
        }

        // sshd keeps the first SetEnv line only: every variable goes on one.
        QString environment = QStringLiteral("SetEnv HOME=%1").arg(remoteHome);
        if (!options.dockerHost.isEmpty())
            environment += QStringLiteral(" DOCKER_HOST=%1").arg(options.dockerHost);
        if (!options.pathPrefix.isEmpty())
            environment += QStringLiteral(" PATH=%1:%2").arg(options.pathPrefix, options.basePath);
        QString sftp = QStringLiteral("Subsystem sftp internal-sftp");
        if (options.startInHome) {
            writeFile(QDir(remoteHome).filePath(QStringLiteral(".bashrc")), QStringLiteral("cd \"$HOME\" || exit 1\n"));
            sftp += QStringLiteral(" -d %1").arg(remoteHome);
        }
        const QStringList config{
            QStringLiteral("ListenAddress %1").arg(m_address),
            QStringLiteral("Port %1").arg(m_port),
            QStringLiteral("HostKey %1").arg(path(QStringLiteral("host_key"))),
            QStringLiteral("PidFile %1").arg(path(QStringLiteral("sshd.pid"))),
            QStringLiteral("AuthorizedKeysFile %1").arg(path(QStringLiteral("authorized_keys"))),
            QStringLiteral("AllowUsers %1").arg(m_user),
            QStringLiteral("PermitRootLogin prohibit-password"),
            QStringLiteral("PubkeyAuthentication yes"),
            QStringLiteral("PasswordAuthentication no"),
            QStringLiteral("KbdInteractiveAuthentication no"),
            QStringLiteral("UsePAM no"),
            // The temporary folders sit under the world-writable /tmp.
            QStringLiteral("StrictModes no"),
            environment,
            sftp,
            QStringLiteral("LogLevel ERROR"),
        };
        writeFile(path(QStringLiteral("sshd_config")), config.join(u'\n') + u'\n');

        const QStringList clientConfig{
            QStringLiteral("Host *"),
            QStringLiteral("  UserKnownHostsFile %1").arg(path(QStringLiteral("known_hosts"))),
            QStringLiteral("  GlobalKnownHostsFile /dev/null"),
            QStringLiteral("  LogLevel ERROR"),
        };
        writeFile(path(QStringLiteral("ssh_config")), clientConfig.join(u'\n') + u'\n');
        writeFile(path(QStringLiteral("ssh")),
                  QStringLiteral("#!/bin/sh\nexec %1 -F %2 \"$@\"\n").arg(QString::fromLatin1(kSsh), path(QStringLiteral("ssh_config"))));
        QFile::setPermissions(path(QStringLiteral("ssh")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(path(QStringLiteral("scp")),
                  QStringLiteral("#!/bin/sh\nexec %1 -F %2 \"$@\"\n").arg(QString::fromLatin1(kScp), path(QStringLiteral("ssh_config"))));
        QFile::setPermissions(path(QStringLiteral("scp")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QStringList sshd{QString::fromLatin1(kSshd), QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                               path(QStringLiteral("sshd_config"))};
        if (options.passwdFile.isEmpty()) {
            m_process.setProgram(sshd.first());
            m_process.setArguments(sshd.mid(1));
        } else {
            m_process.setProgram(QStringLiteral("unshare"));
            m_process.setArguments(QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                               QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                               QStringLiteral("mount --bind \"$1\" /etc/passwd && shift && exec \"$@\""),
                                               QStringLiteral("sh"), options.passwdFile}
                                   + sshd);
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(int(startLimit.count()))) {
            m_problem = QStringLiteral("sshd did not start");
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + startLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_process.state() != QProcess::Running) {
                m_problem = QStringLiteral("sshd ended: ") + QString::fromLocal8Bit(m_process.readAll());
                return;
            }
            if (accepts(m_address, m_port)) {
                m_started = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_problem = QStringLiteral("sshd did not listen in time");
    }

    ~LoopbackSshd()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] const QString& problem() const { return m_problem; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const QString& user() const { return m_user; }
    [[nodiscard]] QString identityFile() const { return path(QStringLiteral("user_key")); }
    // Lets in the holder of one more key (a public key line), from the next login on.
    void authorize(const QString& publicKey) const
    {
        QFile file(path(QStringLiteral("authorized_keys")));
        if (file.open(QIODevice::Append))
            file.write(publicKey.trimmed().toUtf8() + '\n');
    }
    // The ssh wrapper: /usr/bin/ssh with this folder's client configuration first.
    [[nodiscard]] QString ssh() const { return path(QStringLiteral("ssh")); }
    // The same for /usr/bin/scp.
    [[nodiscard]] QString scp() const { return path(QStringLiteral("scp")); }

    // A loopback port nothing listens on now.
    [[nodiscard]] static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

private:
    [[nodiscard]] QString path(const QString& name) const { return m_folder.filePath(name); }

    static void writeFile(const QString& path, const QString& text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
    }

    bool keygen(const QString& keyPath)
    {
        QProcess keygen;
        keygen.start(QString::fromLatin1(kKeygen), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                    QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                                                    QStringLiteral("quillmar-test"), QStringLiteral("-f"), keyPath});
        if (!keygen.waitForFinished(20000) || keygen.exitCode() != 0) {
            m_problem = QStringLiteral("ssh-keygen failed: ") + QString::fromLocal8Bit(keygen.readAllStandardError());
            return false;
        }
        return true;
    }

    static bool accepts(const QString& host, int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        if (::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1)
            return false;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    QTemporaryDir m_folder{QDir::tempPath() + QStringLiteral("/quillmar-sshd-XXXXXX")};
    QProcess m_process;
    QString m_user;
    QString m_address;
    QString m_problem;
    int m_port = 0;
    bool m_started = false;
};

} // namespace quillmar::tests
