// The bulk transfer on loopback with real files, real sealers and real sockets; only the
// service look-up is the test's own (LoopbackDiscovery).

#include "QuillmarNetworking/P2PBulkTransport/P2PBulkReceiver.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulkSender.h"
#include "QuillmarNetworking/tests/support/LoopbackDiscovery.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "models/Foundation/Clock.h"

#include "BulkFixture.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <stdexcept>

namespace quillmar::bulk::tests {
namespace {

using testing::LoopbackDiscovery;

// Receivers are advertised under this name and senders look it up, so both ends of a test must use
// the same one.
const QString kName = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Stands in for a sealer's open call where a test writes its frames by hand: the frame's bytes are
// the chunk's bytes.
ChunkTransform passThrough()
{
    return [](const QByteArray& frame) { return frame; };
}

// Holds what both ends share: a temporary directory, a clock that moves only when told to, the
// look-up and a pair of sealers. The members outlive the receivers and senders a test body
// creates, because locals of the body are destroyed before the fixture.
class BulkTransferTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // The receiver is bound to loopback. Tests call receive() on it before they start a sender, so
    // that the port is published under kName by the time it is looked up.
    std::unique_ptr<P2PBulkReceiver> receiver(ChunkTransform open)
    {
        return std::make_unique<P2PBulkReceiver>(kName, std::move(open), clock, names.discovery(),
                                                 QHostAddress(QHostAddress::LocalHost));
    }

    // A sender of the test's own, connected to the advertised port.
    std::unique_ptr<QTcpSocket> rawSender()
    {
        auto socket = std::make_unique<QTcpSocket>();
        const std::optional<quint16> port = names.port(kName);
        // A missing port is recorded as a failure and the connect goes to port 0, so the test
        // reports an error instead of throwing on an empty optional.
        EXPECT_TRUE(port);
        socket->connectToHost(QHostAddress::LocalHost, port.value_or(0));
        // This blocks without turning the event loop. It still succeeds, because the kernel
        // completes the handshake for a listening socket before the receiver accepts the
        // connection.
        EXPECT_TRUE(socket->waitForConnected(60000));
        return socket;
    }

    // Moves the clock on by `by` once the event loop has had a few turns to settle.
    void advance(std::chrono::nanoseconds by)
    {
        // The condition is never true, so this lasts its full limit of 50. Without the pause the
        // clock could jump before the code under test has started its wait; that wait would then
        // count from the later time and not fall due.
        waitUntil([] { return false; }, 50);
        clock.advance(by);
    }

    QTemporaryDir dir;
    ManualClock clock;
    LoopbackDiscovery names;
    // Two matching ends: what keys.phone seals, keys.mac opens, and the other way round.
    PairedSealers keys = PairedSealers::make();
};

// The name becomes part of the test's name, so it has to be unique in the list and made of
// letters, digits and underscores.
struct EdgeCase {
    const char* name;
    qint64 size;
    // Bytes already at the destination.
    qint64 existing = 0;
};

class BulkEdgeTest : public BulkTransferTest, public ::testing::WithParamInterface<EdgeCase> {};

// Frames counted by the seal and open calls, progress by its calls, both files compared.
TEST_P(BulkEdgeTest, MovesTheFileInWholeChunksWithProgressPerDataFrame)
{
    const EdgeCase& edge = GetParam();
    const QByteArray original = randomBytes(edge.size);
    writeAll(path(QStringLiteral("source")), original);
    // With nothing existing, the destination is absent and the receiver has to create it.
    if (edge.existing > 0)
        writeAll(path(QStringLiteral("destination")), QByteArray(edge.existing, 'x'));

    int sealed = 0;
    int opened = 0;
    QList<qint64> sent;
    QList<qint64> received;
    // The wrappers count before they call the real sealer, so a call that throws is counted too.
    auto end = receiver([&, open = openWith(keys.mac)](const QByteArray& box) {
        ++opened;
        return open(box);
    });
    // Started before the sender exists, and awaited only after the send has ended.
    auto receiving = end->receive(path(QStringLiteral("destination")), edge.size,
                                  [&](qint64 total) { received.append(total); });
    EXPECT_TRUE(end->isListening());
    P2PBulkSender sender(kName, [&, seal = sealWith(keys.phone)](const QByteArray& chunk) {
        ++sealed;
        return seal(chunk);
    }, clock, names.discovery());
    ProgressCallback progress = [&](qint64 total) { sent.append(total); };
    const P2PBulkOutcome sending = runWithin(sender.send(path(QStringLiteral("source")), progress), kTransferLimit);
    const P2PBulkOutcome receipt = runWithin(std::move(receiving), kTransferLimit);

    EXPECT_EQ(sending, P2PBulkOutcome::completed(edge.size));
    EXPECT_EQ(receipt, P2PBulkOutcome::completed(edge.size));
    EXPECT_EQ(readAll(path(QStringLiteral("destination"))), original);
    QList<qint64> totals;
    // The running totals each side should report, the last one cut to the file size. With chunks
    // of 1,048,576 bytes, a file of 3,145,733 gives 1,048,576, 2,097,152, 3,145,728 and 3,145,733.
    // An empty file gives an empty list, so no progress, seal or open call is expected for it.
    for (qint64 total = 0; total < edge.size;)
        totals.append(total = std::min(total + P2PBulk::kChunkSize, edge.size));
    EXPECT_EQ(sent, totals);
    EXPECT_EQ(received, totals);
    EXPECT_EQ(sealed, totals.size());
    EXPECT_EQ(opened, totals.size());
    // A finished transfer takes the listener down and withdraws the name, so that a later look-up
    // does not find a dead port.
    EXPECT_FALSE(end->isListening());
    EXPECT_FALSE(names.port(kName));
    const QFileInfo written(path(QStringLiteral("destination")));
    // The received file must not be readable by the group or by others, and this also holds for
    // the case whose destination existed before.
    EXPECT_EQ(written.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

// The sizes sit on both sides of a chunk boundary. In the last case 10 bytes replace 2 MiB, so a
// destination that was overwritten but not truncated would fail the comparison of contents.
INSTANTIATE_TEST_SUITE_P(
    Edges, BulkEdgeTest,
    ::testing::Values(EdgeCase{"EmptyFileIsTheEndFrameAlone", 0}, EdgeCase{"OneWholeChunk", 1'048'576},
                      EdgeCase{"OneByteOverAChunk", 1'048'577}, EdgeCase{"SeveralChunks", 3 * 1'048'576 + 5},
                      EdgeCase{"ExistingDestinationIsEmptied", 10, 2 * 1'048'576}),
    [](const auto& info) { return std::string(info.param.name); });

// One hand-written byte stream and how the receive must end. The file content is stated for
// failures as well, since chunks written before an error stay in the destination.
struct StreamCase {
    const char* name;
    QByteArray stream;
    // Whether the sender closes its end after writing.
    bool close;
    // Without a value the receiver is told no size, and the end frame alone decides completion.
    std::optional<qint64> expectedSize;
    P2PBulkOutcome outcome;
    // What the destination holds afterwards.
    QByteArray file;
};

// Frames are opened unchanged in these cases, so a frame of the greatest length yields a file of
// exactly that length, 1,052,672 bytes.
const QByteArray kFullFrame = randomBytes(P2PBulk::kMaxFrameLength, 3);
// 32 bytes here and 16 in kSecond: the sizes in the cases below are 32 for the first chunk alone
// and 48 for both.
const QByteArray kFirst = QByteArrayLiteral("the first chunk, 32 bytes long..");
const QByteArray kSecond = QByteArrayLiteral("the second chunk");

class BulkStreamTest : public BulkTransferTest, public ::testing::WithParamInterface<StreamCase> {};

// A sender of the test's own writes the stream; frames are opened as they are.
TEST_P(BulkStreamTest, EndsAsTheFramesSay)
{
    const StreamCase& stream = GetParam();
    auto end = receiver([](const QByteArray& frame) {
        // The prefix marks a frame that must fail to open. The text of the exception is what the
        // outcome is expected to carry.
        if (frame.startsWith("bad"))
            throw std::runtime_error("the box does not open");
        return frame;
    });
    auto receiving = end->receive(path(QStringLiteral("destination")), stream.expectedSize);
    auto sender = rawSender();
    sender->write(stream.stream);
    // The whole stream has left the socket's own buffer before the close below, so the receiver
    // gets all bytes first and then the end of the connection.
    ASSERT_TRUE(waitUntil([&] { return sender->bytesToWrite() == 0; }));
    if (stream.close)
        sender->disconnectFromHost();
    EXPECT_EQ(runWithin(std::move(receiving), kTransferLimit), stream.outcome);
    EXPECT_EQ(readAll(path(QStringLiteral("destination"))), stream.file);
    // The receiver closes the connection whatever the outcome.
    if (!stream.close) {
        // Checked only where the sender stayed open; after its own close the state would say
        // nothing about the receiver.
        EXPECT_TRUE(waitUntil([&] { return sender->state() == QAbstractSocket::UnconnectedState; }));
    }
}

// Each failure keeps the chunks that were good up to then. The repeated box is refused before it
// is written, so the file holds 32 bytes and not 64. A size that does not match is different: with
// 40 announced, the second chunk takes the total to 48 and is in the file although the transfer
// fails.
INSTANTIATE_TEST_SUITE_P(
    Frames, BulkStreamTest,
    ::testing::Values(
        StreamCase{"TheLongestFrameIsAccepted", frameOf(kFullFrame) + lengthPrefix(0), false, std::nullopt,
                   P2PBulkOutcome::completed(P2PBulk::kMaxFrameLength), kFullFrame},
        // Nothing follows the length, and the connection stays open: the refusal comes at once.
        StreamCase{"OneByteLongerFailsOnItsLength", lengthPrefix(quint32(P2PBulk::kMaxFrameLength + 1)), false,
                   std::nullopt, P2PBulkOutcome::failed(QStringLiteral("frameTooLarge(1052673)")), {}},
        StreamCase{"CloseInsideTheLength", QByteArray(2, '\0'), true, std::nullopt,
                   P2PBulkOutcome::failed(QStringLiteral("truncated")), {}},
        StreamCase{"CloseInsideTheContent", frameOf(kFirst) + lengthPrefix(10) + "abc", true, std::nullopt,
                   P2PBulkOutcome::failed(QStringLiteral("truncated")), kFirst},
        // The end frame is required: a clean close at a frame boundary is a short file.
        StreamCase{"CleanCloseWithoutTheEndFrame", frameOf(kFirst), true, std::nullopt,
                   P2PBulkOutcome::failed(QStringLiteral("truncated")), kFirst},
        StreamCase{"TheEndFrameEndsItWhateverFollows", frameOf(kFirst) + lengthPrefix(0) + frameOf(kSecond) + "junk",
                   false, std::nullopt, P2PBulkOutcome::completed(kFirst.size()), kFirst},
        StreamCase{"ARepeatedBoxFails", frameOf(kFirst) + frameOf(kFirst) + lengthPrefix(0), false, std::nullopt,
                   P2PBulkOutcome::failed(QStringLiteral("repeatedChunk")), kFirst},
        StreamCase{"ShortOfTheAnnouncedSize", frameOf(kFirst) + lengthPrefix(0), false, 48,
                   P2PBulkOutcome::failed(QStringLiteral("sizeMismatch (got 32, expected 48)")), kFirst},
        StreamCase{"BeyondTheAnnouncedSize", frameOf(kFirst) + frameOf(kSecond) + lengthPrefix(0), false, 40,
                   P2PBulkOutcome::failed(QStringLiteral("sizeMismatch (got 48, expected 40)")), kFirst + kSecond},
        StreamCase{"AnnouncedSizeMet", frameOf(kFirst) + frameOf(kSecond) + lengthPrefix(0), false, 48,
                   P2PBulkOutcome::completed(48), kFirst + kSecond},
        StreamCase{"AFrameThatDoesNotOpenKeepsWhatCameBefore",
                   frameOf(kFirst) + frameOf("bad " + kSecond) + lengthPrefix(0), false, std::nullopt,
                   P2PBulkOutcome::failed(QStringLiteral("the box does not open")), kFirst}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BulkTransferTest, ASecondSenderIsClosedAtOnceAndTheFirstGoesOn)
{
    auto end = receiver(passThrough());
    auto receiving = end->receive(path(QStringLiteral("destination")));
    auto first = rawSender();
    first->write(frameOf(kFirst));
    // Once the first chunk is in the file, the first connection is surely the one being served,
    // and only then may the second sender appear.
    ASSERT_TRUE(waitUntil([&] { return readAll(path(QStringLiteral("destination"))) == kFirst; }));

    auto second = rawSender();
    // The same chunk that the first sender sends later. Had it been taken from here, the later one
    // would be a repeated box and the transfer would fail.
    second->write(frameOf(kSecond));
    EXPECT_TRUE(waitUntil([&] { return second->state() == QAbstractSocket::UnconnectedState; }));

    first->write(frameOf(kSecond) + lengthPrefix(0));
    EXPECT_EQ(runWithin(std::move(receiving), kTransferLimit), P2PBulkOutcome::completed(kFirst.size() + kSecond.size()));
    EXPECT_EQ(readAll(path(QStringLiteral("destination"))), kFirst + kSecond);
}

TEST_F(BulkTransferTest, TheReceiversWaitsEndOnTheClock)
{
    // No sender at all: the listener goes after a minute.
    {
        auto end = receiver(passThrough());
        auto receiving = end->receive(path(QStringLiteral("nobody")));
        // One second short of the limit the listener must still be there; the next second brings
        // the total to exactly the limit and ends it.
        advance(P2PBulk::kFirstConnectionTimeout - std::chrono::seconds(1));
        EXPECT_TRUE(end->isListening());
        advance(std::chrono::seconds(1));
        EXPECT_EQ(runWithin(std::move(receiving)), P2PBulkOutcome::failed(QStringLiteral("timedOut")));
        EXPECT_FALSE(end->isListening());
        EXPECT_FALSE(names.port(kName));
    }
    // A sender that goes quiet inside a frame: 30 s without a byte.
    {
        auto end = receiver(passThrough());
        auto receiving = end->receive(path(QStringLiteral("quiet")));
        auto sender = rawSender();
        // One whole frame, then a frame that announces 10 bytes and delivers 3, so the receiver is
        // left waiting for 7 more.
        sender->write(frameOf(kFirst) + lengthPrefix(10) + "abc");
        // The first chunk in the file shows that the connection was accepted, so the wait that
        // ends below is the idle one and not the wait for a first connection.
        ASSERT_TRUE(waitUntil([&] { return readAll(path(QStringLiteral("quiet"))) == kFirst; }));
        advance(P2PBulk::kIdleTimeout);
        EXPECT_EQ(runWithin(std::move(receiving)), P2PBulkOutcome::failed(QStringLiteral("timedOut")));
        EXPECT_TRUE(waitUntil([&] { return sender->state() == QAbstractSocket::UnconnectedState; }));
    }
}

TEST_F(BulkTransferTest, StopEndsAReceiveStillWaitingButNotOneUnderWay)
{
    auto waiting = receiver(passThrough());
    auto receiving = waiting->receive(path(QStringLiteral("waiting")));
    // No sender has connected yet, so stopping ends the receive itself and its task yields an
    // outcome instead of hanging.
    waiting->stop();
    EXPECT_EQ(runWithin(std::move(receiving)), P2PBulkOutcome::failed(QStringLiteral("cancelled")));
    EXPECT_FALSE(waiting->isListening());

    auto busy = receiver(passThrough());
    auto transfer = busy->receive(path(QStringLiteral("busy")));
    auto sender = rawSender();
    sender->write(frameOf(kFirst));
    // Makes sure the transfer has begun; a stop before the connection is served would cancel it as
    // above.
    ASSERT_TRUE(waitUntil([&] { return readAll(path(QStringLiteral("busy"))) == kFirst; }));
    busy->stop();
    EXPECT_FALSE(busy->isListening());
    // The listener is gone, but the accepted connection lives on: the end frame still gets through
    // and completes the 32 bytes.
    sender->write(lengthPrefix(0));
    EXPECT_EQ(runWithin(std::move(transfer)), P2PBulkOutcome::completed(kFirst.size()));
}

TEST_F(BulkTransferTest, ADestinationThatIsNoRegularFileIsRefused)
{
    const QString target = path(QStringLiteral("target"));
    writeAll(target, "keep me");
    // The link leads to a regular file, so following it would succeed. It is refused as a link,
    // and the check of the target at the end shows that nothing was written or truncated through
    // it.
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("link"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // Opening a pipe for writing normally blocks until someone reads from it, so this case also
    // shows that the refusal comes without such a wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    for (const QString& name : {QStringLiteral("link"), QStringLiteral("folder"), QStringLiteral("pipe")}) {
        auto end = receiver(passThrough());
        auto receiving = end->receive(path(name));
        auto sender = rawSender();
        // A complete, valid transfer, so that the destination is the only reason left for it to
        // fail.
        sender->write(frameOf(kFirst) + lengthPrefix(0));
        EXPECT_EQ(runWithin(std::move(receiving)), P2PBulkOutcome::failed(QStringLiteral("couldn't open destination")))
            << name.toStdString();
        EXPECT_TRUE(waitUntil([&] { return sender->state() == QAbstractSocket::UnconnectedState; }));
    }
    EXPECT_EQ(readAll(target), "keep me");
}

TEST_F(BulkTransferTest, TheSenderFailsWithoutAReceiverInTime)
{
    // Nothing advertised within 6 s; the name showing up later changes nothing.
    P2PBulkSender sender(kName, sealWith(keys.phone), clock, names.discovery());
    writeAll(path(QStringLiteral("source")), kFirst);
    auto sending = sender.send(path(QStringLiteral("source")));
    // Up to one millisecond before the limit the sender has made a single look-up; the next
    // millisecond uses up the time.
    advance(P2PBulk::kDiscoveryTimeout - std::chrono::milliseconds(1));
    EXPECT_EQ(names.lookups(), 1);
    advance(std::chrono::milliseconds(1));
    // A real listener, published only after the time is up. The sender must fail and must also not
    // connect to it afterwards, which the last check watches for a while.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    names.publish(kName, listener.serverPort());
    EXPECT_EQ(runWithin(std::move(sending)), P2PBulkOutcome::failed(QStringLiteral("notReady")));
    EXPECT_FALSE(waitUntil([&] { return listener.hasPendingConnections(); }, 200));
}

// A listener that never accepts: its connections are left to the kernel. With a queue of
// one and that taken by `fillers` connections, a further connect waits; a connection it
// holds takes bytes only until its buffers are full.
class RawListener {
public:
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then
    // reads back. If any of the calls fails, port stays 0, and the tests check for that before
    // they go on.
    explicit RawListener(int fillers)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, fillers > 0 ? 0 : 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        // Connecting is asynchronous and only begins here. One filler takes the single place in
        // the queue and the others are left waiting behind it.
        for (int i = 0; i < fillers; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, port);
            m_fillers.push_back(std::move(filler));
        }
        // Gives the event loop time to carry out these connects, so that the queue is full before
        // a test uses the port.
        waitUntil([] { return false; }, 300);
    }
    ~RawListener() { ::close(m_fd); }

    quint16 port = 0;

private:
    int m_fd = -1;
    // Kept so that the connections stay open for as long as the listener is in use.
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

TEST_F(BulkTransferTest, TheSendersConnectAndStalledSendEndOnTheClock)
{
    // 64 MiB is far more than the socket buffers of both ends take, so a sender whose peer never
    // reads is bound to stall before the end.
    writeAll(path(QStringLiteral("source")), randomBytes(64 * 1'048'576));
    {
        RawListener full(4);
        ASSERT_NE(full.port, 0);
        names.publish(kName, full.port);
        P2PBulkSender sender(kName, sealWith(keys.phone), clock, names.discovery());
        auto sending = sender.send(path(QStringLiteral("source")));
        // The pause inside advance() lets the sender find the port and start connecting; the full
        // queue keeps that connect open until the clock ends it.
        advance(P2PBulk::kConnectTimeout);
        EXPECT_EQ(runWithin(std::move(sending)), P2PBulkOutcome::failed(QStringLiteral("timedOut")));
    }
    // A receiver that never reads: the frame in flight stops leaving.
    RawListener silent(0);
    ASSERT_NE(silent.port, 0);
    // The same name now leads to the second listener, which has room in its queue, so the connect
    // succeeds and the sending is what stalls.
    names.publish(kName, silent.port);
    P2PBulkSender sender(kName, sealWith(keys.phone), clock, names.discovery());
    qint64 sent = 0;
    auto sending = sender.send(path(QStringLiteral("source")), [&](qint64 total) { sent = total; });
    qint64 before = -1;
    // Runs at least once, as -1 is no possible total, and ends when a whole pause brings no
    // progress. The clock may move only then: while bytes still leave, the sender is not idle.
    while (before != sent) {
        before = sent;
        waitUntil([] { return false; }, 500);
    }
    advance(P2PBulk::kIdleTimeout);
    EXPECT_EQ(runWithin(std::move(sending)), P2PBulkOutcome::failed(QStringLiteral("timedOut")));
    // Progress counts what was really sent, so it must have stopped short of the file size.
    EXPECT_LT(sent, 64 * 1'048'576);
}

TEST_F(BulkTransferTest, TheSendersOwnFailuresEndTheTransferOnBothSides)
{
    // A file that is not there: nothing is sent, the receiver sees the connection close.
    {
        auto end = receiver(openWith(keys.mac));
        auto receiving = end->receive(path(QStringLiteral("destination")));
        P2PBulkSender sender(kName, sealWith(keys.phone), clock, names.discovery());
        const P2PBulkOutcome outcome = runWithin(sender.send(path(QStringLiteral("missing"))));
        EXPECT_EQ(outcome, P2PBulkOutcome::failed(QStringLiteral("No such file or directory")));
        // The connection closed without an end frame, so the receiver reports a short stream and
        // not an empty file.
        EXPECT_EQ(runWithin(std::move(receiving)), P2PBulkOutcome::failed(QStringLiteral("truncated")));
    }
    // A seal that throws on the second chunk: the first chunk arrived, the file is short.
    {
        writeAll(path(QStringLiteral("source")), randomBytes(2 * 1'048'576));
        auto end = receiver(openWith(keys.mac));
        auto receiving = end->receive(path(QStringLiteral("destination")), 2 * 1'048'576);
        int chunks = 0;
        P2PBulkSender sender(kName, [&, seal = sealWith(keys.phone)](const QByteArray& chunk) {
            // The file is exactly two chunks, so the first is sealed and sent and the second never
            // becomes a frame.
            if (++chunks == 2)
                throw P2PBulkError(P2PBulkErrorCode::connectionFailed);
            return seal(chunk);
        }, clock, names.discovery());
        const P2PBulkOutcome outcome = runWithin(sender.send(path(QStringLiteral("source"))), kTransferLimit);
        EXPECT_EQ(outcome, P2PBulkOutcome::failed(QStringLiteral("connectionFailed")));
        // The size was announced as 2 MiB, yet the missing end frame decides the failure: the
        // outcome is truncated, not a size mismatch.
        EXPECT_EQ(runWithin(std::move(receiving)), P2PBulkOutcome::failed(QStringLiteral("truncated")));
        EXPECT_EQ(QFileInfo(path(QStringLiteral("destination"))).size(), 1'048'576);
    }
}

// Both directions with the phone peer's own ends: each written file equals the original.
TEST_F(BulkTransferTest, ThePhonePeerSendsAndReceivesWithItsSealer)
{
    testing::PhonePeer phone(DeviceID::random(), std::make_shared<testing::RawSigningKeyProvider>(QByteArray(32, 'p')),
                             0, clock);
    // Three whole chunks and a last one of 77 bytes, so both directions cover a partial chunk.
    const QByteArray original = randomBytes(3 * 1'048'576 + 77, 11);
    writeAll(path(QStringLiteral("original")), original);

    auto end = receiver(openWith(keys.mac));
    auto receiving = end->receive(path(QStringLiteral("from-phone")), original.size());
    const P2PBulkOutcome sent = runWithin(
        phone.sendBulk(kName, keys.phone, path(QStringLiteral("original")), names.discovery()), kTransferLimit);
    EXPECT_EQ(sent, P2PBulkOutcome::completed(original.size()));
    EXPECT_EQ(runWithin(std::move(receiving), kTransferLimit), P2PBulkOutcome::completed(original.size()));
    EXPECT_EQ(readAll(path(QStringLiteral("from-phone"))), original);

    // The roles are swapped: the phone's end receives with its own sealer and this side seals with
    // keys.mac. The name can be used again because the first receive is over.
    auto phoneReceiving = phone.receiveBulk(kName, keys.phone, path(QStringLiteral("to-phone")), original.size(),
                                            names.discovery(), QHostAddress(QHostAddress::LocalHost));
    P2PBulkSender sender(kName, sealWith(keys.mac), clock, names.discovery());
    EXPECT_EQ(runWithin(sender.send(path(QStringLiteral("original"))), kTransferLimit),
              P2PBulkOutcome::completed(original.size()));
    EXPECT_EQ(runWithin(std::move(phoneReceiving), kTransferLimit), P2PBulkOutcome::completed(original.size()));
    EXPECT_EQ(readAll(path(QStringLiteral("to-phone"))), original);

    // Boxes sealed for another pairing do not open: the transfer is refused.
    auto wrong = receiver(openWith(PairedSealers::make().mac));
    auto refused = wrong->receive(path(QStringLiteral("wrong")));
    (void)runWithin(phone.sendBulk(kName, keys.phone, path(QStringLiteral("original")), names.discovery()),
                    kTransferLimit);
    const P2PBulkOutcome outcome = runWithin(std::move(refused), kTransferLimit);
    EXPECT_FALSE(outcome.isCompleted());
    // The very first box already fails to open, so nothing of it may reach the file.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("wrong"))).size(), 0);
}

} // namespace
} // namespace quillmar::bulk::tests
