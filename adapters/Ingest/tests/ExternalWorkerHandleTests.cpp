#include "adapters/Ingest/ExternalWorkerHandle.h"

#include "adapters/Ingest/tests/IngestGatewayFixture.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::ingest::fixture;
using namespace Qt::Literals::StringLiterals;

namespace {

// A handle over channels that record what reaches them.
struct RecordedHandle {
    QList<IngestServerFrame> sent;
    QList<ApprovalDecision> decisions;
    int detaches = 0;
    bool live = true;
    WorkerID id = WorkerID::random();
    std::shared_ptr<ExternalWorkerHandle> handle;

    RecordedHandle()
    {
        handle = std::make_shared<ExternalWorkerHandle>(
            testManifest(), id, u"token"_s, u"box"_s,
            ExternalWorkerChannels{
                .sendFrame = [this](const IngestServerFrame& frame) { sent.append(frame); },
                .resolveThroughGateway = [this](const ApprovalDecision& decision) { decisions.append(decision); },
                .detachThroughGateway = [this] { ++detaches; },
                .liveProbe = [this] { return live; },
            });
    }
};

TEST(ExternalWorkerHandle, CommandsNameTheHandlesOwnWorker)
{
    RecordedHandle recorded;
    const WorkerID other = WorkerID::random();
    const std::pair<WorkerCommand, IngestCommandVerb> cases[] = {
        {WorkerCommand::status(other), IngestCommandVerb::status},
        {WorkerCommand::pause(other), IngestCommandVerb::pause},
        {WorkerCommand::resume(other), IngestCommandVerb::resume},
        {WorkerCommand::retry(other), IngestCommandVerb::retry},
        {WorkerCommand::stop(other), IngestCommandVerb::stop},
        {WorkerCommand::summarize(other), IngestCommandVerb::summarize},
        {WorkerCommand::why(other), IngestCommandVerb::why},
    };
    for (const auto& [command, verb] : cases) {
        recorded.sent.clear();
        QCoro::waitFor(recorded.handle->handle(command));
        ASSERT_EQ(recorded.sent.size(), 1);
        EXPECT_EQ(recorded.sent[0], (IngestServerFrame{IngestServerFrame::Command{recorded.id, verb}}));
    }
    // A stop command is a frame only; the session stays.
    EXPECT_EQ(recorded.detaches, 0);
}

TEST(ExternalWorkerHandle, EachOperationIsOneFrameOrOneChannelCall)
{
    RecordedHandle recorded;
    const auto& handle = *recorded.handle;
    EXPECT_EQ(handle.provider(), AgentProvider::external);
    EXPECT_EQ(QCoro::waitFor(ExternalWorkerHandle::discover()), std::nullopt);
    EXPECT_EQ(handle.manifest(), testManifest());

    QCoro::waitFor(recorded.handle->start(Worker{}, u"/tmp"_s));
    EXPECT_TRUE(recorded.sent.isEmpty());

    QCoro::waitFor(recorded.handle->send(u"first"_s));
    QCoro::waitFor(recorded.handle->sendPrompt(u"second"_s));
    recorded.handle->publishWorkspace(u"https://git.example/r.git"_s, u"main"_s, u"Work so far"_s);
    recorded.handle->swapRuntime(u"codex"_s, {{u"K"_s, u"v"_s}}, {{u"BRIEF.md"_s, u"# Brief"_s}}, u"Carry on"_s, true);
    const QList<IngestServerFrame> expected = {
        {IngestServerFrame::Prompt{recorded.id, u"first"_s}},
        {IngestServerFrame::Prompt{recorded.id, u"second"_s}},
        {IngestServerFrame::PublishWorkspace{recorded.id, u"https://git.example/r.git"_s, u"main"_s, u"Work so far"_s}},
        {IngestServerFrame::SwapRuntime{recorded.id, u"codex"_s, {{u"K"_s, u"v"_s}}, {{u"BRIEF.md"_s, u"# Brief"_s}},
                                        u"Carry on"_s, true}},
    };
    EXPECT_EQ(recorded.sent, expected);

    ApprovalDecision decision;
    decision.requestID = QUuid::createUuid();
    QCoro::waitFor(recorded.handle->resolveApproval(decision));
    EXPECT_EQ(recorded.decisions, QList<ApprovalDecision>{decision});
    QCoro::waitFor(recorded.handle->stop());
    EXPECT_EQ(recorded.detaches, 1);

    EXPECT_EQ(QCoro::waitFor(recorded.handle->health()), RuntimeHealth::healthy);
    recorded.live = false;
    EXPECT_EQ(QCoro::waitFor(recorded.handle->health()), RuntimeHealth::offline);
}

TEST(ExternalWorkerHandle, KeepsOnlyOutputsUpToTheLimitAndGivesThemOnce)
{
    RecordedHandle recorded;
    auto& handle = *recorded.handle;
    EXPECT_EQ(handle.takePendingAutomationOutput(), std::nullopt);

    const QString limit(ExternalWorkerHandle::kMaximumOutputBytes, u'a');
    handle.setPendingAutomationOutput(limit);
    // One byte over in UTF-8 (and fewer UTF-16 units than the limit) leaves the earlier text.
    handle.setPendingAutomationOutput(QString(ExternalWorkerHandle::kMaximumOutputBytes - 1, u'b') + u"\u00e9"_s);
    handle.setPendingAutomationOutput(QString(ExternalWorkerHandle::kMaximumOutputBytes + 1, u'c'));
    EXPECT_EQ(handle.takePendingAutomationOutput(), limit);
    EXPECT_EQ(handle.takePendingAutomationOutput(), std::nullopt);

    handle.setPendingAutomationOutput(u"older"_s);
    handle.setPendingAutomationOutput(u"newer"_s);
    EXPECT_EQ(handle.takePendingAutomationOutput(), u"newer"_s);
}

using HandleOverGateway = IngestGatewayTest;

TEST_F(HandleOverGateway, StreamEndsWhenTheGatewayFinishesItAndAGoneGatewayReadsOffline)
{
    const Registration worker = registerWorker(u"box"_s);
    ASSERT_EQ(worker.reply.status, 200);
    const std::shared_ptr<ExternalWorkerHandle> handle = registered.last();
    const auto downstream = attach(worker.workerID);
    QCoro::waitFor(handle->sendPrompt(u"hello"_s));
    EXPECT_EQ(downstream->frames, (QList<IngestServerFrame>{{IngestServerFrame::Prompt{worker.workerID, u"hello"_s}}}));
    ASSERT_EQ(postFrames(worker.sessionToken,
                         frameText(IngestClientFrame::Event{worker.workerID, IngestEventBody{WorkerEventKind::idle(), {}, {}}}))
                  .status,
              200);

    // A reader waiting on the stream gets the event, then the end once the gateway goes.
    const auto readAll = [](std::shared_ptr<adapters::WorkerEventStream> stream) -> QCoro::Task<int> {
        int read = 0;
        while (co_await stream->next())
            ++read;
        co_return read;
    };
    auto reading = readAll(handle->events());
    gateway.reset();
    EXPECT_EQ(QCoro::waitFor(std::move(reading)), 1);
    EXPECT_EQ(QCoro::waitFor(handle->health()), RuntimeHealth::offline);
    // With the gateway gone every channel does nothing, and nothing fails.
    QCoro::waitFor(handle->send(u"anyone?"_s));
    QCoro::waitFor(handle->stop());
    EXPECT_EQ(downstream->frames.size(), 1);
}

} // namespace
