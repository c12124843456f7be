// Worker containers on a host reached over ssh, with the real docker CLI there driving a
// Podman service of the test's own.

#include "adapters/Remote/RemoteCommand.h"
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

constexpr std::chrono::seconds kRemotePodmanWait{240};

class RemotePodmanTest : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_docker = QStandardPaths::findExecutable(QStringLiteral("docker"));
        if (m_docker.isEmpty())
            GTEST_SKIP() << "the docker CLI is not installed";
        ASSERT_TRUE(m_hostFolder.isValid());
        ASSERT_TRUE(QDir(m_hostFolder.path()).mkpath(QStringLiteral("home")));
        const QString socket = m_hostFolder.filePath(QStringLiteral("podman.sock"));
        m_service.start(m_podman, {QStringLiteral("system"), QStringLiteral("service"), QStringLiteral("--time=0"),
                                   QStringLiteral("unix://") + socket});
        ASSERT_TRUE(m_service.waitForStarted(10000));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!QFileInfo::exists(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(QFileInfo::exists(socket)) << "the Podman service did not open its socket";

        LoopbackSshd::Options options;
        options.dockerHost = QStringLiteral("unix://") + socket;
        options.pathPrefix = QFileInfo(m_docker).absolutePath();
        m_sshd = std::make_unique<LoopbackSshd>(m_hostFolder.filePath(QStringLiteral("home")), options);
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();
    }

    void TearDown() override
    {
        m_sshd.reset();
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            if (!m_service.waitForFinished(10000)) {
                m_service.kill();
                m_service.waitForFinished(5000);
            }
        }
        PodmanFixture::TearDown();
    }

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

    template <typename T>
    static T settle(QCoro::Task<T>&& task)
    {
        return quillmar::tests::runTask(task, kRemotePodmanWait);
    }

    QString m_docker;
    QTemporaryDir m_hostFolder{QStringLiteral("/tmp/qmrpod-XXXXXX")};
    QProcess m_service;
    std::unique_ptr<LoopbackSshd> m_sshd;
};

TEST_F(RemotePodmanTest, ContainerLifeOnTheHost)
{
    const VPSRuntimeProvider box = provider();
    settle(box.provision());

    sandbox::ContainerWorkerSpec spec;
    spec.name = m_run + QStringLiteral("-worker");
    spec.runtime = QStringLiteral("claude");
    spec.image = m_image;
    spec.extraEnvironment = {{QStringLiteral("NOTE"), QStringLiteral("it's here")}};
    EXPECT_EQ(settle(box.start(spec, {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("t")}, 9, 9, {}, false)),
              spec.name);
    EXPECT_EQ(settle(box.health(spec.name)), RuntimeHealth::healthy);
    EXPECT_EQ(settle(box.health(m_run + QStringLiteral("-nobody"))), RuntimeHealth::unknown);

    // A stopped container that is still there; the worker's own goes with "--rm" when stopped.
    const QString stopped = m_run + QStringLiteral("-stopped");
    const process::CommandResult created =
        settle(runRemote(box.host, box.sshPath, process::CommandRunner::live(), SshOptionSet::standard, {},
                         {QStringLiteral("docker create --name ") + shellQuote(stopped) + u' ' + shellQuote(m_image)}, 60));
    ASSERT_EQ(created.exitCode, 0) << created.stderr.toStdString();
    EXPECT_EQ(settle(box.health(stopped)), RuntimeHealth::offline);

    settle(box.stop(spec.name));
    EXPECT_NE(settle(box.health(spec.name)), RuntimeHealth::healthy);
    settle(box.destroy(spec.name));
    settle(box.destroy(stopped));
    const auto [code, listed] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                              QStringLiteral("--filter"), QStringLiteral("name=") + m_run});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(listed.trimmed(), QString());
}

} // namespace
