#pragma once
// Docker proper for a test, with nothing pulled: Debian's dockerd started by the test program
// once, on a socket, data root, exec root, pidfile and bridge of its own, with its own empty
// daemon.json, and ended (its containers first) when the program's tests are over. The bridge
// is made in the program's own network namespace, so the daemon's rules and addresses touch
// nothing of this computer's. Skips with the reason where the daemon cannot run here (not root,
// no dockerd, no network namespace of the program's own, or a daemon that would not start).

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace quillmar::sandboxtest {

// The group the daemon's socket belongs to, as Debian's docker group is the socket's there.
extern const char kSocketGroup[];

class DockerdFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The exit code and standard error of a docker command made by the test itself.
    std::pair<int, QString> docker(const QStringList& arguments, int limitMs = 60000) const;
    // The exit code and standard output (with standard error after it on a failure).
    std::pair<int, QString> dockerOutput(const QStringList& arguments) const;
    // Imports the root file system packed at `tarball` as `image`; fails the test on an error.
    void importImage(const QString& tarball, const QString& image);

    // The docker client the program under test finds, as a user's would.
    QString m_docker;
    // The daemon's bridge and its address on this computer's side: the host address its boxes
    // reach this computer at.
    QString m_bridgeAddress;
    QTemporaryDir m_work;
    // The prefix of this test's container names and images.
    QString m_run;
    std::vector<std::pair<const char*, QByteArray>> m_savedEnvironment;
};

} // namespace quillmar::sandboxtest
