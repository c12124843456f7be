// The real program with --headless --pair under the private keyring, and a phone on the local
// WebSocket link: it pairs over the printed link, the program restarts, and the phone comes
// back with a signed, sealed syncRequest. That first envelope binds it; the catch-up arrives
// sealed in order, then the answer. An unsealed question is answered sealed, an envelope from
// before the restart sent again gets nothing, and unsealed credentials are refused with one
// log line. (The QUIC run is not here: this build has no QUIC listener.)

#include "PairingLaunch.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "protocol/Link/EnvelopeCodec.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "PrivateKeyring.h"
#include "TaskWait.h"

namespace quillmar::companion::tests {
namespace {

using networking::PairingQRPayload;
using quillmar::testing::PhonePairing;
using quillmar::testing::PhonePeer;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

constexpr std::chrono::milliseconds kWait{10'000};

// The paired phone's own key, handed to a new link as it is.
class PhoneKey final : public quillmar::testing::SigningKeyProvider {
public:
    explicit PhoneKey(crypto::Ed25519PrivateKey key) : m_key(std::move(key)) {}
    [[nodiscard]] crypto::Ed25519PrivateKey privateKey() const override { return m_key; }

private:
    crypto::Ed25519PrivateKey m_key;
};

QCoro::Task<void> sendOn(PhonePeer& peer, Payload payload, std::optional<CryptoSuite> suite)
{
    co_await peer.send(std::move(payload), suite);
}

QCoro::Task<std::optional<link::Envelope>> nextOn(async::Stream<link::Envelope>& stream)
{
    co_return co_await stream.next();
}

class PhoneIntakeProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    using Running = PairingRun;

    Running launch() { return launchWithPairingLink(home); }

    // Stops the program; what it wrote to standard error.
    QString stop(Running& running)
    {
        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(milliseconds(20000)), 0);
        return running.program->errors();
    }

    // The next envelope on the link, which must be sealed for the phone, opened.
    std::optional<Payload> nextOpened(PhonePeer& peer, const PhonePairing& phone)
    {
        std::optional<link::Envelope> envelope;
        try {
            envelope = runWithin(nextOn(peer.inbound()), kWait);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!envelope || !envelope->payload.as<Payload::SealedCase>()
            || envelope->suite.value_or(CryptoSuite::classic) != phone.sealer()->suite())
            return std::nullopt;
        return phone.sealer()->open(envelope->payload);
    }
    // One envelope of the phone's, numbered `sequence`, as the bytes it sends.
    static QByteArray frame(PhonePairing& phone, Payload payload, quint64 sequence)
    {
        link::Envelope envelope;
        envelope.id = QUuid::createUuid();
        envelope.sequence = sequence;
        envelope.timestamp = SystemClock::shared().now();
        envelope.sender = phone.id();
        envelope.payload = std::move(payload);
        return link::EnvelopeCodec::encodeFrame(envelope.sign(phone.keys().signing));
    }
    QString nextCase(PhonePeer& peer, const PhonePairing& phone)
    {
        const std::optional<Payload> payload = nextOpened(peer, phone);
        return payload ? textView(payload->caseName()).toString() : QStringLiteral("nothing readable");
    }

    ProgramHome home;
};

TEST_F(PhoneIntakeProgram, APhoneComingBackIsCaughtUpAnsweredSealedAndItsReplaysAndUnsealedCredentialsGoNowhere)
{
    const Clock& clock = SystemClock::shared();
    PhonePairing phone(clock, QStringLiteral("Pocket phone"));
    const Payload sync = Payload::SyncRequestCase{0};
    QByteArray earlierFrame;
    {
        SCOPED_TRACE("first run: pairing, and a sync request that will be sent again");
        Running running = launch();
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(phone.connectTo(running.payload));
        ASSERT_TRUE(phone.pair(running.payload, false));
        // The pairing's snapshot and the catch-up of the bound link, which ends with the automations.
        QStringList first;
        while (first.size() < 6 && !first.contains(u"automations"))
            first.append(nextCase(phone.peer(), phone));
        ASSERT_TRUE(first.contains(u"automations")) << first.join(u", ").toStdString();
        // Signed and numbered as the phone would, kept as the bytes that went out.
        earlierFrame = frame(phone, phone.sealer()->seal(sync), 500);
        phone.peer().sendRaw(earlierFrame);
        phone.peer().sendRaw(frame(phone, Payload::VisionPinRequestCase{}, 501));
        EXPECT_EQ(nextCase(phone.peer(), phone), QStringLiteral("snapshot"));
        EXPECT_EQ(nextCase(phone.peer(), phone), QStringLiteral("visionPin"));
        stop(running);
    }

    Running running = launch();
    ASSERT_TRUE(running.program && running.port != 0);
    PhonePeer peer(phone.id(), std::make_shared<PhoneKey>(phone.keys().signing), 1000, clock);
    peer.setPeerSigningKey(phone.accept()->macSigningKey);
    peer.connectTo(QStringLiteral("127.0.0.1"), running.port);
    ASSERT_TRUE(waitUntil([&] { return peer.state() != PhonePeer::State::connecting; }));
    ASSERT_EQ(peer.state(), PhonePeer::State::connected);
    {
        SCOPED_TRACE("the first verified envelope binds: catch-up, then the answer");
        runWithin(sendOn(peer, phone.sealer()->seal(sync), std::nullopt), kWait);
        QStringList got;
        for (int n = 0; n < 4; ++n)
            got.append(nextCase(peer, phone));
        EXPECT_EQ(got, (QStringList{QStringLiteral("snapshot"), QStringLiteral("tlsIdentity"),
                                    QStringLiteral("automations"), QStringLiteral("snapshot")}));
    }
    {
        SCOPED_TRACE("an unsealed question is answered sealed");
        runWithin(sendOn(peer, Payload::VisionPinRequestCase{}, std::nullopt), kWait);
        EXPECT_EQ(nextCase(peer, phone), QStringLiteral("visionPin"));
    }
    {
        SCOPED_TRACE("the envelope from before the restart, then a fresh request");
        peer.sendRaw(earlierFrame);
        runWithin(sendOn(peer, phone.sealer()->seal(Payload::SyncRequestCase{0}), std::nullopt), kWait);
        runWithin(sendOn(peer, Payload::VisionPinRequestCase{}, std::nullopt), kWait);
        EXPECT_EQ(nextCase(peer, phone), QStringLiteral("snapshot"));
        EXPECT_EQ(nextCase(peer, phone), QStringLiteral("visionPin"));
    }
    {
        SCOPED_TRACE("unsealed credentials");
        Payload::SpawnWorkerCase spawn;
        spawn.name = QStringLiteral("leaky-worker");
        spawn.credentials = StringMap{{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-ant-secret")}};
        runWithin(sendOn(peer, spawn, std::nullopt), kWait);
        runWithin(sendOn(peer, Payload::VisionPinRequestCase{}, std::nullopt), kWait);
        EXPECT_EQ(nextCase(peer, phone), QStringLiteral("visionPin"));
    }
    const QString errors = stop(running);
    EXPECT_EQ(errors.count(QStringLiteral("[Local] refused unsealed spawnWorker from Pocket phone: it carries "
                                          "credentials and must be sealed")),
              1)
        << errors.toStdString();
    // Nothing was started, and the credential never reached the log.
    EXPECT_FALSE(errors.contains(u"leaky-worker"));
    EXPECT_FALSE(errors.contains(u"sk-ant-secret"));
    // The "[Local]" lines are log lines, never standard output.
    EXPECT_TRUE(running.program->lines().filter(QStringLiteral("[Local]")).isEmpty());
}

} // namespace
} // namespace quillmar::companion::tests
