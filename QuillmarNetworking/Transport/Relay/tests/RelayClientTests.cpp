// The relay client against the test relay on 127.0.0.1, with a second client as the phone
// and real Ed25519 keys.

#include "QuillmarNetworking/Transport/Relay/RelayClient.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/Link/ReplayGuard.h"

#include "TaskWait.h"
#include "TestCertificates.h"
#include "TestRelay.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillmar::relay::tests {
namespace {

using quillmar::tests::runWithin;
using quillmar::tests::TestCertificates;
using testing::TestRelay;
using quillmar::tests::TrustedAuthority;

const QString kToken = QStringLiteral("tok-1");

struct Peer {
    crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::generate();
    DeviceID id{QUuid::createUuid()};
    [[nodiscard]] QString name() const { return id.description().toUpper(); }
};

link::Envelope signedEnvelope(const Peer& from, quint64 sequence, Payload payload = Payload::ScreenshotRequestCase{QStringLiteral("r")},
                              const crypto::Ed25519PrivateKey* signer = nullptr)
{
    link::Envelope envelope;
    envelope.id = QUuid::createUuid();
    envelope.sequence = sequence;
    envelope.timestamp = Date::fromUnixSeconds(1'700'000'000);
    envelope.sender = from.id;
    envelope.payload = std::move(payload);
    return envelope.sign(signer != nullptr ? *signer : from.key);
}

Payload pairing() { return Payload::PairingCase{PairingMessage{PairingMessage::Reject{QStringLiteral("no")}}}; }

QString frameText(const QByteArray& frame, const QString& to, const char* drop = nullptr)
{
    QJsonObject object{{QStringLiteral("to"), to},
                       {QStringLiteral("from"), QStringLiteral("X")},
                       {QStringLiteral("envelope"), QString::fromLatin1(frame.toBase64())},
                       {QStringLiteral("expiresAt"), 1'900'000'000'000LL}};
    if (drop != nullptr)
        object.remove(QString::fromLatin1(drop));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString frameText(const link::Envelope& envelope, const QString& to)
{
    return frameText(link::EnvelopeCodec::encodeFrame(envelope), to);
}

// This computer's client in the room, connected to the test relay.
struct Mac {
    Peer self;
    std::shared_ptr<link::ReplayGuard> guard;
    RelayClient client;

    Mac(TestRelay& relay, std::shared_ptr<link::ReplayGuard> sharedGuard, const QString& token = kToken,
        const Clock& clock = SystemClock::shared())
        : guard(std::move(sharedGuard))
        , client(relay.url(), token, self.id, QStringLiteral("mac"), guard, nullptr, clock)
    {
    }
    bool join(TestRelay& relay)
    {
        const int before = relay.openConnections();
        client.connect();
        return TestRelay::waitFor([&] { return relay.openConnections() > before; });
    }
    // Sequences delivered until the one given.
    QList<quint64> deliveredUntil(quint64 last)
    {
        QList<quint64> sequences;
        while (sequences.isEmpty() || sequences.last() != last) {
            const auto envelope = runWithin(client.nextInbound(), std::chrono::seconds(5));
            if (!envelope)
                break;
            sequences.append(envelope->sequence);
        }
        return sequences;
    }
};

std::shared_ptr<link::ReplayGuard> newGuard()
{
    return std::make_shared<link::ReplayGuard>(SystemClock::shared());
}

TEST(RelayClient, BuildsTheRoomURLAndOpensPlainSocketsOnlyToThisComputer)
{
    const Peer self;
    const auto guard = newGuard();
    const RelayClient secure(QUrl(QStringLiteral("wss://relay.example.org")), QStringLiteral("T"), self.id,
                             QStringLiteral("mac"), guard, nullptr);
    EXPECT_EQ(secure.pairingAgentURL().toString(),
              QStringLiteral("wss://relay.example.org/agents/pairing-agent/T?device=%1&platform=mac").arg(self.name()));
    const RelayClient withPath(QUrl(QStringLiteral("wss://relay.example.org/base/")), QStringLiteral("T"), self.id,
                               QStringLiteral("mac"), guard, nullptr);
    EXPECT_EQ(withPath.pairingAgentURL().path(), QStringLiteral("/base/agents/pairing-agent/T"));

    for (const char* refused : {"ws://relay.example.org", "ws://10.0.0.1:80", "ftp://127.0.0.1", "wss:///x"}) {
        RelayClient client(QUrl(QString::fromLatin1(refused)), QStringLiteral("T"), self.id, QStringLiteral("mac"), guard, nullptr);
        EXPECT_THROW((void)client.pairingAgentURL(), link::ProtocolError) << refused;
        client.connect();
        EXPECT_EQ(client.state(), RelaySocket::State::disconnected) << refused;
        EXPECT_THROW(runWithin(client.send(signedEnvelope(self, 1), QStringLiteral("P"), 300)), link::ProtocolError);
    }
    for (const char* loopback : {"ws://127.0.0.1:1", "ws://127.8.9.10:1", "ws://[::1]:1", "ws://localhost:1"}) {
        const RelayClient client(QUrl(QString::fromLatin1(loopback)), QStringLiteral("T"), self.id,
                                 QStringLiteral("mac"), guard, nullptr);
        EXPECT_NO_THROW((void)client.pairingAgentURL()) << loopback;
    }
}

TEST(RelayClient, EnvelopesTravelBothWaysThroughTheRelay)
{
    TestRelay relay;
    relay.start();
    ManualClock clock(Date::fromUnixSeconds(1'800'000'000.5));
    Mac mac(relay, newGuard(), kToken, clock);
    Peer phoneSelf;
    RelayClient phone(relay.url(), kToken, phoneSelf.id, QStringLiteral("ios"), newGuard(), nullptr);
    mac.client.setPeerSigningKey(phoneSelf.key.publicKey());
    phone.setPeerSigningKey(mac.self.key.publicKey());
    ASSERT_TRUE(mac.join(relay));
    EXPECT_EQ(mac.client.state(), RelaySocket::State::connected);
    phone.connect();
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 2; }));

    // One client never opens a second socket.
    mac.client.connect();
    QCoreApplication::processEvents();
    EXPECT_EQ(relay.connectionsAccepted(), 2);

    runWithin(mac.client.send(signedEnvelope(mac.self, 1), phoneSelf.name(), 300, QStringLiteral("event")));
    const auto atPhone = runWithin(phone.nextInbound());
    ASSERT_TRUE(atPhone);
    EXPECT_EQ(atPhone->sender, mac.self.id);
    const QJsonObject sent = QJsonDocument::fromJson(relay.texts().last().toUtf8()).object();
    EXPECT_EQ(sent.value(QStringLiteral("expiresAt")).toInteger(), 1'800'000'300'500LL);
    EXPECT_EQ(sent.value(QStringLiteral("from")).toString(), mac.self.name());
    EXPECT_EQ(sent.value(QStringLiteral("to")).toString(), phoneSelf.name());
    EXPECT_EQ(sent.value(QStringLiteral("hint")).toString(), QStringLiteral("event"));

    runWithin(phone.send(RelayOutbound{signedEnvelope(phoneSelf, 7), mac.self.name(), 300, QString()}));
    const auto atMac = runWithin(mac.client.nextInbound());
    ASSERT_TRUE(atMac);
    EXPECT_EQ(atMac->sequence, 7u);
    // The hint of an outbound record is always sent.
    EXPECT_TRUE(QJsonDocument::fromJson(relay.texts().last().toUtf8()).object().contains(QStringLiteral("hint")));

    // A lifetime out of range sends nothing.
    const qsizetype received = relay.texts().size();
    try {
        runWithin(mac.client.send(signedEnvelope(mac.self, 2), phoneSelf.name(), std::numeric_limits<double>::infinity()));
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The relay frame's lifetime is out of range."));
    }
    runWithin(mac.client.registerPushToken(QStringLiteral("push-1")));
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.texts().size() == received + 1; }));
    const QJsonObject registration = QJsonDocument::fromJson(relay.texts().last().toUtf8()).object();
    EXPECT_EQ(registration, (QJsonObject{{QStringLiteral("to"), QString()},
                                         {QStringLiteral("from"), mac.self.name()},
                                         {QStringLiteral("envelope"), QString()},
                                         {QStringLiteral("expiresAt"), 0},
                                         {QStringLiteral("apnsToken"), QStringLiteral("push-1")}}));

    // Going away: 1001 at the relay, the end of the queue, no more sending.
    mac.client.disconnect();
    EXPECT_EQ(mac.client.state(), RelaySocket::State::disconnected);
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.closeCodes().contains(1001); }));
    EXPECT_EQ(runWithin(mac.client.nextInbound()), std::nullopt);
    EXPECT_THROW(runWithin(mac.client.send(signedEnvelope(mac.self, 3), phoneSelf.name(), 300)), link::ProtocolError);
}

TEST(RelayClient, DropsEveryMessageThatFailsACheckAndKeepsGoing)
{
    TestRelay relay;
    relay.start();
    Mac mac(relay, newGuard());
    Peer phone;
    Peer stranger;
    mac.client.setPeerSigningKey(phone.key.publicKey());
    ASSERT_TRUE(mac.join(relay));
    const QString me = mac.self.name();
    const auto inject = [&](const QString& text) { ASSERT_TRUE(relay.injectToDevice(kToken, me, text)); };

    const QString first = frameText(signedEnvelope(phone, 1), me);
    inject(first);
    inject(first); // replayed
    inject(frameText(QByteArray("\x00\x00\x00\x02{}", 6), me));
    inject(frameText(signedEnvelope(phone, 2), me).replace(QStringLiteral("\"envelope\":\""), QStringLiteral("\"envelope\":\"!")));
    inject(frameText(link::EnvelopeCodec::encodeFrame(signedEnvelope(phone, 2)), me, "expiresAt"));
    inject(QStringLiteral("not json"));
    // A frame declaring more than 4 MiB.
    inject(frameText(QByteArray("\x00\x50\x00\x00{}", 6), me));
    // Signed by someone else: dropped, and sequence 3 stays open for the genuine one.
    inject(frameText(signedEnvelope(phone, 3, Payload::ScreenshotRequestCase{QStringLiteral("forged")}, &stranger.key), me));
    // A pairing envelope must carry the pinned key's signature too.
    inject(frameText(signedEnvelope(phone, 4, pairing(), &stranger.key), me));
    ASSERT_TRUE(relay.injectBinaryToDevice(kToken, me, frameText(signedEnvelope(phone, 2), me).toUtf8()));
    ASSERT_TRUE(relay.injectBinaryToDevice(kToken, me, QByteArray("\xff\xfe{\"to\":1}")));
    inject(frameText(signedEnvelope(phone, 3), me));
    inject(frameText(signedEnvelope(phone, 10), me));
    EXPECT_EQ(mac.deliveredUntil(10), (QList<quint64>{1, 2, 3, 10}));
    EXPECT_EQ(mac.client.state(), RelaySocket::State::connected);
}

TEST(RelayClient, KeysDecideWhatPassesWithoutASignature)
{
    TestRelay relay;
    relay.start();
    Peer phone;
    Peer other;

    // No key at all: pairing alone, unchecked and unmarked.
    Mac open(relay, newGuard(), QStringLiteral("open"));
    ASSERT_TRUE(open.join(relay));
    const QString me = open.self.name();
    relay.injectToDevice(QStringLiteral("open"), me, frameText(signedEnvelope(phone, 5), me));
    relay.injectToDevice(QStringLiteral("open"), me, frameText(signedEnvelope(phone, 6, pairing(), &other.key), me));
    relay.injectToDevice(QStringLiteral("open"), me, frameText(signedEnvelope(phone, 6, pairing(), &other.key), me));
    EXPECT_EQ(open.deliveredUntil(6), (QList<quint64>{6}));
    EXPECT_EQ(open.deliveredUntil(6), (QList<quint64>{6}));
    EXPECT_TRUE(open.guard->snapshot().isEmpty());

    // Per-sender keys listed: an unlisted sender passes only with pairing, whatever the one key.
    Mac listed(relay, newGuard(), QStringLiteral("listed"));
    listed.client.setPeerSigningKey(phone.key.publicKey());
    listed.client.addPeerSigningKey(other.key.publicKey(), other.id);
    ASSERT_TRUE(listed.join(relay));
    const QString me2 = listed.self.name();
    relay.injectToDevice(QStringLiteral("listed"), me2, frameText(signedEnvelope(phone, 1), me2));
    relay.injectToDevice(QStringLiteral("listed"), me2, frameText(signedEnvelope(phone, 2, pairing()), me2));
    relay.injectToDevice(QStringLiteral("listed"), me2, frameText(signedEnvelope(other, 3), me2));
    EXPECT_EQ(listed.deliveredUntil(3), (QList<quint64>{2, 3}));

    EXPECT_THROW(listed.client.setPeerSigningKey(QByteArray(31, 'k')), link::ProtocolError);
    EXPECT_THROW(listed.client.addPeerSigningKey(QByteArray(33, 'k'), phone.id), link::ProtocolError);
}

TEST(RelayClient, OneReplayGuardServesEveryCarrier)
{
    TestRelay relay;
    relay.start();
    const auto guard = newGuard();
    Peer phone;
    Mac first(relay, guard, QStringLiteral("a"));
    Mac second(relay, guard, QStringLiteral("b"));
    first.client.setPeerSigningKey(phone.key.publicKey());
    second.client.setPeerSigningKey(phone.key.publicKey());
    ASSERT_TRUE(first.join(relay));
    ASSERT_TRUE(second.join(relay));
    const link::Envelope envelope = signedEnvelope(phone, 1);
    relay.injectToDevice(QStringLiteral("a"), first.self.name(), frameText(envelope, first.self.name()));
    EXPECT_EQ(first.deliveredUntil(1), (QList<quint64>{1}));
    relay.injectToDevice(QStringLiteral("b"), second.self.name(), frameText(envelope, second.self.name()));
    relay.injectToDevice(QStringLiteral("b"), second.self.name(), frameText(signedEnvelope(phone, 2), second.self.name()));
    EXPECT_EQ(second.deliveredUntil(2), (QList<quint64>{2}));
}

TEST(RelayClient, TheQueueEndsWhenTheConnectionDoes)
{
    struct Case {
        const char* name;
        std::function<void(TestRelay&, Mac&)> act;
        int closeCode;
        qsizetype delivered;
    };
    Peer phone;
    const QList<Case> cases{
        {"relay drops", [](TestRelay& relay, Mac&) { relay.dropAll(); }, -1, 0},
        {"message over 8 MiB",
         [](TestRelay& relay, Mac& mac) {
             relay.injectToDevice(kToken, mac.self.name(), QString(9 * 1024 * 1024, QLatin1Char('x')));
         },
         1009, 0},
        {"owner never reads",
         [&phone](TestRelay& relay, Mac& mac) {
             for (quint64 sequence = 1; sequence <= RelaySocket::kMaxInboundItems + 1; ++sequence)
                 relay.injectToDevice(kToken, mac.self.name(), frameText(signedEnvelope(phone, sequence), mac.self.name()));
         },
         1008, RelaySocket::kMaxInboundItems},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRelay relay;
        relay.start();
        Mac mac(relay, newGuard());
        mac.client.setPeerSigningKey(phone.key.publicKey());
        ASSERT_TRUE(mac.join(relay));
        c.act(relay, mac);
        ASSERT_TRUE(TestRelay::waitFor([&] { return mac.client.state() == RelaySocket::State::disconnected; }, 60000));
        if (c.closeCode > 0) {
            ASSERT_TRUE(TestRelay::waitFor([&] { return !relay.closeCodes().isEmpty(); }));
            EXPECT_EQ(relay.closeCodes().first(), c.closeCode);
        }
        qsizetype delivered = 0;
        while (runWithin(mac.client.nextInbound()))
            ++delivered;
        EXPECT_EQ(delivered, c.delivered);
        // The socket stays: connecting again opens nothing.
        const int accepted = relay.connectionsAccepted();
        mac.client.connect();
        QCoreApplication::processEvents();
        EXPECT_EQ(relay.connectionsAccepted(), accepted);
    }
}

TEST(RelayClient, SecureRelaysAreTrustedOnlyUnderTheirOwnName)
{
    TestCertificates certificates;
    if (!certificates.make())
        GTEST_SKIP() << "the openssl program could not make the test certificates";
    const TrustedAuthority trust(certificates.authority);
    Peer phoneSelf;

    TestRelay relay;
    relay.startSecure(certificates.localhost, certificates.localhostKey);
    Mac mac(relay, newGuard());
    mac.client.setPeerSigningKey(phoneSelf.key.publicKey());
    RelayClient phone(relay.url(), kToken, phoneSelf.id, QStringLiteral("ios"), newGuard(), nullptr);
    ASSERT_TRUE(mac.join(relay));
    phone.connect();
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 2; }));
    runWithin(phone.send(signedEnvelope(phoneSelf, 1), mac.self.name(), 300));
    EXPECT_EQ(mac.deliveredUntil(1), (QList<quint64>{1}));

    // A certificate for another name: the handshake fails and the queue ends.
    TestRelay impostor;
    impostor.startSecure(certificates.other, certificates.otherKey);
    Mac fooled(impostor, newGuard());
    fooled.client.connect();
    EXPECT_EQ(runWithin(fooled.client.nextInbound(), std::chrono::seconds(10)), std::nullopt);
    EXPECT_EQ(impostor.connectionsAccepted(), 0);
    EXPECT_EQ(fooled.client.state(), RelaySocket::State::disconnected);
}

} // namespace
} // namespace quillmar::relay::tests
