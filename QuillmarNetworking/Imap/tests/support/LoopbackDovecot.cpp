/*
 * Runs a real Dovecot server on loopback ports for tests, with its configuration, certificate,
 * account and Maildir in one temporary folder. The constructor does all the setup and waits until
 * the ports accept connections. It reports failure through m_problem and an early return, with
 * m_started set only at the very end. After that, tests can put messages straight into the Maildir
 * or recreate it with a chosen UIDVALIDITY. The destructor stops the server.
 */
#include "LoopbackDovecot.h"

#include "LoopbackPort.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <thread>
#include <ctime>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::imap::testing {

namespace {

// Tells whether something listens on the port by making one TCP connection and closing it at once.
// It exchanges no data, so it says nothing about TLS or sign-in.
bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Replaces a file that already exists. A write that takes fewer bytes than given counts as a
// failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The entry points to storage owned by the C library that later lookups may overwrite, so the name
// is copied out at once. An id without an entry gives an empty string.
QString nameOf(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString groupOf(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// Dovecot's mail and auth processes run as its own users when the test runs as root, and the
// test's private temporary folder is closed to them: the fixture's folder is then in /tmp.
QString fixtureTemplate()
{
    const QString base = ::geteuid() == 0 ? QStringLiteral("/tmp") : QDir::tempPath();
    return base + QStringLiteral("/quillmar-dovecot-XXXXXX");
}

} // namespace

LoopbackDovecot::LoopbackDovecot(const QByteArray& certificatePem, const QByteArray& keyPem, QString user,
                                 QString password, std::chrono::milliseconds startLimit, quint16 relayPort)
    : m_folder(fixtureTemplate())
{
    if (!QFile::exists(QString::fromLatin1(kDovecot))) {
        m_problem = QStringLiteral("%1 is missing (Debian package dovecot-imapd)").arg(QString::fromLatin1(kDovecot));
        return;
    }
    if (!m_folder.isValid()) {
        m_problem = QStringLiteral("no temporary folder");
        return;
    }
    // The mail processes run as the mail user: they must reach the folder.
    ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);

    // As root, dovecot runs its login and mail processes as its own unprivileged users (it
    // refuses root for both); otherwise everything runs as the test's user.
    QString loginUser;
    QString internalUser;
    QString internalGroup;
    if (::geteuid() == 0) {
        const passwd* mail = ::getpwnam("dovecot");
        const passwd* login = ::getpwnam("dovenull");
        if (!mail || !login) {
            m_problem = QStringLiteral("the dovecot and dovenull users are missing");
            return;
        }
        m_mailUid = mail->pw_uid;
        m_mailGid = mail->pw_gid;
        loginUser = QStringLiteral("dovenull");
        internalUser = QStringLiteral("dovecot");
        internalGroup = groupOf(mail->pw_gid);
    } else {
        // Without root, everything belongs to the test's own user, so the later chown calls ask
        // for the ownership the files already have.
        m_mailUid = ::geteuid();
        m_mailGid = ::getegid();
        loginUser = nameOf(m_mailUid);
        internalUser = loginUser;
        internalGroup = groupOf(m_mailGid);
    }

    if (!writeFile(path(QStringLiteral("cert.pem")), certificatePem) || !writeFile(path(QStringLiteral("key.pem")), keyPem)) {
        m_problem = QStringLiteral("couldn't write the certificate");
        return;
    }
    ::chmod(QFile::encodeName(path(QStringLiteral("key.pem"))).constData(), 0600);
    const QString home = path(QStringLiteral("home"));
    QDir().mkpath(home);
    // makeMaildir() has already set m_problem when it fails, so nothing is added here.
    if (!makeMaildir())
        return;
    // The fields are name, password, uid, gid, an empty field, home and an empty shell, so user
    // "ann" with password "pw" and ids 1000 gives "ann:{PLAIN}pw:1000:1000::<home>::". A colon in
    // the name or password would shift the fields. The password and user lookups in the
    // configuration both read this file.
    const QByteArray passwdLine = user.toUtf8() + ":{PLAIN}" + password.toUtf8() + ':' + QByteArray::number(m_mailUid)
                                  + ':' + QByteArray::number(m_mailGid) + "::" + QFile::encodeName(home) + "::\n";
    writeFile(path(QStringLiteral("passwd")), passwdLine);
    QDir().mkpath(path(QStringLiteral("run/state")));

    m_port = quillmar::tests::freeLoopbackPort();
    if (m_port == 0) {
        m_problem = QStringLiteral("no free loopback port");
        return;
    }
    // A relayPort of 0 means that no submission service is wanted, and the submission settings are
    // then left out of the configuration.
    if (relayPort != 0) {
        const std::vector<quint16> ports = quillmar::tests::freeLoopbackPorts(3);
        // Three ports are requested for two services so that the third can stand in for one that
        // equals m_port. With m_port 5001 and ports 5001, 5002 and 5003, submission gets 5003 and
        // submissions keeps 5002.
        m_submissionPort = ports.size() == 3 ? (ports[0] != m_port ? ports[0] : ports[2]) : 0;
        m_submissionsPort = ports.size() == 3 ? (ports[1] != m_port ? ports[1] : ports[2]) : 0;
        if (m_submissionPort == 0 || m_submissionsPort == 0) {
            m_problem = QStringLiteral("no free loopback ports for submission");
            return;
        }
    }
    // Port 0 turns the plain imap listener off, which leaves imaps as the way in. The "<" before a
    // path makes Dovecot read the value from that file. first_valid_uid is set to the mail user's
    // id because Dovecot refuses mail users with a lower one. The chroot settings are emptied
    // because changing the root needs privileges that an ordinary test user lacks.
    QStringList config{
        QStringLiteral("protocols = imap%1").arg(relayPort != 0 ? QStringLiteral(" submission") : QString()),
        QStringLiteral("listen = 127.0.0.1"),
        QStringLiteral("base_dir = %1").arg(path(QStringLiteral("run"))),
        QStringLiteral("state_dir = %1").arg(path(QStringLiteral("run/state"))),
        QStringLiteral("instance_name = quillmar-test-%1").arg(m_port),
        QStringLiteral("default_login_user = %1").arg(loginUser),
        QStringLiteral("default_internal_user = %1").arg(internalUser),
        QStringLiteral("default_internal_group = %1").arg(internalGroup),
        QStringLiteral("first_valid_uid = %1").arg(m_mailUid),
        QStringLiteral("log_path = %1").arg(path(QStringLiteral("dovecot.log"))),
        QStringLiteral("ssl = required"),
        QStringLiteral("ssl_cert = <%1").arg(path(QStringLiteral("cert.pem"))),
        QStringLiteral("ssl_key = <%1").arg(path(QStringLiteral("key.pem"))),
        QStringLiteral("disable_plaintext_auth = yes"),
        QStringLiteral("auth_mechanisms = plain"),
        // A refused sign-in is answered at once, not after dovecot's usual two seconds, and so
        // are later ones from the same address: the auth process finds no penalty socket on the
        // anvil service, so it keeps no penalty of a few seconds more per failure.
        QStringLiteral("auth_failure_delay = 0"),
        QStringLiteral("passdb {\n  driver = passwd-file\n  args = scheme=PLAIN %1\n}").arg(path(QStringLiteral("passwd"))),
        QStringLiteral("userdb {\n  driver = passwd-file\n  args = %1\n}").arg(path(QStringLiteral("passwd"))),
        QStringLiteral("mail_location = maildir:%1").arg(maildir()),
        QStringLiteral("service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
                       "  inet_listener imaps {\n    address = 127.0.0.1\n    port = %1\n    ssl = yes\n  }\n}")
            .arg(m_port),
        QStringLiteral("service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}"),
    };
    // Dovecot's submission service passes mail on to another server, here the one the caller runs
    // at relayPort. It therefore gets its own login listeners, one plain and one with TLS from the
    // start.
    if (relayPort != 0) {
        config << QStringLiteral("hostname = localhost") << QStringLiteral("submission_relay_host = 127.0.0.1")
               << QStringLiteral("submission_relay_port = %1").arg(relayPort)
               << QStringLiteral("service submission-login {\n  chroot =\n  inet_listener submission {\n"
                                 "    address = 127.0.0.1\n    port = %1\n  }\n  inet_listener submissions {\n"
                                 "    address = 127.0.0.1\n    port = %2\n    ssl = yes\n  }\n}")
                      .arg(m_submissionPort)
                      .arg(m_submissionsPort);
    }
    writeFile(path(QStringLiteral("dovecot.conf")), config.join(u'\n').toUtf8() + '\n');

    m_process.setProgram(QString::fromLatin1(kDovecot));
    // -F keeps Dovecot in the foreground, so m_process is the master itself. If it went into the
    // background, stop() would have no process to signal.
    m_process.setArguments({QStringLiteral("-F"), QStringLiteral("-c"), path(QStringLiteral("dovecot.conf"))});
    // Merges standard error into the output, so that readAll() includes errors printed before the
    // log file is in use.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start();
    if (!m_process.waitForStarted(int(startLimit.count()))) {
        m_problem = QStringLiteral("dovecot did not start");
        return;
    }
    // The limit starts anew here, after the wait for the process to start, so the constructor can
    // take up to about twice startLimit.
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_process.state() != QProcess::Running) {
            m_problem = QStringLiteral("dovecot ended: ") + QString::fromLocal8Bit(m_process.readAll()) + log();
            return;
        }
        // Each configured listener must accept before the fixture counts as started, since a test
        // may connect to any of them right away.
        if (accepts(m_port) && (relayPort == 0 || (accepts(m_submissionPort) && accepts(m_submissionsPort)))) {
            m_started = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The process may still be running here; it is left to stop(), which the destructor calls.
    m_problem = QStringLiteral("dovecot did not listen in time: ") + log();
}

LoopbackDovecot::~LoopbackDovecot()
{
    // This runs before the members are destroyed, so the server is stopped while its folder object
    // still exists.
    stop();
}

// Can be called repeatedly, since it returns at once when nothing runs. It blocks for up to 10
// seconds for an orderly end, then kills the process and waits up to 5 more.
void LoopbackDovecot::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The master stops its children on SIGTERM; the process is this fixture's own.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString LoopbackDovecot::maildir() const
{
    return path(QStringLiteral("home/Maildir"));
}

// Creates the Maildir and its three subfolders, and accepts folders that already exist. The
// constructor and recreateMailbox() both use it. The empty first entry stands for the Maildir
// itself, which so gets its owner too.
bool LoopbackDovecot::makeMaildir()
{
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        const QString folder = maildir() + QString::fromLatin1(sub);
        if (!QDir().mkpath(folder)) {
            m_problem = QStringLiteral("couldn't make the Maildir");
            return false;
        }
        // A failed chown matters only as root, where the mail processes run as another user and
        // could not write to the folder.
        if (::chown(QFile::encodeName(folder).constData(), m_mailUid, m_mailGid) != 0 && ::geteuid() == 0) {
            m_problem = QStringLiteral("couldn't give the Maildir to the mail user");
            return false;
        }
    }
    ::chown(QFile::encodeName(path(QStringLiteral("home"))).constData(), m_mailUid, m_mailGid);
    return true;
}

// Delivers the way Maildir prescribes: the message is written in tmp and then renamed into new, so
// the server never sees half a file. Mode and owner are set before the rename for the same reason.
// No IMAP session is involved.
bool LoopbackDovecot::deliver(const QByteArray& message)
{
    // The counter keeps names apart when several messages arrive within one second: the first two
    // of process 4242 contain M1P4242 and M2P4242.
    const QString name = QStringLiteral("%1.M%2P%3.quillmar-test").arg(::time(nullptr)).arg(++m_delivered).arg(::getpid());
    const QString staged = maildir() + QStringLiteral("/tmp/") + name;
    if (!writeFile(staged, message))
        return false;
    ::chmod(QFile::encodeName(staged).constData(), 0644);
    ::chown(QFile::encodeName(staged).constData(), m_mailUid, m_mailGid);
    return QFile::rename(staged, maildir() + QStringLiteral("/new/") + name);
}

// Deletes the mail and starts an empty mailbox under the given UIDVALIDITY, so a client has to
// discard the UIDs it knows. If a later step fails, the old mail is already gone.
bool LoopbackDovecot::recreateMailbox(quint32 uidValidity)
{
    if (!QDir(maildir()).removeRecursively() || !makeMaildir())
        return false;
    // Dovecot takes the mailbox's UIDVALIDITY from its UID list when there is one.
    const QString list = maildir() + QStringLiteral("/dovecot-uidlist");
    // The header line holds the list's format version, the validity after V and the next UID after
    // N. A uidValidity of 7 gives "3 V7 N1", so the next message gets UID 1 again.
    if (!writeFile(list, "3 V" + QByteArray::number(uidValidity) + " N1\n"))
        return false;
    ::chmod(QFile::encodeName(list).constData(), 0644);
    ::chown(QFile::encodeName(list).constData(), m_mailUid, m_mailGid);
    return true;
}

// Gives an empty string when the log cannot be opened, for instance before Dovecot has created it,
// so it can be appended to a problem text without a check.
QString LoopbackDovecot::log() const
{
    QFile file(path(QStringLiteral("dovecot.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace quillmar::imap::testing
