// The pinned gemini program in prompt mode, with the hook installed in a folder whose name
// has a space and the gateway answering it.
#include "adapters/Gemini/GeminiHookConfig.h"
#include "adapters/Gemini/GeminiHookGateway.h"

#include "GeminiHookFolder.h"
#include "QtPrinters.h"
#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QUuid>

#include <chrono>

using namespace quillmar;
using namespace quillmar::gemini;
using namespace quillmar::tests;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

// A token of each run's own: the cases run side by side, and a gateway's port, once closed,
// can go to another case's gateway, which must not take this case's hook as its own.
const QString kAgentToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
// The model rules match on this text; a request that fits no rule gets the default "side answer".
const QString kGatedPrompt = QStringLiteral("Make the marker file");

// Approve and reject answer the hook at once; detached closes the gateway before the agent starts.
enum class Gate { approve, reject, detached };

// What one run left behind, so that the tests only have to judge it. `finished` stays false when
// the agent had to be killed.
struct Outcome {
    bool finished = false;
    QByteArray said;
    QList<ApprovalRequest> seen;
    bool made = false;
    bool restored = false;
};

// Only the tails are kept: the last 4000 bytes of each stream and 600 of each request body. The
// tests also search this text for the agent's block message, so a shorter cut could hide it.
QByteArray everything(const QProcess& process, const ScriptedModelServer& server, const QByteArray& out,
                      const QByteArray& err)
{
    QByteArray text = "exit " + QByteArray::number(process.exitCode()) + "\n--- stdout\n" + out.right(4000)
                      + "\n--- stderr\n" + err.right(4000) + "\n--- requests\n";
    for (const auto& request : server.requests())
        text += request.method + ' ' + request.target + ' ' + request.body.right(600) + '\n';
    return text;
}

Outcome runGated(Gate gate)
{
    ScriptedModelServer server;
    server.start();
    // The two rules exclude each other by whether a tool result is present. The first round has
    // none and gets the shell call; the next carries the result, allowed or blocked, and gets the
    // closing text.
    ModelRule after;
    after.userTextHolds = kGatedPrompt;
    after.toolResult = ModelRule::ToolResult::present;
    after.text = QStringLiteral("Round finished");
    server.addRule(after);
    ModelRule call;
    call.userTextHolds = kGatedPrompt;
    call.toolResult = ModelRule::ToolResult::absent;
    call.text = QStringLiteral("Making it");
    call.shellCommand = QStringLiteral("touch made.txt");
    server.addRule(call);
    server.setDefaultText(QStringLiteral("side answer"));
    const AgentRun run(AgentProgram::gemini, server);

    HookFolders folders;
    const auto before = snapshot(folders.work);
    Outcome outcome;
    // Longer than the 120 s the agent is given, so the deadline never decides a case.
    GeminiHookGateway gateway(kAgentToken, 300s);
    // Resolving from inside the handler works because the gateway already holds the request when
    // it calls it.
    gateway.setOnHookApproval([&](const ApprovalRequest& request, const std::optional<adapters::PolicyInput>&) {
        outcome.seen.append(request);
        gateway.resolve(request.id, gate == Gate::approve ? ApprovalDecision::Verdict::approve
                                                          : ApprovalDecision::Verdict::reject);
    });
    // The system picks the port, so the gateway must be listening before the hook that names the
    // port can be installed.
    const quint16 port = gateway.start();
    const auto installation =
        GeminiHookConfig::install(folders.work, port, 300, kAgentToken, folders.records, gateway.answerKey());
    // Detached only after the install, so that the script points to a port where nobody answers
    // any more.
    if (gate == Gate::detached)
        gateway.detach();

    QProcessEnvironment environment = run.environment();
    // Project hooks run only in a trusted folder; the product itself never marks one.
    environment.insert(QStringLiteral("GEMINI_CLI_TRUST_WORKSPACE"), QStringLiteral("true"));
    QProcess gemini;
    gemini.setProcessEnvironment(environment);
    gemini.setWorkingDirectory(folders.work);
    // In yolo mode the agent asks for no confirmation of its own, which leaves the hook as the one
    // gate before the command.
    gemini.start(agentProgramPath(AgentProgram::gemini),
                 {QStringLiteral("-m"), AgentRun::modelFor(AgentProgram::gemini), QStringLiteral("--approval-mode"),
                  QStringLiteral("yolo"), QStringLiteral("--output-format"), QStringLiteral("stream-json"),
                  QStringLiteral("-p"), kGatedPrompt});
    gemini.closeWriteChannel();
    // Polled instead of blocked on, since the gateway answers the hook on this same thread.
    outcome.finished = quillmar::testing::waitUntil([&] { return gemini.state() == QProcess::NotRunning; }, 120000);
    if (!outcome.finished) {
        gemini.kill();
        gemini.waitForFinished(5000);
    }
    const QByteArray out = gemini.readAllStandardOutput();
    const QByteArray err = gemini.readAllStandardError();
    outcome.said = everything(gemini, server, out, err);
    // Read before the clean-up below deletes the file.
    outcome.made = QFile::exists(folders.inWork(QStringLiteral("made.txt")));

    GeminiHookConfig::restore(installation);
    // The agent's own output is removed, so the comparison shows only what the install and restore
    // left.
    QFile::remove(folders.inWork(QStringLiteral("made.txt")));
    outcome.restored = snapshot(folders.work) == before;
    return outcome;
}

} // namespace

TEST(GeminiHookAgent, ApprovedShellCallRuns)
{
    const Outcome outcome = runGated(Gate::approve);
    ASSERT_TRUE(outcome.finished) << outcome.said.toStdString();
    // One tool call must ask exactly once. The assertion also guards first(), which must not be
    // called on an empty list.
    ASSERT_EQ(outcome.seen.size(), 1) << outcome.said.toStdString();
    EXPECT_EQ(outcome.seen.first().title, QStringLiteral("touch made.txt"));
    EXPECT_TRUE(outcome.made) << outcome.said.toStdString();
    EXPECT_TRUE(outcome.restored);
}

TEST(GeminiHookAgent, RejectedShellCallIsBlocked)
{
    const Outcome outcome = runGated(Gate::reject);
    ASSERT_TRUE(outcome.finished) << outcome.said.toStdString();
    EXPECT_EQ(outcome.seen.size(), 1);
    // The reason is the gateway's kDeniedText, carried by the script into the agent's own message.
    EXPECT_TRUE(outcome.said.contains("Tool execution blocked: Denied from Quillmar")) << outcome.said.toStdString();
    EXPECT_FALSE(outcome.made);
    EXPECT_TRUE(outcome.restored);
}

TEST(GeminiHookAgent, ADetachedGatewayBlocksTheCall)
{
    const Outcome outcome = runGated(Gate::detached);
    ASSERT_TRUE(outcome.finished) << outcome.said.toStdString();
    EXPECT_TRUE(outcome.seen.isEmpty());
    // With no gateway to give a reason, the script supplies this one and denies the call itself.
    EXPECT_TRUE(outcome.said.contains("Tool execution blocked: Quillmar unreachable")) << outcome.said.toStdString();
    EXPECT_FALSE(outcome.made);
    EXPECT_TRUE(outcome.restored);
}
