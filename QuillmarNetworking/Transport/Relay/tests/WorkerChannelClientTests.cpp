// The worker channel client against the test relay on 127.0.0.1: the channel URL, frames
// both ways, the relay's gap reports and the texts it must drop.

#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "protocol/Link/ProtocolError.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "TaskWait.h"
#include "TestRelay.h"

#include <gtest/gtest.h>

namespace quillmar::relay::tests {
namespace {

using quillmar::tests::runWithin;
using testing::TestRelay;

// Only the sequence differs between frames, so the tests recognise a frame on the far side by that
// number.
SealedWorkerFrame frame(quint64 sequence)
{
    return SealedWorkerFrame{QStringLiteral("c-1"), QStringLiteral("worker"), sequence, QStringLiteral("t"),
                             QStringLiteral("c2VhbGVk"), 1, QStringLiteral("c2ln")};
}

// Returns 0 for a finished stream and for a gap report alike. The tests send no frame numbered 0,
// so either one fails the comparison with an expected sequence.
quint64 sequenceOf(const std::optional<WorkerChannelClient::Inbound>& inbound)
{
    const auto* sealed = inbound ? std::get_if<SealedWorkerFrame>(&*inbound) : nullptr;
    return sealed != nullptr ? sealed->sequence : 0;
}

TEST(WorkerChannelClient, TheChannelNameIsOneEncodedSegment)
{
    struct Case {
        QString channel;
        QString path;
    };
    // A slash inside the name must not start a new path segment: "a/b.c d" becomes a%2Fb.c%20d.
    // Characters outside ASCII are escaped as their UTF-8 bytes, so the accented e turns into
    // %C3%A9.
    const QList<Case> cases{
        {QStringLiteral("w-AZaz09_~"), QStringLiteral("/agents/worker-channel-agent/w-AZaz09_~")},
        // "." is the same character escaped or not; URLs write it as itself.
        {QStringLiteral("a/b.c d"), QStringLiteral("/agents/worker-channel-agent/a%2Fb.c%20d")},
        {QStringLiteral("caf\u00e9?x#y/../z"), QStringLiteral("/agents/worker-channel-agent/caf%C3%A9%3Fx%23y%2F..%2Fz")},
    };
    for (const Case& c : cases) {
        const WorkerChannelClient client(QUrl(QStringLiteral("wss://relay.example.org")), c.channel,
                                         WorkerChannelRole::mac);
        const QUrl url = client.channelURL();
        // Compared fully encoded, because the default decoded form would show %2F as a plain slash
        // and hide the difference.
        EXPECT_EQ(url.path(QUrl::FullyEncoded), c.path) << c.channel.toStdString();
        EXPECT_EQ(url.query(), QStringLiteral("role=mac"));
        EXPECT_EQ(url.scheme(), QStringLiteral("wss"));
    }
    // An https base is turned into wss, and its own path stays in front of the channel's.
    const WorkerChannelClient supervisor(QUrl(QStringLiteral("https://h/base")), QStringLiteral("C"),
                                         WorkerChannelRole::supervisor);
    EXPECT_EQ(supervisor.channelURL().toString(),
              QStringLiteral("wss://h/base/agents/worker-channel-agent/C?role=supervisor"));

    // A name of dots alone would be a dot segment of the path.
    for (const char* dots : {".", ".."}) {
        // The constructor takes such a name without complaint; the refusal comes when the URL is
        // built.
        const WorkerChannelClient client(QUrl(QStringLiteral("wss://h")), QString::fromLatin1(dots), WorkerChannelRole::mac);
        EXPECT_THROW((void)client.channelURL(), link::ProtocolError) << dots;
    }

    // Plain ws is refused for this host. connect() does not throw over it and simply stays
    // disconnected, so a caller learns of the refusal from channelURL() or send().
    WorkerChannelClient plain(QUrl(QStringLiteral("ws://relay.example.org")), QStringLiteral("C"),
                              WorkerChannelRole::worker);
    EXPECT_THROW((void)plain.channelURL(), link::ProtocolError);
    plain.connect();
    EXPECT_EQ(plain.state(), RelaySocket::State::disconnected);
    EXPECT_THROW(runWithin(plain.send(frame(1), 60)), link::ProtocolError);
}

TEST(WorkerChannelClient, FramesAndGapsReachTheOtherSide)
{
    // The argument is the number of frames the relay keeps for an absent side, which the ten sends
    // below exceed by two.
    TestRelay relay(8);
    relay.start();
    const QString channel = QStringLiteral("w-1.a");
    WorkerChannelClient worker(relay.url(), channel, WorkerChannelRole::worker);
    worker.connect();
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }));
    // Ten frames while the holder is away: the relay keeps eight and reports two lost.
    for (quint64 sequence = 1; sequence <= 10; ++sequence)
        runWithin(worker.send(frame(sequence), 21600));

    // Joins only after the ten sends have finished, so the relay had to store them.
    WorkerChannelClient mac(relay.url(), channel, WorkerChannelRole::mac);
    mac.connect();
    // The gap report arrives ahead of the stored frames. Its fields are lost, then kept: 10 sent
    // with room for 8 gives 2 and 8, and delivery resumes at sequence 3.
    const auto gap = runWithin(mac.nextInbound());
    ASSERT_TRUE(gap);
    EXPECT_EQ(std::get<WorkerChannelClient::Gap>(*gap), (WorkerChannelClient::Gap{2, 8}));
    for (quint64 sequence = 3; sequence <= 10; ++sequence)
        EXPECT_EQ(sequenceOf(runWithin(mac.nextInbound())), sequence);

    // What the relay may send besides: reports without losses and unreadable texts are
    // dropped, an expired frame is still delivered.
    const QString encodedChannel = QStringLiteral("w-1.a");
    // A fatal assertion in here leaves only the lambda, so the test itself would carry on after a
    // failed injection.
    const auto inject = [&](const QString& text) {
        ASSERT_TRUE(relay.injectToChannel(encodedChannel, QStringLiteral("mac"), text));
    };
    // A report counts only if its control is "status" and its dropped number is above zero. This
    // one has zero, the next a negative number, and the third the wrong control.
    inject(QStringLiteral(R"({"control":"status","buffered":5,"dropped":0})"));
    inject(QStringLiteral(R"({"control":"status","buffered":5,"dropped":-4})"));
    inject(QStringLiteral(R"({"control":"hello","buffered":5,"dropped":4})"));
    inject(QStringLiteral(R"({"envelope":"%%%","expiresAt":1})"));
    inject(QStringLiteral(R"({"envelope":"e30=","expiresAt":1})"));
    // The negative lifetime puts the expiry before the start time given to wrap().
    inject(QString::fromUtf8(encodeJson(WorkerChannelCodec::wrap(frame(11), -1e6, Date::fromUnixSeconds(1e9)))));
    inject(QStringLiteral(R"({"control":"status","buffered":40,"dropped":3})"));
    // Inbound items keep their order, so getting frame 11 first shows that the five texts before
    // it produced nothing.
    EXPECT_EQ(sequenceOf(runWithin(mac.nextInbound())), 11u);
    const auto reported = runWithin(mac.nextInbound());
    ASSERT_TRUE(reported);
    // The report's 40 buffered and 3 dropped come out with the dropped count first.
    EXPECT_EQ(std::get<WorkerChannelClient::Gap>(*reported), (WorkerChannelClient::Gap{3, 40}));

    // And back to the worker.
    runWithin(mac.send(frame(99), 60));
    EXPECT_EQ(sequenceOf(runWithin(worker.nextInbound())), 99u);

    mac.disconnect();
    // 1001 is the WebSocket close code for an endpoint that is going away.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.closeCodes().contains(1001); }));
    // After disconnect() the stream ends with nullopt instead of waiting for more, while a send
    // throws.
    EXPECT_EQ(runWithin(mac.nextInbound()), std::nullopt);
    EXPECT_THROW(runWithin(mac.send(frame(100), 60)), link::ProtocolError);
}

} // namespace
} // namespace quillmar::relay::tests
