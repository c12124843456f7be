#include "adapters/Egress/EgressProxyWire.h"
#include "adapters/Egress/EgressTunnel.h"
#include "adapters/Egress/PlainRequestFrame.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"

#include "QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <vector>

namespace quillmar::egressproxy {
namespace {

using testing::RawHttpClient;
using testing::waitUntil;

// Lets queued events (timer callbacks among them) run for a short real while.
void settle(int ms = 50)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Both ends on 127.0.0.1: the box's connection through a listener standing in for the
// proxy's, and the upstream's, with the tunnel joining the two sides the proxy holds.
class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_proxyListener.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(m_upstreamListener.listen(QHostAddress::LocalHost, 0));
    }

    void TearDown() override
    {
        tunnel.reset();
        rawBox.reset();
        box.reset();
    }

    // Connects the box (a plain socket, or a RawHttpClient when `raw`) and the upstream,
    // sends `forwardedHead` upstream as the proxy would and starts the tunnel with `rest`.
    // `early` (from the box) and `earlyDown` (from the upstream) are already read by the
    // proxy's two sockets when the tunnel starts.
    void open(bool raw = false, const QByteArray& forwardedHead = {}, const QByteArray& rest = {},
              const QByteArray& early = {}, const QByteArray& earlyDown = {})
    {
        if (raw) {
            rawBox = std::make_unique<RawHttpClient>(m_proxyListener.serverPort());
        } else {
            box = std::make_unique<QTcpSocket>();
            box->connectToHost(QHostAddress::LocalHost, m_proxyListener.serverPort());
            QObject::connect(box.get(), &QTcpSocket::disconnected, [this] { ++boxClosings; });
        }
        ASSERT_TRUE(waitUntil([this] { return m_proxyListener.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> clientSide(m_proxyListener.nextPendingConnection());
        clientSide->setParent(nullptr);

        auto upstreamSide = std::make_unique<QTcpSocket>();
        upstreamSide->connectToHost(QHostAddress::LocalHost, m_upstreamListener.serverPort());
        ASSERT_TRUE(waitUntil([&] {
            return upstreamSide->state() == QAbstractSocket::ConnectedState && m_upstreamListener.hasPendingConnections();
        }));
        upstream = m_upstreamListener.nextPendingConnection();
        QObject::connect(upstream, &QTcpSocket::disconnected, [this] { ++upstreamClosings; });
        if (box) {
            ASSERT_TRUE(waitUntil([this] { return box->state() == QAbstractSocket::ConnectedState; }));
        }
        if (!early.isEmpty() || !earlyDown.isEmpty()) {
            box->write(early);
            upstream->write(earlyDown);
            ASSERT_TRUE(waitUntil([&] {
                return clientSide->bytesAvailable() == early.size() && upstreamSide->bytesAvailable() == earlyDown.size();
            }));
        }

        std::unique_ptr<PlainRequestFrame> frame;
        if (!forwardedHead.isEmpty()) {
            frame = PlainRequestFrame::forHead(forwardedHead);
            ASSERT_TRUE(frame);
            upstreamSide->write(forwardedHead);
        }
        tunnel = std::make_unique<EgressTunnel>(std::move(clientSide), std::move(upstreamSide), clock, std::move(frame));
        QObject::connect(tunnel.get(), &EgressTunnel::closed, [this] { ++tunnelClosings; });
        tunnel->start(rest);
    }

    // Reads from `socket` into `into` until it holds `size` bytes.
    static bool readUpTo(QTcpSocket& socket, QByteArray& into, qsizetype size, int timeoutMs = 5000)
    {
        return waitUntil(
            [&] {
                into += socket.readAll();
                return into.size() >= size;
            },
            timeoutMs);
    }

    void advance(int seconds)
    {
        clock.advanceSeconds(seconds);
        settle();
    }

    ManualClock clock;
    std::unique_ptr<QTcpSocket> box;
    std::unique_ptr<RawHttpClient> rawBox;
    QTcpSocket* upstream = nullptr;
    std::unique_ptr<EgressTunnel> tunnel;
    int tunnelClosings = 0;
    int boxClosings = 0;
    int upstreamClosings = 0;

private:
    QTcpServer m_proxyListener;
    QTcpServer m_upstreamListener;
};

TEST_F(TunnelTest, TrafficFromUpstreamAloneKeepsItOpenAndSilenceClosesItWithin300To450Seconds)
{
    open();
    box->write("ping");
    QByteArray atUpstream;
    ASSERT_TRUE(readUpTo(*upstream, atUpstream, 4));
    EXPECT_EQ(atUpstream, QByteArray("ping"));

    advance(140);
    upstream->write("pong");
    QByteArray atBox;
    ASSERT_TRUE(readUpTo(*box, atBox, 4));
    EXPECT_EQ(atBox, QByteArray("pong"));

    // Checks at 150 and 300 see 10 and 160 silent seconds; the one at 450 sees 310.
    advance(10);
    advance(150);
    advance(149);
    EXPECT_FALSE(tunnel->isClosed());
    EXPECT_EQ(upstreamClosings, 0);
    advance(1);
    EXPECT_TRUE(tunnel->isClosed());
    EXPECT_TRUE(waitUntil([this] { return boxClosings == 1 && upstreamClosings == 1; }));
    EXPECT_EQ(tunnelClosings, 1);
}

TEST_F(TunnelTest, ASilentTunnelLivesItsFull300Seconds)
{
    open();
    advance(150);
    advance(149);
    EXPECT_FALSE(tunnel->isClosed());
    advance(1);
    EXPECT_TRUE(tunnel->isClosed());
}

TEST_F(TunnelTest, TheClientsCloseCancelsTheUpstreamAtOnce)
{
    open();
    box->disconnectFromHost();
    EXPECT_TRUE(waitUntil([this] { return upstreamClosings == 1; }, 60000));
    EXPECT_TRUE(tunnel->isClosed());
    EXPECT_EQ(tunnelClosings, 1);
}

TEST_F(TunnelTest, BytesSentJustBeforeAnEndStillArrive)
{
    open();
    upstream->write("last words");
    upstream->disconnectFromHost();
    QByteArray atBox;
    ASSERT_TRUE(readUpTo(*box, atBox, 10));
    EXPECT_EQ(atBox, QByteArray("last words"));
    EXPECT_TRUE(waitUntil([this] { return boxClosings == 1 && tunnel->isClosed(); }));
}

TEST_F(TunnelTest, ClosingTwiceCancelsEachSideOnce)
{
    open();
    tunnel->close();
    tunnel->close();
    EXPECT_TRUE(waitUntil([this] { return boxClosings == 1 && upstreamClosings == 1; }));
    settle(200);
    EXPECT_EQ(boxClosings, 1);
    EXPECT_EQ(upstreamClosings, 1);
    EXPECT_EQ(tunnelClosings, 1);
}

// The upstream sends 64 MiB to a box that does not read at first: the proxy holds no more
// than the limit and a chunk, and every byte then arrives in order.
TEST_F(TunnelTest, ASlowReaderHoldsTheFastSideBackAndLosesNothing)
{
    constexpr qint64 kTotal = 64ll << 20;
    constexpr qint64 kPiece = 1 << 20;
    const auto byteAt = [](qint64 offset) { return char((offset / 4) >> (8 * (offset % 4))); };
    open();
    box->setReadBufferSize(EgressTunnel::kChunkBytes);

    qint64 sent = 0;
    qint64 mostHeld = 0;
    const auto feed = [&] {
        while (sent < kTotal && upstream->bytesToWrite() < 4 * kPiece) {
            QByteArray piece(kPiece, Qt::Uninitialized);
            for (qint64 i = 0; i < kPiece; ++i)
                piece[i] = byteAt(sent + i);
            upstream->write(piece);
            sent += kPiece;
        }
        mostHeld = std::max(mostHeld, tunnel->unwrittenBytes());
    };
    QElapsedTimer stalled;
    stalled.start();
    (void)waitUntil([&] {
        feed();
        return stalled.elapsed() > 1500;
    }, 5000);
    EXPECT_LT(sent, kTotal) << "the box's not reading held nothing back";

    qint64 received = 0;
    qint64 firstWrong = -1;
    ASSERT_TRUE(waitUntil([&] {
        feed();
        const QByteArray chunk = box->readAll();
        for (qsizetype i = 0; i < chunk.size() && firstWrong < 0; ++i) {
            if (chunk[i] != byteAt(received + i))
                firstWrong = received + i;
        }
        received += chunk.size();
        return received >= kTotal || firstWrong >= 0;
    }, 60'000)) << "sent " << sent << " received " << received << " held " << tunnel->unwrittenBytes()
                 << " upstream unwritten " << upstream->bytesToWrite() << " closed " << tunnel->isClosed();
    EXPECT_EQ(firstWrong, -1);
    EXPECT_EQ(received, kTotal);
    EXPECT_LT(mostHeld, 2 << 20);
}

// `words` random 32-bit words, the same for the same seed.
QByteArray randomWords(qsizetype words, quint32 seed)
{
    std::vector<quint32> filled(static_cast<size_t>(words));
    QRandomGenerator(seed).fillRange(filled.data(), filled.size());
    return {reinterpret_cast<const char*>(filled.data()), words * qsizetype(sizeof(quint32))};
}

// Writes `bytes` from `from` on as its queue empties, and gathers what `to` receives.
struct Transfer {
    QTcpSocket* from = nullptr;
    QTcpSocket* to = nullptr;
    QByteArray bytes;
    qsizetype sent = 0;
    QByteArray received;

    void step()
    {
        while (sent < bytes.size() && from->bytesToWrite() < (1 << 20)) {
            const qsizetype n = std::min<qsizetype>(256 << 10, bytes.size() - sent);
            from->write(bytes.constData() + sent, n);
            sent += n;
        }
        if (to->isOpen())
            received += to->readAll();
    }
};

// Several MiB of random bytes each way at once, the first of them what came after the head
// and what the proxy's sockets had already read, arrive exactly.
TEST_F(TunnelTest, RandomBytesBothWaysAtOnceArriveExactly)
{
    constexpr qsizetype kEachWay = 6 << 20;
    const QByteArray up = randomWords(kEachWay / 4, 1);
    const QByteArray down = randomWords(kEachWay / 4, 2);
    open(false, {}, up.first(1000), up.sliced(1000, 3000), down.first(5000));
    Transfer toUpstream{box.get(), upstream, up, 4000, {}};
    Transfer toBox{upstream, box.get(), down, 5000, {}};
    ASSERT_TRUE(waitUntil([&] {
        toUpstream.step();
        toBox.step();
        return toUpstream.received.size() >= kEachWay && toBox.received.size() >= kEachWay;
    }, 60'000)) << "upstream received " << toUpstream.received.size() << ", box " << toBox.received.size();
    EXPECT_TRUE(toUpstream.received == up);
    EXPECT_TRUE(toBox.received == down);
    EXPECT_FALSE(tunnel->isClosed());
}

// The box goes while the upstream still sends, by a reset or by closing once it has read what
// arrived: the tunnel closes the upstream, and what it still writes to the gone box ends
// nothing else (no SIGPIPE).
TEST_F(TunnelTest, ABoxGoingMidTransferClosesTheUpstream)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        TearDown();
        upstreamClosings = 0;
        open();
        Transfer toBox{upstream, box.get(), randomWords(8 << 20, 3), 0, {}};
        ASSERT_TRUE(waitUntil([&] {
            toBox.step();
            return toBox.received.size() >= (1 << 20);
        }, 30'000));
        if (reset) {
            box->abort();
        } else {
            toBox.received += box->readAll();
            box->disconnectFromHost();
        }
        EXPECT_TRUE(waitUntil([&] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                toBox.step();
            return tunnel->isClosed() && upstreamClosings == 1;
        }, 30'000));
    }
}

const QByteArray kSecondRequest = "GET http://other.example/ HTTP/1.1\r\nHost: other.example\r\n\r\n";

TEST_F(TunnelTest, APlainRequestGoesUpstreamToTheEndOfItsBodyAndNoFurther)
{
    const QByteArray head = "POST /upload HTTP/1.1\r\nHost: a.example\r\nContent-Length: 5\r\nConnection: close\r\n\r\n";
    open(true, head, "hel");
    rawBox->write("lo" + kSecondRequest);
    QByteArray atUpstream;
    ASSERT_TRUE(readUpTo(*upstream, atUpstream, head.size() + 5));
    settle(300);
    atUpstream += upstream->readAll();
    EXPECT_EQ(atUpstream, head + "hello");

    rawBox->write(kSecondRequest);
    upstream->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    upstream->disconnectFromHost();
    ASSERT_TRUE(rawBox->waitClosed());
    EXPECT_EQ(rawBox->status(), 200);
    EXPECT_EQ(rawBox->body(), QByteArray("ok"));
    EXPECT_TRUE(tunnel->isClosed());
}

TEST_F(TunnelTest, AChunkedBodyIsForwardedToItsLastChunk)
{
    const QByteArray head = "POST /upload HTTP/1.1\r\nHost: a.example\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const QByteArray body = "5\r\nhello\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n";
    open(true, head, "5\r\nhel");
    // Cut inside the second chunk's size, then the last chunk and a pipelined request.
    rawBox->write("lo\r\n1");
    settle(50);
    rawBox->write("0\r\n0123456789abcdef\r\n0\r\n\r\n" + kSecondRequest);
    QByteArray atUpstream;
    ASSERT_TRUE(readUpTo(*upstream, atUpstream, head.size() + body.size()));
    settle(300);
    atUpstream += upstream->readAll();
    EXPECT_EQ(atUpstream, head + body);
}

TEST_F(TunnelTest, ABrokenChunkClosesTheTunnel)
{
    const QByteArray head = "POST /upload HTTP/1.1\r\nHost: a.example\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    open(true, head);
    rawBox->write("zz\r\nhello\r\n");
    EXPECT_TRUE(waitUntil([this] { return tunnel->isClosed(); }));
    EXPECT_TRUE(rawBox->waitClosed());
}

TEST(EgressProxyReply, IsWrittenWholeAndThenTheConnectionCloses)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    RawHttpClient client(listener.serverPort());
    ASSERT_TRUE(waitUntil([&] { return listener.hasPendingConnections(); }));
    QTcpSocket* accepted = listener.nextPendingConnection();
    wire::respond(*accepted, Refusal::noCredentials);
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.received(), wire::reply(Refusal::noCredentials));
    EXPECT_EQ(client.status(), 407);
}

} // namespace
} // namespace quillmar::egressproxy
