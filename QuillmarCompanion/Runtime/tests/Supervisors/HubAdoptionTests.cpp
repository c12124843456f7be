// The worker adoption centre over a started hub's own ingest gateway: a relay worker, given the
// identity the centre minted, joins the hub's fleet over a relay on 127.0.0.1, and the decision
// a phone gives through the hub reaches it. The worker's end is the relay worker probe, a real
// child.

#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/HubSupervisors.h"
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawnSteps.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Moves/AdoptionJournal.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Sessions/Journal/SessionJournal.h"

#include "PrivateKeyring.h"
#include "support/SupervisedHubFakes.h"
#include "StartupFixture.h"
#include "TaskWait.h"
#include "TestRelay.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

using namespace Qt::StringLiterals;
using relay::testing::TestRelay;
using quillmar::tests::runWithin;

// The same name is given to the centre when it mints and to the probe when it registers, and
// listed() searches the registry for it, so the three have to agree.
const QString kWorker = QStringLiteral("relay-box");
// trustRecord puts this string at the front of the pairing tokens it makes. A search for it in a
// worker's metadata or in the probe's output therefore finds a worker's token as well as the bare
// relay token.
const QString kToken = QStringLiteral("relay-token-hub-0123456789");

using runtime::tests::IdentifiedPairing;
using runtime::tests::KnownPeers;
using runtime::tests::supervisorsOverContext;

// The container name is derived from the machine id, so two supervisions of one machine name the
// same container. The token belongs to the single record: two workers under one supervisor can
// carry different ones, and the summary test relies on that to tell which record was read.
WorkerTrustStore::Worker::Supervision supervisionOf(QUuid machine, QUuid device, Date since, QString token)
{
    WorkerTrustStore::Worker::Supervision supervision;
    supervision.machineID = machine;
    supervision.deviceID = device;
    supervision.containerName = SupervisorHostCenter::containerName(uuidText(machine));
    supervision.since = since;
    supervision.pairingToken = std::move(token);
    return supervision;
}

// Builds a record as a finished mint or supervised start would leave it. The authority is the
// explicit one if given, else the supervising machine, else none. So box-here, supervised by boxC
// but passed this computer's id, counts as held here, and a record with neither argument has no
// authority at all. The channel id is fresh on each call, so two records never share a channel.
WorkerTrustStore::Worker trustRecord(const QString& name, std::optional<WorkerTrustStore::Worker::Supervision> held,
                                     std::optional<QUuid> authority = std::nullopt)
{
    WorkerTrustStore::Worker worker;
    worker.workerName = name;
    worker.channel = u"w-" + lowerCaseUuidText(QUuid::createUuid());
    worker.pairingToken = kToken + u":worker:" + worker.channel;
    worker.agreementKey = QByteArray(32, 'x');
    worker.signingKey = QByteArray(32, 'y');
    // This has to be read before the next line moves from the supervision.
    worker.authorityMachineID = authority ? authority : (held ? std::optional(held->machineID) : std::nullopt);
    worker.supervision = std::move(held);
    return worker;
}

// Keeps the order of the list, so a comparison against it checks the order of the supervised
// workers as well as their names.
QStringList namesOf(const QList<SupervisedWorker>& workers)
{
    QStringList names;
    for (const SupervisedWorker& worker : workers)
        names.append(worker.name);
    return names;
}

// The ids and keys are new on each call. A test that lets two centres or two hubs share kept
// records must hold on to one result and pass it to both, since a second call yields a different
// computer.
networking::CompanionIdentity someIdentity()
{
    return networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                             crypto::SecureRandom::bytes(32), QStringLiteral("Mac"));
}

// Runs a whole hub in this process against a private keyring and a local relay. A test either
// composes the hub itself, or calls composeSupervised to get one that also has a relay URL and a
// list of paired devices it can change while the hub runs.
class HubAdoptionTest : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // A fatal assertion in the base class returns from the base SetUp alone, so without this
        // check the set-up would go on without its keyring.
        if (HasFatalFailure())
            return;
        // The ingest tokens and the worker trust store outlive a hub, since they are kept in the
        // keychain. Removing them first keeps workers recorded by one test out of the next one's
        // centre. An account that has no item yet is fine, hence the dropped result.
        for (const QString& account : {GatewayService::kIngestTokenKey.toString(),
                                       GatewayService::kWorkerIngestTokensKey.toString(),
                                       WorkerTrustStore::kAccount.toString()})
            (void)runWithin(keychain::deleteItem(networking::CompanionIdentityStore::service, account));
        m_relay.start();
        m_fixture = std::make_unique<runtime::tests::StartupFixture>();
    }

    void TearDown() override
    {
        // The child goes first because it talks to the relay and the hub. After it the centre is
        // released before the hub, whose gateways it was bound to by plain pointer, and the hub
        // before the fixture that lent it its clock and broadcaster.
        if (m_probe.state() != QProcess::NotRunning) {
            m_probe.kill();
            // kill() returns before the child has gone, so the wait gives it up to five seconds to
            // end.
            m_probe.waitForFinished(5000);
        }
        m_center.reset();
        m_hub.reset();
        m_fixture.reset();
    }

    // The hub composed over this computer's identity, a relay URL and the paired devices, and
    // its reading of the adoption centre.
    std::shared_ptr<HubSupervisors> composeSupervised(const networking::CompanionIdentity& identity)
    {
        // Kept as a member so that a test can alter the pairing under a running hub, for example
        // by clearing its relay URL. A second call, as after a restart, replaces this double and
        // the peers double, and devices paired in the old one are then forgotten.
        m_pairing = std::make_shared<IdentifiedPairing>(identity, m_relay.url(), kToken);
        m_peers = std::make_shared<KnownPeers>(identity.machineID);
        // Has to be set before composeStartup, which builds the hub from the adjusted environment.
        // The lambda reads the members when it runs, so it hands over the two doubles made just
        // above.
        m_fixture->adjustEnvironment = [this](Environment& environment) {
            environment.pairing = m_pairing;
            environment.peerTrust = m_peers;
        };
        m_hub = m_fixture->composeStartup();
        // The hub exposes its supervisors through a port, and the tests need the concrete class
        // behind it. If the cast fails the hub is not started, and callers see that or a failed
        // start as a null pointer, which they must assert on before going further.
        auto supervisors = std::dynamic_pointer_cast<HubSupervisors>(m_hub->supervisors().ports().supervisors.shared());
        if (!supervisors || !runtime::tests::StartupFixture::startAndSettle(*m_hub))
            return nullptr;
        return supervisors;
    }

    // A listed worker in a session of its own.
    Worker listWorker(const QString& name, const WorkSessionID& session)
    {
        // The session is created before the worker refers to it, so the worker never points at a
        // session the manager does not know.
        const std::shared_ptr<sessions::SessionManager> manager = m_hub->stores().sessions();
        manager->sessionOrCreate(session, name, DeviceID::random(), std::nullopt, {}, m_fixture->clock.now());
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = name;
        worker.setSessionID(session);
        // setWorkers takes the whole list, so the current one is read, extended and written back.
        // Passing just the new worker would drop those listed earlier in the test.
        QList<Worker> workers = m_hub->fleet().directory().workers();
        workers.append(worker);
        m_hub->fleet().directory().setWorkers(workers);
        return worker;
    }

    std::optional<Worker> listed(const QString& name) const
    {
        // Reads the registry in the stores and not the directory that listWorker writes to, and
        // returns the first worker of that name.
        for (const Worker& worker : m_hub->stores().registry()->snapshot().workers)
            if (worker.name == name)
                return worker;
        return std::nullopt;
    }

    // The relay stamps frames by the wall clock, as the centre's must be.
    ManualClock m_clock{Date::fromUnixSeconds(double(QDateTime::currentSecsSinceEpoch()))};
    // Declared ahead of the fixture, the hub and the centre, and so destroyed after them: members
    // go in reverse order, and the relay stays up while those that use it are torn down.
    TestRelay m_relay;
    std::unique_ptr<runtime::tests::StartupFixture> m_fixture;
    std::unique_ptr<CompanionRuntime> m_hub;
    std::unique_ptr<WorkerAdoptionCenter> m_center;
    QProcess m_probe;
    // Filled by the journal hook of the first test's own centre, one entry per line in the form
    // "line | detail". Without a detail the entry still ends in the separator and its spaces.
    QStringList m_journal;
    // This and the peers stay null until composeSupervised runs, so a test that composes the hub
    // directly cannot use them.
    std::shared_ptr<IdentifiedPairing> m_pairing;
    std::shared_ptr<KnownPeers> m_peers;
};

// Follows one worker there and back. The mint yields an environment, the probe started with it
// registers over the relay, and the centre passes that through the hub's gateway into the fleet.
// The approval question comes out at the broadcaster, and the decision put into handleInbound
// travels back to the probe, which then detaches and exits.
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
    // The gateway, the relay URL and the journal hook are put in place before the channel is
    // opened, so that the worker's first message finds them set.
    m_center->bindSessions(&m_hub->gateways());
    m_center->relayURL = [this]() -> std::optional<QUrl> { return m_relay.url(); };
    m_center->journal = [this](WorkerID, QString line, std::optional<QString> detail) -> QCoro::Task<void> {
        m_journal.append(line + u" | " + detail.value_or(QString()));
        co_return;
    };

    // Minting comes before opening: openChannel is given just the name, and the identity behind
    // that name is what the mint creates.
    const std::optional<SpawnIdentity> spawn = runWithin(m_center->mintSpawnIdentity(kWorker, kToken));
    ASSERT_TRUE(spawn.has_value());
    runWithin(m_center->openChannel(kWorker));

    // A default QProcessEnvironment is empty, so the probe does not inherit this process's
    // variables. That shows the spawn identity alone is enough for a worker to dial in.
    QProcessEnvironment environment;
    for (auto it = spawn->environment.cbegin(); it != spawn->environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    m_probe.setProcessEnvironment(environment);
    // The arguments are steps the probe carries out in this order, and the transcript compared at
    // the end has one line for each. It blocks at "decision" until the phone's answer arrives, so
    // the detach cannot overtake it.
    m_probe.start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE),
                  {u"register=" + kWorker, QStringLiteral("event=started:build"), QStringLiteral("approval=Deploy"),
                   QStringLiteral("decision"), QStringLiteral("detach")});
    ASSERT_TRUE(m_probe.waitForStarted(60000));

    // The worker is in the hub's fleet, and its question reached the phones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(kWorker).has_value(); }, 20'000))
        << m_probe.readAllStandardOutput().toStdString() << m_probe.readAllStandardError().toStdString();
    // The worker's id is given out when it joins, so it is read from the registry here and used to
    // check that the centre, the approval request and the probe's own transcript name the same
    // worker.
    const WorkerID id = listed(kWorker)->id;
    EXPECT_EQ(m_center->channelState(kWorker)->adopted->workerID, id);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_journal.contains(moves::AdoptionJournal::adoptedLine(kWorker) + u" | "); }, 60'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_fixture->broadcaster->approvalRequests.isEmpty(); }, 15'000))
        << m_probe.readAllStandardOutput().toStdString();
    // The last broadcast request is the probe's, since no other worker runs in this test. Its id
    // is what ties the decision below to the question.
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
    // The hub runs on the fixture's clock, so the decision is stamped with that one. m_clock
    // belongs to the centre and follows the wall clock at the time the test began.
    decision.decidedAt = m_fixture->clock.now();
    const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
    runWithin(m_hub->handleInbound(Payload::ApprovalDecisionCase{decision}, phone, noReply));

    ASSERT_TRUE(QTest::qWaitFor([&] { return m_probe.state() == QProcess::NotRunning; }, 30'000));
    // A streamed message is evaluated only when its assertion fails, so on the passing path the
    // diagnostics above have not drained the probe's output. This read therefore returns the
    // transcript from its first line.
    const QString out = QString::fromUtf8(m_probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(m_probe.readAllStandardError());
    EXPECT_EQ(m_probe.exitCode(), 0) << out.toStdString() << err.toStdString();
    const QStringList transcript = out.split(u'\n', Qt::SkipEmptyParts);
    // The comparison is exact, so an extra, missing or reordered line fails it. The request id is
    // turned to upper case without braces because that is how the probe prints it.
    EXPECT_EQ(transcript, (QStringList{u"registered " + id.description(), QStringLiteral("sent event startedTask"),
                                       u"asked " + asked.id.toString(QUuid::WithoutBraces).toUpper(),
                                       QStringLiteral("decision approve"), QStringLiteral("sent detach")}))
        << out.toStdString();
    // The transcript and the error output may end up in logs, so the relay token must appear in
    // neither.
    EXPECT_FALSE(out.contains(kToken) || err.contains(kToken));

    // The detach ends the adoption and the decided request is no longer pending.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_center->channelState(kWorker)->adopted.has_value(); }, 10'000));
    EXPECT_TRUE(m_hub->approvals().pendingApprovalIndex().isEmpty());
}

// The inner block destroys the earlier centre before the hub is composed. What the hub's centre
// knows of the worker can then come just from the records in the keychain, which it reads under
// the same identity.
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
        environment.pairing = std::make_shared<IdentifiedPairing>(identity, std::nullopt, kToken);
    };
    m_hub = m_fixture->composeStartup();
    // The binding is reached through the gateway's ingress port before the hub starts. It exists
    // from composition on, while the centre it holds is asked for after the ingest gateway has
    // started.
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
    // A worker's confirmation of a hand-over reaches the hub's hand-overs from the start on.
    EXPECT_TRUE(static_cast<bool>(center->authorityPinned));

    // Starting a second time must keep the same object. A new centre would leave earlier holders
    // of the pointer with a destroyed one and would lose the channels it had open.
    runWithin(adoption->startWorkerAdoption());
    EXPECT_EQ(adoption->center(), center);
}

// The session command `setAuthority` reaches the hub's authority hand-overs over the centre
// its ingest gateway's start made: a target that is no machine id is refused with its sentence.
TEST_F(HubAdoptionTest, TheSessionCommandsHandOverReachesTheHubsCentre)
{
    const networking::CompanionIdentity identity = someIdentity();
    m_fixture->adjustEnvironment = [&](Environment& environment) {
        environment.pairing = std::make_shared<IdentifiedPairing>(identity, std::nullopt, kToken);
    };
    m_hub = m_fixture->composeStartup();
    ASSERT_TRUE(runtime::tests::StartupFixture::startAndSettle(*m_hub));
    runWithin(m_hub->gateways().startIngestGateway());
    // The target arrives with a leading space and a line break, and the sentence below names it
    // without them, so it is trimmed before it is looked up. The session id is random and matches
    // no case, yet the refusal is about the target.
    runWithin(m_hub->capabilityHost()->handOverAuthority(WorkSessionID::random(), QStringLiteral(" box.local\n"),
                                                         m_fixture->clock.now()));
    EXPECT_EQ(m_hub->statusMessage().value_or(QString()),
              QStringLiteral("No machine with id box.local is known here \u2014 a handover names a machine this "
                             "authority has already pinned, never an address."));
}

// The hub's own centre, through the supervisors' port: the minted worker dials in over the
// relay, joins the fleet the phone's snapshot lists, and its adoption line lands in its run.
TEST_F(HubAdoptionTest, AWorkerMintedThroughTheHubIsAdoptedOverTheRelayAndListedForThePhone)
{
    const std::shared_ptr<HubSupervisors> supervisors = composeSupervised(someIdentity());
    ASSERT_NE(supervisors, nullptr);
    runWithin(m_hub->gateways().startIngestGateway());
    ASSERT_TRUE(m_hub->gateways().ingestEndpoint()) << m_hub->statusMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(supervisors->hasWorkerAdoption());

    // The same steps as with a separate centre, but taken through the port the hub's own launch
    // path uses, so no gateway, relay URL or journal has to be bound by hand.
    const std::optional<SpawnIdentity> spawn = runWithin(supervisors->mintSpawnIdentity(kWorker, kToken));
    ASSERT_TRUE(spawn.has_value());
    runWithin(supervisors->openSpawnChannel(kWorker));
    QProcessEnvironment environment;
    for (auto it = spawn->environment.cbegin(); it != spawn->environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    m_probe.setProcessEnvironment(environment);
    // It waits for a decision that never comes, so it stays adopted while the test looks.
    m_probe.start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE),
                  {u"register=" + kWorker, QStringLiteral("event=idle"), QStringLiteral("decision")});
    ASSERT_TRUE(m_probe.waitForStarted(60000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(kWorker).has_value(); }, 20'000))
        << m_probe.readAllStandardOutput().toStdString() << m_probe.readAllStandardError().toStdString();
    // The snapshot asked of the fleet service is checked as well as the registry, because it is
    // the one that carries the supervisor list next to the workers.
    const std::optional<RegistrySnapshot> snapshot = runWithin(m_hub->fleet().currentSnapshot());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(std::any_of(snapshot->workers.cbegin(), snapshot->workers.cend(),
                            [](const Worker& worker) { return worker.name == kWorker; }));
    // No supervised worker: the snapshot carries no supervisor list at all.
    EXPECT_FALSE(snapshot->supervisors.has_value());
}

// An earlier run kept four supervised workers: two under one paired supervisor, one whose
// record names this computer as authority, one under a supervisor whose device is no longer
// paired. Relay workers are off.
TEST_F(HubAdoptionTest, KeptSupervisedWorkersAreListedReconciledAndSummarisedWithRelayWorkersOff)
{
    const networking::CompanionIdentity identity = someIdentity();
    // Two records share boxA and deviceA, which is what lets the test see two workers folded into
    // one supervisor. The other two records get device ids that are never paired.
    const QUuid boxA = QUuid::createUuid(), deviceA = QUuid::createUuid();
    const QUuid boxB = QUuid::createUuid(), boxC = QUuid::createUuid();
    const Date t0 = m_fixture->clock.now();
    {
        WorkerAdoptionCenter earlier(identity, m_clock);
        // load fills this centre's memory, and the persist after it writes the records to the
        // keychain, where the hub's centre finds them. The dates lie ten seconds apart in the
        // order in which the workers are expected to be listed later.
        earlier.trust().load({
            trustRecord(u"box-one"_s, supervisionOf(boxA, deviceA, t0, u"token-one"_s)),
            trustRecord(u"box-two"_s, supervisionOf(boxA, deviceA, t0.addingSeconds(10), u"token-two"_s)),
            trustRecord(u"box-here"_s, supervisionOf(boxC, QUuid::createUuid(), t0.addingSeconds(20), u"token-c"_s),
                        identity.machineID),
            trustRecord(u"box-gone"_s, supervisionOf(boxB, QUuid::createUuid(), t0.addingSeconds(30), u"token-b"_s)),
        });
        ASSERT_TRUE(runWithin(earlier.persistTrustStore()));
    }
    const std::shared_ptr<HubSupervisors> supervisors = composeSupervised(identity);
    ASSERT_NE(supervisors, nullptr);
    // Pairing comes after composeSupervised because that call makes the peers double. With deviceA
    // alone paired, the supervisors on boxB and boxC must stay out of the phone's list.
    m_peers->pair(deviceA, u"Supervisor · one"_s);
    // No centre yet: no list for the phone.
    EXPECT_EQ(runWithin(supervisors->supervisorSummaries()), std::nullopt);

    const std::shared_ptr<sessions::SessionManager> manager = m_hub->stores().sessions();
    ASSERT_NE(manager, nullptr);
    const WorkSessionID one = WorkSessionID::random(), two = WorkSessionID::random(), here = WorkSessionID::random();
    listWorker(u"box-one"_s, one);
    listWorker(u"box-two"_s, two);
    listWorker(u"box-here"_s, here);
    // This session already names the right supervisor, but in lower case, whereas the reconciling
    // step writes upper case. It serves to show that ids are compared as ids and not as text.
    manager->setSessionMetadata(u"authority"_s, lowerCaseUuidText(boxA), two, t0);
    const Date twoUpdated = manager->session(two)->updatedAt;
    // Moves the clock on so that a needless rewrite of the session during the gateway's start
    // would show up as a later update time.
    m_fixture->clock.advanceSeconds(5);

    runWithin(m_hub->gateways().startIngestGateway());
    WorkerAdoptionCenter* const center = supervisors->center();
    ASSERT_NE(center, nullptr);
    EXPECT_EQ(namesOf(m_hub->supervisedWorkers()), (QStringList{u"box-one"_s, u"box-two"_s, u"box-here"_s, u"box-gone"_s}));
    // The session without an authority gets its supervisor's id in upper case, the one that
    // already named it keeps its lower-case text and old update time, and the worker this computer
    // holds gets none.
    EXPECT_EQ(sessionAuthority(*manager->session(one)), uuidText(boxA).toUpper());
    EXPECT_EQ(sessionAuthority(*manager->session(two)), lowerCaseUuidText(boxA));
    EXPECT_EQ(manager->session(two)->updatedAt, twoUpdated);
    EXPECT_EQ(sessionAuthority(*manager->session(here)), std::nullopt);
    EXPECT_EQ(center->channelCount(), 0);

    // One summary for the paired supervisor, from its first supervision; nothing else of the
    // records goes with it.
    std::optional<QList<SupervisorSummary>> summaries = runWithin(supervisors->supervisorSummaries());
    ASSERT_TRUE(summaries.has_value());
    ASSERT_EQ(summaries->size(), 1);
    EXPECT_EQ(summaries->first().id, boxA);
    EXPECT_EQ(summaries->first().name, u"Supervisor · one"_s);
    // Of the two records for this supervisor the one with the earlier date supplies the token:
    // token-one is from t0 and token-two from ten seconds later. With nothing heard yet the
    // supervisor counts as offline.
    EXPECT_EQ(summaries->first().relayToken, u"token-one"_s);
    EXPECT_EQ(summaries->first().kind, SupervisorSummary::Kind::cloud);
    EXPECT_EQ(summaries->first().state, Machine::State::offline);
    EXPECT_EQ(summaries->first().lastSeenAt, std::nullopt);

    // Heard 299 s ago it runs; at 300 s it is offline.
    m_hub->supervisors().noteSupervisorSeen(DeviceID(deviceA));
    const Date heard = m_fixture->clock.now();
    for (const auto& [after, state] : {std::pair{299.0, Machine::State::running}, std::pair{300.0, Machine::State::offline}}) {
        // Advances by the difference to the wanted age and not by the age itself. The first pass
        // moves 299 - 0 = 299 seconds and the second 300 - 299 = 1, which puts the two checks on
        // either side of the five-minute limit.
        m_fixture->clock.advanceSeconds(after - m_fixture->clock.now().secondsSince(heard));
        summaries = runWithin(supervisors->supervisorSummaries());
        ASSERT_TRUE(summaries.has_value() && summaries->size() == 1);
        EXPECT_EQ(summaries->first().state, state) << after;
        EXPECT_EQ(summaries->first().lastSeenAt, heard);
    }

    // The relay switch opens the channel of the worker this computer holds, and closes it.
    runWithin(m_hub->remoteCloud().setRelayWorkers(true));
    // A channel is opened for a worker only where this computer is its authority. Workers held by
    // a supervisor get none even with the switch on, since their channel is the supervisor's to
    // serve.
    EXPECT_TRUE(center->channelState(u"box-here"_s).has_value() && center->channelState(u"box-here"_s)->running);
    EXPECT_FALSE(center->channelState(u"box-one"_s).has_value());
    runWithin(m_hub->remoteCloud().setRelayWorkers(false));
    // Closing stops the channel but keeps its state entry, which is why the state can be read here
    // without testing for it first. The trust records are untouched by the switch, so four workers
    // are still listed.
    EXPECT_FALSE(center->channelState(u"box-here"_s)->running);
    EXPECT_EQ(namesOf(m_hub->supervisedWorkers()).size(), 4);
}

// Checks three things about the list: its order by supervision date, its cap, and the difference
// between no list and an empty one.
TEST_F(HubAdoptionTest, ThePhonesSupervisorListHoldsTheEarliest24PairedSupervisors)
{
    const std::shared_ptr<HubSupervisors> supervisors = composeSupervised(someIdentity());
    ASSERT_NE(supervisors, nullptr);
    runWithin(m_hub->gateways().startIngestGateway());
    WorkerAdoptionCenter* const center = supervisors->center();
    ASSERT_NE(center, nullptr);
    // No supervised worker: no list at all.
    EXPECT_EQ(runWithin(supervisors->supervisorSummaries()), std::nullopt);

    const Date t0 = m_fixture->clock.now();
    QList<QUuid> machines;
    // The dates run backwards as records are added: i = 0 gives box-24 at t0, and i = 24 gives
    // box-0 at t0 minus 24 seconds. That makes 25 supervisors, one more than the cap, and the last
    // one stored is the earliest.
    for (int i = 0; i < 25; ++i) {
        machines.append(QUuid::createUuid());
        const QUuid device = QUuid::createUuid();
        m_peers->pair(device, u"Supervisor " + QString::number(i));
        // Stored latest first: the list follows the supervisions' dates, not the store.
        center->trust().upsert(trustRecord(u"box-" + QString::number(24 - i),
                                           supervisionOf(machines.last(), device, t0.addingSeconds(-i), u"t"_s)));
    }
    std::optional<QList<SupervisorSummary>> summaries = runWithin(supervisors->supervisorSummaries());
    ASSERT_TRUE(summaries.has_value());
    ASSERT_EQ(summaries->size(), SupervisorSummary::projectionCap);
    // Position 0 must hold machines[24], the earliest, and position 23 machines[1]. machines[0],
    // the latest, is the one the cap drops, so the cut comes after the sort.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(summaries->at(i).id, machines.at(24 - i)) << i;

    // Every device unpaired: an empty list, not none.
    m_peers->peers.clear();
    // The records still exist, so there is a list, but none of its supervisors is paired. A phone
    // can thus tell that nothing is left to show from the case where no supervised worker was ever
    // kept.
    summaries = runWithin(supervisors->supervisorSummaries());
    ASSERT_TRUE(summaries.has_value());
    EXPECT_TRUE(summaries->isEmpty());
}

// Calls the hook the hub installed on its centre directly, without a relay or a probe, and then
// reads back what it wrote to the worker's session.
TEST_F(HubAdoptionTest, TheCentresLinesBecomeCheckpointsOfTheWorkersAdoptionRun)
{
    const std::shared_ptr<HubSupervisors> supervisors = composeSupervised(someIdentity());
    ASSERT_NE(supervisors, nullptr);
    runWithin(m_hub->gateways().startIngestGateway());
    WorkerAdoptionCenter* const center = supervisors->center();
    ASSERT_NE(center, nullptr);
    ASSERT_TRUE(center->journal);
    const std::shared_ptr<sessions::SessionManager> manager = m_hub->stores().sessions();
    const Worker worker = listWorker(u"box-one"_s, WorkSessionID::random());

    runWithin(center->journal(worker.id, u"adopted: box-one"_s, u"resumed"_s));
    runWithin(center->journal(worker.id, u"released: box-one"_s, std::nullopt));
    // This id is in no registry and has no session, so its line has nowhere to go. The hook has to
    // cope with that without opening a run.
    const WorkerID stranger = WorkerID::random();
    runWithin(center->journal(stranger, u"adopted: stranger"_s, std::nullopt));

    const std::optional<SessionRun> run = manager->openRun(worker.id);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->runtime, u"adoption"_s);
    EXPECT_EQ(run->sessionID, *worker.sessionID());
    QStringList steps;
    for (const StepCheckpoint& step : run->steps)
        steps.append(step.step + u" | " + step.note.value_or(QString()));
    // The run opens on the first line and begins with a trigger step of its own. The second line
    // joins the same open run instead of starting another. A detail becomes the step's note, and a
    // missing one leaves the note empty.
    EXPECT_EQ(steps, (QStringList{u"trigger | "_s, u"adopted: box-one | resumed"_s, u"released: box-one | "_s}));
    EXPECT_FALSE(manager->openRun(stranger).has_value());
}

// A supervised start that cannot start its supervisor leaves no channel, no trust record (in
// memory or kept) and no paired peer behind.
TEST_F(HubAdoptionTest, AFailedSupervisedStartOnThisComputerLeavesNothingBehind)
{
    const networking::CompanionIdentity identity = someIdentity();
    const std::shared_ptr<HubSupervisors> supervisors = composeSupervised(identity);
    ASSERT_NE(supervisors, nullptr);
    runWithin(m_hub->gateways().startIngestGateway());
    WorkerAdoptionCenter* const center = supervisors->center();
    ASSERT_NE(center, nullptr);
    // Replaces the search for a container engine by one that finds none, so the result does not
    // depend on whether the computer running the test has Podman or Docker.
    m_hub->supervisorHosts()->engine = [] { return std::optional<sandbox::ContainerEngineStatus>(); };

    // The engine is missing at this point too, yet the failure speaks of the relay, so the relay
    // URL is checked first. Putting the URL back below lets the second attempt get as far as the
    // engine.
    m_pairing->relay.reset();
    SupervisedStart started = runWithin(supervisors->startSupervisorOnThisMac(u"Build Bot"_s));
    ASSERT_TRUE(std::holds_alternative<HandoverFailure>(started));
    EXPECT_EQ(std::get<HandoverFailure>(started).description,
              u"Supervised workers need a relay URL — set one in Settings first."_s);
    EXPECT_FALSE(center->trust().worker(u"Build Bot"_s).has_value());

    m_pairing->relay = m_relay.url();
    started = runWithin(supervisors->startSupervisorOnThisMac(u"Build Bot"_s));
    ASSERT_TRUE(std::holds_alternative<HandoverFailure>(started));
    EXPECT_EQ(std::get<HandoverFailure>(started).description,
              u"No container engine on this computer — install Podman or Docker, then try again."_s);
    EXPECT_FALSE(center->trust().worker(u"Build Bot"_s).has_value());
    EXPECT_FALSE(center->channelState(u"Build Bot"_s).has_value());
    EXPECT_TRUE(m_peers->added.isEmpty());
    EXPECT_TRUE(m_hub->supervisedWorkers().isEmpty());
    // A new centre with the same identity sees just what the keychain holds. It would find a
    // record that had been removed from memory but not from the store.
    WorkerAdoptionCenter reread(identity, m_clock);
    EXPECT_TRUE(runWithin(reread.loadPersistedWorkers()).isEmpty());
}

// A supervisor for a worker's box: without a build context nothing is minted; a box whose image
// cannot be made ready takes the worker's identity back; the boot entry marks a first build.
TEST_F(HubAdoptionTest, ASupervisorOnABoxNeedsItsBuildContextAndImageAndLeavesNothingWhenThoseFail)
{
    const std::shared_ptr<HubSupervisors> composed = composeSupervised(someIdentity());
    ASSERT_NE(composed, nullptr);
    runWithin(m_hub->gateways().startIngestGateway());
    WorkerAdoptionCenter* const center = composed->center();
    ASSERT_NE(center, nullptr);
    QTemporaryDir context;
    ASSERT_TRUE(context.isValid());
    // Makes further supervisors over the same running hub, one for each build context to be tried.
    // The hub's own centre, fetched above, is what the checks look at afterwards.
    const auto onBox = [&](std::optional<QString> buildContext) {
        return supervisorsOverContext(*m_hub, m_pairing, m_peers, m_fixture->clock, std::move(buildContext));
    };
    // Nothing listens on port 1 of this computer.
    const RemoteHost unreachable{u"127.0.0.1"_s, 1, u"nobody"_s, QString()};

    const std::shared_ptr<HubSupervisors> noContext = onBox(QString());
    SupervisedStart started = runWithin(noContext->startSupervisorOnBox(u"Nova"_s, unreachable, u"box"_s, u"127.0.0.1"_s));
    ASSERT_TRUE(std::holds_alternative<HandoverFailure>(started));
    EXPECT_TRUE(std::get<HandoverFailure>(started).description.startsWith(u"This app carries no supervisor build context"));
    EXPECT_FALSE(center->trust().worker(u"Nova"_s).has_value());

    const std::shared_ptr<HubSupervisors> supervisors = onBox(context.path());
    // Unlike the attempt before, this one has a context and goes on to contact the box, so it is
    // given up to 60 seconds. The failure text is compared by its beginning because the rest comes
    // from the failed connection and may vary.
    started = runWithin(supervisors->startSupervisorOnBox(u"Nova"_s, unreachable, u"box"_s, u"127.0.0.1"_s),
                        std::chrono::seconds(60));
    ASSERT_TRUE(std::holds_alternative<HandoverFailure>(started));
    EXPECT_TRUE(std::get<HandoverFailure>(started).description.startsWith(
        u"The supervisor image couldn't be prepared on that server: "))
        << std::get<HandoverFailure>(started).description.toStdString();
    EXPECT_FALSE(center->trust().worker(u"Nova"_s).has_value());
    EXPECT_FALSE(center->channelState(u"Nova"_s).has_value());
    EXPECT_TRUE(m_peers->added.isEmpty());
    // A supervisor that had started would have announced a pairing blob. None may be left here,
    // since a later start could otherwise pair with a supervisor that does not exist.
    EXPECT_EQ(m_hub->supervisorHosts()->blob(), std::nullopt);

    // The boot entry: a probe with no entry yet is no first boot; a first build is, and a
    // rebuild after it keeps the mark.
    const struct {
        RemoteImagePhase phase;
        bool firstBoot;
    } phases[] = {{RemoteImagePhase::probing(), false},
                  {RemoteImagePhase::building(false), true},
                  {RemoteImagePhase::building(true), true}};
    // The rows run against one and the same boot entry for Nova, so their order matters: the third
    // expects the first-boot mark because the second has set it.
    for (const auto& step : phases) {
        runWithin(supervisors->noteSupervisorBoot(step.phase, u"detail"_s, u"Nova"_s, u"box"_s));
        const std::optional<RemoteBootProgress> boot = m_hub->remoteCloud().ports().spawnSteps->remoteBoot(u"Nova"_s);
        ASSERT_TRUE(boot.has_value());
        EXPECT_EQ(boot->stage, RemoteBootStage::preparingSupervisor);
        EXPECT_EQ(boot->isFirstBoot, step.firstBoot);
        EXPECT_EQ(boot->workspaceSource, WorkspaceSource::containerLayer);
        EXPECT_EQ(boot->hostLabel, u"box"_s);
    }
}

// A worker this computer started under a supervisor is listed once its start succeeded: under
// its trust record's name, offline, in the case its launch named or one made for it, whose
// authority becomes the supervisor's, showing the runtime its recipe runs ("external" without
// one). It is kept over a restart, and the phone's take-back to this computer finds it there.
// A worker this computer holds gets its channel and no entry.
TEST_F(HubAdoptionTest, AStartedWorkerItsSupervisorHoldsIsListedInItsCaseAndCanBeTakenBack)
{
    // The program's pairing identity names the machine its start-up does.
    const networking::CompanionIdentity identity = networking::makeCompanionIdentity(
        QUuid::fromString(u"00000000-0000-4000-8000-0000000000aa"_s), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
        crypto::SecureRandom::bytes(32), QStringLiteral("Mac"));
    // The device is never paired in this test. Listing a started worker rests on its trust record
    // and not on the phone's list of supervisors.
    const QUuid box = QUuid::createUuid(), device = QUuid::createUuid();
    std::shared_ptr<HubSupervisors> supervisors = composeSupervised(identity);
    ASSERT_NE(supervisors, nullptr);
    runWithin(m_hub->gateways().startIngestGateway());
    WorkerAdoptionCenter* center = supervisors->center();
    ASSERT_NE(center, nullptr);
    std::shared_ptr<sessions::SessionManager> manager = m_hub->stores().sessions();
    const WorkSessionID named = WorkSessionID::random();
    manager->sessionOrCreate(named, u"The launch's case"_s, DeviceID::random(), std::nullopt, {}, m_fixture->clock.now());

    // As the spawn leaves them: the trust record, the pending name and, for one, its case and
    // its recipe's runtime.
    for (const QString& name : {u"Nova"_s, u"Vega"_s, u"Here"_s}) {
        // Nova and Vega are recorded as held by the supervisor's machine. Here has neither
        // supervision nor authority, which leaves it to this computer and so sends it down the
        // other branch of openSpawnChannel.
        center->trust().upsert(name == u"Here"_s ? trustRecord(name, std::nullopt)
                                                 : trustRecord(name, supervisionOf(box, device, m_fixture->clock.now(), u"t"_s)));
        m_hub->remoteCloud().addPendingRemoteName(name);
    }
    // The restart further down builds a new centre from the keychain, so records put in memory
    // alone would be gone by then.
    ASSERT_TRUE(runWithin(center->persistTrustStore()));
    PendingRemoteLaunch launch;
    launch.sessionID = named;
    // Nova's case and runtime are noted before openSpawnChannel runs, because that call takes them
    // up when it lists the worker. Vega has neither note and so shows what is filled in: a new
    // case and the runtime "external".
    m_hub->launch().notePendingRemoteLaunch(u"Nova"_s, launch);
    m_hub->launch().notePendingRuntime(u"Nova"_s, u"codex"_s);
    for (const QString& name : {u"Nova"_s, u"Vega"_s, u"Here"_s})
        runWithin(supervisors->openSpawnChannel(name));

    EXPECT_FALSE(listed(u"Here"_s).has_value());
    EXPECT_TRUE(center->channelState(u"Here"_s).has_value());
    // The phones are told.
    ASSERT_FALSE(m_fixture->broadcaster->snapshots.isEmpty());
    // Refers into the broadcaster's list, so it is used at once, before another broadcast can add
    // to that list.
    const QList<Worker>& told = m_fixture->broadcaster->snapshots.last().workers;
    EXPECT_TRUE(std::any_of(told.cbegin(), told.cend(), [](const Worker& worker) { return worker.name == u"Vega"_s; }));
    // Captures by reference on purpose: center and manager are assigned anew after the restart,
    // and the same checks then run against the second hub. It returns the worker's session so that
    // the caller can compare it with the launch's case or with the one seen before the restart.
    const auto expectHeldElsewhere = [&](const QString& name, const QString& runtime) -> std::optional<WorkSessionID> {
        const std::optional<Worker> worker = listed(name);
        if (!worker) {
            // ASSERT macros return without a value and cannot be used in a lambda that returns
            // one, so the failure is recorded by hand and an empty result given.
            ADD_FAILURE() << name.toStdString() << " is not listed";
            return std::nullopt;
        }
        EXPECT_EQ(worker->status, WorkerStatus::offline) << name.toStdString();
        EXPECT_EQ(worker->runtime, runtime) << name.toStdString();
        EXPECT_EQ(worker->containerName(), name);
        EXPECT_EQ(worker->backend(), std::optional<QString>(u"remote:cloud"_s));
        // The record's pairing token starts with kToken. A worker's metadata goes out to the
        // phones with the snapshot, so no value in it may contain that token.
        for (const QString& value : worker->metadata.value_or(StringMap()))
            EXPECT_FALSE(value.contains(kToken)) << name.toStdString();
        EXPECT_FALSE(m_hub->remoteCloud().pendingRemoteNames().contains(name));
        EXPECT_FALSE(center->channelState(name).has_value()) << name.toStdString();
        const std::optional<WorkSessionID> session = worker->sessionID();
        EXPECT_TRUE(session && manager->session(*session)) << name.toStdString();
        if (session && manager->session(*session)) {
            EXPECT_EQ(sessionAuthority(*manager->session(*session)), uuidText(box).toUpper()) << name.toStdString();
        }
        return session;
    };
    EXPECT_EQ(expectHeldElsewhere(u"Nova"_s, u"codex"_s), std::optional(named));
    const std::optional<WorkSessionID> made = expectHeldElsewhere(u"Vega"_s, u"external"_s);
    ASSERT_TRUE(made.has_value());
    EXPECT_NE(*made, named);

    // After a restart the entries are still there; the phone's take-back finds Vega's worker.
    m_hub.reset();
    // Uses the same identity as before, since the kept records belong to it. Until center and
    // manager are fetched again below they still refer to the first hub, and center must not be
    // used in between.
    supervisors = composeSupervised(identity);
    ASSERT_NE(supervisors, nullptr);
    runWithin(m_hub->gateways().startIngestGateway());
    center = supervisors->center();
    ASSERT_NE(center, nullptr);
    manager = m_hub->stores().sessions();
    EXPECT_EQ(expectHeldElsewhere(u"Nova"_s, u"codex"_s), std::optional(named));
    EXPECT_EQ(expectHeldElsewhere(u"Vega"_s, u"external"_s), made);
    // Naming this computer as the target turns the hand-over into a take-back. The trust record
    // and the session name the new authority straight away, while the status message says that the
    // worker's channel is still being read to confirm it.
    runWithin(m_hub->capabilityHost()->handOverAuthority(*made, uuidText(identity.machineID), m_fixture->clock.now()));
    EXPECT_EQ(m_hub->statusMessage().value_or(QString()), u"Taking Vega back \u2014 reading its channel to confirm."_s);
    EXPECT_TRUE(center->trust().worker(u"Vega"_s)->isAuthority(identity.machineID));
    EXPECT_EQ(sessionAuthority(*manager->session(*made)), uuidText(identity.machineID).toUpper());
    const QList<SessionJournalEntry> journal =
        runWithin(manager->journalPage(*made, SessionJournalCursor::start(), 50)).entries;
    // Collected just for the failure message, so that a missing entry shows what the journal held
    // instead.
    QStringList kinds;
    for (const SessionJournalEntry& entry : journal)
        kinds.append(rawValue(entry.kind) + u' ' + QString::fromUtf8(entry.body));
    EXPECT_TRUE(std::any_of(journal.cbegin(), journal.cend(), [&](const SessionJournalEntry& entry) {
        // The body is searched as raw text, so the match depends on the JSON being written without
        // a space after the colon.
        return entry.kind == SessionJournalEntry::Kind::adopted && entry.body.contains("\"workerName\":\"Vega\"");
    })) << kinds.join(u'\n').toStdString();
}

// The first argument is the resources folder and the second the folder to start climbing from. The
// Dockerfile is left empty because its presence is what the search looks for.
TEST(SupervisorBuildContext, IsTheResourcesFolderElseTheNearestOfTenFoldersWithTheDockerfile)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir folder(root.path());
    ASSERT_TRUE(folder.mkpath(u"containers/supervisor"_s));
    QFile dockerfile(folder.filePath(u"containers/supervisor/Dockerfile"_s));
    ASSERT_TRUE(dockerfile.open(QIODevice::WriteOnly));
    dockerfile.close();
    QString deep = root.path();
    for (int i = 1; i <= 10; ++i)
        deep += u"/d" + QString::number(i);
    ASSERT_TRUE(QDir().mkpath(deep));
    // Cuts off the last part, so this ends in d9 while deep ends in d10. Counting the starting
    // folder itself, the climb from d9 passes nine folders and reaches the root as the tenth; from
    // d10 the root would be the eleventh, one beyond the limit.
    const QString nine = deep.left(deep.lastIndexOf(u'/'));

    EXPECT_EQ(HubSupervisors::findSupervisorBuildContext(root.path(), QString()), QDir(root.path()).absolutePath());
    // Nine folders below the context: the tenth folder looked at holds it.
    EXPECT_EQ(HubSupervisors::findSupervisorBuildContext(QString(), nine), QDir(root.path()).absolutePath());
    EXPECT_EQ(HubSupervisors::findSupervisorBuildContext(QString(), deep), std::nullopt);
    // A resources folder that does not exist is not returned as it stands, and without a folder to
    // climb from the search ends with no result.
    EXPECT_EQ(HubSupervisors::findSupervisorBuildContext(root.filePath(u"missing"_s), QString()), std::nullopt);
}

} // namespace
} // namespace quillmar::runtime
