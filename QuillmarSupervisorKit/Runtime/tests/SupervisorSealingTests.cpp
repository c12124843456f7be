// The supervisor's keys, sealers, envelopes and outbound numbering: the sealer chosen by the
// peer's suite, a worker opening what its channel's sealer sealed, envelopes numbered from 1
// and naming only X-Wing, and worker sequences above the clock and the saved mark.

#include "QuillmarSupervisorKit/Runtime/SupervisorSealing.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Crypto/X25519.h"
#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"
#include "protocol/WorkerChannel/RelayIdentity.h"

#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace sealing_tests {

using supervisor::SupervisorSealing;
using supervisor::SupervisorState;

QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0'))); }

// The private keys are parameters so that a test can pass ones of the wrong length; the defaults
// are 32 bytes each, the length both key types need.
SupervisorIdentity identity(QByteArray signing = QByteArray(32, 1), QByteArray agreement = QByteArray(32, 2))
{
    return SupervisorIdentity(uuid(1), QStringLiteral("beta-box"), DeviceID(uuid(2)), crypto::SecureBytes(signing),
                              crypto::SecureBytes(agreement), QStringLiteral("relay-token"),
                              QStringLiteral("pairing-token"), {}, {}, std::nullopt);
}

Payload screenshot() { return Payload::ScreenshotRequestCase{QStringLiteral("shot-1")}; }

// One peer record is changed step by step: no suite, then a suite without all its secrets, then a
// complete one, and last a malformed key. The sealer is asked for again after each change.
TEST(SupervisorSealing, PeerSealerFollowsTheNegotiatedSuite)
{
    ManualClock clock;
    const SupervisorIdentity own = identity();
    SupervisorSealing sealing(own, clock);
    ASSERT_EQ(sealing.signingPublicKey().size(), 32);
    ASSERT_EQ(sealing.agreementPublicKey().size(), 32);

    const auto phoneKey = crypto::X25519PrivateKey::fromRaw(QByteArray(32, 9));
    networking::PairingPeer peer;
    peer.agreementKey = phoneKey.publicKey().rawRepresentation();
    const auto classic = sealing.peerSealer(peer);
    ASSERT_TRUE(classic);
    // A peer that has negotiated no suite gets the classic sealer.
    EXPECT_EQ(classic->suite(), CryptoSuite::classic);
    // The phone's side of the same pairing opens it.
    const auto phone = link::PayloadSealer::initClassic(QByteArray(32, 9), sealing.agreementPublicKey(),
                                                        QStringLiteral("pairing-token"));
    EXPECT_EQ(phone.open(classic->seal(screenshot())), screenshot());

    peer.negotiatedSuite = 2;
    peer.pairwiseRootKey = QByteArray(32, 7);
    // The suite number and the root key alone are not enough. While the transcript hash is missing
    // the result is a classic sealer, not an empty one.
    EXPECT_EQ(sealing.peerSealer(peer)->suite(), CryptoSuite::classic) << "no transcript hash";
    peer.transcriptHash = QByteArray(32, 8);
    const auto xwing = sealing.peerSealer(peer);
    ASSERT_TRUE(xwing);
    EXPECT_EQ(xwing->suite(), CryptoSuite::xwing);
    // This side is built from the root key, the token and the transcript hash, without either
    // party's agreement key, so those three values must match what the peer record holds.
    EXPECT_EQ(link::PayloadSealer::initXWing(QByteArray(32, 7), QStringLiteral("pairing-token"), QByteArray(32, 8))
                  .open(xwing->seal(screenshot())),
              screenshot());

    peer.negotiatedSuite.reset();
    // Five bytes cannot be an X25519 public key. With the suite cleared the classic path needs
    // that key, so no sealer comes back, and nothing is thrown.
    peer.agreementKey = QByteArray(5, 1);
    EXPECT_FALSE(sealing.peerSealer(peer));

    // Keys of three bytes do not make the constructor throw. The public keys read as empty, and
    // the failure surfaces only when something has to be signed.
    const SupervisorIdentity broken = identity(QByteArray(3, 1), QByteArray(3, 2));
    SupervisorSealing unusable(broken, clock);
    EXPECT_TRUE(unusable.signingPublicKey().isEmpty());
    EXPECT_TRUE(unusable.agreementPublicKey().isEmpty());
    EXPECT_ANY_THROW((void)unusable.makeEnvelope(screenshot(), std::nullopt));
    // The failed envelope has used up no number, so the count is still at 0.
    EXPECT_EQ(unusable.envelopeSequence(), 0u);
}

TEST(SupervisorSealing, AWorkerOpensWhatItsChannelSealed)
{
    ManualClock clock;
    const SupervisorIdentity own = identity();
    SupervisorSealing sealing(own, clock);
    const auto workerKey = crypto::X25519PrivateKey::fromRaw(QByteArray(32, 5));
    const SupervisorWorkerGrant grant{QStringLiteral("w-channel"), workerKey.publicKey().rawRepresentation(),
                                      QByteArray(32, 6), std::nullopt};
    const QByteArray box = sealing.workerSealer(grant).sealData("frame");
    // The worker's side needs its own private key, the supervisor's public key and a context made
    // from the relay token and the channel name.
    const auto worker = link::PayloadSealer::initClassic(
        QByteArray(32, 5), sealing.agreementPublicKey(),
        WorkerChannelCodec::sealingContext(QStringLiteral("relay-token"), QStringLiteral("w-channel")));
    EXPECT_EQ(worker.openData(box), QByteArray("frame"));
    // Another channel's context does not open it.
    const auto other = link::PayloadSealer::initClassic(
        QByteArray(32, 5), sealing.agreementPublicKey(),
        WorkerChannelCodec::sealingContext(QStringLiteral("relay-token"), QStringLiteral("w-other")));
    EXPECT_ANY_THROW((void)other.openData(box));

    SupervisorWorkerGrant bad = grant;
    bad.workerAgreementKey = QByteArray(4, 1);
    // A malformed worker key throws here, while a malformed peer key gives an empty result from
    // peerSealer. Callers have to handle the two differently.
    EXPECT_ANY_THROW((void)sealing.workerSealer(bad));
}

TEST(SupervisorSealing, EnvelopesAreNumberedFromOneAndNameOnlyXWing)
{
    ManualClock clock(Date::fromUnixMilliseconds(1'740'820'500'250));
    const SupervisorIdentity own = identity();
    SupervisorSealing sealing(own, clock);
    // The three envelopes differ only in the suite passed, which shows that one counter serves
    // them all: 1, 2, 3.
    const link::Envelope first = sealing.makeEnvelope(screenshot(), CryptoSuite::classic);
    const link::Envelope second = sealing.makeEnvelope(screenshot(), std::nullopt);
    const link::Envelope third = sealing.makeEnvelope(screenshot(), CryptoSuite::xwing);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(second.sequence, 2u);
    EXPECT_EQ(third.sequence, 3u);
    EXPECT_FALSE(first.suite);
    // Passing classic and passing no suite give the same envelope form, with the suite left
    // unnamed.
    EXPECT_FALSE(second.suite);
    EXPECT_EQ(third.suite, CryptoSuite::xwing);
    EXPECT_NE(first.id, second.id);
    // The sender is the device id, uuid(2), not the machine id, uuid(1).
    EXPECT_EQ(first.sender, own.deviceID);
    EXPECT_EQ(first.timestamp, clock.now());
    EXPECT_EQ(first.payload, screenshot());
    // Checked on the envelope that names a suite, with the public half of the identity's signing
    // key.
    EXPECT_NO_THROW(third.verify(sealing.signingPublicKey()));
}

// The next number is one more than the largest of the clock in milliseconds, the channel's last
// number and its saved mark. The steps below let each of the three decide in turn.
TEST(SupervisorSealing, WorkerSequencesClimbAboveClockAndSavedMark)
{
    ManualClock clock(Date::fromUnixMilliseconds(1'000'000));
    const SupervisorIdentity own = identity();
    SupervisorState state;
    // The saved mark of 5,000,000 is well above the clock's 1,000,000, so for this channel the
    // clock does not decide at first.
    state.workers.insert(QStringLiteral("held"), {QStringLiteral("held"), QStringLiteral("ann"), WorkerID(uuid(3)),
                                                  RuntimeManifest{}, 5'000'000, Date::fromUnixMilliseconds(1)});
    {
        SupervisorSealing sealing(own, clock);
        // Within one millisecond: consecutive numbers above the clock.
        EXPECT_EQ(sealing.nextOutboundSequence(QStringLiteral("free"), state), 1'000'001u);
        EXPECT_EQ(sealing.nextOutboundSequence(QStringLiteral("free"), state), 1'000'002u);
        // Numbering a channel that has no adoption must not create a record for it in the state.
        EXPECT_FALSE(state.workers.contains(QStringLiteral("free")));
        // A saved mark above the clock: the mark plus one, kept in the state.
        EXPECT_EQ(sealing.nextOutboundSequence(QStringLiteral("held"), state), 5'000'001u);
        EXPECT_EQ(state.workers[QStringLiteral("held")].outboundHighWater, 5'000'001u);
        clock.advanceSeconds(10'000);
        // The clock moved on by 10,000 seconds, which is 10,000,000 milliseconds, to 11,000,000.
        // That passes the mark of 5,000,001, so the clock decides again and gives 11,000,001.
        EXPECT_EQ(sealing.nextOutboundSequence(QStringLiteral("held"), state), 11'000'001u);
    }
    // After a restart with the clock set back, numbering goes on above the saved mark.
    clock.set(Date::fromUnixMilliseconds(2'000));
    SupervisorSealing restarted(own, clock);
    // The clock stands at 2,000, but the mark kept in the state is 11,000,001, so the next number
    // is 11,000,002. A number taken from the clock would fall below ones already used.
    EXPECT_EQ(restarted.nextOutboundSequence(QStringLiteral("held"), state), 11'000'002u);
    // Channels are numbered apart: the high number just given to "held" does not lift this one.
    // With no saved mark the new sealer has only the clock, so it gives 2,001.
    EXPECT_EQ(restarted.nextOutboundSequence(QStringLiteral("free"), state), 2'001u);

    // No larger number: refused, the mark left as it was.
    state.workers[QStringLiteral("held")].outboundHighWater = std::numeric_limits<quint64>::max();
    // Adding one to the largest value would wrap to 0, so the call throws before it touches the
    // mark.
    EXPECT_ANY_THROW((void)restarted.nextOutboundSequence(QStringLiteral("held"), state));
    EXPECT_EQ(state.workers[QStringLiteral("held")].outboundHighWater, std::numeric_limits<quint64>::max());
}

TEST(SupervisorSealing, FramesForAWorkerAndTheBreakGlassGrant)
{
    ManualClock clock(Date::fromUnixMilliseconds(1'000'000));
    const SupervisorIdentity own = identity();
    SupervisorSealing sealing(own, clock);
    SupervisorState state;
    const auto workerKey = crypto::X25519PrivateKey::fromRaw(QByteArray(32, 5));
    const QByteArray breakGlass(32, 4);
    // The channels share one worker key and differ in the break-glass key: none, one of 32 bytes,
    // and one of 16.
    const QList<SupervisorWorkerGrant> grants{
        {QStringLiteral("w-old"), workerKey.publicKey().rawRepresentation(), QByteArray(32, 6), std::nullopt},
        {QStringLiteral("w-new"), workerKey.publicKey().rawRepresentation(), QByteArray(32, 6), breakGlass},
        {QStringLiteral("w-short"), workerKey.publicKey().rawRepresentation(), QByteArray(32, 6), QByteArray(16, 4)},
    };
    const IngestServerFrame pong{IngestServerFrame::Pong{}};
    const IngestServerFrame grant{IngestServerFrame::AuthorityGrant{}};

    // The worker's side of w-new, used first to open an ordinary frame and later to show that it
    // cannot open the rescue frame.
    const auto channelSealer = link::PayloadSealer::initClassic(
        QByteArray(32, 5), sealing.agreementPublicKey(),
        WorkerChannelCodec::sealingContext(QStringLiteral("relay-token"), QStringLiteral("w-new")));
    const auto sealed = sealing.sealFrame(pong, QStringLiteral("w-new"), grants, state);
    ASSERT_TRUE(sealed);
    const auto opened = WorkerChannelCodec::open(*sealed, channelSealer, sealing.signingPublicKey(),
                                                 WorkerChannelRole::supervisor, QStringLiteral("w-new"), 0);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(opened));
    EXPECT_EQ(std::get<QByteArray>(opened), IngestServerFrame::encode(pong));
    // The clock stands at 1,000,000 and the channel has no saved mark, so its first frame is
    // 1,000,001.
    EXPECT_EQ(sealed->sequence, 1'000'001u);
    // A channel missing from the grants has no key to seal with, so the result is empty instead of
    // an exception.
    EXPECT_FALSE(sealing.sealFrame(pong, QStringLiteral("w-unknown"), grants, state));

    // The break-glass frame opens only under the key the worker holds, never the channel's.
    const auto rescue = sealing.sealBreakGlassFrame(grant, QStringLiteral("w-new"), grants, state);
    ASSERT_TRUE(rescue.frame);
    EXPECT_FALSE(rescue.unrescuable);
    // Rescue frames share the channel's numbering with ordinary ones: this one follows the pong's
    // 1,000,001.
    EXPECT_EQ(rescue.frame->sequence, 1'000'002u);
    const auto underKey = WorkerChannelCodec::open(*rescue.frame, link::PayloadSealer::initSymmetricKey(breakGlass),
                                                   sealing.signingPublicKey(), WorkerChannelRole::supervisor,
                                                   QStringLiteral("w-new"), 1'000'001u);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(underKey));
    EXPECT_EQ(std::get<QByteArray>(underKey), IngestServerFrame::encode(grant));
    // Opening under the wrong sealer is reported as a rejection value, so it is checked by type
    // and not as a thrown error.
    EXPECT_TRUE(std::holds_alternative<WorkerFrameRejection>(
        WorkerChannelCodec::open(*rescue.frame, channelSealer, sealing.signingPublicKey(), WorkerChannelRole::supervisor,
                                 QStringLiteral("w-new"), 0)));

    // Three separate grounds for refusal: a grant without a break-glass key, a key of 16 bytes
    // instead of 32, and a channel with no grant. Each gives no frame and sets the flag, so a
    // caller can tell that no rescue is possible.
    for (const char* channel : {"w-old", "w-short", "w-unknown"}) {
        SCOPED_TRACE(channel);
        const auto refused = sealing.sealBreakGlassFrame(grant, QString::fromLatin1(channel), grants, state);
        EXPECT_FALSE(refused.frame);
        EXPECT_TRUE(refused.unrescuable);
    }
}

TEST(SupervisorSealing, BroadcastRefusesTargetedOnlyPayloads)
{
    const Payload journal = Payload::SessionJournalRequestCase{WorkSessionID(uuid(3)), uuid(4), 17, 50};
    // The answer is the whole refusal text, compared word for word. No text means the payload may
    // be broadcast, as the screenshot request shows.
    EXPECT_EQ(SupervisorSealing::broadcastRefusal(journal),
              QStringLiteral("refused to broadcast sessionJournalRequest — targeted-only (§5.1 A3); it goes to a "
                             "named recipient or it does not go"));
    EXPECT_EQ(SupervisorSealing::broadcastRefusal(screenshot()), std::nullopt);
}

} // namespace sealing_tests
} // namespace quillmar::tests
