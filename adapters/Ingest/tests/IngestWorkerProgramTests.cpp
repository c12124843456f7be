// The test worker program as a real child process, once over each transport.

#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "adapters/Ingest/tests/IngestGatewayFixture.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::ingest::fixture;

namespace {

// The parameter is the transport word, handed to the worker unchanged as its third argument.
class IngestWorkerProgram : public IngestGatewayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IngestWorkerProgram, ScriptRunsWholeAndTheHandleSeesItsFrames)
{
    // The approval is decided through the handle, then the prompt is sent, as the runtime would.
    gateway->setOnApprovalRequest([this](const ApprovalRequest& request, std::shared_ptr<ExternalWorkerHandle> handle) {
        approvals.append(request);
        // Deferred to the next turn of the event loop, so the gateway's callback has returned
        // before the decision is made. The captured handle keeps the worker's handle alive until
        // then.
        QTimer::singleShot(0, [handle, id = request.id] {
            ApprovalDecision decision;
            decision.requestID = id;
            decision.verdict = ApprovalDecision::Verdict::approve;
            decision.decidedAt = Date::fromUnixSeconds(1'700'000'100);
            auto resolved = handle->resolveApproval(decision);
            auto prompted = handle->sendPrompt(QStringLiteral("carry on"));
        });
    });
    // The wait runs this process's event loop, which the gateway needs in order to serve the
    // child.
    const process::CommandResult result = QCoro::waitFor(process::CommandRunner::live().run(
        QStringLiteral(QUILLMAR_INGEST_WORKER),
        {QString::number(port), kGatewayToken, QString::fromUtf8(GetParam()), QStringLiteral("box"),
         QStringLiteral("event,event,event,approval,await:decision,await:prompt,detach")},
        30));

    // The transcript fixes the order as well: the decision has to reach the worker before the
    // prompt.
    EXPECT_EQ(result.stdout, QStringLiteral("registered\nsent event\nsent event\nsent event\nsent requestApproval\n"
                                            "received decision approve\nreceived prompt carry on\nsent detach\n"))
        << result.stderr.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_EQ(registered.size(), 1);
    const auto handle = registered.front();
    // Drained only after the events have finished, so that none is still to come when they are
    // counted.
    ASSERT_TRUE(quillmar::testing::waitUntil([&] { return handle->events()->isFinished(); }));
    const QList<WorkerEvent> events = drain(*handle->events());
    // Seven steps give four events: three idle ones and the approval. The two awaits and the
    // detach add none.
    ASSERT_EQ(events.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(events[i].kind, WorkerEventKind::idle());
    EXPECT_EQ(events[3].kind, WorkerEventKind::needsApproval(approvals.front().id));
    EXPECT_FALSE(gateway->isLive(handle->workerID()));
}

// Each transport has to produce the same transcript and the same events.
INSTANTIATE_TEST_SUITE_P(Transports, IngestWorkerProgram, ::testing::Values("stream", "ws"));

} // namespace
