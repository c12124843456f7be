// The worker launcher against a real engine: the docker CLI over a Podman service socket of the
// test's own, an image imported from a busybox root. A worker starts with its env file's
// variables and its mounts as asked, leaves no env file, and is removed again; an image that
// is not there is not started. Skipped with its reason without Podman or the docker CLI.

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerLauncher.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmar::tests {
namespace launcher_podman_tests {

using supervisor::SupervisorWorkerLauncher;

// Runs the worker launcher through the docker CLI against a Podman service started for each test,
// and looks at the results with podman itself. SetUp chooses a socket and a spawn folder inside a
// temporary folder, starts the service and waits for the socket to appear, since a launch needs
// it. One test then launches, inspects and removes a real container, and the other asks for an
// image that is not there. TearDown stops the service before the base fixture cleans up.
class SupervisorWorkerLauncherPodman : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so it has to be
        // checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("docker")).isEmpty())
            GTEST_SKIP() << "the docker CLI is not installed";
        ASSERT_TRUE(m_box.isValid());
        m_settings.socketPath = m_box.filePath(QStringLiteral("podman.sock"));
        m_settings.spawnFolder = m_box.filePath(QStringLiteral("workspace/spawn"));
        m_settings.timeout = 120;
        // A time of 0 turns off the service's idle timeout; otherwise it could exit between two
        // commands.
        m_service.start(m_podman, {QStringLiteral("system"), QStringLiteral("service"), QStringLiteral("--time=0"),
                                   QStringLiteral("unix://") + m_settings.socketPath});
        ASSERT_TRUE(m_service.waitForStarted(10000));
        // A started process has not necessarily opened its socket yet, so the file is looked for
        // every 50 ms for up to 30 seconds. The steady clock keeps the limit right if the system
        // time changes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!QFileInfo::exists(m_settings.socketPath) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(QFileInfo::exists(m_settings.socketPath)) << "the Podman service did not open its socket";
    }

    void TearDown() override
    {
        // The service may not be running here, as SetUp can stop before starting it. It is first
        // asked to end and is killed only if it is still there after 10 seconds.
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            if (!m_service.waitForFinished(10000)) {
                m_service.kill();
                m_service.waitForFinished(5000);
            }
        }
        PodmanFixture::TearDown();
    }

    // Directly under /tmp with a short name, because the path of a Unix socket must fit in roughly
    // a hundred bytes. Declared before m_service, the folder is removed only after the process
    // object is gone.
    QTemporaryDir m_box{QStringLiteral("/tmp/qmlau-XXXXXX")};
    SupervisorWorkerLauncher::Settings m_settings;
    QProcess m_service;
};

TEST_F(SupervisorWorkerLauncherPodman, StartsAWorkerWithItsEnvironmentAndMountsAndRemovesIt)
{
    const QString inbox = m_box.filePath(QStringLiteral("inbox"));
    const QString data = m_box.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(inbox));
    ASSERT_TRUE(QDir().mkpath(data));

    const SupervisorWorkerLauncher launcher(m_settings);
    SupervisorWorkerLauncher::Request request;
    // The space and the capital letter make the container's name differ from the worker's name, so
    // both forms are exercised.
    request.name = m_run + QStringLiteral(" Worker");
    request.image = m_image;
    request.relayURL = QUrl(QStringLiteral("ws://127.0.0.1:9/relay"));
    request.identity = QStringLiteral("identity-blob");
    // The second entry tries to set a variable the launcher fills itself; the container must still
    // see "identity-blob".
    request.environment = {{QStringLiteral("QUILLMAR_SQUAD_ROLE"), QStringLiteral("reviewer")},
                           {QStringLiteral("QUILLMAR_RELAY_IDENTITY"), QStringLiteral("stolen")}};
    request.mounts = {inbox + QStringLiteral(":/app/inbox")};
    request.readOnlyMounts = {data + QStringLiteral(":/app/data")};
    runWithin(launcher.launch(request), std::chrono::seconds(100));

    const QString container = SupervisorWorkerLauncher::containerName(request.name);
    // Checked while the container is running: the env file is needed only until the start has
    // returned.
    EXPECT_EQ(QDir(m_settings.spawnFolder).entryList(QDir::Files | QDir::Hidden), QStringList());

    const auto [envCode, environment] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("env")});
    ASSERT_EQ(envCode, 0) << environment.toStdString();
    // Split into lines so that each check compares a whole line. A search in the full text would
    // also accept a longer value.
    const QStringList lines = environment.split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_RELAY_URL=ws://127.0.0.1:9/relay")));
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_RELAY_IDENTITY=identity-blob")));
    EXPECT_TRUE(lines.contains(u"QUILLMAR_WORKER_NAME=" + request.name));
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_SQUAD_ROLE=reviewer")));

    // Writes from inside the container and looks for the file on the host, which shows that the
    // mount is both writable and the right folder.
    const auto [writeCode, writeOut] = podmanOutput(
        {QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi > /app/inbox/note")});
    EXPECT_EQ(writeCode, 0) << writeOut.toStdString();
    EXPECT_TRUE(QFileInfo::exists(inbox + QStringLiteral("/note")));
    // The same write into the read-only mount has to fail, and the host folder has to stay without
    // the file.
    const auto [readOnlyCode, readOnlyOut] = podmanOutput(
        {QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi > /app/data/note")});
    EXPECT_NE(readOnlyCode, 0);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/note")));

    runWithin(launcher.remove(request.name), std::chrono::seconds(100));
    // With --all, stopped containers are listed too, so an empty answer means removed and not
    // merely stopped.
    const auto [listCode, listed] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                                  QStringLiteral("--filter"), QStringLiteral("name=") + container});
    // A failed listing would also print no container, so the exit code is checked as well.
    EXPECT_EQ(listCode, 0);
    EXPECT_EQ(listed.trimmed(), QString());
}

TEST_F(SupervisorWorkerLauncherPodman, AnImageNotOnTheBoxIsNotStarted)
{
    const SupervisorWorkerLauncher launcher(m_settings);
    SupervisorWorkerLauncher::Request request;
    request.name = m_run + QStringLiteral("-absent");
    request.image = m_image + QStringLiteral("-absent");
    request.relayURL = QUrl(QStringLiteral("ws://127.0.0.1:9/relay"));
    request.identity = QStringLiteral("identity-blob");
    try {
        runWithin(launcher.launch(request), std::chrono::seconds(100));
        // Reached only if the launch did not throw. The explicit try block lets the error be
        // compared together with the image it names.
        ADD_FAILURE() << "the launch went ahead";
    } catch (const SupervisorWorkerLauncher::LaunchError& error) {
        EXPECT_EQ(error, SupervisorWorkerLauncher::LaunchError::imageMissing(request.image));
    }
    // The image is checked before the env file is written, so not even the folder has been made.
    EXPECT_FALSE(QFileInfo::exists(m_settings.spawnFolder));
}

} // namespace launcher_podman_tests
} // namespace quillmar::tests
