#pragma once
// Real Podman with a second image of busybox and the host's curl (and nc.openbsd where it is
// installed), for tests of what a box can reach over the network. Names resolve from the
// hosts file alone: a box on the box network has no name server. Skips where the PodmanFixture skips, and without slirp4netns or curl.

#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

namespace quillmar::sandboxtest {

class CurlBoxFixture : public PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(QStringLiteral("/usr/bin/slirp4netns")).isExecutable())
            GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps installs it)";
        if (!QFileInfo(QStringLiteral("/usr/bin/curl")).isExecutable())
            GTEST_SKIP() << "curl is not installed";
        const QString root = m_work.filePath(QStringLiteral("curlroot"));
        // OpenBSD's netcat, where this computer has it, for UDP from the box.
        QStringList programs{QStringLiteral("/usr/bin/curl")};
        if (QFileInfo(QStringLiteral("/usr/bin/nc.openbsd")).isExecutable())
            programs.append(QStringLiteral("/usr/bin/nc.openbsd"));
        buildRootFileSystem(root, {.applets = {QStringLiteral("sh"), QStringLiteral("echo"), QStringLiteral("test"),
                                               QStringLiteral("cat")},
                                   .programs = programs,
                                   .folders = {},
                                   .files = {{QStringLiteral("/etc/nsswitch.conf"), "hosts: files\n"},
                                             {QStringLiteral("/tmp/run"), m_run.toUtf8()}}});
        if (HasFatalFailure())
            return;
        const QString tarball = m_work.filePath(QStringLiteral("curlroot.tar"));
        packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        const auto [code, error] = podman({QStringLiteral("import"), tarball, curlImage()}, 120000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }

    // Named so that the fixture's clean-up removes it.
    [[nodiscard]] QString curlImage() const { return m_image + QStringLiteral("-built"); }
};

} // namespace quillmar::sandboxtest
