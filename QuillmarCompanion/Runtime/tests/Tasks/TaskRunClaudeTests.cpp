// A case's task run on a real claude worker against the scripted model server: the run hands
// the task's prompt to the worker the case holds, and the model gets it as its next prompt; and
// the goal that worker, started in a folder of the user's, plans through its outbox.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::runtime::tests {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A claude worker started in a git work tree, greeted, and a case that holds it.
class TaskRunClaudeTest : public ScriptedClaudeTest<OwnConversationsBase> {
protected:
    // False (with the test's failure recorded) when the worker did not start.
    bool startGreetedWorker()
    {
        server.addRule(quillmar::tests::textRule(u"Say hello"_s, u"Hello."_s));
        tree = gitWorkTree();
        if (!startHub())
            return false;
        runWithin(starts().startWorkerInFolder(QString(), QString(), AgentProvider::claudeCode, tree, std::nullopt,
                                               {}, std::nullopt, u"Say hello"_s),
                  kStartLimit);
        EXPECT_EQ(hub->directory().workers().size(), 1) << statusLine().value_or(QString()).toStdString();
        if (hub->directory().workers().size() != 1)
            return false;
        worker = hub->directory().workers().first().id;
        EXPECT_TRUE(waitUntil([&] { return modelUserTexts(server).join(u'\n').contains(u"Say hello"_s); }, 90000));
        manager = hub->stores().sessions();
        EXPECT_TRUE(manager);
        return manager != nullptr;
    }
    // A draft agent's task named `name` in a new case of the worker's.
    WorkTaskID addCaseTask(const QString& name)
    {
        manager->sessionOrCreate(session, u"Case"_s, DeviceID::random(), std::nullopt, {worker}, clock.now());
        const WorkTaskID task = WorkTaskID::random();
        EXPECT_TRUE(manager->createTask(task, session, std::nullopt, name, std::nullopt, {}, JobExecutor::agent(),
                                        WorkTaskStatus::draft, std::nullopt, std::nullopt, std::nullopt, clock.now()));
        return task;
    }

    QString tree;
    WorkerID worker;
    std::shared_ptr<sessions::SessionManager> manager;
    WorkSessionID session = WorkSessionID::random();
};

TEST_F(TaskRunClaudeTest, aCaseTaskReachesTheModelThroughItsWorker)
{
    server.addRule(quillmar::tests::textRule(u"Tidy the release notes"_s, u"Tidied."_s));
    ASSERT_TRUE(startGreetedWorker());
    const WorkTaskID task = addCaseTask(u"Tidy the release notes"_s);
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

TEST_F(TaskRunClaudeTest, aWorkerStartedInAFolderPlansAGoalThroughItsOutbox)
{
    // The planning turn is slow enough that its plan file is in place before it ends.
    quillmar::testing::ModelRule planning = quillmar::tests::textRule(u"Plan the launch party"_s, u"Planned it."_s);
    planning.fault = quillmar::testing::ModelFault::slow(160, 300ms);
    server.addRule(planning);
    ASSERT_TRUE(startGreetedWorker());
    EXPECT_EQ(hub->directory().outboxByID().value(worker), tree + u"/outbox"_s);
    // Recorded, not made: the user's folder gets the outbox when the worker writes there.
    EXPECT_FALSE(QFileInfo::exists(tree + u"/outbox"_s));

    const WorkTaskID goal = addCaseTask(u"Plan the launch party"_s);
    runWithin(hub->capabilityHost()->planTask(goal, session, clock.now()), 30s);
    ASSERT_EQ(manager->task(goal)->status, WorkTaskStatus::planning)
        << manager->task(goal)->error.value_or(QString()).toStdString();
    // What the planning prompt asks of the worker: its plan in ./outbox.
    ASSERT_TRUE(QDir(tree).mkpath(u"outbox"_s));
    QFile plan(tree + u"/outbox/quillmar-plan.json"_s);
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
    plan.write(R"({"steps": [{"name": "Book the room"}, {"name": "Send the invitations"}]})");
    plan.close();

    ASSERT_TRUE(waitUntil([&] { return manager->task(goal)->children.size() == 2; }, 90000))
        << modelUserTexts(server).join(u"\n---\n").toStdString();
    QStringList names;
    const QList<WorkTaskID> children = manager->task(goal)->children;
    for (const WorkTaskID& child : children)
        names.append(manager->task(child)->name);
    EXPECT_EQ(names, (QStringList{u"Book the room"_s, u"Send the invitations"_s}));
    EXPECT_EQ(manager->task(goal)->status, WorkTaskStatus::draft);
    EXPECT_FALSE(QFile::exists(tree + u"/outbox/quillmar-plan.json"_s));
}

} // namespace
} // namespace quillmar::runtime::tests
