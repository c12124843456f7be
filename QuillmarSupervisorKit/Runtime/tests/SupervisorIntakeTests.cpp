// What the supervisor does with an envelope off the uplink: pairing from anyone, then the pin,
// the suite (absent and unknown count as classic), unsealing, and the action with the sender's
// class; every refusal one line and no action.

#include "QuillmarSupervisorKit/Runtime/SupervisorIntake.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Messages/Payload.h"

#include "TaskWait.h"

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace intake_tests {

using networking::PairingPeer;
using supervisor::SupervisorIntake;
namespace Inbound = supervisor::SupervisorInbound;

// Tests seal with this key and the rig's sealer opens with it, so a payload sealed here unseals
// for whichever peer is pinned. A test that wants unsealing to fail needs a sealer with other key
// bytes.
const link::PayloadSealer kSealer = link::PayloadSealer::initSymmetricKey(QByteArray(32, 'k'));

// Stands in for what surrounds the intake and records what reaches it. The callbacks capture this
// and read hasSealer and senderClass when they are called, so a test may change either between
// deliveries, but a Rig must stay in place while an intake made from it is in use.
struct Rig {
    networking::PairingTrustStore trust;
    QStringList lines;
    int pairings = 0;
    QList<std::pair<Inbound::Received, DeviceID>> actions;
    bool hasSealer = true;
    Inbound::Sender senderClass = Inbound::Sender::phone;

    // Each call builds a new intake over the same trust store and records, so whatever has to last
    // from one delivery to the next lives in the Rig.
    SupervisorIntake intake()
    {
        SupervisorIntake::Inputs in;
        in.trust = &trust;
        in.sealer = [this](const PairingPeer&) -> std::optional<link::PayloadSealer> {
            if (!hasSealer)
                return std::nullopt;
            return kSealer;
        };
        in.handlePairing = [this](PairingMessage, link::Envelope, std::shared_ptr<relay::RelayClient>)
            -> QCoro::Task<void> {
            ++pairings;
            co_return;
        };
        in.senderOf = [this](const DeviceID&) { return senderClass; };
        in.performAction = [this](Inbound::Received received, DeviceID sender) -> QCoro::Task<void> {
            actions.append({std::move(received), sender});
            co_return;
        };
        in.log = [this](const QString& line) { lines.append(line); };
        return SupervisorIntake(std::move(in));
    }

    // Stores a peer and returns it so that the test can send from its deviceID. Without a suite it
    // has neither a transcript hash nor a confirmation time. With one it gets the hash, and
    // confirmed = false leaves out just the time, which is the state of a pairing that was begun
    // but not confirmed.
    PairingPeer pin(std::optional<quint16> suite, bool confirmed = true)
    {
        PairingPeer peer;
        peer.deviceID = DeviceID::random();
        peer.name = QStringLiteral("Pocket");
        peer.signingKey = QByteArray(32, 's');
        peer.agreementKey = QByteArray(32, 'a');
        peer.negotiatedSuite = suite;
        if (suite) {
            peer.transcriptHash = QByteArray(32, 't');
            if (confirmed)
                peer.confirmedAt = Date::fromUnixSeconds(2);
        }
        trust.upsert(peer);
        return peer;
    }

    void deliver(DeviceID sender, Payload payload, std::optional<CryptoSuite> suite = std::nullopt)
    {
        link::Envelope envelope;
        envelope.sender = sender;
        envelope.payload = std::move(payload);
        envelope.suite = suite;
        // The temporary intake lives until the end of this full expression, so it outlasts the
        // coroutine that runWithin waits for. Starting the task in one statement and waiting in
        // another would leave it running on a destroyed object.
        runWithin(intake().handleEnvelope(std::move(envelope), nullptr));
    }
};

Payload sync() { return Payload::SyncRequestCase{0}; }

TEST(SupervisorIntake, SuitesCompareAsClassicUnlessTwoOrThree)
{
    struct Case {
        std::optional<CryptoSuite> got;
        std::optional<quint16> pinned;
        QString dropped;
    };
    // An absent suite counts as 1 on either side, and so does a pinned number such as 7. Hence
    // classic against 7 passes as 1 against 1, while xwingMLDSA against 7 is reported as got 3,
    // pinned 1. The message carries the number after this mapping, not the one that was stored.
    const QList<Case> cases{
        {std::nullopt, std::nullopt, {}},
        {CryptoSuite::classic, 7, {}},
        {CryptoSuite::xwing, 2, {}},
        {CryptoSuite::xwingMLDSA, 3, {}},
        {CryptoSuite::xwing, 3, QStringLiteral("dropped an envelope from Pocket: suite mismatch (got 2, pinned 3)")},
        {CryptoSuite::xwingMLDSA, 7, QStringLiteral("dropped an envelope from Pocket: suite mismatch (got 3, pinned 1)")},
        {std::nullopt, 2, QStringLiteral("dropped an envelope from Pocket: suite mismatch (got 1, pinned 2)")},
    };
    for (const Case& c : cases) {
        Rig rig;
        const PairingPeer peer = rig.pin(c.pinned);
        // The payload is sealed, so the SendSnapshot expected below also proves that it was opened
        // and its sync request turned into an action.
        rig.deliver(peer.deviceID, kSealer.seal(sync()), c.got);
        if (c.dropped.isEmpty()) {
            EXPECT_TRUE(rig.lines.isEmpty()) << rig.lines.join(u'\n').toStdString();
            ASSERT_EQ(rig.actions.size(), 1);
            EXPECT_EQ(rig.actions[0].first.action, Inbound::Action(Inbound::SendSnapshot{}));
            EXPECT_EQ(rig.actions[0].second, peer.deviceID);
        } else {
            EXPECT_EQ(rig.lines, QStringList{c.dropped});
            EXPECT_TRUE(rig.actions.isEmpty());
        }
    }
}

TEST(SupervisorIntake, RefusalsAreOneLineAndNoAction)
{
    const QString unsealable = QStringLiteral("dropped an envelope from Pocket: could not unseal");
    const QString unpinned = QStringLiteral("dropped a frame from an unpinned device");
    {
        Rig rig;
        rig.deliver(DeviceID::random(), sync());
        EXPECT_EQ(rig.lines, QStringList{unpinned});
    }
    {
        // An X-Wing pairing its phone never confirmed gets only pairing frames in.
        Rig rig;
        // The record is in the trust store with suite 2 and a transcript hash, yet without
        // confirmedAt it earns the same line as a device that is not there at all.
        const PairingPeer peer = rig.pin(2, false);
        rig.deliver(peer.deviceID, sync());
        EXPECT_EQ(rig.lines, QStringList{unpinned});
        EXPECT_TRUE(rig.actions.isEmpty());
    }
    {
        Rig rig;
        rig.hasSealer = false;
        rig.deliver(rig.pin(std::nullopt).deviceID, kSealer.seal(sync()));
        EXPECT_EQ(rig.lines, QStringList{unsealable});
    }
    {
        Rig rig;
        // A wrong key gives the same line as having no sealer, so the log does not tell the two
        // cases apart.
        const auto other = link::PayloadSealer::initSymmetricKey(QByteArray(32, 'x'));
        rig.deliver(rig.pin(std::nullopt).deviceID, other.seal(sync()));
        EXPECT_EQ(rig.lines, QStringList{unsealable});
        EXPECT_TRUE(rig.actions.isEmpty());
    }
}

TEST(SupervisorIntake, PairingFromAnyoneAndPlainPayloadsFromPinnedPeersGoOn)
{
    Rig rig;
    rig.deliver(DeviceID::random(), Payload::PairingCase{PairingMessage{PairingMessage::Reject{QStringLiteral("no")}}});
    EXPECT_EQ(rig.pairings, 1);
    EXPECT_TRUE(rig.lines.isEmpty());

    // Differs from the rig's default of phone, so the check below fails if the class is not taken
    // from senderOf.
    rig.senderClass = Inbound::Sender::machinePeer;
    const PairingPeer peer = rig.pin(std::nullopt);
    // The payload goes in unsealed and is still accepted from a pinned peer. It maps to Ignore,
    // which is handed to performAction like other actions, so the intake itself logs nothing about
    // it.
    rig.deliver(peer.deviceID, Payload::ScreenshotRequestCase{QStringLiteral("shot")});
    ASSERT_EQ(rig.actions.size(), 1);
    EXPECT_EQ(rig.actions[0].first.sender, Inbound::Sender::machinePeer);
    EXPECT_EQ(rig.actions[0].first.action, Inbound::Action(Inbound::Ignore{QStringLiteral("screenshotRequest")}));
    EXPECT_TRUE(rig.lines.isEmpty());
}

} // namespace intake_tests
} // namespace quillmar::tests
