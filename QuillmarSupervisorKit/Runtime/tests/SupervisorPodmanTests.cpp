// Workers on the supervisor's box against a real engine: the docker CLI over a Podman service
// socket of the test's own, an image imported from a busybox root, real git for member trees.
// Every worker runs held to the supervisor's egress proxy on a network of the run's own: from
// inside one, only the proxy's port of the supervisor's address answers, and through the proxy
// only the relay, the same after the supervisor restarts on its state.
// A worker starts with its env file's variables and its mounts as asked, leaves no env file,
// and is removed again; an image that is not there is not started and keeps no grant; a crew
// member runs beside its lead on its own tree, whose release keeps the branch. Skipped with its
// reason without Podman or the docker CLI.
//
// Through the runtime's own composition, with a relay on 127.0.0.1 and an image whose entry
// point is the relay worker probe: the phone's start request makes a container that dials the
// channel minted for it (through the supervisor's egress proxy, its only way out) and is adopted, its delete removes the container and the grant, and a
// start that fails leaves "added-grants.json" as it was.

#include "QuillmarSupervisorKit/Runtime/SupervisorBoxWorkers.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorCrews.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerPins.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPhoneActions.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorRuntime.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerChannels.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerLauncher.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerNetwork.h"

#include "QuillmarSupervisorKit/Runtime/tests/RecordingBoxRuntime.h"
#include "QuillmarSupervisorKit/Runtime/tests/TestGitTool.h"

#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "TaskWait.h"
#include "TestRelay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmar::tests {
namespace launcher_podman_tests {

using supervisor::SupervisorEngineNetwork;
using supervisor::SupervisorWorkerLauncher;
using namespace Qt::StringLiterals;

class SupervisorWorkerLauncherPodman : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("docker")).isEmpty())
            GTEST_SKIP() << "the docker CLI is not installed";
        ASSERT_TRUE(m_box.isValid());
        m_settings.socketPath = m_box.filePath(QStringLiteral("podman.sock"));
        m_settings.spawnFolder = m_box.filePath(QStringLiteral("workspace/spawn"));
        m_settings.timeout = 120;
        m_service.start(m_podman, {QStringLiteral("system"), QStringLiteral("service"), QStringLiteral("--time=0"),
                                   QStringLiteral("unix://") + m_settings.socketPath});
        ASSERT_TRUE(m_service.waitForStarted(60000));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!QFileInfo::exists(m_settings.socketPath) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(QFileInfo::exists(m_settings.socketPath)) << "the Podman service did not open its socket";
        // The supervisor runs here, beside the engine: its workers reach it at their network's
        // gateway. The network is the run's own, as the engine's networks are every store's.
        m_networkName = m_run + QStringLiteral("-workers");
        m_network = std::make_shared<supervisor::SupervisorEngineNetwork>(
            supervisor::SupervisorEngineNetwork::Settings{m_networkName, std::nullopt}, m_egress);
        m_settings.network = m_network;
    }

    void TearDown() override
    {
        // A holder goes with the worker in its namespace, and the network once nothing is on it.
        if (!m_networkName.isEmpty()) {
            const auto [listed, holders] =
                podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"), QStringLiteral("--filter"),
                              u"label=" + SupervisorEngineNetwork::kHolderLabel});
            for (const QString& holder : holders.split(u'\n', Qt::SkipEmptyParts))
                (void)podmanSettled({QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--depend"),
                                     QStringLiteral("--time"), QStringLiteral("1"), holder});
            (void)podmanSettled({QStringLiteral("network"), QStringLiteral("rm"), QStringLiteral("--force"), m_networkName});
        }
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            if (!m_service.waitForFinished(10000)) {
                m_service.kill();
                m_service.waitForFinished(5000);
            }
        }
        PodmanFixture::TearDown();
    }

    // The containers named `name`.
    QStringList containers(const QString& name) const
    {
        const auto [code, listed] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                                  QStringLiteral("--filter"), u"name=^" + name + u'$'});
        EXPECT_EQ(code, 0) << listed.toStdString();
        return listed.split(u'\n', Qt::SkipEmptyParts);
    }

    // A busybox image with the tools a probe from inside a worker runs.
    void importToolImage()
    {
        const QString root = m_work.filePath(QStringLiteral("tool-root"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tmp")));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/busybox"), root + QStringLiteral("/bin/busybox")));
        for (const char* tool : {"sh", "nc", "sleep", "echo", "head", "printf", "env", "timeout"})
            ASSERT_TRUE(QFile::link(QStringLiteral("busybox"), root + QStringLiteral("/bin/") + QLatin1String(tool)));
        const QString tarball = m_work.filePath(QStringLiteral("tool-root.tar"));
        QProcess tar;
        tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-C"), root, QStringLiteral("-cf"), tarball, QStringLiteral(".")});
        ASSERT_TRUE(tar.waitForFinished(60000));
        ASSERT_EQ(tar.exitCode(), 0);
        m_toolImage = m_image + QStringLiteral("-tools");
        const auto [code, error] = podman({QStringLiteral("import"), QStringLiteral("--change"),
                                           QStringLiteral(R"(CMD ["/bin/sleep","3600"])"), tarball, m_toolImage},
                                          120000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }

    QTemporaryDir m_box{QStringLiteral("/tmp/qmlau-XXXXXX")};
    SupervisorWorkerLauncher::Settings m_settings;
    QProcess m_service;
    QString m_networkName;
    std::shared_ptr<supervisor::SupervisorWorkerEgress> m_egress = std::make_shared<supervisor::SupervisorWorkerEgress>();
    std::shared_ptr<supervisor::SupervisorEngineNetwork> m_network;
    QString m_toolImage;
};

// An address of this computer's besides loopback and the workers' gateway; null when none.
QHostAddress secondAddress(const QString& gateway)
{
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()
            && address.toString() != gateway)
            return address;
    }
    return {};
}

// A listener on every address that counts the connections it takes, each held until its peer
// has said all it will.
struct CountingListener {
    CountingListener()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readChannelFinished, socket, &QTcpSocket::disconnectFromHost);
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server.listen(QHostAddress::AnyIPv4, 0);
    }
    QTcpServer server;
    int connections = 0;
};

// A shell line that asks the proxy at `proxy` for a tunnel to `target` with `credentials`
// (Basic), printing the reply's first line and a refusal's Proxy-Status. The request is written
// once nc is connected, and the reply read back, by the program nc runs on the connection.
QString proxyConnectLine(const QUrl& proxy, const QString& credentials, const QString& target)
{
    return u"nc -w 5 "_s + proxy.host() + u' ' + QString::number(proxy.port()) + u" -e /bin/sh -c 'printf \"CONNECT "_s
           + target + u" HTTP/1.1\\r\\nHost: "_s + target + u"\\r\\nProxy-Authorization: Basic "_s + credentials
           + u"\\r\\n\\r\\n\"; read -r line; echo \"$line\" >&2; cr=$(printf \"\\r\"); "_s
           + u"while read -r line && [ \"$line\" != \"$cr\" ]; do case \"$line\" in Proxy-Status*) echo \"$line\" >&2;; esac; done' 2>&1; "_s;
}

TEST_F(SupervisorWorkerLauncherPodman, AWorkerReachesTheSupervisorsProxyAndNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(importToolImage());
    // The relay's stand-in on this computer's loopback, reached only through the proxy.
    CountingListener relay;
    CountingListener other;
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::AnyIPv4, 0));
    int datagrams = 0;
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&] {
        while (udp.hasPendingDatagrams()) {
            (void)udp.receiveDatagram();
            ++datagrams;
        }
    });

    const SupervisorWorkerLauncher launcher(m_settings);
    SupervisorWorkerLauncher::Request request;
    request.name = m_run + QStringLiteral("-held");
    request.image = m_toolImage;
    request.relayURL = QUrl(u"ws://127.0.0.1:" + QString::number(relay.server.serverPort()) + u"/relay");
    request.identity = QStringLiteral("identity-blob");
    runWithin(launcher.launch(request), std::chrono::seconds(150));
    const QString container = SupervisorWorkerLauncher::containerName(request.name);
    ASSERT_EQ(containers(SupervisorEngineNetwork::holderName(container)).size(), 1);

    // The worker is told the proxy at the supervisor's address; its token is its own.
    const auto [envCode, environment] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("env")});
    ASSERT_EQ(envCode, 0) << environment.toStdString();
    const QStringList variables = environment.split(u'\n');
    const QUrl proxy(variables.filter(QStringLiteral("HTTPS_PROXY=")).value(0).section(u'=', 1));
    EXPECT_TRUE(variables.contains(u"QUILLMAR_RELAY_PROXY="_s + proxy.toString())) << environment.toStdString();
    ASSERT_TRUE(m_egress->address().has_value());
    const QString gateway = *m_egress->address();
    EXPECT_EQ(proxy.host(), gateway);
    ASSERT_GT(proxy.port(), 0);
    const QString credentials = QString::fromLatin1((proxy.userName() + u':' + proxy.password()).toUtf8().toBase64());

    const QHostAddress second = secondAddress(gateway);
    // Each row prints its name and nc's status: 0 connected, 1 refused at once.
    struct Row {
        const char* name;
        QString target;
        const char* expected;
    };
    const QList<Row> rows{
        {"proxy", gateway + u' ' + QString::number(proxy.port()), "0"},
        {"other-port", gateway + u' ' + QString::number(other.server.serverPort()), "1"},
        {"relay-direct", gateway + u' ' + QString::number(relay.server.serverPort()), "1"},
        {"beyond", QStringLiteral("203.0.113.1 80"), "1"},
        {"ipv6", QStringLiteral("fd00::2 80"), "1"},
    };
    QString line;
    QString expected;
    for (const Row& row : rows) {
        line += u"nc -w 5 "_s + row.target + u" </dev/null >/dev/null 2>&1; echo \""_s + QLatin1String(row.name)
                + u" $?\"; "_s;
        expected += QLatin1String(row.name) + u' ' + QLatin1String(row.expected) + u'\n';
    }
    if (!second.isNull()) {
        line += u"nc -w 5 "_s + second.toString() + u' ' + QString::number(other.server.serverPort())
                + u" </dev/null >/dev/null 2>&1; echo \"second $?\"; "_s;
        expected += u"second 1\n"_s;
    }
    line += u"echo ping | nc -u -w 1 "_s + gateway + u' ' + QString::number(udp.localPort()) + u" >/dev/null 2>&1; echo udp; "_s;
    expected += u"udp\n"_s;
    // Through the proxy: the relay answers, a host that is neither it nor a provider does not.
    const auto connect = [&](const QString& target) { return proxyConnectLine(proxy, credentials, target); };
    line += connect(u"127.0.0.1:"_s + QString::number(relay.server.serverPort()));
    expected += u"HTTP/1.1 200 Connection Established\r\n"_s;
    // Another port of the relay's host, and a host that is neither the relay nor a provider.
    line += connect(u"127.0.0.1:"_s + QString::number(other.server.serverPort()));
    expected += u"HTTP/1.1 403 Forbidden\r\n"
                u"Proxy-Status: quillmar-egress; error=http_request_denied; details=\"host blocked by policy\"\r\n"_s;
    line += connect(u"example.org:443"_s);
    expected += u"HTTP/1.1 403 Forbidden\r\n"
                u"Proxy-Status: quillmar-egress; error=http_request_denied; details=\"host not on allowlist\"\r\n"_s;
    const auto [probeCode, seen] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"), line});
    EXPECT_EQ(probeCode, 0);
    EXPECT_EQ(seen, expected);

    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(relay.connections, 1);
    EXPECT_EQ(other.connections, 0);
    EXPECT_EQ(datagrams, 0);

    // Removed, the worker's holder goes with it.
    runWithin(launcher.remove(request.name), std::chrono::seconds(100));
    EXPECT_EQ(containers(container), QStringList());
    EXPECT_EQ(containers(SupervisorEngineNetwork::holderName(container)), QStringList());
}

// The supervisor stopped and started again on its state: the worker it started before reaches
// the proxy again, on the same port with the same token and its grant, and nothing else.
TEST_F(SupervisorWorkerLauncherPodman, AWorkerStartedBeforeARestartReachesTheProxyAgainAndNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(importToolImage());
    CountingListener relay;
    CountingListener other;
    const QString state = m_box.filePath(QStringLiteral("state"));
    ASSERT_TRUE(QDir().mkpath(state));
    QStringList logged;
    const auto startSupervisor = [&] {
        supervisor::SupervisorWorkerEgress::Keeping keeping;
        keeping.folder = state;
        keeping.tokenKey = supervisor::SupervisorWorkerEgress::tokenKeyFrom("the supervisor's signing key");
        keeping.log = [&](const QString& line) { logged.append(line); };
        m_egress = std::make_shared<supervisor::SupervisorWorkerEgress>(std::move(keeping));
        m_network = std::make_shared<supervisor::SupervisorEngineNetwork>(
            supervisor::SupervisorEngineNetwork::Settings{m_networkName, std::nullopt}, m_egress);
        m_settings.network = m_network;
    };
    startSupervisor();

    SupervisorWorkerLauncher::Request request;
    request.name = m_run + QStringLiteral("-kept");
    request.image = m_toolImage;
    request.relayURL = QUrl(u"ws://127.0.0.1:" + QString::number(relay.server.serverPort()) + u"/relay");
    request.identity = QStringLiteral("identity-blob");
    runWithin(SupervisorWorkerLauncher(m_settings).launch(request), std::chrono::seconds(150));
    const QString container = SupervisorWorkerLauncher::containerName(request.name);
    const auto [envCode, environment] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("env")});
    ASSERT_EQ(envCode, 0) << environment.toStdString();
    const QUrl proxy(environment.split(u'\n').filter(QStringLiteral("HTTPS_PROXY=")).value(0).section(u'=', 1));
    ASSERT_GT(proxy.port(), 0);
    const quint16 port = quint16(proxy.port());
    const QString credentials = QString::fromLatin1((proxy.userName() + u':' + proxy.password()).toUtf8().toBase64());
    // Nothing of the token is kept in the state's file.
    QFile kept(QDir(state).filePath(supervisor::SupervisorWorkerEgress::kFileName.toString()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_FALSE(kept.readAll().contains(proxy.password().toUtf8()));
    kept.close();

    // The supervisor stops: its proxy goes with it, the worker runs on.
    m_settings.network.reset();
    m_network.reset();
    m_egress.reset();
    const auto [stoppedCode, stopped] = podmanOutput(
        {QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"),
         u"nc -w 5 "_s + proxy.host() + u' ' + QString::number(port) + u" </dev/null >/dev/null 2>&1; echo $?"_s});
    EXPECT_EQ(stoppedCode, 0);
    EXPECT_EQ(stopped, u"1\n"_s);

    // Started again on the same state, before any new start.
    startSupervisor();
    EXPECT_EQ(m_egress->resume(), 1);
    EXPECT_EQ(m_egress->port(), std::optional<quint16>(port));
    EXPECT_EQ(m_egress->address(), std::optional<QString>(proxy.host()));
    EXPECT_EQ(logged, QStringList());

    QString line = u"nc -w 5 "_s + proxy.host() + u' ' + QString::number(other.server.serverPort())
                   + u" </dev/null >/dev/null 2>&1; echo \"other-port $?\"; "_s
                   + u"nc -w 5 203.0.113.1 80 </dev/null >/dev/null 2>&1; echo \"beyond $?\"; "_s;
    QString expected = u"other-port 1\nbeyond 1\n"_s;
    line += proxyConnectLine(proxy, credentials, u"127.0.0.1:"_s + QString::number(relay.server.serverPort()));
    expected += u"HTTP/1.1 200 Connection Established\r\n"_s;
    line += proxyConnectLine(proxy, credentials, u"example.org:443"_s);
    expected += u"HTTP/1.1 403 Forbidden\r\n"
                u"Proxy-Status: quillmar-egress; error=http_request_denied; details=\"host not on allowlist\"\r\n"_s;
    const auto [probeCode, seen] =
        podmanOutput({QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"), line});
    EXPECT_EQ(probeCode, 0);
    EXPECT_EQ(seen, expected);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(relay.connections, 1);
    EXPECT_EQ(other.connections, 0);

    runWithin(SupervisorWorkerLauncher(m_settings).remove(request.name), std::chrono::seconds(100));
    EXPECT_EQ(containers(container), QStringList());
}

TEST_F(SupervisorWorkerLauncherPodman, StartsAWorkerWithItsEnvironmentAndMountsAndRemovesIt)
{
    const QString inbox = m_box.filePath(QStringLiteral("inbox"));
    const QString data = m_box.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(inbox));
    ASSERT_TRUE(QDir().mkpath(data));

    const SupervisorWorkerLauncher launcher(m_settings);
    SupervisorWorkerLauncher::Request request;
    request.name = m_run + QStringLiteral(" Worker");
    request.image = m_image;
    request.relayURL = QUrl(QStringLiteral("ws://127.0.0.1:9/relay"));
    request.identity = QStringLiteral("identity-blob");
    request.environment = {{QStringLiteral("QUILLMAR_SQUAD_ROLE"), QStringLiteral("reviewer")},
                           {QStringLiteral("QUILLMAR_RELAY_IDENTITY"), QStringLiteral("stolen")}};
    request.mounts = {inbox + QStringLiteral(":/app/inbox")};
    request.readOnlyMounts = {data + QStringLiteral(":/app/data")};
    runWithin(launcher.launch(request), std::chrono::seconds(100));

    const QString container = SupervisorWorkerLauncher::containerName(request.name);
    EXPECT_EQ(QDir(m_settings.spawnFolder).entryList(QDir::Files | QDir::Hidden), QStringList());

    const auto [envCode, environment] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("env")});
    ASSERT_EQ(envCode, 0) << environment.toStdString();
    const QStringList lines = environment.split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_RELAY_URL=ws://127.0.0.1:9/relay")));
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_RELAY_IDENTITY=identity-blob")));
    EXPECT_TRUE(lines.contains(u"QUILLMAR_WORKER_NAME=" + request.name));
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_SQUAD_ROLE=reviewer")));

    const auto [writeCode, writeOut] = podmanOutput(
        {QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi > /app/inbox/note")});
    EXPECT_EQ(writeCode, 0) << writeOut.toStdString();
    EXPECT_TRUE(QFileInfo::exists(inbox + QStringLiteral("/note")));
    const auto [readOnlyCode, readOnlyOut] = podmanOutput(
        {QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi > /app/data/note")});
    EXPECT_NE(readOnlyCode, 0);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/note")));

    runWithin(launcher.remove(request.name), std::chrono::seconds(100));
    const auto [listCode, listed] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                                  QStringLiteral("--filter"), QStringLiteral("name=") + container});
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
        ADD_FAILURE() << "the launch went ahead";
    } catch (const SupervisorWorkerLauncher::LaunchError& error) {
        EXPECT_EQ(error, SupervisorWorkerLauncher::LaunchError::imageMissing(request.image));
    }
    EXPECT_FALSE(QFileInfo::exists(m_settings.spawnFolder));
}

const WorkSessionID kBoxSession(QUuid(QStringLiteral("3C3C3C3C-0000-4000-8000-000000000003")));

class SupervisorBoxWorkersPodman : public SupervisorWorkerLauncherPodman {
protected:
    void SetUp() override
    {
        SupervisorWorkerLauncherPodman::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_root = m_box.filePath(QStringLiteral("workspace"));
        m_git = testGitTool(m_box.filePath(QStringLiteral("home")));
        m_family = SupervisorFamilyMint::mint(QStringLiteral("box"), {});
    }

    supervisor::SupervisorBoxWorkers boxWorkers() const
    {
        return supervisor::SupervisorBoxWorkers(QUrl(QStringLiteral("ws://127.0.0.1:9/relay")),
                                                SupervisorWorkerLauncher(m_settings),
                                                RecordingBoxRuntime::workspaces(m_runtime, m_root, m_git),
                                                RecordingBoxRuntime::ports(m_runtime, supervisor::SupervisorBoxWorkers::mintFrom(m_family.identity)));
    }

    QString m_root;
    supervisor::SupervisorHostProbe::GitTool m_git;
    SupervisorFamilyMint::Family m_family;
    std::shared_ptr<RecordingBoxRuntime> m_runtime = std::make_shared<RecordingBoxRuntime>(kBoxSession);
};

TEST_F(SupervisorBoxWorkersPodman, AStartedWorkerRunsWithItsGrantAndItsDeleteRemovesBoth)
{
    const QString name = m_run + QStringLiteral("-box");
    runWithin(boxWorkers().startWorkerHere(name, m_image, {}), std::chrono::seconds(100));
    ASSERT_EQ(m_runtime->grants.size(), 1) << m_runtime->lines.join(u'\n').toStdString();
    const SupervisorWorkerGrant grant = m_runtime->grants.first();
    EXPECT_EQ(m_runtime->lines, QStringList{u"started " + name + u" on this box and adopted its channel " + grant.channel});
    ASSERT_EQ(containers(name).size(), 1);

    // The worker holds its own relay identity; the session's work tree is its to write.
    const auto [envCode, environment] = podmanOutput({QStringLiteral("exec"), name, QStringLiteral("env")});
    ASSERT_EQ(envCode, 0) << environment.toStdString();
    const QString identityLine = environment.split(u'\n').filter(QStringLiteral("QUILLMAR_RELAY_IDENTITY=")).value(0);
    EXPECT_GT(identityLine.size(), qsizetype(qstrlen("QUILLMAR_RELAY_IDENTITY=")));
    const auto [writeCode, writeOut] = podmanOutput(
        {QStringLiteral("exec"), name, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi > /app/work/note")});
    EXPECT_EQ(writeCode, 0) << writeOut.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/Quillmar/Workspaces/") + kBoxSession.description()
                                  + QStringLiteral("/work/note")));

    // Adopted when it registered; deleted on the phone's word.
    const WorkerID worker(QUuid::createUuid());
    m_runtime->adoptions.insert(worker, {grant.channel, name, worker, {}, 0, {}});
    m_runtime->lines.clear();
    runWithin(boxWorkers().deleteWorkerHere(worker), std::chrono::seconds(100));
    EXPECT_EQ(m_runtime->lines, QStringList{u"stopped " + name + u" on this box and released its channel " + grant.channel});
    EXPECT_TRUE(m_runtime->grants.isEmpty());
    EXPECT_EQ(containers(name), QStringList());
}

TEST_F(SupervisorBoxWorkersPodman, AWorkerWhoseImageIsMissingKeepsNoGrant)
{
    const QString name = m_run + QStringLiteral("-missing");
    const QString image = m_image + QStringLiteral("-absent");
    runWithin(boxWorkers().startWorkerHere(name, image, {}), std::chrono::seconds(100));
    EXPECT_TRUE(m_runtime->grants.isEmpty());
    EXPECT_FALSE(m_runtime->steps.contains(QStringLiteral("keep grant")));
    EXPECT_EQ(m_runtime->lines, QStringList{u"could not start " + name + u" on this box: the image " + image
                                            + u" is not on this box, and a supervisor never fetches one"});
    EXPECT_EQ(containers(name), QStringList());
}

TEST_F(SupervisorBoxWorkersPodman, ACrewMemberRunsBesideItsLeadOnItsOwnTree)
{
    Worker lead;
    lead.id = WorkerID(QUuid::createUuid());
    lead.metadata = StringMap{{QStringLiteral("sessionID"), kBoxSession.description()}, {QStringLiteral("image"), m_image}};
    m_runtime->workers = {lead};
    // The role is named after the run, so the fixture removes the member's container whatever happens.
    const tasks::SquadDelegation::Assignment assignment(Squad::Role(m_run, std::nullopt, QStringLiteral("Reviews")),
                                                        QStringLiteral("Review"), std::nullopt, 1);
    EXPECT_TRUE(runWithin(boxWorkers().startSquadMember(assignment, QStringLiteral("go"), kBoxSession),
                          std::chrono::seconds(100)));
    const QString member = supervisor::SupervisorBoxWorkers::memberName(m_run, 1, kBoxSession);
    const QString container = SupervisorWorkerLauncher::containerName(member);
    ASSERT_EQ(containers(container).size(), 1) << m_runtime->lines.join(u'\n').toStdString();
    ASSERT_EQ(m_runtime->grants.size(), 1);
    const std::optional<workspaces::MemberWorkspace::Realization> tree =
        workspaces::MemberWorkspace::Realization::fromMetadata(m_runtime->stamps.value(m_runtime->grants.first().channel));
    ASSERT_TRUE(tree.has_value());

    // Inside, the member's tree is a work tree of the lead's repository on the member's branch.
    const auto [headCode, head] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"),
                                                QStringLiteral("read -r line < /app/work/.git; cat \"${line#gitdir: }/HEAD\"")});
    EXPECT_EQ(headCode, 0) << head.toStdString();
    EXPECT_EQ(head.trimmed(), u"ref: refs/heads/" + tree->branch);

    // Given back, the tree goes and the branch stays for the lead to merge.
    EXPECT_EQ(podmanSettled({QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1"), container}).first, 0);
    runWithin(RecordingBoxRuntime::workspaces(m_runtime, m_root, m_git).releaseMemberWorkspace(*tree), std::chrono::seconds(60));
    EXPECT_FALSE(QFileInfo::exists(tree->path));
    const supervisor::SupervisorHostProbe::GitResult branches = runWithin(
        supervisor::SupervisorHostProbe::git(m_git, {QStringLiteral("branch"), QStringLiteral("--list"), tree->branch},
                                             *tree->leadWorkPath()),
        std::chrono::seconds(60));
    EXPECT_EQ(branches.output.trimmed(), tree->branch);
}


// The runtime composed as the program composes it, its engine socket the test's Podman service
// and its relay a test relay on this computer; the worker channels and their effects are
// lent to the box as the holding parts lend them.
class SupervisorRuntimeBoxPodman : public SupervisorWorkerLauncherPodman {
protected:
    void SetUp() override
    {
        SupervisorWorkerLauncherPodman::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(importProbeImage());
        m_relay.start();
        m_root = m_box.filePath(QStringLiteral("supervisor"));
        supervisor::SupervisorConfiguration configuration{m_relay.url(), m_family.identity,
                                                          QUrl::fromLocalFile(m_root + u'/'), m_settings.socketPath};
        m_runtime = runWithin(supervisor::SupervisorRuntime::create(std::move(configuration),
                                                                    [this](const QString& line) { m_lines.append(line); }));
        supervisor::SupervisorRuntime::Loops loops;
        loops.uplink = [](QPointer<supervisor::SupervisorRuntime>, async::CancellationToken) -> QCoro::Task<void> {
            co_return;
        };
        m_runtime->setLoops(std::move(loops));
        runWithin(m_runtime->start());
        compose();
    }

    void TearDown() override
    {
        m_channels.reset();
        if (m_runtime) {
            runWithin(m_runtime->stop());
            (void)runWithin(m_runtime->closeStores());
            m_runtime.reset();
        }
        SupervisorWorkerLauncherPodman::TearDown();
    }

    // A root of busybox, the probe and the libraries it loads. The probe reaches the relay
    // through the supervisor's egress proxy; it registers under the worker's name, reads the
    // supervisor's frames and waits for a decision that never comes.
    void importProbeImage()
    {
        const QString root = m_work.filePath(QStringLiteral("probe-root"));
        const QString probe = QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE);
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tmp")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/probe")));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/busybox"), root + QStringLiteral("/bin/busybox")));
        for (const char* tool : {"sh", "nc", "sleep", "grep", "printf", "base64", "cat"})
            ASSERT_TRUE(QFile::link(QStringLiteral("busybox"), root + QStringLiteral("/bin/") + QLatin1String(tool)));
        ASSERT_TRUE(QFile::copy(probe, root + QStringLiteral("/probe/relay_worker_probe")));
        // Qt's network library looks for a TLS backend as its sockets start: the plugins and what
        // they load come along.
        const QString tls = QStringLiteral("/usr/lib/x86_64-linux-gnu/qt6/plugins/tls");
        QStringList loaded{probe};
        for (const QString& plugin : QDir(tls).entryList({QStringLiteral("*.so")}, QDir::Files))
            loaded.append(tls + u'/' + plugin);
        for (const QString& binary : QStringList(loaded)) {
            QProcess ldd;
            ldd.start(QStringLiteral("/usr/bin/ldd"), {binary});
            ASSERT_TRUE(ldd.waitForFinished(30000));
            for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
                // "name => /path (address)", or the loader's "/path (address)".
                const QStringList words = line.simplified().split(u' ');
                const qsizetype arrow = words.indexOf(QStringLiteral("=>"));
                const QString library = arrow >= 0 ? words.value(arrow + 1) : words.value(0);
                if (library.startsWith(u'/'))
                    loaded.append(library);
            }
        }
        // The OpenSSL backend opens these by name.
        for (const char* library : {"/lib/x86_64-linux-gnu/libssl.so.3", "/lib/x86_64-linux-gnu/libcrypto.so.3"})
            loaded.append(QString::fromLatin1(library));
        for (const QString& file : std::as_const(loaded).mid(1)) {
            if (QFileInfo::exists(root + file) || !QFileInfo::exists(file))
                continue;
            ASSERT_TRUE(QDir().mkpath(root + QFileInfo(file).path()));
            ASSERT_TRUE(QFile::copy(file, root + file)) << file.toStdString();
        }
        QFile start(root + QStringLiteral("/probe/start"));
        ASSERT_TRUE(start.open(QIODevice::WriteOnly));
        // The relay's port on the worker's own loopback is tunnelled through the egress proxy
        // of QUILLMAR_RELAY_PROXY, the worker's one way out (the probe's Qt sockets take no proxy for a
        // loopback address): "tunnel" keeps the probe's connection as descriptors 3 and 4 and
        // connects to the proxy, "inner" asks the proxy for the relay and pipes the two.
        start.write("port=${QUILLMAR_RELAY_URL##*:}; port=${port%%/*}\n"
                    "nc -ll -p $port -e /bin/sh /probe/tunnel &\n"
                    "hex=$(printf %04X $port)\n"
                    "until grep -q \":$hex [0-9A-F]*:0000 0A\" /proc/net/tcp /proc/net/tcp6; do sleep 0.1; done\n"
                    "exec /probe/relay_worker_probe \"register=$QUILLMAR_WORKER_NAME\" decision\n");
        start.close();
        QFile tunnel(root + QStringLiteral("/probe/tunnel"));
        ASSERT_TRUE(tunnel.open(QIODevice::WriteOnly));
        tunnel.write("exec 3<&0 4>&1\n"
                     "p=${QUILLMAR_RELAY_PROXY#http://}; auth=${p%@*}; at=${p#*@}; at=${at%/}\n"
                     "exec nc ${at%:*} ${at##*:} -e /bin/sh /probe/inner \"$(printf %s \"$auth\" | base64)\"\n");
        tunnel.close();
        QFile inner(root + QStringLiteral("/probe/inner"));
        ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
        inner.write("port=${QUILLMAR_RELAY_URL##*:}; port=${port%%/*}\n"
                    "printf 'CONNECT 127.0.0.1:%s HTTP/1.1\\r\\nHost: 127.0.0.1:%s\\r\\nProxy-Authorization: Basic %s\\r\\n\\r\\n' "
                    "$port $port \"$1\"\n"
                    "cr=$(printf '\\r')\n"
                    "while read -r line && [ \"$line\" != \"$cr\" ]; do :; done\n"
                    "cat <&3 &\n"
                    "exec cat >&4\n");
        inner.close();
        const QString tarball = m_work.filePath(QStringLiteral("probe-root.tar"));
        QProcess tar;
        tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-C"), root, QStringLiteral("-cf"), tarball, QStringLiteral(".")});
        ASSERT_TRUE(tar.waitForFinished(60000));
        ASSERT_EQ(tar.exitCode(), 0);
        m_probeImage = m_image + QStringLiteral("-built");
        const auto [code, error] = podman(
            {QStringLiteral("import"), QStringLiteral("--change"), QStringLiteral("ENV QUILLMAR_RELAY_HOLDER_ROLE=supervisor"),
             QStringLiteral("--change"),
             QStringLiteral(R"(CMD ["/bin/sh","/probe/start"])"), tarball, m_probeImage},
            120000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }

    void compose()
    {
        supervisor::SupervisorRuntime& runtime = *m_runtime;
        const auto log = [this](const QString& line) { m_lines.append(line); };
        supervisor::SupervisorWorkerEffects::Hooks effectHooks;
        effectHooks.log = log;
        effectHooks.sessionOfChannel = [this](const QString& channel) { return m_runtime->sessionOfChannel(channel); };
        m_effects.emplace(runtime.state(), runtime.workspaceRoot(), m_family.identity.machineID,
                          runtime.sessions().store(), runtime.clock(), effectHooks);

        supervisor::SupervisorWorkerChannels::Hooks channelHooks;
        channelHooks.log = log;
        channelHooks.sendServerFrame = [this](QString channel, IngestServerFrame frame) -> QCoro::Task<void> {
            std::optional<SealedWorkerFrame> sealed =
                m_runtime->sealing().sealFrame(frame, channel, m_runtime->grantedWorkers(), m_runtime->state());
            relay::WorkerChannelClient* client = m_channels->client(channel);
            if (!sealed || !client)
                co_return;
            auto sending = client->send(std::move(*sealed), 600);
            co_await sending;
        };
        channelHooks.applyEffect = [this](supervisor::SupervisorGateway::Effect effect, QString channel) -> QCoro::Task<void> {
            auto applying = m_effects->apply(std::move(effect), std::move(channel));
            co_await applying;
        };
        channelHooks.recordWorkerEvent = [this](const WorkerEvent& event, const WorkerID& id) {
            m_effects->recordWorkerEvent(event, id);
        };
        m_channels = std::make_unique<supervisor::SupervisorWorkerChannels>(m_relay.url(), runtime.sealing(), runtime.gateway(),
                                                                            runtime.clock(), channelHooks);

        supervisor::SupervisorRuntime::BoxHooks box;
        box.openChannel = [this](const SupervisorWorkerGrant& grant) { m_channels->open(grant); };
        box.closeChannel = [this](const QString& channel) { m_channels->close(channel); };
        box.stampChannel = [this](const QString& channel, const StringMap& stamps) {
            m_stamps.insert(channel, stamps);
            m_effects->stampChannel(channel, stamps);
        };
        box.heldWorkers = [this] { return m_effects->workers().values() + m_otherWorkers; };
        box.network = m_network;
        runtime.setBoxHooks(std::move(box));

        m_handlers.clock = &runtime.clock();
        m_handlers.log = log;
        runtime.fillBoxActions(m_handlers);
    }

    // A start request of the phone's, the forwarder's port among its variables.
    [[nodiscard]] supervisor::SupervisorInbound::SpawnWorkerHere spawn(const QString& name, const QString& image) const
    {
        return {name, image, {}};
    }

    // The phone asks.
    void perform(supervisor::SupervisorInbound::Action action)
    {
        const supervisor::SupervisorPhoneActions actions(m_handlers);
        runWithin(actions.performAction(supervisor::SupervisorInbound::Received{supervisor::SupervisorInbound::Sender::phone, std::move(action)},
                                        kPhone),
                  std::chrono::seconds(150));
    }

    [[nodiscard]] QByteArray addedGrantsFile() const
    {
        QFile file(supervisor::SupervisorPeerPins::addedGrantsPath(m_root));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    [[nodiscard]] QString said() const { return m_lines.join(u'\n'); }

    const DeviceID kPhone{QUuid(QStringLiteral("5A5A5A5A-0000-4000-8000-000000000005"))};
    relay::testing::TestRelay m_relay;
    SupervisorFamilyMint::Family m_family = SupervisorFamilyMint::mint(QStringLiteral("box"), {});
    QString m_root;
    QString m_probeImage;
    QStringList m_lines;
    std::unique_ptr<supervisor::SupervisorRuntime> m_runtime;
    std::optional<supervisor::SupervisorWorkerEffects> m_effects;
    std::unique_ptr<supervisor::SupervisorWorkerChannels> m_channels;
    supervisor::SupervisorPhoneActions::Handlers m_handlers;
    // Held workers besides those adopted on a channel.
    QList<Worker> m_otherWorkers;
    // The crew members' stamps by channel.
    QHash<QString, StringMap> m_stamps;
};

TEST_F(SupervisorRuntimeBoxPodman, APhonesWorkerDialsInIsAdoptedAndGoesWithItsGrantWhenDeleted)
{
    // The identity was born with a grant of its own; it stays.
    const QList<SupervisorWorkerGrant> born = m_family.identity.workers;
    const QString name = m_run + QStringLiteral("-phone");
    perform(spawn(name, m_probeImage));
    ASSERT_EQ(m_runtime->grantedWorkers().size(), born.size() + 1) << said().toStdString();
    const SupervisorWorkerGrant grant = m_runtime->grantedWorkers().last();
    EXPECT_EQ(supervisor::SupervisorPeerPins::loadAddedGrants(m_root), QList<SupervisorWorkerGrant>{grant});
    const std::optional<WorkSessionID> session = m_runtime->sessionOfChannel(grant.channel);
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(containers(name).size(), 1);

    // The probe in the container dials the channel minted for it and registers.
    ASSERT_TRUE(relay::testing::TestRelay::waitFor([&] { return m_runtime->state().workers.contains(grant.channel); }, 90000))
        << said().toStdString() << podmanOutput({QStringLiteral("logs"), name}).second.left(2000).toStdString();
    const supervisor::SupervisorState::AdoptedWorker adopted = m_runtime->state().workers.value(grant.channel);
    EXPECT_EQ(adopted.registeredName, name);
    EXPECT_TRUE(m_effects->workers().contains(adopted.workerID));

    perform(supervisor::SupervisorInbound::DeleteWorkerHere{adopted.workerID});
    EXPECT_TRUE(m_lines.contains(u"stopped " + name + u" on this box and released its channel " + grant.channel)) << said().toStdString();
    EXPECT_EQ(containers(name), QStringList());
    EXPECT_EQ(m_runtime->grantedWorkers(), born);
    EXPECT_TRUE(supervisor::SupervisorPeerPins::loadAddedGrants(m_root).isEmpty());
    EXPECT_FALSE(m_runtime->state().workers.contains(grant.channel));
    EXPECT_FALSE(m_runtime->gateway().adoptedSession(grant.channel).has_value());
    EXPECT_FALSE(m_channels->isOpen(grant.channel));

    // A worker it never adopted is not its to delete.
    m_lines.clear();
    perform(supervisor::SupervisorInbound::DeleteWorkerHere{adopted.workerID});
    ASSERT_EQ(m_lines.size(), 1);
    EXPECT_TRUE(m_lines.first().startsWith(u"declining to delete " + adopted.workerID.description())) << said().toStdString();
}

TEST_F(SupervisorRuntimeBoxPodman, AStartThatFailsLeavesTheAddedGrantsAsTheyWere)
{
    perform(spawn(m_run + QStringLiteral("-first"), m_probeImage));
    const QList<SupervisorWorkerGrant> held = m_runtime->grantedWorkers();
    ASSERT_EQ(supervisor::SupervisorPeerPins::loadAddedGrants(m_root).size(), 1) << said().toStdString();
    const QByteArray before = addedGrantsFile();
    // The first worker's adoption is logged when it has dialled in, which must not fall among
    // the second start's lines.
    ASSERT_TRUE(relay::testing::TestRelay::waitFor([&] { return m_runtime->state().workers.size() == 1; }, 90000))
        << said().toStdString();

    const QString name = m_run + QStringLiteral("-missing");
    const QString image = m_probeImage + QStringLiteral("-absent");
    m_lines.clear();
    perform(spawn(name, image));
    EXPECT_EQ(m_lines, QStringList{u"could not start " + name + u" on this box: the image " + image
                                   + u" is not on this box, and a supervisor never fetches one"});
    EXPECT_EQ(addedGrantsFile(), before);
    EXPECT_EQ(m_runtime->grantedWorkers(), held);
    EXPECT_EQ(containers(name), QStringList());
}

TEST_F(SupervisorRuntimeBoxPodman, ACrewMemberStartsBesideItsLeadOnItsOwnTreeWhoseReleaseKeepsTheBranch)
{
    // The member commits as the box's git identity, read from the supervisor's environment.
    std::vector<std::pair<const char*, QByteArray>> saved;
    for (const auto& [name, value] : {std::pair{"GIT_AUTHOR_NAME", "Box Tester"}, std::pair{"GIT_AUTHOR_EMAIL", "box@example.invalid"}}) {
        saved.emplace_back(name, qgetenv(name));
        qputenv(name, value);
    }
    const auto restore = qScopeGuard([&] {
        for (const auto& [name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    });

    Worker lead;
    lead.id = WorkerID(QUuid::createUuid());
    lead.metadata = StringMap{{QStringLiteral("sessionID"), kBoxSession.description()}, {QStringLiteral("image"), m_image}};
    m_otherWorkers = {lead};
    // The role is named after the run, so the fixture removes the member's container whatever happens.
    tasks::SquadMemberLaunch launch{Squad::Role(m_run, std::nullopt, QStringLiteral("Reviews")), QStringLiteral("Review"),
                                    std::nullopt, 1, QStringLiteral("go"), kBoxSession};
    const qsizetype before = m_runtime->grantedWorkers().size();
    EXPECT_TRUE(runWithin(m_runtime->crews().spawnMember(launch), std::chrono::seconds(150))) << said().toStdString();
    const QString container = SupervisorWorkerLauncher::containerName(supervisor::SupervisorBoxWorkers::memberName(m_run, 1, kBoxSession));
    ASSERT_EQ(containers(container).size(), 1) << said().toStdString();
    ASSERT_EQ(m_runtime->grantedWorkers().size(), before + 1);

    const std::optional<workspaces::MemberWorkspace::Realization> made =
        workspaces::MemberWorkspace::Realization::fromMetadata(m_stamps.value(m_runtime->grantedWorkers().last().channel));
    ASSERT_TRUE(made.has_value()) << said().toStdString();

    // Inside, its tree is a work tree of the session's repository on the member's branch.
    const auto [headCode, head] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"),
                                                QStringLiteral("read -r line < /app/work/.git; cat \"${line#gitdir: }/HEAD\"")});
    EXPECT_EQ(headCode, 0) << head.toStdString();
    EXPECT_EQ(head.trimmed(), u"ref: refs/heads/" + made->branch);

    // Given back, the tree goes and the branch stays for the lead to merge.
    EXPECT_EQ(podmanSettled({QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1"), container}).first, 0);
    const supervisor::SupervisorWorkspaces workspaces = m_runtime->boxWorkspaces();
    runWithin(workspaces.releaseMemberWorkspace(*made), std::chrono::seconds(60));
    EXPECT_FALSE(QFileInfo::exists(made->path));
    const supervisor::SupervisorHostProbe::GitResult branches = runWithin(
        supervisor::SupervisorHostProbe::git(workspaces.gitTool(), {QStringLiteral("branch"), QStringLiteral("--list"), made->branch},
                                             *made->leadWorkPath()),
        std::chrono::seconds(60));
    EXPECT_EQ(branches.output.trimmed(), made->branch);
}

} // namespace launcher_podman_tests
} // namespace quillmar::tests
