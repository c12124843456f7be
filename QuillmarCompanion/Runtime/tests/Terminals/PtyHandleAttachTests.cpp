// A terminal worker handle attached through the hub: its start and end recorded in the event
// store, and a phone's attach answered from its replay.

#include "AttachFixture.h"
#include "support/QuietTerminals.h"

#include "adapters/Terminal/PTYWorkerHandle.h"
#include "protocol/Messages/Payload.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

// The one terminal the test attached, as the worker's own.
class OneTerminal final : public QuietTerminals {
public:
    std::shared_ptr<terminal::TerminalDriver> terminalDriver(WorkerID workerID, QString name) override
    {
        return handle && workerID == handle->workerID() && name == u"main" ? handle : nullptr;
    }
    std::shared_ptr<terminal::PTYWorkerHandle> handle;
};

class PtyHandleAttachTest : public ::testing::Test, protected AttachFixture {
protected:
    PtyHandleAttachTest()
    {
        const std::function<void(Environment&)> base = adjustEnvironment;
        adjustEnvironment = [this, base](Environment& environment) {
            base(environment);
            environment.workerTerminals = terminals;
        };
    }

    std::shared_ptr<OneTerminal> terminals = std::make_shared<OneTerminal>();
};

TEST_F(PtyHandleAttachTest, thePhoneGetsTheReplayAndTheStoreTheTerminalsStartAndEnd)
{
    ASSERT_TRUE(startHub());
    const QString tree = gitWorkTree();
    const WorkerID worker = WorkerID::random();
    terminals->handle = std::make_shared<terminal::PTYWorkerHandle>(
        SystemClock::shared(), worker, u"main"_s, AgentProvider::claudeCode, u"Shell"_s,
        terminal::PTYWorkerHandle::Launch{u"/bin/sh"_s, {u"-c"_s, u"stty -echo; echo hello; read x; echo got $x"_s}, {}, tree},
        std::nullopt, tree);
    QList<TerminalChunk> live;
    terminals->handle->setOnOutput([&](const TerminalChunk& chunk) { live.append(chunk); });

    const auto id = launch(terminals->handle, {.name = u"Shell"_s, .folder = tree, .reattachID = worker});
    ASSERT_EQ(id, worker);
    ASSERT_TRUE(waitUntil([&] {
        QByteArray all;
        for (const TerminalChunk& chunk : live)
            all += chunk.data;
        return all.contains("hello\r\n");
    }));

    QList<Payload> replies;
    const DeviceID device = DeviceID::fromString(u"5E1D0000-0000-4000-8000-000000000001").value();
    quillmar::tests::runWithin(hub->handleInbound(Payload::TerminalAttachCase{worker, u"main"_s}, device,
                                                  [&](Payload answer) -> QCoro::Task<void> {
                                                      replies.append(std::move(answer));
                                                      co_return;
                                                  }));
    ASSERT_EQ(replies.size(), 1);
    const auto* output = replies[0].as<Payload::TerminalOutputCase>();
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->_0.data.contains("hello"));
    EXPECT_EQ(output->_0.seq, live.last().seq);

    // Live output after the replay continues its numbering.
    const quint64 replayed = output->_0.seq;
    quillmar::tests::runWithin(hub->handleInbound(
        Payload::TerminalInputMessageCase{TerminalInput{worker, u"main"_s, "there\r"_ba}}, device,
        [](Payload) -> QCoro::Task<void> { co_return; }));
    ASSERT_TRUE(waitUntil([&] { return !hub->fleet().adapters().contains(worker); }));
    ASSERT_GT(live.last().seq, replayed);
    EXPECT_TRUE(live.last().data.contains("got there") || live[live.size() - 2].data.contains("got there"));
    EXPECT_EQ(storedKinds(worker), (QStringList{u"startedTask"_s, u"finishedTask"_s}));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
