// The runtime as the program composes it, over a relay on 127.0.0.1: a phone paired from the
// runtime's blob asks, by a session command, for the case's held worker (the relay worker
// probe) to switch agents, and the swap reaches the worker with the keys; without keys nothing
// is sent.

#include "SupervisorRuntimeFixture.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCore/Sessions/SessionManager.h"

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

TEST(SupervisorComposition, APhonesHandoffCommandSwapsTheHeldWorkersAgent)
{
    TestRelay relay;
    relay.start();
    QTemporaryDir temporary;
    const SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {});
    Harness harness;
    // The relay holds frames by their wall-clock expiry.
    harness.clock.set(SystemClock::shared().now());
    harness.create(temporary.path(), family.identity, relay.url());
    supervisor::SupervisorRuntime& runtime = *harness.runtime;
    runWithin(runtime.start());
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 2; }, 20000));

    QProcess probe;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QUILLMAR_RELAY_URL"), relay.url().toString());
    environment.insert(QStringLiteral("QUILLMAR_RELAY_IDENTITY"), family.workerRelayIdentityEnvValue);
    environment.insert(QStringLiteral("QUILLMAR_RELAY_HOLDER_ROLE"), QStringLiteral("supervisor"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE), {u"register=alpha"_qs, u"decision"_qs});
    ASSERT_TRUE(probe.waitForStarted(10000));
    ASSERT_TRUE(TestRelay::waitFor([&] { return runtime.gateway().adoptedSession(family.workerChannel).has_value(); },
                                   20000))
        << harness.lines.join(u'\n').toStdString();
    const WorkerID worker = runtime.gateway().adoptedSession(family.workerChannel)->workerID;
    // The worker's case: the one named by its own id.
    WorkSession session;
    session.id = WorkSessionID(worker.rawValue());
    session.name = QStringLiteral("case");
    session.workerIDs = {worker};
    session.createdAt = session.updatedAt = harness.clock.now();
    runtime.sessions().storeSession(session);
    ASSERT_EQ(runWithin(runtime.sessions().flushPending()), 0);

    const std::optional<networking::PairingQRPayload> payload = networking::SupervisorPairing::read(runtime.pairingBlob());
    ASSERT_TRUE(payload && payload->relayPairingKey);
    PhonePairing phone(SystemClock::shared());
    phone.peer().connectRelay(relay.url(), *payload->relayPairingKey);
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 4; }, 20000));
    const QString address = family.identity.deviceID.description().toUpper();
    const PairingMessage hello = phone.hello(*payload, false);
    runWithin(phone.peer().sendThroughRelay(Payload::PairingCase{hello}, address));
    std::optional<PairingMessage::Accept> accept;
    while (!accept) {
        const std::optional<link::Envelope> envelope = phone.nextEnvelope();
        ASSERT_TRUE(envelope) << harness.lines.join(u'\n').toStdString();
        if (const auto* pairing = envelope->payload.as<Payload::PairingCase>())
            if (const auto* accepted = std::get_if<PairingMessage::Accept>(&pairing->_0.message))
                accept = *accepted;
    }
    ASSERT_TRUE(phone.acceptAnswer(hello, *accept, *payload->relayPairingKey));

    const auto handoff = [&](std::optional<StringMap> keys) {
        SessionCommand command;
        command.sessionID = session.id;
        command.action = SessionCommand::Action(SessionCommand::Action::Handoff{worker, u"codex"_qs, std::move(keys)});
        runWithin(phone.peer().sendSealedThroughRelay(Payload::SessionCommandMessageCase{command}, *phone.sealer(),
                                                      address));
    };
    // Without keys the box has nothing to hand over.
    handoff(std::nullopt);
    const QString refused =
        u"not switching to codex — no key travelled with the request, and this box has no vault to look in"_qs;
    ASSERT_TRUE(TestRelay::waitFor([&] { return harness.lines.contains(refused); }, 20000))
        << harness.lines.join(u'\n').toStdString();
    handoff(StringMap{{u"OPENAI_API_KEY"_qs, u"sk-test"_qs}});
    ASSERT_TRUE(TestRelay::waitFor([&] { return harness.lines.contains(u"asked alpha to switch to Codex"_qs); }, 20000))
        << harness.lines.join(u'\n').toStdString();
    QString transcript;
    EXPECT_TRUE(TestRelay::waitFor(
        [&] {
            transcript += QString::fromUtf8(probe.readAllStandardOutput());
            return transcript.split(u'\n').contains(u"got swapRuntime"_qs);
        },
        20000))
        << transcript.toStdString();
    EXPECT_EQ(QString(transcript).count(u"got swapRuntime"_qs), 1) << "the keyless request sent nothing";
    for (const QString& line : std::as_const(harness.lines))
        EXPECT_FALSE(line.contains(u"sk-test"_qs)) << line.toStdString();
    probe.kill();
    probe.waitForFinished(5000);
}

} // namespace composition_tests
} // namespace quillmar::tests
