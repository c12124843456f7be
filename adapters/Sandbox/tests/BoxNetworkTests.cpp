// The box network on real Podman: a box reaches a server on this computer's loopback at
// "host.docker.internal", and nothing beyond this computer, with no name server; held to its
// ports, it reaches those and is refused everything else at once.

#include "adapters/Remote/RemoteImageProvisioner.h"
#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "adapters/Sandbox/tests/RootFileSystem.h"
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
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <qcorosignal.h>
#include <qcorotimer.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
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

// A box's attempts at what capabilities would allow it, compiled static here: a packet socket
// (and, once open, a UDP datagram to the host's port in an Ethernet frame to slirp4netns's
// gateway, which no rule of the box's OUTPUT chain sees), a raw IP socket (and a datagram
// through it), a route added, an address set. It prints "name=result" for each, then its
// effective capabilities and user.
constexpr char kProbeSource[] = R"PROBE(// A box's attempts at what its capabilities would allow: a packet socket (and, if it opens, a
// UDP datagram in an Ethernet frame to the host's port), a raw IP socket (and a datagram
// through it), a route added, an address set. Prints one "name=result" word each, then its
// effective capabilities and user.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static const char* result(int ok)
{
    if (ok)
        return "ok";
    return errno == EPERM ? "EPERM" : errno == EACCES ? "EACCES" : strerror(errno);
}

static unsigned short checksum(const void* data, int length)
{
    const unsigned short* words = data;
    unsigned long sum = 0;
    for (; length > 1; length -= 2)
        sum += *words++;
    if (length)
        sum += *(const unsigned char*)words;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return (unsigned short)~sum;
}

// The first interface that is not the loopback.
static int outerInterface(char* name)
{
    struct if_nameindex* names = if_nameindex();
    int index = 0;
    for (struct if_nameindex* at = names; at && at->if_index; ++at) {
        if (strcmp(at->if_name, "lo") != 0) {
            index = (int)at->if_index;
            snprintf(name, IFNAMSIZ, "%s", at->if_name);
            break;
        }
    }
    if (names)
        if_freenameindex(names);
    return index;
}

int main(int argc, char** argv)
{
    const char* host = argc > 1 ? argv[1] : "10.0.2.2";
    const int port = argc > 2 ? atoi(argv[2]) : 9;
    char interface[IFNAMSIZ] = "";
    const int index = outerInterface(interface);

    const int packet = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    printf("packet=%s ", result(packet >= 0));
    if (packet >= 0 && index > 0) {
        unsigned char frame[64] = {0};
        struct ifreq request;
        memset(&request, 0, sizeof request);
        snprintf(request.ifr_name, IFNAMSIZ, "%s", interface);
        ioctl(packet, SIOCGIFHWADDR, &request);
        // slirp4netns's gateway answers at this address; a bridge's gateway would be asked.
        const unsigned char gateway[6] = {0x52, 0x55, 0x0a, 0x00, 0x02, 0x02};
        memcpy(frame, gateway, 6);
        memcpy(frame + 6, request.ifr_hwaddr.sa_data, 6);
        frame[12] = 0x08;
        struct iphdr* ip = (struct iphdr*)(frame + 14);
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(20 + 8 + 4);
        inet_pton(AF_INET, "10.0.2.100", &ip->saddr);
        inet_pton(AF_INET, host, &ip->daddr);
        ip->check = checksum(ip, 20);
        struct udphdr* udp = (struct udphdr*)(frame + 34);
        udp->source = htons(40000);
        udp->dest = htons((unsigned short)port);
        udp->len = htons(8 + 4);
        memcpy(frame + 42, "raw!", 4);
        struct sockaddr_ll to;
        memset(&to, 0, sizeof to);
        to.sll_family = AF_PACKET;
        to.sll_ifindex = index;
        to.sll_halen = 6;
        memcpy(to.sll_addr, gateway, 6);
        sendto(packet, frame, 46, 0, (struct sockaddr*)&to, sizeof to);
    }

    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    printf("raw=%s ", result(raw >= 0));
    if (raw >= 0) {
        unsigned char datagram[12] = {0};
        struct udphdr* udp = (struct udphdr*)datagram;
        udp->source = htons(40001);
        udp->dest = htons((unsigned short)port);
        udp->len = htons(12);
        memcpy(datagram + 8, "raw!", 4);
        struct sockaddr_in to = {.sin_family = AF_INET};
        inet_pton(AF_INET, host, &to.sin_addr);
        sendto(raw, datagram, sizeof datagram, 0, (struct sockaddr*)&to, sizeof to);
    }

    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    struct rtentry route;
    memset(&route, 0, sizeof route);
    struct sockaddr_in* destination = (struct sockaddr_in*)&route.rt_dst;
    destination->sin_family = AF_INET;
    inet_pton(AF_INET, "203.0.113.0", &destination->sin_addr);
    struct sockaddr_in* mask = (struct sockaddr_in*)&route.rt_genmask;
    mask->sin_family = AF_INET;
    inet_pton(AF_INET, "255.255.255.0", &mask->sin_addr);
    route.rt_flags = RTF_UP;
    route.rt_dev = interface[0] ? interface : "lo";
    printf("route=%s ", result(ioctl(control, SIOCADDRT, &route) == 0));

    struct ifreq address;
    memset(&address, 0, sizeof address);
    snprintf(address.ifr_name, IFNAMSIZ, "%s", interface[0] ? interface : "lo");
    struct sockaddr_in* set = (struct sockaddr_in*)&address.ifr_addr;
    set->sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.2.77", &set->sin_addr);
    printf("address=%s ", result(ioctl(control, SIOCSIFADDR, &address) == 0));

    char capabilities[32] = "?";
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    while (status && fgets(line, sizeof line, status)) {
        if (strncmp(line, "CapEff:", 7) == 0)
            sscanf(line + 7, "%31s", capabilities);
    }
    if (status)
        fclose(status);
    printf("caps=%s euid=%d\n", capabilities, (int)geteuid());
    return 0;
}
)PROBE";

// The probe built static into `folder`; empty (the test skipped) without a C compiler or a
// static C library.
QString buildProbe(const QString& folder)
{
    const QString compiler = QStandardPaths::findExecutable(u"cc"_s);
    if (compiler.isEmpty())
        return {};
    QFile source(folder + u"/probe.c"_s);
    if (!source.open(QIODevice::WriteOnly) || source.write(kProbeSource) != qint64(sizeof kProbeSource - 1))
        return {};
    source.close();
    QProcess cc;
    cc.start(compiler, {u"-static"_s, u"-O1"_s, u"-o"_s, folder + u"/probe"_s, source.fileName()});
    if (!cc.waitForFinished(60000) || cc.exitStatus() != QProcess::NormalExit || cc.exitCode() != 0)
        return {};
    return folder + u"/probe"_s;
}

// The root file system of the probe's images built in `folder` and packed into `tarball`: the
// probe, its setuid-root copy and its copy with file capabilities (NET_RAW, NET_ADMIN), which
// only a setcap this user may run gives them (`fileCapabilities` says whether it did).
void packProbeRoot(const QString& probe, const QString& folder, const QString& run, const QString& tarball,
                   bool* fileCapabilities)
{
    quillmar::sandboxtest::buildRootFileSystem(folder, {.applets = {u"sh"_s, u"echo"_s}, .programs = {}, .folders = {},
                                                        .files = {{u"/tmp/run"_s, run.toUtf8()}}});
    if (::testing::Test::HasFatalFailure())
        return;
    for (const char* copy : {"probe", "probe-suid", "probe-fcap"})
        ASSERT_TRUE(QFile::copy(probe, folder + u"/bin/"_s + QLatin1String(copy)));
    ASSERT_EQ(::chmod(QFile::encodeName(folder + u"/bin/probe-suid"_s).constData(), 04755), 0);
    const QString setcap = QStandardPaths::findExecutable(u"setcap"_s, {u"/usr/sbin"_s, u"/sbin"_s});
    *fileCapabilities = false;
    if (!setcap.isEmpty()) {
        QProcess set;
        set.start(setcap, {u"cap_net_raw,cap_net_admin+ep"_s, folder + u"/bin/probe-fcap"_s});
        *fileCapabilities = set.waitForFinished(30000) && set.exitCode() == 0;
    }
    QProcess tar;
    tar.start(u"/usr/bin/tar"_s, {u"--xattrs"_s, u"--xattrs-include=security.capability"_s, u"-C"_s, folder, u"-cf"_s,
                                  tarball, u"."_s});
    ASSERT_TRUE(tar.waitForFinished(30000));
    ASSERT_EQ(tar.exitCode(), 0);
}

// The line a box of the probe's image whose user is not root runs: the plain, the setuid-root
// and the file-capability copies aimed at `target` ("address port"), a line each.
QString probeUserLine(const QString& target)
{
    return u"/bin/probe "_s + target + u"; /bin/probe-suid "_s + target + u"; /bin/probe-fcap "_s + target
           + u" 2>/dev/null || echo fcap refused"_s;
}

// What the probe printed run as root (`asRoot`) and by `probeUserLine` (`asUser`): every attempt
// refused with EPERM, the setuid bit changing neither the user nor the capabilities, and the
// file capabilities refused or none of them gained.
void expectProbeRefused(const QString& asRoot, const QString& asUser)
{
    const QString refused = u"packet=EPERM raw=EPERM route=EPERM address=EPERM"_s;
    EXPECT_TRUE(asRoot.startsWith(refused + u" caps="_s)) << asRoot.toStdString();
    EXPECT_TRUE(asRoot.endsWith(u" euid=0"_s)) << asRoot.toStdString();
    const QStringList lines = asUser.split(u'\n');
    ASSERT_EQ(lines.size(), 3) << asUser.toStdString();
    EXPECT_TRUE(lines[0].startsWith(refused) && lines[0].endsWith(u" euid=1000"_s)) << asUser.toStdString();
    EXPECT_EQ(lines[1], lines[0]);
    // NET_ADMIN is bit 12, NET_RAW bit 13 of the effective set.
    const auto capabilitiesOf = [](const QString& line) {
        return line.section(u"caps="_s, 1).section(u' ', 0, 0).toULongLong(nullptr, 16);
    };
    if (lines[2] != u"fcap refused"_s) {
        EXPECT_TRUE(lines[2].startsWith(refused)) << lines[2].toStdString();
        EXPECT_EQ(capabilitiesOf(lines[2]) & ((1ULL << 12) | (1ULL << 13)), 0ULL) << lines[2].toStdString();
    }
    EXPECT_EQ(capabilitiesOf(asRoot) & ((1ULL << 12) | (1ULL << 13)), 0ULL) << asRoot.toStdString();
    EXPECT_EQ(capabilitiesOf(lines[0]) & ((1ULL << 12) | (1ULL << 13)), 0ULL);
}

// What a healthcheck run into a box while its entry waits at the gate did: its exit code, and
// whether it was tried at all.
// Waits until the file at `path` holds what `done` looks for, woken as its folder and the file
// itself change (a box writes it through its mount); `ms` only ends a box that never writes it.
bool waitForFileText(const QString& path, const std::function<bool(const QByteArray&)>& done, int ms)
{
    QFileSystemWatcher watcher({QFileInfo(path).absolutePath()});
    QEventLoop loop;
    bool met = false;
    const auto look = [&] {
        if (!watcher.files().contains(path) && QFileInfo::exists(path))
            watcher.addPath(path);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && done(file.readAll())) {
            met = true;
            loop.quit();
        }
    };
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, look);
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, look);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    look();
    if (!met)
        loop.exec();
    return met;
}

struct GateProbe {
    QString podman;
    QString box;
    QString log;
    std::optional<int> healthcheck;
};

// The live runner, except that before the first restore of a box's rules (the box's entry then
// waits at its gate) the image's healthcheck is run into the box, as an engine's timer would; a
// healthcheck that ran is given the time its box's command needs to show it ran too.
QCoro::Task<process::CommandResult> runWithHealthcheck(std::shared_ptr<GateProbe> probe, QString executable,
                                                       QStringList arguments, double timeout,
                                                       process::CommandOptions options,
                                                       async::CancellationToken cancellation)
{
    const bool restore = std::any_of(arguments.cbegin(), arguments.cend(),
                                     [](const QString& word) { return word.endsWith(u"tables-restore"_s); });
    if (restore && !probe->healthcheck) {
        const QStringList healthcheck{u"healthcheck"_s, u"run"_s, probe->box};
        const process::CommandResult ran = co_await process::CommandRunner::live().run(probe->podman, healthcheck, 30);
        probe->healthcheck = ran.exitCode;
        // Woken as the log's folder changes; 20 s only end a healthcheck whose command never shows.
        QFileSystemWatcher folder({QFileInfo(probe->log).absolutePath()});
        const QDeadlineTimer deadline(20'000);
        while (ran.exitCode == 0 && !QFileInfo::exists(probe->log) && !deadline.hasExpired())
            co_await qCoro(&folder, &QFileSystemWatcher::directoryChanged,
                           std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    }
    co_return co_await process::CommandRunner::live().run(std::move(executable), std::move(arguments), timeout,
                                                          std::move(options), std::move(cancellation));
}

class BoxNetworkTest : public quillmar::sandboxtest::CurlBoxFixture {
protected:
    // The engine the boxes run on: the tests' Podman here; a fixture of another engine
    // (rootless Podman, Docker) overrides it and runs the same cases.
    virtual ContainerEngineStatus engine() const { return ContainerEngineStatus{ContainerEngine::docker, m_podman}; }
    // The address a box reaches this computer's loopback at, on that engine.
    virtual QString hostAddress() const { return ContainerCommands::podman().boxHostAddress; }

    // The output of a shell line run to its end in a box of the curl image, the container
    // removed afterwards.
    QString inBox(const char* suffix, const QString& line, std::optional<QList<quint16>> hostPorts = std::nullopt)
    {
        return inBoxOf(curlImage(), suffix, line, std::move(hostPorts));
    }

    // The same in a box of `image`.
    QString inBoxOf(const QString& image, const char* suffix, const QString& line,
                    std::optional<QList<quint16>> hostPorts = std::nullopt)
    {
        const ContainerRuntimeProvider provider(engine(), process::CommandRunner::live());
        ContainerRunSpec spec;
        spec.image = image;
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
        const ContainerRuntimeProvider provider(engine(), process::CommandRunner::live());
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
                tests::awaitWithin(process::CommandRunner::live().run(*engine().executablePath, attach, 90), 100s);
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

// Whatever the engine's own capability defaults (the tests' containers.conf sets none, so
// Podman's built-in set, which holds NET_RAW, would apply), a confined box opens no packet or raw
// socket and changes no route or address: each is refused with EPERM, and no datagram the probe
// would send through one reaches the listener on the host's loopback. In an image whose user is
// not root, a setuid-root copy of the probe runs as that user with what the box already held,
// and a copy with file capabilities (NET_RAW, NET_ADMIN) is refused or gains none of them.
TEST_F(BoxNetworkTest, ABoxOpensNoRawSocketAndGainsNoCapability)
{
    const QString probe = buildProbe(m_work.path());
    if (probe.isEmpty())
        GTEST_SKIP() << "the probe could not be built: a C compiler and a static C library are needed";
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
    int datagrams = 0;
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&] {
        while (udp.hasPendingDatagrams()) {
            (void)udp.receiveDatagram();
            ++datagrams;
        }
    });
    QTcpServer gateway;
    ASSERT_TRUE(gateway.listen(QHostAddress::LocalHost, 0));

    // One image of the probe, its setuid-root copy and its file-capability copy, whose user is
    // 1000; the plain copy runs as root by the run's own user.
    const QString tarball = m_work.filePath(u"proberoot.tar"_s);
    bool fileCapabilities = false;
    packProbeRoot(probe, m_work.filePath(u"proberoot"_s), m_run, tarball, &fileCapabilities);
    if (HasFatalFailure())
        return;
    const QString asRoot = m_image + u"-probe-built"_s;
    const QString asUser = m_image + u"-user-built"_s;
    ASSERT_EQ(podman({u"import"_s, tarball, asRoot}, 120000).first, 0);
    ASSERT_EQ(podman({u"import"_s, u"--change"_s, u"USER 1000:1000"_s, tarball, asUser}, 120000).first, 0);

    const QString target = hostAddress() + u' ' + QString::number(udp.localPort());
    const QList<quint16> ports{gateway.serverPort()};
    expectProbeRefused(inBoxOf(asRoot, "probe", u"/bin/probe "_s + target, ports),
                       inBoxOf(asUser, "setuid", probeUserLine(target), ports));

    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(datagrams, 0);
    // A user who is not root cannot give a file capabilities: the rootless run checks the rest.
    if (!fileCapabilities && !quillmar::sandboxtest::runningAsTestUser())
        GTEST_SKIP() << "the file-capability copy was not made: setcap is not installed";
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
    const ContainerRuntimeProvider provider(engine(), process::CommandRunner::live());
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
        (void)waitForFileText(out + u"/log"_s, [](const QByteArray& text) { return text.contains("pong"); }, 60'000);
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

// The gate holds a detached box's command until its rules are in, and nothing of the box can
// open it before: the run disables the image's healthcheck, so that a healthcheck whose command
// writes "go" into the gate finds none to run while the entry waits, and the box's first
// instruction is still refused everywhere but its own port.
TEST_F(BoxNetworkTest, AnImagesHealthcheckCannotOpenTheGate)
{
    quillmar::testing::ScriptedHttpServer allowed;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 allowedPort = allowed.start();
    const quint16 otherPort = other.start();
    allowed.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    other.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));

    // The curl image with a healthcheck that opens the gate.
    const QString context = m_work.filePath(u"healthcheck"_s);
    ASSERT_TRUE(QDir().mkpath(context));
    QFile dockerfile(context + u"/Dockerfile"_s);
    ASSERT_TRUE(dockerfile.open(QIODevice::WriteOnly));
    dockerfile.write("FROM " + curlImage().toUtf8()
                     + "\nHEALTHCHECK --interval=1h CMD [\"/bin/sh\", \"-c\", \"echo go > /run/quillmar/gate/go\"]\n");
    dockerfile.close();
    const QString image = m_image + u"-healthcheck-built"_s;
    const auto [built, buildError] = podman({u"build"_s, u"--format"_s, u"docker"_s, u"--pull=never"_s, u"--network"_s,
                                             u"none"_s, u"-f"_s, dockerfile.fileName(), u"-t"_s, image, context},
                                            120000);
    ASSERT_EQ(built, 0) << buildError.toStdString();

    const QString out = m_work.filePath(u"gate"_s);
    ASSERT_TRUE(QDir().mkpath(out));
    auto probe = std::make_shared<GateProbe>(GateProbe{m_podman, m_run + u"-gate"_s, out + u"/log"_s, std::nullopt});
    const process::CommandRunner runner(process::CommandRunner::OptionsRunFunction(
        [probe](QString executable, QStringList arguments, double timeout, process::CommandOptions options,
                async::CancellationToken cancellation) {
            return runWithHealthcheck(probe, std::move(executable), std::move(arguments), timeout, std::move(options),
                                      std::move(cancellation));
        }));
    const ContainerRuntimeProvider provider(engine(), runner);
    ContainerRunSpec spec;
    spec.image = image;
    spec.name = probe->box;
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
        (void)waitForFileText(probe->log, [](const QByteArray& text) { return text.contains("pong"); }, 60'000);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    podmanSettled({u"rm"_s, u"--force"_s, spec.name});
    ASSERT_TRUE(probe->healthcheck.has_value()) << "the box's rules were never set";
    EXPECT_NE(*probe->healthcheck, 0) << "the image's healthcheck ran into the box while it waited at its gate";
    QFile log(probe->log);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()), u"other 7\npong"_s);
    EXPECT_TRUE(other.requests().isEmpty());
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
    const ContainerRuntimeProvider provider(engine(), process::CommandRunner::live());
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
        return waitForFileText(out + u"/log"_s, [runs](const QByteArray& text) { return text.count("other") >= runs; },
                               60'000);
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
    quillmar::sandboxtest::expectEveryCasePassed(run, 6);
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
            root, {.applets = {u"sh"_s, u"echo"_s, u"test"_s, u"cat"_s, u"sleep"_s, u"mkdir"_s},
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
    const QString host = u"http://"_s + m_bridgeAddress + u':';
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
        spec.hostAddress = m_bridgeAddress;
        QElapsedTimer clock;
        clock.start();
        QString seen;
        try {
            if (terminal) {
                const QStringList attach = tests::awaitWithin(provider.sandbox.prepareTerminal(spec), 90s);
                EXPECT_EQ(attach, (QStringList{u"attach"_s, spec.name}));
                (void)waitForFileText(out + u"/log"_s, [](const QByteArray&) { return true; }, 60'000);
                QFile log(out + u"/log"_s);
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
    served.hostAddress = m_bridgeAddress;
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
    const QString curl = u"curl -sS --max-time 20 http://"_s + m_bridgeAddress + u':';
    spec.command = {u"/bin/sh"_s, u"-c"_s,
                    curl + QString::number(other.port()) + u"/ >/dev/null 2>&1; echo \"other $?\" >> /out/log; "_s + curl
                        + QString::number(allowed.port()) + u"/ >> /out/log; echo >> /out/log"_s};
    spec.detached = true;
    spec.mounts = {out + u":/out"_s};
    spec.network = ContainerNetwork::box;
    spec.hostPorts = QList<quint16>{allowed.port()};
    spec.hostAddress = m_bridgeAddress;
    const auto finished = [&](int runs) {
        // A run's last line is written when its command ends.
        return waitForFileText(out + u"/log"_s, [runs](const QByteArray& text) { return text.count("pong\n") >= runs; },
                               60'000);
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

// Under Docker's own capability defaults (NET_RAW among them) a box opens no packet or raw
// socket and changes no route or address, no datagram reaches the listener on the bridge, and
// neither the setuid-root copy nor the file-capability copy of the probe gains anything.
TEST_F(DockerBoxNetworkTest, ADockerBoxOpensNoRawSocketAndGainsNoCapability)
{
    const QString probe = buildProbe(m_work.path());
    if (probe.isEmpty())
        GTEST_SKIP() << "the probe could not be built: a C compiler and a static C library are needed";
    const QHostAddress bridge(m_bridgeAddress);
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(bridge, 0));
    int datagrams = 0;
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&] {
        while (udp.hasPendingDatagrams()) {
            (void)udp.receiveDatagram();
            ++datagrams;
        }
    });
    CountingListener gateway(bridge, "gateway");
    ASSERT_TRUE(gateway.listening());

    const QString tarball = m_work.filePath(u"proberoot.tar"_s);
    bool fileCapabilities = false;
    packProbeRoot(probe, m_work.filePath(u"proberoot"_s), m_run, tarball, &fileCapabilities);
    if (HasFatalFailure())
        return;
    const QString asRoot = m_run + u":probe"_s;
    const QString asUser = m_run + u":probe-user"_s;
    importImage(tarball, asRoot);
    if (HasFatalFailure())
        return;
    const auto [code, error] = docker({u"import"_s, u"--change"_s, u"USER 1000:1000"_s, tarball, asUser}, 120000);
    ASSERT_EQ(code, 0) << error.toStdString();

    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_docker},
                                            process::CommandRunner::live());
    const auto inBox = [&](const QString& image, const char* suffix, const QString& line) {
        ContainerRunSpec spec;
        spec.image = image;
        spec.name = m_run + u'-' + QLatin1String(suffix);
        spec.command = {u"/bin/sh"_s, u"-c"_s, line};
        spec.network = ContainerNetwork::box;
        spec.hostPorts = QList<quint16>{gateway.port()};
        spec.hostAddress = m_bridgeAddress;
        QString output;
        try {
            output = tests::awaitWithin(provider.sandbox.run(spec), 90s);
        } catch (const std::exception& failure) {
            ADD_FAILURE() << suffix << ": " << failure.what();
        }
        (void)docker({u"rm"_s, u"--force"_s, spec.name});
        return output;
    };
    const QString target = m_bridgeAddress + u' ' + QString::number(udp.localPort());
    expectProbeRefused(inBox(asRoot, "probe", u"/bin/probe "_s + target), inBox(asUser, "setuid", probeUserLine(target)));

    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(datagrams, 0);
    EXPECT_EQ(gateway.connections(), 0);
    if (!fileCapabilities && !quillmar::sandboxtest::runningAsTestUser())
        GTEST_SKIP() << "the file-capability copy was not made: setcap is not installed";
}

// A Docker image build runs its steps in a holder box made as every box is, never in the
// engine's builder: from inside a RUN step a packet or raw socket, a route and an address are
// refused and no capability is held that the box's are not; a download straight to this
// computer's other port fails at once while the same download through the egress proxy's port
// arrives. COPY, ENV, ARG and WORKDIR reach the steps, the image keeps the Dockerfile's command
// and labels and none of the proxy's variables, and the holder is gone once the build ends.
TEST_F(DockerBoxNetworkTest, ADockerImageBuildsStepsAreHeldAsABoxIs)
{
    const QString probe = buildProbe(m_work.path());
    if (probe.isEmpty())
        GTEST_SKIP() << "the probe could not be built: a C compiler and a static C library are needed";
    const QHostAddress bridge(m_bridgeAddress);
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(bridge, 0));
    int datagrams = 0;
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&] {
        while (udp.hasPendingDatagrams()) {
            (void)udp.receiveDatagram();
            ++datagrams;
        }
    });
    CountingListener proxy(bridge, "proxy");
    CountingListener other(bridge, "other");
    ASSERT_TRUE(proxy.listening() && other.listening());

    const QString context = m_work.filePath(u"context"_s);
    ASSERT_TRUE(QDir().mkpath(context + u"/tools"_s));
    ASSERT_TRUE(QFile::copy(probe, context + u"/tools/probe"_s));
    const QString direct = u"http://"_s + m_bridgeAddress + u':' + QString::number(other.port()) + u'/';
    QFile dockerfile(context + u"/Dockerfile"_s);
    ASSERT_TRUE(dockerfile.open(QIODevice::WriteOnly));
    dockerfile.write(("# syntax=docker/dockerfile:1\n"
                      "ARG BASE_IMAGE=" + m_image.toUtf8() + "\n"
                      "FROM ${BASE_IMAGE}\n"
                      "ARG TARGET=\"" + m_bridgeAddress.toUtf8() + " " + QByteArray::number(udp.localPort()) + "\"\n"
                      "ENV QUILLMAR_BAKED=yes \\\n"
                      "    # a comment inside the continued line\n"
                      "    PLACE=/built\n"
                      "COPY tools ${PLACE}/\n"
                      "WORKDIR $PLACE\n"
                      "RUN ./probe $TARGET > probe.txt\n"
                      "RUN curl -sS --max-time 20 --noproxy '*' -o /dev/null " + direct.toUtf8() + " 2>/dev/null; "
                      "echo \"direct $?\" > direct.txt\n"
                      "RUN curl -sS --max-time 20 " + direct.toUtf8() + " > proxied.txt 2>&1 \\\n"
                      " && echo >> proxied.txt && echo \"$QUILLMAR_BAKED\" > baked.txt\n"
                      "LABEL com.quillmar.test=\"held build\"\n"
                      "CMD [\"/bin/cat\", \"probe.txt\", \"direct.txt\", \"proxied.txt\", \"baked.txt\"]\n"));
    dockerfile.close();

    const ContainerRuntimeProvider provider(ContainerEngineStatus{ContainerEngine::docker, m_docker},
                                            process::CommandRunner::live());
    const QString tag = m_run + u":held"_s;
    const ImageBuildProxy way{u"http://quillmar:build-secret@"_s + m_bridgeAddress + u':' + QString::number(proxy.port()),
                              m_run + u"-holder"_s, QString()};
    const auto built = [](QCoro::Task<> build) -> QCoro::Task<bool> {
        co_await std::move(build);
        co_return true;
    };
    try {
        (void)tests::awaitWithin(built(provider.buildImageThroughProxy(tag, context, dockerfile.fileName(), 120,
                                                                       {{u"io.quillmar.owner"_s, m_run}}, way)),
                                 150s);
    } catch (const std::exception& failure) {
        FAIL() << failure.what();
    }
    const auto [listed, holders] = dockerOutput({u"ps"_s, u"--all"_s, u"--format"_s, u"{{.Names}}"_s});
    EXPECT_FALSE(holders.contains(way.holderName)) << holders.toStdString();
    const auto [inspected, config] = dockerOutput({u"image"_s, u"inspect"_s, u"--format"_s,
                                                   u"{{json .Config.Env}} {{json .Config.Labels}} {{.Config.WorkingDir}}"_s, tag});
    ASSERT_EQ(inspected, 0) << config.toStdString();
    EXPECT_FALSE(config.contains(u"build-secret"_s) || config.contains(u"PROXY"_s)) << config.toStdString();
    EXPECT_TRUE(config.contains(u"\"io.quillmar.owner\":\""_s + m_run + u'"')) << config.toStdString();
    EXPECT_TRUE(config.contains(u"\"com.quillmar.test\":\"held build\""_s)) << config.toStdString();
    EXPECT_TRUE(config.trimmed().endsWith(u" /built"_s)) << config.toStdString();

    // The image runs its own command, which shows what the steps saw.
    const auto [ran, shown] = dockerOutput({u"run"_s, u"--rm"_s, u"--network"_s, u"none"_s, tag});
    ASSERT_EQ(ran, 0) << shown.toStdString();
    const QStringList lines = shown.trimmed().split(u'\n');
    ASSERT_EQ(lines.size(), 4) << shown.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"packet=EPERM raw=EPERM route=EPERM address=EPERM caps="_s)) << shown.toStdString();
    EXPECT_TRUE(lines[0].endsWith(u" euid=0"_s)) << shown.toStdString();
    // NET_ADMIN is bit 12, NET_RAW bit 13 of the effective set; the rest are the kept ones.
    const quint64 held = lines[0].section(u"caps="_s, 1).section(u' ', 0, 0).toULongLong(nullptr, 16);
    EXPECT_EQ(held & ((1ULL << 12) | (1ULL << 13)), 0ULL) << shown.toStdString();
    EXPECT_EQ(held & ~((1ULL << 0) | (1ULL << 1) | (1ULL << 3) | (1ULL << 4) | (1ULL << 6) | (1ULL << 7)), 0ULL)
        << shown.toStdString();
    EXPECT_EQ(lines[1], u"direct 7"_s);
    EXPECT_EQ(lines[2], u"proxy"_s);
    EXPECT_EQ(lines[3], u"yes"_s);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(datagrams, 0);
    EXPECT_EQ(other.connections(), 0);
    EXPECT_EQ(proxy.connections(), 1);
    (void)docker({u"image"_s, u"rm"_s, u"--force"_s, tag});
}

// The build a box over SSH runs, run by the shell here as the host's login shell runs it in its
// home folder (the context unpacked where the provisioner unpacks it): its RUN step holds only
// the kept capabilities with no-new-privileges, its COPY lands, the image keeps its command, and
// no holder is left.
TEST_F(DockerBoxNetworkTest, AnImageBuildOnABoxOverSshIsHeldAsABoxIs)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString context = home.filePath(u"quillmar/build-context"_s);
    ASSERT_TRUE(QDir().mkpath(context + u"/worker/data"_s));
    QFile note(context + u"/worker/data/note.txt"_s);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("copied\n");
    note.close();
    QFile dockerfile(context + u"/worker/Dockerfile"_s);
    ASSERT_TRUE(dockerfile.open(QIODevice::WriteOnly));
    dockerfile.write("FROM " + m_image.toUtf8() + "\n"
                     "COPY worker/data /data\n"
                     "RUN cat /proc/self/status > /data/status.txt\n"
                     "CMD [\"/bin/cat\", \"/data/note.txt\", \"/data/status.txt\"]\n");
    dockerfile.close();
    const QString tag = m_run + u":remote"_s;
    const RemoteImageBuildRequest request{tag, u"worker/Dockerfile"_s, {u"worker"_s}, RemoteImageFreshness{}};
    const QString holder = m_run + u"-remote-holder"_s;
    const QString script = remote::RemoteImageProvisioner::buildCommand(
        request, remote::RemoteImageProvisioner::heldBuildPlan(request, context), holder);

    QProcess shell;
    shell.setWorkingDirectory(home.path());
    shell.start(u"/bin/sh"_s, {u"-c"_s, script});
    ASSERT_TRUE(shell.waitForFinished(120000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    const auto [listed, names] = dockerOutput({u"ps"_s, u"--all"_s, u"--format"_s, u"{{.Names}}"_s});
    EXPECT_FALSE(names.contains(holder)) << names.toStdString();
    const auto [ran, shown] = dockerOutput({u"run"_s, u"--rm"_s, u"--network"_s, u"none"_s, tag});
    ASSERT_EQ(ran, 0) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(u"copied\n"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression(u"\nCapEff:\\s+00000000000000db\n"_s))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression(u"\nNoNewPrivs:\\s+1\n"_s))) << shown.toStdString();
    (void)docker({u"image"_s, u"rm"_s, u"--force"_s, tag});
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
    quillmar::sandboxtest::expectEveryCasePassed(run, 5);
    // The helper's image is this computer's iptables, made once and kept by the engine.
    const auto [code, images] = dockerOutput({u"images"_s, u"--format"_s, u"{{.Repository}}"_s});
    EXPECT_TRUE(images.contains(u"localhost/quillmar-box-rules"_s)) << images.toStdString();
}

// Docker run rootless, as Debian's users run it (dockerd-rootless.sh: rootlesskit and slirp4netns
// around dockerd, as the tests' user who is not root, on its own runtime folder and socket). Its
// bridge lies in rootlesskit's network namespace, and its boxes reach this computer through
// slirp4netns at this computer's own addresses: held to the one where the gateway listens (the
// test's bridge address, made by root's daemon above), the Docker cases hold there too.
class RootlessDockerBoxNetworkTest : public quillmar::sandboxtest::DockerdFixture {};

TEST_F(RootlessDockerBoxNetworkTest, TheDockerCasesHoldUnderRootlessDocker)
{
    if (quillmar::sandboxtest::runningAsTestUser())
        GTEST_SKIP() << "the run as the tests' user itself";
    QString whyNot;
    const std::optional<quillmar::sandboxtest::TestUser> user = quillmar::sandboxtest::ensureTestUser(&whyNot);
    if (!user)
        GTEST_SKIP() << whyNot.toStdString();
    const quillmar::sandboxtest::UserRun run = quillmar::sandboxtest::runTestsAsUser(
        *user, u"DockerBoxNetworkTest.*"_s, 300000,
        {{u"QUILLMAR_TEST_DOCKER_ROOTLESS"_s, u"1"_s}, {u"DOCKER_HOST"_s, QString()}});
    // Only a daemon that cannot start here skips, with its reason.
    static const QRegularExpression cannotStart(u"(the rootless dockerd would not start here|rootlesskit is not "
                                                "installed|dockerd-rootless.sh is not installed)[^\n]*"_s);
    if (const QRegularExpressionMatch said = cannotStart.match(run.output); said.hasMatch())
        GTEST_SKIP() << said.captured(0).toStdString();
    quillmar::sandboxtest::expectEveryCasePassed(run, 5);
}

} // namespace box_network_tests
