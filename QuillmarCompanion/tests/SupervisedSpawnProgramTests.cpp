// The real program with --headless --pair, relay workers on and the relay at a TestRelay of the
// test's: a paired phone's worker on the loopback SSH host reaches this computer over the relay
// alone, is adopted by the adoption centre and is listed in the phone's snapshot; after a
// restart with "Hand the next cloud worker to a supervisor" on, the phone's next worker is
// handed to a supervisor started in a container on this computer's Podman (a stand-in image
// that prints log lines and then its pairing blob after a delay): the supervisor becomes a
// paired device listed to the phone, the switch is cleared, and the blob never reaches the
// program's log. Skipped with the reason where Podman, the docker CLI, node or sshd are missing.

#include "SupervisedSpawnProgram.h"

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
        ASSERT_EQ(running.program->waitForExit(milliseconds(20000)), 0) << running.program->errors().toStdString();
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
        EXPECT_EQ(running.program->waitForExit(milliseconds(20000)), 0) << running.program->errors().toStdString();
        const QString said = running.program->errors() + running.program->lines().join(u'\n');
        EXPECT_FALSE(said.contains(networking::SupervisorPairing::beginMarker)) << said.toStdString();
        EXPECT_FALSE(said.contains(m_blob.section(u'\n', 1, 1))) << said.toStdString();
    }
    // Only the next worker was supervised.
    EXPECT_FALSE(UserDefaults(home.defaultsFile()).boolValue(kSuperviseNextWorker.toString(), true));
}

} // namespace
} // namespace quillmar::companion::tests
