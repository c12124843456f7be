// The real claude program attached through the hub, against the scripted model server: its
// events reach the audit chain, its chat the worker's chat, its permission requests the
// approval intake with the adapter that raised them.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "AttachFixture.h"

#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

QString chatText(const ChatMessage& message)
{
    if (const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value))
        return text->text;
    return {};
}

class ClaudeAttachTest : public ::testing::Test, protected AttachFixture {
protected:
    void SetUp() override
    {
        server.start();
        run.emplace(quillmar::testing::AgentProgram::claude, server);
    }

    // Attaches a claude worker in the run's work folder and puts the prompt to it.
    WorkerID attachAndSend(const QString& prompt)
    {
        EXPECT_TRUE(startHub());
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        const auto adapter = claude::ClaudeCodeAdapter::create(
            quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude), SystemClock::shared(), settings);
        adapter->setExtraEnvironment(quillmar::tests::environmentMap(run->environment()));
        workFolder = run->workFolder();
        const std::optional<WorkerID> id = launch(adapter, {.name = QStringLiteral("Writer"), .folder = workFolder});
        EXPECT_TRUE(id);
        if (!id)
            return {};
        const std::shared_ptr<IAgentAdapter> attached = hub->fleet().adapters().value(*id).adapter;
        runWithin(attached->send(prompt), std::chrono::seconds(30));
        return *id;
    }

    bool turnEnded(const WorkerID& worker)
    {
        return waitUntil([&] { return storedKinds(worker).contains(QStringLiteral("finishedTask")); }, 60000);
    }

    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> run;
    QString workFolder;
};

TEST_F(ClaudeAttachTest, aTextTurnIsRecordedInTheChainAndItsChatReachesTheWorkersChat)
{
    server.addRule(quillmar::tests::textRule(QStringLiteral("Say hello"), QStringLiteral("Hello from the scripted model.")));
    const WorkerID worker = attachAndSend(QStringLiteral("Say hello"));

    ASSERT_TRUE(turnEnded(worker)) << storedKinds(worker).join(u' ').toStdString();
    const QStringList kinds = storedKinds(worker);
    EXPECT_EQ(kinds.first(), QStringLiteral("startedTask"));
    EXPECT_TRUE(runWithin(hub->stores().store()->verifyChain()).isIntact());
    EXPECT_TRUE(waitUntil([&] {
        for (const ChatMessage& message : std::as_const(messaging->recorded)) {
            if (chatText(message) == u"Hello from the scripted model.")
                return true;
        }
        return false;
    }));
    EXPECT_EQ(hub->fleet().adapters().value(worker).lifecycle, RuntimeLifecycle::running);
}

TEST_F(ClaudeAttachTest, aShellRequestReachesTheIntakeWithTheWholeCommand)
{
    auto recording = std::make_shared<RecordingApprovalIntake>(calls);
    intake = recording;
    quillmar::tests::scriptMarkerTurn(server);
    attachAndSend(QStringLiteral("Make the marker file"));

    ASSERT_TRUE(waitUntil([&] { return !recording->requests.isEmpty(); }, 60000));
    EXPECT_TRUE(calls->contains(QStringLiteral("handleAdapterApproval Claude Code")));
    EXPECT_EQ(recording->inputs.value(0), adapters::PolicyInput::command(QStringLiteral("touch marker.txt")));
    EXPECT_FALSE(QFileInfo::exists(workFolder + u"/marker.txt"));
}

TEST_F(ClaudeAttachTest, anAskedRequestWaitsForTheUserAndARefusalKeepsTheToolFromRunning)
{
    quillmar::tests::scriptMarkerTurn(server);
    const WorkerID worker = attachAndSend(QStringLiteral("Make the marker file"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return hub->approvals().pendingApprovals().size() == 1; }, 30000));
    const QUuid asked = hub->approvals().pendingApprovals().constFirst().id;
    quillmar::tests::runWithin(hub->approvals().decideApproval(asked, false));
    ASSERT_TRUE(turnEnded(worker)) << storedKinds(worker).join(u' ').toStdString();
    EXPECT_TRUE(storedKinds(worker).contains(QStringLiteral("needsApproval")));
    EXPECT_FALSE(QFileInfo::exists(workFolder + u"/marker.txt"));

}

} // namespace
} // namespace quillmar::runtime::tests
