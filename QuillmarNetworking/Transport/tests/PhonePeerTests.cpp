/*
 * Runs the phone client PhonePeer against a bare WebSocket server instead of a SessionServer. What
 * the phone sends lands undecoded in `sent`, and what a test passes to `deliver` goes out as one
 * binary message on the accepted socket, so a test has to connect before it delivers. The phone's
 * verdicts are read in two places: accepted envelopes on its inbound stream, dropped ones in the
 * captured log. Timestamps and the connect deadline follow a manual clock that moves only when a
 * test advances it.
 */
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "LinkFixture.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"

#include "LogCapture.h"

#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace quillmar::transport::tests {
namespace {

using quillmar::testing::logKind;
using quillmar::testing::webSocketEndpoint;
using ::testing::ElementsAre;

TEST(PhonePeerText, EndpointsAndLogKinds)
{
    EXPECT_EQ(webSocketEndpoint(QStringLiteral("192.168.1.20"), 7420), QUrl(QStringLiteral("ws://192.168.1.20:7420")));
    // An IPv6 literal needs brackets in a URL, or its colons would run into the one before the
    // port.
    EXPECT_EQ(webSocketEndpoint(QStringLiteral("fe80::1"), 7420).toString(), QStringLiteral("ws://[fe80::1]:7420"));
    // The zone after the percent sign is cut off, so mac.local%en0 is dialled as mac.local.
    EXPECT_EQ(webSocketEndpoint(QStringLiteral("mac.local%en0"), 80).toString(), QStringLiteral("ws://mac.local:80"));

    Payload::UnsupportedCase future;
    future.caseName = QStringLiteral("futureThing");
    const std::pair<Payload, QString> kinds[] = {
        {Payload::SyncRequestCase{1}, QStringLiteral("other")},
        {Payload::AckCase{QUuid()}, QStringLiteral("ack")},
        {Payload::PairingCase{}, QStringLiteral("pairing")},
        {future, QStringLiteral("unsupported(futureThing)")},
    };
    for (const auto& [payload, kind] : kinds)
        EXPECT_EQ(logKind(payload), kind);
}

// The computer's end played by the test: a bare WebSocket server that sends whatever the
// test gives it and records what the phone sends.
class PhonePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            // Only the newest connection is kept: a phone that connects again replaces the socket
            // and deletes the earlier one, while `sent` runs on across connections.
            socket.reset(server.nextPendingConnection());
            QObject::connect(socket.get(), &QWebSocket::binaryMessageReceived, socket.get(),
                             [this](const QByteArray& message) { sent.append(message); });
        });
    }

    std::unique_ptr<PhonePeer> makePeer(quint64 start = 0)
    {
        return std::make_unique<PhonePeer>(phone.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(phone.raw),
                                           start, clock);
    }
    std::unique_ptr<PhonePeer> connected(quint64 start = 0)
    {
        auto peer = makePeer(start);
        peer->connectTo(QStringLiteral("127.0.0.1"), server.serverPort());
        // Both ends are waited for, since the phone can be connected before the handler above has
        // stored `socket`, which `deliver` dereferences.
        EXPECT_TRUE(waitUntil([&] { return peer->state() == PhonePeer::State::connected && socket; }));
        return peer;
    }
    // The sender is mac's id whoever signs, so passing another phone as `signer` makes a forgery.
    link::Envelope fromMac(quint64 sequence, Payload payload, const Phone& signer, double secondsFromNow = 0)
    {
        return signedEnvelope(mac.id, sequence, std::move(payload), signer.key(), clock.now().addingSeconds(secondsFromNow));
    }
    void deliver(const link::Envelope& envelope) { socket->sendBinaryMessage(link::EnvelopeCodec::encodeFrame(envelope)); }

    ManualClock clock{Date::fromUnixSeconds(1'765'000'000.0)};
    QWebSocketServer server{QStringLiteral("mac"), QWebSocketServer::NonSecureMode};
    // Declared after `server` and so destroyed before it; the server is the socket's parent and
    // would otherwise delete it first.
    std::unique_ptr<QWebSocket> socket;
    QList<QByteArray> sent;
    const Phone phone;
    const Phone mac;
};

TEST_F(PhonePeerTest, SendsSignedEnvelopesNumberedFromItsStart)
{
    // The start is the last number taken, not the first one used: 41 gives the envelopes 42 and
    // 43.
    auto peer = connected(41);
    EXPECT_EQ(peer->connectionState(), TransportConnectionState::connected);
    EXPECT_EQ(peer->route(), TransportRoute::localNetwork);
    runWithin(peer->send(syncRequest(1)));
    runWithin(peer->send(syncRequest(2), CryptoSuite::xwing));
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 2; }));
    const link::Envelope first = link::EnvelopeCodec::decodeHeader(sent[0]).verify(phone.publicKey());
    const link::Envelope second = link::EnvelopeCodec::decodeHeader(sent[1]).verify(phone.publicKey());
    EXPECT_EQ(first.sequence, 42u);
    EXPECT_EQ(first.sender, phone.id);
    EXPECT_EQ(first.suite, std::nullopt);
    EXPECT_EQ(second.sequence, 43u);
    EXPECT_EQ(second.suite, CryptoSuite::xwing);

    // A key provider that fails fails the send and uses the number up.
    PhonePeer broken(phone.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(QByteArray(5, 'x')), 0, clock);
    broken.connectTo(QStringLiteral("127.0.0.1"), server.serverPort());
    ASSERT_TRUE(waitUntil([&] { return broken.state() == PhonePeer::State::connected; }));
    // The provider holds 5 bytes where an Ed25519 key has 32, so the failure comes from signing
    // and not from the connection, which is up.
    EXPECT_THROW(runWithin(broken.send(syncRequest())), crypto::CryptoError);
}

TEST_F(PhonePeerTest, InboundChecksDropAndLogWhatFails)
{
    quillmar::tests::LogCapture log("com.quillmar.networking.transport");
    const Phone forger;
    auto peer = connected();

    deliver(fromMac(6, hello(mac), forger));  // pairing before the key: unchecked
    deliver(fromMac(7, syncRequest(), mac));  // anything else needs the key
    // Both frames have to be judged while no key is set. Number 7 carries mac's own signature and
    // would pass if the key came sooner.
    ASSERT_TRUE(waitUntil([&] { return log.lines.filter(QStringLiteral("no peer key")).size() == 1; }));

    for (const QByteArray& bad : {QByteArray(31, 'k'), QByteArray(33, 'k')})
        EXPECT_THROW(peer->setPeerSigningKey(bad), crypto::CryptoError);
    peer->setPeerSigningKey(mac.publicKey());
    // A refused key leaves the earlier one in place: the frames below are still checked against
    // mac's.
    EXPECT_THROW(peer->setPeerSigningKey(QByteArray(33, 'k')), crypto::CryptoError);

    deliver(fromMac(8, hello(mac), forger));   // pairing after the key: checked
    socket->sendBinaryMessage(QByteArray("garbage!"));
    // The empty message leaves no critical line. The five drops counted below are 7, 8, the
    // garbage, the second 3 and 0.
    socket->sendBinaryMessage(QByteArray());
    // A text message is read as a frame like a binary one: this copy of 3 is accepted, which makes
    // the binary copy after it the replay.
    socket->sendTextMessage(QString::fromUtf8(link::EnvelopeCodec::encodeFrame(fromMac(3, syncRequest(), mac))));
    deliver(fromMac(3, syncRequest(), mac));   // the same number again
    deliver(fromMac(0, syncRequest(), mac));
    deliver(fromMac(4, syncRequest(), mac));

    QList<quint64> accepted;
    while (accepted.size() < 3) {
        const auto next = nextInbound(*peer);
        ASSERT_TRUE(next);
        accepted.append(next->sequence);
    }
    EXPECT_THAT(accepted, ElementsAre(6u, 3u, 4u));
    QStringList drops = log.lines.filter(QStringLiteral("critical"));
    ASSERT_EQ(drops.size(), 5);
    EXPECT_EQ(drops[0], QStringLiteral("critical inbound: dropped seq 7 other — no peer key"));
    EXPECT_EQ(drops[1], QStringLiteral("critical inbound: dropped seq 8 pairing — signature verify failed"));
    EXPECT_TRUE(drops[2].startsWith(QStringLiteral("critical inbound: decode failed (8 bytes): ")));
    EXPECT_EQ(drops[3], QStringLiteral("critical inbound: dropped seq 3 other — replay guard rejected"));
    EXPECT_EQ(drops[4], QStringLiteral("critical inbound: dropped seq 0 other — replay guard rejected"));

    // A close message ends the session and the stream.
    socket->close();
    EXPECT_FALSE(nextInbound(*peer));
    EXPECT_EQ(peer->state(), PhonePeer::State::disconnected);
    EXPECT_THROW(runWithin(peer->send(syncRequest())), link::ProtocolError);
}

TEST_F(PhonePeerTest, AServerThatNeverAnswersIsGivenUpAtTheDeadline)
{
    // The TCP connection is accepted but the WebSocket upgrade is never answered, so the phone
    // stays in connecting.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto peer = makePeer();
    peer->connectTo(QStringLiteral("127.0.0.1"), silent.serverPort());
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    EXPECT_EQ(peer->state(), PhonePeer::State::connecting);
    // The deadline is ten seconds: 9.9 leaves the attempt running, and the 0.1 further down ends
    // it.
    clock.advanceSeconds(9.9);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(peer->state(), PhonePeer::State::connecting);
    clock.advanceSeconds(0.1);
    EXPECT_TRUE(waitUntil([&] { return peer->state() == PhonePeer::State::disconnected; }));
    EXPECT_FALSE(nextInbound(*peer));
}

TEST_F(PhonePeerTest, AfterDisconnectSendingNeedsANewConnectAndInboundStaysFinished)
{
    auto peer = connected();
    peer->disconnect();
    EXPECT_EQ(peer->connectionState(), TransportConnectionState::disconnected);
    EXPECT_THROW(runWithin(peer->send(syncRequest())), link::ProtocolError);

    peer->connectTo(QStringLiteral("127.0.0.1"), server.serverPort());
    ASSERT_TRUE(waitUntil([&] { return peer->state() == PhonePeer::State::connected; }));
    runWithin(peer->send(syncRequest()));
    // The phone's frame can only arrive over the new connection, so `socket` is now the one that
    // `deliver` has to write to.
    ASSERT_TRUE(waitUntil([&] { return !sent.isEmpty(); }));
    peer->setPeerSigningKey(mac.publicKey());
    deliver(fromMac(1, syncRequest(), mac));
    // The envelope is signed by the right key and its number is new, yet it is not handed out: the
    // first disconnect finished the stream for good.
    EXPECT_FALSE(nextInbound(*peer));
}

} // namespace
} // namespace quillmar::transport::tests
