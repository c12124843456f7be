#pragma once
// A pinned agent program driven by the shim on this machine against the scripted model server:
// the agent's own environment (its configuration pointing at the server) with the shim's laid
// over it, the registered worker's handle, and the marker-file turn's prompt and decision.

#include "containers/agent-shim/tests/ShimFixture.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include <QFileInfo>

#include <initializer_list>
#include <optional>

namespace quillmar::shimtest {

class ShimAgentTurn : public ShimOnHost {
protected:
    // Starts the shim driving `program` as `runtime`, with the agent run's variables named in
    // `agentOwn` kept over the shim's, and waits for its registration.
    void startAgent(testing::AgentProgram program, const QString& runtime, std::initializer_list<const char*> agentOwn)
    {
        run.emplace(program, server);
        QProcessEnvironment environment = run->environment();
        const QProcessEnvironment own = shimEnvironment({{QStringLiteral("QUILLMAR_RUNTIME"), runtime}});
        for (const QString& name : own.keys())
            environment.insert(name, own.value(name));
        for (const char* name : agentOwn) {
            const QString variable = QString::fromLatin1(name);
            if (run->environment().contains(variable))
                environment.insert(variable, run->environment().value(variable));
        }
        environment.insert(QStringLiteral("PATH"), QFileInfo(testing::agentProgramPath(program)).path()
                                                       + QStringLiteral(":/usr/bin:/bin"));
        adjustEnvironment(environment);
        startShim(environment);
        handle = awaitRegistration();
        ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
    }

    virtual void adjustEnvironment(QProcessEnvironment&) {}

    void prompt(const QString& text) { QCoro::waitFor(handle->sendPrompt(text)); }

    // The marker-file turn, up to the approval its shell call asks.
    ApprovalRequest promptUpToApproval()
    {
        prompt(QStringLiteral("Make the marker file"));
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

    testing::ScriptedModelServer server;
    std::optional<testing::AgentRun> run;
    std::shared_ptr<ingest::ExternalWorkerHandle> handle;
};

} // namespace quillmar::shimtest
