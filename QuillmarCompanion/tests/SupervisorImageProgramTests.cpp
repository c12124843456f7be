// The supervisor image end to end, all on 127.0.0.1 and in the test's own Podman store: the
// host centre builds the real image from containers/supervisor/Dockerfile and the built
// quillmar-supervisor over a base made of this computer's libraries and its docker client,
// starts it on this computer with an engine of its own (Podman's API service), and a phone
// paired from the blob it printed asks it for a worker on its box. The worker's container, the
// relay worker probe, is started by the supervisor through that service on a network held to
// the supervisor's egress proxy, registers on the channel minted for it through the proxy and
// is adopted, listed to the phone, and answers the phone's prompt
// with its scripted line. The supervisor's container restarted, the program brings its proxy
// back on the kept port, and from inside the worker the relay is reached through it again and
// another host refused. The supervisor's stop ends the service with the container. A second start with the same context builds nothing; a changed
// context builds the image again. Skips, with the reason, without Podman, busybox or the docker
// CLI.

#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/ChatMessage.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "protocol/Messages/Payload.h"
#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "ProcessTree.h"
#include "TaskWait.h"
#include "TestRelay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>

namespace quillmar::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::PhonePairing;
using relay::testing::TestRelay;
using runtime::SupervisorHostCenter;

constexpr std::chrono::seconds kStep{240};

class SupervisorImageProgram : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_docker = QStandardPaths::findExecutable(u"docker"_s);
        if (m_docker.isEmpty())
            GTEST_SKIP() << "the docker CLI is not installed";

        // The containers this store runs, the engine service's too, on the host's network,
        // where the relay listens.
        m_savedConf = qgetenv("CONTAINERS_CONF");
        const QString conf = m_work.filePath(u"host-network.conf"_s);
        QFile file(conf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The supervisor's workers get a network of the run's own.
        m_workerNetwork = m_run + u"-workers"_s;
        file.write("[containers]\n"
                   "default_ulimits = [\"nofile=1024:1024\", \"nproc=1024:1024\"]\n"
                   "netns = \"host\"\n"
                   "env = [\"QUILLMAR_SUPERVISOR_NETWORK=" + m_workerNetwork.toUtf8() + "\"]\n"
                   "[engine]\n"
                   "runtime = \"runc\"\n");
        file.close();
        qputenv("CONTAINERS_CONF", QFile::encodeName(conf));

        // The base the Dockerfile builds on: the program's libraries, the docker client and the
        // env the supervisor finds it with, the iptables restores, sleep, ldd and tar it makes
        // its workers' rules image with, with the shell and mkdir its RUN line needs.
        const QStringList tls{u"/usr/lib/x86_64-linux-gnu/libssl.so.3"_s, u"/usr/lib/x86_64-linux-gnu/libcrypto.so.3"_s};
        const QStringList rules{u"/usr/sbin/iptables-restore"_s, u"/usr/sbin/ip6tables-restore"_s, u"/usr/bin/sleep"_s,
                                u"/usr/bin/tar"_s, u"/usr/bin/ldd"_s, u"/bin/bash"_s};
        importRoot(u"base"_s,
                   {.applets = {u"sh"_s, u"mkdir"_s},
                    .programs = QStringList{QStringLiteral(QUILLMAR_SUPERVISOR_PROGRAM), m_docker, u"/usr/bin/env"_s}
                                + existing(tls) + existing(rules),
                    .folders = existing({u"/usr/lib/x86_64-linux-gnu/xtables"_s}),
                    .files = {{u"/etc/nsswitch.conf"_s, "hosts: files\n"}}},
                   kBase, {});
        // The worker: the probe, which registers under its name, answers the prompt it is given
        // and waits, then a sleep that keeps the worker for what is asked of it from inside. Its one way out is the supervisor's egress proxy: the relay's port on the
        // worker's own 127.0.0.1 is tunnelled through the proxy of QUILLMAR_RELAY_PROXY ("tunnel" keeps
        // the probe's connection as descriptors 3 and 4 and connects to the proxy, "inner" asks
        // it for the relay and pipes the two), as the probe's Qt sockets take no proxy for a
        // loopback address.
        importRoot(u"worker"_s,
                   {.applets = {u"sh"_s, u"nc"_s, u"sleep"_s, u"grep"_s, u"printf"_s, u"base64"_s, u"cat"_s},
                    .programs = QStringList{QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE)} + existing(tls),
                    .folders = {},
                    .files = {{u"/start"_s,
                               "port=${QUILLMAR_RELAY_URL##*:}; port=${port%%/*}\n"
                               "nc -ll -p $port -e /bin/sh /tunnel &\n"
                               "hex=$(printf %04X $port)\n"
                               "until grep -q \":$hex [0-9A-F]*:0000 0A\" /proc/net/tcp /proc/net/tcp6; do sleep 0.1; done\n"
                               QUILLMAR_RELAY_WORKER_PROBE " \"register=$QUILLMAR_WORKER_NAME\" prompt \"chat=turn answered\" decision\n"
                               "exec sleep 3600\n"},
                              {u"/tunnel"_s,
                               "exec 3<&0 4>&1\n"
                               "p=${QUILLMAR_RELAY_PROXY#http://}; auth=${p%@*}; at=${p#*@}; at=${at%/}\n"
                               "exec nc ${at%:*} ${at##*:} -e /bin/sh /inner \"$(printf %s \"$auth\" | base64)\"\n"},
                              {u"/inner"_s,
                               "port=${QUILLMAR_RELAY_URL##*:}; port=${port%%/*}\n"
                               "printf 'CONNECT 127.0.0.1:%s HTTP/1.1\\r\\nHost: 127.0.0.1:%s\\r\\nProxy-Authorization: Basic %s\\r\\n\\r\\n' "
                               "$port $port \"$1\"\n"
                               "cr=$(printf '\\r')\n"
                               "while read -r line && [ \"$line\" != \"$cr\" ]; do :; done\n"
                               "cat <&3 &\n"
                               "exec cat >&4\n"}}},
                   workerImage(), {u"ENV QUILLMAR_RELAY_HOLDER_ROLE=supervisor"_s, uR"(CMD ["/bin/sh","/start"])"_s});
        if (HasFatalFailure())
            return;
        m_relay.start();

        // The installed build context: the real Dockerfile beside the built program.
        const QString folder = m_work.filePath(u"context/containers/supervisor"_s);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLMAR_SOURCE_ROOT "/containers/supervisor/Dockerfile"),
                                folder + u"/Dockerfile"_s));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLMAR_SUPERVISOR_PROGRAM), folder + u"/quillmar-supervisor"_s));

        m_hosts.engine = [this] {
            return std::optional(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, m_podman});
        };
        m_hosts.workspacesFolder = m_store.filePath(u"sv"_s);
        m_hosts.buildContext = [this] { return std::optional(m_work.filePath(u"context"_s)); };
        m_hosts.contextVersion = [](QString context) { return runtime::BuildContext::supervisorContextVersion(context); };
        m_hosts.serveEngine = [this](const QString& program, const QStringList& arguments) {
            const std::optional<qint64> pid = SupervisorHostCenter::startDetached(program, arguments);
            if (pid)
                m_services.append(*pid);
            return pid;
        };
        m_hosts.report = [this](const QString& text) { m_reports.append(text); };
    }

    void TearDown() override
    {
        for (const qint64 pid : std::as_const(m_services))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        // The workers' holders go with the workers in their namespaces, then their network.
        if (!m_workerNetwork.isEmpty()) {
            for (const QString& holder : output({u"ps"_s, u"--all"_s, u"--quiet"_s, u"--filter"_s,
                                                 u"label=io.quillmar.supervisor.holds"_s})
                                             .split(u'\n', Qt::SkipEmptyParts))
                (void)podmanSettled({u"rm"_s, u"--force"_s, u"--depend"_s, u"--time"_s, u"1"_s, holder});
            (void)podmanSettled({u"network"_s, u"rm"_s, u"--force"_s, m_workerNetwork});
        }
        if (!m_savedConf.isNull())
            qputenv("CONTAINERS_CONF", m_savedConf);
        PodmanFixture::TearDown();
    }

    static QStringList existing(const QStringList& files)
    {
        QStringList found;
        for (const QString& file : files) {
            if (QFileInfo::exists(file))
                found.append(file);
        }
        return found;
    }

    void importRoot(const QString& name, const sandboxtest::RootFileSystemContents& contents, const QString& image,
                    const QStringList& changes)
    {
        const QString root = m_work.filePath(name + u"-root"_s);
        sandboxtest::buildRootFileSystem(root, contents);
        if (HasFatalFailure())
            return;
        const QString tarball = m_work.filePath(name + u".tar"_s);
        sandboxtest::packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        QStringList arguments{u"import"_s};
        for (const QString& change : changes)
            arguments << u"--change"_s << change;
        arguments << tarball << image;
        const auto [code, error] = podman(arguments, 120000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }

    [[nodiscard]] QString workerImage() const { return u"localhost/"_s + m_run + u"-probe"_s; }

    [[nodiscard]] QString output(const QStringList& arguments) const
    {
        const auto [code, out] = podmanOutput(arguments);
        return code == 0 ? out : QString();
    }
    [[nodiscard]] QString logOf(const QString& container) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_podman, {u"logs"_s, container});
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return QString::fromUtf8(process.readAll());
    }

    SupervisorHostCenter::LocalStart start(const SupervisorHostCenter::Pending& pending)
    {
        // The worker it is handed at its birth (none dials that channel here).
        const std::optional<std::pair<SupervisorWorkerGrant, QString>> handed = SupervisorFamilyMint::mintWorker(
            u"relay-token"_s, pending.agreement.view(), pending.signing.view(), std::nullopt);
        if (!handed)
            return SupervisorHostCenter::HandoverFailure{SupervisorHostCenter::HandoverFailure::Kind::mintFailed, {}};
        return runWithin(m_hosts.startLocalSupervisor(pending, m_relay.url(), u"relay-token"_s, handed->first), kStep);
    }

    // The phone pairs from the printed blob with the supervisor of `pending`.
    void pair(PhonePairing& phone, const SupervisorHostCenter::Pending& pending, const QString& blob)
    {
        const std::optional<networking::PairingQRPayload> payload = networking::SupervisorPairing::read(blob);
        ASSERT_TRUE(payload && payload->relayPairingKey);
        phone.peer().setPeerSigningKey(pending.signingPublicKey());
        const int before = m_relay.openConnections();
        phone.peer().connectRelay(m_relay.url(), *payload->relayPairingKey);
        ASSERT_TRUE(TestRelay::waitFor([&] { return m_relay.openConnections() > before; }, 60000));
        const PairingMessage hello = phone.hello(*payload, false);
        runWithin(phone.peer().sendThroughRelay(Payload::PairingCase{hello}, address(pending)));
        std::optional<PairingMessage::Accept> accept;
        while (!accept) {
            const std::optional<link::Envelope> envelope = phone.nextEnvelope();
            ASSERT_TRUE(envelope) << logOf(pending.containerName).toStdString();
            if (const auto* pairing = envelope->payload.as<Payload::PairingCase>()) {
                const auto* accepted = std::get_if<PairingMessage::Accept>(&pairing->_0.message);
                ASSERT_TRUE(accepted) << "the hello was refused";
                accept = *accepted;
            }
        }
        ASSERT_TRUE(phone.acceptAnswer(hello, *accept, *payload->relayPairingKey));
    }

    static QString address(const SupervisorHostCenter::Pending& pending)
    {
        return pending.deviceID.description().toUpper();
    }

    inline static const QString kBase = u"localhost/quillmar/base:bookworm"_s;
    QString m_docker;
    QByteArray m_savedConf;
    QString m_workerNetwork;
    TestRelay m_relay;
    SupervisorHostCenter m_hosts{process::CommandRunner::live(), SystemClock::shared()};
    QStringList m_reports;
    QList<qint64> m_services;
};

TEST_F(SupervisorImageProgram, TheRealImageStartsAWorkerThroughItsOwnEngineAndIsBuiltAgainOnlyForAnotherContext)
{
    const auto began = std::chrono::steady_clock::now();
    const SupervisorHostCenter::Pending pending =
        SupervisorHostCenter::Pending::make(m_run, u"Supervisor · "_s + m_run, {}, {});
    const SupervisorHostCenter::LocalStart started = start(pending);
    ASSERT_TRUE(std::holds_alternative<QString>(started))
        << std::get<SupervisorHostCenter::HandoverFailure>(started).description().toStdString();
    EXPECT_EQ(m_reports, QStringList{SupervisorHostCenter::kFirstBuildText.toString()});
    ASSERT_EQ(m_services.size(), 1);
    // The image carries the version of the context it was built from.
    const std::optional<QString> version =
        runWithin(runtime::BuildContext::supervisorContextVersion(m_work.filePath(u"context"_s)));
    ASSERT_TRUE(version);
    EXPECT_EQ(output({u"image"_s, u"inspect"_s, u"--format"_s, u"{{index .Config.Labels \"io.quillmar.supervisor-context\"}}"_s,
                      u"quillmar/supervisor"_s})
                  .trimmed(),
              *version);
    // The workspace is at the same path inside, and the engine's socket is given.
    const QString environment =
        output({u"inspect"_s, u"--format"_s, u"{{range .Config.Env}}{{println .}}{{end}}"_s, pending.containerName});
    EXPECT_TRUE(environment.contains(u"QUILLMAR_WORKSPACE_ROOT="_s + m_hosts.workspacesFolder + u'/' + pending.containerName + u'\n'))
        << environment.toStdString();
    EXPECT_TRUE(environment.contains(u"QUILLMAR_DOCKER_SOCKET=/run/quillmar-engine/engine.sock\n"_s));

    PhonePairing phone(SystemClock::shared());
    pair(phone, pending, std::get<QString>(started));
    if (HasFatalFailure())
        return;

    // The phone asks for a worker on the supervisor's box.
    const QString worker = m_run + u"-worker"_s;
    runWithin(phone.peer().sendSealedThroughRelay(Payload::SpawnWorkerHereCase{worker, workerImage(), {}}, *phone.sealer(),
                                                  address(pending)));
    std::optional<WorkerID> listed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        const std::optional<Payload> opened = phone.nextOpened();
        if (!opened)
            continue;
        if (const auto* snapshot = opened->as<Payload::SnapshotCase>()) {
            for (const Worker& held : snapshot->_0.workers) {
                if (held.name == worker)
                    listed = held.id;
            }
        }
    }
    ASSERT_TRUE(listed) << "the adopted worker was never listed to the phone\n" << logOf(pending.containerName).toStdString();
    // One turn: the phone's prompt reaches the worker, whose answer comes back to the phone.
    ChatMessage prompt;
    prompt.id = QUuid::createUuid();
    prompt.conversationID = listed->rawValue();
    prompt.author = ChatMessage::Author::user(phone.id());
    prompt.body = ChatMessage::Body::text(u"what is done?"_s);
    prompt.sentAt = SystemClock::shared().now();
    runWithin(phone.peer().sendSealedThroughRelay(Payload::ChatMessageCase{._0 = prompt}, *phone.sealer(), address(pending)));
    bool answered = false;
    const auto turn = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answered && std::chrono::steady_clock::now() < turn) {
        const std::optional<Payload> opened = phone.nextOpened();
        if (const auto* chat = opened ? opened->as<Payload::ChatMessageCase>() : nullptr) {
            const auto* text = std::get_if<ChatMessage::Body::Text>(&chat->_0.body.value);
            answered = text && text->text == u"turn answered"_s;
        }
    }
    EXPECT_TRUE(answered) << logOf(worker.toLower()).toStdString();
    const QString supervisorLog = logOf(pending.containerName);
    EXPECT_TRUE(supervisorLog.contains(u"started "_s + worker + u" on this box and adopted its channel"_s))
        << supervisorLog.toStdString();
    // The worker's container runs on this computer's engine, with its limits, and registered.
    const QString container = worker.toLower();
    EXPECT_TRUE(logOf(container).contains(u"registered "_s)) << logOf(container).toStdString();
    EXPECT_TRUE(logOf(container).contains(u"prompt what is done?"_s)) << logOf(container).toStdString();
    EXPECT_TRUE(output({u"inspect"_s, u"--format"_s, u"{{.ImageName}}"_s, container}).startsWith(workerImage()));

    // The supervisor restarts on its state: the worker it started before reaches the relay
    // through its proxy again, and a host beyond its grant is refused.
    const auto [restarted, restartError] = podman({u"restart"_s, u"--time"_s, u"10"_s, pending.containerName}, 120000);
    ASSERT_EQ(restarted, 0) << restartError.toStdString();
    ASSERT_TRUE(TestRelay::waitFor(
        [&] {
            return logOf(pending.containerName)
                .contains(u"the egress proxy for the workers started before listens again on port"_s);
        },
        60000))
        << logOf(pending.containerName).toStdString();
    const QString workerEnvironment =
        output({u"inspect"_s, u"--format"_s, u"{{range .Config.Env}}{{println .}}{{end}}"_s, container});
    const QUrl proxy(workerEnvironment.split(u'\n').filter(u"HTTPS_PROXY="_s).value(0).section(u'=', 1));
    ASSERT_GT(proxy.port(), 0) << workerEnvironment.toStdString();
    const QString credentials = QString::fromLatin1((proxy.userName() + u':' + proxy.password()).toUtf8().toBase64());
    const auto tunnel = [&](const QString& target) -> QString {
        return u"nc -w 5 "_s + proxy.host() + u' ' + QString::number(proxy.port()) + u" -e /bin/sh -c 'printf \"CONNECT "_s
               + target + u" HTTP/1.1\\r\\nHost: "_s + target + u"\\r\\nProxy-Authorization: Basic "_s + credentials
               + u"\\r\\n\\r\\n\"; read -r line; echo \"$line\" >&2' 2>&1; "_s;
    };
    const auto [probed, seen] = podmanOutput({u"exec"_s, container, u"sh"_s, u"-c"_s,
                                              tunnel(u"127.0.0.1:"_s + QString::number(m_relay.url().port()))
                                                  + tunnel(u"example.org:443"_s)});
    EXPECT_EQ(probed, 0);
    EXPECT_EQ(seen, u"HTTP/1.1 200 Connection Established\r\nHTTP/1.1 403 Forbidden\r\n"_s)
        << logOf(pending.containerName).toStdString();

    // The stop removes the container and ends its engine.
    EXPECT_EQ(runWithin(m_hosts.stopLocalSupervisor(pending.containerName), kStep), SupervisorHostCenter::LocalStop::stopped);
    EXPECT_TRUE(waitForProcessEnd(m_services.first(), QDeadlineTimer(60000)));

    // The same context again: nothing is built; a changed one: the image is built again.
    m_reports.clear();
    const SupervisorHostCenter::Pending again =
        SupervisorHostCenter::Pending::make(m_run + u"-b"_s, u"Supervisor"_s, {}, {});
    ASSERT_TRUE(std::holds_alternative<QString>(start(again)));
    EXPECT_EQ(m_reports, QStringList());
    EXPECT_EQ(runWithin(m_hosts.stopLocalSupervisor(again.containerName), kStep), SupervisorHostCenter::LocalStop::stopped);
    {
        QFile dockerfile(m_work.filePath(u"context/containers/supervisor/Dockerfile"_s));
        ASSERT_TRUE(dockerfile.open(QIODevice::Append));
        dockerfile.write("# another program\n");
    }
    ASSERT_TRUE(std::holds_alternative<QString>(start(again)));
    EXPECT_EQ(m_reports, QStringList{SupervisorHostCenter::kRebuildText.toString()});
    EXPECT_EQ(runWithin(m_hosts.stopLocalSupervisor(again.containerName), kStep), SupervisorHostCenter::LocalStop::stopped);

    std::cout << "[ took ] "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
              << " s\n";
}

} // namespace
} // namespace quillmar::tests
