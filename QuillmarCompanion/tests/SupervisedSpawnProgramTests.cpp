// The real program with --headless --pair, relay workers on and the relay at a TestRelay of the
// test's: a paired phone's worker on the loopback SSH host reaches this computer over the relay
// alone, is adopted by the adoption centre and is listed in the phone's snapshot; after a
// restart with "Hand the next cloud worker to a supervisor" on, the phone's next worker is
// handed to a supervisor started in a container on this computer's Podman (a stand-in image
// that prints log lines and then its pairing blob after a delay): the supervisor becomes a
// paired device listed to the phone, the switch is cleared, and the blob never reaches the
// program's log; a supervisor that never prints its blob leaves nothing behind. Skipped with the
// reason where Podman, the docker CLI, node or sshd are missing.

#include "SupervisedSpawnProgram.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

namespace quillmar::companion::tests {
namespace {

TEST_F(SupervisedSpawnProgram, aRelayWorkerIsAdoptedOverTheRelayAndTheNextIsHandedToASupervisorOnThisComputer)
{
    {
        SCOPED_TRACE("relay workers on: the worker is adopted over the relay");
        PairingRun running = launchWithPairingLink(startRemoteHostProgram());
        const std::unique_ptr<PhonePairing> phone = pairedPhone(running, QStringLiteral("Pocket phone"));
        ASSERT_TRUE(phone);
        m_name = m_run + QStringLiteral("-nova");
        sendSpawn(*phone, m_name);
        const RemoteWorkerWait started = waitForRemoteWorker(*phone, m_name, std::chrono::seconds(120));
        ASSERT_TRUE(started.listed) << "the worker never reached the phone; "
                                    << remoteWorkerTrail(started, *running.program);
        // No tunnel was opened for it: it registered through its relay channel, which this
        // computer answered.
        EXPECT_TRUE(started.stages.contains(QStringLiteral("started"))) << started.stages.join(u' ').toStdString();
        EXPECT_EQ(relayChannelsAnsweredBothWays(m_relay).size(), 1)
            << m_relay.texts().join(u'\n').left(4000).toStdString();
        running.program->signal(SIGTERM);
        ASSERT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    }

    UserDefaults(home.defaultsFile()).setBool(kSuperviseNextWorker.toString(), true);
    const QString supervised = m_run + QStringLiteral("-vega");
    const QString container = QStringLiteral("quillmar-supervisor-") + supervised;
    {
        SCOPED_TRACE("the next worker handed to a supervisor on this computer");
        PairingRun running = launchWithPairingLink(startRemoteHostProgram());
        const std::unique_ptr<PhonePairing> phone = pairedPhone(running, QStringLiteral("Second phone"));
        ASSERT_TRUE(phone);
        sendSpawn(*phone, supervised);
        std::optional<QString> failure;
        const std::optional<SupervisorSummary> summary =
            supervisorListed(*phone, QStringLiteral("Supervisor \u00b7 ") + supervised, std::chrono::seconds(120), failure);
        ASSERT_TRUE(summary) << failure.value_or(QString()).toStdString() << "; the program said "
                             << running.program->errors().toStdString();
        // A paired device of this computer's, usable by the phone, not yet heard from.
        EXPECT_TRUE(summary->isUsable());
        EXPECT_EQ(summary->state, Machine::State::offline);

        // The supervisor runs the supervisor image, and its blob is in its log alone.
        const auto [listed, image] =
            podmanOutput({QStringLiteral("ps"), QStringLiteral("--filter"), u"name=^" + container + u'$',
                          QStringLiteral("--format"), QStringLiteral("{{.Image}}")});
        EXPECT_TRUE(image.contains(u"localhost/quillmar/supervisor:latest")) << image.toStdString();
        const auto [read, logs] = podmanOutput({QStringLiteral("logs"), container});
        EXPECT_TRUE(logs.contains(m_blob)) << logs.toStdString();
        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
        const QString said = running.program->errors() + running.program->lines().join(u'\n');
        EXPECT_FALSE(said.contains(networking::SupervisorPairing::beginMarker)) << said.toStdString();
        EXPECT_FALSE(said.contains(m_blob.section(u'\n', 1, 1))) << said.toStdString();
    }
    // Only the next worker was supervised.
    EXPECT_FALSE(UserDefaults(home.defaultsFile()).boolValue(kSuperviseNextWorker.toString(), true));
}

// A supervisor that never prints its blob: after its 30 s the phone hears why, with the last
// lines of its log made safe to show; its container is gone, no trust record names the worker,
// no supervisor is listed, no worker is started, and the switch stays on for the next try.
TEST_F(SupervisedSpawnProgram, aSupervisorThatNeverPrintsItsBlobStartsNoWorkerAndLeavesNothingBehind)
{
    QByteArray silent;
    for (int line = 1; line <= 10; ++line)
        silent += "echo supervisor line " + QByteArray::number(line) + '\n';
    silent += "echo -e 'colour \\033[31mred\\033[0m'\necho " + QByteArray(400, 'x') + "\n";
    silent += "trap 'exit 0' TERM\nwhile true; do sleep 1; done\n";
    const std::optional<QString> refused = importSupervisor(silent);
    ASSERT_FALSE(refused) << refused->toStdString();
    UserDefaults(home.defaultsFile()).setBool(kSuperviseNextWorker.toString(), true);
    m_name = m_run + QStringLiteral("-orion");
    const QString container = QStringLiteral("quillmar-supervisor-") + m_name;

    PairingRun running = launchWithPairingLink(startRemoteHostProgram());
    const std::unique_ptr<PhonePairing> phone = pairedPhone(running, QStringLiteral("Pocket phone"));
    ASSERT_TRUE(phone);
    sendSpawn(*phone, m_name);
    const std::optional<WorkerEvent> report = remoteHostFinishedTask(*phone, std::chrono::seconds(90));
    ASSERT_TRUE(report) << running.program->errors().toStdString();
    const auto& finished = std::get<WorkerEventKind::FinishedTask>(report->kind.value);
    EXPECT_FALSE(finished.success);
    const QString summary = finished.summary.value_or(QString());
    EXPECT_TRUE(summary.contains(u"The supervisor container started but never printed its pairing blob. Its log "
                                 u"said: supervisor line 7\nsupervisor line 8\nsupervisor line 9\nsupervisor line 10\n"
                                 u"colour [31mred[0m\n"
                                 + QString(300, u'x') + u' ' + m_name + u" was not started."))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains(u'\u001b')) << summary.toStdString();

    const auto [listed, ids] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                             QStringLiteral("--filter"), u"name=^" + container + u'$'});
    EXPECT_EQ(ids.trimmed(), QString()) << "the supervisor's container is left";
    const auto [workers, workerIDs] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                                    QStringLiteral("--filter"), u"name=^" + m_name + u'$'});
    EXPECT_EQ(workerIDs.trimmed(), QString()) << "a worker was started";
    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();

    const keychain::KeychainReadResult records = quillmar::tests::runTask(
        keychain::readItem(networking::CompanionIdentityStore::service, QStringLiteral("companion.workers")));
    ASSERT_TRUE(records.status.isSuccess() || records.status.is(keychain::KeychainCode::entryNotFound))
        << records.status.errorText.toStdString();
    EXPECT_FALSE(QString::fromUtf8(records.data).contains(m_name)) << "a trust record names the worker";
    EXPECT_TRUE(relayChannelsAnsweredBothWays(m_relay).isEmpty());
    EXPECT_TRUE(UserDefaults(home.defaultsFile()).boolValue(kSuperviseNextWorker.toString(), false));
}

} // namespace
} // namespace quillmar::companion::tests
