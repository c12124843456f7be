/*
 * Tests the QUIC side of the session server over real UDP on loopback, with QUICSessionClient as
 * the phone and RecordingDelegate noting what gets through. The usual course is to send, wait
 * until the delegate's list of calls has reached an expected length, compare its lines, and then
 * let some time pass to show that nothing more is reported. One derived fixture keeps a large file
 * stalled on its way, another puts a foreign QUIC stack at one end, and the plain listener test
 * does without a server. Limits in seconds run on the manual clock, while `settle` waits in real
 * time.
 */
#include "QuillmarNetworking/Transport/QUICSessionListener.h"
#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/tests/support/PhonePeerQuic.h"

#include "LinkFixture.h"

#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"
#include "models/Foundation/LoadedModule.h"

#include "LogCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>


namespace quillmar::transport::tests {
namespace {

using quillmar::testing::QUICSessionClient;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The condition never holds, so this runs the event loop for the full time. It serves to show that
// something does not happen, or to let one write leave before the next.
void settle(int milliseconds = 100) { waitUntil([] { return false; }, milliseconds); }

// Made once and shared by the whole process. The server presents this identity and `dial` pins its
// hash, so both have to come from the same object: another generated identity has another key, and
// its pin would be refused.
const TransportIdentity& identity()
{
    static const TransportIdentity made =
        TransportIdentityStore::generate(QStringLiteral("Quillmar"), Date::fromUnixSeconds(1'765'000'000.0));
    return made;
}

// The length that goes before a frame's body, four bytes with the highest first: 0x00400001
// becomes 00 40 00 01, one more than 4 MiB (0x00400000).
QByteArray prefix(quint32 length)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char(length >> 24);
    bytes[1] = char(length >> 16);
    bytes[2] = char(length >> 8);
    bytes[3] = char(length);
    return bytes;
}

class QUICLinkTest : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        // The base fixture has started the server with no identity set, which leaves it without
        // QUIC. The listener is created in `start`, so the server has to be stopped, given the
        // identity and started again.
        runWithin(server->stop());
        server->setQuicIdentity(identity());
        runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
        ASSERT_TRUE(server->quicBoundPort());
        ASSERT_NE(server->quicListener(), nullptr);
    }

    // Returns once the attempt is decided either way, so it serves refused connections as well; a
    // caller that needs a connection uses `dialConnected`. Without `pin` the server's own hash is
    // used. The bound port is dereferenced, so QUIC must be running.
    std::unique_ptr<QUICSessionClient> dial(const Phone& phone, quint64 start = 0,
                                            std::optional<QByteArray> pin = std::nullopt)
    {
        auto client = std::make_unique<QUICSessionClient>(
            phone.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(phone.raw), start, clock);
        client->connect(QHostAddress(QHostAddress::LocalHost), *server->quicBoundPort(),
                        pin ? pin : std::optional<QByteArray>(identity().spkiHash));
        EXPECT_TRUE(waitUntil([&] { return client->state() != QUICSessionClient::State::connecting; }));
        return client;
    }

    std::unique_ptr<QUICSessionClient> dialConnected(const Phone& phone, quint64 start = 0)
    {
        auto client = dial(phone, start);
        EXPECT_EQ(client->state(), QUICSessionClient::State::connected);
        return client;
    }

    bool waitQuicDevices(qsizetype count)
    {
        return waitUntil([&] { return server->quicListener() && server->quicListener()->devices().size() == count; });
    }

    QStringList callsNow() const { return delegate->calls; }
};

TEST_F(QUICLinkTest, ATrustedPhoneBindsItsStreamAndAReplacedStreamEndsSilently)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto first = dialConnected(alice);
    runWithin(first->send(syncRequest(1)));
    // A phone's first envelope makes two calls, the connect for its stream and then the receive.
    // The counts in the tests below add up in this way.
    ASSERT_TRUE(waitCalls(2));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork"));

    // A second stream of the same phone takes over; the first one's end reports nothing.
    auto second = dialConnected(alice, 5);
    runWithin(second->send(syncRequest(2)));
    // The server has one replay guard for all its streams, so the second stream starts past the
    // number 1 already used: a start of 5 gives envelope 6.
    ASSERT_TRUE(waitCalls(4));
    EXPECT_THAT(toStd(delegate->calls).back(), "receive alice 6 localNetwork");
    first->disconnect();
    settle(300);
    EXPECT_EQ(delegate->calls.size(), 4);
    EXPECT_TRUE(server->quicListener()->hasStream(alice.id));

    // The bound stream's end is the device's loss, reported once.
    second->disconnect();
    ASSERT_TRUE(waitCalls(5));
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("disconnect alice"));
    settle(200);
    EXPECT_EQ(delegate->calls.size(), 5);
    try {
        // Alice has neither a QUIC stream nor a WebSocket left, so the send throws notPaired; who
        // signed the envelope plays no part.
        runWithin(server->send(fromMac(1, syncRequest(), Phone().key()), alice.id));
        ADD_FAILURE() << "no throw";
    } catch (const link::ProtocolError& error) {
        EXPECT_EQ(error.code(), link::ProtocolErrorCode::notPaired);
    }
}

TEST_F(QUICLinkTest, FramesAreCutWhateverTheWritesAndReachTheDelegateInOrder)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto client = dialConnected(alice);
    const QByteArray one = link::EnvelopeCodec::encodeFrame(signedEnvelope(alice.id, 1, syncRequest(1), alice.key(), clock.now()));
    const QByteArray two = link::EnvelopeCodec::encodeFrame(signedEnvelope(alice.id, 2, syncRequest(2), alice.key(), clock.now()));
    const QByteArray three = link::EnvelopeCodec::encodeFrame(signedEnvelope(alice.id, 3, syncRequest(3), alice.key(), clock.now()));
    // Two frames in one write, then one frame over three writes.
    client->sendRaw(one + two);
    // The third frame is cut after 2 and after 22 bytes. The first cut falls inside the four-byte
    // length and the second inside the body, so the reader has to keep an unfinished length as
    // well as an unfinished body.
    client->sendRaw(three.left(2));
    // Without the pauses the three writes could leave together and arrive as one piece.
    settle(50);
    client->sendRaw(three.mid(2, 20));
    settle(50);
    client->sendRaw(three.mid(22));
    ASSERT_TRUE(waitCalls(4));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork",
                                                    "receive alice 2 localNetwork", "receive alice 3 localNetwork"));
}

TEST_F(QUICLinkTest, AFrameOverFourMiBClosesTheStreamAndReportsItsDeviceOnce)
{
    const Phone alice;
    const Phone stranger;
    pair(alice, QStringLiteral("alice"));
    quillmar::tests::LogCapture log("com.quillmar.networking.transport");
    auto bound = dialConnected(alice);
    runWithin(bound->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    // The length alone is enough: it announces one byte more than 4 MiB, and the stream is closed
    // without a single byte of the body.
    bound->sendRaw(prefix(0x00400001));
    ASSERT_TRUE(waitCalls(3));
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("disconnect alice"));
    EXPECT_TRUE(log.lines.join(u'\n').contains(QStringLiteral("— closing stream")));

    // An unbound stream closes the same way and reports nothing; the listener serves on.
    auto unbound = dialConnected(stranger);
    unbound->sendRaw(prefix(0x00400001));
    settle(300);
    EXPECT_EQ(delegate->calls.size(), 3);
    auto again = dialConnected(alice, 10);
    // Alice has used number 1, so this stream starts at 10 and sends 11. Its connect and receive
    // take the count from 3 to 5, as the stranger's stream added nothing.
    runWithin(again->send(syncRequest()));
    ASSERT_TRUE(waitCalls(5));
}

TEST_F(QUICLinkTest, APairingFrameBindsNothingAndAnswersOnItsOwnStream)
{
    const Phone alice;
    const Phone newcomer;
    pair(alice, QStringLiteral("alice"));
    delegate->names.insert(newcomer.id, QStringLiteral("newcomer"));
    auto trusted = dialConnected(alice);
    runWithin(trusted->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));

    // A pairing frame naming alice (unsigned, provable by nobody) takes nothing from her.
    auto impostor = dialConnected(newcomer);
    Phone claimsAlice = newcomer;
    claimsAlice.id = alice.id;
    // The envelope and the Hello inside it both name alice, while the signature and the key in the
    // Hello are the newcomer's. It is still handed over as pairing, with a channel tied to the
    // stream it came on and not to the device it names.
    impostor->sendRaw(link::EnvelopeCodec::encodeFrame(signedEnvelope(alice.id, 1, hello(claimsAlice), newcomer.key(), clock.now())));
    ASSERT_TRUE(waitCalls(3));
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("pairing alice 1"));
    ASSERT_EQ(delegate->channels.size(), 1);
    EXPECT_TRUE(delegate->channels.first()->isOpen());

    // Sends to alice still go to her own stream; the channel answers the impostor's.
    const Phone mac;
    // The phone drops ordinary envelopes as long as it has no key for the computer, so the key has
    // to be set before the sync request arrives.
    trusted->setPeerSigningKey(mac.publicKey());
    runWithin(server->send(signedEnvelope(macID, 1, syncRequest(7), mac.key(), clock.now()), alice.id));
    const auto toAlice = runWithin(nextOf(trusted->inbound()));
    ASSERT_TRUE(toAlice);
    EXPECT_EQ(toAlice->sequence, 1u);
    // The impostor's client was given no key for the computer, so the answer has to be a pairing
    // payload, the one kind that passes without it.
    delegate->channels.first()->send(signedEnvelope(macID, 2, hello(newcomer), mac.key(), clock.now()));
    const auto toImpostor = runWithin(nextOf(impostor->inbound()));
    ASSERT_TRUE(toImpostor);
    EXPECT_EQ(toImpostor->sequence, 2u);

    // Once the exchange trusts the device, the channel binds its stream.
    EXPECT_TRUE(runWithin(delegate->channels.first()->bind(newcomer.id)));
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("connect newcomer"));
    EXPECT_TRUE(server->quicListener()->hasStream(newcomer.id));
    impostor->disconnect();
    // The channel lives as long as its stream: once the listener has noticed the end, `isOpen`
    // turns false.
    EXPECT_TRUE(waitUntil([&] { return !delegate->channels.first()->isOpen(); }));
}

TEST_F(QUICLinkTest, AHijackOverQUICIsRefusedAsOverWebSocket)
{
    const Phone alice;
    const Phone bob;
    pair(alice, QStringLiteral("alice"));
    pair(bob, QStringLiteral("bob"));
    auto bobs = dialConnected(bob);
    runWithin(bobs->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    // Alice's phone claims to be bob: sender bob, signed with alice's key.
    auto alices = dialConnected(alice);
    alices->sendRaw(link::EnvelopeCodec::encodeFrame(signedEnvelope(bob.id, 50, syncRequest(), alice.key(), clock.now())));
    // Bob has used number 1 only, so 50 is no replay. What does not fit is the signature, made
    // with alice's key where bob's stored key is expected.
    settle(300);
    EXPECT_EQ(delegate->calls.size(), 2);
    EXPECT_EQ(server->quicListener()->devices(), QList<DeviceID>{bob.id});
    // The refused frame bound this stream to nobody, so its end reports neither alice nor bob as
    // lost.
    alices->disconnect();
    settle(200);
    EXPECT_EQ(delegate->calls.size(), 2);
}

TEST_F(QUICLinkTest, ADeviceOnBothTransportsStaysUntilBothAreGone)
{
    const Phone alice;
    const Phone mac;
    pair(alice, QStringLiteral("alice"));
    auto ws = connect(alice);
    ws->setPeerSigningKey(mac.publicKey());
    runWithin(ws->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    auto quic = dialConnected(alice, 100);
    quic->setPeerSigningKey(mac.publicKey());
    runWithin(quic->send(syncRequest()));
    // A connect is reported for each transport, not for each device, so alice appears twice, with
    // two lines for either connection.
    ASSERT_TRUE(waitCalls(4));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork", "connect alice",
                                                    "receive alice 101 localNetwork"));

    // Sends prefer the QUIC stream while it exists.
    runWithin(server->send(signedEnvelope(macID, 1, syncRequest(), mac.key(), clock.now()), alice.id));
    const auto overQUIC = runWithin(nextOf(quic->inbound()));
    ASSERT_TRUE(overQUIC);
    EXPECT_EQ(overQUIC->sequence, 1u);

    // Losing QUIC alone reports nothing; sends fall back to WebSocket.
    quic->disconnect();
    // The listener has to notice the end first; a send before that could still go to the dying
    // stream and never reach the WebSocket.
    EXPECT_TRUE(waitUntil([&] { return !server->quicListener()->hasStream(alice.id); }));
    settle(200);
    EXPECT_EQ(delegate->calls.size(), 4);
    runWithin(server->send(signedEnvelope(macID, 2, syncRequest(), mac.key(), clock.now()), alice.id));
    const auto overWS = nextInbound(*ws);
    ASSERT_TRUE(overWS);
    EXPECT_EQ(overWS->sequence, 2u);

    // Losing WebSocket alone reports nothing either.
    auto quicAgain = dialConnected(alice, 200);
    runWithin(quicAgain->send(syncRequest()));
    ASSERT_TRUE(waitCalls(6));
    ws->disconnect();
    settle(300);
    // The six calls are the four from before plus the connect and receive of the new QUIC stream,
    // which keeps alice present while her WebSocket goes.
    EXPECT_EQ(delegate->calls.size(), 6);

    // `disconnect` drops both, unreported.
    auto wsAgain = connect(alice, 300);
    runWithin(wsAgain->send(syncRequest()));
    ASSERT_TRUE(waitCalls(8));
    runWithin(server->disconnect(alice.id));
    // The stream is gone by the time the task is done. The WebSocket phone hears of its end
    // through the event loop, so that is waited for.
    EXPECT_FALSE(server->quicListener()->hasStream(alice.id));
    EXPECT_TRUE(waitUntil([&] { return wsAgain->state() == PhonePeer::State::disconnected; }));
    settle(300);
    EXPECT_EQ(delegate->calls.size(), 8);
}

TEST_F(QUICLinkTest, StoppingDuringTrafficReportsNothing)
{
    const Phone alice;
    const Phone bob;
    pair(alice, QStringLiteral("alice"));
    pair(bob, QStringLiteral("bob"));
    auto alices = dialConnected(alice);
    auto bobs = dialConnected(bob);
    runWithin(alices->send(syncRequest()));
    runWithin(bobs->send(syncRequest()));
    ASSERT_TRUE(waitCalls(4));
    // These forty envelopes are not waited for at the delegate, so some may still be under way
    // when QUIC stops. That is why the checks look for disconnect lines and not for a total.
    for (int i = 0; i < 20; ++i) {
        runWithin(alices->send(syncRequest()));
        runWithin(bobs->send(syncRequest()));
    }
    // QUIC alone first: the streams go, the ports stay, nobody is reported lost.
    runWithin(server->stopQUIC());
    // The listener goes away with QUIC, so a pointer or reference to it must not be kept across
    // `stopQUIC` or `stop`.
    EXPECT_EQ(server->quicListener(), nullptr);
    EXPECT_FALSE(server->quicBoundPort());
    EXPECT_TRUE(server->boundPort());
    EXPECT_TRUE(waitUntil([&] { return alices->state() == QUICSessionClient::State::disconnected; }));
    settle(200);
    EXPECT_FALSE(delegate->calls.contains(QStringLiteral("disconnect alice")));
    EXPECT_FALSE(delegate->calls.contains(QStringLiteral("disconnect bob")));

    // Then the whole server, again under traffic.
    runWithin(server->stop());
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    // This is alice's phone again, whatever the variable is called. She has sent 21 envelopes, so
    // a start of 1000 keeps the numbers new and makes the next one 1001.
    auto carol = dialConnected(alice, 1000);
    runWithin(carol->send(syncRequest()));
    ASSERT_TRUE(waitUntil([&] { return delegate->calls.last().startsWith(QStringLiteral("receive alice 1001")); }));
    // How many of the next twenty envelopes get through before the stop is open, so only the lines
    // from here on are searched, and only for a disconnect.
    const qsizetype before = delegate->calls.size();
    for (int i = 0; i < 20; ++i)
        runWithin(carol->send(syncRequest()));
    runWithin(server->stop());
    EXPECT_TRUE(waitUntil([&] { return carol->state() == QUICSessionClient::State::disconnected; }));
    settle(200);
    for (qsizetype i = before; i < delegate->calls.size(); ++i)
        EXPECT_FALSE(delegate->calls.at(i).startsWith(QStringLiteral("disconnect"))) << delegate->calls.at(i).toStdString();
}

TEST_F(QUICLinkTest, AUDPPortTakenBeforehandMovesQUICToAnotherPort)
{
    runWithin(server->stop());
    // The TCP port now has the number of a UDP port that `taken` holds. The socket is kept until
    // the end of the test, since the number would be free again without it.
    const auto taken = startOnATakenUDPPort(*server, QStringLiteral("Test Mac"), false);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(server->quicBoundPort());
    EXPECT_NE(*server->quicBoundPort(), taken->localPort());
    EXPECT_EQ(server->quicListener()->boundPort(), server->quicBoundPort());
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto client = dialConnected(alice);
    runWithin(client->send(syncRequest()));
    EXPECT_TRUE(waitCalls(2));
}

TEST_F(QUICLinkTest, WithoutAUsableIdentityOrTheQUICModuleTheLinkIsWebSocketOnly)
{
    runWithin(server->stop());
    // Each part of this test stops the server, changes one thing and starts it again, because QUIC
    // is set up in `start`. In all of them the TCP port has to come up regardless.
    server->setQuicIdentity(std::nullopt);
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    EXPECT_TRUE(server->boundPort());
    EXPECT_FALSE(server->quicBoundPort());
    EXPECT_FALSE(server->spkiHash());
    EXPECT_EQ(server->quicListener(), nullptr);

    runWithin(server->stop());
    TransportIdentity broken = identity();
    // Only the private key is spoilt; certificate and hash stay as they were. The failure shows
    // when the listener starts, and it is logged instead of thrown.
    broken.privateKeyPkcs8 = crypto::SecureBytes(QByteArray("not a key"));
    server->setQuicIdentity(broken);
    quillmar::tests::LogCapture log("com.quillmar.networking.transport");
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    EXPECT_TRUE(server->boundPort());
    EXPECT_FALSE(server->quicBoundPort());
    EXPECT_EQ(server->quicListener(), nullptr);
    EXPECT_TRUE(log.lines.join(u'\n').contains(QStringLiteral("critical quic listener failed to start: ")));

    // The QUIC module missing: the listener's start fails as plainly, the link runs on.
    runWithin(server->stop());
    server->setQuicIdentity(identity());
    QTemporaryDir noModules;
    // The folder list holds for the whole process, so it is lifted with an empty list right after
    // the start; later tests need the real module. An absent file is already noticed in `start`,
    // unlike one that is present but does not load.
    quillmar::modules::setModuleFoldersForTesting({noModules.path()});
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    quillmar::modules::setModuleFoldersForTesting({});
    EXPECT_TRUE(server->boundPort());
    EXPECT_FALSE(server->quicBoundPort());
    EXPECT_EQ(server->quicListener(), nullptr);
    EXPECT_TRUE(log.lines.join(u'\n').contains(
        QStringLiteral("critical quic listener failed to start: The module libquillmar-quic.so was not found in ")))
        << log.lines.join(u'\n').toStdString();
}

// The stack loads at the first datagram: a module file that is there but does not load lets
// the bind pass, and the first datagram says once that no connection can be taken; the
// WebSocket link runs on and the listener does not try again.
TEST_F(QUICLinkTest, AModuleThatDoesNotLoadAtTheFirstDatagramIsSaidOnce)
{
    runWithin(server->stop());
    QTemporaryDir broken;
    QFile module(broken.filePath(QStringLiteral("libquillmar-quic.so")));
    ASSERT_TRUE(module.open(QIODevice::WriteOnly));
    // The file has the right name but is no library, so looking for it succeeds and only loading
    // it fails. That moves the error from the bind to the first datagram.
    module.write("not a shared object");
    module.close();
    quillmar::modules::setModuleFoldersForTesting({broken.path()});
    quillmar::tests::LogCapture log("com.quillmar.networking.transport");
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    ASSERT_TRUE(server->quicBoundPort());
    const auto refusals = [&] { return log.lines.filter(QStringLiteral("quic listener cannot take connections: ")); };
    QUdpSocket sender;
    // A client's first QUIC datagram has at least 1200 bytes, and 0xc0 sets the two top bits of a
    // long header. With that the datagram gets far enough for the stack to be needed.
    sender.writeDatagram(QByteArray(1200, char(0xc0)), QHostAddress::LocalHost, *server->quicBoundPort());
    ASSERT_TRUE(waitUntil([&] { return !refusals().isEmpty(); })) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(refusals().first().contains(QStringLiteral("could not be loaded"))) << refusals().first().toStdString();

    // With the module there again, a later datagram still finds no stack: the refusal stands.
    quillmar::modules::setModuleFoldersForTesting({});
    // Handed straight to the listener, past its socket. The count staying at 1 shows that the load
    // is not tried again and the refusal not logged again.
    server->quicListener()->receiveDatagram(QByteArray(1200, char(0xc0)), QHostAddress(QHostAddress::LocalHost), 9);
    EXPECT_EQ(refusals().size(), 1);
    EXPECT_EQ(server->quicListener()->connectionCount(), 0);
    EXPECT_TRUE(server->boundPort());
}

TEST_F(QUICLinkTest, ThePhoneRefusesAListenerThatDoesNotCarryThePin)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    quillmar::tests::LogCapture log("com.quillmar.networking.transport");
    // The same name and another call give another key, so this hash belongs to an identity that
    // the server does not present.
    const TransportIdentity other = TransportIdentityStore::generate(QStringLiteral("Quillmar"), clock.now());
    auto client = dial(alice, 0, other.spkiHash);
    EXPECT_EQ(client->state(), QUICSessionClient::State::disconnected);
    ASSERT_TRUE(client->lastFailure());
    EXPECT_TRUE(QUICSessionClient::isPinRefusal(*client->lastFailure()));
    EXPECT_EQ(client->lastFailure()->code, -9808);
    EXPECT_TRUE(log.lines.join(u'\n').contains(QStringLiteral("quic: pin refused (")));
    EXPECT_FALSE(runWithin(nextOf(client->inbound())));
    try {
        runWithin(client->send(syncRequest()));
        ADD_FAILURE() << "no throw";
    } catch (const link::ProtocolError& error) {
        EXPECT_EQ(error.code(), link::ProtocolErrorCode::notPaired);
    }
    EXPECT_EQ(server->quicListener()->devices(), QList<DeviceID>{});

    // The pin as its base64 text is not the pin either; the real one passes.
    auto textual = dial(alice, 0, identity().spkiHash.toBase64());
    EXPECT_TRUE(textual->lastFailure() && textual->lastFailure()->isPinRefusal());
    // The refused client is used again: `connect` clears the earlier failure at once, before the
    // new attempt is decided, and the client can then send.
    client->connect(QHostAddress(QHostAddress::LocalHost), *server->quicBoundPort(), identity().spkiHash);
    EXPECT_FALSE(client->lastFailure());
    EXPECT_TRUE(waitUntil([&] { return client->state() == QUICSessionClient::State::connected; }));
    runWithin(client->send(syncRequest()));
    EXPECT_TRUE(waitCalls(2));
}

TEST_F(QUICLinkTest, ThePhoneChecksWhatTheComputerSends)
{
    const Phone alice;
    const Phone mac;
    const Phone forger;
    pair(alice, QStringLiteral("alice"));
    quillmar::tests::LogCapture log("com.quillmar.networking.transport");
    auto client = dialConnected(alice);
    runWithin(client->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    // The listener is used directly, below SessionServer, so that the test can put arbitrary bytes
    // on alice's stream. The reference holds only while QUIC keeps running.
    QUICSessionListener& listener = *server->quicListener();
    const auto frameOf = [&](quint64 sequence, Payload payload, const Phone& signer) {
        return link::EnvelopeCodec::encodeFrame(signedEnvelope(macID, sequence, std::move(payload), signer.key(), clock.now()));
    };
    // Before the computer's key is known only pairing comes through.
    listener.send(frameOf(1, syncRequest(), mac), alice.id);
    listener.send(frameOf(2, hello(mac), mac), alice.id);
    // Number 1 was sent first, so reading 2 shows that it was judged while no key was set. It
    // carries the right signature and would pass after the next step.
    auto first = runWithin(nextOf(client->inbound()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 2u);
    client->setPeerSigningKey(mac.publicKey());
    // Undecodable, forged, replayed, then good; the good one arrives split in two writes.
    listener.send(prefix(3) + "abc", alice.id);
    listener.send(frameOf(3, syncRequest(), forger), alice.id);
    listener.send(frameOf(4, syncRequest(), mac), alice.id);
    listener.send(frameOf(4, syncRequest(), mac), alice.id);
    const QByteArray good = frameOf(5, syncRequest(), mac);
    // The cut after 7 bytes falls three bytes into the body, behind the four of the length.
    listener.send(good.left(7), alice.id);
    listener.send(good.mid(7), alice.id);
    QList<quint64> sequences;
    for (int i = 0; i < 2; ++i) {
        const auto next = runWithin(nextOf(client->inbound()));
        ASSERT_TRUE(next);
        sequences.append(next->sequence);
    }
    // Of the two copies of 4 the first is accepted, and 5 comes out whole; the bad frames before
    // them did not end the session.
    EXPECT_EQ(sequences, (QList<quint64>{4, 5}));
    const QString lines = log.lines.join(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("quic inbound: dropped seq 1 — no peer key")));
    // The seven bytes are the four of the length and the three of the body.
    EXPECT_TRUE(lines.contains(QStringLiteral("quic inbound: decode failed (7 bytes): ")));
    EXPECT_TRUE(lines.contains(QStringLiteral("quic inbound: dropped seq 3 — signature verify failed")));
    EXPECT_TRUE(lines.contains(QStringLiteral("quic inbound: dropped seq 4 — replay guard rejected")));

    // A length over the limit ends the session.
    listener.send(prefix(0x00400001), alice.id);
    EXPECT_TRUE(waitUntil([&] { return client->state() == QUICSessionClient::State::disconnected; }));
    EXPECT_FALSE(runWithin(nextOf(client->inbound())));
    EXPECT_TRUE(log.lines.join(u'\n').contains(QStringLiteral(" — closing")));
}

TEST_F(QUICLinkTest, DatagramsOfNoConnectionThatAreNotInitialsAreDropped)
{
    QUICSessionListener& listener = *server->quicListener();
    // The 0x40 and 0x41 datagrams have the top bit clear, as packets of a running connection do,
    // and there is no such connection. The first entry has no bytes at all.
    QList<QByteArray> datagrams = {QByteArray(), QByteArray(1, '\x40'), QByteArray(1200, '\0'),
                                   QByteArray(1200, '\xff'), QByteArray(40, '\x41')};
    // A long header of an unknown version: the answer (version negotiation) is only for a
    // datagram of Initial size.
    QByteArray unknownVersion = QByteArray::fromHex("c0" "1a2a3a4a" "08" "0102030405060708" "08" "0102030405060708");
    // Sent twice: first as the bare header of 23 bytes (1 + 4 + 1 + 8 + 1 + 8), too small for an
    // answer, then with 1200 zeros behind it, 1223 bytes in all, which is above the 1200 of an
    // Initial.
    datagrams.append(unknownVersion);
    unknownVersion.append(QByteArray(1200, '\0'));
    datagrams.append(unknownVersion);
    QUdpSocket probe;
    // The same bound socket sends the datagrams and later counts the replies, since an answer goes
    // back to the port that the datagram came from.
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    for (const QByteArray& datagram : datagrams)
        probe.writeDatagram(datagram, QHostAddress::LocalHost, *server->quicBoundPort());
    // The datagram entry itself takes an empty one too.
    listener.receiveDatagram(QByteArray(), QHostAddress(QHostAddress::LocalHost), probe.localPort());
    settle(300);
    EXPECT_EQ(listener.connectionCount(), 0);
    // Only the large unknown-version datagram is answered.
    int answers = 0;
    while (probe.hasPendingDatagrams()) {
        QByteArray answer(2048, '\0');
        probe.readDatagram(answer.data(), answer.size());
        ++answers;
    }
    EXPECT_EQ(answers, 1);

    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto client = dialConnected(alice);
    runWithin(client->send(syncRequest()));
    EXPECT_TRUE(waitCalls(2));
}

TEST_F(QUICLinkTest, AStreamNotBoundInTimeIsReset)
{
    const Phone stranger;
    auto client = dialConnected(stranger);
    // A QUIC server learns of a stream only when something arrives on it. This frame is complete,
    // with a length of 2 and the body {}, but names no sender and so binds nothing.
    client->sendRaw(prefix(2) + "{}");
    EXPECT_TRUE(waitUntil([&] { return server->quicListener()->streamCount() == 1; }));
    // The limit is no longer than 121 seconds. The manual clock jumps past it, so the test does
    // not wait for it in real time.
    clock.advance(std::chrono::seconds(121));
    EXPECT_TRUE(waitUntil([&] { return server->quicListener()->streamCount() == 0; }));
    EXPECT_THAT(toStd(delegate->calls), IsEmpty());
}

TEST_F(QUICLinkTest, MoreThanSixteenMiBUnacknowledgedEndsTheStreamAsLostOnce)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto client = dialConnected(alice);
    runWithin(client->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    QUICSessionListener& listener = *server->quicListener();
    // Queued in one turn of the event loop, nothing can be acknowledged meanwhile.
    const QByteArray frame = prefix(0x400000 - 64) + QByteArray(0x400000 - 64, ' ');
    // A frame with its length is 4 MiB less 60 bytes, so four of them make 16 MiB less 240 bytes
    // and still fit. The fifth goes over.
    for (int i = 0; i < 4; ++i)
        listener.send(frame, alice.id);
    EXPECT_TRUE(listener.hasStream(alice.id));
    listener.send(frame, alice.id);
    // The send that crosses the limit ends the stream before it returns and does not throw; the
    // next one finds no stream and does. The delegate is waited for, as its report may come later.
    EXPECT_FALSE(listener.hasStream(alice.id));
    ASSERT_TRUE(waitCalls(3));
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("disconnect alice"));
    EXPECT_THROW(listener.send(frame, alice.id), link::ProtocolError);
    settle(300);
    EXPECT_EQ(delegate->calls.size(), 3);
}

// alice's phone on QUIC, checking the computer's key, with a file of 32 MiB on its way to
// it while it reads nothing.
class QUICDrainTest : public QUICLinkTest {
protected:
    // Chunks of 1 MiB make 32 MiB, twice what a stream may hold unacknowledged. Sends that did not
    // wait for the phone would therefore end the stream.
    static constexpr int kChunks = 32;

    void SetUp() override
    {
        QUICLinkTest::SetUp();
        pair(alice, QStringLiteral("alice"));
        client = dialConnected(alice);
        client->setPeerSigningKey(mac.publicKey());
        runWithin(client->send(syncRequest()));
        ASSERT_TRUE(waitCalls(2));
        // Reading is held before the first chunk is sent, or the phone would acknowledge and
        // nothing would stall. The key is already set, as chunks arriving without it would be
        // dropped.
        client->holdReading();
        sending.emplace(sendEach(*server, alice.id, fileChunks(kChunks, mac.key()), run));
    }

    // The wait ended as a send to a gone device does, and the device was reported lost.
    void expectWaitEnded()
    {
        ASSERT_TRUE(waitUntil([&] { return run->done; }));
        EXPECT_LT(run->sent, kChunks);
        EXPECT_EQ(run->error, link::ProtocolError::notPaired().message());
        // The first two calls are the connect and receive from the set-up, so the loss has to be
        // the third.
        EXPECT_TRUE(waitCalls(3));
        EXPECT_EQ(delegate->calls.last(), QStringLiteral("disconnect alice"));
        EXPECT_FALSE(server->quicListener()->hasStream(alice.id));
    }

    const Phone alice;
    const Phone mac;
    std::unique_ptr<QUICSessionClient> client;
    // The coroutine takes its own reference, so the counts stay valid for both, whichever of the
    // fixture and the coroutine ends first.
    std::shared_ptr<SendRun> run = std::make_shared<SendRun>();
    std::optional<QCoro::Task<void>> sending;
};

TEST_F(QUICDrainTest, SendsWaitForAcknowledgementsAndEverythingArrivesInOrderOnceThePhoneReads)
{
    ASSERT_TRUE(stallsShortOf(*run, kChunks));
    EXPECT_TRUE(server->quicListener()->hasStream(alice.id));

    client->releaseReading();
    // Envelopes are numbered from 1 and chunks from 0: envelope 1 carries chunk 0, and envelope 32
    // carries chunk 31.
    for (int seq = 1; seq <= kChunks; ++seq) {
        const std::optional<link::Envelope> envelope = runWithin(nextOf(client->inbound()));
        ASSERT_TRUE(envelope) << "envelope " << seq;
        EXPECT_EQ(envelope->sequence, quint64(seq));
        const auto* chunk = envelope->payload.as<Payload::OutboxFileChunkCase>();
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->seq, quint64(seq - 1));
        EXPECT_EQ(chunk->data.size(), 1 << 20);
    }
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_EQ(run->sent, kChunks);
    EXPECT_EQ(run->error, QString());
    // Still the two calls from the set-up: a phone that pauses and then reads on is not reported
    // as lost.
    EXPECT_EQ(delegate->calls.size(), 2);
}

TEST_F(QUICDrainTest, AStreamWithNothingAcknowledgedForTheStallLimitEndsAsLost)
{
    ASSERT_TRUE(stallsShortOf(*run, kChunks));
    // The limit lies between 29 and 31 seconds without an acknowledgement. The first step must
    // leave the stream in place, and two seconds more must end it.
    clock.advance(std::chrono::seconds(29));
    settle();
    EXPECT_TRUE(server->quicListener()->hasStream(alice.id));
    clock.advance(std::chrono::seconds(2));
    expectWaitEnded();
}

TEST_F(QUICDrainTest, AConnectionClosedWhileASendWaitsEndsTheWait)
{
    ASSERT_TRUE(stallsShortOf(*run, kChunks));
    // The clock stands still here, so it is the closed connection that ends the wait and not the
    // stall limit.
    client->disconnect();
    expectWaitEnded();
}

TEST_F(QUICLinkTest, TLSSecretsAreNeverWrittenWhateverSSLKEYLOGFILESays)
{
    // GnuTLS reads the variable once per process: a child runs a whole exchange with it set.
    if (qEnvironmentVariableIsSet("QUILLMAR_KEYLOG_CHILD"))
        GTEST_SKIP();
    const QString keyLog = dir.filePath(QStringLiteral("keys.log"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSLKEYLOGFILE"), keyLog);
    // The filter below keeps this test out of the child. Should it ever match, the marker makes
    // the test skip itself there instead of starting a further child.
    environment.insert(QStringLiteral("QUILLMAR_KEYLOG_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=QUICLinkTest.ATrustedPhoneBindsItsStreamAndAReplacedStreamEndsSilently")});
    ASSERT_TRUE(child.waitForFinished(60'000));
    // The child has to succeed for the next check to mean anything: without a handshake there
    // would be no secrets to write and the file would be missing anyway.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    EXPECT_FALSE(QFileInfo(keyLog).exists() && QFileInfo(keyLog).size() > 0);
}

TEST(QUICSessionListener, BindsOnceTakesNoMoreConnectionsThanItsLimitAndStopsQuietly)
{
    ManualClock clock{Date::fromUnixSeconds(1'765'000'000.0)};
    // Declared before the listener, whose callbacks write to it by reference, and so destroyed
    // after it.
    QStringList heard;
    QUICSessionListener::Events events;
    // There is no trust store here: a frame that can be decoded is accepted with its signature
    // unchecked, and one that cannot is rejected. An exception from the decoder does not leave the
    // callback.
    events.admit = [](QByteArrayView frame) {
        try {
            return Admission::accepted(link::EnvelopeCodec::decodeHeader(frame).unverified());
        } catch (const std::exception&) {
            return Admission::rejected();
        }
    };
    events.bound = [&](DeviceID, bool flag) -> QCoro::Task<void> {
        heard << QStringLiteral("bound %1").arg(flag);
        co_return;
    };
    events.received = [&](link::Envelope envelope, DeviceID) -> QCoro::Task<void> {
        heard << QStringLiteral("received %1").arg(envelope.sequence);
        co_return;
    };
    events.pairing = [](link::Envelope, quint64) -> QCoro::Task<void> { co_return; };
    events.closed = [&](DeviceID) { heard << QStringLiteral("closed"); };
    QUICSessionListener::Limits limits;
    limits.maxConnections = 2;
    QUICSessionListener listener(events, clock, limits);
    const quint16 port = listener.bind(identity(), 0);
    EXPECT_NE(port, 0);
    EXPECT_EQ(listener.boundPort(), port);
    // A listener that is already bound throws on a second bind and does not move to another port.
    EXPECT_THROW(listener.bind(identity(), 0), Error);

    std::vector<std::unique_ptr<QUICSessionClient>> clients;
    for (int i = 0; i < 3; ++i) {
        const Phone phone;
        clients.push_back(std::make_unique<QUICSessionClient>(
            phone.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(phone.raw), 0, clock));
        clients.back()->connect(QHostAddress(QHostAddress::LocalHost), port, identity().spkiHash);
    }
    EXPECT_TRUE(waitUntil([&] {
        return clients[0]->state() == QUICSessionClient::State::connected &&
               clients[1]->state() == QUICSessionClient::State::connected;
    }));
    settle(300);
    EXPECT_EQ(listener.connectionCount(), 2);
    // The third phone is not told of the limit: it is still connecting and not disconnected, while
    // the count stays at 2.
    EXPECT_EQ(clients[2]->state(), QUICSessionClient::State::connecting);

    runWithin(clients[0]->send(syncRequest()));
    EXPECT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    // The bool goes through `arg` as a number, so true is written as 1. The order matters too: the
    // device is bound before its envelope is handed over.
    EXPECT_EQ(heard, (QStringList{QStringLiteral("bound 1"), QStringLiteral("received 1")}));
    listener.stop();
    EXPECT_TRUE(waitUntil([&] { return clients[0]->state() == QUICSessionClient::State::disconnected; }));
    EXPECT_EQ(listener.connectionCount(), 0);
    EXPECT_FALSE(listener.boundPort());
    // A phone was still bound when the listener stopped, and yet `closed` was not called for it.
    EXPECT_EQ(heard.size(), 2);
}

// Debian's ngtcp2 example programs: a QUIC stack that is not ours on either side.
class IndependentStackTest : public QUICLinkTest {
protected:
    // Gives an empty string when neither folder has the program, which `SetUp` takes as the sign
    // to skip.
    static QString program(const char* name)
    {
        for (const char* folder : {"/usr/bin/", "/usr/sbin/"}) {
            const QString path = QString::fromLatin1(folder) + QString::fromLatin1(name);
            if (QFileInfo::exists(path))
                return path;
        }
        return {};
    }

    // Runs to its end (at most `seconds`) while the event loop serves the listener.
    static QString run(QProcess& process, const QString& path, const QStringList& arguments, int seconds)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Whatever the environment says, no TLS secrets are written anywhere.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("SSLKEYLOGFILE"));
        process.setProcessEnvironment(environment);
        process.start(path, arguments);
        // The listener lives in this process, so a blocking wait for the program would keep it
        // from reading datagrams and the client would get no answer.
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, seconds * 1000);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
        return QString::fromUtf8(process.readAll());
    }

    // Wraps DER bytes as PEM text, with base64 in lines of 64 characters between the two label
    // lines: 100 characters give one line of 64 and one of 36.
    static QByteArray pem(const char* label, QByteArrayView der)
    {
        QByteArray text = QByteArray("-----BEGIN ") + label + "-----\n";
        const QByteArray base64 = der.toByteArray().toBase64();
        for (qsizetype at = 0; at < base64.size(); at += 64)
            text += base64.mid(at, 64) + '\n';
        return text + "-----END " + label + "-----\n";
    }

    // Serves `served` with gtlsserver on a free UDP port; the port.
    quint16 serve(QProcess& process, const TransportIdentity& served)
    {
        QFile key(dir.filePath(QStringLiteral("key.pem")));
        QFile certificate(dir.filePath(QStringLiteral("cert.pem")));
        EXPECT_TRUE(key.open(QIODevice::WriteOnly));
        EXPECT_TRUE(certificate.open(QIODevice::WriteOnly));
        key.write(pem("PRIVATE KEY", QByteArrayView(reinterpret_cast<const char*>(served.privateKeyPkcs8.data()),
                                                    served.privateKeyPkcs8.size())));
        certificate.write(pem("CERTIFICATE", served.certificateDer));
        // Closing writes out what is still buffered, so it has to come before gtlsserver opens the
        // files.
        key.close();
        certificate.close();
        QUdpSocket probe;
        EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        const quint16 port = probe.localPort();
        // The probe only finds a free number and has to let go of it, or gtlsserver could not bind
        // the port.
        probe.close();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program("gtlsserver"), {QStringLiteral("127.0.0.1"), QString::number(port), key.fileName(),
                                              certificate.fileName(), QStringLiteral("--timeout=5s")});
        EXPECT_TRUE(process.waitForStarted(60000));
        // A started process has not necessarily bound its port yet, so it gets a moment before
        // anyone dials.
        settle(300);
        return port;
    }

    std::unique_ptr<QUICSessionClient> dialServer(const Phone& phone, quint16 port, const QByteArray& pin)
    {
        auto client = std::make_unique<QUICSessionClient>(
            phone.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(phone.raw), 0, clock);
        // gtlsserver speaks "h3" only and refuses a ClientHello without it.
        client->offerAlso({QByteArrayLiteral("h3")});
        client->connect(QHostAddress(QHostAddress::LocalHost), port, pin);
        // Both callers expect a refusal, by the pin or by the application protocol, so the wait is
        // for disconnected and the caller then reads `lastFailure`.
        EXPECT_TRUE(waitUntil([&] { return client->state() == QUICSessionClient::State::disconnected; }, 60000));
        return client;
    }

    void SetUp() override
    {
        // The check comes before the base set-up, so a skipped test starts no server at all.
        if (program("gtlsclient").isEmpty() || program("gtlsserver").isEmpty())
            GTEST_SKIP() << "ngtcp2-client and ngtcp2-server are not installed (scripts/install-deps)";
        QUICLinkTest::SetUp();
    }
};

TEST_F(IndependentStackTest, AClientOfferingAnotherProtocolIsRefusedAtTheHandshake)
{
    QProcess process;
    const QString output = run(process, program("gtlsclient"),
                               {QStringLiteral("--timeout=3s"), QStringLiteral("127.0.0.1"),
                                QString::number(*server->quicBoundPort())},
                               20);
    // CRYPTO_ERROR with the alert no_application_protocol (120).
    EXPECT_TRUE(output.contains(QStringLiteral("CRYPTO_ERROR(0x178)"))) << output.toStdString();
    // The code looked for above is 0x100 plus the alert: 120 is 0x78, which makes 0x178. No
    // protocol may have been agreed on before it.
    EXPECT_FALSE(output.contains(QStringLiteral("Negotiated ALPN"))) << output.toStdString();
    EXPECT_THAT(toStd(delegate->calls), IsEmpty());
    EXPECT_EQ(server->quicListener()->streamCount(), 0);

    // The listener goes on serving.
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto client = dialConnected(alice);
    runWithin(client->send(syncRequest()));
    EXPECT_TRUE(waitCalls(2));
}

TEST_F(IndependentStackTest, ThePhonesPinRefusesAnotherServerAndPassesOurIdentity)
{
    const Phone alice;
    {
        // Each block runs its own gtlsserver on its own port. `serve` overwrites the key and
        // certificate files, so the first server is ended before the second identity is written.
        QProcess process;
        const TransportIdentity other = TransportIdentityStore::generate(QStringLiteral("Quillmar"), clock.now());
        const quint16 port = serve(process, other);
        auto client = dialServer(alice, port, identity().spkiHash);
        ASSERT_TRUE(client->lastFailure());
        EXPECT_TRUE(client->lastFailure()->isPinRefusal()) << client->lastFailure()->description.toStdString();
        process.kill();
        process.waitForFinished(2000);
    }
    {
        QProcess process;
        const quint16 port = serve(process, identity());
        auto client = dialServer(alice, port, identity().spkiHash);
        ASSERT_TRUE(client->lastFailure());
        // Here the pin passes and the attempt gets further. `dialServer` has offered h3 as well,
        // gtlsserver picks it, and the client ends the session because of that choice, with a
        // failure of the TLS domain.
        EXPECT_FALSE(client->lastFailure()->isPinRefusal());
        EXPECT_EQ(client->lastFailure()->domain, QUICFailure::Domain::tls);
        EXPECT_EQ(client->lastFailure()->description, QStringLiteral("the server chose the application protocol \"h3\""));
        EXPECT_EQ(client->state(), QUICSessionClient::State::disconnected);
        process.kill();
        process.waitForFinished(2000);
    }
}

} // namespace
} // namespace quillmar::transport::tests
