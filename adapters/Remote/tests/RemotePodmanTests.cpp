// Worker containers on a host reached over ssh, with the real docker CLI there driving a
// Podman service of the test's own.

#include "adapters/Remote/RemoteCommand.h"
#include "adapters/Remote/RemoteImageProvisioner.h"
#include "adapters/Remote/VPSRuntimeProvider.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <memory>
#include <thread>

using namespace quillmar;
using namespace quillmar::remote;
using quillmar::tests::LoopbackSshd;

namespace {

// Bounds each wait made through settle(). It is larger than the 60 and 30 handed to runRemote as
// command limits in the tests.
constexpr std::chrono::seconds kRemotePodmanWait{240};

// Builds a small remote host in layers: a Podman service on a socket in m_hostFolder, then an sshd
// given that socket and the docker CLI's folder, then providers that connect to it on 127.0.0.1.
// Each layer needs the one before it, so SetUp starts them in that order and TearDown ends them in
// reverse.
class RemotePodmanTest : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        // GTEST_SKIP and ASSERT only return from the function they stand in, so a skip or failure
        // in the base's SetUp has to be looked for here, or this one would carry on without a
        // usable Podman.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_docker = QStandardPaths::findExecutable(QStringLiteral("docker"));
        if (m_docker.isEmpty())
            GTEST_SKIP() << "the docker CLI is not installed";
        ASSERT_TRUE(m_hostFolder.isValid());
        ASSERT_TRUE(QDir(m_hostFolder.path()).mkpath(QStringLiteral("home")));
        const QString socket = m_hostFolder.filePath(QStringLiteral("podman.sock"));
        // "--time=0" turns off the service's idle timeout. Otherwise it could exit between two
        // docker commands.
        m_service.start(m_podman, {QStringLiteral("system"), QStringLiteral("service"), QStringLiteral("--time=0"),
                                   QStringLiteral("unix://") + socket});
        ASSERT_TRUE(m_service.waitForStarted(60000));
        // waitForStarted only shows that the process runs; the socket appears later. The loop
        // looks every 50 ms for at most 30 s and ends either way, so the check after it decides.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!QFileInfo::exists(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(QFileInfo::exists(socket)) << "the Podman service did not open its socket";

        LoopbackSshd::Options options;
        // The same address the service listens on, so that docker commands run over ssh reach this
        // service and not another daemon on the machine.
        options.dockerHost = QStringLiteral("unix://") + socket;
        // The folder, not the program: "/usr/bin/docker" gives "/usr/bin".
        options.pathPrefix = QFileInfo(m_docker).absolutePath();
        options.startInHome = true;
        m_sshd = std::make_unique<LoopbackSshd>(m_hostFolder.filePath(QStringLiteral("home")), options);
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();
    }

    // GoogleTest calls this after a skipped or failed SetUp too, so m_sshd may still be null and
    // m_service may never have started. Resetting a null pointer does nothing, and the state check
    // covers the process.
    void TearDown() override
    {
        m_sshd.reset();
        if (m_service.state() != QProcess::NotRunning) {
            // A polite stop gets 10 s, then the process is killed and given 5 s more, so this step
            // takes about 15 s at worst.
            m_service.terminate();
            if (!m_service.waitForFinished(10000)) {
                m_service.kill();
                m_service.waitForFinished(5000);
            }
        }
        PodmanFixture::TearDown();
    }

    // Dereferences m_sshd, so it can be called only once SetUp has got as far as creating the
    // server. Each call makes a separate provider, with its control directory inside the folder
    // that goes away with the fixture.
    [[nodiscard]] VPSRuntimeProvider provider() const
    {
        VPSRuntimeProvider provider{
            RemoteHost{QStringLiteral("127.0.0.1"), m_sshd->port(), m_sshd->user(), m_sshd->identityFile()},
            process::CommandRunner::live()};
        provider.sshPath = m_sshd->ssh();
        provider.scpPath = m_sshd->scp();
        provider.controlDirectory = m_hostFolder.filePath(QStringLiteral("control"));
        return provider;
    }

    [[nodiscard]] RemoteHost loopbackHost() const
    {
        return RemoteHost{QStringLiteral("127.0.0.1"), m_sshd->port(), m_sshd->user(), m_sshd->identityFile()};
    }

    template <typename T>
    static T settle(QCoro::Task<T>&& task)
    {
        // An exception thrown inside the task comes out of this call, which the try block around
        // the absent image relies on.
        return quillmar::tests::runTask(task, kRemotePodmanWait);
    }

    QString m_docker;
    // The length of a Unix socket's path is limited to roughly a hundred bytes, and podman.sock
    // lies in this folder, so the template has to stay short. The folder is declared before the
    // process and the server, and is therefore destroyed after both.
    QTemporaryDir m_hostFolder{QStringLiteral("/tmp/qmrpod-XXXXXX")};
    QProcess m_service;
    std::unique_ptr<LoopbackSshd> m_sshd;
};

TEST_F(RemotePodmanTest, ContainerLifeOnTheHost)
{
    const VPSRuntimeProvider box = provider();
    settle(box.provision());

    sandbox::ContainerWorkerSpec spec;
    // Both containers' names begin with m_run, which is what lets the listing at the end find
    // whatever is left of them.
    spec.name = m_run + QStringLiteral("-worker");
    spec.runtime = QStringLiteral("claude");
    spec.image = m_image;
    // The apostrophe and the space would split or end a shell word if the value reached the host's
    // shell unquoted.
    spec.extraEnvironment = {{QStringLiteral("NOTE"), QStringLiteral("it's here")}};
    EXPECT_EQ(settle(box.start(spec, {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("t")}, 9, 9, {}, false)),
              spec.name);
    EXPECT_EQ(settle(box.health(spec.name)), RuntimeHealth::healthy);
    // A name without a container is unknown, which differs from offline, the answer for a
    // container that exists but does not run.
    EXPECT_EQ(settle(box.health(m_run + QStringLiteral("-nobody"))), RuntimeHealth::unknown);

    // A stopped container that is still there; the worker's own goes with "--rm" when stopped.
    const QString stopped = m_run + QStringLiteral("-stopped");
    // "docker create" makes the container without starting it. The name and image are quoted
    // because the words are read by a shell on the host.
    const process::CommandResult created =
        settle(runRemote(box.host, box.sshPath, process::CommandRunner::live(), SshOptionSet::standard, {},
                         {QStringLiteral("docker create --name ") + shellQuote(stopped) + u' ' + shellQuote(m_image)}, 60));
    ASSERT_EQ(created.exitCode, 0) << created.stderr.toStdString();
    EXPECT_EQ(settle(box.health(stopped)), RuntimeHealth::offline);

    settle(box.stop(spec.name));
    // Only "not healthy" is asked for, so it does not matter whether the container is already
    // removed or merely stopped at this moment.
    EXPECT_NE(settle(box.health(spec.name)), RuntimeHealth::healthy);
    // The worker may already be gone here, so destroy has to finish without throwing for a missing
    // container as well.
    settle(box.destroy(spec.name));
    settle(box.destroy(stopped));
    // Asks Podman directly instead of through ssh and docker. "--all" includes stopped containers,
    // and the name filter matches part of a name, so empty output means neither container is left.
    const auto [code, listed] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                              QStringLiteral("--filter"), QStringLiteral("name=") + m_run});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(listed.trimmed(), QString());
}

// A free coroutine with parameters by value: they are copied into its frame. A lambda that is
// itself a coroutine would instead depend on its captures living as long as it does.
QCoro::Task<void> notePodmanImagePhase(std::shared_ptr<QList<RemoteImagePhase>> phases, RemoteImagePhase phase)
{
    phases->append(phase);
    co_return;
}

// Returns void because the ASSERT macros need it.
void writePodmanContextFile(const QString& path, const QByteArray& text)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST_F(RemotePodmanTest, WorkerImageIsBuiltOnTheHostOncePerVersion)
{
    const QString home = m_hostFolder.filePath(QStringLiteral("home"));
    const process::CommandResult where = settle(runRemote(loopbackHost(), m_sshd->ssh(), process::CommandRunner::live(),
                                                          SshOptionSet::standard, {}, {QStringLiteral("pwd")}, 30));
    // The checks below look for the host's files under home, so a login shell that starts
    // elsewhere makes them meaningless.
    if (where.stdout.trimmed() != home)
        GTEST_SKIP() << "the host's login shell does not start in the test's folder: " << where.stdout.toStdString();

    QTemporaryDir context;
    QTemporaryDir temporary;
    QTemporaryDir empty;
    ASSERT_TRUE(context.isValid() && temporary.isValid() && empty.isValid());
    // The COPY source is relative to the root of the context, so it includes the "worker" folder
    // that the request lists.
    writePodmanContextFile(context.filePath(QStringLiteral("worker/Dockerfile")),
                           "FROM " + m_image.toUtf8() + "\nCOPY worker/marker.txt /marker.txt\n");
    writePodmanContextFile(context.filePath(QStringLiteral("worker/marker.txt")), "marker\n");
    writePodmanContextFile(context.filePath(QStringLiteral("worker/node_modules/left-out.js")), "x\n");

    // Shared, so that the count stays a single one however often the runner is copied.
    auto runs = std::make_shared<int>(0);
    RemoteImageProvisioner provisioner{
        loopbackHost(), process::CommandRunner([runs](QString executable, QStringList arguments, double timeout,
                                                      async::CancellationToken token) {
            ++*runs;
            return process::CommandRunner::live().run(std::move(executable), std::move(arguments), timeout, token);
        })};
    provisioner.sshPath = m_sshd->ssh();
    provisioner.scpPath = m_sshd->scp();
    provisioner.coordinator = std::make_shared<RemoteImageEnsureCoordinator>();
    provisioner.temporaryFolder = temporary.path();
    const auto request = [this](const char* version) {
        return RemoteImageBuildRequest{m_image + QStringLiteral("-built"), QStringLiteral("worker/Dockerfile"),
                                       {QStringLiteral("worker")},
                                       RemoteImageFreshness::contentVersion(QString::fromUtf8(version))};
    };
    const auto ensure = [&provisioner, &request](const char* version, const QString& root,
                                                 std::shared_ptr<QList<RemoteImagePhase>> phases) {
        return settle(provisioner.ensure(request(version), root, [phases](RemoteImagePhase phase) {
            return notePodmanImagePhase(phases, phase);
        }));
    };
    const QString stamp = home + QStringLiteral("/quillmar/image-versions/") + sanitizedFileName(m_image + QStringLiteral("-built"));
    // The placeholder keeps a missing stamp apart from an empty one.
    const auto stampText = [&stamp] {
        QFile file(stamp);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no stamp>");
    };
    const auto leftInTemporary = [&temporary] {
        return QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const QString built = m_image + QStringLiteral("-built");

    // First: probed, shipped (without node_modules), built and stamped with exactly the version.
    auto phases = std::make_shared<QList<RemoteImagePhase>>();
    EXPECT_EQ(ensure("v1", context.path(), phases), (RemoteImageResult{built, true, std::nullopt}));
    EXPECT_EQ(*phases, (QList<RemoteImagePhase>{RemoteImagePhase::probing(), RemoteImagePhase::shipping(),
                                                RemoteImagePhase::building(false)}));
    EXPECT_EQ(stampText(), QByteArray("v1"));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/quillmar/build-context/worker/marker.txt")));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/quillmar/build-context/worker/node_modules")));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/quillmar/build-context.tgz")));
    EXPECT_EQ(leftInTemporary(), QStringList());
    // "podman image exists" answers by its exit code alone, 0 when the image is there.
    const auto [inspected, inspectError] = podman({QStringLiteral("image"), QStringLiteral("exists"), built}, 60000);
    EXPECT_EQ(inspected, 0) << inspectError.toStdString();

    // The same version again runs nothing; the host answers readiness by its stamp.
    *runs = 0;
    // Emptied together with the run count, so that both show only what the repeated call does.
    phases->clear();
    EXPECT_EQ(ensure("v1", context.path(), phases), (RemoteImageResult{built, false, std::nullopt}));
    EXPECT_EQ(*runs, 0);
    EXPECT_EQ(*phases, QList<RemoteImagePhase>());
    EXPECT_EQ(settle(provisioner.readiness(request("v1"))), RemoteImageReadiness::current);
    EXPECT_EQ(settle(provisioner.readiness(request("v2"))), RemoteImageReadiness::stale);

    // Another version probes and rebuilds over the older build.
    EXPECT_EQ(ensure("v2", context.path(), phases), (RemoteImageResult{built, true, std::nullopt}));
    // The repeated "v1" call added no phase, so index 2 is the third phase of this build, after
    // probing and shipping. Its flag is true because an older image exists, where the first build
    // had false.
    EXPECT_EQ(phases->value(2), RemoteImagePhase::building(true));
    EXPECT_EQ(stampText(), QByteArray("v2"));

    // No build context: a stale image stays with the warning, an absent one cannot be made.
    EXPECT_EQ(ensure("v3", empty.path(), phases),
              (RemoteImageResult{built, false, QStringLiteral("this app carries no build context for ") + built}));
    // Never built under this name, so unlike "v3" above there is no older image to fall back on.
    const QString absent = m_image + QStringLiteral("-absent");
    try {
        settle(provisioner.ensure(RemoteImageBuildRequest{absent, QStringLiteral("worker/Dockerfile"), {QStringLiteral("worker")},
                                                          RemoteImageFreshness::presence()},
                                  empty.path(), {}));
        ADD_FAILURE() << "an absent image without a build context was made";
    } catch (const RemoteImageError& error) {
        EXPECT_EQ(error, RemoteImageError::contextUnavailable(QStringLiteral("this app carries no build context for ") + absent));
    }
    EXPECT_EQ(leftInTemporary(), QStringList());

    // A host nobody answers on is unknown, not an error.
    RemoteImageProvisioner unreachable = provisioner;
    // Only the copy gets the new port; provisioner keeps the working one.
    unreachable.host.port = LoopbackSshd::freePort();
    EXPECT_EQ(settle(unreachable.readiness(request("v2"))), RemoteImageReadiness::unknown);
}

} // namespace
