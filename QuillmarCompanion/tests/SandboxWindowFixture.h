#pragma once
// The window tests that start boxes: Podman over the test's own store (its configuration in the
// program's environment), with the small base and its stand-in claude imported beforehand.
// Skipped, saying why, without xvfb-run, Podman, busybox, slirp4netns or node.

#include "WindowProbeRun.h"

#include "QuillmarCompanion/Runtime/tests/SandboxShowcaseBase.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {

using quillmar::runtime::tests::kShowcaseAgentImage;
using quillmar::runtime::tests::kShowcaseBaseImage;

class SandboxWindowFixture : public quillmar::sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (m_xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(QStringLiteral("/usr/bin/slirp4netns")).isExecutable())
            GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps installs it)";
        if (!QFileInfo(QStringLiteral("/usr/bin/node")).isExecutable())
            GTEST_SKIP() << "node is not installed";
        const QString& base = quillmar::runtime::tests::showcaseBaseTarball();
        ASSERT_FALSE(base.isEmpty());
        const auto [imported, importError] = podman({QStringLiteral("import"), base, kShowcaseBaseImage}, 120000);
        ASSERT_EQ(imported, 0) << importError.toStdString();
    }

    void TearDown() override
    {
        if (m_imported)
            podman({QStringLiteral("rmi"), QStringLiteral("--force"), kShowcaseAgentImage, kShowcaseBaseImage}, 60000);
        PodmanFixture::TearDown();
    }

    // The program's environment: the window's, with the test's Podman configuration and store,
    // and the system folders on the path as a root shell has them (a rootful Podman's network
    // plugins run iptables from there for the image build's steps).
    [[nodiscard]] QProcessEnvironment programEnvironment(const ProgramHome& home) const
    {
        QProcessEnvironment environment = windowProbeEnvironment(home);
        environment.insert(QStringLiteral("PATH"), environment.value(QStringLiteral("PATH")) + u":/usr/sbin:/sbin");
        environment.insert(QStringLiteral("CONTAINERS_CONF"), m_work.filePath(QStringLiteral("containers.conf")));
        environment.insert(QStringLiteral("CONTAINERS_STORAGE_CONF"), m_work.filePath(QStringLiteral("storage.conf")));
        // The program's info lines too, for the message of a box that is not there afterwards.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.*.info=true"));
        return environment;
    }

    QString m_xvfb;
};

} // namespace quillmar::companion::tests
