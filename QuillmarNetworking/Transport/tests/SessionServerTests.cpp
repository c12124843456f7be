/*
 * Runs a real SessionServer on loopback and judges it from outside: by what peers receive, by its
 * drop counters and by the delegate's log of calls such as "receive alice 5 localNetwork". Paired
 * phones are played by PhonePeer, while RawWebSocket sends handshakes and frames byte by byte.
 * Tests wait on a condition and then compare the whole log, so an extra call fails as much as a
 * missing one. Time limits are reached by advancing the fixture's clock. Tests that need other
 * limits or another marks writer replace the server and start it again before any peer connects.
 */
#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarCore/Http/ConnectionBudget.h"

#include "LinkFixture.h"

#include "QuillmarNetworking/tests/support/PhonePeerValve.h"

#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"

#include "LogCapture.h"

#include "QuillmarCore/tests/support/ProtocolPeers.h"
#include "QuillmarCore/tests/support/WebSocketFrames.h"

#include <QLoggingCategory>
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
    // char() keeps the low eight bits of each shift, so 0x400001 becomes the bytes 00 40 00 01.
    frame[0] = char(length >> 24);
    frame[1] = char(length >> 16);
    frame[2] = char(length >> 8);
    frame[3] = char(length);
    return frame + body;
}

// A WebSocket client written by hand on a TCP socket bound to a loopback address of its own
// (127.0.0.2, …), for peers the phone peer cannot play: another address, a handshake no
// phone sends. It keeps what the server sends.
class RawWebSocket {
public:
    // With this fixed key the accept value the server has to answer with is known in advance.
    static constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

    // `keyLines` stands for the complete key header, line end included, so a test can leave it
    // out, double it or fold it. Whatever is passed must end in CRLF, because the version header
    // follows directly.
    static QByteArray handshake(const QByteArray& keyLines = QByteArray("Sec-WebSocket-Key: ") + kKey + "\r\n")
    {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + keyLines
            + "Sec-WebSocket-Version: 13\r\n\r\n";
    }

    RawWebSocket(const QString& from, quint16 port, const QByteArray& head = handshake())
    {
        // The handlers are in place before the connection is made, so neither early bytes nor an
        // early close are missed.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, [this] { m_closed = true; });
        // Binding before connecting sets the source address the server sees, which is what its
        // limits per address count by.
        EXPECT_TRUE(m_socket.bind(QHostAddress(from)));
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }));
        // The head goes out exactly as given; it may be cut short, and then the server is left
        // waiting for the rest.
        m_socket.write(head);
    }

    // Waits for the answer to the handshake; its status, 0 when none came.
    int answer()
    {
        (void)waitUntil([&] { return m_received.contains("\r\n\r\n") || m_closed; });
        // "HTTP/1.1 " is nine characters long, so the status is the three characters from index 9:
        // "HTTP/1.1 101 ..." gives 101. A connection closed without an answer gives 0.
        if (!m_received.startsWith("HTTP/1.1 "))
            return 0;
        return m_received.mid(9, 3).toInt();
    }
    // The code of the close frame the server sent, 0 when none has come.
    [[nodiscard]] int closeCode() const
    {
        // Frames begin after the blank line that ends the handshake answer. The walk starts there
        // on each call, so it depends on m_received keeping everything from the first byte.
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0)
            return 0;
        // Server frames are unmasked; the link's test frames are short.
        for (qsizetype at = end + 4; at + 2 <= m_received.size();) {
            const int opcode = quint8(m_received[at]) & 0x0f;
            const int length = quint8(m_received[at + 1]) & 0x7f;
            // 126 and 127 announce a longer length field that this walk does not read, so it gives
            // up with 0 instead of stepping to a wrong offset.
            if (length >= 126)
                return 0;
            // The code is the first two payload bytes, high byte first: 88 02 03 F0 gives 0x03F0,
            // which is 1008. If those bytes have not all arrived the result is 0, and a waiting
            // caller asks again.
            if (opcode == 0x8 && length >= 2 && at + 4 <= m_received.size())
                return (quint8(m_received[at + 2]) << 8) | quint8(m_received[at + 3]);
            // Steps over the two header bytes and the payload to the next frame.
            at += 2 + length;
        }
        return 0;
    }
    bool waitCloseCode(int code) { return waitUntil([&] { return closeCode() == code; }); }
    [[nodiscard]] bool closed() const { return m_closed; }
    [[nodiscard]] const QByteArray& received() const { return m_received; }
    // One short binary message, masked as a client's must be.
    void send(const QByteArray& payload)
    {
        // The mask may be any four bytes, since it travels in the frame; the server undoes it with
        // the same XOR.
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        QByteArray frame;
        frame.append(char(0x82));
        // The top bit says the frame is masked and the other seven hold the length, so the payload
        // must stay at 125 bytes or fewer. The 11 bytes of "not a frame" give 0x8B.
        frame.append(char(0x80 | payload.size()));
        frame.append(mask, 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(char(payload[i] ^ mask[i % 4]));
        m_socket.write(frame);
    }
    void write(const QByteArray& bytes) { m_socket.write(bytes); }

    ~RawWebSocket()
    {
        // abort() can emit disconnected, so the handlers are taken off first and do not run while
        // the object is going away.
        QObject::disconnect(&m_socket, nullptr, nullptr, nullptr);
        m_socket.abort();
    }

private:
    QByteArray m_received;
    bool m_closed = false;
    // Declared last and therefore destroyed first, while the buffer and the flag its handlers
    // write to still exist.
    QTcpSocket m_socket;
};

// Adds signed frames made by hand to the link fixture, for tests that must choose the sequence,
// the key or the date themselves instead of letting a PhonePeer number its messages.
class SessionServerTest : public LinkTest {
protected:
    // A frame from `phone` signed with `signer` (the phone's own key by default).
    link::Envelope envelopeFrom(const Phone& phone, quint64 sequence, Payload payload, const Phone* signer = nullptr,
                                double secondsFromNow = 0)
    {
        // The envelope names `phone` as its sender whichever key signs it, so passing another
        // phone as `signer` makes a forgery. `secondsFromNow` shifts the signed date against the
        // test clock.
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
    // Sequence 5 is used by several bad messages and then by the good one at the end. It gets
    // through there only if no refused message has used the number up.
    const QByteArray valid = frame(envelopeFrom(alice, 5, syncRequest()));
    // The garbage counts as too large because its first four bytes are read as a length: "not " is
    // 0x6E6F7420, about 1.85 billion. Cutting the valid frame in half keeps a plausible prefix
    // with too little behind it, so that one is undecodable.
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
        // Some reasons occur in two cases, so each case compares with the count just before it.
        // Waiting for the increase also makes sure one message is judged before the next is sent.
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
    // Two calls, because the first accepted envelope both binds the connection and is delivered.
    ASSERT_TRUE(waitCalls(2));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 5 localNetwork"));
    // The same envelope again is stale.
    peer->sendRaw(valid);
    // The first of the two stale drops was the envelope with sequence 0 in the table.
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::staleSequence) == 2; }));
    EXPECT_EQ(peer->state(), PhonePeer::State::connected);
}

TEST_F(SessionServerTest, DeliversInOrderAndReachesDevicesOneByOneOrAll)
{
    const Phone alice;
    const Phone bob;
    pair(alice, QStringLiteral("alice"));
    pair(bob, QStringLiteral("bob"));
    // The peer starts after sequence 41, so its first envelope carries 42.
    auto a = connect(alice, 41);
    auto b = connect(bob);
    for (int i = 0; i < 3; ++i)
        runWithin(a->send(syncRequest(i)));
    runWithin(b->send(syncRequest()));
    // Two connects and four receives.
    ASSERT_TRUE(waitCalls(6));
    // The order between the two phones is not fixed, so only alice's own calls are compared in
    // order.
    QStringList aliceCalls = delegate->calls.filter(QStringLiteral("alice"));
    EXPECT_THAT(toStd(aliceCalls), ElementsAre("connect alice", "receive alice 42 localNetwork", "receive alice 43 localNetwork",
                                        "receive alice 44 localNetwork"));

    const Phone mac;
    // The phones need the computer's public key before they can check the envelopes it signs.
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
    // Sequence 1 went to alice alone, so the first thing bob gets is the broadcast, equal to the
    // second envelope alice got.
    EXPECT_EQ(*bobs, *second);

    // An id without a connection makes the send throw; the message is not dropped quietly.
    EXPECT_THROW(runWithin(server->send(fromMac(3, syncRequest(), mac.key()), DeviceID::random())), link::ProtocolError);
}

TEST_F(SessionServerTest, BroadcastWithNoDeviceOnlyLogs)
{
    quillmar::tests::LogCapture log("com.quillmar.networking.transport");
    // The line under test is logged at debug level, so that level is switched on for this category
    // and the rules are cleared again right after the broadcast.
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
    // The impostor has keys of its own and borrows just the id, so nothing but the claim in the
    // frame points to alice.
    impostor.id = alice.id;
    auto intruder = connect(impostor);
    runWithin(intruder->send(hello(impostor)));
    ASSERT_TRUE(waitCalls(3));
    // The claim reaches the delegate as a pairing request with a channel of its own and does not
    // bind the connection.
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
    // Neither a disconnect for alice nor a second connect: her binding went through the claim
    // untouched.
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork", "pairing alice 1"));
}

TEST_F(SessionServerTest, APairingChannelAnswersOnItsConnectionAndBindsItOnce)
{
    const Phone newcomer;
    // The name is given to the delegate without pairing the phone, so the log can name a device
    // that is not trusted yet.
    delegate->names.insert(newcomer.id, QStringLiteral("newcomer"));
    auto peer = connect(newcomer);
    runWithin(peer->send(hello(newcomer)));
    ASSERT_TRUE(waitCalls(1));
    ASSERT_EQ(delegate->channels.size(), 1);
    const auto channel = delegate->channels.first();
    // A pairing frame alone leaves the connection unbound; that takes the bind call further down.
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
    // The reply above was a pairing payload and arrived without this key. The sync request that
    // follows is no pairing payload, so the phone gets the key first.
    peer->setPeerSigningKey(mac.publicKey());
    runWithin(server->send(fromMac(2, syncRequest(), mac.key()), newcomer.id));
    const auto next = nextInbound(*peer);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 2u);

    // A trusted envelope on the bound connection is delivered without a second connect.
    pair(newcomer, QStringLiteral("newcomer"));
    runWithin(peer->send(syncRequest()));
    ASSERT_TRUE(waitCalls(3));
    // The receive carries 2 because the hello took sequence 1. One connect in the whole list shows
    // that binding through the channel and the first trusted envelope together report the device
    // once.
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("pairing newcomer 1", "connect newcomer", "receive newcomer 2 localNetwork"));

    // A closed channel binds nothing and sends nothing.
    peer->disconnect();
    // The close travels through the event loop, so the channel is still open for a moment after
    // the phone hangs up.
    ASSERT_TRUE(waitUntil([&] { return !channel->isOpen(); }));
    EXPECT_FALSE(runWithin(channel->bind(newcomer.id)));
    EXPECT_THROW(channel->send(fromMac(3, syncRequest(), mac.key())), link::ProtocolError);
}

TEST_F(SessionServerTest, AnUnconfirmedXWingPeerGetsInOnlyAfterItConfirmed)
{
    const Phone phone;
    // Paired with 2 as the last argument, the phone is on record but not confirmed, and until then
    // its envelopes are dropped like those of an unknown sender.
    pair(phone, QStringLiteral("phone"), quint16(2));
    auto peer = connect(phone);
    runWithin(peer->send(syncRequest()));
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::unknownSender) == 1; }));
    EXPECT_THAT(delegate->calls, IsEmpty());

    ASSERT_TRUE(trust.confirm(phone.id, QByteArray(32, 't'), clock.now()));
    runWithin(peer->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    // Delivery starts at 2: the envelope refused earlier had sequence 1 and is not delivered
    // afterwards. The same connection goes on to be bound, without dialling again.
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect phone", "receive phone 2 localNetwork"));
}

TEST_F(SessionServerTest, ReplayedEnvelopesStayRefusedAcrossConnectionsAndRestarts)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    const link::Envelope first = envelopeFrom(alice, 1, syncRequest());
    // Dated one second after the first. This date matters again below, once the replay history has
    // been forgotten.
    const link::Envelope second = envelopeFrom(alice, 2, syncRequest(), nullptr, 1);

    // One envelope on two connections passes once.
    auto a = connect(alice);
    auto copy = connect(alice);
    a->sendRaw(frame(first));
    copy->sendRaw(frame(first));
    // It does not matter which of the two connections is served first; the other one's copy is the
    // stale one.
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::staleSequence) == 1; }));
    a->sendRaw(frame(second));
    ASSERT_TRUE(waitUntil([&] { return delegate->received.size() == 2; }));

    // Another launch over the same marks file: the link's guard starts empty.
    runWithin(server->stop());
    server.reset();
    // With an empty guard, just the marks file can tell the new server which numbers were used.
    link::ReplayGuard freshGuard(clock);
    SessionServer restarted(trust, freshGuard, marks.get(), clock);
    restarted.setDelegate(delegate);
    runWithin(restarted.start(QStringLiteral("Test Mac"), 0, false));
    // Built from alice's id and raw key, so to the new server this is the same phone dialling
    // again.
    auto again = std::make_unique<PhonePeer>(alice.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(alice.raw),
                                             0, clock);
    again->connectTo(QStringLiteral("127.0.0.1"), *restarted.boundPort());
    ASSERT_TRUE(waitUntil([&] { return again->state() == PhonePeer::State::connected; }));
    again->sendRaw(frame(first));
    again->sendRaw(frame(second));
    // The counter belongs to the new server, so the two drops are exactly the two replays.
    EXPECT_TRUE(waitUntil([&] { return restarted.dropCount(Drop::staleSequence) == 2; }));
    EXPECT_EQ(delegate->received.size(), 2);

    // A re-paired phone numbers from 1 again, later than anything it sent; its old
    // envelopes stay out.
    runWithin(restarted.forgetReplayHistory(alice.id));
    // With the history forgotten, the number alone would let this one in: it is 2, higher than the
    // renumbered 1. The dates decide instead: this one lies at +1 s, no later than what was
    // accepted before, while the renumbered one lies at +2 s.
    again->sendRaw(frame(second));
    const link::Envelope renumbered = envelopeFrom(alice, 1, syncRequest(), nullptr, 2);
    again->sendRaw(frame(renumbered));
    ASSERT_TRUE(waitUntil([&] { return delegate->received.size() == 3; }));
    EXPECT_EQ(delegate->received.last(), renumbered);
    EXPECT_EQ(restarted.dropCount(Drop::staleSequence), 3u);
    // The file now holds the lower number, so forgetting really restarted the count on disk as
    // well.
    EXPECT_EQ(marks->load().value(alice.id).sequence, 1u);

    // Only the numbers decide from there: the phone's clock stepping back is no replay, and
    // its numbering may go on past the signed 64-bit range.
    const link::Envelope steppedBack = envelopeFrom(alice, 2, syncRequest(), nullptr, 1.5);
    // Eight above the largest signed 64-bit value, 9223372036854775807. Compared as signed it
    // would be negative and look older than 2.
    constexpr quint64 kWide = 9223372036854775815ull;
    const link::Envelope wide = envelopeFrom(alice, kWide, syncRequest(), nullptr, 3);
    again->sendRaw(frame(steppedBack));
    again->sendRaw(frame(wide));
    again->sendRaw(frame(wide));
    // The envelope dated +1.5 s passes although the one before it was dated +2 s, since 2 follows
    // 1. The second copy of the wide one is the fourth stale drop.
    ASSERT_TRUE(waitUntil([&] { return delegate->received.size() == 5 && restarted.dropCount(Drop::staleSequence) == 4; }));
    EXPECT_EQ(delegate->received.mid(3), (QList<link::Envelope>{steppedBack, wide}));
    EXPECT_TRUE(waitUntil([&] { return marks->load().value(alice.id).sequence == kWide; }));
}

// Marks writes that finish only as far as the test lets them, keeping what each finished
// write held.
struct GatedWriter {
    // Guards the counters and the list, which the writer touches while the test thread reads them.
    // The test goes on while a write is held, so the writes run on another thread.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int allowed = 0;
    QList<QByteArray> finished;

    // The returned function holds `this`, so the gate must still exist whenever a write runs.
    ReplayMarksFile::Writer writer()
    {
        return [this](const QString&, const QByteArray& text) -> std::optional<QString> {
            std::unique_lock lock(mutex);
            ++started;
            // Waiting releases the mutex, so startedCount() can report a write that has begun but
            // is held.
            changed.wait(lock, [&] { return finished.size() < allowed; });
            finished.append(text);
            // No text means the write succeeded.
            return std::nullopt;
        };
    }
    void allow(int writes)
    {
        const std::lock_guard lock(mutex);
        // `allowed` is a running total, not a number of further writes: allow(1) followed by
        // allow(2) lets one more through.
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
    // A failed ASSERT returns early, and a write still held would then block for good. The guard
    // is declared after the gate, so it opens the gate before the gate is destroyed.
    const auto openGate = qScopeGuard([&] { gate.allow(1'000'000); });
    runWithin(server->stop());
    server.reset();
    // The old server is stopped and destroyed first, so it does not outlive the marks object it
    // was working with.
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
            // Numbers continue over both bursts, 1 to 5 and then 6 to 20, and each envelope is
            // dated 10 ms after the one before it.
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
    // The copy comes over a second connection while the original is still undelivered, so the
    // number is taken when the envelope is judged, not when it is handed on.
    EXPECT_TRUE(waitUntil([&] { return server->dropCount(Drop::staleSequence) == 1; }));
    EXPECT_THAT(delegate->received, IsEmpty());

    // Each write lets through exactly what it holds, in order.
    for (int writes = 1; delegate->received.size() < sent.size() && writes <= sent.size(); ++writes) {
        // Lets one more write finish per round. The bound on `writes` ends the loop even if
        // delivery stalls.
        gate.allow(writes);
        settleBriefly();
        const quint64 written = gate.writtenSequence(alice.id);
        ASSERT_FALSE(delegate->received.isEmpty());
        // The sequence in the finished write must equal the last one delivered. A higher delivery
        // would have run ahead of the disk, and a lower one would be held back without need.
        EXPECT_EQ(delegate->received.last().sequence, written) << "after write " << writes;
    }
    EXPECT_EQ(delegate->received, sent);
    // Twenty envelopes cost two writes: the one that was held, and one more for all that gathered
    // behind it.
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
    // With the log emptied, the counts waited for below start from zero.
    delegate->calls.clear();

    // alice's phone goes away: reported.
    a->disconnect();
    ASSERT_TRUE(waitCalls(1));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("disconnect alice"));

    // bob dials again: the new connection replaces the old one, which is cancelled silently.
    auto b2 = connect(bob, 10);
    runWithin(b2->send(syncRequest()));
    // One disconnect for alice, then connect and receive for bob on his new connection; the loss
    // of the old one adds nothing.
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
    // Gives a wrongly reported disconnect time to arrive before the whole log is compared.
    settleBriefly();
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("disconnect alice", "connect bob", "receive bob 11 localNetwork",
                                             "connect alice", "receive alice 21 localNetwork"));
    EXPECT_FALSE(server->boundPort());

    // Started again, the same server works with an empty table.
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    EXPECT_THAT(server->connectedDevices(), IsEmpty());
    auto a3 = connect(alice, 30);
    runWithin(a3->send(syncRequest()));
    // The five calls from above plus a connect and a receive.
    EXPECT_TRUE(waitCalls(7));
}

TEST_F(SessionServerTest, StartWhileListeningStopsFirst)
{
    const quint16 first = *server->boundPort();
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto a = connect(alice);
    // The server is still listening with a phone connected. Starting again closes that connection
    // instead of carrying it over, so the count below is zero.
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    ASSERT_TRUE(server->boundPort());
    EXPECT_TRUE(waitUntil([&] { return a->state() == PhonePeer::State::disconnected; }));
    EXPECT_EQ(server->openConnectionCount(), 0);
    Q_UNUSED(first);
}

TEST_F(SessionServerTest, APortInUseLeavesTheServerWithoutAPort)
{
    // This second server asks for the port the fixture's server already holds. Its start still
    // completes, and the missing port is how a caller learns that it is not listening.
    SessionServer other(trust, guard, nullptr, clock);
    runWithin(other.start(QStringLiteral("Other"), *server->boundPort(), false));
    EXPECT_FALSE(other.boundPort());
}

class SessionServerLimitsTest : public SessionServerTest {};

TEST_F(SessionServerLimitsTest, UnboundConnectionsAreClosedAfterTheirLifetimeUnlessBound)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    std::vector<std::unique_ptr<PhonePeer>> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(connect(Phone()));
    auto bound = connect(alice);
    runWithin(bound->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    clock.advanceSeconds(119);
    settleBriefly();
    EXPECT_EQ(server->openConnectionCount(), 4);
    // 119 seconds left all four connections open; the 120th ends the three unbound ones. The bound
    // one is the same age and stays.
    clock.advanceSeconds(1);
    EXPECT_TRUE(waitUntil([&] { return server->openConnectionCount() == 1; }));
    EXPECT_EQ(bound->state(), PhonePeer::State::connected);
    // The phone hears of the close a moment after the server has dropped it.
    EXPECT_TRUE(waitUntil([&] { return idle.front()->state() == PhonePeer::State::disconnected; }));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork"));
}

// Four unbound slots, two for one address.
class SessionServerSlotsTest : public SessionServerTest {
protected:
    void SetUp() override
    {
        SessionServerTest::SetUp();
        SessionServer::Limits limits;
        limits.maxUnboundConnections = 4;
        limits.maxUnboundPerAddress = 2;
        // Takes the place of the server the base class set up, as the limits are handed over when
        // a server is made. Port 0 lets the system choose, so tests ask boundPort() for the
        // number.
        server = makeServer(limits);
        runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
        ASSERT_TRUE(server->boundPort());
    }

    std::unique_ptr<RawWebSocket> openIdle(const QString& from)
    {
        auto socket = std::make_unique<RawWebSocket>(from, *server->boundPort());
        // Waiting for the 101 before returning keeps the connections in a known order, on which
        // the oldest-first checks rest.
        EXPECT_EQ(socket->answer(), 101);
        return socket;
    }

    // A fresh paired phone that connects and sends at once: served whatever idle peers hold.
    void expectPhoneServed(const QString& name)
    {
        const Phone phone;
        pair(phone, name);
        auto peer = connect(phone);
        runWithin(peer->send(syncRequest()));
        // The phone is new each time, so its first envelope has sequence 1 and the name tells the
        // calls of the cases apart.
        EXPECT_TRUE(waitUntil([&] { return delegate->calls.contains(QStringLiteral("receive %1 1 localNetwork").arg(name)); }));
        EXPECT_EQ(peer->state(), PhonePeer::State::connected);
        EXPECT_THAT(server->connectedDevices(), ElementsAre(phone.id));
        peer->disconnect();
        // Waits until the server has let go of the phone, so the next call does not find two
        // devices connected.
        EXPECT_TRUE(waitUntil([&] { return server->connectedDevices().isEmpty(); }));
    }
};

TEST_F(SessionServerSlotsTest, IdlePeersGiveWayOldestFirstAndOneAddressHoldsOnlyItsShare)
{
    struct Case {
        const char* name;
        QStringList from;
        // Those that gave way to a newer one, in the order they opened.
        QList<int> gaveWay;
    };
    const QString a = QStringLiteral("127.0.0.2");
    const QString b = QStringLiteral("127.0.0.3");
    // For one address with a share of two, each opening from the third on pushes out the oldest,
    // so of six 0 to 3 go and 4 and 5 stay. With two addresses, the third of each pushes out that
    // address's first, 0 and 3. Six addresses stay within their shares but exceed four slots, so 0
    // and 1 go.
    const Case cases[] = {
        // Past its share, an address's oldest goes.
        {"one address", QStringList(6, QStringLiteral("127.0.0.1")), {0, 1, 2, 3}},
        {"two addresses", {a, a, a, b, b, b}, {0, 3}},
        // Past all the slots, the oldest of all goes.
        {"an address each",
         {a, b, QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6"),
          QStringLiteral("127.0.0.7")},
         {0, 1}},
    };
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::vector<std::unique_ptr<RawWebSocket>> flood;
            for (const QString& from : c.from)
                flood.push_back(openIdle(from));
            for (int i : c.gaveWay)
                EXPECT_TRUE(flood[i]->waitCloseCode(1008)) << i;
            // Gives an unwanted close time to arrive before the others are checked for having
            // none.
            settleBriefly();
            for (int i = 0; i < int(flood.size()); ++i) {
                if (!c.gaveWay.contains(i)) {
                    EXPECT_EQ(flood[i]->closeCode(), 0) << i;
                }
            }
            // Two remain with a single address and four in the other cases, which is the smaller
            // of the share and the slots that applies.
            EXPECT_EQ(server->openConnectionCount(), int(flood.size() - c.gaveWay.size()));
            // The phone arrives as one more unbound connection and may itself push out an idle
            // peer, so it comes after the counts have been checked.
            expectPhoneServed(QStringLiteral("phone%1").arg(++served));
        }
        // The flood has just been destroyed with its block. The next case must start from empty
        // slots, or leftovers would shift who gives way.
        ASSERT_TRUE(waitUntil([&] { return server->openConnectionCount() == 0; }));
    }
}

// Heads that never end: at most four screened, two for one address, and one place each of a
// budget of three; the oldest gives way, and a phone is still served.
class SessionServerScreeningTest : public SessionServerTest {
protected:
    void SetUp() override
    {
        SessionServerTest::SetUp();
        SessionServer::Limits limits;
        limits.maxScreening = 4;
        limits.maxScreeningPerAddress = 2;
        // The test keeps its own hold on the budget, so it can read how many places the server has
        // in use.
        limits.budget = budget;
        server = makeServer(limits);
        runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
        ASSERT_TRUE(server->boundPort());
    }

    std::shared_ptr<http::ConnectionBudget> budget = std::make_shared<http::ConnectionBudget>(3);
};

TEST_F(SessionServerScreeningTest, UnfinishedHeadsGiveWayOldestFirstWithinTheirCapsAndTheBudget)
{
    // Thirty bytes stop short of the blank line, so the server goes on waiting for the end of the
    // head.
    const QByteArray partial = RawWebSocket::handshake().left(30);
    struct Case {
        const char* name;
        QStringList from;
        // Those closed for a newer one, in the order they opened.
        QList<int> gaveWay;
    };
    // With one address, the third and fourth heads exceed its two, so 0 and 1 go. Four addresses
    // stay within both screening caps, four in all and two each, so there it is the budget of
    // three that sends the first away.
    const Case cases[] = {
        {"one address", QStringList(4, QStringLiteral("127.0.0.1")), {0, 1}},
        // Three places of the budget: the fourth head sends the oldest away.
        {"an address each",
         {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4"),
          QStringLiteral("127.0.0.5")},
         {0}},
    };
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    quint64 sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawWebSocket>> heads;
        for (const QString& from : c.from) {
            heads.push_back(std::make_unique<RawWebSocket>(from, *server->boundPort(), partial));
            // Lets the server take in each head before the next one dials, which fixes their age
            // order.
            settleBriefly();
        }
        for (int i : c.gaveWay)
            EXPECT_TRUE(waitUntil([&] { return heads[i]->closed(); })) << i;
        for (int i = 0; i < int(heads.size()); ++i) {
            if (!c.gaveWay.contains(i)) {
                EXPECT_FALSE(heads[i]->closed()) << i;
            }
        }
        EXPECT_LE(budget->inUse(), 3);
        heads.clear();
        // Places come back once the server notices the aborted sockets. Without this wait the next
        // case would start with part of the budget taken.
        ASSERT_TRUE(waitUntil([&] { return budget->inUse() == 0; }));
    }
    // A phone gets in once the heads are gone; its screening gave its place back.
    auto phone = connect(alice, sequence);
    runWithin(phone->send(syncRequest()));
    EXPECT_TRUE(waitUntil([&] { return delegate->calls.contains(QStringLiteral("receive alice 1 localNetwork")); }));
    // The phone is still connected here, so a place is held during the handshake and not for the
    // life of the connection.
    EXPECT_EQ(budget->inUse(), 0);
}

TEST_F(SessionServerSlotsTest, APeerHeardFromOutlastsSilentOnesAndABoundPhoneHoldsNoSlot)
{
    auto first = openIdle(QStringLiteral("127.0.0.1"));
    auto second = openIdle(QStringLiteral("127.0.0.1"));
    // Heard after the second opened: the second is now silent longest of the address.
    first->send("not a frame");
    // The drop shows that the server has heard the first peer. If the third opened before that,
    // the first would still count as silent longest and would be the one to go.
    ASSERT_TRUE(waitUntil([&] { return server->dropCount(Drop::frameTooLarge) == 1; }));
    auto third = openIdle(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(second->waitCloseCode(1008));
    settleBriefly();
    EXPECT_EQ(first->closeCode(), 0);
    EXPECT_EQ(third->closeCode(), 0);

    // The phone on the same address: the first, heard before the third opened, gives way.
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    auto phone = connect(alice);
    // The phone is the third unbound connection from this address, so it takes a place before it
    // is bound.
    EXPECT_TRUE(first->waitCloseCode(1008));
    runWithin(phone->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    // Bound, it holds no slot: four idle peers more leave it connected.
    std::vector<std::unique_ptr<RawWebSocket>> more;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        more.push_back(openIdle(QString::fromLatin1(from)));
    // Binding freed the phone's slot. That leaves the third peer and four new ones for four slots,
    // and the third has been silent longest.
    EXPECT_TRUE(third->waitCloseCode(1008));
    // The four new idle peers and the bound phone.
    EXPECT_EQ(server->openConnectionCount(), 5);
    runWithin(phone->send(syncRequest()));
    EXPECT_TRUE(waitCalls(3));
    EXPECT_EQ(phone->state(), PhonePeer::State::connected);
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork", "receive alice 2 localNetwork"));
}

TEST_F(SessionServerTest, AHandshakeWithoutOneValidKeyIsRefusedWith400)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    const auto keyLine = [](const QByteArray& value) -> QByteArray { return "Sec-WebSocket-Key: " + value + "\r\n"; };
    const QByteArray valid = RawWebSocket::kKey;
    struct Case {
        const char* name;
        QByteArray keyLines;
    };
    // A key must be the standard base64 of exactly 16 bytes. The 22nd character carries two bits
    // of data, so its other four must be zero, as in Q; R sets one of them. Bytes of 0xFB encode
    // to + and / in the standard alphabet and to - and _ in base64url, so that case shows the
    // difference.
    const Case cases[] = {
        {"no key", {}},
        {"an empty key", keyLine({})},
        {"15 bytes", keyLine(QByteArray(15, 'k').toBase64())},
        {"17 bytes", keyLine(QByteArray(17, 'k').toBase64())},
        {"not base64", keyLine("!!!!!!!!!!!!!!!!!!!!!!==")},
        {"16 bytes without the padding", keyLine(QByteArray(16, 'k').toBase64(QByteArray::OmitTrailingEquals))},
        {"16 bytes with stray bits in the last character", keyLine("dGhlIHNhbXBsZSBub25jZR==")},
        {"16 bytes in base64url", keyLine(QByteArray(16, char(0xfb)).toBase64(QByteArray::Base64UrlEncoding))},
        {"two keys", keyLine(valid) + keyLine(valid)},
        {"a folded header line", keyLine(valid) + "X-Note: one\r\n two\r\n"},
        {"a line folded with a tab", "X-Note: one\r\n\t" + keyLine(valid)},
    };
    // The last number alice has used. Each new connection goes on from it, as a fresh count from 1
    // would be refused as a replay.
    quint64 sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocket refused(QStringLiteral("127.0.0.1"), *server->boundPort(), RawWebSocket::handshake(c.keyLines));
        EXPECT_EQ(refused.answer(), 400);
        EXPECT_TRUE(waitUntil([&] { return refused.closed(); }));
        // A refused handshake does not count as an open connection.
        EXPECT_EQ(server->openConnectionCount(), 0);
        // A phone is served after each.
        auto phone = connect(alice, sequence);
        runWithin(phone->send(syncRequest()));
        ++sequence;
        EXPECT_TRUE(waitUntil([&] {
            return delegate->calls.contains(QStringLiteral("receive alice %1 localNetwork").arg(sequence));
        }));
        phone->disconnect();
        ASSERT_TRUE(waitUntil([&] { return server->openConnectionCount() == 0; }));
    }

    // The header's name in any case, and a head that comes a piece at a time, are taken.
    RawWebSocket lowerCase(QStringLiteral("127.0.0.1"), *server->boundPort(),
                           RawWebSocket::handshake("sec-websocket-key:" + valid + "  \r\n"));
    // There is no blank after the colon and there are two behind the value, so the space around
    // the key must be trimmed before it is judged.
    EXPECT_EQ(lowerCase.answer(), 101);
    const QByteArray whole = RawWebSocket::handshake();
    RawWebSocket pieces(QStringLiteral("127.0.0.1"), *server->boundPort(), whole.left(20));
    // Makes sure the first 20 bytes are read by themselves before the rest is written.
    settleBriefly();
    pieces.write(whole.mid(20));
    EXPECT_EQ(pieces.answer(), 101);
    EXPECT_TRUE(waitUntil([&] { return server->openConnectionCount() == 2; }));

    // A head that never ends: refused once it fills 16 KiB, cut off after 10 s otherwise.
    QByteArray endlessHead = "GET / HTTP/1.1\r\nX-Filler: ";
    // Fills the head up to exactly 16384 bytes without the blank line that would end it.
    endlessHead.append(16 * 1024 - endlessHead.size(), 'x');
    RawWebSocket endless(QStringLiteral("127.0.0.1"), *server->boundPort(), endlessHead);
    EXPECT_EQ(endless.answer(), 400);
    RawWebSocket unfinished(QStringLiteral("127.0.0.1"), *server->boundPort(), whole.left(40));
    settleBriefly();
    clock.advanceSeconds(9);
    settleBriefly();
    // After nine seconds the connection is still open; one more second reaches the limit.
    EXPECT_FALSE(unfinished.closed());
    clock.advanceSeconds(1);
    EXPECT_TRUE(waitUntil([&] { return unfinished.closed(); }));
    // It was closed without a status line, unlike the overlong head, which got a 400.
    EXPECT_EQ(unfinished.answer(), 0);
    // The two good handshakes from above are still open: ten seconds are well within the 120 an
    // unbound connection may last.
    EXPECT_EQ(server->openConnectionCount(), 2);
}

TEST_F(SessionServerTest, AHeadThatIsNoWebSocketHandshakeIsRefused)
{
    // Adds a valid key to every head, so the fault named in a case is the only reason for its
    // refusal.
    const auto head = [](const QByteArray& requestLine, const QByteArray& lines) -> QByteArray {
        return requestLine + "\r\n" + lines + "Sec-WebSocket-Key: " + RawWebSocket::kKey + "\r\n\r\n";
    };
    const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    const QByteArray rest = "Host: 127.0.0.1\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n";
    struct Case {
        const char* name;
        QByteArray head;
        int status;
    };
    // What is missing or wrong in the request gives 400, whereas a missing or different version
    // gives 426.
    const Case cases[] = {
        {"a POST", head("POST / HTTP/1.1", rest), 400},
        {"HTTP/1.0", head("GET / HTTP/1.0", rest), 400},
        {"no host", head("GET / HTTP/1.1", upgrade + "Sec-WebSocket-Version: 13\r\n"), 400},
        {"two hosts", head("GET / HTTP/1.1", "Host: a\r\n" + rest), 400},
        {"no upgrade", head("GET / HTTP/1.1", "Host: 127.0.0.1\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"), 400},
        {"an upgrade to another protocol",
         head("GET / HTTP/1.1", "Host: 127.0.0.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"), 400},
        {"no connection upgrade",
         head("GET / HTTP/1.1", "Host: 127.0.0.1\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"), 400},
        {"version 8", head("GET / HTTP/1.1", "Host: 127.0.0.1\r\n" + upgrade + "Sec-WebSocket-Version: 8\r\n"), 426},
        {"no version", head("GET / HTTP/1.1", "Host: 127.0.0.1\r\n" + upgrade), 426},
        // As browsers write them: tokens among others, in any case.
        {"tokens in lists",
         head("GET /link HTTP/1.1",
              "Host: 127.0.0.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, upgrade\r\nSec-WebSocket-Version: 13\r\n"),
         101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocket peer(QStringLiteral("127.0.0.1"), *server->boundPort(), c.head);
        EXPECT_EQ(peer.answer(), c.status);
        if (c.status == 426) {
            // A 426 has to name the version the server does speak, so that the client can try
            // again with it.
            EXPECT_TRUE(peer.received().contains("\r\nSec-WebSocket-Version: 13\r\n"));
        }
        if (c.status != 101) {
            EXPECT_TRUE(waitUntil([&] { return peer.closed(); }));
        }
    }
    // Just the last case was accepted, and its connection stays open when the peer's own end is
    // not closed by the server; the wait covers the time the refused ones need to go.
    EXPECT_TRUE(waitUntil([&] { return server->openConnectionCount() == 1; }));
}

TEST_F(SessionServerTest, AClientFrameThatBreaksTheProtocolClosesTheConnectionWith1002)
{
    using quillmar::testing::clientFrame;
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    // A whole envelope wherever it fits, so that a frame taken in spite of its fault shows.
    const QByteArray valid = frame(envelopeFrom(alice, 1, syncRequest()));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The first argument is the frame's first byte: 0x80 marks the final fragment, 0x40 and 0x10
    // are RSV1 and RSV3, and the low four bits are the opcode. So 0xC2 is a whole binary message
    // with RSV1 set, 0x02 a binary message still to be continued, 0x80 the last continuation, and
    // 0x09 a ping that is not final.
    const Case cases[] = {
        {"an unmasked binary frame", clientFrame(0x82, valid, false)},
        {"an unmasked ping", clientFrame(0x89, "p", false)},
        {"RSV1 set", clientFrame(0xC2, valid)},
        {"RSV3 set", clientFrame(0x92, valid)},
        {"an unknown data opcode", clientFrame(0x83, valid)},
        {"an unknown control opcode", clientFrame(0x8B, "x")},
        {"a fragmented ping", clientFrame(0x09, "p")},
        {"a ping over 125 bytes", clientFrame(0x89, QByteArray(126, 'p'))},
        {"a continuation of nothing", clientFrame(0x80, valid)},
        {"a new message inside an unfinished one", clientFrame(0x02, valid.left(8)) + clientFrame(0x82, valid)},
        {"a masked frame, then an unmasked one", clientFrame(0x02, valid.left(8)) + clientFrame(0x80, valid.mid(8), false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocket peer(QStringLiteral("127.0.0.1"), *server->boundPort());
        ASSERT_EQ(peer.answer(), 101);
        peer.write(c.bytes);
        EXPECT_TRUE(peer.waitCloseCode(1002));
        EXPECT_TRUE(waitUntil([&] { return peer.closed(); }));
        EXPECT_TRUE(waitUntil([&] { return server->openConnectionCount() == 0; }));
    }
    settleBriefly();
    // All cases carry the same envelope with sequence 1. Had any of them been taken in spite of
    // its fault, alice would appear in the log.
    EXPECT_THAT(delegate->calls, IsEmpty());
}

TEST_F(SessionServerTest, FramesAreReadAndClosesAnsweredAsRfc6455Says)
{
    using quillmar::testing::clientFrame;
    using quillmar::testing::closePayload;
    // A view of all that came after the handshake answer. It points into the peer's buffer, which
    // grows as data arrives, so it is taken anew for each check and not kept.
    const auto frames = [](const RawWebSocket& peer) {
        const QByteArray& received = peer.received();
        const qsizetype end = received.indexOf("\r\n\r\n");
        return end < 0 ? QByteArrayView() : QByteArrayView(received).sliced(end + 4);
    };
    for (const quillmar::testing::FramingCase& c : quillmar::testing::framingCases()) {
        SCOPED_TRACE(c.name);
        RawWebSocket peer(QStringLiteral("127.0.0.1"), *server->boundPort());
        ASSERT_EQ(peer.answer(), 101);
        peer.write(clientFrame(0x89, "hi"));
        // The pong, 8A 02 and the two bytes sent, shows the connection is working before the
        // frames of the case go out.
        ASSERT_TRUE(waitUntil([&] { return frames(peer).startsWith(QByteArray("\x8a\x02hi", 4)); }));
        peer.write(c.bytes);
        if (!c.answer) {
            // Still open: a close of ours is answered with its code.
            peer.write(clientFrame(0x88, closePayload(1000)));
        }
        EXPECT_TRUE(waitUntil([&] { return quillmar::testing::firstClosePayload(frames(peer)).has_value(); }));
        // A case with an answer of its own must bring that close payload. One without must have
        // left the connection open, so the payload is the echo of the 1000 sent just above.
        EXPECT_EQ(quillmar::testing::firstClosePayload(frames(peer)), std::optional(c.answer.value_or(closePayload(1000))));
        EXPECT_TRUE(waitUntil([&] { return peer.closed(); }));
        EXPECT_TRUE(waitUntil([&] { return server->openConnectionCount() == 0; }));
    }
}

TEST_F(SessionServerTest, TheWsClientSeesEachOfTheTablesClosesAsRfc6455Says)
{
    const QList<quillmar::testing::FramingCase> cases = quillmar::testing::framingCases();
    // The whole table goes to the client in one run, and the outcomes come back in the order of
    // the cases.
    const std::optional<QJsonArray> outcomes = quillmar::testing::runWsClient(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(*server->boundPort())), {}, quillmar::testing::wsClientCases(cases));
    ASSERT_TRUE(outcomes);
    // The loop pairs outcomes with cases by index, so a different count has to end the test here.
    ASSERT_EQ(outcomes->size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QJsonObject outcome = outcomes->at(i).toObject();
        EXPECT_EQ(outcome.value(u"code").toInt(), quillmar::testing::wsCloseCode(cases[i]));
        EXPECT_TRUE(outcome.value(u"error").isNull()) << outcome.value(u"error").toString().toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return server->openConnectionCount() == 0; }));
}

TEST_F(SessionServerTest, AMaskedMessageInFragmentsIsDeliveredAndPingsAnswered)
{
    using quillmar::testing::clientFrame;
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    const QByteArray valid = frame(envelopeFrom(alice, 1, syncRequest()));
    RawWebSocket peer(QStringLiteral("127.0.0.1"), *server->boundPort());
    ASSERT_EQ(peer.answer(), 101);
    // The accept value of RFC 6455's own example key.
    EXPECT_TRUE(peer.received().contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
    // The ping stands between the two halves of the message, which RFC 6455 allows for control
    // frames. It must be answered without disturbing the ten bytes already gathered.
    peer.write(clientFrame(0x02, valid.left(10)) + clientFrame(0x89, "hi") + clientFrame(0x80, valid.mid(10)));
    ASSERT_TRUE(waitCalls(2));
    EXPECT_THAT(toStd(delegate->calls), ElementsAre("connect alice", "receive alice 1 localNetwork"));
    EXPECT_TRUE(waitUntil([&] { return peer.received().contains(QByteArray("\x8a\x02hi", 4)); }));

    // Ours come back unmasked, in one binary frame.
    const Phone mac;
    const link::Envelope envelope = fromMac(1, syncRequest(7), mac.key());
    const QByteArray sent = frame(envelope);
    runWithin(server->send(envelope, alice.id));
    EXPECT_TRUE(waitUntil([&] { return peer.received().endsWith(sent); }));
    const QByteArray& received = peer.received();
    // The header's size depends on the payload: two bytes below 126, four up to 65535 and ten
    // above. Counting back from the end of the buffer finds its first byte.
    const qsizetype header = received.size() - sent.size() - (sent.size() < 126 ? 2 : sent.size() <= 0xFFFF ? 4 : 10);
    EXPECT_EQ(quint8(received[header]), 0x82);
    // The top bit of the second byte is the mask flag, which a server must leave clear.
    EXPECT_EQ(quint8(received[header + 1]) & 0x80, 0);
    EXPECT_FALSE(peer.closed());

    // The phone's close is answered with its code, then the connection ends and the device is lost.
    peer.write(clientFrame(0x88, "\x03\xe8"));
    EXPECT_TRUE(waitUntil([&] { return peer.closed(); }));
    // 0x03E8 is 1000, the code the phone sent. Nothing may follow this frame.
    EXPECT_TRUE(peer.received().endsWith(QByteArray("\x88\x02\x03\xe8", 4)));
    EXPECT_TRUE(waitUntil([&] { return delegate->calls.contains(QStringLiteral("disconnect alice")); }));
}

TEST_F(SessionServerLimitsTest, OversizedMessagesAndFloodsCloseTheConnection)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));

    // One byte above the largest message: closed by the WebSocket layer.
    auto big = connect(alice);
    big->sendRaw(QByteArray(int(SessionServer::kMaxMessageSize) + 1, 'x'));
    // The message is as large as it can be and one byte more, so it gets a full minute to go
    // through.
    EXPECT_TRUE(waitUntil([&] { return big->state() == PhonePeer::State::disconnected; }, 60000));

    // With room for 64 judged envelopes: while the delegate holds one, 64 more may wait;
    // the 66th closes the connection with 1009 and the bound device is reported lost. The
    // 64 were already admitted, their marks taken, so they are still handed on rather than
    // lost.
    SessionServer::Limits limits;
    // A small limit that the test can fill with few messages; the server is made anew to take it.
    limits.maxJudgedMessages = 64;
    server = makeServer(limits);
    runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
    auto flood = connect(alice);
    delegate->holdReceives = true;
    runWithin(flood->send(syncRequest()));
    ASSERT_TRUE(waitCalls(2));
    // The delegate already holds the first envelope. Of these 65, the first 64 fill the room and
    // the last finds none.
    for (int i = 0; i < 65; ++i)
        runWithin(flood->send(syncRequest()));
    EXPECT_TRUE(waitUntil([&] { return flood->state() == PhonePeer::State::disconnected; }));
    delegate->holdReceives = false;
    delegate->release.start(0);
    EXPECT_TRUE(waitUntil([&] { return delegate->calls.contains(QStringLiteral("disconnect alice")); }));
    EXPECT_TRUE(waitUntil([&] { return delegate->receivesDone == 65; }));
    settleBriefly();
    // The one held and the 64 waiting. The envelope that broke the limit is not among them.
    ASSERT_EQ(delegate->received.size(), 65);
    // Each number follows the one before, so there are no gaps or swaps despite the close in
    // between.
    for (qsizetype i = 1; i < delegate->received.size(); ++i)
        EXPECT_EQ(delegate->received[i].sequence, delegate->received[i - 1].sequence + 1);
}

TEST_F(SessionServerLimitsTest, ABurstWaitingForOneMarksWriteSharesItAndStaysOpen)
{
    const Phone alice;
    pair(alice, QStringLiteral("alice"));
    // A disk that takes its time: the first write holds until the test lets it go.
    auto gate = std::make_shared<QSemaphore>();
    // The server goes before the marks object it uses is replaced. The semaphore is shared with
    // the writer by value, so it stays alive as long as either needs it.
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
    // The guard has judged all 200 although no write has finished, which shows that judging does
    // not wait for the disk.
    ASSERT_TRUE(waitUntil([&] { return guard.snapshot().value(alice.id).sequence == 200; }));
    settleBriefly();
    EXPECT_EQ(burst->state(), PhonePeer::State::connected);
    EXPECT_EQ(delegate->receivesDone, 0);

    // Far more permits than the writes can need, so that none of the later ones is held.
    gate->release(1000);
    // Envelopes waiting for their marks do not count against the room for judged ones, otherwise
    // 200 would have closed the connection.
    EXPECT_TRUE(waitUntil([&] { return delegate->receivesDone == 200; }));
    for (qsizetype i = 0; i < delegate->received.size(); ++i)
        EXPECT_EQ(delegate->received[i].sequence, quint64(i + 1));
    EXPECT_EQ(burst->state(), PhonePeer::State::connected);
}

// alice's phone, bound through a valve that can stop it reading, checking the computer's key.
class SessionServerDrainTest : public SessionServerTest {
protected:
    // Chunks of 1 MiB, 32 MiB in all: enough that the socket buffers cannot take them and the
    // sender has to wait.
    static constexpr int kChunks = 32;

    void SetUp() override
    {
        SessionServerTest::SetUp();
        pair(alice, QStringLiteral("alice"));
        valve = std::make_unique<quillmar::testing::LinkValve>(QHostAddress(QHostAddress::LocalHost), *server->boundPort());
        ASSERT_NE(valve->port(), 0);
        // The phone dials the valve's port instead of the server's, so holding the valve looks to
        // the server like a phone that has stopped reading.
        peer = connect(alice, 0, valve->port());
        peer->setPeerSigningKey(mac.publicKey());
        runWithin(peer->send(syncRequest()));
        // The connect and the receive are logged before any test begins, so the disconnect awaited
        // below is the third call.
        ASSERT_TRUE(waitCalls(2));
    }

    // Sends a 32 MiB file to a phone that reads nothing, ends the link with `end` while the
    // sends wait, and checks that the wait ends as a send to a gone device does.
    void expectWaitEndedBy(const std::function<void()>& end)
    {
        valve->hold();
        QCoro::Task<void> sending = sendEach(*server, alice.id, fileChunks(kChunks, mac.key()), run);
        // `end` must not act before the sends are really waiting, or the test would cover a send
        // that starts after the link is gone.
        ASSERT_TRUE(stallsShortOf(*run, kChunks));
        end();
        ASSERT_TRUE(waitUntil([&] { return run->done; }));
        EXPECT_LT(run->sent, kChunks);
        // A send cut off while waiting fails with the same error as one to a device that is not
        // there, so callers have one case to handle.
        EXPECT_EQ(run->error, link::ProtocolError::notPaired().message());
        EXPECT_TRUE(waitCalls(3));
        EXPECT_EQ(delegate->calls.last(), QStringLiteral("disconnect alice"));
        EXPECT_THAT(server->connectedDevices(), IsEmpty());
    }

    const Phone alice;
    const Phone mac;
    std::unique_ptr<quillmar::testing::LinkValve> valve;
    std::unique_ptr<PhonePeer> peer;
    // Shared with the sending coroutine, which notes here how many envelopes went out and the
    // error that ended it.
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
        // Envelopes are numbered from 1 and chunks from 0. Each chunk is filled with one letter
        // that repeats after 26, so envelope 27 holds 'a' again and two neighbours in the wrong
        // order would differ.
        EXPECT_EQ(chunk->seq, quint64(seq - 1));
        EXPECT_EQ(chunk->data, QByteArray(1 << 20, char('a' + (seq - 1) % 26)));
    }
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    EXPECT_EQ(run->sent, kChunks);
    EXPECT_EQ(run->error, QString());
    // Still just the connect and the receive from SetUp: the long wait was not reported as a loss.
    EXPECT_EQ(delegate->calls.size(), 2);
}

TEST_F(SessionServerDrainTest, APhoneThatTakesNothingForTheStallLimitIsDroppedAsLost)
{
    expectWaitEndedBy([&] {
        // After 29 seconds without progress the phone is still connected. Two more bring it to 31,
        // which is past the limit.
        clock.advance(std::chrono::seconds(29));
        settleBriefly();
        EXPECT_THAT(server->connectedDevices(), ElementsAre(alice.id));
        clock.advance(std::chrono::seconds(2));
    });
}

TEST_F(SessionServerDrainTest, ALinkClosedByThePhoneWhileASendWaitsEndsTheWait)
{
    // The clock stands still here, so it is the close itself that ends the wait and not the stall
    // limit.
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
    // The envelope is taken by value and lives in the coroutine's frame. The server and the flag
    // are references, so both must outlast the task.
    const auto broadcast = [](SessionServer& server, link::Envelope envelope, bool& done) -> QCoro::Task<void> {
        co_await server.broadcast(std::move(envelope));
        done = true;
    };
    QCoro::Task<void> broadcasting = broadcast(*server, fromMac(1, syncRequest(9), mac.key()), broadcastDone);
    const std::optional<link::Envelope> bobs = nextInbound(*b);
    ASSERT_TRUE(bobs);
    EXPECT_EQ(bobs->sequence, 1u);
    // bob already has his copy while the call still waits for alice, so queuing for all phones
    // comes before the first wait.
    EXPECT_FALSE(broadcastDone);
    valve->release();
    EXPECT_TRUE(waitUntil([&] { return run->done && broadcastDone; }));
    // The broadcast went to alice in the middle of her file, and all 32 chunks were still sent.
    EXPECT_EQ(run->sent, kChunks);
}

} // namespace
} // namespace quillmar::transport::tests
