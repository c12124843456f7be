// The runtime as the program composes it, over a relay on 127.0.0.1: a phone paired from the
// runtime's blob asks, by a session command, for the case's held worker (the relay worker
// probe) to switch agents, and the swap reaches the worker with the keys; without keys nothing
// is sent.

#include "SupervisorRuntimeFixture.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"

#include "models/Coding/Uuid.h"
#include "models/Sessions/Journal/SessionJournal.h"

#include "protocol/Messages/Payload.h"
#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "TestRelay.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace composition_tests {

using namespace supervisor_fixture;
using quillmar::testing::PhonePairing;
using relay::testing::TestRelay;

// A phone paired with the runtime from its blob over the relay; none when that failed.
std::unique_ptr<PhonePairing> pairPhone(supervisor::SupervisorRuntime& runtime, TestRelay& relay, Harness& harness)
{
    const std::optional<networking::PairingQRPayload> payload = networking::SupervisorPairing::read(runtime.pairingBlob());
    if (!payload || !payload->relayPairingKey)
        return nullptr;
    auto phone = std::make_unique<PhonePairing>(SystemClock::shared());
    // Counted before connecting, so the wait fits however many links are already open: with the
    // runtime's two and the probe's one it waits for 4.
    const int before = relay.openConnections();
    phone->peer().connectRelay(relay.url(), *payload->relayPairingKey);
    if (!TestRelay::waitFor([&] { return relay.openConnections() == before + 1; }, 60000))
        return nullptr;
    const QString address = runtime.configuration().identity.deviceID.description().toUpper();
    const PairingMessage hello = phone->hello(*payload, false);
    // The hello goes out without the sealer; the tests use the sealer only after acceptAnswer has
    // succeeded, so the order of these steps matters.
    runWithin(phone->peer().sendThroughRelay(Payload::PairingCase{hello}, address));
    std::optional<PairingMessage::Accept> accept;
    // Envelopes that are not an accept are skipped, since others may arrive first. The loop ends
    // with a failure once no further envelope comes.
    while (!accept) {
        const std::optional<link::Envelope> envelope = phone->nextEnvelope();
        if (!envelope) {
            ADD_FAILURE() << harness.lines.join(u'\n').toStdString();
            return nullptr;
        }
        if (const auto* pairing = envelope->payload.as<Payload::PairingCase>())
            if (const auto* accepted = std::get_if<PairingMessage::Accept>(&pairing->_0.message))
                accept = *accepted;
    }
    if (!phone->acceptAnswer(hello, *accept, *payload->relayPairingKey))
        return nullptr;
    return phone;
}

// The runtime of `family` started over a relay on 127.0.0.1, holding the relay worker probe
// (following `steps`, the supervisor's frames read as such) on the family's first channel, with
// the worker's case (the session named by its own id) stored.
struct HeldWorker {
    // Members are destroyed in reverse order, so the harness with its runtime goes before the
    // folder and the relay it was created with. Keep the relay and the folder above it.
    TestRelay relay;
    QTemporaryDir temporary;
    Harness harness;
    QProcess probe;
    WorkSession session;

    // Whether the worker was adopted.
    bool start(const SupervisorFamilyMint::Family& family, const QStringList& steps)
    {
        relay.start();
        // The relay holds frames by their wall-clock expiry.
        harness.clock.set(SystemClock::shared().now());
        harness.create(temporary.path(), family.identity, relay.url());
        supervisor::SupervisorRuntime& runtime = *harness.runtime;
        runWithin(runtime.start());
        // The two connections are the runtime's uplink and the family's worker channel. Waiting
        // for both means the channel is open before the probe is launched on it.
        if (!TestRelay::waitFor([&] { return relay.openConnections() == 2; }, 60000))
            return false;
        // Starts empty instead of copying the system environment, so relay settings of the machine
        // running the tests are not passed on to the probe.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUILLMAR_RELAY_URL"), relay.url().toString());
        environment.insert(QStringLiteral("QUILLMAR_RELAY_IDENTITY"), family.workerRelayIdentityEnvValue);
        environment.insert(QStringLiteral("QUILLMAR_RELAY_HOLDER_ROLE"), QStringLiteral("supervisor"));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE), steps);
        // Adoption is waited for only if the process started; it is also what makes the
        // dereference of adoptedSession below valid.
        if (!probe.waitForStarted(10000)
            || !TestRelay::waitFor(
                [&] { return runtime.gateway().adoptedSession(family.workerChannel).has_value(); }, 20000))
            return false;
        const WorkerID worker = runtime.gateway().adoptedSession(family.workerChannel)->workerID;
        // The case takes the worker's raw id as its own, so a command addressed to the session and
        // one naming the worker carry the same id.
        session.id = WorkSessionID(worker.rawValue());
        session.name = QStringLiteral("case");
        session.workerIDs = {worker};
        session.createdAt = session.updatedAt = harness.clock.now();
        runtime.sessions().storeSession(session);
        // Storing alone is not enough for success: start returns true only when the flush reports
        // 0.
        return runWithin(runtime.sessions().flushPending()) == 0;
    }
    ~HeldWorker()
    {
        // This also runs when start gave up early; killing a process that is not running does
        // nothing. The wait, at most 5 seconds, lets the probe end while the relay still exists.
        probe.kill();
        probe.waitForFinished(5000);
    }
};

// The same command is sent twice, first without keys and then with one. The second goes out only
// after the first one's refusal is logged, so the outcomes cannot be mixed up.
TEST(SupervisorComposition, APhonesHandoffCommandSwapsTheHeldWorkersAgent)
{
    const SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {});
    HeldWorker held;
    ASSERT_TRUE(held.start(family, {u"register=alpha"_qs, u"decision"_qs})) << held.harness.lines.join(u'\n').toStdString();
    Harness& harness = held.harness;
    TestRelay& relay = held.relay;
    QProcess& probe = held.probe;
    supervisor::SupervisorRuntime& runtime = *harness.runtime;
    const WorkerID worker = held.session.workerIDs.first();
    const WorkSession& session = held.session;

    std::unique_ptr<PhonePairing> paired = pairPhone(runtime, relay, harness);
    ASSERT_TRUE(paired);
    PhonePairing& phone = *paired;
    const QString address = family.identity.deviceID.description().toUpper();

    // The command is addressed to the case, and the worker to switch is named inside the action. A
    // null keys value means none were sent.
    const auto handoff = [&](std::optional<StringMap> keys) {
        SessionCommand command;
        command.sessionID = session.id;
        command.action = SessionCommand::Action(SessionCommand::Action::Handoff{worker, u"codex"_qs, std::move(keys)});
        runWithin(phone.peer().sendSealedThroughRelay(Payload::SessionCommandMessageCase{command}, *phone.sealer(),
                                                      address));
    };
    // Without keys the box has nothing to hand over.
    handoff(std::nullopt);
    // The list's contains compares whole lines, so this text must match the logged line exactly,
    // dash included.
    const QString refused =
        u"not switching to codex — no key travelled with the request, and this box has no vault to look in"_qs;
    ASSERT_TRUE(TestRelay::waitFor([&] { return harness.lines.contains(refused); }, 60000))
        << harness.lines.join(u'\n').toStdString();
    handoff(StringMap{{u"OPENAI_API_KEY"_qs, u"sk-test"_qs}});
    ASSERT_TRUE(TestRelay::waitFor([&] { return harness.lines.contains(u"asked alpha to switch to Codex"_qs); }, 60000))
        << harness.lines.join(u'\n').toStdString();
    QString transcript;
    EXPECT_TRUE(TestRelay::waitFor(
        [&] {
            // Each read drains only what has arrived and may stop in the middle of a line, so the
            // pieces are joined before being split into lines.
            transcript += QString::fromUtf8(probe.readAllStandardOutput());
            return transcript.split(u'\n').contains(u"got swapRuntime"_qs);
        },
        60000))
        << transcript.toStdString();
    // The count covers the output gathered since the probe started, not just what followed the
    // second request.
    EXPECT_EQ(QString(transcript).count(u"got swapRuntime"_qs), 1) << "the keyless request sent nothing";
    // The key's value has to reach the worker without showing up in any log line, including those
    // written while refusing or pairing.
    for (const QString& line : std::as_const(harness.lines))
        EXPECT_FALSE(line.contains(u"sk-test"_qs)) << line.toStdString();
}

// The phone moves the held worker's authority to a Mac the supervisor has pinned: the worker
// (the probe) confirms the granted tenure, and the supervisor journals the release, gives up
// its lease, marks the case's new holder and closes the worker's channel.
TEST(SupervisorComposition, AConfirmedAuthorityHandoverGivesUpTheWorkerAndItsChannel)
{
    // The id contains letters, so its upper and lower case forms differ, which the command below
    // relies on.
    const QUuid macMachine(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD"));
    // The private keys are built from fixed bytes, so the peer is the same on each run. Only their
    // public halves are put into it.
    const SupervisorPeer mac{QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000d1")), QStringLiteral("Mac"),
                             crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, '\x11')).publicKey(),
                             crypto::X25519PrivateKey::fromRaw(QByteArray(32, '\x12')).publicKey().rawRepresentation(),
                             macMachine};
    const SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {mac});
    HeldWorker held;
    ASSERT_TRUE(held.start(family, {u"register=alpha"_qs, u"pin"_qs})) << held.harness.lines.join(u'\n').toStdString();
    Harness& harness = held.harness;
    QProcess& probe = held.probe;
    supervisor::SupervisorRuntime& runtime = *harness.runtime;
    const WorkSession& session = held.session;
    const QString own = uuidText(family.identity.machineID);
    // The lease is taken first under the box's own machine id, so finding none at the end shows
    // that the handover gave it up.
    ASSERT_TRUE(runWithin(runtime.sessions().acquireLease(session.id, own, 600, 0, harness.clock.now())));

    std::unique_ptr<PhonePairing> paired = pairPhone(runtime, held.relay, harness);
    ASSERT_TRUE(paired);
    SessionCommand command;
    command.sessionID = session.id;
    // The machine id is sent in lower case with a trailing newline, while the checks below expect
    // plain uuidText form. They pass only if the runtime tidies the text before using it.
    command.action = SessionCommand::Action(
        SessionCommand::Action::SetAuthority{uuidText(macMachine).toLower() + u"\n"_qs, std::nullopt});
    runWithin(paired->peer().sendSealedThroughRelay(Payload::SessionCommandMessageCase{command}, *paired->sealer(),
                                                    family.identity.deviceID.description().toUpper()));

    QString transcript;
    ASSERT_TRUE(TestRelay::waitFor(
        [&] {
            transcript += QString::fromUtf8(probe.readAllStandardOutput());
            return transcript.contains(u"pinned "_qs);
        },
        60000))
        << transcript.toStdString() << harness.lines.join(u'\n').toStdString();
    // Skips the 7 characters of "pinned " and takes the 36 of a UUID without braces: with the word
    // at index 20, it reads 27 to 62.
    const QString tenure = transcript.mid(transcript.indexOf(u"pinned "_qs) + 7, 36);
    // The tenure comes from the worker's output and is looked for in the supervisor's log, so the
    // line matches only if both sides name the same one.
    const QString handedOver = u"authority for alpha is now held by "_qs + uuidText(macMachine) + u" \u2014 tenure "_qs
                               + tenure;
    // The checks after this read the runtime's state once, without waiting, so they depend on this
    // line having been logged first.
    ASSERT_TRUE(TestRelay::waitFor([&] { return harness.lines.contains(handedOver); }, 60000))
        << harness.lines.join(u'\n').toStdString();
    EXPECT_FALSE(runtime.gateway().adoptedSession(family.workerChannel));
    EXPECT_FALSE(runtime.openChannels().contains(family.workerChannel));
    EXPECT_EQ(runWithin(runtime.sessions().lease(session.id)), std::nullopt);
    EXPECT_EQ(sessionAuthority(*runtime.sessions().session(session.id)), uuidText(macMachine));
    const std::optional<SessionJournal> journal = runWithin(runtime.sessions().loadJournal(session.id));
    ASSERT_TRUE(journal);
    QStringList released;
    for (const SessionJournalEntry& entry : journal->entries())
        if (entry.kind == SessionJournalEntry::Kind::released)
            released.append(QString::fromUtf8(entry.body));
    // A fatal check, because the entries are indexed next. Their order counts too: the grant is
    // journaled before the handover that follows the worker's confirmation.
    ASSERT_EQ(released.size(), 2) << harness.lines.join(u'\n').toStdString();
    EXPECT_TRUE(released[0].contains(u"authority granted to "_qs + uuidText(macMachine))) << released[0].toStdString();
    EXPECT_TRUE(released[1].contains(u"authority handed over"_qs)) << released[1].toStdString();
}

} // namespace composition_tests
} // namespace quillmar::tests
