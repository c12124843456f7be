// The relay clients beside the local session server: one replay guard and one marks file for
// every carrier, and the phone peer's own relay client carrying a burst both ways.

#include "QuillmarNetworking/Transport/Relay/RelayClient.h"

#include "QuillmarNetworking/Transport/tests/LinkFixture.h"

#include "protocol/Link/EnvelopeCodec.h"

#include "TestRelay.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillmar::relay::linktests {
namespace {

using quillmar::tests::runWithin;
using quillmar::testing::PhonePeer;
using testing::TestRelay;
using transport::ReplayMarksFile;
using transport::SessionServer;
using transport::tests::Phone;
using transport::tests::RecordingDelegate;

// Builds the JSON text a relay passes on, with the encoded envelope as Base64 inside it. The outer
// names do not decide delivery in these tests: a text addressed to "M" is expected to arrive just
// like one carrying the computer's own id.
QString frameText(const link::Envelope& envelope, const QString& to)
{
    const QJsonObject object{{QStringLiteral("to"), to},
                             {QStringLiteral("from"), QStringLiteral("X")},
                             {QStringLiteral("envelope"), QString::fromLatin1(link::EnvelopeCodec::encodeFrame(envelope).toBase64())},
                             {QStringLiteral("expiresAt"), 1'900'000'000'000LL}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// This computer's side: the link's guard and marks file, the local server over them, and relay
// clients made on demand.
struct Computer {
    // One clock goes to the guard, the server, the relay clients and the signed envelopes, so they
    // agree on the time. Members are destroyed in reverse order, so the server goes before the
    // trust store, marks, guard and clock it was given.
    ManualClock clock{Date::fromUnixSeconds(1'765'000'000.0)};
    QTemporaryDir dir;
    DeviceID id = DeviceID::random();
    crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::generate();
    // The server gets a reference to this object and each relay client a shared pointer to it, so
    // a sequence accepted on one carrier is stale on the others.
    std::shared_ptr<link::ReplayGuard> guard = std::make_shared<link::ReplayGuard>(clock);
    // Owned here and lent out as a raw pointer. It has to be set before a server or relay client
    // is made, and has to stay until they are gone.
    std::unique_ptr<ReplayMarksFile> marks;
    networking::PairingTrustStore trust;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<SessionServer> server;

    [[nodiscard]] QString path() const { return dir.filePath(QString::fromLatin1(ReplayMarksFile::kFileName)); }
    void startServer()
    {
        // The marks file comes first because the server is handed its pointer on the next line.
        marks = std::make_unique<ReplayMarksFile>(path());
        server = std::make_unique<SessionServer>(trust, *guard, marks.get(), clock);
        server->setDelegate(delegate);
        // Port 0 leaves the choice to the system; a peer reads the real port from boundPort()
        // afterwards.
        runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    }
    // Registers the phone for the local server. Relay clients are not given this store;
    // relayClient() hands them the phone's signing key directly.
    void trustPhone(const Phone& phone)
    {
        networking::PairingPeer peer;
        peer.deviceID = phone.id;
        peer.name = QStringLiteral("Phone");
        peer.signingKey = phone.publicKey();
        peer.agreementKey = QByteArray(32, 'a');
        peer.pairedAt = clock.now();
        trust.upsert(peer);
    }
    std::unique_ptr<RelayClient> relayClient(TestRelay& relay, const QString& token, const Phone& phone)
    {
        auto client = std::make_unique<RelayClient>(relay.url(), token, id, QStringLiteral("mac"), guard, marks.get(), clock);
        // The key is in place before connecting, so the first envelope to arrive can already be
        // checked against it.
        client->setPeerSigningKey(phone.publicKey());
        // Counted before connect(), because the relay may already serve other clients. With one
        // accepted earlier, the wait below ends at two; a count taken after connecting could
        // include the new connection and wait in vain.
        const int before = relay.connectionsAccepted();
        client->connect();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(TestRelay::waitFor([&] { return relay.connectionsAccepted() > before; }));
        return client;
    }
};

// The sequences `client` delivers until `last`, or until nothing comes for five seconds.
QList<quint64> deliveredUntil(RelayClient& client, quint64 last)
{
    QList<quint64> sequences;
    // An unexpected sequence stays in the list and the loop goes on, so a replay that slipped
    // through shows in the caller's comparison.
    while (sequences.isEmpty() || sequences.last() != last) {
        std::optional<link::Envelope> envelope;
        try {
            // Running out of time throws and leaves the optional empty, which ends the loop just
            // as a finished stream does.
            envelope = runWithin(client.nextInbound(), std::chrono::seconds(5));
        } catch (const std::runtime_error&) {
        }
        if (!envelope)
            break;
        sequences.append(envelope->sequence);
    }
    return sequences;
}

TEST(RelayLink, OneGuardAndOneMarksFileServeEveryCarrier)
{
    TestRelay relay;
    relay.start();
    Computer mac;
    ASSERT_TRUE(mac.dir.isValid());
    mac.startServer();
    const Phone phone;
    mac.trustPhone(phone);
    // Signs a new envelope on each call. Asking twice for sequence 2 therefore gives two envelopes
    // that the guard must treat as the same step.
    const auto envelope = [&](quint64 sequence) {
        return transport::tests::signedEnvelope(phone.id, sequence, transport::tests::syncRequest(), phone.key(),
                                                mac.clock.now());
    };
    // Kept so that the same envelope can be offered on three ways: relay client one, relay client
    // two and the local link.
    const link::Envelope first = envelope(1);

    auto one = mac.relayClient(relay, QStringLiteral("a"), phone);
    relay.injectToDevice(QStringLiteral("a"), mac.id.description().toUpper(), frameText(first, QStringLiteral("M")));
    EXPECT_EQ(deliveredUntil(*one, 1), (QList<quint64>{1}));
    // Handed over only once its mark was on disk.
    EXPECT_EQ(ReplayMarksFile(mac.path()).load().value(phone.id).sequence, 1u);

    // The same envelope through a second relay client and through the local link: refused.
    auto two = mac.relayClient(relay, QStringLiteral("b"), phone);
    const QString twoName = mac.id.description().toUpper();
    relay.injectToDevice(QStringLiteral("b"), twoName, frameText(first, twoName));
    // Sequence 2 follows the replay on the same connection and marks the end of the read. Had the
    // replay been accepted, the list would be 1, 2 instead of 2 alone.
    relay.injectToDevice(QStringLiteral("b"), twoName, frameText(envelope(2), twoName));
    EXPECT_EQ(deliveredUntil(*two, 2), (QList<quint64>{2}));
    PhonePeer local(phone.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(phone.raw), 0,
                             mac.clock);
    local.connectTo(QStringLiteral("127.0.0.1"), *mac.server->boundPort());
    ASSERT_TRUE(TestRelay::waitFor([&] { return local.state() == PhonePeer::State::connected; }));
    // Sent raw to keep the original sequence and signature; the peer's normal sending would make a
    // new envelope.
    local.sendRaw(link::EnvelopeCodec::encodeFrame(first));
    // The server has received nothing from this phone before, so only the guard shared with the
    // relay clients can tell it that sequence 1 is stale.
    ASSERT_TRUE(TestRelay::waitFor([&] { return mac.server->dropCount(SessionServer::DropReason::staleSequence) == 1; }));
    EXPECT_TRUE(mac.delegate->received.isEmpty());

    // A new launch: a fresh guard loaded from the marks file by the relay client alone.
    one.reset();
    // Clients and server go before the guard and marks are replaced: they were given a raw pointer
    // to the old marks object, which the assignment below destroys.
    two.reset();
    mac.server.reset();
    // This guard knows no sequences yet, and no server is started again, so what it refuses must
    // come from the file.
    mac.guard = std::make_shared<link::ReplayGuard>(mac.clock);
    mac.marks = std::make_unique<ReplayMarksFile>(mac.path());
    auto after = mac.relayClient(relay, QStringLiteral("c"), phone);
    relay.injectToDevice(QStringLiteral("c"), twoName, frameText(envelope(2), twoName));
    // The stored mark is 2, so the repeated 2 is refused and 3 is the first to pass.
    relay.injectToDevice(QStringLiteral("c"), twoName, frameText(envelope(3), twoName));
    EXPECT_EQ(deliveredUntil(*after, 3), (QList<quint64>{3}));
}

TEST(RelayLink, ABurstCrossesTheRelayWholeBothWays)
{
    constexpr quint64 kBurst = 1000;
    TestRelay relay;
    relay.start();
    Computer mac;
    ASSERT_TRUE(mac.dir.isValid());
    // The local server is not started here, so the marks file is made by hand before relayClient()
    // takes its pointer.
    mac.marks = std::make_unique<ReplayMarksFile>(mac.path());
    const Phone phone;
    PhonePeer peer(phone.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(phone.raw), 0,
                            mac.clock);
    // Each end needs the other's signing key: the peer gets the computer's here, and the client
    // gets the phone's in relayClient().
    peer.setPeerSigningKey(mac.key.publicKey());
    auto client = mac.relayClient(relay, QStringLiteral("r"), phone);
    peer.connectRelay(relay.url(), QStringLiteral("r"));
    // Two open connections mean that both ends are on the relay before the burst begins.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 2; }));
    EXPECT_EQ(peer.route(), transport::TransportRoute::relay);

    // This computer to the phone, every send started at once.
    std::vector<QCoro::Task<>> sends;
    // QCoro tasks start when called, so a thousand sends are begun without awaiting one another.
    // The vector keeps the tasks until the test ends.
    for (quint64 sequence = 1; sequence <= kBurst; ++sequence)
        sends.push_back(client->send(transport::tests::signedEnvelope(mac.id, sequence, transport::tests::syncRequest(),
                                                                      mac.key, mac.clock.now()),
                                     phone.id.description().toUpper(), 300));
    quint64 received = 0;
    while (received < kBurst) {
        const auto envelope = transport::tests::nextInbound(peer);
        // Requires the exact next number, so a loss, a repeat or a swap ends the count. Receiving
        // 1, 2, 4 would leave it at 2.
        if (!envelope || envelope->sequence != received + 1)
            break;
        ++received;
    }
    EXPECT_EQ(received, kBurst);

    // The phone to this computer, each mark on disk before its envelope is handed over.
    for (quint64 sequence = 1; sequence <= kBurst; ++sequence)
        runWithin(peer.sendThroughRelay(transport::tests::syncRequest(), mac.id.description().toUpper()));
    // The peer numbers its own envelopes, and the thousandth is expected to carry 1000, which ends
    // the read. The size then shows whether one was lost on the way.
    EXPECT_EQ(deliveredUntil(*client, kBurst).size(), qsizetype(kBurst));
    // Read through a new object, so the value comes from disk and not from the client's memory.
    EXPECT_EQ(ReplayMarksFile(mac.path()).load().value(phone.id).sequence, kBurst);
}

} // namespace
} // namespace quillmar::relay::linktests
