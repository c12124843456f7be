#include "QuillmarNetworking/Transport/SessionServer.h"

#include "LinkFixture.h"

#include "QuillmarNetworking/tests/support/PhonePeerValve.h"

#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"

#include "LogCapture.h"

#include <QSemaphore>
#include <QTcpSocket>
#include <QWebSocket>

#include <condition_variable>
#include <mutex>

namespace quillmar::transport::tests {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Drop = SessionServer::DropReason;

// Lets queued socket events run.
void settleBriefly() { waitUntil([] { return false; }, 50); }

// A frame with a 4-byte big-endian length that disagrees with what follows.
QByteArray prefixed(quint32 length, const QByteArray& body)
{
    QByteArray frame(4, '\0');
    frame[0] = char(length >> 24);
    frame[1] = char(length >> 16);
    frame[2] = char(length >> 8);
    frame[3] = char(length);
    return frame + body;
}

class SessionServerTest : public LinkTest {
protected:
    // A frame from `phone` signed with `signer` (the phone's own key by default).
    link::Envelope envelopeFrom(const Phone& phone, quint64 sequence, Payload payload, const Phone* signer = nullptr,
                                double secondsFromNow = 0)
    {
        return signedEnvelope(phone.id, sequence, std::move(payload), (signer ? *signer : phone).key(),
                              clock.now().addingSeconds(secondsFromNow));
    }
    static QByteArray frame(const link::Envelope& envelope) { return link::EnvelopeCodec::encodeFrame(envelope); }
};

TEST_F(SessionServerTest, BadInputIsDroppedUnansweredAndLeavesTheConnectionOpenAndUnbound)
{
    const Phone alice;
    const Phone stranger;
    const Phone forger;
    pair(alice, QStringLiteral("alice"));
    auto peer = connect(alice);

    struct Case {
        const char* name;
        QByteArray message;
        bool asText;
        Drop reason;
    };
    const QByteArray valid = frame(envelopeFrom(alice, 5, syncRequest()));
    const Case cases[] = {
        {"text message", valid, true, Drop::textMessage},
        {"garbage", QByteArray("not a frame at all"), false, Drop::frameTooLarge},
        {"not an envelope", prefixed(10, "not json!!"), false, Drop::undecodable},
        {"truncated", valid.left(valid.size() / 2), false, Drop::undecodable},
        {"prefix above 4 MiB in a small message", prefixed(0x400001, valid.mid(4)), false, Drop::frameTooLarge},
        {"unknown sender", frame(envelopeFrom(stranger, 1, syncRequest())), false, Drop::unknownSender},
        {"signed by another key", frame(envelopeFrom(alice, 2, syncRequest(), &forger)), false, Drop::badSignature},
        {"sequence 0", frame(envelopeFrom(alice, 0, syncRequest())), false, Drop::staleSequence},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const quint64 before = server->dropCount(each.reason);
        peer->sendRaw(each.message, each.asText);
        EXPECT_TRUE(waitUntil([&] { return server->dropCount(each.reason) == before + 1; }));
    }
    peer->sendRaw(QByteArray());
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::emptyMessage) == 1; }));
    EXPECT_THAT(delegate->calls, IsEmpty());
    EXPECT_THAT(server->connectedDevices(), IsEmpty());

    // Still open and judged as a first frame: a valid envelope binds it.
    peer->sendRaw(valid);
    ASSERT_TRUE(waitCalls(2));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 5 localNetwork"));
    // The same envelope again is stale.
    peer->sendRaw(valid);
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::staleSequence) == 2; }));
    EXPECT_EQ(peer->state(), PhonePeer::State::connected);
}

TEST_F(SessionServerTest, DeliversInOrderAndReachesDevicesOneByOneOrAll)
{
    const Phone alice;
    const Phone bob;
    pair(alice, QStringLiteral("alice"));
    pair(bob, QStringLiteral("bob"));
    auto a = connect(alice, 41);
    auto b = connect(bob);
    for (int i = 0; i < 3; ++i)
        runWithin(a->send(syncRequest(i)));
    runWithin(b->send(syncRequest()));
    ASSERT_TRUE(waitCalls(6));
    QStringList aliceCalls = delegate->calls.filter(QStringLiteral("alice"));
    EXPECT_THAT(toStd(aliceCalls), ElementsAre("connect alice", "receive alice 42 localNetwork", "receive alice 43 localNetwork",
                                        "receive alice 44 localNetwork"));

    const Phone mac;
    a->setPeerSigningKey(mac.publicKey());
    b->setPeerSigningKey(mac.publicKey());
    runWithin(server->send(fromMac(1, syncRequest(7), mac.key()), alice.id));
    runWithin(server->broadcast(fromMac(2, syncRequest(8), mac.key())));
    const auto first = nextInbound(*a);
    const auto second = nextInbound(*a);
    const auto bobs = nextInbound(*b);
    ASSERT_TRUE(first && second && bobs);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(second->sequence, 2u);
    EXPECT_EQ(*bobs, *second);

    EXPECT_THROW(runWithin(server->send(fromMac(3, syncRequest(), mac.key()), DeviceID::random())), link::ProtocolError);
}

TEST_F(SessionServerTest, BroadcastWithNoDeviceOnlyLogs)
{
    quillmar::tests::LogCapture log("com.quillmar.networking.transport");
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.networking.transport.debug=true"));
    runWithin(server->broadcast(fromMac(9, syncRequest(), Phone().key())));
    QLoggingCategory::setFilterRules(QString());
    EXPECT_THAT(toStd(log.lines), ElementsAre("debug broadcast: no bound device connections; envelope seq 9 not sent locally"));
}

TEST_F(SessionServerTest, APairingFrameClaimingABoundDeviceTakesNothingFromIt)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto a = connect(alice);
    runWithin(a->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));

    // Someone else claims to be alice with an unsigned pairing frame.
    Phone impostor;
    impostor.id = alice.id;
    auto intruder = connect(impostor);
    runWithin(intruder->send(hello(impostor)));
    ASSERT_TRUE(waitCalls(3));
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("pairing alice 1"));
    ASSERT_EQ(delegate->channels.size(), 1);

    // alice keeps her connection; nothing was cancelled or reported.
    const Phone mac;
    a->setPeerSigningKey(mac.publicKey());
    runWithin(server->send(fromMac(1, syncRequest(3), mac.key()), alice.id));
    const auto got = nextInbound(*a);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sequence, 1u);
    EXPECT_EQ(a->state(), PhonePeer::State::connected);
    EXPECT_EQ(intruder->state(), PhonePeer::State::connected);
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork", "pairing alice 1"));
}

TEST_F(SessionServerTest, APairingChannelAnswersOnItsConnectionAndBindsItOnce)
{
    const Phone newcomer;
    delegate->names.insert(newcomer.id, QStringLiteral("newcomer"));
    auto peer = connect(newcomer);
    runWithin(peer->send(hello(newcomer)));
    ASSERT_TRUE(waitCalls(1));
    ASSERT_EQ(delegate->channels.size(), 1);
    const auto channel = delegate->channels.first();
    EXPECT_THAT(server->connectedDevices(), IsEmpty());

    // The reply reaches the phone before it holds this computer's key (a pairing payload).
    const Phone mac;
    channel->send(fromMac(1, hello(mac), mac.key()));
    const auto reply = nextInbound(*peer);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->payload.as<Payload::PairingCase>(), nullptr);

    // Once paired the pairing exchange binds the channel; sends to the device use it.
    EXPECT_TRUE(runWithin(channel->bind(newcomer.id)));
    EXPECT_THAT(server->connectedDevices(), ElementsAre(newcomer.id));
    peer->setPeerSigningKey(mac.publicKey());
    runWithin(server->send(fromMac(2, syncRequest(), mac.key()), newcomer.id));
    const auto next = nextInbound(*peer);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 2u);

    // A trusted envelope on the bound connection is delivered without a second connect.
    pair(newcomer, QStringLiteral("newcomer"));
    runWithin(peer->send(syncRequest()));
    ASSERT_TRUE(waitCalls(3));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("pairing newcomer 1", "connect newcomer", "receive newcomer 2 localNetwork"));

    // A closed channel binds nothing and sends nothing.
    peer->disconnect();
    ASSERT_TRUE(waitUntil([&] { return !channel->isOpen(); }));
    EXPECT_FALSE(runWithin(channel->bind(newcomer.id)));
    EXPECT_THROW(channel->send(fromMac(3, syncRequest(), mac.key())), link::ProtocolError);
}

TEST_F(SessionServerTest, AnUnconfirmedXWingPeerGetsInOnlyAfterItConfirmed)
{
    const Phone phone;
    pair(phone, QStringLiteral("phone"), quint16(2));
    auto peer = connect(phone);
    runWithin(peer->send(syncRequest()));
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::unknownSender) == 1; }));
    EXPECT_THAT(delegate->calls, IsEmpty());

    ASSERT_TRUE(trust.confirm(phone.id, QByteArray(32, 't'), clock.now()));
    runWithin(peer->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect phone", "receive phone 2 localNetwork"));
}

TEST_F(SessionServerTest, ReplayedEnvelopesStayRefusedAcrossConnectionsAndRestarts)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    const link::Envelope first = envelopeFrom(alice, 1, syncRequest());
    const link::Envelope second = envelopeFrom(alice, 2, syncRequest(), nullptr, 1);

    // One envelope on two connections passes once.
    auto a = connect(alice);
    auto copy = connect(alice);
    a->sendRaw(frame(first));
    copy->sendRaw(frame(first));
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::staleSequence) == 1; }));
    a->sendRaw(frame(second));
    ASSERT_TRUE(waitUntil([&] { return delegate->received.size() == 2; }));

    // Another launch over the same marks file: the link's guard starts empty.
    runWithin(server->stop());
    server.reset();
    link::ReplayGuard freshGuard(clock);
    SessionServer restarted(trust, freshGuard, marks.get(), clock);
    restarted.setDelegate(delegate);
    runWithin(restarted.start(QStringLiteral("Test Mac"), 0, false));
    auto again = std::make_unique<PhonePeer>(alice.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(alice.raw),
                                             0, clock);
    again->connectTo(QStringLiteral("127.0.0.1"), *restarted.boundPort());
    ASSERT_TRUE(waitUntil([&] { return again->state() == PhonePeer::State::connected; }));
    again->sendRaw(frame(first));
    again->sendRaw(frame(second));
    EXPECT_TRUE(waitUntil([&] { return restarted.dropCount(Drop::staleSequence) == 2; }));
    EXPECT_EQ(delegate->received.size(), 2);

    // A re-paired phone numbers from 1 again, later than anything it sent; its old
    // envelopes stay out.
    runWithin(restarted.forgetReplayHistory(alice.id));
    again->sendRaw(frame(second));
    const link::Envelope renumbered = envelopeFrom(alice, 1, syncRequest(), nullptr, 2);
    again->sendRaw(frame(renumbered));
    ASSERT_TRUE(waitUntil([&] { return delegate->received.size() == 3; }));
    EXPECT_EQ(delegate->received.last(), renumbered);
    EXPECT_EQ(restarted.dropCount(Drop::staleSequence), 3u);
    EXPECT_EQ(marks->load().value(alice.id).sequence, 1u);

    // Only the numbers decide from there: the phone's clock stepping back is no replay, and
    // its numbering may go on past the signed 64-bit range.
    const link::Envelope steppedBack = envelopeFrom(alice, 2, syncRequest(), nullptr, 1.5);
    constexpr quint64 kWide = 9223372036854775815ull;
    const link::Envelope wide = envelopeFrom(alice, kWide, syncRequest(), nullptr, 3);
    again->sendRaw(frame(steppedBack));
    again->sendRaw(frame(wide));
    again->sendRaw(frame(wide));
    ASSERT_TRUE(waitUntil([&] { return delegate->received.size() == 5 && restarted.dropCount(Drop::staleSequence) == 4; }));
    EXPECT_EQ(delegate->received.mid(3), (QList<link::Envelope>{steppedBack, wide}));
    EXPECT_TRUE(waitUntil([&] { return marks->load().value(alice.id).sequence == kWide; }));
}

// Marks writes that finish only as far as the test lets them, keeping what each finished
// write held.
struct GatedWriter {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int allowed = 0;
    QList<QByteArray> finished;

    ReplayMarksFile::Writer writer()
    {
        return [this](const QString&, const QByteArray& text) -> std::optional<QString> {
            std::unique_lock lock(mutex);
            ++started;
            changed.wait(lock, [&] { return finished.size() < allowed; });
            finished.append(text);
            return std::nullopt;
        };
    }
    void allow(int writes)
    {
        const std::lock_guard lock(mutex);
        allowed = writes;
        changed.notify_all();
    }
    int startedCount()
    {
        const std::lock_guard lock(mutex);
        return started;
    }
    // The sequence the last finished write holds for `sender`.
    quint64 writtenSequence(const DeviceID& sender)
    {
        const std::lock_guard lock(mutex);
        return finished.isEmpty() ? 0 : ReplayMarksFile::decode(finished.last()).value(sender).sequence;
    }
};

TEST_F(SessionServerTest, ABurstSharesMarksWritesAndIsDeliveredOnlyOnceItsMarksAreWritten)
{
    GatedWriter gate;
    const auto openGate = qScopeGuard([&] { gate.allow(1'000'000); });
    runWithin(server->stop());
    server.reset();
    marks = std::make_unique<ReplayMarksFile>(dir.filePath(QString::fromLatin1(ReplayMarksFile::kFileName)), gate.writer());
    server = makeServer();
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));

    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto a = connect(alice);
    auto other = connect(alice);
    QList<link::Envelope> sent;
    const auto sendBurst = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const auto sequence = quint64(sent.size() + 1);
            sent.append(envelopeFrom(alice, sequence, syncRequest(int(sequence)), nullptr, double(sequence) / 100));
            a->sendRaw(frame(sent.last()));
        }
    };

    // The first write is held; what comes meanwhile is admitted but waits for the next one.
    sendBurst(5);
    ASSERT_TRUE(waitUntil([&] { return gate.startedCount() == 1; }));
    sendBurst(15);
    settleBriefly();
    EXPECT_THAT(delegate->received, IsEmpty());
    // A copy of an envelope waiting for its write is refused at once.
    other->sendRaw(frame(sent.last()));
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::staleSequence) == 1; }));
    EXPECT_THAT(delegate->received, IsEmpty());

    // Each write lets through exactly what it holds, in order.
    for (int writes = 1; delegate->received.size() < sent.size() && writes <= sent.size(); ++writes) {
        gate.allow(writes);
        settleBriefly();
        const quint64 written = gate.writtenSequence(alice.id);
        ASSERT_FALSE(delegate->received.isEmpty());
        EXPECT_EQ(delegate->received.last().sequence, written) << "after write " << writes;
    }
    EXPECT_EQ(delegate->received, sent);
    EXPECT_EQ(gate.startedCount(), 2);
    EXPECT_EQ(delegate->calls.count(QStringLiteral("connect alice")), 1);
}

TEST_F(SessionServerTest, LostConnectionsAreReportedCancelledOnesAreNot)
{
    const Phone alice;
    const Phone bob;
    pair(alice, QStringLiteral("alice"));
    pair(bob, QStringLiteral("bob"));
    auto a = connect(alice);
    auto b = connect(bob);
    runWithin(a->send(syncRequest()));
    runWithin(b->send(syncRequest()));
    ASSERT_TRUE(waitCalls(4));
    delegate->calls.clear();

    // alice's phone goes away: reported.
    a->disconnect();
    ASSERT_TRUE(waitCalls(1));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("disconnect alice"));

    // bob dials again: the new connection replaces the old one, which is cancelled silently.
    auto b2 = connect(bob, 10);
    runWithin(b2->send(syncRequest()));
    ASSERT_TRUE(waitCalls(3));
    EXPECT_TRUE(waitUntil([&] { return b->state() == PhonePeer::State::disconnected; }));
    // Dropping bob, then stopping, reports nothing either.
    runWithin(server->disconnect(bob.id));
    EXPECT_TRUE(waitUntil([&] { return b2->state() == PhonePeer::State::disconnected; }));
    auto a2 = connect(alice, 20);
    runWithin(a2->send(syncRequest()));
    ASSERT_TRUE(waitCalls(5));
    runWithin(server->stop());
    EXPECT_TRUE(waitUntil([&] { return a2->state() == PhonePeer::State::disconnected; }));
    settleBriefly();
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("disconnect alice", "connect bob", "receive bob 11 localNetwork",
                                             "connect alice", "receive alice 21 localNetwork"));
    EXPECT_FALSE(server->boundPort());

    // Started again, the same server works with an empty table.
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    EXPECT_THAT(server->connectedDevices(), IsEmpty());
    auto a3 = connect(alice, 30);
    runWithin(a3->send(syncRequest()));
    EXPECT_TRUE(waitCalls(7));
}

TEST_F(SessionServerTest, StartWhileListeningStopsFirst)
{
    const quint16 first = *server->boundPort();
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto a = connect(alice);
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    ASSERT_TRUE(server->boundPort());
    EXPECT_TRUE(waitUntil([&] { return a->state() == PhonePeer::State::disconnected; }));
    EXPECT_EQ(server->openConnectionCount(), 0);
    Q_UNUSED(first);
}

TEST_F(SessionServerTest, APortInUseLeavesTheServerWithoutAPort)
{
    SessionServer other(trust, guard, nullptr, clock);
    runWithin(other.start(QStringLiteral("Other"), *server->boundPort(), false));
    EXPECT_FALSE(other.boundPort());
}

class SessionServerLimitsTest : public SessionServerTest {};

TEST_F(SessionServerLimitsTest, UnboundConnectionsAreCappedAndTimedOut)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    std::vector<std::unique_ptr<PhonePeer>> idle;
    for (int i = 0; i < 32; ++i)
        idle.push_back(connect(Phone()));
    ASSERT_TRUE(waitUntil([&] { return server->openConnectionCount() == 32; }));
    // The 33rd is closed at once.
    auto extra = std::make_unique<PhonePeer>(alice.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(alice.raw),
                                             0, clock);
    extra->connectTo(QStringLiteral("127.0.0.1"), *server->boundPort());
    EXPECT_TRUE(waitUntil([&] { return extra->state() == PhonePeer::State::disconnected; }));
    EXPECT_EQ(server->openConnectionCount(), 32);

    // A bound connection does not count; the unbound ones go after 120 s.
    idle.pop_back();
    ASSERT_TRUE(waitUntil([&] { return server->openConnectionCount() == 31; }));
    idle.push_back(connect(alice));
    runWithin(idle.back()->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    clock.advanceSeconds(119);
    settleBriefly();
    EXPECT_EQ(server->openConnectionCount(), 32);
    clock.advanceSeconds(1);
    EXPECT_TRUE(waitUntil([&] { return server->openConnectionCount() == 1; }));
    EXPECT_EQ(idle.back()->state(), PhonePeer::State::connected);
    // The phone hears of the close a moment after the server has dropped it.
    EXPECT_TRUE(waitUntil([&] { return idle.front()->state() == PhonePeer::State::disconnected; }));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork"));
}

TEST_F(SessionServerLimitsTest, OversizedMessagesAndFloodsCloseTheConnection)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));

    // One byte above the largest message: closed by the WebSocket layer.
    auto big = connect(alice);
    big->sendRaw(QByteArray(int(SessionServer::kMaxMessageSize) + 1, 'x'));
    EXPECT_TRUE(waitUntil([&] { return big->state() == PhonePeer::State::disconnected; }, 15000));

    // With room for 64 judged envelopes: while the delegate holds one, 64 more may wait;
    // the 66th closes the connection with 1009 and the bound device is reported lost. The
    // 64 were already admitted, their marks taken, so they are still handed on rather than
    // lost.
    SessionServer::Limits limits;
    limits.maxJudgedMessages = 64;
    server = makeServer(limits);
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    auto flood = connect(alice);
    delegate->holdReceives = true;
    runWithin(flood->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    for (int i = 0; i < 65; ++i)
        runWithin(flood->send(syncRequest()));
    EXPECT_TRUE(waitUntil([&] { return flood->state() == PhonePeer::State::disconnected; }));
    delegate->holdReceives = false;
    delegate->release.start(0);
    EXPECT_TRUE(waitUntil([&] { return delegate->calls.contains(QStringLiteral("disconnect alice")); }));
    EXPECT_TRUE(waitUntil([&] { return delegate->receivesDone == 65; }));
    settleBriefly();
    ASSERT_EQ(delegate->received.size(), 65);
    for (qsizetype i = 1; i < delegate->received.size(); ++i)
        EXPECT_EQ(delegate->received[i].sequence, delegate->received[i - 1].sequence + 1);
}

TEST_F(SessionServerLimitsTest, ABurstWaitingForOneMarksWriteSharesItAndStaysOpen)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    // A disk that takes its time: the first write holds until the test lets it go.
    auto gate = std::make_shared<QSemaphore>();
    server.reset();
    marks = std::make_unique<ReplayMarksFile>(dir.filePath(QStringLiteral("stalled.json")),
                                              [gate](const QString&, const QByteArray&) -> std::optional<QString> {
                                                  gate->acquire();
                                                  return std::nullopt;
                                              });
    server = makeServer();
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));

    // Far more than 64 envelopes arrive while the write runs: judged, none handed on, the
    // connection open.
    auto burst = connect(alice);
    for (int i = 0; i < 200; ++i)
        runWithin(burst->send(syncRequest()));
    ASSERT_TRUE(waitUntil([&] { return guard.snapshot().value(alice.id).sequence == 200; }));
    settleBriefly();
    EXPECT_EQ(burst->state(), PhonePeer::State::connected);
    EXPECT_EQ(delegate->receivesDone, 0);

    gate->release(1000);
    EXPECT_TRUE(waitUntil([&] { return delegate->receivesDone == 200; }));
    for (qsizetype i = 0; i < delegate->received.size(); ++i)
        EXPECT_EQ(delegate->received[i].sequence, quint64(i + 1));
    EXPECT_EQ(burst->state(), PhonePeer::State::connected);
}

// alice's phone, bound through a valve that can stop it reading, checking the computer's key.
class SessionServerDrainTest : public SessionServerTest {
protected:
    static constexpr int kChunks = 32;

    void SetUp() override
    {
        SessionServerTest::SetUp();
        pair(alice, QStringLiteral("alice"));
        valve = std::make_unique<quillmar::testing::LinkValve>(QHostAddress(QHostAddress::LocalHost), *server->boundPort());
        ASSERT_NE(valve->port(), 0);
        peer = connect(alice, 0, valve->port());
        peer->setPeerSigningKey(mac.publicKey());
        runWithin(peer->send(syncRequest()));
        ASSERT_TRUE(waitCalls(2));
    }

    // Sends a 32 MiB file to a phone that reads nothing, ends the link with `end` while the
    // sends wait, and checks that the wait ends as a send to a gone device does.
    void expectWaitEndedBy(const std::function<void()>& end)
    {
        valve->hold();
        QCoro::Task<void> sending = sendEach(*server, alice.id, fileChunks(kChunks, mac.key()), run);
        ASSERT_TRUE(stallsShortOf(*run, kChunks));
        end();
        ASSERT_TRUE(waitUntil([&] { return run->done; }));
        EXPECT_LT(run->sent, kChunks);
        EXPECT_EQ(run->error, link::ProtocolError::notPaired().message());
        EXPECT_TRUE(waitCalls(3));
        EXPECT_EQ(delegate->calls.last(), QStringLiteral("disconnect alice"));
        EXPECT_THAT(server->connectedDevices(), IsEmpty());
    }

    const Phone alice;
    const Phone mac;
    std::unique_ptr<quillmar::testing::LinkValve> valve;
    std::unique_ptr<PhonePeer> peer;
    std::shared_ptr<SendRun> run = std::make_shared<SendRun>();
};

TEST_F(SessionServerDrainTest, SendsWaitWhileThePhoneReadsNothingAndEverythingArrivesInOrderOnceItReads)
{
    valve->hold();
    QCoro::Task<void> sending = sendEach(*server, alice.id, fileChunks(kChunks, mac.key()), run);
    // Well past what the sockets hold, the sender waits and the phone stays connected.
    ASSERT_TRUE(stallsShortOf(*run, kChunks));
    EXPECT_THAT(server->connectedDevices(), ElementsAre(alice.id));

    valve->release();
    for (int seq = 1; seq <= kChunks; ++seq) {
        const std::optional<link::Envelope> envelope = nextInbound(*peer);
        ASSERT_TRUE(envelope) << "envelope " << seq;
        EXPECT_EQ(envelope->sequence, quint64(seq));
        const auto* chunk = envelope->payload.as<Payload::OutboxFileChunkCase>();
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->seq, quint64(seq - 1));
        EXPECT_EQ(chunk->data, QByteArray(1 << 20, char('a' + (seq - 1) % 26)));
    }
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_EQ(run->sent, kChunks);
    EXPECT_EQ(run->error, QString());
    EXPECT_EQ(delegate->calls.size(), 2);
}

TEST_F(SessionServerDrainTest, APhoneThatTakesNothingForTheStallLimitIsDroppedAsLost)
{
    expectWaitEndedBy([&] {
        clock.advance(std::chrono::seconds(29));
        settleBriefly();
        EXPECT_THAT(server->connectedDevices(), ElementsAre(alice.id));
        clock.advance(std::chrono::seconds(2));
    });
}

TEST_F(SessionServerDrainTest, ALinkClosedByThePhoneWhileASendWaitsEndsTheWait)
{
    expectWaitEndedBy([&] { peer->disconnect(); });
}

TEST_F(SessionServerDrainTest, ABroadcastQueuesForEveryPhoneBeforeWaitingForAny)
{
    const Phone bob;
    pair(bob, QStringLiteral("bob"));
    auto b = connect(bob);
    b->setPeerSigningKey(mac.publicKey());
    runWithin(b->send(syncRequest()));
    ASSERT_TRUE(waitCalls(4));
    // alice is full and reads nothing; bob still gets the broadcast at once.
    valve->hold();
    QCoro::Task<void> sending = sendEach(*server, alice.id, fileChunks(kChunks, mac.key()), run);
    ASSERT_TRUE(stallsShortOf(*run, kChunks));
    bool broadcastDone = false;
    const auto broadcast = [](SessionServer& server, link::Envelope envelope, bool& done) -> QCoro::Task<void> {
        co_await server.broadcast(std::move(envelope));
        done = true;
    };
    QCoro::Task<void> broadcasting = broadcast(*server, fromMac(1, syncRequest(9), mac.key()), broadcastDone);
    const std::optional<link::Envelope> bobs = nextInbound(*b);
    ASSERT_TRUE(bobs);
    EXPECT_EQ(bobs->sequence, 1u);
    EXPECT_FALSE(broadcastDone);
    valve->release();
    EXPECT_TRUE(waitUntil([&] { return run->done && broadcastDone; }));
    EXPECT_EQ(run->sent, kChunks);
}

} // namespace
} // namespace quillmar::transport::tests
