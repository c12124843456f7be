// The real program with --headless --pair under the private keyring and a paired phone on the
// local WebSocket link: the phone's sealed request for a worker on an SSH server whose user
// ssh would read as an option starts nothing and comes back as one failed-task event naming
// the request's cleaned name; and the whole road to a loopback SSH host whose docker is the
// real CLI over Podman: the worker image built there, the container registering through the
// reverse tunnel, the phone seeing its boot and then the worker, a host gone giving the
// failure report, and the stores holding the worker with no staged key left.

#include "PairingLaunch.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Foundation/Clock.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCompanion/Runtime/tests/PodmanSshHost.h"

#include "PrivateKeyring.h"
#include "SeededWorkers.h"

#include <QDirIterator>

#include <pwd.h>
#include <unistd.h>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

constexpr std::chrono::milliseconds kRemoteSpawnSendWait{10'000};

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
    EXPECT_EQ(running.program->waitForExit(milliseconds(20000)), 0) << running.program->errors().toStdString();
}

// The first finished-task event among the payloads that come within `limit`.
std::optional<WorkerEvent> remoteHostFinishedTask(PhonePairing& phone, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<Payload> payload = phone.nextOpened();
        if (!payload)
            continue;
        if (const auto* event = payload->as<Payload::EventCase>()) {
            if (std::holds_alternative<WorkerEventKind::FinishedTask>(event->_0.kind.value))
                return event->_0;
        }
    }
    return std::nullopt;
}

// The home ssh reads (its known hosts, its configuration) is the account's, never $HOME: the
// program runs in a mount namespace of its own with the private home over the account's.
class RemoteHostProgram : public quillmar::tests::PodmanSshHostTest {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR") || !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_FAIL() << "this test writes into a keyring: run it under scripts/with-keyring";
        const passwd* account = ::getpwuid(::getuid());
        ASSERT_TRUE(account && account->pw_dir);
        m_accountHome = QString::fromLocal8Bit(account->pw_dir);
        if (QProcess::execute(QStringLiteral("unshare"),
                              {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                               QStringLiteral("mount"), QStringLiteral("--bind"), home.path(QStringLiteral("home")),
                               m_accountHome})
            != 0)
            GTEST_SKIP() << "no mount namespace of its own here, so ssh would write the account's known hosts";
        PodmanSshHostTest::SetUp();
    }

    // The reverse tunnels outlive the program, as its workers do: their ssh masters are told
    // to exit through their control sockets.
    void TearDown() override
    {
        for (QDirIterator found(temporary(), {QStringLiteral("*.sock")}, QDir::System | QDir::Files,
                                QDirIterator::Subdirectories);
             found.hasNext();) {
            QProcess exit;
            exit.start(QStringLiteral("/usr/bin/ssh"),
                       {QStringLiteral("-S"), found.next(), QStringLiteral("-O"), QStringLiteral("exit"), QStringLiteral("127.0.0.1")});
            if (!exit.waitForFinished(5000))
                exit.kill();
        }
        PodmanSshHostTest::TearDown();
    }

    // The program with a TMPDIR of its own and the private home over the account's.
    std::unique_ptr<Program> startRemoteHostProgram()
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("TMPDIR"), temporary());
        return std::make_unique<Program>(
            environment,
            QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                        QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                        QStringLiteral("mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\""), QStringLiteral("sh"),
                        home.path(QStringLiteral("home")), m_accountHome, QStringLiteral(QUILLMAR_COMPANION_PROGRAM),
                        QStringLiteral("--headless"), QStringLiteral("--pair")},
            QStringLiteral("unshare"));
    }

    Payload::SpawnRemoteWorkerCase spawnOnTheHost(const QString& name, quint16 port) const
    {
        return Payload::SpawnRemoteWorkerCase{
            .server = RemoteServerConfig{.host = QStringLiteral("127.0.0.1"), .port = port, .user = m_sshd->user(),
                                         .privateKey = hostKeyText()},
            .recipe = *RecipeCatalog::recipe(u"general"),
            .name = name,
            .credentials = std::nullopt,
            .mcpServers = {},
            .skills = {}};
    }

    // Short: ssh's control sockets for the tunnels live under it, within the 108 bytes of a
    // socket's path.
    [[nodiscard]] QString temporary() const { return m_temporary.path(); }

    ProgramHome home;
    QTemporaryDir m_temporary{QStringLiteral("/tmp/qmrh-XXXXXX")};
    QString m_accountHome;
};

TEST_F(RemoteHostProgram, aPhonesRemoteWorkerBootsOnTheHostRegistersAndOutlivesTheProgramWithNoKeyLeft)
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

    // Its boot progress, then the worker in a snapshot.
    QStringList stages;
    bool listed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        const std::optional<Payload> payload = phone.nextOpened();
        if (!payload)
            continue;
        if (const auto* status = payload->as<Payload::RuntimeStatusCase>()) {
            for (const RemoteBootProgress& boot : status->_0.remoteBoots.value_or(QList<RemoteBootProgress>()))
                if (boot.workerName == m_name && (stages.isEmpty() || stages.last() != rawValue(boot.stage)))
                    stages.append(rawValue(boot.stage));
        } else if (const auto* snapshot = payload->as<Payload::SnapshotCase>()) {
            for (const Worker& worker : snapshot->_0.workers)
                listed = listed || worker.name == m_name;
        } else if (const auto* event = payload->as<Payload::EventCase>()) {
            const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event->_0.kind.value);
            ASSERT_FALSE(finished && !finished->success) << finished->summary.value_or(QString()).toStdString();
        }
    }
    if (!listed) {
        const auto [code, logs] = podmanOutput({QStringLiteral("logs"), m_name});
        FAIL() << "the worker never reached the phone; stages " << stages.join(u' ').toStdString() << "; the program said "
               << running.program->errors().toStdString() << "; the container said " << logs.toStdString();
    }
    ASSERT_FALSE(stages.isEmpty()) << "no boot progress reached the phone";
    // The image is built on the host from this tree's build context.
    EXPECT_EQ(stages.first(), QStringLiteral("contacting")) << stages.join(u' ').toStdString();
    EXPECT_TRUE(stages.contains(QStringLiteral("buildingImage"))) << stages.join(u' ').toStdString();

    // The host gone: the second request is the failure report.
    const QString second = m_run + QStringLiteral("-vega");
    const Payload::SpawnRemoteWorkerCase secondRequest = spawnOnTheHost(second, m_sshd->port());
    m_sshd.reset();
    runOwned(phone.peer().send(phone.sealer()->seal(secondRequest), phone.sealer()->suite()), kRemoteSpawnSendWait);
    const std::optional<WorkerEvent> report = remoteHostFinishedTask(phone, std::chrono::seconds(20));
    ASSERT_TRUE(report) << running.program->errors().toStdString();
    const auto& finished = std::get<WorkerEventKind::FinishedTask>(report->kind.value);
    EXPECT_FALSE(finished.success);
    EXPECT_TRUE(finished.summary && finished.summary->startsWith(u"Couldn\u2019t provision \u201c" + second + u"\u201d. "))
        << finished.summary.value_or(QString()).toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(20000)), 0) << running.program->errors().toStdString();

    expectStoresReopen(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const eventstore::EventStore store =
        quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u'/' + eventstore::EventStore::kFileName));
    Machine machine;
    machine.id = identity.identity.machineID;
    machine.name = identity.identity.machineName;
    const std::unique_ptr<registry::WorkerRegistry> registry =
        quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, SystemClock::shared()));
    QStringList names;
    for (const Worker& worker : registry->snapshot().workers)
        names.append(worker.name);
    EXPECT_TRUE(names.contains(m_name)) << names.join(u", ").toStdString();
    EXPECT_FALSE(names.contains(second)) << names.join(u", ").toStdString();

    QStringList keys;
    for (QDirIterator found(temporary(), {QStringLiteral("*.key")}, QDir::Files, QDirIterator::Subdirectories); found.hasNext();)
        keys.append(found.next());
    EXPECT_TRUE(keys.isEmpty()) << keys.join(u", ").toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
