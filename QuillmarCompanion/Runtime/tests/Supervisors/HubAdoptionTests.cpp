// The worker adoption centre over a started hub's own ingest gateway: a relay worker, given the
// identity the centre minted, joins the hub's fleet over a relay on 127.0.0.1, and the decision
// a phone gives through the hub reaches it. The worker's end is the relay worker probe, a real
// child.

#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Moves/AdoptionJournal.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Messages/Payload.h"

#include "PrivateKeyring.h"
#include "StartupFixture.h"
#include "TaskWait.h"
#include "TestRelay.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

using relay::testing::TestRelay;
using quillmar::tests::runWithin;

const QString kWorker = QStringLiteral("relay-box");
const QString kToken = QStringLiteral("relay-token-hub-0123456789");

// A pairing centre that has this computer's identity and nothing else.
class IdentifiedPairing final : public IPairingCentre {
public:
    explicit IdentifiedPairing(networking::CompanionIdentity identity) : m_identity(std::move(identity)) {}
    std::optional<networking::CompanionIdentity> identity() const override { return m_identity; }
    QSet<DeviceID> locallyConnected() const override { return {}; }
    QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID) override { co_return std::nullopt; }
    QCoro::Task<void> relayBroadcast(Payload) override { co_return; }
    void installHooks(PairingHooks) override {}

private:
    networking::CompanionIdentity m_identity;
};

networking::CompanionIdentity someIdentity()
{
    return networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                             crypto::SecureRandom::bytes(32), QStringLiteral("Mac"));
}

class HubAdoptionTest : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const QString& account : {GatewayService::kIngestTokenKey.toString(),
                                       GatewayService::kWorkerIngestTokensKey.toString(),
                                       WorkerTrustStore::kAccount.toString()})
            (void)runWithin(keychain::deleteItem(networking::CompanionIdentityStore::service, account));
        m_relay.start();
        m_fixture = std::make_unique<runtime::tests::StartupFixture>();
    }

    void TearDown() override
    {
        if (m_probe.state() != QProcess::NotRunning) {
            m_probe.kill();
            m_probe.waitForFinished(5000);
        }
        m_center.reset();
        m_hub.reset();
        m_fixture.reset();
    }

    std::optional<Worker> listed(const QString& name) const
    {
        for (const Worker& worker : m_hub->stores().registry()->snapshot().workers)
            if (worker.name == name)
                return worker;
        return std::nullopt;
    }

    // The relay stamps frames by the wall clock, as the centre's must be.
    ManualClock m_clock{Date::fromUnixSeconds(double(QDateTime::currentSecsSinceEpoch()))};
    TestRelay m_relay;
    std::unique_ptr<runtime::tests::StartupFixture> m_fixture;
    std::unique_ptr<CompanionRuntime> m_hub;
    std::unique_ptr<WorkerAdoptionCenter> m_center;
    QProcess m_probe;
    QStringList m_journal;
};

TEST_F(HubAdoptionTest, ARelayWorkerJoinsTheFleetAndHearsThePhonesDecision)
{
    m_hub = m_fixture->composeStartup();
    ASSERT_TRUE(runtime::tests::StartupFixture::startAndSettle(*m_hub));
    runWithin(m_hub->gateways().startIngestGateway());
    ASSERT_TRUE(m_hub->gateways().ingestEndpoint()) << m_hub->statusMessage().value_or(QString()).toStdString();

    // The centre the hub is to own, composed here over the hub's gateway.
    m_center = std::make_unique<WorkerAdoptionCenter>(
        networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                          crypto::SecureRandom::bytes(32), QStringLiteral("Mac")),
        m_clock);
    m_center->bindSessions(&m_hub->gateways());
    m_center->relayURL = [this]() -> std::optional<QUrl> { return m_relay.url(); };
    m_center->journal = [this](WorkerID, QString line, std::optional<QString> detail) -> QCoro::Task<void> {
        m_journal.append(line + u" | " + detail.value_or(QString()));
        co_return;
    };

    const std::optional<SpawnIdentity> spawn = runWithin(m_center->mintSpawnIdentity(kWorker, kToken));
    ASSERT_TRUE(spawn.has_value());
    runWithin(m_center->openChannel(kWorker));

    QProcessEnvironment environment;
    for (auto it = spawn->environment.cbegin(); it != spawn->environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    m_probe.setProcessEnvironment(environment);
    m_probe.start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE),
                  {u"register=" + kWorker, QStringLiteral("event=started:build"), QStringLiteral("approval=Deploy"),
                   QStringLiteral("decision"), QStringLiteral("detach")});
    ASSERT_TRUE(m_probe.waitForStarted(10000));

    // The worker is in the hub's fleet, and its question reached the phones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(kWorker).has_value(); }, 20'000))
        << m_probe.readAllStandardOutput().toStdString() << m_probe.readAllStandardError().toStdString();
    const WorkerID id = listed(kWorker)->id;
    EXPECT_EQ(m_center->channelState(kWorker)->adopted->workerID, id);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_journal.contains(moves::AdoptionJournal::adoptedLine(kWorker) + u" | "); }, 10'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_fixture->broadcaster->approvalRequests.isEmpty(); }, 15'000))
        << m_probe.readAllStandardOutput().toStdString();
    const ApprovalRequest asked = m_fixture->broadcaster->approvalRequests.last();
    EXPECT_EQ(asked.workerID, id);
    EXPECT_EQ(asked.title, QStringLiteral("Deploy"));
    EXPECT_TRUE(m_hub->approvals().pendingApprovalIndex().contains(asked.id));

    // A paired phone decides it through the hub, confirmed on the phone as the hub asks of a
    // request it could not review.
    ApprovalDecision decision;
    decision.requestID = asked.id;
    decision.verdict = ApprovalDecision::Verdict::approve;
    decision.biometricsSatisfied = true;
    const DeviceID phone = DeviceID::random();
    decision.decidedBy = phone;
    decision.decidedAt = m_fixture->clock.now();
    const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
    runWithin(m_hub->handleInbound(Payload::ApprovalDecisionCase{decision}, phone, noReply));

    ASSERT_TRUE(QTest::qWaitFor([&] { return m_probe.state() == QProcess::NotRunning; }, 30'000));
    const QString out = QString::fromUtf8(m_probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(m_probe.readAllStandardError());
    EXPECT_EQ(m_probe.exitCode(), 0) << out.toStdString() << err.toStdString();
    const QStringList transcript = out.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(transcript, (QStringList{u"registered " + id.description(), QStringLiteral("sent event startedTask"),
                                       u"asked " + asked.id.toString(QUuid::WithoutBraces).toUpper(),
                                       QStringLiteral("decision approve"), QStringLiteral("sent detach")}))
        << out.toStdString();
    EXPECT_FALSE(out.contains(kToken) || err.contains(kToken));

    // The detach ends the adoption and the decided request is no longer pending.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_center->channelState(kWorker)->adopted.has_value(); }, 10'000));
    EXPECT_TRUE(m_hub->approvals().pendingApprovalIndex().isEmpty());
}

TEST_F(HubAdoptionTest, TheHubsIngestGatewayStartMakesItsCentreOnceOverTheKeptWorkerRecords)
{
    const networking::CompanionIdentity identity = someIdentity();
    {
        // A worker minted by an earlier run.
        WorkerAdoptionCenter earlier(identity, m_clock);
        earlier.relayURL = [this]() -> std::optional<QUrl> { return m_relay.url(); };
        ASSERT_TRUE(runWithin(earlier.mintSpawnIdentity(kWorker, kToken)).has_value());
    }
    m_fixture->adjustEnvironment = [&](Environment& environment) {
        environment.pairing = std::make_shared<IdentifiedPairing>(identity);
    };
    m_hub = m_fixture->composeStartup();
    const auto adoption =
        std::dynamic_pointer_cast<WorkerAdoptionBinding>(m_hub->gateways().ingressPorts().adoption.shared());
    ASSERT_NE(adoption, nullptr);
    ASSERT_TRUE(runtime::tests::StartupFixture::startAndSettle(*m_hub));
    runWithin(m_hub->gateways().startIngestGateway());

    WorkerAdoptionCenter* const center = adoption->center();
    ASSERT_NE(center, nullptr);
    EXPECT_TRUE(center->trust().worker(kWorker).has_value());
    // Without a relay URL of the pairing centre no channel is opened.
    EXPECT_EQ(center->channelCount(), 0);

    runWithin(adoption->startWorkerAdoption());
    EXPECT_EQ(adoption->center(), center);
}

// The session command `setAuthority` reaches the hub's authority hand-overs over the centre
// its ingest gateway's start made: a target that is no machine id is refused with its sentence.
TEST_F(HubAdoptionTest, TheSessionCommandsHandOverReachesTheHubsCentre)
{
    const networking::CompanionIdentity identity = someIdentity();
    m_fixture->adjustEnvironment = [&](Environment& environment) {
        environment.pairing = std::make_shared<IdentifiedPairing>(identity);
    };
    m_hub = m_fixture->composeStartup();
    ASSERT_TRUE(runtime::tests::StartupFixture::startAndSettle(*m_hub));
    runWithin(m_hub->gateways().startIngestGateway());
    runWithin(m_hub->capabilityHost()->handOverAuthority(WorkSessionID::random(), QStringLiteral(" box.local\n"),
                                                         m_fixture->clock.now()));
    EXPECT_EQ(m_hub->statusMessage().value_or(QString()),
              QStringLiteral("No machine with id box.local is known here \u2014 a handover names a machine this "
                             "authority has already pinned, never an address."));
}

} // namespace
} // namespace quillmar::runtime
