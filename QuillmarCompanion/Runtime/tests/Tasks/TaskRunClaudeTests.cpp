// A case's task run on a real claude worker against the scripted model server: the run hands
// the task's prompt to the worker the case holds, and the model gets it as its next prompt.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::runtime::tests {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

using TaskRunClaudeTest = ScriptedClaudeTest<OwnConversationsBase>;

TEST_F(TaskRunClaudeTest, aCaseTaskReachesTheModelThroughItsWorker)
{
    server.addRule(quillmar::tests::textRule(u"Tidy the release notes"_s, u"Tidied."_s));
    server.addRule(quillmar::tests::textRule(u"Say hello"_s, u"Hello."_s));
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    runWithin(starts().startWorkerInFolder(QString(), QString(), AgentProvider::claudeCode, tree, std::nullopt, {},
                                           std::nullopt, u"Say hello"_s),
              kStartLimit);
    ASSERT_EQ(hub->directory().workers().size(), 1) << statusLine().value_or(QString()).toStdString();
    const WorkerID worker = hub->directory().workers().first().id;
    ASSERT_TRUE(waitUntil([&] { return modelUserTexts(server).join(u'\n').contains(u"Say hello"_s); }, 90000));

    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    ASSERT_TRUE(manager);
    const WorkSessionID session = WorkSessionID::random();
    manager->sessionOrCreate(session, u"Release"_s, DeviceID::random(), std::nullopt, {worker}, clock.now());
    const WorkTaskID task = WorkTaskID::random();
    ASSERT_TRUE(manager->createTask(task, session, std::nullopt, u"Tidy the release notes"_s, std::nullopt, {},
                                    JobExecutor::agent(), WorkTaskStatus::draft, std::nullopt, std::nullopt,
                                    std::nullopt, clock.now()));
    runWithin(hub->capabilityHost()->runTask(task, session, clock.now()), 30s);

    // Handed over at once, or queued behind the greeting's turn and delivered when it ends.
    ASSERT_TRUE(waitUntil(
        [&] { return modelUserTexts(server).join(u'\n').contains(u"Tidy the release notes"_s); }, 90000))
        << modelUserTexts(server).join(u"\n---\n").toStdString();
    const WorkTask ran = *manager->task(task);
    EXPECT_NE(ran.status, WorkTaskStatus::waiting) << ran.error.value_or(QString()).toStdString();
    ASSERT_TRUE(executionSummary(ran));
    EXPECT_EQ(executionSummary(ran)->fallbackReason, std::nullopt);
}

} // namespace
} // namespace quillmar::runtime::tests
