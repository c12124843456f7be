// Agent turns through the shim: the pinned claude against the scripted model server, the
// shim on this machine, the worker's frames through a real ingest gateway.

#include "containers/agent-shim/tests/ShimAgentTurn.h"

#include <QThread>

using namespace quillmar;
using namespace quillmar::shimtest;

namespace {

const QString kAnswer = QStringLiteral("Hello from the scripted model.");

// Starts a scripted model server, hooks chat text into chatTexts, then launches claude through the
// shim and waits until it is idle. Each test therefore begins with a registered worker and one
// Idle event already counted.
class ShimClaude : public ShimAgentTurn {
protected:
    void SetUp() override
    {
        ShimAgentTurn::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before server or gateway is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        server.start();
        // The rules and the chat callback are set before the agent starts, so its first request
        // and message already find them.
        tests::scriptMarkerTurn(server);
        server.addRule(tests::textRule(QStringLiteral("Say hello"), kAnswer));
        gateway->setOnChat([this](const ChatMessage& message, std::shared_ptr<ingest::ExternalWorkerHandle>) {
            if (const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value))
                chatTexts.append(text->text);
        });
        startAgent(quillmar::testing::AgentProgram::claude, QStringLiteral("claude-code"), {"HOME"});
        if (HasFatalFailure())
            return;
        EXPECT_EQ(handle->manifest().provider, AgentProvider::claudeCode);
        ASSERT_TRUE(waitFor<WorkerEventKind::Idle>()) << kindNames().toStdString();
    }

    // claude draws nothing without a terminal when CI is set.
    void adjustEnvironment(QProcessEnvironment& environment) override { environment.remove(QStringLiteral("CI")); }

    QStringList chatTexts;
};

TEST_F(ShimClaude, APromptGivesItsChatAnswerAndItsEnd)
{
    prompt(QStringLiteral("Say hello"));
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 60000)) << kindNames().toStdString() << shimErrors().toStdString();
    EXPECT_TRUE(all<WorkerEventKind::FinishedTask>().front().success) << kindNames().toStdString();
    // The answer comes through the chat callback and not as a worker event, so it may land after
    // FinishedTask and is polled for.
    EXPECT_TRUE(tests::waitUntil([&] { return chatTexts.contains(kAnswer); }, 60000)) << chatTexts.join(u'|').toStdString();
    // value(0) gives a default event when the list is empty, so a missing StartedTask fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(all<WorkerEventKind::StartedTask>().value(0).title, QStringLiteral("Say hello"));
    // The second Idle is the one after this turn, because SetUp already saw the first.
    EXPECT_TRUE(waitFor<WorkerEventKind::Idle>(2));
}

TEST_F(ShimClaude, AnApprovedToolRuns)
{
    const ApprovalRequest request = promptUpToApproval();
    EXPECT_EQ(request.title, QStringLiteral("Allow Bash?"));
    EXPECT_EQ(request.detail, QStringLiteral("touch marker.txt"));
    EXPECT_FALSE(markerExists());
    decide(request, ApprovalDecision::Verdict::approve);
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 60000)) << kindNames().toStdString();
    EXPECT_TRUE(markerExists());
    ASSERT_FALSE(all<WorkerEventKind::ToolFinished>().isEmpty()) << kindNames().toStdString();
    EXPECT_TRUE(all<WorkerEventKind::ToolFinished>().last().success);
    EXPECT_EQ(all<WorkerEventKind::ToolFinished>().last().tool, QStringLiteral("Bash"));
}

// Every answer but "approve" denies the tool.
class ShimClaudeDenial : public ShimClaude, public ::testing::WithParamInterface<ApprovalDecision::Verdict> {};

TEST_P(ShimClaudeDenial, LeavesNoFile)
{
    const ApprovalRequest request = promptUpToApproval();
    decide(request, GetParam());
    // A denied tool does not abort the turn: the task still finishes, and only the last
    // ToolFinished reports failure.
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 60000)) << kindNames().toStdString();
    EXPECT_FALSE(markerExists());
    ASSERT_FALSE(all<WorkerEventKind::ToolFinished>().isEmpty()) << kindNames().toStdString();
    EXPECT_FALSE(all<WorkerEventKind::ToolFinished>().last().success);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, ShimClaudeDenial,
                         ::testing::Values(ApprovalDecision::Verdict::reject, ApprovalDecision::Verdict::later));

TEST_F(ShimClaude, ADetachWhileWaitingDeniesTheToolAndEndsTheShim)
{
    const ApprovalRequest request = promptUpToApproval();
    ASSERT_FALSE(request.id.isNull());
    QCoro::waitFor(handle->stop());
    ASSERT_TRUE(waitForExit(60000)) << shimErrors().toStdString();
    EXPECT_EQ(shim.exitCode(), 0);
    // A decision arriving now finds nobody; the tool never ran.
    decide(request, ApprovalDecision::Verdict::approve);
    // Gives a tool that was wrongly let through time to create the file; an immediate check could
    // pass too early.
    QThread::msleep(500);
    EXPECT_FALSE(markerExists());
}

} // namespace
