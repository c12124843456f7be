// OpenCode turns through the shim: the pinned opencode over its Agent Client Protocol mode
// against the scripted model server, the shim on this machine, the worker's frames through a
// real ingest gateway. Every tool asks first, as on this computer.

#include "containers/agent-shim/tests/ShimFixture.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::shimtest;
using quillmar::testing::AgentProgram;
using quillmar::testing::AgentRun;
using quillmar::testing::ScriptedModelServer;

namespace {

class ShimOpenCode : public ShimOnHost {
protected:
    void SetUp() override
    {
        ShimOnHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server.start();
        tests::scriptMarkerTurn(server);
        run.emplace(AgentProgram::openCode, server);
        QProcessEnvironment environment = run->environment();
        const QProcessEnvironment own = shimEnvironment({{QStringLiteral("QUILLMAR_RUNTIME"), QStringLiteral("opencode")}});
        for (const QString& name : own.keys())
            environment.insert(name, own.value(name));
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const QString variable = QString::fromLatin1(name);
            if (run->environment().contains(variable))
                environment.insert(variable, run->environment().value(variable));
        }
        environment.insert(QStringLiteral("PATH"), QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::openCode)).path()
                                                       + QStringLiteral(":/usr/bin:/bin"));
        startShim(environment);
        handle = awaitRegistration();
        ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
        EXPECT_EQ(handle->manifest().provider, AgentProvider::openCode);
    }

    ApprovalRequest promptUpToApproval()
    {
        QCoro::waitFor(handle->sendPrompt(QStringLiteral("Make the marker file")));
        EXPECT_TRUE(tests::waitUntil([&] { return !approvals.isEmpty(); }, 90000))
            << kindNames().toStdString() << shimErrors().toStdString();
        return approvals.value(0);
    }

    void decide(const ApprovalRequest& request, ApprovalDecision::Verdict verdict)
    {
        ApprovalDecision decision;
        decision.requestID = request.id;
        decision.verdict = verdict;
        decision.decidedAt = Date::fromUnixSeconds(1'700'000'000);
        QCoro::waitFor(handle->resolveApproval(decision));
    }

    [[nodiscard]] bool markerExists() const { return QFileInfo::exists(QDir(workFolder()).filePath(QStringLiteral("marker.txt"))); }

    ScriptedModelServer server;
    std::optional<AgentRun> run;
    std::shared_ptr<ingest::ExternalWorkerHandle> handle;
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

} // namespace
