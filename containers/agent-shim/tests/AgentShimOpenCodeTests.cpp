// OpenCode turns through the shim: the pinned opencode over its Agent Client Protocol mode
// against the scripted model server, the shim on this machine, the worker's frames through a
// real ingest gateway. Every tool asks first, as on this computer.

#include "containers/agent-shim/tests/ShimAgentTurn.h"

#include <QDir>
#include <QFile>

using namespace quillmar;
using namespace quillmar::shimtest;
using namespace Qt::StringLiterals;

namespace {

class ShimOpenCode : public ShimAgentTurn {
protected:
    void SetUp() override
    {
        ShimAgentTurn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server.start();
        tests::scriptMarkerTurn(server);
        startAgent(quillmar::testing::AgentProgram::openCode, QStringLiteral("opencode"),
                   {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"});
        if (HasFatalFailure())
            return;
        EXPECT_EQ(handle->manifest().provider, AgentProvider::openCode);
    }
};

// The shell call waits for the decision: approved it runs, refused it leaves nothing.
TEST_F(ShimOpenCode, AToolCallWaitsForItsDecision)
{
    const ApprovalRequest request = promptUpToApproval();
    ASSERT_FALSE(request.id.isNull()) << kindNames().toStdString() << shimErrors().toStdString();
    EXPECT_FALSE(markerExists());
    decide(request, ApprovalDecision::Verdict::approve);
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 90000)) << kindNames().toStdString() << shimErrors().toStdString();
    EXPECT_TRUE(markerExists());
    EXPECT_TRUE(all<WorkerEventKind::FinishedTask>().front().success) << kindNames().toStdString();
}

TEST_F(ShimOpenCode, ARefusedToolLeavesNoFile)
{
    const ApprovalRequest request = promptUpToApproval();
    ASSERT_FALSE(request.id.isNull()) << kindNames().toStdString() << shimErrors().toStdString();
    decide(request, ApprovalDecision::Verdict::reject);
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 90000)) << kindNames().toStdString() << shimErrors().toStdString();
    EXPECT_FALSE(markerExists());
}

// A tree whose rules OpenCode cannot read starts no agent: the turn fails with the reason,
// nothing reaches the model server and nothing runs.
TEST_F(ShimOpenCode, ATreeWhoseRulesCannotBeReadStartsNoAgent)
{
    QFile rules(QDir(workFolder()).filePath(QStringLiteral("opencode.json")));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write(R"({"permission":{"bash":"allow")");
    rules.close();
    prompt(QStringLiteral("Make the marker file"));
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 90000)) << kindNames().toStdString() << shimErrors().toStdString();
    const WorkerEventKind::FinishedTask end = all<WorkerEventKind::FinishedTask>().front();
    EXPECT_FALSE(end.success);
    EXPECT_TRUE(end.summary.value_or(QString()).startsWith(
        u"OpenCode was not started: its rules could not be read (\"opencode debug config\" ended with status 1: Error: "
        u"Config file at "_s))
        << end.summary.value_or(QString()).toStdString();
    ASSERT_FALSE(all<WorkerEventKind::Error>().isEmpty());
    EXPECT_EQ(all<WorkerEventKind::Error>().front().message, end.summary.value_or(QString()));
    EXPECT_TRUE(approvals.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(markerExists());
}

} // namespace
