#pragma once
// Debian's sshd for tests that reach a host over ssh: run as the test's user (root included)
// on a free loopback port, with a throw-away host key and user key (ssh-keygen) and its whole
// configuration in a temporary folder. The remote session's HOME is a folder the test picks,
// so what the remote side reads is the test's too. `ssh()` is a wrapper around /usr/bin/ssh
// that keeps ssh off the user's own files (configuration, known hosts), for a client that
// takes the path of its ssh program, and `scp()` the same for scp. Options give the remote
// sessions a DOCKER_HOST (a test's Podman service socket) and a PATH whose first folder holds
// the test's scripted host programs. The server is stopped by its process id.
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
                 std::chrono::milliseconds startLimit = std::chrono::seconds(10));
    ~LoopbackSshd();

    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] const QString& problem() const { return m_problem; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const QString& user() const { return m_user; }
    [[nodiscard]] QString identityFile() const { return path(QStringLiteral("user_key")); }
    // The server's private host key; sshd reads it again for each connection, so a test may
    // put another key there to play a rebuilt machine.
    [[nodiscard]] QString hostKeyFile() const { return path(QStringLiteral("host_key")); }
    // Lets in the holder of one more key (a public key line), from the next login on.
    void authorize(const QString& publicKey) const;
    // The ssh wrapper: /usr/bin/ssh with this folder's client configuration first.
    [[nodiscard]] QString ssh() const { return path(QStringLiteral("ssh")); }
    // The same for /usr/bin/scp.
    [[nodiscard]] QString scp() const { return path(QStringLiteral("scp")); }

    // A loopback port nothing listens on now.
    [[nodiscard]] static int freePort();

private:
    [[nodiscard]] QString path(const QString& name) const { return m_folder.filePath(name); }

    static void writeFile(const QString& path, const QString& text);
    bool keygen(const QString& keyPath);
    static bool accepts(const QString& host, int port);

    QTemporaryDir m_folder{QDir::tempPath() + QStringLiteral("/quillmar-sshd-XXXXXX")};
    QProcess m_process;
    QString m_user;
    QString m_address;
    QString m_problem;
    int m_port = 0;
    bool m_started = false;
};

} // namespace quillmar::tests
