// The supervisor host centre starting a supervisor under real Podman: a test image named as the
// supervisor's, imported from busybox, whose entry script prints log lines and then the pairing
// blob, or never prints it. Skipped without Podman or busybox.

#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/HubSupervisors.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "protocol/Crypto/SecureRandom.h"
#include "protocol/WorkerChannel/RelayIdentity.h"

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"

#include "QuillmarCompanion/Runtime/tests/SupervisorTestImage.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "StartupFixture.h"
#include "TaskWait.h"
#include "support/SupervisedHubFakes.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class SupervisorHostPodmanTest : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The engine's program as the runtime names it; the store is this test's own.
        m_hosts.engine = [this] {
            sandbox::ContainerEngineStatus status;
            status.engine = sandbox::ContainerEngine::docker;
            status.executablePath = m_podman;
            return std::optional(status);
        };
        m_hosts.workspacesFolder = m_work.filePath(u"supervisors"_s);
        // The manual clock moves a second each second, or faster where a test says so.
        QObject::connect(&m_tick, &QTimer::timeout, [this] { m_clock.advanceSeconds(1); });
        m_tick.start(1000);
    }

    // The supervisor image of this test's store, whose entry runs `script` under sh.
    void importSupervisor(const QByteArray& script, const std::optional<QString>& contextVersion = std::nullopt)
    {
        const std::optional<QString> refused = quillmar::tests::importTestSupervisor(
            m_podman, m_work.path(), script, m_blob, QStringLiteral("localhost/quillmar/supervisor"), contextVersion);
        ASSERT_FALSE(refused) << refused->toStdString();
    }

    SupervisorHostCenter::Pending pending() const
    {
        // The run's prefix in the name, so the fixture's clean-up finds the container.
        return SupervisorHostCenter::Pending::make(m_run, u"Supervisor · "_s + m_run, {}, {});
    }

    bool containerExists(const QString& name) const
    {
        const auto [code, out] = podmanOutput({u"ps"_s, u"--all"_s, u"--quiet"_s, u"--filter"_s, u"name=^"_s + name + u'$'});
        return code == 0 && !out.trimmed().isEmpty();
    }

    const QString m_blob = quillmar::tests::testSupervisorBlob();
    ManualClock m_clock;
    QTimer m_tick;
    SupervisorHostCenter m_hosts{process::CommandRunner::live(), m_clock};
    const QUrl m_relay{u"wss://relay.example/"_s};
};

TEST_F(SupervisorHostPodmanTest, AStartedSupervisorsBlobIsReadAndKept)
{
    // The identity reaches the container as its variable, and the script says only that.
    importSupervisor("echo starting\necho relay $QUILLMAR_RELAY_URL\n"
                     "test -n \"$QUILLMAR_SUPERVISOR_IDENTITY\" && echo identity given\n"
                     "echo workspace $QUILLMAR_WORKSPACE_ROOT\nsleep 1\ncat /blob\n"
                     "trap 'exit 0' TERM\nwhile true; do sleep 1; done\n");
    const SupervisorHostCenter::Pending supervisor = pending();
    const SupervisorHostCenter::LocalStart started =
        runWithin(m_hosts.startLocalSupervisor(supervisor, m_relay, u"relay-token"_s, {}), std::chrono::seconds(120));
    ASSERT_TRUE(std::holds_alternative<QString>(started))
        << std::get<SupervisorHostCenter::HandoverFailure>(started).description().toStdString();
    EXPECT_EQ(std::get<QString>(started), m_blob);
    EXPECT_EQ(m_hosts.blob(), m_blob);
    EXPECT_EQ(m_hosts.pairingBlobContainer(), supervisor.containerName);
    EXPECT_TRUE(containerExists(supervisor.containerName));

    EXPECT_EQ(runWithin(m_hosts.stopLocalSupervisor(supervisor.containerName), std::chrono::seconds(120)),
              SupervisorHostCenter::LocalStop::stopped);
    EXPECT_EQ(m_hosts.blob(), std::nullopt);
    EXPECT_FALSE(containerExists(supervisor.containerName));
    EXPECT_EQ(runWithin(m_hosts.stopLocalSupervisor(supervisor.containerName), std::chrono::seconds(120)),
              SupervisorHostCenter::LocalStop::absent);
}

TEST_F(SupervisorHostPodmanTest, ASupervisorThatNeverPrintsItsBlobIsRemovedWithItsLastLines)
{
    importSupervisor("for i in 1 2 3 4 5 6 7 8 9 10; do echo line $i; done\n"
                     "trap 'exit 0' TERM\nwhile true; do sleep 1; done\n");
    // The 30 seconds of the wait pass in well under two.
    m_tick.setInterval(50);
    const SupervisorHostCenter::Pending supervisor = pending();
    const SupervisorHostCenter::LocalStart started =
        runWithin(m_hosts.startLocalSupervisor(supervisor, m_relay, u"relay-token"_s, {}), std::chrono::seconds(180));
    ASSERT_TRUE(std::holds_alternative<SupervisorHostCenter::HandoverFailure>(started));
    const SupervisorHostCenter::HandoverFailure failure = std::get<SupervisorHostCenter::HandoverFailure>(started);
    EXPECT_EQ(failure.kind, SupervisorHostCenter::HandoverFailure::Kind::noPairingBlob);
    EXPECT_EQ(failure.detail, u"line 5\nline 6\nline 7\nline 8\nline 9\nline 10"_s);
    EXPECT_FALSE(containerExists(supervisor.containerName));
    EXPECT_EQ(m_hosts.blob(), std::nullopt);
}

// Through the hub: the started supervisor holds the worker's new relay identity, becomes a
// paired device of this computer and is listed; once its only worker goes it is stopped.
TEST_F(SupervisorHostPodmanTest, ASupervisorOnThisComputerBecomesAPairedDeviceAndStopsWithItsOnlyWorker)
{
    const networking::CompanionIdentity identity =
        networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                          crypto::SecureRandom::bytes(32), u"Desk"_s);
    const auto pairing = std::make_shared<tests::IdentifiedPairing>(identity, m_relay, u"relay-token-0123456789"_s);
    const auto peers = std::make_shared<tests::KnownPeers>(identity.machineID);
    runtime::tests::StartupFixture fixture;
    fixture.adjustEnvironment = [&](Environment& environment) {
        environment.pairing = pairing;
        environment.peerTrust = peers;
    };
    std::unique_ptr<CompanionRuntime> hub = fixture.composeStartup();
    ASSERT_TRUE(runtime::tests::StartupFixture::startAndSettle(*hub));
    runWithin(hub->gateways().startIngestGateway());
    const auto supervisors = std::dynamic_pointer_cast<HubSupervisors>(hub->supervisors().ports().supervisors.shared());
    ASSERT_TRUE(supervisors && supervisors->center());
    // The stand-in is labelled as built from the context the hub finds, so it is run as it is.
    const std::optional<QString> context = supervisors->supervisorBuildContext();
    ASSERT_TRUE(context);
    const std::optional<QString> version = runWithin(BuildContext::supervisorContextVersion(*context));
    ASSERT_TRUE(version);
    importSupervisor("echo starting\ncat /blob\ntrap 'exit 0' TERM\nwhile true; do sleep 1; done\n", version);
    hub->supervisorHosts()->engine = m_hosts.engine;
    hub->supervisorHosts()->workspacesFolder = m_hosts.workspacesFolder;

    const SupervisedStart started =
        runWithin(supervisors->startSupervisorOnThisMac(m_run), std::chrono::seconds(120));
    ASSERT_TRUE(std::holds_alternative<SpawnIdentity>(started))
        << std::get<HandoverFailure>(started).description.toStdString();
    EXPECT_TRUE(std::get<SpawnIdentity>(started).environment.contains(RelayEnv::identity.toString()));
    ASSERT_EQ(peers->added.size(), 1);
    EXPECT_EQ(peers->added.first().name, u"Supervisor · "_s + m_run);
    ASSERT_EQ(hub->supervisedWorkers().size(), 1);
    const SupervisedWorker held = hub->supervisedWorkers().first();
    EXPECT_EQ(held.name, m_run);
    EXPECT_EQ(held.supervision.deviceID, peers->added.first().deviceID.rawValue());
    EXPECT_EQ(held.supervision.containerName, SupervisorHostCenter::containerName(m_run));
    EXPECT_EQ(hub->supervisorHosts()->blob(), m_blob);
    EXPECT_TRUE(containerExists(held.supervision.containerName));

    EXPECT_EQ(runWithin(supervisors->stopOrphanedSupervisor(m_run), std::chrono::seconds(120)),
              SupervisorStopOutcome::stopped(held.supervision.containerName));
    EXPECT_FALSE(containerExists(held.supervision.containerName));
    EXPECT_TRUE(hub->supervisedWorkers().isEmpty());
    EXPECT_EQ(hub->supervisorHosts()->blob(), std::nullopt);
    // No container of that name any more: a second removal finds it elsewhere or nowhere.
    EXPECT_EQ(runWithin(supervisors->stopOrphanedSupervisor(m_run)), SupervisorStopOutcome::none());
}

} // namespace
} // namespace quillmar::runtime
