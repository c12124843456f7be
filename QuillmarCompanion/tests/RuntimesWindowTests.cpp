// The Runtimes panel in the program's window under Xvfb (xvfb-run from Debian,
// scripts/install-deps), the probe driving it as a user would: the catalogue and the container
// engine, Podman over the test's own store; the runtime host at 127.0.0.1 verified from the
// hosts card on its own port (the Port field), the page still meanwhile, and a second host given
// as "127.0.0.1:<port>" whose docker client is there but whose daemon is down, which reads why;
// sandboxed runtimes switched on; a Claude Code worker started from its catalogue card against
// the scripted model server and listed in the Fleet panel. The hosts are Debian's sshd on free
// loopback ports, with a stand-in `docker` first on their PATH (one whose engine answers, one
// whose daemon is down, with a `uname` of its own so the two hosts have two names); the program
// runs in a mount namespace of its own where /usr/bin/ssh is a wrapper that keeps the known
// hosts in the test's folder. The probe's three screenshots are kept in "test-artefacts" beside
// the test executable. Skipped, saying why, without
// xvfb-run, Podman, busybox, sshd or a mount namespace of its own.

#include "WindowProbeRun.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "models/Foundation/UserDefaults.h"

#include "LoopbackSshd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::AgentProgram;

class RuntimesPanelWindow : public quillmar::sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (m_xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
            GTEST_SKIP() << "no mount namespace of its own here, so the program's ssh can't be pointed at the "
                            "loopback host";
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable())
            << "the pinned claude is not installed";
        ASSERT_TRUE(m_folder.isValid());
        const QString remote = m_folder.filePath(QStringLiteral("remote"));
        QDir().mkpath(remote);
        const QString answering = m_folder.filePath(QStringLiteral("engine-up"));
        QDir().mkpath(answering);
        writeProgram(answering + QStringLiteral("/docker"), "#!/bin/sh\nexit 0\n");
        quillmar::tests::LoopbackSshd::Options up;
        up.pathPrefix = answering;
        m_sshd = std::make_unique<quillmar::tests::LoopbackSshd>(remote, up);
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();
        // The second host: its docker's daemon is down, and it has a name of its own.
        const QString downRemote = m_folder.filePath(QStringLiteral("remote-down"));
        QDir().mkpath(downRemote);
        const QString down = m_folder.filePath(QStringLiteral("engine-down"));
        QDir().mkpath(down);
        writeProgram(down + QStringLiteral("/docker"),
                     "#!/bin/sh\nif [ \"$1\" = info ]; then\n  echo 'Cannot connect to the Docker daemon at "
                     "unix:///var/run/docker.sock. Is the docker daemon running?' >&2\n  exit 1\nfi\n"
                     "echo 'Docker version 28.2.2'\n");
        writeProgram(down + QStringLiteral("/uname"),
                     "#!/bin/sh\nif [ \"$1\" = -n ]; then echo engine-down-box; else exec /usr/bin/uname \"$@\"; fi\n");
        quillmar::tests::LoopbackSshd::Options downOptions;
        downOptions.pathPrefix = down;
        m_downSshd = std::make_unique<quillmar::tests::LoopbackSshd>(downRemote, downOptions);
        if (!m_downSshd->started())
            GTEST_SKIP() << m_downSshd->problem().toStdString();
        QFile publicKey(m_sshd->identityFile() + QStringLiteral(".pub"));
        ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
        m_downSshd->authorize(QString::fromUtf8(publicKey.readAll()));

        // The form's blank key path is the default key of the program's home.
        const QString keys = m_home.path(QStringLiteral("home/.ssh"));
        QDir().mkpath(keys);
        ASSERT_TRUE(QFile::copy(m_sshd->identityFile(), keys + QStringLiteral("/id_ed25519")));
        QFile::setPermissions(keys + QStringLiteral("/id_ed25519"), QFile::ReadOwner | QFile::WriteOwner);

        // /usr/bin/ssh inside the program's namespace: the real one (bound to "real-ssh" first)
        // with the test's client configuration.
        writeFile(m_folder.filePath(QStringLiteral("ssh_config")),
                  QStringLiteral("Host *\n  UserKnownHostsFile %1\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n")
                      .arg(m_folder.filePath(QStringLiteral("known_hosts")))
                      .toUtf8());
        writeFile(m_folder.filePath(QStringLiteral("real-ssh")), {});
        const QString wrapper = m_folder.filePath(QStringLiteral("ssh"));
        writeProgram(wrapper, QStringLiteral("#!/bin/bash\nexec %1 -F %2 \"$@\"\n")
                                  .arg(m_folder.filePath(QStringLiteral("real-ssh")),
                                       m_folder.filePath(QStringLiteral("ssh_config")))
                                  .toUtf8());
    }

    static void writeProgram(const QString& path, const QByteArray& text)
    {
        writeFile(path, text);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static void writeFile(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(text);
    }

    // The window's environment with the pinned agents first on the path, the test's Podman
    // configuration and store, and the system folders a root shell has on its path.
    [[nodiscard]] QProcessEnvironment programEnvironment(const quillmar::testing::AgentRun& agents) const
    {
        QProcessEnvironment environment = windowProbeEnvironment(m_home, agents);
        environment.insert(QStringLiteral("PATH"), environment.value(QStringLiteral("PATH")) + u":/usr/sbin:/sbin");
        environment.insert(QStringLiteral("CONTAINERS_CONF"), m_work.filePath(QStringLiteral("containers.conf")));
        environment.insert(QStringLiteral("CONTAINERS_STORAGE_CONF"), m_work.filePath(QStringLiteral("storage.conf")));
        return environment;
    }

    // unshare's arguments: the probe under xvfb-run in a mount namespace with the ssh wrapper.
    [[nodiscard]] QStringList namespacedProbe(const QStringList& arguments) const
    {
        return QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                           QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           QStringLiteral("mount --bind /usr/bin/ssh \"$1\" && mount --bind \"$2\" /usr/bin/ssh "
                                          "&& shift 2 && exec \"$@\""),
                           QStringLiteral("sh"), m_folder.filePath(QStringLiteral("real-ssh")),
                           m_folder.filePath(QStringLiteral("ssh")), m_xvfb}
               + xvfbProbeArguments(QStringLiteral(QUILLMAR_RUNTIMES_WINDOW_PROBE), arguments);
    }

    QString m_xvfb;
    QTemporaryDir m_folder;
    ProgramHome m_home;
    std::unique_ptr<quillmar::tests::LoopbackSshd> m_sshd;
    std::unique_ptr<quillmar::tests::LoopbackSshd> m_downSshd;
};

TEST_F(RuntimesPanelWindow, hostVerifiedSandboxesOnAndAClaudeWorkerFromItsCard)
{
    const QString prompt = QStringLiteral("List what the runtimes folder holds");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(QStringLiteral("It holds the panel's test notes."));
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    const QString folder = m_home.path(QStringLiteral("work/runtimes"));
    QDir().mkpath(folder);
    writeFile(folder + u"/NOTES", "the panel's test notes\n");
    const QString shots = QStringLiteral(QUILLMAR_TEST_ARTEFACTS);
    QDir().mkpath(shots);
    const char* const names[] = {"runtimes-catalogue.png", "runtimes-sandbox-and-hosts.png", "runtimes-hosts.png"};
    for (const char* name : names)
        QFile::remove(QDir(shots).filePath(QLatin1String(name)));

    Program probe(programEnvironment(agents),
                  namespacedProbe({folder, prompt, m_sshd->user(), shots, QString::number(m_sshd->port()),
                                   QString::number(m_downSshd->port())}),
                  QStringLiteral("unshare"), true);
    const int code = probe.waitForExit(milliseconds(150000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "runtimes panel shown: yes", "catalogue lists nine runtimes: yes",
          "claude code is ready: yes", "engine detected and running: yes", "engine managed externally: yes",
          "spin up off while sandboxes are off: yes", "hosts card shown: yes", "no host yet: yes",
          "verify enabled: yes", "verify runs once: yes", "the page stays still while verifying: yes",
          "verify ended without error: yes", "host row is ready: yes", "it is on its own port: yes",
          "hosts card counts it: yes", "form cleared: yes", "the host:port form verifies: yes",
          "a down engine reads why: yes", "a down engine is not healthy: yes", "hosts card counts one of two: yes",
          "screenshot runtimes-hosts.png saved: yes", "sandbox switch off: yes",
          "sandboxes switched on, spin up offered: yes", "screenshot runtimes-catalogue.png saved: yes",
          "screenshot runtimes-sandbox-and-hosts.png saved: yes", "sheet opened from the claude card: yes",
          "sheet has claude chosen: yes", "folder dialog answered: yes", "folder chosen: yes", "task typed: yes",
          "start enabled: yes", "sheet closed: yes", "panel's sheet state cleared: yes",
          "runtime lists the worker: yes", "fleet panel shown: yes", "fleet lists the worker: yes",
          "turn finished: yes", "turn succeeded: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    // What the program stored: the switch on, and the host with the address, user and the
    // default key of its home.
    UserDefaults stored(m_home.defaultsFile());
    EXPECT_TRUE(stored.boolValue(QStringLiteral("companion.sandboxRuntimesEnabled"), false));
    const QByteArray hosts = stored.data(QStringLiteral("companion.runtimeHosts"));
    EXPECT_TRUE(hosts.contains("\"127.0.0.1\"") && hosts.contains("/.ssh/id_ed25519")) << hosts.toStdString();
    // The card's worker took the typed task to the scripted model.
    const QList<quillmar::testing::RecordedRequest> asked = server.requests();
    EXPECT_TRUE(std::any_of(asked.cbegin(), asked.cend(), [&](const quillmar::testing::RecordedRequest& request) {
        return request.body.contains(prompt.toUtf8());
    })) << asked.size() << " requests";
    for (const char* name : names) {
        const QImage shot(QDir(shots).filePath(QLatin1String(name)));
        EXPECT_GE(shot.width(), 800) << name;
    }
}

} // namespace
} // namespace quillmar::companion::tests
