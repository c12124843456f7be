// The supervisor's phone link over a relay on 127.0.0.1, its back-off on a manual clock: the
// delays of consecutive drops and the reset after a connection that carried an envelope, no
// dial once stopped, and a phone pairing over the relay from the printed blob (classic and
// X-Wing with its confirm), refused when late, reused or confirming another transcript.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorIntake.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerPins.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPhonePairing.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorRetry.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorSealing.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorStop.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorUplink.h"

#include "QuillmarNetworking/Pairing/PairingService.h"
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "RootEndorsement.h"
#include "TaskWait.h"
#include "TestRelay.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace phone_link_tests {

using networking::PairingPeer;
using quillmar::testing::PhonePairing;
using relay::testing::TestRelay;
using supervisor::SupervisorIntake;
using supervisor::SupervisorPhonePairing;
using supervisor::SupervisorUplink;
namespace Inbound = supervisor::SupervisorInbound;

// Pads n to two decimal digits, so uuid(1) ends in 01 and uuid(60) in 60. Keep n within 0 to 99,
// or the last group no longer has its twelve digits.
QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0'))); }

TEST(SupervisorRetry, DoublesFromThreeSecondsToAMinute)
{
    // The delay is 3 s doubled for each failure after the first, capped at 60: the fifth gives 3 *
    // 16 = 48, the sixth would give 96 and gets 60. Zero and negative counts are treated like one,
    // and 1000 shows that the doubling does not overflow.
    const QList<std::pair<int, double>> cases{{-4, 3}, {0, 3}, {1, 3}, {2, 6}, {3, 12}, {4, 24},
                                              {5, 48}, {6, 60}, {17, 60}, {1000, 60}};
    for (const auto& [failures, seconds] : cases)
        EXPECT_EQ(supervisor::SupervisorRetry::delay(failures), seconds) << failures;
    EXPECT_EQ(supervisor::SupervisorRetry::delayDuration(2), std::chrono::seconds(6));
}

// A supervisor's phone link as the runtime composes it: uplink, intake, pairing, and the
// actions it hands on recorded.
struct Box {
    // Declared first and so destroyed last: the uplink, intake and pairing below go before the
    // relay, clock, identity and trust store they point to. Keep new members in that order.
    TestRelay relay;
    // Dated now: the relay holds frames by their wall-clock expiry.
    ManualClock clock{SystemClock::shared().now()};
    // Fixed ids and key bytes give each Box the same identity. The pairing token matters most to
    // these tests: the uplink dials with it, the blob carries it and phones join the relay with
    // it.
    SupervisorIdentity self{uuid(1), QStringLiteral("beta-box"), DeviceID(uuid(2)),
                            crypto::SecureBytes(QByteArray(32, 1)), crypto::SecureBytes(QByteArray(32, 2)),
                            QStringLiteral("relay-token"), QStringLiteral("pairing-token"), {}, {}, std::nullopt};
    // One store shared by the pairing service, phone pairing, intake and uplink, so a device
    // pinned or removed by one of them is seen by the others. The service and sealing below take
    // references to earlier members, which must therefore be initialised first.
    networking::PairingTrustStore trust;
    networking::PairingService service{trust, self.machineID, self.machineName, clock};
    supervisor::SupervisorSealing sealing{self, clock};
    QStringList lines;
    // Counts requests to publish, one for each dial and more from pairing; nothing is sent for
    // them. Tests read it as a running total.
    int snapshots = 0;
    // What the intake would hand to the dispatch, with the device it came from. It is only
    // recorded, so an empty list means that no message got through.
    QList<std::pair<Inbound::Received, DeviceID>> actions;
    std::unique_ptr<SupervisorPhonePairing> pairing;
    std::unique_ptr<SupervisorIntake> intake;
    std::unique_ptr<SupervisorUplink> uplink;

    // Wires the parts together but dials nothing; a test calls uplink->start() itself. The relay
    // starts first because its url is read further down for the uplink.
    Box()
    {
        relay.start();
        const auto log = [this](const QString& line) { lines.append(line); };
        const auto publish = [this] { ++snapshots; };
        pairing = std::make_unique<SupervisorPhonePairing>(
            SupervisorPhonePairing::Inputs{&self, &service, &trust, &sealing, log, publish, {}, &clock});

        SupervisorIntake::Inputs in;
        in.trust = &trust;
        in.sealer = [this](const PairingPeer& peer) { return sealing.peerSealer(peer); };
        // Looks pairing up when a message arrives, and passes on the client that carried it along
        // with the envelope.
        in.handlePairing = [this](PairingMessage message, link::Envelope envelope,
                                  std::shared_ptr<relay::RelayClient> client) {
            return pairing->handlePairing(std::move(message), std::move(envelope), std::move(client));
        };
        // Treats each sender as a phone, even the machine pinned in the SupervisorPeerPins test,
        // so the refusals meant for machine peers play no part here.
        in.senderOf = [](const DeviceID&) { return Inbound::Sender::phone; };
        in.performAction = [this](Inbound::Received received, DeviceID sender) -> QCoro::Task<void> {
            actions.append({std::move(received), sender});
            co_return;
        };
        in.log = log;
        intake = std::make_unique<SupervisorIntake>(std::move(in));

        SupervisorUplink::Inputs up;
        up.relayURL = relay.url();
        up.pairingToken = self.pairingToken;
        up.deviceID = self.deviceID;
        // Made once for the uplink's whole life, so it spans redials, and it runs on the same
        // manual clock as the rest.
        up.replayGuard = std::make_shared<link::ReplayGuard>(clock);
        up.clock = &clock;
        up.trust = &trust;
        up.log = log;
        // The same counter that phone pairing raises, so the expected totals are dials plus
        // pairing events.
        up.onDialled = publish;
        up.handleEnvelope = [this](link::Envelope envelope, std::shared_ptr<relay::RelayClient> client) {
            return intake->handleEnvelope(std::move(envelope), std::move(client));
        };
        uplink = std::make_unique<SupervisorUplink>(std::move(up));
    }

    // The text form of the device id that phones address their relay messages to, in upper case
    // like the id in the "paired with" line.
    [[nodiscard]] QString address() const { return self.deviceID.description().toUpper(); }

    // Waits up to 60 s of real time with the event loop running. The manual clock stands still
    // meanwhile, so waiting here can never let a back-off run out.
    bool lineArrives(const QString& line)
    {
        return TestRelay::waitFor([&] { return lines.contains(line); }, 60'000);
    }
    // The relay's count is a total since its start and includes phones, not only the uplink. It
    // must match exactly, so an extra dial makes this time out. The client check waits for the
    // uplink's own side of the connection as well.
    bool connections(int accepted)
    {
        return TestRelay::waitFor([&] { return relay.connectionsAccepted() == accepted && uplink->client(); },
                                  10'000);
    }
};

// Runs the event loop a while, for what must not happen.
void settle() { TestRelay::waitFor([] { return false; }, 200); }

// The whole line must match, so seconds has to be the back-off for that count of failures: 3 with
// 1, 6 with 2, 12 with 3.
QString dropLine(int seconds, int failures)
{
    return QStringLiteral("relay uplink dropped \u2014 retrying in %1s (consecutive failures: %2)").arg(seconds).arg(failures);
}

// A phone on the relay in the supervisor's pairing room.
bool joinRelay(Box& box, PhonePairing& phone, int accepted)
{
    // The number accepted is the relay's total after this phone has joined. Wait for the uplink's
    // connection first, or the totals no longer tell who has arrived.
    phone.peer().connectRelay(box.relay.url(), box.self.pairingToken);
    return TestRelay::waitFor([&] { return box.relay.connectionsAccepted() == accepted; }, 60'000);
}

// Returns once the sending task is done, which says nothing about receipt; callers then wait for a
// line, an action or an answer.
void sendThroughRelay(Box& box, PhonePairing& phone, Payload payload)
{
    runWithin(phone.peer().sendThroughRelay(std::move(payload), box.address()));
}

TEST(SupervisorUplink, DropsGrowTheDelayUntilAConnectionCarriesAnEnvelope)
{
    Box box;
    box.uplink->start();
    ASSERT_TRUE(box.connections(1));
    EXPECT_EQ(box.lines, QStringList{u"relay uplink dialing " + box.relay.url().toString()});
    EXPECT_EQ(box.snapshots, 1);

    // Cuts the connection from the relay's side, so the uplink sees a drop it did not ask for.
    box.relay.dropAll();
    ASSERT_TRUE(box.lineArrives(dropLine(3, 1)));
    // Stops just short of the 3 s delay; the 0.1 s added after the check completes it and lets the
    // second dial go out.
    box.clock.advanceSeconds(2.9);
    settle();
    EXPECT_EQ(box.relay.connectionsAccepted(), 1) << "no dial before the delay has passed";
    box.clock.advanceSeconds(0.1);
    ASSERT_TRUE(box.connections(2));
    // The second connection opened but carried no envelope, so it does not clear the count: this
    // drop is failure 2 and the wait is 6 s.
    box.relay.dropAll();
    ASSERT_TRUE(box.lineArrives(dropLine(6, 2)));
    box.clock.advanceSeconds(6);
    ASSERT_TRUE(box.connections(3));
    // One for each of the three dials; the drops themselves publish nothing.
    EXPECT_EQ(box.snapshots, 3);

    // A phone pinned before this dial is heard on it.
    PhonePairing phone(box.clock);
    // Written straight into the trust store from the phone's own keys, which skips the pairing
    // exchange and keeps this test to the uplink.
    PairingPeer record;
    record.deviceID = phone.id();
    record.name = phone.name();
    record.signingKey = phone.keys().signing.publicKey();
    record.agreementKey = phone.keys().agreement.publicKey().rawRepresentation();
    box.trust.upsert(record);
    // Forces a new dial now that the phone is pinned. It is the third drop in a row without an
    // envelope, hence 12 s.
    box.relay.dropAll();
    ASSERT_TRUE(box.lineArrives(dropLine(12, 3)));
    box.clock.advanceSeconds(12);
    ASSERT_TRUE(box.connections(4));
    // Fifth connection in all: four dials by the uplink and this phone.
    ASSERT_TRUE(joinRelay(box, phone, 5));
    sendThroughRelay(box, phone, Payload::SyncRequestCase{0});
    ASSERT_TRUE(TestRelay::waitFor([&] { return box.actions.size() == 1; }, 60000));
    // The intake turns the phone's sync request into a snapshot action, which shows that the
    // envelope passed the uplink and was accepted from a pinned device.
    EXPECT_EQ(box.actions[0].first.action, Inbound::Action(Inbound::SendSnapshot{}));
    EXPECT_EQ(box.actions[0].second, phone.id());

    box.relay.dropAll();
    ASSERT_TRUE(box.lineArrives(dropLine(3, 1)));
}

TEST(SupervisorUplink, StoppedDuringTheWaitItDialsNoMore)
{
    Box box;
    box.uplink->start();
    ASSERT_TRUE(box.connections(1));
    box.relay.dropAll();
    ASSERT_TRUE(box.lineArrives(dropLine(3, 1)));
    // Falls inside the 3 s wait, when there is no open connection to close and only the pending
    // dial to call off.
    box.uplink->stop();
    // Taken after stop(), so the comparison below covers only what the passing of time might add.
    const QStringList before = box.lines;
    // Twice the longest back-off of 60 s, so a dial still pending would be due whatever its delay.
    box.clock.advanceSeconds(120);
    settle();
    EXPECT_EQ(box.relay.connectionsAccepted(), 1);
    EXPECT_EQ(box.lines, before);
    EXPECT_EQ(box.uplink->client(), nullptr);
    EXPECT_FALSE(box.uplink->isRunning());
}

// The phone's hello for the blob's token, sent over the relay; the supervisor's answer.
std::optional<PairingMessage> hello(Box& box, PhonePairing& phone, const networking::PairingQRPayload& payload,
                                    bool xwing, PairingMessage& sent)
{
    // Handed back through the reference because acceptAnswer needs the very hello that was
    // answered.
    sent = phone.hello(payload, xwing);
    sendThroughRelay(box, phone, Payload::PairingCase{sent});
    // Passes over envelopes that are not pairing messages. The answer is copied out before its
    // envelope goes out of scope, and the result is empty if nextEnvelope runs out first.
    while (std::optional<link::Envelope> envelope = phone.nextEnvelope()) {
        if (const auto* pairing = envelope->payload.as<Payload::PairingCase>())
            return pairing->_0;
    }
    return std::nullopt;
}

TEST(SupervisorPhonePairing, APhonePairsOverTheRelayFromTheBlob)
{
    // Each variant gets its own Box, so connection counts, snapshots and pins start from nothing.
    for (const bool xwing : {false, true}) {
        Box box;
        box.uplink->start();
        ASSERT_TRUE(box.connections(1));
        // The suites passed in must come back from the blob in the same order. A blob made without
        // them carries no list, as the next test checks.
        const QString blob = box.pairing->pairingBlob(QList<quint16>{1, 2});
        const std::optional<networking::PairingQRPayload> payload = networking::SupervisorPairing::read(blob);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->relayPairingKey, box.self.pairingToken);
        EXPECT_EQ(payload->supportedSuites, (QList<quint16>{1, 2}));

        PhonePairing phone(box.clock);
        ASSERT_TRUE(joinRelay(box, phone, 2));
        PairingMessage sent;
        const std::optional<PairingMessage> answer = hello(box, phone, *payload, xwing, sent);
        ASSERT_TRUE(answer);
        const auto* accept = std::get_if<PairingMessage::Accept>(&answer->message);
        ASSERT_TRUE(accept);
        // Must come before the sealed request further down: it takes the hello, the accept and the
        // blob's relay key together, and phone.sealer() is dereferenced only after it has
        // succeeded.
        ASSERT_TRUE(phone.acceptAnswer(sent, *accept, *payload->relayPairingKey));
        ASSERT_TRUE(box.lineArrives(u"paired with " + phone.id().description().toUpper()));
        EXPECT_EQ(box.snapshots, 2) << "one on dialling, one for the new phone";

        if (xwing) {
            // The transcript hash is dereferenced only on the X-Wing path; the classic pairing has
            // no confirm step here.
            sendThroughRelay(box, phone, Payload::PairingCase{phone.keys().confirm(*accept->transcriptHash)});
            // The confirm publishes once more: one for the dial, one for the new phone and one now
            // make 3. Waiting for it also ensures that confirmedAt is read after the message was
            // handled.
            ASSERT_TRUE(TestRelay::waitFor([&] { return box.snapshots == 3; }, 60000));
            ASSERT_TRUE(box.trust.peer(phone.id())->confirmedAt);
        }
        // Sent sealed with the keys agreed during pairing, so the recorded action shows that both
        // sides derived matching ones.
        runWithin(phone.peer().sendSealedThroughRelay(Payload::SyncRequestCase{0}, *phone.sealer(), box.address()));
        ASSERT_TRUE(TestRelay::waitFor([&] { return box.actions.size() == 1; }, 60000)) << box.lines.join(u'\n').toStdString();
        EXPECT_EQ(box.actions[0].first.action, Inbound::Action(Inbound::SendSnapshot{}));
    }
}

TEST(SupervisorPhonePairing, LateReusedAndMismatchedPairingsAreRefused)
{
    const QString refused = QStringLiteral("refused a pairing hello (bad or expired token)");
    Box box;
    box.uplink->start();
    ASSERT_TRUE(box.connections(1));
    EXPECT_FALSE(networking::SupervisorPairing::read(box.pairing->pairingBlob())->supportedSuites);

    // 121 s after the blob: refused, and the phone is told so.
    const auto late = networking::SupervisorPairing::read(box.pairing->pairingBlob());
    // Only blobs made before this jump grow old; the token used further down is made after it and
    // is still fresh.
    box.clock.advanceSeconds(121);
    PhonePairing tardy(box.clock, QStringLiteral("Tardy"));
    ASSERT_TRUE(joinRelay(box, tardy, 2));
    PairingMessage sent;
    std::optional<PairingMessage> answer = hello(box, tardy, *late, false, sent);
    ASSERT_TRUE(answer);
    // A refusal is sent back as a message, so the phone need not wait for a timeout, and the
    // device is left out of the trust store.
    EXPECT_TRUE(std::holds_alternative<PairingMessage::Reject>(answer->message));
    ASSERT_TRUE(box.lineArrives(refused));
    EXPECT_FALSE(box.trust.peer(tardy.id()));

    // One token, two phones: the second is refused.
    const auto once = networking::SupervisorPairing::read(box.pairing->pairingBlob());
    PhonePairing first(box.clock, QStringLiteral("First"));
    PhonePairing second(box.clock, QStringLiteral("Second"));
    // Both phones are connected before either says hello, as the relay's third and fourth
    // connections, so only the order of the hellos decides who gets the token.
    ASSERT_TRUE(joinRelay(box, first, 3));
    ASSERT_TRUE(joinRelay(box, second, 4));
    // Uses X-Wing, since the mismatched confirm below belongs to that variant.
    answer = hello(box, first, *once, true, sent);
    ASSERT_TRUE(answer && std::holds_alternative<PairingMessage::Accept>(answer->message));
    // A copy, because answer is overwritten by the second phone's reply.
    const PairingMessage::Accept accept = std::get<PairingMessage::Accept>(answer->message);
    ASSERT_TRUE(first.acceptAnswer(sent, accept, *once->relayPairingKey));
    PairingMessage secondSent;
    answer = hello(box, second, *once, false, secondSent);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<PairingMessage::Reject>(answer->message));
    // Two hellos were refused by now, the late one and the reused one, yet the log holds a single
    // line.
    EXPECT_EQ(box.lines.count(refused), 1) << "the first refusal is logged, later ones are counted";

    // A confirm of another transcript unpairs the first phone; what it sends next is dropped.
    sendThroughRelay(box, first, Payload::PairingCase{first.keys().confirm(QByteArray(32, 'z'))});
    ASSERT_TRUE(box.lineArrives(QStringLiteral("pairing confirmation failed \u2014 possible downgrade attempt")));
    EXPECT_FALSE(box.trust.peer(first.id()));
    sendThroughRelay(box, first, Payload::SyncRequestCase{0});
    ASSERT_TRUE(box.lineArrives(QStringLiteral("dropped a frame from an unpinned device")));
    // Covers the whole test: no request from the late, the second or the unpaired phone reached
    // the actions.
    EXPECT_TRUE(box.actions.isEmpty());
}

TEST(SupervisorPeerPins, APeerPinnedWhileTheUplinkIsOpenIsHeardAtOnce)
{
    Box box;
    // Signs the endorsement below. Its public half goes into the identity, which the pins object
    // reads through a pointer.
    const auto root = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, 'R'));
    box.self.rootSigningKey = root.publicKey();
    QTemporaryDir dir;
    // Asks for the uplink's client through a callback, so it gets the connection open at the time
    // of the pin and not one from construction. dir is declared earlier and therefore outlives
    // pins.
    supervisor::SupervisorPeerPins pins({&box.self, dir.path(), &box.trust, &box.clock,
                                         [&] { return box.uplink->client(); },
                                         [&](const QString& line) { box.lines.append(line); }, [&] { ++box.snapshots; }});
    box.uplink->start();
    ASSERT_TRUE(box.connections(1));
    PhonePairing machine(box.clock, QStringLiteral("Office Mac"));
    ASSERT_TRUE(joinRelay(box, machine, 2));
    const QByteArray signing = machine.keys().signing.publicKey();
    const QByteArray agreement = machine.keys().agreement.publicKey().rawRepresentation();
    // The endorsement covers the same signing and agreement keys that are being pinned; a peer
    // with other keys would need its own signature from the root.
    pins.pinIntroducedPeer({machine.id().rawValue(), uuid(60), QStringLiteral("Office Mac"), signing, agreement,
                            rootEndorsement(root, signing, agreement)});
    // One for the dial and one for the pin.
    EXPECT_EQ(box.snapshots, 2);

    // Sent without dropping the relay first, unlike the phone pinned by hand in the uplink test:
    // the open connection has to accept the new peer.
    sendThroughRelay(box, machine, Payload::SyncRequestCase{0});
    ASSERT_TRUE(TestRelay::waitFor([&] { return box.actions.size() == 1; }, 60000)) << box.lines.join(u'\n').toStdString();
    EXPECT_EQ(box.actions[0].second, machine.id());
}

TEST(SupervisorStop, ReleasesEveryChannelClosesEverySocketAndSaysSoOnce)
{
    Box box;
    box.uplink->start();
    ASSERT_TRUE(box.connections(1));
    supervisor::SupervisorGateway gateway(WorkerChannelRole::supervisor, 300);
    const QStringList channels{QStringLiteral("chan-a"), QStringLiteral("chan-b")};
    // Two adopted sessions, so that a stop which released only the first would leave one behind.
    for (const QString& channel : channels)
        ASSERT_TRUE(gateway.adopt(channel, channel + u"-worker", WorkerID::random(), RuntimeManifest{}));
    QStringList closed;
    supervisor::SupervisorStop::run({&gateway, box.uplink.get(), channels,
                                     [&](const QString& channel) { closed.append(channel); },
                                     [&](const QString& line) { box.lines.append(line); }});
    EXPECT_TRUE(gateway.adoptedSessions().isEmpty());
    // The close callback ran once for each channel, in the order given.
    EXPECT_EQ(closed, channels);
    EXPECT_EQ(box.uplink->client(), nullptr);
    EXPECT_FALSE(box.uplink->isRunning());
    EXPECT_EQ(box.lines.count(supervisor::SupervisorStop::kStoppedLine.toString()), 1);
    // The relay learns of the closed socket through the event loop, so this waits, while the
    // uplink's own state is already settled when run returns.
    EXPECT_TRUE(TestRelay::waitFor([&] { return box.relay.openConnections() == 0; }, 60000));

    // Nothing open: still the one line.
    QStringList lines;
    // A null gateway, a null uplink, no channels and an empty close callback are all accepted;
    // with no channel to close, the callback is not called.
    supervisor::SupervisorStop::run({nullptr, nullptr, {}, {}, [&](const QString& line) { lines.append(line); }});
    EXPECT_EQ(lines, QStringList{supervisor::SupervisorStop::kStoppedLine.toString()});
}

} // namespace phone_link_tests
} // namespace quillmar::tests
