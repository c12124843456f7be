#include "adapters/Remote/VPSRuntimeProvider.h"

#include "adapters/Cloud/CloudInitUserData.h"
#include "adapters/Cloud/tests/EnginelessBox.h"
#include "adapters/Remote/KnownHosts.h"
#include "adapters/Remote/RemoteCommand.h"
#include "models/Foundation/Paths.h"
#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "TaskWait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace quillmar;
using namespace quillmar::remote;
using quillmar::tests::LoopbackSshd;

namespace {

constexpr std::chrono::seconds kProviderWait{120};

using Runs = std::shared_ptr<QList<QStringList>>;

// Every run's program and arguments, handed on to real child processes.
process::CommandRunner recordingLive(const Runs& runs)
{
    return process::CommandRunner([runs](QString executable, QStringList arguments, double timeout,
                                         process::CommandOptions options,
                                         async::CancellationToken cancellation) -> QCoro::Task<process::CommandResult> {
        runs->append(QStringList{executable} + arguments);
        co_return co_await process::CommandRunner::live().run(executable, arguments, timeout, options, cancellation);
    });
}

// Runs nothing: every run is recorded and answered with `result`.
process::CommandRunner answering(const Runs& runs, process::CommandResult result)
{
    return process::CommandRunner([runs, result](QString executable, QStringList arguments, double,
                                                 async::CancellationToken) -> QCoro::Task<process::CommandResult> {
        runs->append(QStringList{executable} + arguments);
        co_return result;
    });
}

void writeProgram(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Every name in a folder, sockets included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

template <typename T>
T settle(QCoro::Task<T>&& task)
{
    return quillmar::tests::runTask(task, kProviderWait);
}

// A `docker` for the host: "info" answers when $HOME/docker-usable exists; "run" keeps a copy
// of its env file and that file's mode, and fails when $HOME/run-fails exists.
constexpr char kScriptedDocker[] = R"(#!/bin/sh
echo "$*" >> "$HOME/docker.log"
case "$1" in
info) [ -f "$HOME/docker-usable" ] && exit 0; echo "permission denied" >&2; exit 1 ;;
run)
  while [ $# -gt 0 ]; do
    if [ "$1" = --env-file ]; then cp "$2" "$HOME/env-seen"; stat -c %a "$2" > "$HOME/env-mode"; fi
    shift
  done
  if [ -f "$HOME/run-fails" ]; then echo "no such image" >&2; exit 125; fi
  echo 0123abcd; exit 0 ;;
*) exit 0 ;;
esac
)";

// A `curl` that "downloads" $HOME/install-script to the -o path.
constexpr char kScriptedCurl[] = R"(#!/bin/sh
while [ $# -gt 0 ]; do if [ "$1" = -o ]; then cp "$HOME/install-script" "$2"; fi; shift; done
exit 0
)";

class RemoteProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        for (const char* folder : {"home", "programs", "tools", "control"})
            ASSERT_TRUE(QDir(m_work.path()).mkpath(QString::fromLatin1(folder)));
        writeProgram(path("programs/docker"), kScriptedDocker);
    }

    void TearDown() override
    {
        // A test that failed half-way must not leave a tunnel's ssh behind.
        if (m_sshd && m_sshd->started()) {
            for (const char* name : {"team/alpha", "w%h"}) {
                try {
                    settle(provider().closeTunnels(QString::fromLatin1(name)));
                } catch (...) {
                }
            }
        }
    }

    // Starts the host; `withDocker` false gives the sessions a PATH without any docker.
    void startHost(bool withDocker = true)
    {
        LoopbackSshd::Options options;
        options.pathPrefix = path("programs");
        if (!withDocker) {
            QFile::remove(path("programs/docker"));
            writeProgram(path("programs/curl"), kScriptedCurl);
            for (const char* tool : {"sh", "mktemp", "rm", "sha256sum", "touch", "cp", "cat", "id", "stat"})
                QFile::link(QStringLiteral("/usr/bin/") + QLatin1String(tool), path("tools/") + QLatin1String(tool));
            options.basePath = path("tools");
            // A box with a system of its own has its programs after the test's, as /usr/bin is.
            if (QFileInfo(path("box/usr/bin")).isDir())
                options.pathPrefix += u':' + path("box/usr/bin");
        }
        m_sshd = std::make_unique<LoopbackSshd>(path("home"), options);
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();
    }

    [[nodiscard]] QString path(const char* relative) const { return m_work.filePath(QString::fromLatin1(relative)); }

    [[nodiscard]] RemoteHost host() const
    {
        return RemoteHost{QStringLiteral("127.0.0.1"), m_sshd->port(), m_sshd->user(), m_sshd->identityFile()};
    }

    [[nodiscard]] VPSRuntimeProvider provider() const
    {
        VPSRuntimeProvider provider{host(), recordingLive(m_runs)};
        provider.sshPath = m_sshd->ssh();
        provider.scpPath = m_sshd->scp();
        provider.controlDirectory = path("control");
        return provider;
    }

    [[nodiscard]] VPSRuntimeProvider offline(process::CommandResult answer = {}) const
    {
        VPSRuntimeProvider provider{RemoteHost{QStringLiteral("box"), 22, QStringLiteral("ops"), QStringLiteral("/k")},
                                    answering(m_runs, std::move(answer))};
        provider.controlDirectory = path("control");
        return provider;
    }

    // The ssh runs recorded (scp copies left out).
    [[nodiscard]] qsizetype sshRuns() const
    {
        qsizetype count = 0;
        for (const QStringList& run : *m_runs)
            count += run.first().endsWith(u"/ssh") ? 1 : 0;
        return count;
    }

    // A command line run on the host as the test, outside the provider.
    process::CommandResult onHost(const QString& line) const
    {
        return settle(runRemote(host(), m_sshd->ssh(), process::CommandRunner::live(), SshOptionSet::standard, {},
                                {line}, 30));
    }

    static sandbox::ContainerWorkerSpec spec(const QString& name)
    {
        sandbox::ContainerWorkerSpec spec;
        spec.name = name;
        spec.runtime = QStringLiteral("claude");
        spec.image = QStringLiteral("localhost/worker:1");
        spec.extraEnvironment = {{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-secret-'one'")},
                                 {QStringLiteral("QUILLMAR_RUNTIME"), QStringLiteral("replaced")}};
        return spec;
    }

    QTemporaryDir m_work{QDir::tempPath() + QStringLiteral("/qm-remote-XXXXXX")};
    std::unique_ptr<LoopbackSshd> m_sshd;
    Runs m_runs = std::make_shared<QList<QStringList>>();
};

template <typename T>
VPSProviderError providerError(QCoro::Task<T>&& task)
{
    try {
        (void)quillmar::tests::runTask(task, kProviderWait);
    } catch (const VPSProviderError& error) {
        return error;
    }
    ADD_FAILURE() << "no provider error";
    return VPSProviderError::startFailed(QStringLiteral("none"));
}

TEST(VPSRuntimeProvider, DockerRunCommandQuotesEveryPieceAndNamesTheEnvFile)
{
    sandbox::ContainerWorkerSpec spec;
    spec.name = QStringLiteral("w'1");
    spec.image = QStringLiteral("img:$(id)");
    spec.extraEnvironment = {{QStringLiteral("SECRET"), QStringLiteral("never-here")}};
    const QList<MountSpec> mounts{{QStringLiteral("/src/a b"), QStringLiteral("/app/src"), false},
                                  {QStringLiteral("/ref"), QStringLiteral("/app/ref"), true}};
    EXPECT_EQ(VPSRuntimeProvider::dockerRunCommand(spec, QStringLiteral("quillmar/env/x.env"), mounts),
              QStringLiteral("docker run -d --rm --name 'w'\\''1' --network host "
                             "--cap-drop ALL --cap-add CHOWN --cap-add DAC_OVERRIDE --cap-add FOWNER --cap-add FSETID --cap-add SETUID --cap-add SETGID --security-opt no-new-privileges --env-file 'quillmar/env/x.env' -v "
                             "'/src/a b:/app/src' --mount 'type=bind,source=/ref,target=/app/ref,readonly' 'img:$(id)'"));
    VPSRuntimeProvider named{RemoteHost{}, process::CommandRunner::live()};
    named.controlDirectory = QStringLiteral("/c");
    // Named after the first 16 hexadecimal digits of the name's SHA-256.
    EXPECT_EQ(named.controlSocketPath(QStringLiteral("team/alpha"), 41234), QStringLiteral("/c/825c310177ba2898.41234.sock"));
}

TEST_F(RemoteProviderTest, ProbeAnswersAndTheirErrors)
{
    // Exit non-zero with nothing on standard error.
    EXPECT_EQ(providerError(offline({QString(), QString(), 255, false, false}).provision()),
              VPSProviderError::unreachable(QStringLiteral("SSH connection failed")));
    EXPECT_EQ(VPSProviderError::unreachable(QStringLiteral("SSH connection failed")).message(),
              QStringLiteral("The box didn’t answer over SSH. SSH connection failed"));
    EXPECT_EQ(providerError(offline({QString(), QStringLiteral("Permission denied (publickey).\r\n"), 255, false, false}).provision()),
              VPSProviderError::unreachable(QStringLiteral("Permission denied (publickey).\r\n")));
    // Empty, garbage and both markers: the usable marker wins; anything else is unreachable.
    for (const char* output : {"", "garbage", "quillmar-docker=absent quillmar-docker=usable"}) {
        SCOPED_TRACE(output);
        m_runs->clear();
        const process::CommandResult answer{QString::fromLatin1(output), QString(), 0, false, false};
        if (QByteArrayView(output).contains("usable")) {
            EXPECT_NO_THROW(settle(offline(answer).provision()));
            EXPECT_EQ(m_runs->size(), 1);
        } else {
            EXPECT_EQ(providerError(offline(answer).provision()).code(), VPSProviderErrorCode::dockerUnavailable);
            EXPECT_EQ(m_runs->size(), 3); // probe, grant, probe
        }
    }
}

TEST_F(RemoteProviderTest, UsableDockerNeedsOneRemoteRun)
{
    startHost();
    touch(path("home/docker-usable"));
    settle(provider().provision());
    EXPECT_EQ(m_runs->size(), 1);
    EXPECT_EQ(m_runs->at(0).last(), VPSRuntimeProvider::dockerProbeCommand());
}

TEST_F(RemoteProviderTest, SocketClosedToTheLoginNamesItInTheGrantSentence)
{
    startHost();
    const VPSProviderError error = providerError(provider().provision());
    const QString login = m_sshd->user();
    EXPECT_EQ(error.code(), VPSProviderErrorCode::dockerUnavailable);
    EXPECT_EQ(error.text(), QStringLiteral("Docker is installed on the box but “") + login
                                + QStringLiteral("” can't reach its socket, and Quillmar couldn't grant access (that needs "
                                                 "passwordless sudo). Run `sudo usermod -aG docker ")
                                + login + QStringLiteral("` on the box, log out and back in, then connect it again."));
    EXPECT_EQ(m_runs->size(), 3);
}

TEST_F(RemoteProviderTest, InstallScriptRunsOnlyWhenItsPinMatches)
{
    startHost(false);
    const QByteArray script = "touch \"$HOME/installer-ran\"; exit 3\n";
    QFile installScript(path("home/install-script"));
    ASSERT_TRUE(installScript.open(QIODevice::WriteOnly));
    installScript.write(script);
    installScript.close();
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex());

    // No pin: the probes alone (the second once cloud-init is done), nothing fetched or run.
    VPSProviderError error = providerError(provider().provision());
    EXPECT_EQ(error.code(), VPSProviderErrorCode::dockerUnavailable);
    EXPECT_TRUE(error.text().contains(u"(the setting “dockerInstallScriptSHA256”)")) << error.text().toStdString();
    EXPECT_TRUE(error.text().contains(u"Install Docker on the box")) << error.text().toStdString();
    ASSERT_EQ(m_runs->size(), 2);
    EXPECT_EQ(m_runs->at(1).last(), VPSRuntimeProvider::cloudInitSettledProbeCommand());

    // A mismatch runs nothing.
    m_runs->clear();
    VPSRuntimeProvider pinned = provider();
    pinned.dockerInstallScriptSHA256 = QString(64, u'a');
    error = providerError(pinned.provision());
    EXPECT_EQ(error.code(), VPSProviderErrorCode::dockerUnavailable);
    EXPECT_TRUE(error.text().contains(u"pinned SHA-256")) << error.text().toStdString();
    EXPECT_FALSE(QFile::exists(path("home/installer-ran")));
    EXPECT_EQ(m_runs->size(), 3);

    // A match runs it; its silent failure is the bare sentence.
    pinned.dockerInstallScriptSHA256 = sha.toUpper();
    error = providerError(pinned.provision());
    EXPECT_EQ(error, VPSProviderError::dockerUnavailable(QString()));
    EXPECT_EQ(error.message(), QStringLiteral("Docker couldn’t be made ready on the box. "));
    EXPECT_TRUE(QFile::exists(path("home/installer-ran")));
}

// A new cloud box answers SSH while cloud-init is still installing its Docker: the provider
// waits for cloud-init, and the Docker it leaves counts without any script of its own.
TEST_F(RemoteProviderTest, DockerThatCloudInitInstallsCountsOnceItHasFinished)
{
    startHost(false);
    // "status --wait" returns once the install is over: here, once docker is in place.
    const QByteArray cloudInit = QByteArrayLiteral("#!/bin/sh\n[ \"$1 $2\" = \"status --wait\" ] || exit 2\ncp ")
                                 + QFile::encodeName(path("docker-later")) + ' ' + QFile::encodeName(path("programs/docker"))
                                 + QByteArrayLiteral("\nexit 0\n");
    writeProgram(path("docker-later"), kScriptedDocker);
    writeProgram(path("programs/cloud-init"), cloudInit);
    touch(path("home/docker-usable"));
    settle(provider().provision());
    ASSERT_EQ(m_runs->size(), 2);
    EXPECT_EQ(m_runs->at(1).last(), VPSRuntimeProvider::cloudInitSettledProbeCommand());
    EXPECT_FALSE(QFile::exists(path("home/installer-ran")));
}

// A host with a known-hosts file of its own: ssh records its key there, refuses a different
// key for the kept address, and takes the new one once the stale line is forgotten. Other
// lines stay as they were.
TEST_F(RemoteProviderTest, AKnownHostsFileOfItsOwnKeepsTheHostKey)
{
    startHost();
    touch(path("home/docker-usable"));
    const QString file = path("known_hosts");
    VPSRuntimeProvider own = provider();
    own.host.knownHostsFile = file;
    settle(own.provision());
    const QString entry = KnownHosts::entryName(QStringLiteral("127.0.0.1"), m_sshd->port());
    const QString recorded = readText(file);
    ASSERT_TRUE(recorded.startsWith(entry + u' ')) << recorded.toStdString();
    EXPECT_TRUE(own.host.knownHostsFile == file && m_runs->at(0).contains(u"UserKnownHostsFile=" + file));

    // The address now answers with another key (a box made afresh at a recycled address).
    const QString other = QStringLiteral("other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeptForAnotherHostOnly\n");
    // A key of the same type as the one recorded, so ssh reads it as a changed key.
    const QString type = recorded.section(u' ', 1, 1);
    const QString keygenType = type.startsWith(u"ecdsa") ? QStringLiteral("ecdsa")
                               : type == u"ssh-rsa"       ? QStringLiteral("rsa")
                                                          : QStringLiteral("ed25519");
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), keygenType, QStringLiteral("-N"), QString(),
                  QStringLiteral("-f"), path("another")});
    ASSERT_TRUE(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
    const QString stale = entry + u' ' + readText(path("another.pub")).section(u' ', 0, 1) + u'\n';
    QFile rewritten(file);
    ASSERT_TRUE(rewritten.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rewritten.write((QStringLiteral("# kept\n") + other + stale).toUtf8());
    rewritten.close();
    const VPSProviderError refused = providerError(own.provision());
    EXPECT_EQ(refused.code(), VPSProviderErrorCode::unreachable);
    EXPECT_TRUE(refused.text().contains(u"IDENTIFICATION HAS CHANGED")) << refused.text().toStdString();

    // Forgotten: the comment and the other host stay, and the new key is taken and recorded.
    EXPECT_EQ(KnownHosts::forget(file, QStringLiteral("127.0.0.1"), m_sshd->port()), 1);
    EXPECT_EQ(readText(file), QStringLiteral("# kept\n") + other);
    EXPECT_EQ(KnownHosts::forget(file, QStringLiteral("127.0.0.1"), m_sshd->port()), 0);
    settle(own.provision());
    EXPECT_TRUE(readText(file).contains(u'\n' + entry + u' '));
    EXPECT_EQ(KnownHosts::forget(path("missing"), QStringLiteral("127.0.0.1"), 22), 0);
}

TEST(KnownHosts, EntriesNameTheAddressAsSSHWritesIt)
{
    EXPECT_EQ(KnownHosts::entryName(QStringLiteral("192.0.2.4"), 22), QStringLiteral("192.0.2.4"));
    EXPECT_EQ(KnownHosts::entryName(QStringLiteral("192.0.2.4"), 2222), QStringLiteral("[192.0.2.4]:2222"));
    // A known-hosts path ssh would split or read as quoted is refused before ssh runs.
    for (const char* unsafe : {"relative/known_hosts", "/with space/known_hosts", "/quo\"te"}) {
        RemoteHost host{QStringLiteral("box"), 22, QStringLiteral("ops"), QStringLiteral("/k"), QString::fromUtf8(unsafe)};
        SCOPED_TRACE(unsafe);
        EXPECT_THROW(host.validate(), VPSProviderError);
    }
}

// A fresh box without an engine, end to end from the user data a new cloud box is given: the
// box's cloud-init runs it, its packages installed by the box's own apt-get and dpkg.
TEST_F(RemoteProviderTest, AFreshBoxGetsDockerThroughCloudInitsAptAndStartsAWorker)
{
    if (const std::optional<QString> unavailable = quillmar::testing::EnginelessBox::unavailable())
        GTEST_SKIP() << unavailable->toStdString();
    const QString box = path("box");
    quillmar::testing::EnginelessBox::build(box, QStringLiteral("quillmar"), path("home"), kScriptedDocker);
    if (HasFatalFailure())
        return;
    startHost(false);
    if (IsSkipped())
        return;
    // The rest of a stock image's tools the worker's start runs.
    for (const char* tool : {"mkdir", "chmod", "test", "printf"})
        QFile::link(QStringLiteral("/usr/bin/") + QLatin1String(tool), path("tools/") + QLatin1String(tool));
    quillmar::testing::EnginelessBox::writeCloudInit(path("programs/cloud-init"), box);
    touch(path("home/docker-usable"));
    const QString userData = cloud::CloudInitUserData::render(
        QStringLiteral("quillmar"), QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFresh box"), {});
    const auto writeUserData = [this](const QString& text) {
        QFile file(path("home/user-data"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    };

    // A package apt can't find fails the whole install, and the box is left without Docker.
    ASSERT_TRUE(userData.contains(QStringLiteral("\n  - docker.io\n")));
    writeUserData(QString(userData).replace(QStringLiteral("\n  - docker.io\n"), QStringLiteral("\n  - docker-engine\n")));
    const VPSProviderError missing = providerError(provider().provision());
    EXPECT_EQ(missing.code(), VPSProviderErrorCode::dockerUnavailable);
    EXPECT_TRUE(readText(path("home/cloud-init-output.log")).contains(u"Unable to locate package docker-engine"))
        << readText(path("home/cloud-init-output.log")).toStdString();
    EXPECT_FALSE(QFile::exists(box + QStringLiteral("/usr/bin/docker")));

    // The user data as rendered: apt installs the distribution's package, runcmd grants the group.
    m_runs->clear();
    writeUserData(userData);
    try {
        settle(provider().provision());
    } catch (const VPSProviderError& error) {
        FAIL() << error.text().toStdString() << "; cloud-init said " << readText(path("home/cloud-init-output.log")).toStdString();
    }
    const QString output = readText(path("home/cloud-init-output.log"));
    EXPECT_EQ(m_runs->size(), 2) << output.toStdString();
    EXPECT_TRUE(readText(box + QStringLiteral("/var/lib/dpkg/status"))
                    .contains(u"Package: docker.io\nStatus: install ok installed\n"))
        << output.toStdString();
    const QStringList groups = readText(box + QStringLiteral("/etc/group")).split(u'\n');
    EXPECT_TRUE(std::any_of(groups.cbegin(), groups.cend(), [](const QString& line) {
        return line.startsWith(u"docker:x:") && line.endsWith(u":quillmar");
    })) << groups.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(path("home/.config/systemd/user")).isDir()) << output.toStdString();
    EXPECT_EQ(readText(box + QStringLiteral("/var/log/quillmar-provision-stage1")),
              QStringLiteral("quillmar-cloud-init-complete\n"));
    EXPECT_FALSE(readText(path("home/runcmd.log")).contains(u"curl")) << readText(path("home/runcmd.log")).toStdString();

    // The worker starts on the Docker apt installed.
    quillmar::testing::ScriptedHttpServer ingest;
    const quint16 localPort = ingest.start();
    const int remotePort = LoopbackSshd::freePort();
    ASSERT_NE(remotePort, 0);
    const QString name = settle(provider().start(spec(QStringLiteral("team/alpha")), {QStringLiteral("http://unused:1"), {}},
                                                 localPort, remotePort, {}, true));
    EXPECT_EQ(name, QStringLiteral("team/alpha"));
    EXPECT_TRUE(readText(path("home/docker.log")).contains(u"\nrun -d --rm --name team/alpha "))
        << readText(path("home/docker.log")).toStdString();
}

TEST_F(RemoteProviderTest, MountsAndEnvironmentAreCheckedBeforeAnyRemoteRun)
{
    const struct {
        MountSpec mount;
        const char* containerPath;
    } cases[] = {
        {{QStringLiteral("/w"), QStringLiteral("/app"), false}, "/app"},
        {{QStringLiteral("/"), QStringLiteral("/app/w"), false}, "/app/w"},
        {{QStringLiteral("w"), QStringLiteral("/app/w"), true}, "/app/w"},
        {{QStringLiteral("/w"), QStringLiteral("app/w"), false}, "app/w"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.containerPath);
        const QList<MountSpec> mounts{{QStringLiteral("/ok"), QStringLiteral("/app/ok"), false}, item.mount};
        EXPECT_EQ(providerError(offline().start(spec(QStringLiteral("w")), {}, 1, 2, mounts, false)),
                  VPSProviderError::invalidMount(QString::fromLatin1(item.containerPath)));
    }
    // What an env file line cannot carry, named by its key.
    const struct {
        const char* key;
        const char* value;
    } unwritable[] = {{"NOTE", "two\nlines"}, {"NOTE", "ends\r"}, {"A=B", "x"}, {"A B", "x"}, {"#A", "x"}, {"", "x"}};
    for (const auto& item : unwritable) {
        SCOPED_TRACE(item.key);
        sandbox::ContainerWorkerSpec broken = spec(QStringLiteral("w"));
        broken.extraEnvironment.insert(QString::fromLatin1(item.key), QString::fromLatin1(item.value));
        const VPSProviderError error = providerError(offline().start(broken, {}, 1, 2, {}, false));
        EXPECT_EQ(error.code(), VPSProviderErrorCode::startFailed);
        EXPECT_TRUE(error.text().contains(QString::fromLatin1(item.key)));
    }
    EXPECT_TRUE(m_runs->isEmpty());
    EXPECT_EQ(QFileInfo(path("control")).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(RemoteProviderTest, ControlFolderIsNarrowedAndNeverFollowed)
{
    // An existing folder open to others is narrowed before a socket goes in it.
    ASSERT_TRUE(QFile::setPermissions(path("control"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                           | QFile::ExeOther));
    settle(offline({QStringLiteral("/h/quillmar/env"), QString(), 0, false, false}).start(spec(QStringLiteral("w")), {}, 1, 2, {}, false));
    EXPECT_EQ(QFileInfo(path("control")).permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());

    // A link in its place: the start refuses before any remote run, a close lists nothing.
    ASSERT_TRUE(QDir(m_work.path()).mkpath(QStringLiteral("elsewhere")));
    touch(path("elsewhere/w.sock"));
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("linked")));
    VPSRuntimeProvider linked = offline();
    linked.controlDirectory = path("linked");
    m_runs->clear();
    auto refused = linked.start(spec(QStringLiteral("w")), {}, 1, 2, {}, true);
    EXPECT_THROW((void)quillmar::tests::runTask(refused, kProviderWait), PathError);
    settle(linked.closeTunnels(QStringLiteral("w")));
    EXPECT_TRUE(m_runs->isEmpty());
    EXPECT_TRUE(QFileInfo::exists(path("elsewhere/w.sock")));

    // Something to close, but a host that cannot be handed to ssh.
    touch(path("control/w.sock"));
    VPSRuntimeProvider badHost = offline();
    badHost.host.host = QStringLiteral("h;x");
    EXPECT_EQ(providerError(badHost.closeTunnels(QStringLiteral("w"))), VPSProviderError::invalidHost(QStringLiteral("ssh host")));
    EXPECT_TRUE(m_runs->isEmpty());
    EXPECT_NO_THROW(settle(badHost.closeTunnels(QStringLiteral("other"))));
}

TEST_F(RemoteProviderTest, MissingWorkspaceListsEveryMountedFolder)
{
    startHost();
    const QString present = path("home");
    const QString missing = path("home/not-there");
    const QList<MountSpec> mounts{{present, QStringLiteral("/app/a"), false}, {missing, QStringLiteral("/app/b"), true}};
    EXPECT_EQ(providerError(provider().start(spec(QStringLiteral("w")), {}, 1, 2, mounts, false)),
              VPSProviderError::mountSourceMissing(present + QStringLiteral(", ") + missing));
    EXPECT_EQ(sshRuns(), 1);
    EXPECT_FALSE(QFile::exists(path("home/docker.log")));
}

// A worker's own folder on the host: a relative path from the login's home, every piece of it
// one word to the shell, the absolute path as the host names it; a link in its place is refused.
TEST_F(RemoteProviderTest, AWorkersFolderIsMadeUnderTheHomeAndNeverThroughALink)
{
    startHost();
    const QString made = settle(provider().makeFolder(QStringLiteral("quillmar/it's $HOME;work/w1")));
    EXPECT_EQ(made, path("home") + QStringLiteral("/quillmar/it's $HOME;work/w1"));
    EXPECT_TRUE(QFileInfo(made).isDir());
    EXPECT_EQ(QFile::permissions(made) & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), QFile::Permissions());
    const QString absolute = path("elsewhere/w2");
    EXPECT_EQ(settle(provider().makeFolder(absolute)), absolute);
    EXPECT_TRUE(QFileInfo(absolute).isDir());

    ASSERT_TRUE(QFile::link(path("elsewhere"), path("home/linked")));
    EXPECT_EQ(providerError(provider().makeFolder(QStringLiteral("linked"))).code(), VPSProviderErrorCode::startFailed);
}

TEST_F(RemoteProviderTest, TunnelCarriesTheWorkerBackAndClosesByName)
{
    startHost();
    quillmar::testing::ScriptedHttpServer ingest;
    const quint16 localPort = ingest.start();
    ingest.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    const int remotePort = LoopbackSshd::freePort();
    ASSERT_NE(remotePort, 0);
    const QString secretToken = QStringLiteral("tok-secret-9");
    // A second forward rides on the same tunnel (the egress proxy's, for a box's model server).
    quillmar::testing::ScriptedHttpServer proxy;
    const quint16 proxyPort = proxy.start();
    proxy.script("GET", "/models", quillmar::testing::ScriptedReply::text(200, "through"));
    // A port of its own: a port found free is free again at once, so it may be the first one.
    int remoteProxyPort = LoopbackSshd::freePort();
    while (remoteProxyPort == remotePort)
        remoteProxyPort = LoopbackSshd::freePort();
    ASSERT_NE(remoteProxyPort, 0);
    VPSRuntimeProvider tunnelled = provider();
    tunnelled.extraReverseForwards = {{remoteProxyPort, proxyPort}};

    const QString name = settle(tunnelled.start(spec(QStringLiteral("team/alpha")),
                                                 {QStringLiteral("http://unused:1"), secretToken}, localPort, remotePort,
                                                 {{path("home"), QStringLiteral("/app/work"), false}}, true));
    EXPECT_EQ(name, QStringLiteral("team/alpha"));
    const QString socket = path("control/825c310177ba2898.") + QString::number(remotePort) + QStringLiteral(".sock");
    EXPECT_TRUE(QFileInfo::exists(socket));

    // What the container was given, through its env file alone.
    const QString env = readText(path("home/env-seen"));
    EXPECT_TRUE(env.contains(QStringLiteral("QUILLMAR_INGEST_URL=http://127.0.0.1:") + QString::number(remotePort) + u'\n'));
    EXPECT_TRUE(env.contains(QStringLiteral("QUILLMAR_INGEST_TOKEN=") + secretToken + u'\n'));
    EXPECT_TRUE(env.contains(QStringLiteral("ANTHROPIC_API_KEY=sk-secret-'one'\n")));
    EXPECT_TRUE(env.contains(QStringLiteral("QUILLMAR_RUNTIME=claude\n")));
    EXPECT_EQ(readText(path("home/env-mode")).trimmed(), QStringLiteral("600"));
    EXPECT_EQ(entries(path("home/quillmar/env")), QStringList());
    EXPECT_EQ(QFileInfo(path("home/quillmar/env")).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    for (const QStringList& run : *m_runs) {
        const QString joined = run.join(u' ');
        EXPECT_FALSE(joined.contains(secretToken) || joined.contains(u"sk-secret")) << joined.toStdString();
    }

    // A request made on the host reaches this computer's server through the tunnel.
    const QString fetch = QStringLiteral("curl -fsS --max-time 10 http://127.0.0.1:") + QString::number(remotePort) + QStringLiteral("/ping");
    process::CommandResult fetched = onHost(fetch);
    EXPECT_EQ(fetched.exitCode, 0) << fetched.stderr.toStdString();
    EXPECT_EQ(fetched.stdout, QStringLiteral("pong"));
    EXPECT_EQ(ingest.requests().size(), 1);
    const QString viaProxy = QStringLiteral("curl -fsS --max-time 10 http://127.0.0.1:") + QString::number(remoteProxyPort)
        + QStringLiteral("/models");
    fetched = onHost(viaProxy);
    EXPECT_EQ(fetched.exitCode, 0) << fetched.stderr.toStdString();
    EXPECT_EQ(fetched.stdout, QStringLiteral("through"));

    // Close by name: the numbered and the bare socket go, a name with an empty port stays.
    for (const char* file : {"control/team_alpha.41234.sock", "control/team_alpha.sock", "control/team_alpha..sock",
                             "control/team_alphabet.sock", "control/team_alpha.4x.sock"})
        touch(path(file));
    settle(provider().closeTunnels(QStringLiteral("team/alpha")));
    EXPECT_FALSE(QFileInfo::exists(socket));
    EXPECT_FALSE(QFileInfo::exists(path("control/team_alpha.41234.sock")));
    EXPECT_FALSE(QFileInfo::exists(path("control/team_alpha.sock")));
    EXPECT_TRUE(QFileInfo::exists(path("control/team_alpha..sock")));
    EXPECT_TRUE(QFileInfo::exists(path("control/team_alphabet.sock")));
    EXPECT_TRUE(QFileInfo::exists(path("control/team_alpha.4x.sock")));
    fetched = onHost(fetch);
    EXPECT_NE(fetched.exitCode, 0);
    EXPECT_EQ(ingest.requests().size(), 1);
    EXPECT_NE(onHost(viaProxy).exitCode, 0);
    EXPECT_EQ(proxy.requests().size(), 1);
}

// The program's stop, and its start after a run that ended without one: every tunnel in the
// folder ends, whoever's, and its socket goes; a stale file is only removed.
TEST_F(RemoteProviderTest, EveryTunnelInTheFolderEndsAtOnce)
{
    startHost();
    quillmar::testing::ScriptedHttpServer ingest;
    const quint16 localPort = ingest.start();
    ingest.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    QStringList fetches;
    for (const char* name : {"team/alpha", "w%h"}) {
        const int remotePort = LoopbackSshd::freePort();
        ASSERT_NE(remotePort, 0);
        (void)settle(provider().start(spec(QString::fromLatin1(name)), {QStringLiteral("http://unused:1"), {}},
                                      localPort, remotePort, {}, true));
        fetches << QStringLiteral("curl -fsS --max-time 10 http://127.0.0.1:") + QString::number(remotePort)
                       + QStringLiteral("/ping");
        ASSERT_EQ(onHost(fetches.last()).exitCode, 0);
    }
    touch(path("control/stale.sock"));
    ASSERT_EQ(entries(path("control")).size(), 3);

    settle(VPSRuntimeProvider::closeEveryTunnel(path("control"), provider().runner, QStringLiteral("/usr/bin/ssh")));
    EXPECT_EQ(entries(path("control")), QStringList());
    for (const QString& fetch : fetches)
        EXPECT_NE(onHost(fetch).exitCode, 0) << fetch.toStdString();
}

TEST_F(RemoteProviderTest, ALongNameUnderALongTemporaryFolderStillOpensItsTunnel)
{
    startHost();
    quillmar::testing::ScriptedHttpServer ingest;
    const quint16 localPort = ingest.start();
    ingest.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    const int remotePort = LoopbackSshd::freePort();
    ASSERT_NE(remotePort, 0);
    // A control folder of 62 bytes, as a long TMPDIR gives it, and a name of 80 characters:
    // a socket named after the name would need 170 bytes, ssh's temporary one 17 more.
    const QTemporaryDir root(QStringLiteral("/tmp/qmlt-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    VPSRuntimeProvider longer = provider();
    const QString temporaryFolder = root.path() + u'/' + QString(62 - 28 - 1 - root.path().size(), u'x');
    longer.controlDirectory = temporaryFolder + QStringLiteral("/quillmar-0/quillmar-tunnels");
    ASSERT_EQ(QFile::encodeName(longer.controlDirectory).size(), 62);
    const QString name = QStringLiteral("team/") + QString(75, u'n');

    EXPECT_EQ(settle(longer.start(spec(name), {QStringLiteral("http://unused:1"), QStringLiteral("t")}, localPort,
                                  remotePort, {}, true)),
              name);
    const QString socket = longer.controlSocketPath(name, remotePort);
    EXPECT_TRUE(QFileInfo::exists(socket));
    EXPECT_LE(QFile::encodeName(socket).size() + 17, 107);
    EXPECT_EQ(onHost(QStringLiteral("curl -fsS --max-time 10 http://127.0.0.1:") + QString::number(remotePort)
                     + QStringLiteral("/ping"))
                  .stdout,
              QStringLiteral("pong"));
    settle(longer.closeTunnels(name));
    EXPECT_EQ(entries(longer.controlDirectory), QStringList());
}

TEST_F(RemoteProviderTest, FailedContainerStartClosesItsTunnelAndLeavesNoEnvFile)
{
    startHost();
    touch(path("home/run-fails"));
    const int remotePort = LoopbackSshd::freePort();
    ASSERT_NE(remotePort, 0);
    // "%h" is taken as itself in the control path, so the close finds the socket it opened.
    EXPECT_EQ(providerError(provider().start(spec(QStringLiteral("w%h")), {QString(), QStringLiteral("t")},
                                             LoopbackSshd::freePort(), remotePort, {}, true)),
              VPSProviderError::startFailed(QStringLiteral("no such image\n")));
    EXPECT_EQ(entries(path("control")), QStringList());
    EXPECT_EQ(entries(path("home/quillmar/env")), QStringList());
    // Nothing listens on the host's side any more.
    EXPECT_NE(onHost(QStringLiteral("curl -s --max-time 5 http://127.0.0.1:") + QString::number(remotePort)).exitCode, 0);
}

} // namespace
