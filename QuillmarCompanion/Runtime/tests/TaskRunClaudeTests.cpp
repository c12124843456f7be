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

// Answers the start-up probe at once with no readiness, so these runs do not depend on a screen
// tool being installed.
class NoScreenToolProbe final : public IStartupScreenTool {
public:
    QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> probeScreenTool() override { co_return std::nullopt; }
};

// Narrows the shared fixture's environment for these runs; ScriptedClaudeTest then wraps this
// class, so the changes are set up before a test body starts the hub.
class TaskRunBase : public ::testing::Test, protected NativeStartsFixture {
protected:
    TaskRunBase()
    {
        // The capture copies the function set so far before the assignment replaces it; calling
        // the member by name instead would recurse without end. The inner one runs first, so the
        // two settings below override whatever it chose.
        adjustEnvironment = [inner = adjustEnvironment](Environment& environment) {
            inner(environment);
            environment.startup.owners.screenTool = std::make_shared<NoScreenToolProbe>();
            environment.workerMessaging = nullptr;
        };
    }
};

using TaskRunClaudeTest = ScriptedClaudeTest<TaskRunBase>;

// Every user text block the model was sent, in order.
QStringList taskRunModelTexts(const quillmar::testing::ScriptedModelServer& server)
{
    // A messages request carries the conversation so far, so an earlier prompt turns up again in
    // later requests. Callers should search the result for a text, not count its entries.
    QStringList texts;
    for (const quillmar::testing::RecordedRequest& request : server.requests("/v1/messages")) {
        const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(u"messages").toArray();
        for (const QJsonValue& message : messages) {
            if (message[u"role"].toString() != u"user")
                continue;
            const QJsonValue content = message[u"content"];
            // Content is either a plain string or a list of blocks. For a string toArray() is
            // empty, so the loop below adds nothing a second time.
            if (content.isString())
                texts.append(content.toString());
            for (const QJsonValue& block : content.toArray())
                if (block[u"type"].toString() == u"text")
                    texts.append(block[u"text"].toString());
        }
    }
    return texts;
}

TEST_F(TaskRunClaudeTest, aCaseTaskReachesTheModelThroughItsWorker)
{
    // Both answers are scripted before the hub starts, since the worker sends its greeting to the
    // model as soon as it runs.
    server.addRule(quillmar::tests::textRule(u"Tidy the release notes"_s, u"Tidied."_s));
    server.addRule(quillmar::tests::textRule(u"Say hello"_s, u"Hello."_s));
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    runWithin(starts().startWorkerInFolder(QString(), QString(), AgentProvider::claudeCode, tree, std::nullopt, {},
                                           std::nullopt, u"Say hello"_s),
              kStartLimit);
    ASSERT_EQ(hub->directory().workers().size(), 1) << statusLine().value_or(QString()).toStdString();
    const WorkerID worker = hub->directory().workers().first().id;
    // Waits until the greeting has reached the model, which proves the worker is up before a task
    // is given to it.
    ASSERT_TRUE(waitUntil([&] { return taskRunModelTexts(server).join(u'\n').contains(u"Say hello"_s); }, 90000));

    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    ASSERT_TRUE(manager);
    const WorkSessionID session = WorkSessionID::random();
    // Listing the worker here makes it the one the case holds, and runTask below finds it through
    // the case.
    manager->sessionOrCreate(session, u"Release"_s, DeviceID::random(), std::nullopt, {worker}, clock.now());
    const WorkTaskID task = WorkTaskID::random();
    // The task has no intent, so its name is the only text that can reach the model as the prompt.
    ASSERT_TRUE(manager->createTask(task, session, std::nullopt, u"Tidy the release notes"_s, std::nullopt, {},
                                    JobExecutor::agent(), WorkTaskStatus::draft, std::nullopt, std::nullopt,
                                    std::nullopt, clock.now()));
    runWithin(hub->capabilityHost()->runTask(task, session, clock.now()), 30s);

    // Handed over at once, or queued behind the greeting's turn and delivered when it ends.
    ASSERT_TRUE(waitUntil(
        [&] { return taskRunModelTexts(server).join(u'\n').contains(u"Tidy the release notes"_s); }, 90000))
        << taskRunModelTexts(server).join(u"\n---\n").toStdString();
    // Read again from the manager, because the run changes the held task and not a copy taken
    // earlier.
    const WorkTask ran = *manager->task(task);
    EXPECT_NE(ran.status, WorkTaskStatus::waiting) << ran.error.value_or(QString()).toStdString();
    ASSERT_TRUE(executionSummary(ran));
    // No fallback reason means the run went to the executor it was meant for.
    EXPECT_EQ(executionSummary(ran)->fallbackReason, std::nullopt);
}

} // namespace
} // namespace quillmar::runtime::tests
