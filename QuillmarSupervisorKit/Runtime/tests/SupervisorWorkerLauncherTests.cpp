// The worker launcher over a recording client and a recording network: the argument vectors
// and the env file compared whole, the env file's modes and its removal in every outcome, the
// requests refused before anything is written or run, and no worker run without its network
// held (whose holder goes again when the start fails). The workers' proxy kept in a folder
// listens on its port again after a restart with the same token and grant, and, when that port
// is taken, names the workers whose rules name the old one as cut off.

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerLauncher.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerNetwork.h"

#include "QuillmarSupervisorKit/Runtime/tests/RecordingDocker.h"

#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quillmar::tests {
namespace launcher_tests {

using supervisor::SupervisorWorkerLauncher;
using LaunchError = SupervisorWorkerLauncher::LaunchError;

// Checks what the worker launcher would run and write, without an engine: RecordingDocker takes
// the commands and notes the env file and modes it finds at that moment, and RecordingNetwork
// notes whose network was held or released. Tests change the settings, the client's answers or the
// request and then call launch(), which builds a new launcher and returns the error thrown, if
// any. The order they rely on is image check, env file, network, run, with the file removed on the
// way out. A second fixture covers the workers' proxy, where a new object over the same folder
// plays the part of a restart.
class SupervisorWorkerLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // ZED also appears in the request with another value, so the env file shows which of the
        // two wins.
        m_network->environment = {{QStringLiteral("HTTPS_PROXY"), QStringLiteral("http://proxy.test:3128")},
                                  {QStringLiteral("ZED"), QStringLiteral("network")}};
        m_settings = RecordingDocker::settingsIn(m_folder.path(), m_network);
        ASSERT_TRUE(QFileInfo::exists(m_settings.socketPath));
    }

    // Built anew on each call, so a test can change m_settings between two launches, for example
    // by taking the network away.
    SupervisorWorkerLauncher launcher()
    {
        return SupervisorWorkerLauncher(m_settings, RecordingDocker::runner(m_client, m_settings.spawnFolder));
    }

    // A valid request that tests alter one part at a time. Three of its variables carry names the
    // launcher reserves for its own values and must never reach the env file with the values given
    // here.
    static SupervisorWorkerLauncher::Request request()
    {
        SupervisorWorkerLauncher::Request request;
        request.name = QStringLiteral("Build Bot #2");
        request.image = QStringLiteral("quillmar/agent:claude");
        request.relayURL = QUrl(QStringLiteral("wss://relay.example.com/v1"));
        request.identity = QStringLiteral("eyJpZGVudGl0eSI6InNlY3JldCJ9");
        request.environment = {{QStringLiteral("ZED"), QStringLiteral("1")},
                               {QStringLiteral("ALPHA"), QStringLiteral("2")},
                               {QStringLiteral("QUILLMAR_WORKER_NAME"), QStringLiteral("x")},
                               {QStringLiteral("QUILLMAR_RELAY_URL"), QStringLiteral("wss://elsewhere.example")},
                               {QStringLiteral("QUILLMAR_RELAY_IDENTITY"), QStringLiteral("stolen")}};
        request.mounts = {QStringLiteral("/ws/inbox:/app/inbox"), QStringLiteral("/ws/outbox:/app/outbox")};
        request.readOnlyMounts = {QStringLiteral("/data:/app/data")};
        return request;
    }

    // Runs the launch; the error it threw, if any.
    std::optional<LaunchError> launch(const SupervisorWorkerLauncher::Request& request)
    {
        // Only LaunchError is turned into a result. Any other exception passes through and fails
        // the test.
        try {
            runWithin(launcher().launch(request));
        } catch (const LaunchError& error) {
            return error;
        }
        return std::nullopt;
    }

    // Hidden and system entries are included so that a leftover under a dotted name would show. A
    // folder that does not exist also gives an empty list, so tests that care about the folder
    // itself check for it separately.
    QStringList spawnFiles() const
    {
        return QDir(m_settings.spawnFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_folder;
    SupervisorWorkerLauncher::Settings m_settings;
    std::shared_ptr<RecordingDocker> m_client = std::make_shared<RecordingDocker>();
    std::shared_ptr<RecordingNetwork> m_network = std::make_shared<RecordingNetwork>();
};

TEST(SupervisorWorkerLauncherNames, ContainerNamesKeepLowerCaseLettersAndDigits)
{
    // In the first row the space before Bot, the space after it and the # each become a dash,
    // giving "build-bot--2". Names are cut at 60 characters. In the third row ë, the two slashes
    // and the two dots give five dashes. Leading dashes are kept.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("Build Bot #2"), QStringLiteral("build-bot--2")},
        {QString(80, u'a'), QString(60, u'a')},
        {QStringLiteral(u"Zoë/../x"), QStringLiteral("zo-----x")},
        {QStringLiteral("--privileged"), QStringLiteral("--privileged")},
    };
    for (const auto& [worker, container] : cases)
        EXPECT_EQ(SupervisorWorkerLauncher::containerName(worker), container) << worker.toStdString();
}

// The plain successful launch, compared whole, so that an added, dropped or moved argument is
// noticed.
TEST_F(SupervisorWorkerLauncherTest, ALaunchInspectsRunsWithTheEnvFileAndRemovesIt)
{
    EXPECT_EQ(launch(request()), std::nullopt);

    const QString envFile = m_settings.spawnFolder + QStringLiteral("/build-bot--2.env");
    ASSERT_EQ(m_client->calls.size(), 2);
    // Both commands go through env and reach the engine by DOCKER_HOST, set to the socket from the
    // settings. The rest of the environment is inherited.
    for (const DockerCall& call : m_client->calls) {
        EXPECT_EQ(call.executable, QStringLiteral("/usr/bin/env"));
        EXPECT_EQ(call.options.environment,
                  (QMap<QString, QString>{{QStringLiteral("DOCKER_HOST"), u"unix://" + m_settings.socketPath}}));
        EXPECT_TRUE(call.options.inheritsEnvironment);
    }
    EXPECT_EQ(m_client->calls.at(0).arguments,
              (QStringList{QStringLiteral("docker"), QStringLiteral("image"), QStringLiteral("inspect"),
                           QStringLiteral("quillmar/agent:claude")}));
    // The values travel by --env-file and so do not appear among the arguments. The network is
    // that of the held container. A read-only mount is the given pair with ":ro" added, and the
    // image comes last because docker takes whatever follows it as the command to run.
    EXPECT_EQ(m_client->calls.at(1).arguments,
              (QStringList{QStringLiteral("docker"), QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"),
                           QStringLiteral("build-bot--2"), QStringLiteral("--restart"), QStringLiteral("no")}
               + QString::fromLatin1("--cap-drop ALL --cap-add CHOWN --cap-add DAC_OVERRIDE --cap-add FOWNER --cap-add FSETID --cap-add SETUID --cap-add SETGID --security-opt no-new-privileges").split(u' ')
               + QStringList{QStringLiteral("--network"), QStringLiteral("container:held"), QStringLiteral("--env-file"), envFile, QStringLiteral("-v"),
                           QStringLiteral("/ws/inbox:/app/inbox"), QStringLiteral("-v"),
                           QStringLiteral("/ws/outbox:/app/outbox"), QStringLiteral("-v"),
                           QStringLiteral("/data:/app/data:ro"), QStringLiteral("quillmar/agent:claude")}));
    // The worker's own three lines first; the extras by name, the network's winning over the
    // request's, the reserved ones never.
    EXPECT_EQ(m_client->calls.at(1).envFile, QByteArray("QUILLMAR_RELAY_URL=wss://relay.example.com/v1\n"
                                                        "QUILLMAR_RELAY_IDENTITY=eyJpZGVudGl0eSI6InNlY3JldCJ9\n"
                                                        "QUILLMAR_WORKER_NAME=Build Bot #2\n"
                                                        "ALPHA=2\n"
                                                        "HTTPS_PROXY=http://proxy.test:3128\n"
                                                        "ZED=network\n"));
    // The network is asked for under the worker's own name, not the container's. After a
    // successful start it stays held, so nothing is released.
    EXPECT_EQ(m_network->held, QStringList{QStringLiteral("Build Bot #2")});
    EXPECT_EQ(m_network->released, QStringList());
    // The modes were noted while the run command was being handled; by now the file is gone and
    // could not be looked at.
    EXPECT_EQ(m_client->calls.at(1).envFileMode, 0600);
    EXPECT_EQ(m_client->calls.at(1).spawnFolderMode, 0700);
    EXPECT_FALSE(QFileInfo::exists(envFile));
    EXPECT_EQ(spawnFiles(), QStringList());
}

TEST_F(SupervisorWorkerLauncherTest, AnOpenSpawnFolderIsClosedBeforeTheFileIsWritten)
{
    // Makes the folder beforehand and opens it to everyone. The explicit chmod is needed because
    // the process's umask would otherwise narrow the mode.
    ASSERT_TRUE(QDir().mkpath(m_settings.spawnFolder));
    ASSERT_EQ(::chmod(QFile::encodeName(m_settings.spawnFolder).constData(), 0777), 0);
    EXPECT_EQ(launch(request()), std::nullopt);
    ASSERT_EQ(m_client->calls.size(), 2);
    // The mode seen during the run is 0700, so the launcher tightens a folder it finds as well as
    // one it makes.
    EXPECT_EQ(m_client->calls.at(1).spawnFolderMode, 0700);
}

// Each case spoils one part of an otherwise valid request and expects the exact refusal text.
TEST_F(SupervisorWorkerLauncherTest, BadRequestsAreRefusedBeforeAnythingRunsOrIsWritten)
{
    // The name only labels a failure, change edits a fresh copy of the request, and detail is the
    // text that LaunchError should carry.
    struct Case {
        const char* name;
        std::function<void(SupervisorWorkerLauncher::Request&)> change;
        QString detail;
    };
    // The env file has one NAME=value per line, so a line break in a value would begin another
    // variable: "a\nQUILLMAR_RELAY_URL=x" would set two. A name containing "=" is split at the
    // first one and would set the reserved variable. The empty name leaves two spaces in its
    // message.
    const QList<Case> cases{
        {"a line break in an extra",
         [](auto& r) { r.environment.insert(QStringLiteral("TOKEN"), QStringLiteral("a\nQUILLMAR_RELAY_URL=x")); },
         QStringLiteral("the value for TOKEN contains a newline")},
        {"a carriage return in an extra",
         [](auto& r) { r.environment.insert(QStringLiteral("TOKEN"), QStringLiteral("a\r")); },
         QStringLiteral("the value for TOKEN contains a newline")},
        {"a line break in the name", [](auto& r) { r.name = QStringLiteral("bot\nQUILLMAR_RELAY_URL=x"); },
         QStringLiteral("the value for QUILLMAR_WORKER_NAME contains a newline")},
        {"a line break in the identity", [](auto& r) { r.identity += u'\n'; },
         QStringLiteral("the value for QUILLMAR_RELAY_IDENTITY contains a newline")},
        {"a name that sets another variable",
         [](auto& r) { r.environment.insert(QStringLiteral("QUILLMAR_RELAY_URL=wss://evil.example/#"), QString()); },
         QStringLiteral("the variable name QUILLMAR_RELAY_URL=wss://evil.example/# cannot be written to an env file")},
        {"an empty variable name", [](auto& r) { r.environment.insert(QString(), QStringLiteral("1")); },
         QStringLiteral("the variable name  cannot be written to an env file")},
        {"a mount with two colons", [](auto& r) { r.mounts.append(QStringLiteral("/a:/app/a:rw")); },
         QStringLiteral("the mount /a:/app/a:rw is not one host:container pair")},
        {"a mount without a colon", [](auto& r) { r.readOnlyMounts.append(QStringLiteral("/a")); },
         QStringLiteral("the mount /a is not one host:container pair")},
        {"an option as a mount", [](auto& r) { r.mounts.append(QStringLiteral("--privileged:/app/x")); },
         QStringLiteral("the mount --privileged:/app/x is not a pair of absolute paths this supervisor mounts")},
        {"a mount with white space", [](auto& r) { r.mounts.append(QStringLiteral("/a b:/app/a")); },
         QStringLiteral("the mount /a b:/app/a is not a pair of absolute paths this supervisor mounts")},
        {"a mount stepping out", [](auto& r) { r.mounts.append(QStringLiteral("/ws/../etc:/app/etc")); },
         QStringLiteral("the mount /ws/../etc:/app/etc is not a pair of absolute paths this supervisor mounts")},
        {"an option as the image", [](auto& r) { r.image = QStringLiteral("--privileged"); },
         QStringLiteral("the image --privileged is not an image reference")},
        {"an image with white space", [](auto& r) { r.image = QStringLiteral("busybox latest"); },
         QStringLiteral("the image busybox latest is not an image reference")},
        {"no name", [](auto& r) { r.name.clear(); }, QStringLiteral("the worker has no name")},
    };
    for (const Case& c : cases) {
        SupervisorWorkerLauncher::Request bad = request();
        c.change(bad);
        EXPECT_EQ(launch(bad), LaunchError::refused(c.detail)) << c.name;
        // The client and the folder are not reset between cases. They stay empty throughout,
        // because no case gets as far as a command or a file.
        EXPECT_TRUE(m_client->calls.isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(m_settings.spawnFolder)) << c.name;
    }
    EXPECT_EQ(LaunchError::refused(QStringLiteral("x")).description(),
              QStringLiteral("docker refused to start the worker: x"));
}

TEST_F(SupervisorWorkerLauncherTest, AMissingImageIsNeverPulledAndWritesNothing)
{
    // Index 0 is "docker", so index 1 is the subcommand. Only the image check fails; a run would
    // succeed, so a launcher that ignored the check would be noticed.
    m_client->answer = [](const QStringList& arguments) {
        return arguments.value(1) == u"image" ? process::CommandResult{{}, QStringLiteral("Error: No such image"), 1}
                                              : process::CommandResult{};
    };
    const std::optional<LaunchError> error = launch(request());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, LaunchError::imageMissing(QStringLiteral("quillmar/agent:claude")));
    EXPECT_EQ(error->description(), QStringLiteral("the image quillmar/agent:claude is not on this box, and a "
                                                   "supervisor never fetches one"));
    // The one call is the image check: no pull and no run came after it.
    ASSERT_EQ(m_client->calls.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(m_settings.spawnFolder));
}

// Covers two ways for a run to fail: the engine reports an error, or the command cannot be started
// at all.
TEST_F(SupervisorWorkerLauncherTest, AFailedRunIsRefusedWithTheEngineTailAndLeavesNoEnvFile)
{
    // The output is "head-" followed by 400 letters, and the error output is only a line break.
    // The expected detail is exactly the 400 letters, so the end of the output is kept, the start
    // is cut off and the blank error output adds nothing.
    const QString tail = QString(400, u'e');
    m_client->answer = [&](const QStringList& arguments) {
        return arguments.value(1) == u"run"
                   ? process::CommandResult{QStringLiteral("head-") + tail, QStringLiteral("\n"), 125}
                   : process::CommandResult{};
    };
    EXPECT_EQ(launch(request()), LaunchError::refused(tail));
    EXPECT_EQ(spawnFiles(), QStringList());
    // The network was held before the run, so a failed run has to give it up again.
    EXPECT_EQ(m_network->released, QStringList{QStringLiteral("Build Bot #2")});

    m_client->calls.clear();
    // Now the command itself cannot be spawned, which reaches the launcher as a runner error and
    // not as an exit code. It is still reported as refused, with the runner's message as payload.
    m_client->failToStartRun = true;
    const std::optional<LaunchError> error = launch(request());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), LaunchError::Kind::refused);
    EXPECT_EQ(error->payload(), process::CommandRunnerError::spawnFailed().message());
    ASSERT_EQ(m_client->calls.size(), 2);
    // The file had content when the run was tried, so the empty folder below means that it was
    // removed and not that it was never written.
    EXPECT_FALSE(m_client->calls.at(1).envFile.isEmpty());
    EXPECT_EQ(spawnFiles(), QStringList());
}

TEST_F(SupervisorWorkerLauncherTest, NoWorkerRunsWithoutItsNetworkHeld)
{
    // A network that cannot be held: nothing is run, the env file goes, and so does the holder.
    m_network->refusal = QStringLiteral("the iptables rules could not be set: Permission denied");
    const std::optional<LaunchError> error = launch(request());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), LaunchError::Kind::unconfined);
    EXPECT_EQ(error->description(),
              QStringLiteral("the worker was not started, as its network could not be held to this supervisor's egress "
                             "proxy: the iptables rules could not be set: Permission denied"));
    // Only the image check ran. The network comes after it and before the run, so a refusal there
    // stops the launch in between.
    ASSERT_EQ(m_client->calls.size(), 1);
    EXPECT_EQ(m_client->calls.at(0).arguments.value(1), QStringLiteral("image"));
    // Released although the hold failed, since a hold that fails partway may have left a holder
    // behind.
    EXPECT_EQ(m_network->released, QStringList{QStringLiteral("Build Bot #2")});
    EXPECT_EQ(spawnFiles(), QStringList());

    // No network at all: refused the same way.
    m_client->calls.clear();
    // Takes effect because launch() builds its launcher from the current settings.
    m_settings.network.reset();
    EXPECT_EQ(launch(request()), LaunchError::unconfined(QStringLiteral("this supervisor has no network for its workers")));
    EXPECT_EQ(m_client->calls.size(), 1);
    EXPECT_EQ(spawnFiles(), QStringList());
}

// Uses the real engine network in place of the recording one, with names that would be read as
// options or split into words.
TEST_F(SupervisorWorkerLauncherTest, NamesTheEngineWouldReadAsOptionsHoldNoNetwork)
{
    struct Case {
        const char* name;
        supervisor::SupervisorEngineNetwork::Settings settings;
        QString why;
    };
    // The settings hold the network's name and, optionally, the supervisor's own container. The
    // last row has a usable network name, so its refusal can only come from the container name.
    const QList<Case> cases{
        {"an option as the network", {QStringLiteral("--driver=macvlan"), std::nullopt},
         QStringLiteral("the network name --driver=macvlan is not one the engine takes")},
        {"a network with white space", {QStringLiteral("workers net"), std::nullopt},
         QStringLiteral("the network name workers net is not one the engine takes")},
        {"an option as the supervisor's container", {QStringLiteral("quillmar-workers"), QStringLiteral("--help")},
         QStringLiteral("the container name --help is not one the engine takes")},
    };
    for (const Case& c : cases) {
        // Each case counts its own commands, so those of the case before are dropped first.
        m_client->calls.clear();
        m_settings.network = std::make_shared<supervisor::SupervisorEngineNetwork>(
            c.settings, std::make_shared<supervisor::SupervisorWorkerEgress>());
        EXPECT_EQ(launch(request()), LaunchError::unconfined(c.why)) << c.name;
        // The image was looked for and the holder's name cleared; no network, no run.
        QStringList asked;
        // Leaves out the leading "docker" so that the commands can be compared as short lines.
        for (const DockerCall& call : std::as_const(m_client->calls))
            asked.append(call.arguments.mid(1).join(u' '));
        // The holder is named after the worker's container with "_net" added. Its removal is the
        // only engine command the network gives; creating a network or a holder would show up
        // here.
        EXPECT_EQ(asked, (QStringList{QStringLiteral("image inspect quillmar/agent:claude"),
                                      QStringLiteral("rm -f build-bot--2_net")}))
            << c.name;
        EXPECT_EQ(spawnFiles(), QStringList()) << c.name;
    }
}

// The env file's name depends only on the container's name, so a file already there stands for
// another start of the same worker.
TEST_F(SupervisorWorkerLauncherTest, AnEnvFileAlreadyThereIsNeitherReusedNorRemoved)
{
    ASSERT_TRUE(QDir().mkpath(m_settings.spawnFolder));
    const QString other = m_settings.spawnFolder + QStringLiteral("/build-bot--2.env");
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("QUILLMAR_RELAY_IDENTITY=someone-else\n");
    file.close();

    EXPECT_EQ(launch(request()), LaunchError::refused(QStringLiteral("another start of build-bot--2 is under way")));
    // The image check comes before the file is created, so it is the one command that ran.
    ASSERT_EQ(m_client->calls.size(), 1);
    // A start removes only the file it made itself; taking this one away would pull it from under
    // the other start.
    EXPECT_TRUE(QFileInfo::exists(other));
    // The other start's holder is not touched.
    EXPECT_EQ(m_network->held, QStringList());
    EXPECT_EQ(m_network->released, QStringList());
}

// A launch without the socket is an error, while a removal simply returns.
TEST_F(SupervisorWorkerLauncherTest, WithoutTheSocketNothingStartsAndRemovalRunsNothing)
{
    ASSERT_TRUE(QFile::remove(m_settings.socketPath));
    const std::optional<LaunchError> error = launch(request());
    EXPECT_EQ(error, LaunchError::noDockerSocket());
    EXPECT_EQ(error->description(),
              QStringLiteral("this supervisor has no docker socket, so it cannot start a worker on its box"));
    runWithin(launcher().remove(QStringLiteral("Build Bot #2")));
    // Checked after both calls, so it covers the failed launch as well as the removal.
    EXPECT_TRUE(m_client->calls.isEmpty());
}

TEST_F(SupervisorWorkerLauncherTest, RemovalForcesTheContainerAndSwallowsFailures)
{
    // Every command fails here. If remove() passed that on as an exception, the test would fail at
    // the call below.
    m_client->answer = [](const QStringList&) { return process::CommandResult{{}, QStringLiteral("no such container"), 1}; };
    runWithin(launcher().remove(QStringLiteral("Build Bot #2")));
    ASSERT_EQ(m_client->calls.size(), 1);
    EXPECT_EQ(m_client->calls.at(0).arguments, (QStringList{QStringLiteral("docker"), QStringLiteral("rm"),
                                                            QStringLiteral("-f"), QStringLiteral("build-bot--2")}));
    // The holder is released even though the container's removal failed.
    EXPECT_EQ(m_network->released, QStringList{QStringLiteral("Build Bot #2")});
}

// ---- The workers' proxy kept across a restart

class SupervisorWorkerEgressKept : public ::testing::Test {
protected:
    // Each call gives a new proxy over the same folder and the same signing key. Destroying one
    // and making the next therefore acts as a restart, and the tokens derived from the key come
    // out the same.
    std::unique_ptr<supervisor::SupervisorWorkerEgress> egress()
    {
        supervisor::SupervisorWorkerEgress::Keeping keeping;
        keeping.folder = m_folder.path();
        keeping.tokenKey = supervisor::SupervisorWorkerEgress::tokenKeyFrom("signing key");
        keeping.log = [this](const QString& line) { logged.append(line); };
        return std::make_unique<supervisor::SupervisorWorkerEgress>(std::move(keeping));
    }

    // The first line of the proxy's answer to a tunnel request for `target`.
    static QByteArray tunnel(const QUrl& proxy, const QString& target)
    {
        QTcpSocket socket;
        socket.connectToHost(proxy.host(), quint16(proxy.port()));
        // With no listener on the port the connection fails, and the caller gets this text in
        // place of an HTTP status line.
        if (!socket.waitForConnected(10000))
            return "not connected";
        // The user name and token are taken from the proxy's URL, as a worker's HTTP client would
        // do, and sent as Basic credentials.
        const QByteArray credentials = (proxy.userName() + u':' + proxy.password()).toUtf8().toBase64();
        socket.write("CONNECT " + target.toUtf8() + " HTTP/1.1\r\nHost: " + target.toUtf8()
                     + "\r\nProxy-Authorization: Basic " + credentials + "\r\n\r\n");
        // Waits until a whole line has arrived, as the answer may come in pieces, and gives up
        // after 10 seconds without new data. These waits do not run this thread's event loop, so
        // the proxy cannot depend on it to answer.
        while (!socket.canReadLine() && socket.waitForReadyRead(10000)) {
        }
        return socket.readLine().trimmed();
    }

    QTemporaryDir m_folder;
    QStringList logged;
};

TEST_F(SupervisorWorkerEgressKept, AfterARestartTheProxyListensOnItsPortWithTheSameTokenAndGrant)
{
    // Stands in for the relay on a port the system picks. Nothing accepts its connections; the
    // system completes them from the listen queue, which is enough for the tunnel to open.
    QTcpServer relay;
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost, 0));
    const QString relayTarget = u"127.0.0.1:" + QString::number(relay.serverPort());
    const QUrl relayURL(u"ws://" + relayTarget + u"/relay");

    auto first = egress();
    const quint16 port = first->listen(QStringLiteral("127.0.0.1"));
    // The grant returns the variables for the worker. The URL among them carries the port and the
    // token, and the same URL is used again after the restart.
    const QUrl proxy(first->grant(QStringLiteral("builder"), relayURL, {}).value(QStringLiteral("HTTPS_PROXY")));
    ASSERT_EQ(proxy.port(), port);
    EXPECT_EQ(tunnel(proxy, relayTarget), "HTTP/1.1 200 Connection Established");
    // Destroying the proxy closes its port, which the next line confirms; otherwise the later
    // success could come from the first object.
    first.reset();
    EXPECT_EQ(tunnel(proxy, relayTarget), "not connected");

    // The token is derived, never written down.
    QFile kept(m_folder.filePath(supervisor::SupervisorWorkerEgress::kFileName.toString()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Looks for the token's own bytes in the file that the next start reads.
    EXPECT_FALSE(kept.readAll().contains(proxy.password().toUtf8()));
    // The mask keeps only the read bits of group and others, and both must be off.
    EXPECT_EQ(kept.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    auto second = egress();
    // One worker, the builder, is granted again from the file. Neither listen() nor grant() is
    // called on this object.
    EXPECT_EQ(second->resume(), 1);
    EXPECT_EQ(second->port(), std::optional<quint16>(port));
    EXPECT_EQ(tunnel(proxy, relayTarget), "HTTP/1.1 200 Connection Established");
    // The restored grant is as narrow as the first: the credentials are accepted, but a target
    // other than the relay is refused.
    EXPECT_EQ(tunnel(proxy, QStringLiteral("example.org:443")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(logged, QStringList());

    // Released, the worker is not granted again at the next start.
    second->release(QStringLiteral("builder"));
    second.reset();
    // The release was written to the folder, so a third start finds no one to grant.
    EXPECT_EQ(egress()->resume(), 0);
}

TEST_F(SupervisorWorkerEgressKept, ATakenPortIsReplacedAndTheWorkersHeldToTheOldOneAreNamedAsCutOff)
{
    auto first = egress();
    const quint16 port = first->listen(QStringLiteral("127.0.0.1"));
    (void)first->grant(QStringLiteral("builder"), QUrl(QStringLiteral("ws://127.0.0.1:9/relay")), {});
    first.reset();
    // Takes the port that the first proxy has just given up and holds it to the end of the test,
    // so both later starts find it in use.
    QTcpServer taker;
    ASSERT_TRUE(taker.listen(QHostAddress::LocalHost, port));

    // Each later start names the worker again: its rules still name the first port.
    for (int start = 0; start < 2; ++start) {
        // Cleared for each start, so that the single line expected below belongs to this start
        // alone.
        logged.clear();
        auto again = egress();
        // The builder's grant is still on file but is not counted as resumed, because its rules
        // lead to a port the proxy no longer has.
        EXPECT_EQ(again->resume(), 0) << start;
        ASSERT_TRUE(again->port().has_value()) << start;
        // The proxy still listens, on another port, so new workers can be served.
        EXPECT_NE(*again->port(), port) << start;
        ASSERT_EQ(logged.size(), 1) << start;
        EXPECT_TRUE(logged.first().contains(u"(builder) reach nothing")) << logged.first().toStdString();
        // The old port's number is looked for only in the first start's line; the second start's
        // line only has to name the builder.
        if (start == 0) {
            EXPECT_TRUE(logged.first().contains(u"its port " + QString::number(port))) << logged.first().toStdString();
        }
    }
}

} // namespace launcher_tests
} // namespace quillmar::tests
