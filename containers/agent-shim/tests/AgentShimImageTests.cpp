// The worker image: the tree's Dockerfile built with real Podman over a small base of
// busybox, this machine's node and stand-in installers; install mode inside it; a box on the
// box network registering with a gateway on this machine's loopback. Then the build
// context's version and where the program finds the context.

#include "adapters/Ingest/ExternalRuntimeGateway.h"
#include "adapters/Ingest/tests/IngestGatewayFixture.h"
#include "adapters/Sandbox/ContainerCommands.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "EventWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

const QString kBaseImage = QStringLiteral("localhost/quillmar/base:bookworm");
const QString kAgentImage = QStringLiteral("localhost/quillmar/agent:claude");

QString treeRoot()
{
    return QStringLiteral(QUILLMAR_SOURCE_ROOT);
}

// Copies a folder of the tree (files only, recursively) into `destination`.
void copyTree(const QString& from, const QString& destination)
{
    QDir().mkpath(destination);
    const QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = destination + u'/' + entry.fileName();
        if (entry.isDir())
            copyTree(entry.filePath(), target);
        else
            ASSERT_TRUE(QFile::copy(entry.filePath(), target)) << entry.filePath().toStdString();
    }
}

// A build context like the one a remote host gets: the two folders the worker image needs.
void makeBuildContext(const QString& context)
{
    for (const QString& sub : runtime::BuildContext::workerImageSubPaths())
        copyTree(treeRoot() + u'/' + sub, context + u'/' + sub);
}

// A stand-in installer: records its name and arguments in /record/calls, fails for "fail-me".
QByteArray standIn()
{
    return "#!/bin/sh\nprintf '%s' \"$(basename \"$0\")\" >> /record/calls\nfor a in \"$@\"; do printf ' <%s>' \"$a\" >> "
           "/record/calls; done\necho >> /record/calls\nfor a in \"$@\"; do [ \"$a\" = fail-me ] && exit 1; done\nexit 0\n";
}

class ShimImage : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(QStringLiteral("/usr/bin/node")).exists())
            GTEST_SKIP() << "node is not installed";
        const QString root = m_work.filePath(QStringLiteral("baseroot"));
        QList<std::pair<QString, QByteArray>> files{{QStringLiteral("/etc/nsswitch.conf"), "hosts: files\n"},
                                                    {QStringLiteral("/tmp/run"), m_run.toUtf8()}};
        for (const char* name : {"apt-get", "pip", "npm", "leafmill"})
            files.append({QStringLiteral("/usr/bin/") + QLatin1String(name), standIn()});
        sandboxtest::buildRootFileSystem(root, {.applets = {QStringLiteral("sh"), QStringLiteral("mkdir"), QStringLiteral("echo"),
                                                            QStringLiteral("printf"), QStringLiteral("basename"),
                                                            QStringLiteral("cat"), QStringLiteral("true"), QStringLiteral("env")},
                                                .programs = {QStringLiteral("/usr/bin/node")},
                                                .folders = {},
                                                .files = files});
        if (HasFatalFailure())
            return;
        for (const char* name : {"apt-get", "pip", "npm", "leafmill"})
            QFile::setPermissions(root + QStringLiteral("/usr/bin/") + QLatin1String(name),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const QString tarball = m_work.filePath(QStringLiteral("baseroot.tar"));
        sandboxtest::packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        const auto [code, error] = podman({QStringLiteral("import"), tarball, kBaseImage}, 120000);
        ASSERT_EQ(code, 0) << error.toStdString();
        ASSERT_TRUE(m_record.isValid());
    }

    void TearDown() override
    {
        if (m_imported)
            podman({QStringLiteral("rmi"), QStringLiteral("--force"), kAgentImage, kBaseImage}, 60000);
        PodmanFixture::TearDown();
    }

    void buildAgentImage()
    {
        QTemporaryDir context;
        makeBuildContext(context.path());
        const auto [code, error] = podman({QStringLiteral("build"), QStringLiteral("--network"), QStringLiteral("none"),
                                           QStringLiteral("--label"), QStringLiteral("io.quillmar.owner=") + m_run,
                                           QStringLiteral("--label"), QStringLiteral("io.quillmar.kind=image"),
                                           QStringLiteral("-f"), context.filePath(QStringLiteral("containers/agent-shim/Dockerfile")),
                                           QStringLiteral("-t"), kAgentImage, context.path()},
                                          240000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }

    int installInBox(const QStringList& environment)
    {
        QStringList arguments{QStringLiteral("run"), QStringLiteral("--rm"), QStringLiteral("--network"), QStringLiteral("none"),
                              QStringLiteral("--name"), m_run + QStringLiteral("-install"),
                              QStringLiteral("-v"), m_record.path() + QStringLiteral(":/record")};
        for (const QString& pair : environment)
            arguments << QStringLiteral("-e") << pair;
        arguments << kAgentImage << QStringLiteral("--install-only");
        return podman(arguments, 60000).first;
    }

    [[nodiscard]] QStringList calls() const
    {
        QFile file(m_record.filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_record;
};

TEST_F(ShimImage, BuildsOverTheBaseAndInstallsWithTheStandIns)
{
    buildAgentImage();
    if (HasFatalFailure())
        return;
    const auto [code, labels] = podmanOutput({QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("--format"),
                                              QStringLiteral("{{index .Labels \"io.quillmar.owner\"}}"), kAgentImage});
    ASSERT_EQ(code, 0);
    EXPECT_EQ(labels.trimmed(), m_run);

    EXPECT_EQ(installInBox({QStringLiteral("QUILLMAR_SETUP_APT=curl git"), QStringLiteral("QUILLMAR_SETUP_NPM=left-pad")}), 0);
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("apt-get <update>"),
                                    QStringLiteral("apt-get <install> <-y> <--no-install-recommends> <--> <curl> <git>"),
                                    QStringLiteral("npm <install> <--global> <--no-fund> <--no-audit> <--> <left-pad>")}));
    EXPECT_NE(installInBox({QStringLiteral("QUILLMAR_SETUP_PIP=fail-me")}), 0);
    EXPECT_NE(installInBox({QStringLiteral("QUILLMAR_SETUP_PIP=--index-url=x")}), 0);
    EXPECT_EQ(calls().count(QStringLiteral("pip <install> <--no-cache-dir> <--> <fail-me>")), 3);
    EXPECT_EQ(calls().filter(QStringLiteral("index-url")), QStringList());
}

TEST_F(ShimImage, ABoxOnTheBoxNetworkRegistersWithTheLoopbackGateway)
{
    if (!QFileInfo(QStringLiteral("/usr/bin/slirp4netns")).isExecutable())
        GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps installs it)";
    buildAgentImage();
    if (HasFatalFailure())
        return;
    ManualClock clock;
    const auto gateway =
        ingest::ExternalRuntimeGateway::create(ingest::fixture::kGatewayToken, std::chrono::seconds(300), clock);
    QList<std::shared_ptr<ingest::ExternalWorkerHandle>> registered;
    gateway->setOnRuntimeRegistered(
        [&](std::shared_ptr<ingest::ExternalWorkerHandle> handle, const QString&) { registered.append(std::move(handle)); });
    const quint16 port = gateway->start(std::nullopt, ingest::ExternalRuntimeGateway::BindHost::loopback());

    QStringList arguments{QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), m_run + QStringLiteral("-box")};
    arguments += sandbox::ContainerCommands::podman().boxNetworkFlags;
    for (const QString& pair : QStringList{QStringLiteral("QUILLMAR_INGEST_URL=http://host.docker.internal:%1").arg(port),
                                QStringLiteral("QUILLMAR_INGEST_TOKEN=") + ingest::fixture::kGatewayToken,
                                QStringLiteral("QUILLMAR_WORKER_NAME=boxed"), QStringLiteral("QUILLMAR_RUNTIME_CMD=/bin/echo"),
                                QStringLiteral("QUILLMAR_RUNTIME_ARGS=[\"done\"]")})
        arguments << QStringLiteral("-e") << pair;
    arguments << kAgentImage;
    const auto [code, error] = podman(arguments, 60000);
    ASSERT_EQ(code, 0) << error.toStdString();

    const bool registeredInTime = tests::waitUntil([&] { return !registered.isEmpty(); }, 30000);
    if (!registeredInTime) {
        QProcess logs;
        logs.start(m_podman, {QStringLiteral("logs"), m_run + QStringLiteral("-box")});
        logs.waitForFinished(10000);
        ADD_FAILURE() << "no registration; the box said: " << logs.readAllStandardError().toStdString();
    } else {
        EXPECT_EQ(registered.front()->workerName(), QStringLiteral("boxed"));
        QList<WorkerEvent> events;
        EXPECT_TRUE(tests::waitUntil(
            [&] {
                events += ingest::fixture::drain(*registered.front()->events());
                return std::any_of(events.cbegin(), events.cend(),
                                   [](const WorkerEvent& event) { return event.kind.is<WorkerEventKind::FinishedTask>(); });
            },
            20000));
    }
    podmanSettled({QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1"),
                   m_run + QStringLiteral("-box")});
    gateway->stop();
}

// --- The build context's version and where the program finds it.

process::CommandRunner contextRunner()
{
    return process::CommandRunner::live();
}

TEST(AgentBuildContext, VersionFollowsTheShimButNotDistOrNodeModules)
{
    QTemporaryDir context;
    makeBuildContext(context.path());
    const auto version = [&] { return QCoro::waitFor(runtime::BuildContext::contextVersion(context.path(), contextRunner())); };
    const std::optional<QString> first = version();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 64);

    for (const char* generated : {"containers/agent-shim/dist/shim.js", "sdk/typescript/node_modules/x/index.js"}) {
        const QString path = context.filePath(QString::fromLatin1(generated));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("generated\n");
    }
    EXPECT_EQ(version(), first);

    QFile shim(context.filePath(QStringLiteral("containers/agent-shim/src/shim.js")));
    ASSERT_TRUE(shim.open(QIODevice::Append));
    shim.write("// changed\n");
    shim.close();
    const std::optional<QString> changed = version();
    ASSERT_TRUE(changed.has_value());
    EXPECT_NE(changed, first);
}

TEST(AgentBuildContext, FoundFromTheBuildFolderAndPreferringTheResourceFolder)
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    EXPECT_EQ(runtime::SandboxService::findAgentBuildContext(QString(), programFolder),
              std::optional<QString>(QDir::cleanPath(treeRoot())));

    QTemporaryDir resources;
    QDir().mkpath(resources.filePath(QStringLiteral("containers/agent-shim")));
    QFile dockerfile(resources.filePath(QStringLiteral("containers/agent-shim/Dockerfile")));
    ASSERT_TRUE(dockerfile.open(QIODevice::WriteOnly));
    dockerfile.close();
    EXPECT_EQ(runtime::SandboxService::findAgentBuildContext(resources.path(), programFolder), resources.path());

    // Neither the resource folder nor any parent of a folder outside the tree.
    QTemporaryDir elsewhere;
    EXPECT_EQ(runtime::SandboxService::findAgentBuildContext(elsewhere.filePath(QStringLiteral("none")), elsewhere.path()),
              std::nullopt);
}

} // namespace
