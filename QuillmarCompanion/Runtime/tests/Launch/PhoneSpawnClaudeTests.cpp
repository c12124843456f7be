// A phone's worker through the runtime's inbound handling, with the real claude against the
// scripted model server: a "_session.json" asking for this Mac starts it natively with the
// files sent ahead and its placement filed into its case; without it the sandboxed road,
// not available here, is reported once as a failed task.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"
#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"
#include "support/RecordingScreenTool.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

class PhoneSpawnTest : public ::testing::Test, protected NativeStartsFixture {
protected:
    PhoneSpawnTest()
    {
        adjustEnvironment = [inner = adjustEnvironment](Environment& environment) {
            inner(environment);
            environment.startup.owners.screenTool = std::make_shared<RecordingScreenTool>();
            // A registering worker is filed into its case by the launch notes' owner.
            environment.sessionFiling = nullptr;
        };
    }

    void deliver(Payload payload)
    {
        const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
        runWithin(hub->handleInbound(std::move(payload), phone, noReply), kStartLimit);
    }

    static Payload spawnRequest()
    {
        WorkerRecipe recipe;
        recipe.runtime = QStringLiteral("claude-code");
        recipe.role = QStringLiteral("Engineer");
        return Payload::SpawnWorkerCase{.recipe = recipe,
                                        .name = QStringLiteral("Scribe"),
                                        .credentials = std::nullopt,
                                        .mcpServers = {},
                                        .skills = {},
                                        .solutionID = std::nullopt,
                                        .prompt = QStringLiteral("Read the notes"),
                                        .knowledgeBaseIDs = std::nullopt};
    }

    // The failed-task reports stored so far.
    QStringList failureSummaries()
    {
        QStringList summaries;
        for (const WorkerEvent& event : runWithin(hub->stores().store()->recentEvents(50))) {
            const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event.kind.value);
            if (finished && !finished->success)
                summaries.append(finished->summary.value_or(QString()));
        }
        return summaries;
    }

    const DeviceID phone = DeviceID::random();
};

using PhoneSpawnClaudeTest = ScriptedClaudeTest<PhoneSpawnTest>;

TEST_F(PhoneSpawnClaudeTest, aMacHintStartsClaudeNativelyWithItsFileAndFilesItsPlacement)
{
    server.addRule(quillmar::tests::textRule(QStringLiteral("Read the notes"), QStringLiteral("Read.")));
    ASSERT_TRUE(startHub());
    deliver(Payload::SpawnAttachmentCase{QStringLiteral("Scribe"),
                                         SpawnAttachment{QStringLiteral("_session.json"), R"({"runtime":"mac"})"}});
    deliver(Payload::SpawnAttachmentCase{QStringLiteral("Scribe"),
                                         SpawnAttachment{QStringLiteral("notes.txt"), "the notes"}});
    deliver(spawnRequest());

    const QString folder = QDir::homePath() + u"/Quillmar/Scribe";
    EXPECT_EQ(quillmar::tests::readFile(folder + u"/inbox/notes.txt"), "the notes")
        << statusLine().value_or(QString()).toStdString();
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Worker> listed = listedWorker(QStringLiteral("Scribe"));
        return listed && listed->sessionID();
    }, 60000)) << statusLine().value_or(QString()).toStdString();
    const Worker worker = *listedWorker(QStringLiteral("Scribe"));
    EXPECT_EQ(worker.provider, AgentProvider::claudeCode);

    const std::shared_ptr<sessions::SessionManager> sessions = hub->stores().sessions();
    const std::optional<ExecutionSummary> filed = executionSummary(*sessions->session(*worker.sessionID()));
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->runtime, RuntimePreference::mac());
    EXPECT_EQ(filed->statedRuntime, RuntimePreference::mac());
    EXPECT_EQ(filed->fallbackReason, std::nullopt);
    EXPECT_EQ(filed->workspaceSource, WorkspaceSource::nativeFolder);
    EXPECT_TRUE(filed->launchLatency.has_value());
    EXPECT_TRUE(hub->launch().pendingExecutionByName().isEmpty());
    ASSERT_TRUE(turnEnded(worker.id)) << storedKinds(worker.id).join(u' ').toStdString();
    EXPECT_TRUE(failureSummaries().isEmpty());
}

TEST_F(PhoneSpawnClaudeTest, withoutTheHintTheSandboxedRoadIsTakenAndItsFailureReportedOnce)
{
    ASSERT_TRUE(startHub());
    // A computer with no container engine, whatever this one has installed.
    hub->sandbox().setContainerEngine(std::nullopt);
    hub->sandbox().setDockerEngine(std::nullopt);
    deliver(spawnRequest());

    ASSERT_TRUE(waitUntil([&] { return !failureSummaries().isEmpty(); }, 60000));
    EXPECT_EQ(failureSummaries(),
              QStringList{u"Couldn\u2019t launch \u201cScribe\u201d. " + sandboxspawn::kNoAppleContainer.toString()});
    EXPECT_FALSE(listedWorker(QStringLiteral("Scribe")).has_value());
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + u"/Quillmar/Scribe"));
    EXPECT_TRUE(server.requests("/v1/messages").isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
