#include "adapters/Ingest/ExternalRuntimeGateway.h"
#include "adapters/Ingest/IngestEventStream.h"

#include "adapters/Ingest/tests/IngestGatewayFixture.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::ingest::fixture;
using quillmar::testing::RawHttpClient;

namespace {

using IngestStream = IngestGatewayTest;

QByteArray streamRequest(const QString& sessionToken, const QString& token = kGatewayToken)
{
    return "GET /v1/ingest/stream?session=" + sessionToken.toUtf8()
           + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n\r\n";
}

QByteArray eventOf(const IngestServerFrame::Value& frame)
{
    return "data: " + IngestServerFrame::encode(IngestServerFrame{frame}) + "\n\n";
}

// A worker's open stream: what followed the head.
struct OpenStream {
    std::unique_ptr<RawHttpClient> client;

    [[nodiscard]] QByteArray events() const { return client->received().sliced(IngestEventStream::kHead.size()); }
    bool waitEvents(qsizetype bytes) { return client->waitReceived(IngestEventStream::kHead.size() + bytes); }
};

class StreamTest : public IngestStream {
protected:
    OpenStream open(const QString& sessionToken)
    {
        OpenStream stream{std::make_unique<RawHttpClient>(port)};
        stream.client->write(streamRequest(sessionToken));
        EXPECT_TRUE(stream.client->waitReceived(IngestEventStream::kHead.size()));
        // Frames held for the session may follow the head at once.
        EXPECT_TRUE(stream.client->received().startsWith(IngestEventStream::kHead));
        return stream;
    }

    void prompt(const WorkerID& workerID, const QString& text)
    {
        QCoro::waitFor(handleOf(workerID)->sendPrompt(text));
    }

    // Lets the gateway see what the sockets did.
    static void settle() { (void)quillmar::testing::waitUntil([] { return false; }, 200); }
};

TEST_F(StreamTest, WithoutAKnownSessionTheStreamIsRefusedAndClosed)
{
    const Registration worker = registerWorker(QStringLiteral("box"));
    for (const QByteArray& target : {QByteArray("/v1/ingest/stream"), QByteArray("/v1/ingest/stream?session="),
                                     QByteArray("/v1/ingest/stream?session=00ff00ff"),
                                     QByteArray("/v1/ingest/stream?session=" + worker.sessionToken.toUtf8() + "&session=x")}) {
        SCOPED_TRACE(target.toStdString());
        const Reply reply = request("GET", target, {});
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(errorCode(reply), u"invalidSession");
        EXPECT_EQ(errorMessage(reply), u"Missing or unknown sessionToken.");
    }
    // Another worker's token cannot open it.
    gateway->acceptToken(QStringLiteral("token-of-other"), IngestTokenGrant::worker(QStringLiteral("other")));
    const Reply foreign = send(streamRequest(worker.sessionToken, QStringLiteral("token-of-other")),
                               quillmar::testing::AfterSending::keepOpen);
    EXPECT_EQ(foreign.status, 403);
}

TEST_F(StreamTest, KeepalivesComeEvery15SecondsAndPromptsAsOneEvent)
{
    const Registration worker = registerWorker(QStringLiteral("box"));
    OpenStream stream = open(worker.sessionToken);

    clock.advanceSeconds(14.9);
    settle();
    EXPECT_EQ(stream.events(), QByteArray());
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(stream.waitEvents(IngestEventStream::kKeepalive.size()));
    EXPECT_EQ(stream.events(), IngestEventStream::kKeepalive);

    prompt(worker.workerID, QStringLiteral("hello\nworld"));
    const QByteArray event = eventOf(IngestServerFrame::Prompt{worker.workerID, QStringLiteral("hello\nworld")});
    ASSERT_TRUE(stream.waitEvents(IngestEventStream::kKeepalive.size() + event.size()));

    clock.advanceSeconds(15);
    ASSERT_TRUE(stream.waitEvents(2 * IngestEventStream::kKeepalive.size() + event.size()));
    EXPECT_EQ(stream.events(), IngestEventStream::kKeepalive + event + IngestEventStream::kKeepalive);
}

TEST_F(StreamTest, FramesSentWithoutAStreamWaitForTheNextOne)
{
    const Registration worker = registerWorker(QStringLiteral("box"));
    // The runtime's first prompt goes out as the worker registers, before it can open its stream.
    prompt(worker.workerID, QStringLiteral("first"));
    {
        OpenStream first = open(worker.sessionToken);
        const QByteArray held = eventOf(IngestServerFrame::Prompt{worker.workerID, QStringLiteral("first")});
        ASSERT_TRUE(first.waitEvents(held.size()));
        EXPECT_EQ(first.events(), held);
        first.client->close();
    }
    settle();
    prompt(worker.workerID, QStringLiteral("while away"));

    EXPECT_TRUE(gateway->isLive(worker.workerID));
    EXPECT_EQ(QCoro::waitFor(handleOf(worker.workerID)->health()), RuntimeHealth::healthy);
    const QByteArray idle = frameText(IngestClientFrame::Event{
        worker.workerID, IngestEventBody{WorkerEventKind::idle(), std::nullopt, std::nullopt}});
    EXPECT_EQ(postFrames(worker.sessionToken, idle).status, 200);

    OpenStream again = open(worker.sessionToken);
    prompt(worker.workerID, QStringLiteral("kept"));
    const QByteArray events = eventOf(IngestServerFrame::Prompt{worker.workerID, QStringLiteral("while away")})
                              + eventOf(IngestServerFrame::Prompt{worker.workerID, QStringLiteral("kept")});
    ASSERT_TRUE(again.waitEvents(events.size()));
    EXPECT_EQ(again.events(), events);
}

TEST_F(StreamTest, AtMost256FramesWaitForAStream)
{
    const Registration worker = registerWorker(QStringLiteral("box"));
    for (int i = 0; i < 300; ++i)
        prompt(worker.workerID, QString::number(i));
    OpenStream stream = open(worker.sessionToken);
    QByteArray expected;
    for (int i = 0; i < 256; ++i)
        expected += eventOf(IngestServerFrame::Prompt{worker.workerID, QString::number(i)});
    ASSERT_TRUE(stream.waitEvents(expected.size()));
    prompt(worker.workerID, QStringLiteral("live"));
    expected += eventOf(IngestServerFrame::Prompt{worker.workerID, QStringLiteral("live")});
    ASSERT_TRUE(stream.waitEvents(expected.size()));
    EXPECT_EQ(stream.events(), expected);
}

TEST_F(StreamTest, ANewerStreamTakesDeliveryAndClosesTheOlder)
{
    const Registration worker = registerWorker(QStringLiteral("box"));
    OpenStream first = open(worker.sessionToken);
    OpenStream second = open(worker.sessionToken);
    EXPECT_TRUE(first.client->waitClosed());

    prompt(worker.workerID, QStringLiteral("to the second"));
    clock.advanceSeconds(15);
    const QByteArray expected = eventOf(IngestServerFrame::Prompt{worker.workerID, QStringLiteral("to the second")})
                                + IngestEventStream::kKeepalive;
    ASSERT_TRUE(second.waitEvents(expected.size()));
    EXPECT_EQ(second.events(), expected);
    EXPECT_EQ(first.events(), QByteArray());
}

TEST_F(StreamTest, EndingTheSessionClosesItsStreamAfterTheRejections)
{
    const Registration worker = registerWorker(QStringLiteral("box"));
    OpenStream stream = open(worker.sessionToken);
    const QUuid requestID = QUuid::createUuid();
    const QByteArray approval = frameText(IngestClientFrame::RequestApproval{
        worker.workerID, requestID, QStringLiteral("Run"), QStringLiteral("make"), RiskLevel::caution, std::nullopt});
    ASSERT_EQ(postFrames(worker.sessionToken, approval).status, 200);
    ASSERT_EQ(postFrames(worker.sessionToken, frameText(IngestClientFrame::Detach{worker.workerID})).status, 200);

    EXPECT_TRUE(stream.client->waitClosed());
    EXPECT_TRUE(stream.events().startsWith("data: "));
    EXPECT_TRUE(stream.events().contains("\"reject\""));
    EXPECT_TRUE(stream.events().endsWith("\n\n"));
}

// A worker that never reads: its stream goes once 4 MiB wait unwritten; its session stays.
TEST_F(StreamTest, AStreamNeverReadIsClosedPastTheUnwrittenCap)
{
    const Registration worker = registerWorker(QStringLiteral("box"));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray head = streamRequest(worker.sessionToken);
    ASSERT_EQ(::write(fd, head.constData(), head.size()), head.size());
    settle();

    const QString large(200'000, QLatin1Char('x'));
    for (int i = 0; i < 60; ++i) {
        prompt(worker.workerID, large);
        QCoreApplication::processEvents();
    }
    settle();

    // The server's reset shows once the few bytes taken are read.
    bool reset = false;
    char buffer[65536];
    (void)quillmar::testing::waitUntil([&] {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        reset = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        return reset;
    });
    ::close(fd);
    EXPECT_TRUE(reset);
    EXPECT_TRUE(gateway->isLive(worker.workerID));
    EXPECT_EQ(QCoro::waitFor(handleOf(worker.workerID)->health()), RuntimeHealth::healthy);
}

} // namespace
