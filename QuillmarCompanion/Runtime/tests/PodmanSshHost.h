#pragma once
// A real host for remote spawns: a loopback SSH host whose `docker` is the real CLI over a
// Podman service of the test's own, holding the base the worker image's Dockerfile builds on
// (busybox, this machine's node, and its git with the program git runs for http remotes, so
// that a box can publish its work tree). Skips with the reason where podman, the docker CLI, node
// or sshd are missing.

#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"

#include "LoopbackSshd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace quillmar::tests {

class PodmanSshHostTest : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_docker = QStandardPaths::findExecutable(QStringLiteral("docker"));
        if (m_docker.isEmpty())
            GTEST_SKIP() << "the docker CLI is not installed";
        if (!QFileInfo(QStringLiteral("/usr/bin/node")).exists())
            GTEST_SKIP() << "node is not installed";
        ASSERT_TRUE(m_hostFolder.isValid());
        ASSERT_TRUE(QDir(m_hostFolder.path()).mkpath(QStringLiteral("home")));
        ASSERT_TRUE(QDir(m_hostFolder.path()).mkpath(QStringLiteral("control")));

        // The base the worker image's Dockerfile builds on.
        const QString root = m_work.filePath(QStringLiteral("baseroot"));
        QList<std::pair<QString, QByteArray>> files{{QStringLiteral("/etc/nsswitch.conf"), "hosts: files\n"}};
        const QList<std::pair<QString, QByteArray>> programs = basePrograms();
        files.append(programs);
        sandboxtest::buildRootFileSystem(
            root, {.applets = {QStringLiteral("sh"), QStringLiteral("mkdir"), QStringLiteral("echo"), QStringLiteral("printf"),
                               QStringLiteral("cat"), QStringLiteral("true"), QStringLiteral("env")},
                   .programs = {QStringLiteral("/usr/bin/node"), QStringLiteral("/usr/bin/git"),
                                QStringLiteral("/usr/lib/git-core/git-remote-http")},
                   .folders = {},
                   .files = files});
        if (HasFatalFailure())
            return;
        for (const auto& [path, text] : programs)
            QFile::setPermissions(root + path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadOther | QFile::ExeOther);
        const QString tarball = m_work.filePath(QStringLiteral("baseroot.tar"));
        sandboxtest::packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        const auto [imported, importError] = podman({QStringLiteral("import"), tarball, kSpawnBaseImage}, 120000);
        ASSERT_EQ(imported, 0) << importError.toStdString();

        const QString socket = m_hostFolder.filePath(QStringLiteral("podman.sock"));
        m_service.start(m_podman, {QStringLiteral("system"), QStringLiteral("service"), QStringLiteral("--time=0"),
                                   QStringLiteral("unix://") + socket});
        ASSERT_TRUE(m_service.waitForStarted(60000));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!QFileInfo::exists(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(QFileInfo::exists(socket)) << "the Podman service did not open its socket";

        LoopbackSshd::Options options;
        options.dockerHost = QStringLiteral("unix://") + socket;
        options.pathPrefix = QFileInfo(m_docker).absolutePath();
        options.startInHome = true;
        adjustHostOptions(options);
        m_sshd = std::make_unique<LoopbackSshd>(m_hostFolder.filePath(QStringLiteral("home")), options);
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();
    }

    // Removes the container named `m_name`, the worker image and the base, and stops the service.
    void TearDown() override
    {
        m_sshd.reset();
        if (!m_name.isEmpty())
            podman({QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1"), m_name}, 60000);
        podman({QStringLiteral("rmi"), QStringLiteral("--force"), kWorkerImage, kSpawnBaseImage}, 60000);
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            if (!m_service.waitForFinished(10000)) {
                m_service.kill();
                m_service.waitForFinished(5000);
            }
        }
        PodmanFixture::TearDown();
    }

    // Programs of a test's own in the base, by their path there, made executable.
    [[nodiscard]] virtual QList<std::pair<QString, QByteArray>> basePrograms() const { return {}; }

    // A test's own address, port or login for the host, set before it starts.
    virtual void adjustHostOptions(LoopbackSshd::Options& options) { Q_UNUSED(options); }

    // The text of the key the host lets in.
    [[nodiscard]] QString hostKeyText() const
    {
        QFile file(m_sshd->identityFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    inline static const QString kSpawnBaseImage = QStringLiteral("localhost/quillmar/base:bookworm");
    inline static const QString kWorkerImage = QStringLiteral("quillmar/agent:claude");
    QString m_docker;
    // The worker's container, removed at the end.
    QString m_name;
    QTemporaryDir m_hostFolder{QStringLiteral("/tmp/qmrsp-XXXXXX")};
    QProcess m_service;
    std::unique_ptr<LoopbackSshd> m_sshd;
};

} // namespace quillmar::tests
