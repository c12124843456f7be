// The real program with --headless --pair under the private keyring, and a phone on the local
// WebSocket link: it pairs over the printed link, the program restarts, and the phone comes
// back with a signed, sealed syncRequest, once on WebSocket and once on QUIC (pinned to the
// certificate hash the program announced on the first run). That first envelope binds it; the
// catch-up arrives sealed in order, then the answer. An unsealed question is answered sealed,
// an envelope from before the restart sent again gets nothing, and unsealed credentials are
// refused with one log line.

#include "PairingLaunch.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"
#include "QuillmarNetworking/tests/support/PhonePeerQuic.h"

#include "protocol/Link/EnvelopeCodec.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "PrivateKeyring.h"

namespace quillmar::companion::tests {
namespace {

using networking::PairingQRPayload;
using quillmar::testing::OwnedTask;
using quillmar::testing::PhonePairing;
using quillmar::testing::PhonePeer;
using quillmar::testing::QUICSessionClient;
using quillmar::testing::runOwned;
using quillmar::testing::StreamReader;
using quillmar::tests::waitUntil;

constexpr std::chrono::milliseconds kWait{10'000};

enum class Carrier { webSocket, quic };

// The paired phone's own key, handed to a new link as it is.
class PhoneKey final : public quillmar::testing::SigningKeyProvider {
public:
    explicit PhoneKey(crypto::Ed25519PrivateKey key) : m_key(std::move(key)) {}
    [[nodiscard]] crypto::Ed25519PrivateKey privateKey() const override { return m_key; }

private:
    crypto::Ed25519PrivateKey m_key;
};

// The phone's link after the restart, on either carrier. Each wait has a deadline and leaves
// what it waited on running by itself when it gives up.
class PhoneLink {
public:
    virtual ~PhoneLink() = default;
    [[nodiscard]] virtual bool connected() const = 0;
    virtual QCoro::Task<void> send(Payload payload, std::optional<CryptoSuite> suite) = 0;
    virtual void sendRaw(const QByteArray& frame) = 0;

    void sendWithin(Payload payload, std::optional<CryptoSuite> suite = std::nullopt)
    {
        runOwned(send(std::move(payload), suite), kWait);
    }
    std::optional<link::Envelope> next() { return m_reader->next(kWait); }

protected:
    void readFrom(async::Stream<link::Envelope>& inbound) { m_reader.emplace(inbound); }

private:
    std::optional<StreamReader<link::Envelope>> m_reader;
};

// `PhonePeer` (WebSocket) and `QUICSessionClient` send, write and read alike.
template <typename Peer>
class LinkOver final : public PhoneLink {
public:
    LinkOver(const PhonePairing& phone, std::shared_ptr<PhoneKey> key, const Clock& clock)
        : peer(phone.id(), std::move(key), 1000, clock)
    {
        peer.setPeerSigningKey(phone.accept()->macSigningKey);
        readFrom(peer.inbound());
    }
    [[nodiscard]] bool connected() const override { return peer.state() == Peer::State::connected; }
    QCoro::Task<void> send(Payload payload, std::optional<CryptoSuite> suite) override
    {
        return peer.send(std::move(payload), suite);
    }
    void sendRaw(const QByteArray& frame) override { peer.sendRaw(frame); }

    Peer peer;
};

// The link the paired phone comes back on, connected; none when it did not connect in time.
std::unique_ptr<PhoneLink> comeBack(Carrier carrier, PhonePairing& phone, quint16 port,
                                    const Payload::TlsIdentityCase& announced)
{
    const Clock& clock = SystemClock::shared();
    auto key = std::make_shared<PhoneKey>(phone.keys().signing);
    if (carrier == Carrier::webSocket) {
        auto link = std::make_unique<LinkOver<PhonePeer>>(phone, key, clock);
        link->peer.connectTo(QStringLiteral("127.0.0.1"), port);
        waitUntil([&] { return link->peer.state() != PhonePeer::State::connecting; });
        return link->connected() ? std::move(link) : nullptr;
    }
    // QUIC runs on the TCP listener's number unless the announcement named another.
    auto link = std::make_unique<LinkOver<QUICSessionClient>>(phone, key, clock);
    link->peer.connect(QHostAddress::LocalHost, announced.quicPort.value_or(port), announced.spkiHash);
    waitUntil([&] { return link->peer.state() != QUICSessionClient::State::connecting; });
    return link->connected() ? std::move(link) : nullptr;
}

// An envelope that must be sealed for the phone, opened.
std::optional<Payload> opened(const std::optional<link::Envelope>& envelope, const PhonePairing& phone)
{
    if (!envelope || !envelope->payload.as<Payload::SealedCase>()
        || envelope->suite.value_or(CryptoSuite::classic) != phone.sealer()->suite())
        return std::nullopt;
    try {
        return phone.sealer()->open(envelope->payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString caseOf(const std::optional<Payload>& payload)
{
    return payload ? textView(payload->caseName()).toString() : QStringLiteral("nothing readable");
}

class PhoneIntakeProgram : public quillmar::tests::PrivateKeyringTest,
                           public ::testing::WithParamInterface<Carrier> {
protected:
    using Running = PairingRun;

    Running launch() { return launchWithPairingLink(home); }

    // Stops the program; what it wrote to standard error.
    QString stop(Running& running)
    {
        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0);
        return running.program->errors();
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
    // The next message's case, past the runtime status the program pushes on its own whenever
    // its engine picture is refreshed (this test never asks for one).
    static QString nextCase(PhoneLink& link, const PhonePairing& phone)
    {
        QString got = caseOf(opened(link.next(), phone));
        for (int pushed = 0; got == u"runtimeStatus" && pushed < 4; ++pushed)
            got = caseOf(opened(link.next(), phone));
        return got;
    }
    // The answer to a request after the catch-up: the automations list the program pushes on
    // its own (its automation engine coming up late on a busy machine) is no answer either.
    static QString nextAnswer(PhoneLink& link, const PhonePairing& phone)
    {
        QString got = nextCase(link, phone);
        for (int pushed = 0; got == u"automations" && pushed < 4; ++pushed)
            got = nextCase(link, phone);
        return got;
    }
    static QString nextCase(PhonePairing& phone)
    {
        QString got = caseOf(opened(phone.nextEnvelope(), phone));
        for (int pushed = 0; got == u"runtimeStatus" && pushed < 4; ++pushed)
            got = caseOf(opened(phone.nextEnvelope(), phone));
        return got;
    }

    ProgramHome home;
};

TEST_P(PhoneIntakeProgram, APhoneComingBackIsCaughtUpAnsweredSealedAndItsReplaysAndUnsealedCredentialsGoNowhere)
{
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    const Payload sync = Payload::SyncRequestCase{0};
    QByteArray earlierFrame;
    std::optional<Payload::TlsIdentityCase> announced;
    {
        SCOPED_TRACE("first run: pairing, and a sync request that will be sent again");
        Running running = launch();
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(phone.connectTo(running.payload));
        ASSERT_TRUE(phone.pair(running.payload, false));
        // The pairing's snapshot and the catch-up of the bound link, which ends with the automations.
        QStringList first;
        while (first.size() < 6 && !first.contains(u"automations")) {
            const std::optional<Payload> payload = opened(phone.nextEnvelope(), phone);
            if (const auto* identity = payload ? payload->as<Payload::TlsIdentityCase>() : nullptr)
                announced = *identity;
            if (caseOf(payload) != u"runtimeStatus")
                first.append(caseOf(payload));
        }
        ASSERT_TRUE(first.contains(u"automations")) << first.join(u", ").toStdString();
        ASSERT_TRUE(announced) << first.join(u", ").toStdString();
        // Signed and numbered as the phone would, kept as the bytes that went out.
        earlierFrame = frame(phone, phone.sealer()->seal(sync), 500);
        phone.peer().sendRaw(earlierFrame);
        phone.peer().sendRaw(frame(phone, Payload::VisionPinRequestCase{}, 501));
        EXPECT_EQ(nextCase(phone), QStringLiteral("snapshot"));
        EXPECT_EQ(nextCase(phone), QStringLiteral("visionPin"));
        stop(running);
    }

    Running running = launch();
    ASSERT_TRUE(running.program && running.port != 0);
    const std::unique_ptr<PhoneLink> link = comeBack(GetParam(), phone, running.port, *announced);
    ASSERT_TRUE(link);
    {
        SCOPED_TRACE("the first verified envelope binds: catch-up, then the answer");
        link->sendWithin(phone.sealer()->seal(sync));
        QStringList got;
        for (int n = 0; n < 4; ++n)
            got.append(nextCase(*link, phone));
        EXPECT_EQ(got, (QStringList{QStringLiteral("snapshot"), QStringLiteral("tlsIdentity"),
                                    QStringLiteral("automations"), QStringLiteral("snapshot")}));
    }
    {
        SCOPED_TRACE("an unsealed question is answered sealed");
        link->sendWithin(Payload::VisionPinRequestCase{});
        EXPECT_EQ(nextAnswer(*link, phone), QStringLiteral("visionPin"));
    }
    {
        SCOPED_TRACE("the envelope from before the restart, then a fresh request");
        link->sendRaw(earlierFrame);
        link->sendWithin(phone.sealer()->seal(Payload::SyncRequestCase{0}));
        link->sendWithin(Payload::VisionPinRequestCase{});
        EXPECT_EQ(nextAnswer(*link, phone), QStringLiteral("snapshot"));
        EXPECT_EQ(nextAnswer(*link, phone), QStringLiteral("visionPin"));
    }
    {
        SCOPED_TRACE("unsealed credentials");
        Payload::SpawnWorkerCase spawn;
        spawn.name = QStringLiteral("leaky-worker");
        spawn.credentials = StringMap{{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-ant-secret")}};
        link->sendWithin(spawn);
        link->sendWithin(Payload::VisionPinRequestCase{});
        EXPECT_EQ(nextAnswer(*link, phone), QStringLiteral("visionPin"));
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

// A wait that gives up leaves the read it started pending: the next read takes it up, and a
// read left pending when its stream goes away ends by itself, touching nothing of the test's.
TEST(OwnedWaits, AReadThatTimedOutIsTakenUpAgainAndOneLeftBehindEndsHarmlessly)
{
    auto [stream, writer] = async::Stream<int>::make();
    {
        StreamReader<int> reader(stream);
        EXPECT_EQ(reader.next(milliseconds(20)), std::nullopt);
        writer.yield(7);
        EXPECT_EQ(reader.next(kWait), 7);
        EXPECT_EQ(reader.next(milliseconds(20)), std::nullopt);
    }
    // The read left pending resumes into its own state once the stream ends, and a sleep that
    // outlived its wait wakes later into its own.
    writer.finish();
    EXPECT_THROW(runOwned(async::sleepFor(SystemClock::shared(), milliseconds(40)), milliseconds(10)),
                 std::runtime_error);
    QEventLoop later;
    QTimer::singleShot(100, &later, &QEventLoop::quit);
    later.exec();
}

INSTANTIATE_TEST_SUITE_P(Carriers, PhoneIntakeProgram, ::testing::Values(Carrier::webSocket, Carrier::quic),
                         [](const ::testing::TestParamInfo<Carrier>& info) {
                             return info.param == Carrier::quic ? std::string("Quic") : std::string("WebSocket");
                         });

} // namespace
} // namespace quillmar::companion::tests
