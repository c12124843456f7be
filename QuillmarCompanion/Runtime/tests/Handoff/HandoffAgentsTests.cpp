// The native agent switch with the real claude and codex programs against the scripted model
// server on 127.0.0.1: a claude worker switched to codex in the same folder under the same
// worker id, with the takeover brief as codex's first message and codex answering the next
// turn; the refusals of a second switch while one runs and of the agent already running; a
// forged acknowledgement line; and the revert to claude when codex cannot start.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QtPrinters.h"
#include "support/RecordingWorkerJournal.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

// The knowledge contexts the test gives its workers, the folder each one works in; every
// context opens.
std::shared_ptr<RecordingWorkerJournal> givenJournals()
{
    auto journal = std::make_shared<RecordingWorkerJournal>();
    journal->opening = RecordingWorkerJournal::Opening::accepted;
    return journal;
}

// Whether a request to the model holds the text: one of claude's ("/v1/messages"), or one of
// any other agent's.
bool requestHolds(const quillmar::testing::ScriptedModelServer& server, bool claude, const QString& text)
{
    const QList<quillmar::testing::RecordedRequest> requests = server.requests();
    return std::any_of(requests.cbegin(), requests.cend(), [&](const quillmar::testing::RecordedRequest& request) {
        const bool toClaude = request.target.startsWith("/v1/messages");
        return toClaude == claude && QString::fromUtf8(request.body).contains(text);
    });
}

bool cameUp(RuntimeLifecycle lifecycle)
{
    return lifecycle == RuntimeLifecycle::connected || lifecycle == RuntimeLifecycle::running;
}

class HandoffAgentsTest : public ::testing::Test, protected NativeStartsFixture {
protected:
    void SetUp() override
    {
        server.start();
        claudeRun.emplace(AgentProgram::claude, server);
        codexRun.emplace(AgentProgram::codex, server);
        useAgentRun(*claudeRun, AgentProgram::claude);
        useAgentRun(*codexRun, AgentProgram::codex);
        // The user's key for Codex, which the switch looks for; the scripted provider takes none.
        variables.set("OPENAI_API_KEY", u"dummy-openai"_s);
        adjustEnvironment = [this, inner = adjustEnvironment](Environment& environment) {
            inner(environment);
            environment.workerJournal = journal;
            // The programs on the test's path, found as the program finds them.
            environment.startup.owners.agents = std::make_shared<AgentProgramDiscovery>();
        };
        ASSERT_TRUE(startHub());
        sessions = hub->stores().sessions();
        ASSERT_TRUE(sessions);
        session = sessions->sessionOrCreate(WorkSessionID::random(), u"Importer"_s, DeviceID::random(), std::nullopt,
                                            {}, clock.now());
        const std::optional<WorkTask> root =
            sessions->createTask(WorkTaskID::random(), session.id, std::nullopt, u"Ship the importer"_s, std::nullopt,
                                 {}, std::nullopt, WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt,
                                 clock.now());
        ASSERT_TRUE(root);
        sessions->createTask(WorkTaskID::random(), session.id, root->id, u"Parse headers"_s, std::nullopt, {},
                             std::nullopt, WorkTaskStatus::done, std::nullopt, std::nullopt, std::nullopt, clock.now());
    }

    // A claude worker attached in its own folder.
    WorkerID startClaude()
    {
        tree = gitWorkTree();
        const WorkerID given = WorkerID::random();
        const std::optional<WorkerID> id =
            runWithin(starts().startNativeAdapter(*AgentCatalog::option(u"claude"), u"Runner"_s, u"Engineer"_s, tree,
                                                  {}, given),
                      kStartLimit);
        EXPECT_EQ(id, given) << statusLine().value_or(QString()).toStdString();
        journal->contexts.insert(given, tree);
        return given;
    }

    HandoffService& handoff() const { return hub->handoff(); }

    QCoro::Task<void> handoffTo(WorkerID worker, QString agent)
    {
        return handoff().handoffWorker(std::move(worker), std::move(agent), session.id, clock.now());
    }

    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> claudeRun;
    std::optional<quillmar::testing::AgentRun> codexRun;
    std::shared_ptr<RecordingWorkerJournal> journal = givenJournals();
    std::shared_ptr<sessions::SessionManager> sessions;
    WorkSession session;
    QString tree;
};

TEST_F(HandoffAgentsTest, aClaudeWorkerSwitchedToCodexAnswersThroughCodexInTheSameFolder)
{
    server.addRule(quillmar::tests::textRule(u"You are taking over this session from"_s, u"Taking over."_s));
    server.addRule(quillmar::tests::textRule(u"Which agent answers?"_s, u"Codex answers."_s));
    const WorkerID id = startClaude();
    const QString label = listedWorker(u"Runner"_s)->runtime;
    const QString claudeRuntime = AgentCatalog::option(u"claude")->runtime;
    RuntimeLogCapture log;

    runWithin(handoffTo(id, u" codex\n"_s), kStartLimit);

    const std::optional<Worker> worker = listedWorker(u"Runner"_s);
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->id, id);
    EXPECT_EQ(worker->runtime, u"codex"_s);
    EXPECT_EQ(worker->provider, AgentProvider::codexCLI);
    ASSERT_TRUE(attached(id)) << statusLine().value_or(QString()).toStdString();
    EXPECT_TRUE(cameUp(hub->fleet().adapters().value(id).lifecycle));
    EXPECT_TRUE(log.lines.contains(u"info handoff ack: Handoff: now running codex \u2014 natively on this computer, from "_s
                                   + claudeRuntime))
        << log.lines.join(u'\n').toStdString();
    // The brief is codex's first message, in the claude worker's folder; claude never saw it.
    ASSERT_TRUE(chatArrived(u"Taking over."_s));
    EXPECT_TRUE(requestHolds(server, false, u"You are taking over this session from "_s + label + u". You are Codex."_s));
    EXPECT_TRUE(requestHolds(server, false, u"The goal: Ship the importer"_s));
    EXPECT_TRUE(requestHolds(server, false, tree));
    EXPECT_FALSE(requestHolds(server, true, u"You are taking over"_s));
    // Codex's events are recorded under the worker's id.
    ASSERT_TRUE(waitUntil([&] { return storedKinds(id).contains(u"finishedTask"_s); }, 60000))
        << storedKinds(id).join(u' ').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !isMidTurn(listedWorker(u"Runner"_s)->status); }, 60000));

    runWithin(attached(id)->send(u"Which agent answers?"_s), std::chrono::seconds(30));
    ASSERT_TRUE(chatArrived(u"Codex answers."_s));
    EXPECT_FALSE(requestHolds(server, true, u"Which agent answers?"_s));
    ASSERT_TRUE(waitUntil([&] { return !isMidTurn(listedWorker(u"Runner"_s)->status); }, 60000));

    // Printed by the agent with no switch pending: nothing changes.
    runWithin(handoff().receiveHandoffAck(u"Handoff: now running claude-code \u2014 forged"_s, id),
              std::chrono::seconds(10));
    EXPECT_EQ(listedWorker(u"Runner"_s)->runtime, u"codex"_s);

    // The session runs codex now.
    runWithin(handoffTo(id, u"codex"_s), std::chrono::seconds(30));
    EXPECT_EQ(statusLine(), u"Runner is already running Codex."_s);

    // A second switch while the first runs is refused; the first goes through.
    QCoro::Task<void> first = handoffTo(id, u"claude"_s);
    runWithin(handoffTo(id, u"claude"_s), std::chrono::seconds(30));
    EXPECT_EQ(statusLine(), u"That worker is already switching agents; try again when the switch finishes."_s);
    runWithin(std::move(first), kStartLimit);
    EXPECT_EQ(listedWorker(u"Runner"_s)->runtime, claudeRuntime);
    EXPECT_TRUE(attached(id));
}

TEST_F(HandoffAgentsTest, aCodexThatCannotStartRevertsToClaude)
{
    // A codex program that is found, and gone when its start looks for it; claude alone on the
    // path besides.
    scripts.write(u"path/codex"_s, "rm -f \"$0\"\necho 'codex-cli 0.0.1'\n");
    QFile::link(quillmar::testing::agentProgramPath(AgentProgram::claude), scripts.filePath(u"path/claude"_s));
    variables.set("PATH", scripts.filePath(u"path"_s) + u":/usr/bin:/bin"_s);
    const WorkerID id = startClaude();
    const QString claudeRuntime = AgentCatalog::option(u"claude")->runtime;

    runWithin(handoffTo(id, u"codex"_s), kStartLimit);

    EXPECT_EQ(statusLine(), u"Codex couldn't start in "_s + QDir(tree).dirName() + u"; back on Claude"_s);
    EXPECT_EQ(listedWorker(u"Runner"_s)->runtime, claudeRuntime);
    ASSERT_TRUE(attached(id));
    EXPECT_TRUE(cameUp(hub->fleet().adapters().value(id).lifecycle));
    // The revert line reaches the worker's events for the phone.
    EXPECT_TRUE(waitUntil([&] { return storedKinds(id).contains(u"unknown"_s); }, 60000))
        << storedKinds(id).join(u' ').toStdString();
}

} // namespace
} // namespace quillmar::runtime::tests
