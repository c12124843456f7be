/*
 * Builds a throw-away sshd and its client side in one temporary folder, then waits until the
 * server takes connections. The constructor does nearly all the work in a fixed order: keys first,
 * then the configuration files that name them, then the process, then a polling loop on the port.
 * A step that fails stores its reason in m_problem and returns early with m_started still false,
 * so callers check started() before using the rest. The destructor stops the process before the
 * folder goes away.
 */
#include "LoopbackSshd.h"

#include "LoopbackPort.h"

namespace quillmar::tests {

LoopbackSshd::LoopbackSshd(const QString& remoteHome, const Options& options, std::chrono::milliseconds startLimit)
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
    // The account name of the effective user id is the default login; options.user replaces it
    // without any lookup here.
    if (const passwd* entry = ::getpwuid(::geteuid()))
        m_user = QString::fromLocal8Bit(entry->pw_name);
    if (!options.user.isEmpty())
        m_user = options.user;
    m_address = options.listenAddress;
    if (::geteuid() == 0 && !QDir(QStringLiteral("/run/sshd")).exists())
        QDir().mkpath(QStringLiteral("/run/sshd")); // sshd's privilege separation folder
    if (!keygen(path(QStringLiteral("host_key"))) || !keygen(path(QStringLiteral("user_key"))))
        return;
    // authorized_keys is a separate copy, so keys added later by authorize() leave user_key.pub as
    // it was generated.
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
    // With pathPrefix "/t/bin" and the default basePath this appends
    // PATH=/t/bin:/usr/local/bin:/usr/bin:/bin. Without a prefix no PATH is set and basePath goes
    // unused. Blanks separate the assignments on this line, so the values must not contain any.
    if (!options.pathPrefix.isEmpty())
        environment += QStringLiteral(" PATH=%1:%2").arg(options.pathPrefix, options.basePath);
    QString sftp = QStringLiteral("Subsystem sftp internal-sftp");
    // Commands and sftp need separate settings: internal-sftp runs no shell and so never reads
    // .bashrc. A .bashrc already in remoteHome is overwritten.
    if (options.startInHome) {
        writeFile(QDir(remoteHome).filePath(QStringLiteral(".bashrc")), QStringLiteral("cd \"$HOME\" || exit 1\n"));
        sftp += QStringLiteral(" -d %1").arg(remoteHome);
    }
    // Keys are the only way in. "prohibit-password" still admits root with a key, which a test run
    // as root depends on.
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
    // exec replaces the shell with ssh, so signals and the exit status pass straight through, and
    // "$@" keeps each argument whole.
    writeFile(path(QStringLiteral("ssh")),
              QStringLiteral("#!/bin/sh\nexec %1 -F %2 \"$@\"\n").arg(QString::fromLatin1(kSsh), path(QStringLiteral("ssh_config"))));
    QFile::setPermissions(path(QStringLiteral("ssh")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(path(QStringLiteral("scp")),
              QStringLiteral("#!/bin/sh\nexec %1 -F %2 \"$@\"\n").arg(QString::fromLatin1(kScp), path(QStringLiteral("ssh_config"))));
    QFile::setPermissions(path(QStringLiteral("scp")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // -D keeps sshd in the foreground, so m_process remains the server itself and can be
    // terminated; -e sends its log to stderr, where m_process can read it.
    const QStringList sshd{QString::fromLatin1(kSshd), QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                           path(QStringLiteral("sshd_config"))};
    if (options.passwdFile.isEmpty()) {
        m_process.setProgram(sshd.first());
        m_process.setArguments(sshd.mid(1));
    } else {
        // In the script "sh" is $0 and the passwd file is $1; after shift, "$@" is the sshd
        // command line. unshare and sh each exec the next program, so the process id m_process
        // knows ends up being sshd's.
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
    // The limit starts anew here, after the wait for the launch. With the default 10 seconds and
    // 20 ms pauses, that allows at most about 500 probes.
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

// Asks politely first, then kills after 5 seconds. Members are destroyed only after this body, so
// sshd's files outlive it.
LoopbackSshd::~LoopbackSshd()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// Trimming first means a key passed with or without its line break ends up as exactly one line.
void LoopbackSshd::authorize(const QString& publicKey) const
{
    QFile file(path(QStringLiteral("authorized_keys")));
    if (file.open(QIODevice::Append))
        file.write(publicKey.trimmed().toUtf8() + '\n');
}

int LoopbackSshd::freePort()
{
    return freeLoopbackPort();
}

void LoopbackSshd::writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
}

// Writes the private key to keyPath and the public one beside it as keyPath.pub. Giving -N keeps
// ssh-keygen from prompting for a passphrase.
bool LoopbackSshd::keygen(const QString& keyPath)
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

// Probes with a plain TCP connect and closes at once. inet_pton takes only dotted IPv4 text, so a
// name such as "localhost" always yields false.
bool LoopbackSshd::accepts(const QString& host, int port)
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

} // namespace quillmar::tests
