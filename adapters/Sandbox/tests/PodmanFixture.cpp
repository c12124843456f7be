#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "ProcessTree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::sandboxtest {

bool writeTestContainersConf(const QString& path)
{
    QFile conf(path);
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = "[containers]\n"
                            "default_ulimits = [\"nofile=1024:1024\", \"nproc=1024:1024\"]\n"
                            "[engine]\n"
                            "runtime = \"runc\"\n";
    return conf.write(text) == text.size() && conf.flush();
}

void PodmanFixture::SetUp()
{
    m_podman = QStandardPaths::findExecutable(QStringLiteral("podman"));
    if (m_podman.isEmpty())
        GTEST_SKIP() << "podman is not installed (scripts/install-deps installs it)";
    const QString busybox = QStringLiteral("/bin/busybox");
    if (!QFileInfo(busybox).isExecutable())
        GTEST_SKIP() << "busybox-static is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(m_work.isValid());

    const QString conf = m_work.filePath(QStringLiteral("containers.conf"));
    ASSERT_TRUE(writeTestContainersConf(conf));
    // Each test keeps its images, layers and containers in a store of its own: tests run
    // side by side, and a shared store lets one test's clean-up or prune reach another's
    // layers, and lets two first runs on a new machine set the store up at once. The image
    // is a few megabytes, so the copying driver costs nothing and works on any file system.
    // The store sits on a short path: under a long one each attached run waits out conmon's
    // 20-second timeout.
    ASSERT_TRUE(m_store.isValid());
    QFile storage(m_work.filePath(QStringLiteral("storage.conf")));
    ASSERT_TRUE(storage.open(QIODevice::WriteOnly));
    storage.write("[storage]\ndriver = \"vfs\"\ngraphroot = \"" + m_store.filePath(QStringLiteral("graph")).toUtf8() + "\"\nrunroot = \""
                  + m_store.filePath(QStringLiteral("run")).toUtf8() + "\"\n");
    // Rootless, Podman takes no graphroot from the file but this one, else a store in the
    // home folder, which a program under test with a home of its own would not share.
    if (::geteuid() != 0)
        storage.write("rootless_storage_path = \"" + m_store.filePath(QStringLiteral("graph")).toUtf8() + "\"\n");
    storage.close();
    m_storageConf = storage.fileName();
    // The run's id, by which scripts/leftovers knows a store this test left.
    if (const QByteArray run = qgetenv("QUILLMAR_TEST_RUN"); !run.isEmpty()) {
        QFile mark(m_store.filePath(QStringLiteral(".quillmar-test-run")));
        if (mark.open(QIODevice::WriteOnly))
            mark.write(run + '\n');
    }
    QList<std::pair<const char*, QString>> settings{{"CONTAINERS_CONF", conf}, {"CONTAINERS_STORAGE_CONF", storage.fileName()}};
    // Rootless, Podman keeps its pause process, its boxes' network namespaces and their attach
    // sockets in the runtime folder: one of the store's own, on a path short enough for a
    // socket (under a long one each attached run waits out conmon's 20-second timeout).
    // A program under test that names a runtime folder of its own still keeps the store's
    // temporary files where the test's Podman keeps them: Podman refuses a store whose
    // temporary folder changed.
    if (::geteuid() != 0) {
        const QString runtime = m_store.filePath(QStringLiteral("xdg"));
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        settings.append({"XDG_RUNTIME_DIR", runtime});
        QFile engine(conf);
        ASSERT_TRUE(engine.open(QIODevice::Append));
        engine.write("tmp_dir = \"" + QFile::encodeName(runtime) + "/libpod/tmp\"\n");
    }
    for (const auto& [name, file] : settings) {
        m_savedEnvironment.emplace_back(name, qgetenv(name));
        qputenv(name, file.toLocal8Bit());
    }

    // Whether Podman works here with the store: a listing sets the store up as "podman info"
    // would, without the package look-ups that cost "info" a third of a second of CPU.
    const auto [infoCode, infoError] = podman({QStringLiteral("images"), QStringLiteral("--quiet")}, 60000);
    if (infoCode != 0)
        GTEST_SKIP() << "podman does not work here: " << infoError.trimmed().toStdString();

    m_run = QStringLiteral("qmtest-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    m_image = QStringLiteral("localhost/") + m_run;

    // A root file system of busybox and its links, packed and imported as the image. The
    // marker file gives each test a layer of its own: tests running side by side must not
    // share a layer, or one test's clean-up can remove it while another imports it.
    const QString root = m_work.filePath(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tmp")));
    ASSERT_TRUE(QFile::copy(busybox, root + QStringLiteral("/bin/busybox")));
    for (const char* tool : {"sh", "sleep", "env", "echo", "true", "false", "cat", "pwd"})
        ASSERT_TRUE(QFile::link(QStringLiteral("busybox"), root + QStringLiteral("/bin/") + QLatin1String(tool)));
    QFile marker(root + QStringLiteral("/tmp/run"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(m_run.toUtf8());
    marker.close();
    const QString tarball = m_work.filePath(QStringLiteral("root.tar"));
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-C"), root, QStringLiteral("-cf"), tarball, QStringLiteral(".")});
    ASSERT_TRUE(tar.waitForFinished(30000));
    ASSERT_EQ(tar.exitCode(), 0);

    QStringList import{QStringLiteral("import"), QStringLiteral("--change"),
                       QStringLiteral(R"(CMD ["/bin/sh","-c","trap 'exit 0' TERM; while true; do sleep 1; done"])")};
    // The run's label, which every container of the image carries: scripts/leftovers finds by it
    // a container the test left, in whatever store.
    if (const QByteArray run = qgetenv("QUILLMAR_TEST_RUN"); !run.isEmpty())
        import << QStringLiteral("--change") << u"LABEL io.quillmar.test-run=" + QString::fromUtf8(run);
    const auto [importCode, importError] = podman(import << tarball << m_image, 60000);
    ASSERT_EQ(importCode, 0) << importError.toStdString();
    m_imported = true;
}

void PodmanFixture::TearDown()
{
    if (!m_storageConf.isEmpty()) {
        // A podman of the program under test may still be making a container in the store:
        // it goes first (a Podman service of the test's is stopped before this runs).
        tests::endProcesses(tests::processesNaming("CONTAINERS_STORAGE_CONF=" + m_storageConf.toLocal8Bit()), 5000);
        // Every container of the store is the test's, whatever its name: each removed by id.
        const auto [code, out] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet")});
        const QStringList ids = out.split(u'\n', Qt::SkipEmptyParts);
        if (code == 0 && !ids.isEmpty())
            podmanSettled(QStringList{QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1")} + ids);
        if (m_imported)
            podman({QStringLiteral("rmi"), QStringLiteral("--force"), m_image + QStringLiteral("-built"), m_image}, 60000);
        // Rootless, what the store holds belongs to the user's subordinate ids: removed from
        // inside the user namespace, where the user owns it.
        if (::geteuid() != 0)
            podman({QStringLiteral("unshare"), QStringLiteral("rm"), QStringLiteral("-rf"),
                    m_store.filePath(QStringLiteral("graph")), m_store.filePath(QStringLiteral("run"))},
                   60000);
        // What still names the store (a conmon whose container could not be removed) ends
        // before the store goes with the fixture.
        tests::endProcesses(tests::processesNaming(m_store.path().toLocal8Bit() + '/'), 5000);
    }
    for (const auto& [name, saved] : m_savedEnvironment) {
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }
}

std::pair<int, QString> PodmanFixture::podman(const QStringList& arguments, int limitMs) const
{
    QProcess process;
    process.start(m_podman, arguments);
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, QStringLiteral("timed out")};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

std::pair<int, QString> PodmanFixture::podmanSettled(const QStringList& arguments) const
{
    std::pair<int, QString> result;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = podman(arguments, 60000);
        if (result.first == 0)
            break;
        QThread::msleep(1000);
    }
    return result;
}

std::pair<int, QString> PodmanFixture::podmanOutput(const QStringList& arguments) const
{
    QProcess process;
    process.start(m_podman, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, QString()};
    }
    // A failure carries Podman's own words after its output, for the test's message.
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitCode() != 0)
        return {process.exitCode(), output + QString::fromUtf8(process.readAllStandardError())};
    return {0, output};
}

} // namespace quillmar::sandboxtest
