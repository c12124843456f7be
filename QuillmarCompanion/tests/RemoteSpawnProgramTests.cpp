// The real program with --headless --pair under the private keyring and a paired phone on the
// local WebSocket link: the phone's sealed request for a worker on an SSH server whose user
// ssh would read as an option starts nothing and comes back as one failed-task event naming
// the request's cleaned name; and the whole road to a loopback SSH host whose docker is the
// real CLI over Podman: the worker image built there, the container registering through the
// reverse tunnel, the phone seeing its boot and then the worker, a host gone giving the
// failure report, the stores holding the worker with no staged key left, and the next start
// listing it ended, cut off by the stop; and a new
// Hetzner box and a new doorless AWS box from the phone's requests, each that SSH host on port
// 22 of the address the provider's fake reports, without Docker until the box's apt installs
// it from the user data: its worker registering (at AWS, with relay workers on, over the
// relay), the AWS door opened to this computer's /32 and sealed, the box terminated at the
// fake when the phone deletes the worker, and no door left open in the settings.

#include "PairingLaunch.h"
#include "RemoteHostProgram.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Foundation/Clock.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarCompanion/Runtime/tests/PodmanSshHost.h"
#include "adapters/Cloud/tests/EC2Fake.h"
#include "adapters/Cloud/tests/EnginelessBox.h"
#include "adapters/Cloud/tests/HetznerFake.h"
#include "models/Foundation/UserDefaults.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "PrivateKeyring.h"
#include "PrivateNetwork.h"
#include "TestRelay.h"
#include "SeededWorkers.h"

#include <QDirIterator>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <functional>

#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::runOwned;

class RemoteSpawnProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    // The first finished-task event that reached the phone, within `limit` payloads.
    std::optional<WorkerEvent> finishedTask(PhonePairing& phone, int limit = 200)
    {
        for (int n = 0; n < limit; ++n) {
            const std::optional<Payload> payload = phone.nextOpened();
            if (!payload)
                return std::nullopt;
            if (const auto* event = payload->as<Payload::EventCase>()) {
                if (std::holds_alternative<WorkerEventKind::FinishedTask>(event->_0.kind.value))
                    return event->_0;
            }
        }
        return std::nullopt;
    }

    ProgramHome home;
};

TEST_F(RemoteSpawnProgram, aRemoteRequestWhoseUserSSHWouldReadAsAnOptionIsReportedAndRunsNothing)
{
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    const QString marker = home.path(QStringLiteral("touched"));
    Payload::SpawnRemoteWorkerCase spawn{
        .server = RemoteServerConfig{.host = QStringLiteral("127.0.0.1"),
                                     .port = 22,
                                     .user = QStringLiteral("-oProxyCommand=touch ") + marker,
                                     .privateKey = QStringLiteral("not a key")},
        .recipe = *RecipeCatalog::recipe(u"general"),
        .name = QStringLiteral("No\u001bva\n"),
        .credentials = std::nullopt,
        .mcpServers = {},
        .skills = {}};
    runOwned(phone.peer().send(phone.sealer()->seal(spawn), phone.sealer()->suite()), kRemoteSpawnSendWait);

    const std::optional<WorkerEvent> report = finishedTask(phone);
    ASSERT_TRUE(report) << running.program->errors().toStdString();
    const auto& finished = std::get<WorkerEventKind::FinishedTask>(report->kind.value);
    EXPECT_FALSE(finished.success);
    ASSERT_TRUE(finished.summary);
    EXPECT_TRUE(finished.summary->startsWith(QStringLiteral("Couldn\u2019t provision \u201cNova\u201d. ")))
        << finished.summary->toStdString();
    EXPECT_EQ(report->taskID, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(marker));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
}

TEST_F(RemoteHostProgram, aPhonesRemoteWorkerBootsOnTheHostRegistersAndIsListedEndedAfterTheProgramsStopWithNoKeyLeft)
{
    ASSERT_TRUE(m_temporary.isValid());
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    PairingRun running = launchWithPairingLink(startRemoteHostProgram());
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    m_name = m_run + QStringLiteral("-nova");
    runOwned(phone.peer().send(phone.sealer()->seal(spawnOnTheHost(m_name, m_sshd->port())), phone.sealer()->suite()),
             kRemoteSpawnSendWait);

    // Its boot progress, then the worker in a snapshot: an image built on the host and a box
    // started there, which on a loaded 2-core machine took longer than 45 s, and beside three
    // other Podman builds longer than 90 s.
    const RemoteWorkerWait started = waitForRemoteWorker(phone, m_name, std::chrono::seconds(150));
    ASSERT_TRUE(started.listed) << "the worker never reached the phone; " << remoteWorkerTrail(started, *running.program);
    const QStringList& stages = started.stages;
    ASSERT_FALSE(stages.isEmpty()) << "no boot progress reached the phone";
    // The image is built on the host from this tree's build context.
    EXPECT_EQ(stages.first(), QStringLiteral("contacting")) << stages.join(u' ').toStdString();
    EXPECT_TRUE(stages.contains(QStringLiteral("buildingImage"))) << stages.join(u' ').toStdString();

    // The host gone: the second request is the failure report.
    const QString second = m_run + QStringLiteral("-vega");
    const Payload::SpawnRemoteWorkerCase secondRequest = spawnOnTheHost(second, m_sshd->port());
    m_sshd.reset();
    runOwned(phone.peer().send(phone.sealer()->seal(secondRequest), phone.sealer()->suite()), kRemoteSpawnSendWait);
    const std::optional<WorkerEvent> report = remoteHostFinishedTask(phone, std::chrono::seconds(120));
    ASSERT_TRUE(report) << running.program->errors().toStdString();
    const auto& finished = std::get<WorkerEventKind::FinishedTask>(report->kind.value);
    EXPECT_FALSE(finished.success);
    EXPECT_TRUE(finished.summary && finished.summary->startsWith(u"Couldn\u2019t provision \u201c" + second + u"\u201d. "))
        << finished.summary.value_or(QString()).toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();

    expectStoresReopen(home);
    QStringList names;
    std::optional<WorkerStatus> statusAtTheStop;
    for (const Worker& worker : storedWorkers(home)) {
        names.append(worker.name);
        if (worker.name == m_name)
            statusAtTheStop = worker.status;
    }
    EXPECT_TRUE(names.contains(m_name)) << names.join(u", ").toStdString();
    EXPECT_FALSE(names.contains(second)) << names.join(u", ").toStdString();

    // The stop ended the worker's session at the gateway and closed its tunnel: the next
    // start lists it ended, not as one still running there.
    EXPECT_NE(statusAtTheStop, WorkerStatus::offline);
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
        const std::unique_ptr<Program> again =
            startUnderPrivateHome(environment, {QStringLiteral(QUILLMAR_COMPANION_PROGRAM), QStringLiteral("--headless")});
        ASSERT_TRUE(again->waitForLine(kReady, milliseconds(60000))) << again->errors().toStdString();
        QString log;
        const auto recoveredBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!log.contains(u"restart: 1 worker(s) ended with the last run") && std::chrono::steady_clock::now() < recoveredBy) {
            (void)again->waitForLine(kStopped, milliseconds(100));
            log += again->errors();
        }
        EXPECT_TRUE(log.contains(u"restart: 1 worker(s) ended with the last run")) << log.toStdString();
        again->signal(SIGTERM);
        EXPECT_EQ(again->waitForExit(milliseconds(20000)), 0) << again->errors().toStdString();
    }
    std::optional<WorkerStatus> statusAfterTheStart;
    for (const Worker& worker : storedWorkers(home)) {
        if (worker.name == m_name)
            statusAfterTheStart = worker.status;
    }
    EXPECT_EQ(statusAfterTheStart, WorkerStatus::offline);

    QStringList keys;
    for (QDirIterator found(temporary(), {QStringLiteral("*.key")}, QDir::Files, QDirIterator::Subdirectories); found.hasNext();)
        keys.append(found.next());
    EXPECT_TRUE(keys.isEmpty()) << keys.join(u", ").toStdString();
}

// A cloud box: the Podman SSH host answering on port 22 of the address the provider's fake
// reports, for the login the provider's boxes have, with no docker until its cloud-init has
// run the user data the provider was given (the box's own apt installing "docker.io"). The
// test, its fakes, the program, the box and the box's Podman all run in a network namespace of
// the test's own, so nothing listens outside it and the worker's container reaches the tunnel
// the program opened.
class CloudBoxProgram : public RemoteHostProgram {
protected:
    static constexpr const char* kBoxAddress = "127.0.0.2";

    void SetUp() override
    {
        // The calling thread's namespace, which every child started from it shares; the
        // tests after this one get the thread's own back.
        if (const std::optional<std::string> unavailable = m_network.enter())
            GTEST_SKIP() << *unavailable;
        ASSERT_TRUE(m_boxFolder.isValid());
        if (const std::optional<QString> unavailable = quillmar::testing::EnginelessBox::unavailable())
            GTEST_SKIP() << unavailable->toStdString();
        // A box without an engine: its docker is the one apt installs from its user data's
        // packages, which hands every command to the test's docker CLI over Podman.
        const QString docker = QStandardPaths::findExecutable(QStringLiteral("docker"));
        quillmar::testing::EnginelessBox::build(
            box(), m_boxLogin, m_hostFolder.filePath(QStringLiteral("home")),
            QByteArrayLiteral("#!/bin/sh\nexec ") + QFile::encodeName(docker) + QByteArrayLiteral(" \"$@\"\n"));
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QDir().mkpath(m_boxFolder.filePath(QStringLiteral("programs"))));
        quillmar::testing::EnginelessBox::writeCloudInit(m_boxFolder.filePath(QStringLiteral("programs/cloud-init")), box());
        // The rest of the box's programs: this machine's, less its container engines.
        const QString machine = m_boxFolder.filePath(QStringLiteral("system"));
        ASSERT_TRUE(QDir().mkpath(machine));
        for (const char* folder : {"/usr/local/bin", "/usr/bin"}) {
            for (const QFileInfo& program : QDir(QLatin1String(folder)).entryInfoList(QDir::Files | QDir::System)) {
                if (program.fileName() != u"docker" && program.fileName() != u"podman")
                    (void)QFile::link(program.filePath(), machine + u'/' + program.fileName());
            }
        }
        QFile system(QStringLiteral("/etc/passwd"));
        ASSERT_TRUE(system.open(QIODevice::ReadOnly));
        QFile passwd(m_boxFolder.filePath(QStringLiteral("passwd")));
        ASSERT_TRUE(passwd.open(QIODevice::WriteOnly));
        passwd.write(system.readAll());
        passwd.write(QStringLiteral("%1:x:%2:%3::%4:/bin/bash\n")
                         .arg(m_boxLogin)
                         .arg(::getuid())
                         .arg(::getgid())
                         .arg(m_hostFolder.filePath(QStringLiteral("home")))
                         .toUtf8());
        passwd.close();
        RemoteHostProgram::SetUp();
    }

    void TearDown() override
    {
        RemoteHostProgram::TearDown();
        // What the program kept in the keyring for the box.
        for (const char* name : {"HCLOUD_TOKEN", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"})
            (void)quillmar::tests::runTask(keychain::deleteItem(networking::CompanionIdentityStore::service,
                                                                QStringLiteral("quillmar.byok.") + QLatin1String(name)));
        if (!m_network.leave())
            ADD_FAILURE() << "the thread's own network namespace could not be restored: " << std::strerror(errno);
    }

    void adjustHostOptions(quillmar::tests::LoopbackSshd::Options& options) override
    {
        options.listenAddress = QString::fromLatin1(kBoxAddress);
        options.port = 22;
        options.user = m_boxLogin;
        options.passwdFile = m_boxFolder.filePath(QStringLiteral("passwd"));
        options.pathPrefix = m_boxFolder.filePath(QStringLiteral("programs")) + u':' + box() + QStringLiteral("/usr/bin");
        options.basePath = m_boxFolder.filePath(QStringLiteral("system"));
    }

    [[nodiscard]] QString box() const { return m_boxFolder.filePath(QStringLiteral("box")); }

    // Docker came from the box's apt, and no downloaded script ran.
    void expectDockerFromTheBoxsApt()
    {
        const QString output = readBoxFile(m_hostFolder.filePath(QStringLiteral("home/cloud-init-output.log")));
        EXPECT_TRUE(readBoxFile(box() + QStringLiteral("/var/lib/dpkg/status"))
                        .contains(u"Package: docker.io\nStatus: install ok installed\n"))
            << output.toStdString();
        const QString commands = readBoxFile(m_hostFolder.filePath(QStringLiteral("home/runcmd.log")));
        EXPECT_TRUE(commands.contains(u"usermod -aG docker " + m_boxLogin + u'\n')) << commands.toStdString();
        EXPECT_FALSE(commands.contains(u"curl")) << commands.toStdString();
    }

    static QString readBoxFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Lets a new box's key in: the key the program generated reaches the box in the user
    // data the provider was given, which the box's cloud-init reads before the key works.
    void authorizeBoxKeys(const QStringList& userData)
    {
        static const QRegularExpression publicKey(QStringLiteral("ssh-ed25519 [A-Za-z0-9+/=]+"));
        for (const QString& data : userData) {
            const QRegularExpressionMatch found = publicKey.match(data);
            if (!found.hasMatch() || m_authorized.contains(found.captured()))
                continue;
            QFile given(m_hostFolder.filePath(QStringLiteral("home/user-data")));
            ASSERT_TRUE(given.open(QIODevice::WriteOnly | QIODevice::Truncate));
            given.write(data.toUtf8());
            given.close();
            m_sshd->authorize(found.captured());
            m_authorized.append(found.captured());
        }
    }

    // Sends the creation and waits for its worker in a snapshot, letting the box's key in as
    // soon as the provider has the box.
    std::optional<WorkerID> createAndWaitForWorker(PhonePairing& phone, Program& program,
                                                   const CloudServerRequest& request,
                                                   const std::function<QStringList()>& userData)
    {
        const Payload::CreateCloudServerCase create{.request = request,
                                                    .recipe = *RecipeCatalog::recipe(u"general"),
                                                    .name = m_name,
                                                    .credentials = std::nullopt,
                                                    .mcpServers = {},
                                                    .skills = {}};
        runOwned(phone.peer().send(phone.sealer()->seal(create), phone.sealer()->suite()), kRemoteSpawnSendWait);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            authorizeBoxKeys(userData());
            const std::optional<Payload> payload = phone.nextOpened();
            if (!payload)
                continue;
            if (const auto* snapshot = payload->as<Payload::SnapshotCase>()) {
                for (const Worker& listed : snapshot->_0.workers)
                    if (listed.name == m_name)
                        return listed.id;
            } else if (const auto* event = payload->as<Payload::EventCase>()) {
                const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event->_0.kind.value);
                if (finished && !finished->success) {
                    ADD_FAILURE() << finished->summary.value_or(QString()).toStdString() << "; the box's cloud-init said "
                                  << readBoxFile(m_hostFolder.filePath(QStringLiteral("home/cloud-init-output.log")))
                                         .toStdString();
                    return std::nullopt;
                }
            }
        }
        const auto [code, logs] = podmanOutput({QStringLiteral("logs"), m_name});
        ADD_FAILURE() << "the worker never reached the phone; the program said " << program.errors().toStdString()
                      << "; the container said " << logs.toStdString();
        return std::nullopt;
    }

    // After SIGTERM: no door left open in the settings, and no key file behind.
    void expectNoDoorOpenAndNoKeyLeft()
    {
        EXPECT_EQ(UserDefaults(home.defaultsFile()).stringList(QStringLiteral("companion.openCloudBoxDoors")),
                  QStringList());
        QStringList keys;
        for (QDirIterator found(temporary(), {QStringLiteral("*.key"), QStringLiteral("*.pub")}, QDir::Files,
                                QDirIterator::Subdirectories);
             found.hasNext();)
            keys.append(found.next());
        EXPECT_TRUE(keys.isEmpty()) << keys.join(u", ").toStdString();
    }

    // This computer's public address, as the program's lookup finds it: always 198.51.100.7.
    [[nodiscard]] bool startAddressLookup()
    {
        const quint16 port = m_lookup.start();
        m_lookup.script("GET", "/ip", quillmar::testing::ScriptedReply::text(200, "198.51.100.7\n"));
        UserDefaults(home.defaultsFile())
            .setString(QStringLiteral("publicAddressEndpoint"), QStringLiteral("http://127.0.0.1:%1/ip").arg(port));
        return port != 0;
    }

    // The phone deletes the worker; waits (the phone reading on) until `done` holds.
    void deleteFromThePhone(PhonePairing& phone, const WorkerID& worker, const std::function<bool()>& done)
    {
        runOwned(phone.peer().send(phone.sealer()->seal(Payload::DeleteWorkerCase{worker}), phone.sealer()->suite()),
                 kRemoteSpawnSendWait);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            (void)phone.nextOpened();
    }

    QString m_boxLogin = QStringLiteral("quillmar");
    quillmar::testing::ScriptedHttpServer m_lookup;
    QTemporaryDir m_boxFolder;
    QStringList m_authorized;
    quillmar::tests::PrivateNetwork m_network;
};

TEST_F(CloudBoxProgram, aPhonesHetznerBoxRunsItsWorkerAndIsTerminatedWhenThePhoneDeletesIt)
{
    ASSERT_TRUE(m_temporary.isValid());
    quillmar::testing::HetznerFake hetzner;
    hetzner.setLaunchAddress(QString::fromLatin1(kBoxAddress));
    // As Hetzner does, the firewall stays applied for a while after its server is deleted.
    hetzner.holdFirewallsAfterDeletion(2);
    ASSERT_TRUE(startAddressLookup());
    UserDefaults(home.defaultsFile()).setString(QStringLiteral("companion.hetznerAPIBase"), hetzner.url().toString());
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    PairingRun running = launchWithPairingLink(startRemoteHostProgram());
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    // The box comes up at the fake behind a firewall admitting SSH from this computer's /32
    // alone, and its worker registers.
    m_name = m_run + QStringLiteral("-orion");
    const std::optional<WorkerID> worker = createAndWaitForWorker(
        phone, *running.program,
        CloudServerRequest{.providerID = QStringLiteral("hetzner"),
                           .apiToken = QStringLiteral("  ") + quillmar::testing::HetznerFake::kToken.toString()
                                       + QStringLiteral("\n"),
                           .apiSecret = std::nullopt,
                           .sessionToken = std::nullopt,
                           .serverName = std::nullopt,
                           .region = std::nullopt,
                           .size = std::nullopt},
        [&hetzner] {
            QStringList data;
            for (const quillmar::testing::HetznerFake::Server& server : hetzner.servers())
                data.append(server.userData);
            return data;
        });
    ASSERT_TRUE(worker) << hetzner.log().join(u", ").toStdString();
    ASSERT_EQ(hetzner.servers().size(), 1);
    const quillmar::testing::HetznerFake::Server box = hetzner.servers().first();
    ASSERT_EQ(box.firewalls.size(), 1);
    ASSERT_EQ(hetzner.firewalls().size(), 1);
    EXPECT_EQ(hetzner.firewalls().first().sources, QStringList{QStringLiteral("198.51.100.7/32")});

    // Deleting the worker from the phone terminates the box, and nothing of it is left.
    deleteFromThePhone(phone, *worker,
                       [&hetzner] { return hetzner.servers().isEmpty() && hetzner.firewalls().isEmpty(); });
    EXPECT_TRUE(hetzner.servers().isEmpty()) << hetzner.log().join(u", ").toStdString();
    EXPECT_TRUE(hetzner.firewalls().isEmpty()) << hetzner.log().join(u", ").toStdString();
    expectDockerFromTheBoxsApt();
    EXPECT_TRUE(hetzner.log().contains(QStringLiteral("DELETE /v1/servers/") + QString::number(box.id)))
        << hetzner.log().join(u", ").toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    expectNoDoorOpenAndNoKeyLeft();
}

// The same box at AWS, doorless: relay workers on (the worker is minted a relay identity by the
// hub's adoption centre and reaches this computer over the relay alone), the box's own
// security group open to this computer's /32 while the worker starts and sealed once it runs.
class AWSBoxProgram : public CloudBoxProgram {
protected:
    AWSBoxProgram() { m_boxLogin = QStringLiteral("ubuntu"); }
};

TEST_F(AWSBoxProgram, aPhonesDoorlessBoxHasItsDoorSealedOnceItsWorkerRunsAndIsTerminatedWhenThePhoneDeletesIt)
{
    ASSERT_TRUE(m_temporary.isValid());
    quillmar::testing::EC2Fake ec2;
    ec2.addImage({QStringLiteral("ami-1"), QStringLiteral("ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-20240601"),
                  QStringLiteral("2024-06-01T00:00:00.000Z")});
    ec2.setLaunchAddress(QString::fromLatin1(kBoxAddress));
    relay::testing::TestRelay relay;
    ASSERT_NE(relay.start(), 0);
    ASSERT_TRUE(startAddressLookup());
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(QStringLiteral("companion.ec2Endpoint"), ec2.url().toString());
        defaults.setString(QStringLiteral("companion.relayURL"), relay.url().toString());
        defaults.setBool(QStringLiteral("companion.relayWorkers"), true);
        defaults.setBool(QStringLiteral("companion.doorlessCloudBoxes"), true);
    }
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    PairingRun running = launchWithPairingLink(startRemoteHostProgram());
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    m_name = m_run + QStringLiteral("-lyra");
    const std::optional<WorkerID> worker = createAndWaitForWorker(
        phone, *running.program,
        CloudServerRequest{.providerID = QStringLiteral("aws"),
                           .apiToken = quillmar::testing::EC2Fake::kAccessKeyID.toString(),
                           .apiSecret = quillmar::testing::EC2Fake::kSecret.toString(),
                           .sessionToken = std::nullopt,
                           .serverName = std::nullopt,
                           .region = std::nullopt,
                           .size = std::nullopt},
        [&ec2] {
            QStringList data;
            for (const quillmar::testing::EC2Fake::Instance& instance : ec2.instances())
                data.append(QString::fromUtf8(instance.userData));
            return data;
        });
    ASSERT_TRUE(worker) << ec2.actions().join(u", ").toStdString();
    // The worker reached this computer over the relay, not through a tunnel: its channel carried
    // its frames and the adoption centre's answers.
    EXPECT_EQ(relayChannelsAnsweredBothWays(relay).size(), 1) << relay.texts().join(u'\n').left(4000).toStdString();
    expectDockerFromTheBoxsApt();
    ASSERT_EQ(ec2.instances().size(), 1);
    const quillmar::testing::EC2Fake::Instance box = ec2.instances().first();
    ASSERT_EQ(box.groupIDs.size(), 1);
    const QString door = box.groupIDs.first();
    // The door was opened to this computer's /32 alone, and is sealed once the worker runs.
    const QList<quillmar::testing::EC2Fake::Request> requests = ec2.requests();
    const auto opened = std::find_if(requests.cbegin(), requests.cend(), [](const auto& request) {
        return request.action == u"AuthorizeSecurityGroupIngress";
    });
    ASSERT_NE(opened, requests.cend()) << ec2.actions().join(u", ").toStdString();
    EXPECT_EQ(opened->param(u"IpPermissions.1.IpRanges.1.CidrIp"), QStringLiteral("198.51.100.7/32"));
    const auto sealing = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ec2.group(door) && !ec2.group(door)->permissions.isEmpty() && std::chrono::steady_clock::now() < sealing)
        (void)phone.nextOpened();
    ASSERT_TRUE(ec2.group(door));
    EXPECT_TRUE(ec2.group(door)->permissions.isEmpty()) << ec2.actions().join(u", ").toStdString();

    // Deleting the worker from the phone terminates the instance.
    deleteFromThePhone(phone, *worker, [&ec2] { return ec2.instances().first().state == u"terminated"; });
    EXPECT_EQ(ec2.instances().first().state, QStringLiteral("terminated")) << ec2.actions().join(u", ").toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    expectNoDoorOpenAndNoKeyLeft();
}

} // namespace
} // namespace quillmar::companion::tests
