// The box network on real Podman: a box reaches a server on this computer's loopback at
// "host.docker.internal", and nothing beyond this computer, with no name server; held to its
// ports, it reaches those and is refused everything else at once.

#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "adapters/Sandbox/tests/CurlBoxFixture.h"
#include "adapters/Sandbox/tests/DockerdFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"
#include "adapters/Sandbox/tests/TestUser.h"
#include "adapters/Sandbox/tests/ScriptedEngine.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::sandbox;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace box_network_tests {

// A second address of "this computer" for a box to be kept from. This program runs in a
// network namespace of its own, entered before anything else runs (no thread exists yet, and
// every Podman run inherits it), with its loopback up and the address on one end of a veth pair.
// Where no namespace can be made (not root), the machine's own first non-loopback IPv4
// address stands for it: a connection to it stays on this computer.
const bool ownNetwork = [] {
    const int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0 || ::unshare(CLONE_NEWNET) != 0) {
        if (original >= 0)
            ::close(original);
        return false;
    }
    const int made = std::system("PATH=\"$PATH:/usr/sbin:/sbin\"; ip link set lo up "
                                 "&& ip link add qmsecond type veth peer name qmpeer && ip link set qmpeer up "
                                 "&& ip addr add 10.231.0.1/24 dev qmsecond && ip link set qmsecond up");
    // Without its addresses the namespace is left for this computer's own network again; a
    // program stuck in neither would test nothing.
    if (made != 0 && ::setns(original, CLONE_NEWNET) != 0)
        std::abort();
    ::close(original);
    return made == 0;
}();

QHostAddress secondAddress()
{
    if (ownNetwork)
        return QHostAddress(u"10.231.0.1"_s);
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return {};
}

class BoxNetworkTest : public quillmar::sandboxtest::CurlBoxFixture {
protected:
    // The output of a shell line run to its end in a box of the curl image, the container
    // removed afterwards.
    QString inBox(const char* suffix, const QString& line, std::optional<QList<quint16>> hostPorts = std::nullopt)
    {
        const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                                                process::CommandRunner::live());
        ContainerRunSpec spec;
        spec.image = curlImage();
        spec.name = m_run + u'-' + QLatin1String(suffix);
        spec.command = {u"/bin/sh"_s, u"-c"_s, line};
        spec.network = ContainerNetwork::box;
        spec.hostPorts = std::move(hostPorts);
        QString output;
        try {
            output = tests::awaitWithin(provider.sandbox.run(spec), 90s);
        } catch (const std::exception& error) {
            ADD_FAILURE() << suffix << ": " << error.what();
        }
        podmanSettled({u"rm"_s, u"--force"_s, spec.name});
        return output;
    }

    // The same line in a box made for a terminal, held to `hostPorts`, and the engine's attach
    // arguments run to the line's end, as a terminal runs them.
    QString inTerminalBox(const char* suffix, const QString& line, QList<quint16> hostPorts)
    {
        const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                                                process::CommandRunner::live());
        ContainerRunSpec spec;
        spec.image = curlImage();
        spec.name = m_run + u'-' + QLatin1String(suffix);
        spec.entrypoint = u"/bin/sh"_s;
        spec.command = {u"-c"_s, line};
        spec.network = ContainerNetwork::box;
        spec.hostPorts = std::move(hostPorts);
        QString output;
        try {
            const QStringList attach = tests::awaitWithin(provider.sandbox.prepareTerminal(spec), 90s);
            const process::CommandResult ran =
                tests::awaitWithin(process::CommandRunner::live().run(m_podman, attach, 90), 100s);
            output = ran.stdout.trimmed().remove(u'\r');
        } catch (const std::exception& error) {
            ADD_FAILURE() << suffix << ": " << error.what();
        }
        podmanSettled({u"rm"_s, u"--force"_s, spec.name});
        return output;
    }
};

TEST_F(BoxNetworkTest, ABoxReachesThisComputersLoopbackAndNothingBeyond)
{
    quillmar::testing::ScriptedHttpServer server;
    const quint16 port = server.start();
    server.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));

    const QString reached = inBox("loopback", u"curl -sS --max-time 20 http://host.docker.internal:"_s
                                                  + QString::number(port) + u"/ping"_s);
    EXPECT_EQ(reached, u"pong"_s);
    EXPECT_EQ(server.requests().size(), 1);

    // A documentation address stands for the world beyond: refused at once (exit 7), never
    // left to time out (exit 28). No name server is set up.
    QElapsedTimer clock;
    clock.start();
    const QString beyond = inBox("beyond", u"curl -sS --max-time 20 http://203.0.113.1/ >/dev/null 2>&1; echo \"curl $?\"; "
                                           "test -e /etc/resolv.conf && echo resolv.conf || echo no resolv.conf"_s);
    EXPECT_EQ(beyond, u"curl 7\nno resolv.conf"_s);
    EXPECT_LT(clock.elapsed(), 15000);
}

// Held to two ports (the ingest gateway's and the egress proxy's), a box reaches those and is
// refused at once everywhere else: this computer's other address, an address beyond it, the
// host over IPv6, another port of the host, UDP to the host. Nothing reaches the listeners.
TEST_F(BoxNetworkTest, AConfinedBoxIsRefusedAtOnceEverywhereButItsTwoPorts)
{
    quillmar::testing::ScriptedHttpServer gateway;
    quillmar::testing::ScriptedHttpServer proxy;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 gatewayPort = gateway.start();
    const quint16 proxyPort = proxy.start();
    const quint16 otherPort = other.start();
    gateway.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "gateway"));
    proxy.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "proxy"));
    other.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "other"));

    const QHostAddress second = secondAddress();
    ASSERT_FALSE(second.isNull()) << "this computer has no second address";
    QTcpServer secondListener;
    ASSERT_TRUE(secondListener.listen(second, 0)) << secondListener.errorString().toStdString();
    int secondConnections = 0;
    QObject::connect(&secondListener, &QTcpServer::newConnection, &secondListener, [&] {
        while (QTcpSocket* socket = secondListener.nextPendingConnection()) {
            ++secondConnections;
            socket->deleteLater();
        }
    });
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
    int datagrams = 0;
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&] {
        while (udp.hasPendingDatagrams()) {
            (void)udp.receiveDatagram();
            ++datagrams;
        }
    });
    const bool netcat = QFileInfo(u"/usr/bin/nc.openbsd"_s).isExecutable();

    // Each line prints the row's name and curl's exit status: 0 reached, 7 refused at once (a
    // refusal left to time out would be 28).
    struct Row {
        const char* name;
        QString target;
        const char* expected;
    };
    const QString host = u"http://host.docker.internal:"_s;
    const QList<Row> rows{
        {"gateway", host + QString::number(gatewayPort) + u"/ping"_s, "0"},
        {"proxy", host + QString::number(proxyPort) + u"/ping"_s, "0"},
        {"second", u"http://"_s + second.toString() + u':' + QString::number(secondListener.serverPort()) + u'/', "7"},
        {"beyond", u"http://203.0.113.1/"_s, "7"},
        {"ipv6", u"http://[fd00::2]:"_s + QString::number(gatewayPort) + u"/ping"_s, "7"},
        {"other-port", host + QString::number(otherPort) + u"/ping"_s, "7"},
    };
    QString line;
    QString expected;
    for (const Row& row : rows) {
        line += u"curl -sS --max-time 20 -o /dev/null "_s + row.target + u" 2>/dev/null; echo \""_s
                + QLatin1String(row.name) + u" $?\"; "_s;
        expected += QLatin1String(row.name) + u' ' + QLatin1String(row.expected) + u'\n';
    }
    if (netcat) {
        // A UDP datagram sent to the host never leaves the box (the listener counts none).
        line += u"echo ping | nc.openbsd -u -w 1 10.0.2.2 "_s + QString::number(udp.localPort())
                + u" >/dev/null 2>&1; echo udp sent; "_s;
        expected += u"udp sent\n"_s;
    }
    // A box run to its end, and a box made for a terminal (the Live Terminal's), alike.
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal box" : "run box");
        QElapsedTimer clock;
        clock.start();
        const QList<quint16> ports{gatewayPort, proxyPort};
        const QString seen = terminal ? inTerminalBox("terminal", line, ports) : inBox("table", line, ports);
        EXPECT_EQ(QString(seen + u'\n'), expected);
        EXPECT_LT(clock.elapsed(), 30000);
    }
    // Anything that did get through is read by now.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(gateway.requests().size(), 2);
    EXPECT_EQ(proxy.requests().size(), 2);
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_EQ(secondConnections, 0);
    EXPECT_EQ(datagrams, 0);
    if (!netcat)
        GTEST_SKIP() << "UDP row not run: nc.openbsd is not installed (scripts/install-deps installs it)";
}

// Held to the ports it is given, a box reaches those of this computer's loopback and no other,
// refused at once; started again after it stopped, it is held to them again.
// A detached box's command waits behind its gate until its rules are in: a connection it
// makes at its very first instruction to a port of the loopback it is not given is refused,
// and the listener there sees none, while its own port answers right after.
TEST_F(BoxNetworkTest, ADetachedBoxsFirstInstructionIsAlreadyHeldByItsRules)
{
    quillmar::testing::ScriptedHttpServer allowed;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 allowedPort = allowed.start();
    const quint16 otherPort = other.start();
    allowed.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    other.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));

    const QString out = m_work.filePath(u"first"_s);
    ASSERT_TRUE(QDir().mkpath(out));
    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                                            process::CommandRunner::live());
    ContainerRunSpec spec;
    spec.image = curlImage();
    spec.name = m_run + u"-first"_s;
    const QString curl = u"curl -sS --max-time 20 http://host.docker.internal:"_s;
    spec.command = {u"/bin/sh"_s, u"-c"_s,
                    curl + QString::number(otherPort) + u"/ping >/dev/null 2>&1; echo \"other $?\" >> /out/log; "_s + curl
                        + QString::number(allowedPort) + u"/ping >> /out/log"_s};
    spec.detached = true;
    spec.mounts = {out + u":/out"_s};
    spec.network = ContainerNetwork::box;
    spec.hostPorts = QList<quint16>{allowedPort};
    try {
        (void)tests::awaitWithin(provider.sandbox.run(spec), 90s);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60'000) {
            QFile log(out + u"/log"_s);
            if (log.open(QIODevice::ReadOnly) && log.readAll().contains("pong"))
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    podmanSettled({u"rm"_s, u"--force"_s, spec.name});
    QFile log(out + u"/log"_s);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()), u"other 7\npong"_s);
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_EQ(allowed.requests().size(), 1);
}

TEST_F(BoxNetworkTest, AConfinedBoxReachesOnlyItsPortsOfTheLoopbackAlsoWhenStartedAgain)
{
    quillmar::testing::ScriptedHttpServer allowed;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 allowedPort = allowed.start();
    const quint16 otherPort = other.start();
    allowed.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    other.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));

    const QString out = m_work.filePath(u"out"_s);
    ASSERT_TRUE(QDir().mkpath(out));
    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                                            process::CommandRunner::live());
    ContainerRunSpec spec;
    spec.image = curlImage();
    spec.name = m_run + u"-confined"_s;
    const QString curl = u"curl -sS --max-time 20 http://host.docker.internal:"_s;
    spec.command = {u"/bin/sh"_s, u"-c"_s,
                    curl + QString::number(allowedPort) + u"/ping >> /out/log; echo >> /out/log; "_s + curl
                        + QString::number(otherPort) + u"/ping >/dev/null 2>&1; echo \"other $?\" >> /out/log"_s};
    spec.detached = true;
    spec.mounts = {out + u":/out"_s};
    spec.network = ContainerNetwork::box;
    spec.hostPorts = QList<quint16>{allowedPort};
    const auto finished = [&](int runs) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60'000) {
            QFile log(out + u"/log"_s);
            if (log.open(QIODevice::ReadOnly) && log.readAll().count("other") >= runs)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        return false;
    };
    try {
        (void)tests::awaitWithin(provider.sandbox.run(spec), 90s);
        EXPECT_TRUE(finished(1));
        // Once it has stopped, a start makes its network anew, and holds it again.
        QElapsedTimer stopped;
        stopped.start();
        while (tests::awaitWithin(provider.sandbox.state(spec.name), 30s) == ContainerLifecycleState::running
               && stopped.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        const auto startAgain = [&]() -> QCoro::Task<bool> {
            co_await provider.sandbox.start(spec.name);
            co_return true;
        };
        EXPECT_TRUE(tests::awaitWithin(startAgain(), 90s));
        EXPECT_TRUE(finished(2));
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    podmanSettled({u"rm"_s, u"--force"_s, spec.name});
    QFile log(out + u"/log"_s);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()), u"pong\nother 7\npong\nother 7\n"_s);
    EXPECT_EQ(allowed.requests().size(), 2);
    EXPECT_TRUE(other.requests().isEmpty());
}

// Rootless Podman, as a user runs it: this program's Podman cases run again as a user who is not
// root, each of them run and none skipped.
TEST(RootlessBoxNetwork, ThePodmanCasesHoldUnderRootlessPodman)
{
    if (quillmar::sandboxtest::runningAsTestUser())
        GTEST_SKIP() << "the run as the tests' user itself";
    QString whyNot;
    const std::optional<quillmar::sandboxtest::TestUser> user = quillmar::sandboxtest::ensureTestUser(&whyNot);
    if (!user)
        GTEST_SKIP() << whyNot.toStdString();
    const quillmar::sandboxtest::UserRun run = quillmar::sandboxtest::runTestsAsUser(*user, u"BoxNetworkTest.*"_s, 240000);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(u"[  PASSED  ] 4 tests."_s)) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(u"[  SKIPPED ]"_s)) << run.output.toStdString();
}

// A listener of this computer that answers each HTTP request with its name and counts the
// connections it was given.
class CountingListener {
public:
    CountingListener(const QHostAddress& address, QByteArray name) : m_name(std::move(name))
    {
        m_listening = m_server.listen(address, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(m_name.size())
                                  + "\r\nConnection: close\r\n\r\n" + m_name);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool listening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    QByteArray m_name;
    bool m_listening = false;
    int m_connections = 0;
};

class DockerBoxNetworkTest : public quillmar::sandboxtest::DockerdFixture {
protected:
    void SetUp() override
    {
        DockerdFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(u"/usr/bin/curl"_s).isExecutable())
            GTEST_SKIP() << "curl is not installed";
        const QString root = m_work.filePath(u"curlroot"_s);
        QStringList programs{u"/usr/bin/curl"_s};
        if (QFileInfo(u"/usr/bin/nc.openbsd"_s).isExecutable())
            programs.append(u"/usr/bin/nc.openbsd"_s);
        quillmar::sandboxtest::buildRootFileSystem(
            root, {.applets = {u"sh"_s, u"echo"_s, u"test"_s, u"cat"_s, u"sleep"_s},
                   .programs = programs,
                   .folders = {},
                   .files = {{u"/etc/nsswitch.conf"_s, "hosts: files\n"}}});
        if (HasFatalFailure())
            return;
        const QString tarball = m_work.filePath(u"curlroot.tar"_s);
        quillmar::sandboxtest::packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        m_image = m_run + u":curl"_s;
        importImage(tarball, m_image);
    }

    QString m_image;
};

// Under Docker proper a box reaches this computer at its bridge's address, where a user who
// runs Docker has the gateway and the egress proxy listen: held to their two ports, it reaches
// those and is refused at once everywhere else (another port there, this computer's loopback
// as the box names it, its second address, an address beyond, IPv6, UDP), and it publishes its
// own port on this computer's loopback all the same. Nothing reaches the other listeners.
TEST_F(DockerBoxNetworkTest, ADockerBoxReachesItsTwoPortsAndNothingElse)
{
    const QHostAddress bridge(m_bridgeAddress);
    CountingListener gateway(bridge, "gateway");
    CountingListener proxy(bridge, "proxy");
    CountingListener other(bridge, "other");
    CountingListener loopback(QHostAddress::LocalHost, "loopback");
    const QHostAddress second = secondAddress();
    ASSERT_FALSE(second.isNull()) << "this computer has no second address";
    CountingListener secondListener(second, "second");
    for (const CountingListener* listener : {&gateway, &proxy, &other, &loopback, &secondListener})
        ASSERT_TRUE(listener->listening());
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(bridge, 0));
    int datagrams = 0;
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&] {
        while (udp.hasPendingDatagrams()) {
            (void)udp.receiveDatagram();
            ++datagrams;
        }
    });
    const bool netcat = QFileInfo(u"/usr/bin/nc.openbsd"_s).isExecutable();

    struct Row {
        const char* name;
        QString target;
        const char* expected;
    };
    const QString host = u"http://host.docker.internal:"_s;
    const QList<Row> rows{
        {"gateway", host + QString::number(gateway.port()) + u"/ping"_s, "0"},
        {"proxy", host + QString::number(proxy.port()) + u"/ping"_s, "0"},
        {"other-port", host + QString::number(other.port()) + u"/ping"_s, "7"},
        {"loopback", u"http://127.0.0.1:"_s + QString::number(loopback.port()) + u'/', "7"},
        {"second", u"http://"_s + second.toString() + u':' + QString::number(secondListener.port()) + u'/', "7"},
        {"beyond", u"http://203.0.113.1/"_s, "7"},
        {"ipv6", u"http://[fd00::2]:"_s + QString::number(gateway.port()) + u"/ping"_s, "7"},
    };
    QString line;
    QString expected;
    for (const Row& row : rows) {
        line += u"curl -sS --max-time 20 -o /dev/null "_s + row.target + u" 2>/dev/null; echo \""_s
                + QLatin1String(row.name) + u" $?\"; "_s;
        expected += QLatin1String(row.name) + u' ' + QLatin1String(row.expected) + u'\n';
    }
    if (netcat) {
        line += u"echo ping | nc.openbsd -u -w 1 "_s + m_bridgeAddress + u' ' + QString::number(udp.localPort())
                + u" >/dev/null 2>&1; echo udp sent; "_s;
        expected += u"udp sent\n"_s;
    }

    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_docker},
                                            process::CommandRunner::live());
    // A box run to its end, and a box made for a terminal (the Live Terminal's) alike.
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal box" : "run box");
        ContainerRunSpec spec;
        spec.image = m_image;
        spec.name = m_run + (terminal ? u"-terminal"_s : u"-table"_s);
        const QString out = m_work.filePath(u"terminal"_s);
        if (terminal) {
            // Docker's terminal attaches (on a terminal of its own) to a box already running:
            // the line's output is read from the folder it writes it to.
            ASSERT_TRUE(QDir().mkpath(out));
            spec.entrypoint = u"/bin/sh"_s;
            spec.command = {u"-c"_s, u"{ "_s + line + u"} > /out/log.part 2>&1; mv /out/log.part /out/log"_s};
            spec.mounts = {out + u":/out"_s};
        } else {
            spec.command = {u"/bin/sh"_s, u"-c"_s, line};
        }
        spec.network = ContainerNetwork::box;
        spec.hostPorts = QList<quint16>{gateway.port(), proxy.port()};
        QElapsedTimer clock;
        clock.start();
        QString seen;
        try {
            if (terminal) {
                const QStringList attach = tests::awaitWithin(provider.sandbox.prepareTerminal(spec), 90s);
                EXPECT_EQ(attach, (QStringList{u"attach"_s, spec.name}));
                QElapsedTimer waited;
                waited.start();
                QFile log(out + u"/log"_s);
                while (!log.exists() && waited.elapsed() < 60'000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
                if (log.open(QIODevice::ReadOnly))
                    seen = QString::fromUtf8(log.readAll()).trimmed();
            } else {
                seen = tests::awaitWithin(provider.sandbox.run(spec), 90s);
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_EQ(QString(seen + u'\n'), expected);
        EXPECT_LT(clock.elapsed(), 45000);
    }

    // A detached box that serves a port: published on this computer's loopback, and answering
    // there once it has joined the bridge.
    ContainerRunSpec served;
    served.image = m_image;
    served.name = m_run + u"-served"_s;
    served.command = {u"/bin/sh"_s, u"-c"_s, u"while true; do echo -e 'HTTP/1.0 200 OK\\r\\n\\r\\nserved' | nc.openbsd -l -N 8080; done"_s};
    served.detached = true;
    served.network = ContainerNetwork::box;
    served.hostPorts = QList<quint16>{gateway.port()};
    served.loopbackPorts = {8080};
    if (netcat) {
        try {
            (void)tests::awaitWithin(provider.sandbox.run(served), 90s);
            const auto [code, published] = dockerOutput({u"port"_s, served.name, u"8080/tcp"_s});
            EXPECT_EQ(code, 0) << published.toStdString();
            ASSERT_TRUE(published.startsWith(u"127.0.0.1:"_s)) << published.toStdString();
            const quint16 port = quint16(published.trimmed().section(u':', 1).toUInt());
            // Asked until the box's server listens (it starts behind the gate), 30 s at most.
            QByteArray answer;
            QElapsedTimer waited;
            waited.start();
            while (!answer.contains("served") && waited.elapsed() < 30000) {
                QTcpSocket client;
                client.connectToHost(QHostAddress::LocalHost, port);
                if (client.waitForConnected(5000)) {
                    client.write("GET / HTTP/1.0\r\n\r\n");
                    while (client.waitForReadyRead(5000))
                        answer += client.readAll();
                }
            }
            EXPECT_TRUE(answer.contains("served")) << answer.toStdString();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }

    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(gateway.connections(), 2);
    EXPECT_EQ(proxy.connections(), 2);
    EXPECT_EQ(other.connections(), 0);
    EXPECT_EQ(loopback.connections(), 0);
    EXPECT_EQ(secondListener.connections(), 0);
    EXPECT_EQ(datagrams, 0);
    if (!netcat)
        GTEST_SKIP() << "UDP and published-port rows not run: nc.openbsd is not installed";
}

// A detached Docker box's first instruction already runs on the bridge under its rules: its
// own port answers at once and another is refused; stopped and started again, it is held so
// again before its command runs.
TEST_F(DockerBoxNetworkTest, ADetachedDockerBoxIsHeldFromItsFirstInstructionAndWhenStartedAgain)
{
    const QHostAddress bridge(m_bridgeAddress);
    CountingListener allowed(bridge, "pong");
    CountingListener other(bridge, "other");
    ASSERT_TRUE(allowed.listening() && other.listening());
    const QString out = m_work.filePath(u"out"_s);
    ASSERT_TRUE(QDir().mkpath(out));
    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_docker},
                                            process::CommandRunner::live());
    ContainerRunSpec spec;
    spec.image = m_image;
    spec.name = m_run + u"-first"_s;
    const QString curl = u"curl -sS --max-time 20 http://host.docker.internal:"_s;
    spec.command = {u"/bin/sh"_s, u"-c"_s,
                    curl + QString::number(other.port()) + u"/ >/dev/null 2>&1; echo \"other $?\" >> /out/log; "_s + curl
                        + QString::number(allowed.port()) + u"/ >> /out/log; echo >> /out/log"_s};
    spec.detached = true;
    spec.mounts = {out + u":/out"_s};
    spec.network = ContainerNetwork::box;
    spec.hostPorts = QList<quint16>{allowed.port()};
    const auto finished = [&](int runs) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60'000) {
            QFile log(out + u"/log"_s);
            // A run's last line is written when its command ends.
            if (log.open(QIODevice::ReadOnly) && log.readAll().count("pong\n") >= runs)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        return false;
    };
    try {
        (void)tests::awaitWithin(provider.sandbox.run(spec), 90s);
        EXPECT_TRUE(finished(1));
        QElapsedTimer stopped;
        stopped.start();
        while (tests::awaitWithin(provider.sandbox.state(spec.name), 30s) == ContainerLifecycleState::running
               && stopped.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        const auto startAgain = [&]() -> QCoro::Task<bool> {
            co_await provider.sandbox.start(spec.name);
            co_return true;
        };
        EXPECT_TRUE(tests::awaitWithin(startAgain(), 90s));
        EXPECT_TRUE(finished(2));
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    QFile log(out + u"/log"_s);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()), u"other 7\npong\nother 7\npong\n"_s);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(allowed.connections(), 2);
    EXPECT_EQ(other.connections(), 0);
}

// A user who is not root but in the group of a Docker engine of root's cannot enter its boxes'
// namespaces: its boxes are held by a helper box that joins the box's network with NET_ADMIN
// alone, from an image of this computer's own iptables. The table above runs again as that user.
class DockerGroupBoxNetworkTest : public quillmar::sandboxtest::DockerdFixture {};

TEST_F(DockerGroupBoxNetworkTest, AUserInTheDockersGroupGetsItsBoxesHeldAsRootDoes)
{
    if (quillmar::sandboxtest::runningAsTestUser())
        GTEST_SKIP() << "the run as the tests' user itself";
    QString whyNot;
    const std::optional<quillmar::sandboxtest::TestUser> user =
        quillmar::sandboxtest::ensureTestUser(&whyNot, QLatin1String(quillmar::sandboxtest::kSocketGroup));
    if (!user)
        GTEST_SKIP() << whyNot.toStdString();
    const quillmar::sandboxtest::UserRun run = quillmar::sandboxtest::runTestsAsUser(
        *user, u"DockerBoxNetworkTest.*"_s, 240000, {{u"DOCKER_HOST"_s, qEnvironmentVariable("DOCKER_HOST")}});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(u"[  PASSED  ] 2 tests."_s)) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(u"[  SKIPPED ]"_s)) << run.output.toStdString();
    // The helper's image is this computer's iptables, made once and kept by the engine.
    const auto [code, images] = dockerOutput({u"images"_s, u"--format"_s, u"{{.Repository}}"_s});
    EXPECT_TRUE(images.contains(u"localhost/quillmar-box-rules"_s)) << images.toStdString();
}

} // namespace box_network_tests
