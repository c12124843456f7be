/*
 * Runs one Docker daemon for the whole test program and points each test's docker commands at it.
 * A test's SetUp saves the Docker variables, asks the shared daemon object to be running, and
 * skips with its reason if it cannot. The first such call picks one of three ways: a rootless
 * daemon, one named by DOCKER_HOST, or a root daemon on a bridge made here. Commands carry no host
 * option, so DOCKER_HOST and DOCKER_CONFIG must be set before the client runs. TearDown removes
 * the test's containers while those variables still hold, then restores the saved values.
 */
#include "adapters/Sandbox/tests/DockerdFixture.h"

#include "adapters/Sandbox/tests/TestUser.h"

#include "ProcessTree.h"

#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <grp.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quillmar::sandboxtest {

namespace {

// The daemon's bridge, and its address and network: documentation-free private addresses no
// other test of the program uses.
constexpr char kBridge[] = "qmdk0";
constexpr char kBridgeAddress[] = "10.232.0.1";
constexpr char kBridgeCidr[] = "10.232.0.1/24";
}

// Defined outside the unnamed namespace because the header declares it extern for other sources;
// that earlier declaration is also what gives a const array external linkage.
const char kSocketGroup[] = "qmdocker";

namespace {

// The inode of a process's network namespace; none when it cannot be read.
std::optional<ino_t> networkNamespace(const char* process)
{
    struct stat info {};
    // The path is a link to the namespace and stat follows it, so two processes in one namespace
    // give the same inode.
    const QByteArray path = QByteArray("/proc/") + process + "/ns/net";
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return info.st_ino;
}

// Gives the exit code, or -1 for a timeout or a crash. The text is standard error alone when
// `output` is false; otherwise it is standard output, with standard error appended only when the
// code is not 0.
std::pair<int, QString> runProgram(const QString& program, const QStringList& arguments, int limitMs, bool output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        // Waits for the killed process to be collected, so that the QProcess is not destroyed
        // while its child still runs.
        process.waitForFinished(5000);
        return {-1, QStringLiteral("timed out")};
    }
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QString error = QString::fromUtf8(process.readAllStandardError());
    if (!output)
        return {code, error};
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    return {code, code == 0 ? out : out + error};
}

// The program's one daemon: started by the first test that needs it, ended by the test
// environment once every test has run.
class Daemon : public ::testing::Environment {
public:
    static Daemon& shared()
    {
        // The lambda runs on the first call only, so the object is registered once. It is a bare
        // pointer because GoogleTest deletes registered environments; a static object would be
        // destroyed a second time at exit.
        static Daemon* daemon = [] {
            auto* made = new Daemon;
            // The environment list owns it from here and tears it down after the last test.
            ::testing::AddGlobalTestEnvironment(made);
            return made;
        }();
        return *daemon;
    }

    // Why the daemon cannot run here; empty once it runs. The run as the tests' user uses the
    // daemon of the test that started it, named by DOCKER_HOST.
    QString ensureRunning(const QString& client)
    {
        if (m_started)
            return m_whyNot;
        // Set before the attempt, so a failed start is not tried again: later tests get the same
        // reason at once and skip, rather than each waiting for the daemon to fail.
        m_started = true;
        if (runningAsTestUser() && qEnvironmentVariable("QUILLMAR_TEST_DOCKER_ROOTLESS") == u"1") {
            m_whyNot = startRootless(client);
            return m_whyNot;
        }
        if (runningAsTestUser()) {
            // No process is started on this path, so m_daemon stays null and stop() returns at
            // once: a daemon lent to this run is not ended by it.
            m_socket = qEnvironmentVariable("DOCKER_HOST");
            m_config = QDir::tempPath() + u"/docker-client"_s;
            QDir().mkpath(m_config);
            m_whyNot = m_socket.isEmpty() ? u"the run as the tests' user was given no daemon"_s : QString();
            return m_whyNot;
        }
        m_whyNot = start(client);
        return m_whyNot;
    }

    QString socket() const { return m_socket; }
    QString configFolder() const { return m_config; }

    void TearDown() override { stop(); }

private:
    QString start(const QString& client)
    {
        if (::geteuid() != 0)
            return QStringLiteral("dockerd runs as root only, and this test runs as another user");
        const QString dockerd = QStandardPaths::findExecutable(QStringLiteral("dockerd"), {QStringLiteral("/usr/sbin"),
                                                                                           QStringLiteral("/usr/bin")});
        if (dockerd.isEmpty())
            return QStringLiteral("dockerd is not installed (scripts/install-deps installs docker.io)");
        if (client.isEmpty())
            return QStringLiteral("the docker client is not installed (scripts/install-deps installs docker.io)");
        // Equal inodes mean that the program shares the network namespace of process 1, where the
        // bridge would then be made. An unreadable namespace of its own also refuses the start.
        const std::optional<ino_t> own = networkNamespace("self");
        if (!own || own == networkNamespace("1"))
            return QStringLiteral("this test program has no network namespace of its own for the daemon's bridge");
        // A short path: the daemon's containerd socket lies under its exec root.
        m_folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qmdk-XXXXXX"));
        if (!m_folder->isValid())
            return QStringLiteral("no folder for the daemon");
        if (const QByteArray run = qgetenv("QUILLMAR_TEST_RUN"); !run.isEmpty()) {
            QFile mark(m_folder->filePath(QStringLiteral(".quillmar-test-run")));
            if (mark.open(QIODevice::WriteOnly))
                mark.write(run + '\n');
        }
        m_socket = u"unix://" + m_folder->filePath(QStringLiteral("d.sock"));
        m_config = m_folder->filePath(QStringLiteral("client"));
        QDir().mkpath(configFolder());
        // The socket's group, which the tests' user is put in: a user who is not root reaches
        // the daemon as a member of the docker group does. The folder is passable to it.
        if (!::getgrnam(kSocketGroup)) {
            const QString groupadd = QStandardPaths::findExecutable(u"groupadd"_s, {u"/usr/sbin"_s, u"/sbin"_s});
            const auto [code, error] = runProgram(groupadd, {u"--system"_s, QLatin1String(kSocketGroup)}, 30000, false);
            // Looks the group up again after a failure: another run may have made it between the
            // first look-up and groupadd, and then the start can go on.
            if (code != 0 && !::getgrnam(kSocketGroup))
                return u"the daemon's socket group could not be made: " + error.trimmed();
        }
        // QTemporaryDir makes the folder for its owner alone. Mode 0711 adds only the right to
        // pass through, so another user can open d.sock by its name but cannot list the folder;
        // the socket's own group then decides who may connect.
        if (::chmod(QFile::encodeName(m_folder->path()).constData(), 0711) != 0)
            return QStringLiteral("the daemon's folder could not be opened to its group");
        QFile config(m_folder->filePath(QStringLiteral("daemon.json")));
        if (!config.open(QIODevice::WriteOnly) || config.write("{}\n") != 3)
            return QStringLiteral("the daemon's configuration could not be written");
        // Closing writes the buffered text out before dockerd reads the file. The name given to
        // --config-file below stays valid on a closed QFile.
        config.close();
        const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"),
                                                                                 QStringLiteral("/sbin"),
                                                                                 QStringLiteral("/usr/bin")});
        // The order matters: the link must exist before it can take an address or be brought up.
        // The first step that fails ends the start with the error of `ip` as the reason.
        for (const QStringList& step : {QStringList{u"link"_s, u"add"_s, QLatin1String(kBridge), u"type"_s, u"bridge"_s},
                                        QStringList{u"addr"_s, u"add"_s, QLatin1String(kBridgeCidr), u"dev"_s,
                                                    QLatin1String(kBridge)},
                                        QStringList{u"link"_s, u"set"_s, QLatin1String(kBridge), u"up"_s}}) {
            const auto [code, error] = runProgram(ip, step, 10000, false);
            if (code != 0)
                return u"the daemon's bridge could not be made: " + error.trimmed();
        }
        m_log = m_folder->filePath(QStringLiteral("dockerd.log"));
        m_daemon = new QProcess;
        m_daemon->setStandardOutputFile(m_log);
        // Both streams share one log. Standard error is opened to append, so that opening it does
        // not empty the file. The log exists once the process has started, which the watcher in
        // awaitReady needs.
        m_daemon->setStandardErrorFile(m_log, QIODevice::Append);
        m_daemon->start(dockerd, {u"--host"_s, socket(), u"--data-root"_s, m_folder->filePath(u"data"_s),
                                  u"--exec-root"_s, m_folder->filePath(u"x"_s), u"--pidfile"_s,
                                  m_folder->filePath(u"d.pid"_s), u"--bridge"_s, QLatin1String(kBridge),
                                  u"--storage-driver"_s, u"vfs"_s, u"--config-file"_s, config.fileName(),
                                  u"--group"_s, QLatin1String(kSocketGroup)});
        // On a failure the process object is kept, and stop() deletes it at the end of the
        // program.
        if (!m_daemon->waitForStarted(10000))
            return u"dockerd did not start: " + m_daemon->errorString();
        return awaitReady(client, u"dockerd would not start here: "_s);
    }

    // Debian's rootless dockerd, as a user runs it: dockerd-rootless.sh (rootlesskit and
    // slirp4netns around dockerd) as this user, who is not root, with the run's own
    // XDG_RUNTIME_DIR, its socket there, and a data root of its own.
    QString startRootless(const QString& client)
    {
        const QString contrib = QStringLiteral("/usr/share/docker.io/contrib");
        const QString script = contrib + u"/dockerd-rootless.sh"_s;
        if (!QFileInfo(script).isExecutable())
            return QStringLiteral("dockerd-rootless.sh is not installed (Debian's docker.io carries it)");
        if (QStandardPaths::findExecutable(QStringLiteral("rootlesskit")).isEmpty())
            return QStringLiteral("rootlesskit is not installed (scripts/install-deps installs it)");
        if (client.isEmpty())
            return QStringLiteral("the docker client is not installed (scripts/install-deps installs docker.io)");
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return QStringLiteral("the run has no XDG_RUNTIME_DIR");
        m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/qmdr-XXXXXX"_s);
        if (!m_folder->isValid())
            return QStringLiteral("no folder for the daemon");
        // The script is given no --host below, so this path has to match the socket it makes by
        // itself in XDG_RUNTIME_DIR.
        m_socket = u"unix://" + runtime + u"/docker.sock";
        m_config = m_folder->filePath(QStringLiteral("client"));
        QDir().mkpath(configFolder());
        m_log = m_folder->filePath(QStringLiteral("dockerd.log"));
        m_daemon = new QProcess;
        // Starts from a copy of the program's environment, because setting an environment on a
        // QProcess replaces the inherited one whole.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PATH"_s, contrib + u':' + environment.value(u"PATH"_s));
        environment.remove(u"DOCKER_HOST"_s);
        m_daemon->setProcessEnvironment(environment);
        m_daemon->setStandardOutputFile(m_log);
        m_daemon->setStandardErrorFile(m_log, QIODevice::Append);
        m_daemon->start(script, {u"--data-root"_s, m_folder->filePath(u"data"_s), u"--storage-driver"_s, u"vfs"_s});
        if (!m_daemon->waitForStarted(10000))
            return u"the rootless dockerd did not start: " + m_daemon->errorString();
        return awaitReady(client, u"the rootless dockerd would not start here: "_s);
    }

    // Ready once the daemon says it serves its socket and answers there: woken by each line its
    // log gains, or by its end (a daemon that ends first cannot run here); a minute only ends a
    // daemon that hangs. Its failure's sentence begins with `failing`.
    QString awaitReady(const QString& client, const QString& failing)
    {
        // Set before the first look below, since the client finds the daemon through these two
        // variables alone.
        qputenv("DOCKER_HOST", socket().toLocal8Bit());
        qputenv("DOCKER_CONFIG", configFolder().toLocal8Bit());
        QFileSystemWatcher watcher({m_log});
        QEventLoop loop;
        bool ready = false;
        // The log is searched first, so the client is run only once the daemon claims to listen.
        // `docker version` exits with an error when no server answers, so a code of 0 proves that
        // the socket works.
        const auto look = [&] {
            QFile log(m_log);
            if (log.open(QIODevice::ReadOnly) && log.readAll().contains("API listen on")
                && runProgram(client, {u"version"_s}, 10000, false).first == 0) {
                ready = true;
                loop.quit();
            }
        };
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, look);
        QObject::connect(m_daemon, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // Looks once by hand, for a line written before the watcher was connected. A quit() before
        // exec() has no effect, so the test below must check `ready` and the daemon's state, or
        // the loop would wait out the full minute.
        look();
        if (!ready && m_daemon->state() != QProcess::NotRunning)
            loop.exec();
        if (ready)
            return {};
        // The end of the log is read before stop(), which deletes the folder that holds it. The
        // last 600 bytes go into the reason.
        QFile log(m_log);
        const QString said = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(600)) : QString();
        stop();
        return failing + said.trimmed();
    }

    void stop()
    {
        if (!m_daemon)
            return;
        // Taken before the daemon is ended, because processId() gives 0 once the process is gone.
        const qint64 pid = m_daemon->processId();
        if (m_daemon->state() != QProcess::NotRunning) {
            // Its containers go by id before the daemon: nothing of theirs outlives the test.
            const QString client = QStandardPaths::findExecutable(QStringLiteral("docker"));
            const auto [code, out] = runProgram(client, {u"ps"_s, u"--all"_s, u"--quiet"_s}, 60000, true);
            const QStringList ids = out.split(u'\n', Qt::SkipEmptyParts);
            if (code == 0 && !ids.isEmpty())
                (void)runProgram(client, QStringList{u"rm"_s, u"--force"_s} + ids, 60000, false);
            m_daemon->terminate();
            // The daemon has 30 seconds to end by itself after terminate(); past that its process
            // tree is killed.
            if (!m_daemon->waitForFinished(30000) && pid > 0)
                tests::killProcessTree(pid);
        }
        delete m_daemon;
        m_daemon = nullptr;
        // Goes last, as the daemon's data, log and configuration lie in this folder.
        m_folder.reset();
    }

    bool m_started = false;
    QString m_whyNot;
    QString m_socket;
    QString m_config;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_log;
    QProcess* m_daemon = nullptr;
};

} // namespace

void DockerdFixture::SetUp()
{
    m_docker = QStandardPaths::findExecutable(QStringLiteral("docker"));
    // Saved before ensureRunning, which itself sets both variables when it starts a daemon; saved
    // later, the daemon's values would be restored as if they were the user's. The saving also
    // comes before any skip, so TearDown can restore in each case.
    for (const char* name : {"DOCKER_HOST", "DOCKER_CONFIG"})
        m_savedEnvironment.emplace_back(name, qgetenv(name));
    Daemon& daemon = Daemon::shared();
    if (const QString whyNot = daemon.ensureRunning(m_docker); !whyNot.isEmpty())
        GTEST_SKIP() << whyNot.toStdString();
    qputenv("DOCKER_HOST", daemon.socket().toLocal8Bit());
    qputenv("DOCKER_CONFIG", daemon.configFolder().toLocal8Bit());
    ASSERT_TRUE(m_work.isValid());
    m_bridgeAddress = QLatin1String(kBridgeAddress);
    // Set last, so an empty m_run tells TearDown that the test never got a daemon. The name is the
    // prefix and ten hexadecimal digits, 17 characters in all.
    m_run = QStringLiteral("qmdock-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

void DockerdFixture::TearDown()
{
    if (!m_run.isEmpty()) {
        // The test's containers by name, whatever state they are in.
        const auto [code, out] = dockerOutput({u"ps"_s, u"--all"_s, u"--quiet"_s, u"--filter"_s, u"name="_s + m_run});
        const QStringList ids = out.split(u'\n', Qt::SkipEmptyParts);
        if (code == 0 && !ids.isEmpty())
            (void)docker(QStringList{u"rm"_s, u"--force"_s} + ids);
    }
    for (const auto& [name, saved] : m_savedEnvironment) {
        // qgetenv gives a null array for a variable that was not set and an empty one for a
        // variable set to nothing; the first is unset again, the second put back as empty.
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }
}

std::pair<int, QString> DockerdFixture::docker(const QStringList& arguments, int limitMs) const
{
    return runProgram(m_docker, arguments, limitMs, false);
}

std::pair<int, QString> DockerdFixture::dockerOutput(const QStringList& arguments) const
{
    return runProgram(m_docker, arguments, 60000, true);
}

void DockerdFixture::importImage(const QString& tarball, const QString& image)
{
    const auto [code, error] = docker({u"import"_s, tarball, image}, 120000);
    // A fatal failure returns from this function only, so a caller that needs the image has to
    // check HasFatalFailure() before it goes on.
    ASSERT_EQ(code, 0) << error.toStdString();
}

} // namespace quillmar::sandboxtest
