// Every runtime the shim drives besides claude, through the shim on this machine: the pinned
// program of each against the scripted model server, the worker's frames through a real ingest
// gateway. A turn with a tool call reaches the approval path and, approved, leaves its file;
// pi runs its tools unasked and answers in one message.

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

// One row of the table at the end of the file. The runtime text is used twice: as QUILLMAR_RUNTIME
// for the shim and as the test's name suffix.
struct RuntimeCase {
    const char* runtime;
    AgentProgram program;
    AgentProvider provider;
    // The agent asks before its tool runs.
    bool approves;
};

// GoogleTest finds this by argument lookup and prints the runtime's name instead of the struct's
// raw bytes.
void PrintTo(const RuntimeCase& runtimeCase, std::ostream* out)
{
    *out << runtimeCase.runtime;
}

class ShimRuntime : public ShimOnHost, public ::testing::WithParamInterface<RuntimeCase> {
protected:
    void SetUp() override
    {
        ShimOnHost::SetUp();
        // A skip or fatal failure inside the base SetUp() only returns from that function, so it
        // has to be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(quillmar::testing::agentProgramPath(GetParam().program)).isExecutable())
            GTEST_SKIP() << "the pinned agent programs are not installed (scripts/install-deps)";
        server.start();
        tests::scriptMarkerTurn(server);
        // Set before the shim starts, so that no early message is missed. Messages whose body is
        // not text are ignored.
        gateway->setOnChat([this](const ChatMessage& message, std::shared_ptr<ingest::ExternalWorkerHandle>) {
            if (const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value))
                chatTexts.append(text->text);
        });

        // The agent's own environment is the base and the shim's variables are laid over it,
        // winning where both set a name. The changes after the loop must stay after it, or the
        // shim's values would overwrite them.
        run.emplace(GetParam().program, server);
        QProcessEnvironment environment = run->environment();
        const QProcessEnvironment own =
            shimEnvironment({{QStringLiteral("QUILLMAR_RUNTIME"), QString::fromLatin1(GetParam().runtime)}});
        for (const QString& name : own.keys())
            environment.insert(name, own.value(name));
        environment.remove(QStringLiteral("CI"));
        // HOME goes back to the agent run's folder whatever the shim's variables said. PATH then
        // puts the pinned program's folder first, so its copy is found before one in /usr/bin.
        environment.insert(QStringLiteral("HOME"), run->environment().value(QStringLiteral("HOME")));
        environment.insert(QStringLiteral("PATH"), QFileInfo(quillmar::testing::agentProgramPath(GetParam().program)).path()
                                                       + QStringLiteral(":/usr/bin:/bin"));
        if (GetParam().program == AgentProgram::gemini)
            environment.insert(QStringLiteral("GEMINI_MODEL"), AgentRun::modelFor(AgentProgram::gemini));
        startShim(environment);
        // Registration comes first because the handle is what prompts and decisions go through.
        // Waiting for Idle then keeps a test from prompting a worker that is not ready.
        handle = awaitRegistration();
        ASSERT_NE(handle, nullptr) << shimErrors().toStdString();
        EXPECT_EQ(handle->manifest().provider, GetParam().provider);
        ASSERT_TRUE(waitFor<WorkerEventKind::Idle>()) << kindNames().toStdString();
    }

    // The request's id ties the verdict to the waiting tool call. The call blocks until the
    // gateway's handle has dealt with the decision.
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
    // Optional because it is built from the server, which SetUp() starts first. Being declared
    // after the server, it is also destroyed before it.
    std::optional<AgentRun> run;
    std::shared_ptr<ingest::ExternalWorkerHandle> handle;
    QStringList chatTexts;
};

TEST_P(ShimRuntime, AToolCallOfATurnGoesThroughTheApprovalPath)
{
    QCoro::waitFor(handle->sendPrompt(QStringLiteral("Make the marker file")));
    if (GetParam().approves) {
        // The wait also ends when the shim exits, so a crash fails at the next check at once
        // instead of after 90 seconds.
        ASSERT_TRUE(tests::waitUntil([&] { return !approvals.isEmpty() || shim.state() == QProcess::NotRunning; }, 90000))
            << kindNames().toStdString() << shimErrors().toStdString();
        ASSERT_FALSE(approvals.isEmpty()) << kindNames().toStdString() << shimErrors().toStdString();
        // No marker file yet means the tool has not run ahead of the decision. For pi this whole
        // block is skipped and the turn simply runs to its end.
        EXPECT_FALSE(markerExists());
        decide(approvals.front(), ApprovalDecision::Verdict::approve);
    }
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 90000)) << kindNames().toStdString() << shimErrors().toStdString();
    EXPECT_TRUE(all<WorkerEventKind::FinishedTask>().front().success) << kindNames().toStdString() << shimErrors().toStdString();
    EXPECT_TRUE(markerExists()) << kindNames().toStdString() << shimErrors().toStdString();
    // The chat text may arrive after the turn's end, so it gets a further 5 seconds.
    EXPECT_TRUE(tests::waitUntil([&] { return !chatTexts.isEmpty(); }, 5000)) << kindNames().toStdString();
    // value(0) gives a default event when no task was started, so that case fails the comparison
    // instead of reading past the list.
    EXPECT_EQ(all<WorkerEventKind::StartedTask>().value(0).title, QStringLiteral("Make the marker file"));
}

// The name function yields tests ending in /codex, /gemini, /acp and /pi. A new row needs a
// runtime text that is unique and made of letters, digits or underscores, as GoogleTest demands of
// parameter names.
INSTANTIATE_TEST_SUITE_P(Runtimes, ShimRuntime,
                         ::testing::Values(RuntimeCase{"codex", AgentProgram::codex, AgentProvider::codexCLI, true},
                                           RuntimeCase{"gemini", AgentProgram::gemini, AgentProvider::geminiCLI, true},
                                           RuntimeCase{"acp", AgentProgram::claudeAgentAcp, AgentProvider::acp, true},
                                           RuntimeCase{"pi", AgentProgram::pi, AgentProvider::pi, false}),
                         [](const auto& info) { return std::string(info.param.runtime); });

} // namespace
