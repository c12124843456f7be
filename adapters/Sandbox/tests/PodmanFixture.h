#pragma once
// Real Podman for a test, with nothing pulled: its own containers.conf (runc, low ulimits),
// its own short-path vfs store, and an image imported from a busybox root file system whose
// command sleeps until it is told to stop. At the end every container of the store is removed
// by id, after the podman processes still using the store, and a process that still names the
// store is ended before the store goes. Skips when Podman or busybox is missing.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <utility>
#include <vector>

namespace quillmar::sandboxtest {

// Writes the tests' containers.conf (runc, low ulimits) to `path`; false when it cannot be
// written. CONTAINERS_CONF naming it keeps Podman off the machine's own settings.
[[nodiscard]] bool writeTestContainersConf(const QString& path);

class PodmanFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The exit code and standard error of a podman run made by the test itself.
    std::pair<int, QString> podman(const QStringList& arguments, int limitMs) const;

    // A stop or forced removal made by the test itself, tried again while it fails: with
    // several Podman tests running at once, a container's runtime can be slow enough to outlast
    // Podman's wait for the kill, and the command fails though the container goes. Both
    // commands are idempotent, so a repeat after a late success returns 0.
    std::pair<int, QString> podmanSettled(const QStringList& arguments) const;
    std::pair<int, QString> podmanOutput(const QStringList& arguments) const;

    QString m_podman;
    QTemporaryDir m_work;
    QTemporaryDir m_store{QStringLiteral("/tmp/qmpod-XXXXXX")};
    std::vector<std::pair<const char*, QByteArray>> m_savedEnvironment;
    // The store's storage.conf, set once the store is made: what TearDown empties.
    QString m_storageConf;
    bool m_imported = false;
    // The prefix of this run's container names, and its image.
    QString m_run;
    QString m_image;
};

} // namespace quillmar::sandboxtest
