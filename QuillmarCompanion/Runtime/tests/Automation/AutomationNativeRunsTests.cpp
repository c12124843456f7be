// Native automation runs through a started runtime: two runs of one job at once, each the real
// claude against the scripted model server, in folders, tag flags and tag entries of their own.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationRunDispatch.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Hub/AutomationRunPorts.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

// A pack gate that lets every run through.
class OpenPackGate final : public IAutomationPackGate {
public:
    QCoro::Task<void> requireHealthyPack(Automation) override { co_return; }
};

class NativeAutomationRunsTest : public ScriptedClaudeTest<NativeStartsTest> {
protected:
    // Builds the dispatch by hand and binds its ports to the running hub's services. Call it after
    // startHub() has succeeded, since hub is read here.
    std::unique_ptr<AutomationRunDispatch> dispatchOverHub()
    {
        auto dispatch = std::make_unique<AutomationRunDispatch>(AutomationRunDispatch::Deps{
            .basics = ServiceBasics{clock, *defaults},
            .service = &hub->automation(),
            .stagingRoot = folder.filePath(QStringLiteral("staging")),
        });
        dispatch->ports().fleet.bind(hub->fleet());
        dispatch->ports().stores.bind(hub->stores());
        dispatch->ports().status.bind(hub->status());
        // This port wraps the hub's own launch and native start services, so what a run leaves
        // behind can be read back from hub->gateways() and hub->directory().
        dispatch->ports().native.bind(std::make_shared<NativeStartsForAutomations>(hub->launch(), hub->nativeStarts()));
        dispatch->ports().packGate.bind(std::make_shared<OpenPackGate>());
        return dispatch;
    }
};

TEST_F(NativeAutomationRunsTest, TwoRunsOfOneJobAtOnceKeepTheirFoldersAndTagsApart)
{
    // Each rule pairs words from one run's prompt with a reply of its own, which lets the end of
    // the test tell the two conversations apart.
    server.addRule(quillmar::tests::textRule(QStringLiteral("First run"), QStringLiteral("First done.")));
    server.addRule(quillmar::tests::textRule(QStringLiteral("Second run"), QStringLiteral("Second done.")));
    const QString base = folder.filePath(QStringLiteral("native"));
    // Both runs' folders are looked for under this base further down.
    defaults->setString(QStringLiteral("QuillmarNativeWorkspaceBase"), base);
    ASSERT_TRUE(startHub());
    const std::unique_ptr<AutomationRunDispatch> dispatch = dispatchOverHub();

    Automation automation;
    automation.id = QStringLiteral("auto-1");
    automation.action.jobName = QStringLiteral("Inbox sweep");
    automation.action.recipe.runtime = QStringLiteral("claude-code");
    // A QCoro::Task starts running when it is created, not when it is awaited. Creating both tasks
    // before waiting for either is what makes the two runs overlap; awaiting the first here would
    // turn the test into two runs in a row.
    QCoro::Task<WorkerID> first =
        dispatch->spawnAutomationJob(automation, AutomationEvent{}, QStringLiteral("RUN-A"),
                                     QStringLiteral("First run, please."), automationkit::SelectedRuntime::mac());
    QCoro::Task<WorkerID> second =
        dispatch->spawnAutomationJob(automation, AutomationEvent{}, QStringLiteral("RUN-B"),
                                     QStringLiteral("Second run, please."), automationkit::SelectedRuntime::mac());
    const WorkerID a = runWithin(std::move(first), kStartLimit);
    const WorkerID b = runWithin(std::move(second), kStartLimit);
    // With equal IDs the loop below would look at one worker twice, so the test stops here.
    ASSERT_NE(a, b);

    // canonicalFilePath() resolves symbolic links and gives an empty string for a path that
    // doesn't exist, so the two assertions after it also prove that the folders were made. "Inbox
    // sweep" becomes inbox-sweep, with one subfolder for each run ID.
    const QString folderA = QFileInfo(base + u"/inbox-sweep/RUN-A").canonicalFilePath();
    const QString folderB = QFileInfo(base + u"/inbox-sweep/RUN-B").canonicalFilePath();
    ASSERT_FALSE(folderA.isEmpty());
    ASSERT_FALSE(folderB.isEmpty());
    // The whole map is compared, so a stray third entry fails as surely as a swapped pair.
    EXPECT_EQ(hub->gateways().tagLaunchedWorkers(), (GatewayService::WorkersByFolder{{folderA, a}, {folderB, b}}));
    EXPECT_EQ(quillmar::tests::readFile(NativeStarts::tagFlagURL(folderA)), (folderA + u'\n').toUtf8());
    EXPECT_EQ(quillmar::tests::readFile(NativeStarts::tagFlagURL(folderB)), (folderB + u'\n').toUtf8());

    // Each worker is the run's, and answers its own task.
    for (const auto& [id, runID] : {std::pair{a, QStringLiteral("RUN-A")}, std::pair{b, QStringLiteral("RUN-B")}}) {
        // Stays empty when the directory doesn't list the ID; the assertion after the loop then
        // ends the test before the value is read.
        std::optional<Worker> worker;
        for (const Worker& listed : hub->directory().workers()) {
            if (listed.id == id)
                worker = listed;
        }
        ASSERT_TRUE(worker);
        EXPECT_TRUE(worker->name.startsWith(u"Inbox sweep")) << worker->name.toStdString();
        EXPECT_EQ(worker->role, u"Automation");
        // A worker without metadata yields an empty run ID here, which fails the comparison
        // instead of reading an empty optional.
        EXPECT_EQ(worker->metadata.value_or(StringMap{}).value(QStringLiteral("runID")), runID);
        EXPECT_TRUE(turnEnded(id)) << storedKinds(id).join(u' ').toStdString();
    }
    EXPECT_TRUE(chatArrived(QStringLiteral("First done.")));
    EXPECT_TRUE(chatArrived(QStringLiteral("Second done.")));
}

} // namespace
} // namespace quillmar::runtime::tests
