// The agent switch over a composed runtime with real stores: the normal form of agent names,
// the current agent, the takeover brief, the candidate lists, refusals with their move note,
// the acknowledgement lines and their settlement, and the checks a switch makes before it
// stops anything. Agent programs run in HandoffAgentsTests.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffApprovals.h"
#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"
#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "adapters/Ingest/ExternalWorkerHandle.h"

#include "adapters/Framework/HostEnvironment.h"

#include "models/Coding/Uuid.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

#include "adapters/Framework/tests/ScriptFolder.h"
#include "EventWait.h"
#include "QtPrinters.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runTask;
using quillmar::tests::runWithin;

TEST(HandoffNames, theNormalFormKeepsLettersAndDigitsLowerCased)
{
    const QList<std::pair<QString, QString>> cases{
        {u"Claude Code"_s, u"claudecode"_s},  {u"Gemini-CLI 2"_s, u"geminicli2"_s},
        {u"Éclair Agent"_s, u"éclairagent"_s}, {u" -_- "_s, QString()},
        {QString(), QString()},
    };
    for (const auto& [name, normal] : cases)
        EXPECT_EQ(normalizedAgentName(name), normal) << name.toStdString();
}

TEST(HandoffNames, anAgentForARuntimeOnlyWhenOneOptionRunsIt)
{
    EXPECT_EQ(agentForRuntime(u"codex"_s), u"codex"_s);
    // Claude and GLM both run on claude-code.
    EXPECT_EQ(agentForRuntime(AgentCatalog::option(u"glm")->runtime), std::nullopt);
    EXPECT_EQ(agentForRuntime(u"Codex"_s), std::nullopt);
    EXPECT_EQ(agentForRuntime(u"nothing"_s), std::nullopt);
}

TEST(HandoffNames, theCurrentAgentPrefersTheRecordThenTheResumeThenTheWorkersRuntime)
{
    const QString claudeRuntime = AgentCatalog::option(u"claude")->runtime;
    struct Case {
        const char* what;
        StringMap metadata;
        std::optional<QString> workerRuntime;
        std::optional<QString> agent;
    };
    const QList<Case> cases{
        {"a recorded option", {{u"handoff.current"_s, u"codex"_s}}, std::nullopt, u"codex"_s},
        {"an unknown record gives way to the resume record",
         {{u"handoff.current"_s, u"nope"_s}, {u"resume.runtime"_s, claudeRuntime}}, std::nullopt, u"claude"_s},
        {"a resume backend picks its option", {{u"resume.runtime"_s, claudeRuntime}, {u"resume.backend"_s, u"glm"_s}},
         std::nullopt, u"glm"_s},
        {"a resume backend no option has matches none",
         {{u"resume.runtime"_s, claudeRuntime}, {u"resume.backend"_s, u"other"_s}}, std::nullopt, std::nullopt},
        {"the worker's runtime by its normal form", {}, u"  CLAUDE code! "_s, u"claude"_s},
        {"the display name works too", {}, u"Qwen-Code"_s, u"qwen"_s},
        {"a runtime of no letters matches nothing", {}, u"--"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        WorkSession session;
        session.metadata = c.metadata;
        EXPECT_EQ(currentAgentOf(session, c.workerRuntime), c.agent) << c.what;
    }
}

WorkTask task(const QString& name, WorkTaskStatus status, std::optional<WorkTaskID> parent = std::nullopt)
{
    WorkTask made;
    made.id = WorkTaskID::random();
    made.parentID = std::move(parent);
    made.name = name;
    made.status = status;
    return made;
}

TEST(HandoffBrief, theBriefNamesTheGoalTheStepsAndTheWorkspace)
{
    const QString tail = u"The working tree is /app/work and its git log is the history of what happened. Anything "
                         u"delivered so far is in /app/outbox.\nYou do not have the previous conversation \u2014 read "
                         u"the working tree and the notes above rather than relying on memory. Continue from there."_s;
    const WorkTask root = task(u"Ship the importer"_s, WorkTaskStatus::running);
    const WorkTask parse = task(u"Parse headers"_s, WorkTaskStatus::done, root.id);
    const WorkTask write = task(u"Write tests"_s, WorkTaskStatus::running, root.id);
    const WorkTask bench = task(u"Benchmark"_s, WorkTaskStatus::failed, root.id);
    const WorkTask unnamedRoot = task(QString(), WorkTaskStatus::running);
    const WorkTask secondRoot = task(u"Second root"_s, WorkTaskStatus::done);
    const WorkTask grandchild = task(u"Deep"_s, WorkTaskStatus::cancelled, write.id);
    const WorkTask ofSecond = task(u"Of second"_s, WorkTaskStatus::done, secondRoot.id);
    struct Case {
        const char* what;
        QList<WorkTask> tasks;
        QString middle;
    };
    const QList<Case> cases{
        {"the example", {root, parse, write, bench},
         u"The goal: Ship the importer\nAlready done: Parse headers\nStill open: Write tests; Benchmark\n"_s},
        {"no tasks", {}, QString()},
        {"an unnamed root gives no goal", {unnamedRoot, task(u"Step"_s, WorkTaskStatus::queued, unnamedRoot.id)},
         u"Still open: Step\n"_s},
        {"a second root is not mentioned, its children are", {root, secondRoot, ofSecond, parse},
         u"The goal: Ship the importer\nAlready done: Of second; Parse headers\n"_s},
        {"a cancelled grandchild is open, in creation order", {root, grandchild, write},
         u"The goal: Ship the importer\nStill open: Deep; Write tests\n"_s},
        {"an empty step name keeps its place", {root, task(QString(), WorkTaskStatus::done, root.id), parse},
         u"The goal: Ship the importer\nAlready done: ; Parse headers\n"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(composeTakeoverBrief(u"Claude Code"_s, u"Codex"_s, c.tasks),
                  u"You are taking over this session from Claude Code. You are Codex.\n"_s + c.middle + tail)
            << c.what;
    }
}

TEST(HandoffCandidates, eachNonEmptyListIsOneCommaJoinedKey)
{
    EXPECT_EQ(candidateMetadata({u"a"_s, u"b"_s, u"c"_s}, {}, {}),
              (QMap<QString, QString>{{u"handoffCandidates"_s, u"a,b,c"_s}}));
    EXPECT_EQ(candidateMetadata({}, {u"x"_s}, {u"y"_s, u"z"_s}),
              (QMap<QString, QString>{{u"handoffUnfunded"_s, u"x"_s}, {u"handoffUninstalled"_s, u"y,z"_s}}));
    EXPECT_TRUE(candidateMetadata({}, {}, {}).isEmpty());
}

TEST(HandoffSwap, theMCPFileFollowsTheRuntimeInAnyCase)
{
    const QList<std::pair<QString, QString>> cases{
        {u"codex"_s, u".codex/config.toml"_s},    {u"CODEX"_s, u".codex/config.toml"_s},
        {u"Gemini"_s, u".gemini/settings.json"_s}, {u"claude-code"_s, u".mcp.json"_s},
        {QString(), u".mcp.json"_s},
    };
    for (const auto& [runtime, path] : cases)
        EXPECT_EQ(mcpConfigPath(runtime), path) << runtime.toStdString();
}

// A composed runtime with real stores whose host environment is this process's own.
class HandoffTest : public ::testing::Test, protected SessionFixture {
protected:
    HandoffTest()
    {
        // The host environment is read once: a key for Codex, none for Gemini.
        variables.set("SHELL", std::nullopt);
        variables.set("OPENAI_API_KEY", u"dummy"_s);
        for (const char* name : {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_GENAI_USE_VERTEXAI"})
            variables.set(name, std::nullopt);
        Environment environment = sessionEnvironment();
        adapters::HostEnvironment::Setup host;
        host.processEnvironment = [] { return adapters::HostEnvironment::processEnvironment(); };
        environment.hostEnvironment = std::make_shared<adapters::HostEnvironment>(std::move(host));
        runtime = composeRuntime(std::move(environment));
        openStores();
        session = openSession();
    }

    HandoffService& handoff() const { return runtime->handoff(); }

    Worker listed(const QString& name, const QString& runtimeText, WorkerStatus status = WorkerStatus::idle)
    {
        Worker worker = withMetadata(makeWorker(name, runtimeText), u"sessionID"_s, uuidText(session.id.rawValue()));
        worker.status = status;
        listWorkers({worker});
        return worker;
    }

    void attach(const WorkerID& worker)
    {
        fleet().editAdapters([&](IFleet::Adapters& adapters) {
            adapters.insert(worker, AttachedRuntime{std::make_shared<StubAgent>(), RuntimeLifecycle::connected,
                                                    RuntimeHealth::healthy});
        });
    }

    WorkTask rootTask(std::optional<QString> error = std::nullopt)
    {
        std::optional<WorkTask> made = sessions->createTask(WorkTaskID::random(), session.id, std::nullopt, u"Root"_s,
                                                            std::nullopt, {}, std::nullopt, WorkTaskStatus::running,
                                                            std::nullopt, std::nullopt, std::nullopt, clock.now());
        if (error)
            made = sessions->updateTask(made->id, clock.now(), [&](WorkTask& task) { task.error = error; });
        return *made;
    }

    StringMap sessionMetadata() const { return sessions->session(session.id)->metadata.value_or(StringMap{}); }
    QString storedRuntime(const WorkerID& worker) const
    {
        for (const Worker& each : runtime->fleet().directory().workers()) {
            if (each.id == worker)
                return each.runtime;
        }
        return {};
    }

    quillmar::tests::EnvironmentOverride variables;
    WorkSession session;
};

TEST_F(HandoffTest, aRefusalSetsTheStatusLineNotesTheRootTaskAndBroadcasts)
{
    const WorkTask root = rootTask();
    const qsizetype before = broadcaster->snapshots.size();
    RuntimeLogCapture log;

    runTask(handoff().refuseHandoff(u"No switch today."_s, session.id));

    EXPECT_EQ(status().statusMessage(), u"No switch today."_s);
    EXPECT_EQ(sessions->sessionTasks(session.id).first().error, u"Move \u2014 No switch today."_s);
    EXPECT_GT(broadcaster->snapshots.size(), before);
    EXPECT_TRUE(log.lines.contains(u"critical handoff refused: No switch today."_s)) << log.lines.join(u'\n').toStdString();
    // A later refusal replaces its own note.
    runTask(handoff().refuseHandoff(u"Still no."_s, session.id));
    EXPECT_EQ(sessions->sessionTasks(session.id).first().error, u"Move \u2014 Still no."_s);
    Q_UNUSED(root);
}

TEST_F(HandoffTest, aRefusalKeepsAnotherErrorOfTheRootTask)
{
    rootTask(u"The build broke."_s);
    const qsizetype before = broadcaster->snapshots.size();

    runTask(handoff().refuseHandoff(u"No switch today."_s, session.id));

    EXPECT_EQ(sessions->sessionTasks(session.id).first().error, u"The build broke."_s);
    EXPECT_EQ(status().statusMessage(), u"No switch today."_s);
    EXPECT_GT(broadcaster->snapshots.size(), before);
}

TEST_F(HandoffTest, acknowledgementLinesSetTheRuntimeTheMarksAndTheStatusLine)
{
    const QString dash = u" \u2014 "_s;
    struct Case {
        const char* what;
        QString line;
        std::optional<QString> pending;
        // The runtime the worker is on afterwards, the session's current agent, the status line.
        QString runtime;
        std::optional<QString> current;
        std::optional<QString> status;
        bool pendingRemoved;
    };
    const QList<Case> cases{
        {"a switch without its separator", u"Handoff: now running codex"_s, std::nullopt, u"codex"_s, u"codex"_s,
         std::nullopt, false},
        {"spaces and tabs around the line", u" \tHandoff: now running codex"_s + dash + u"via box\t "_s, std::nullopt,
         u"codex"_s, u"codex"_s, std::nullopt, false},
        {"a switch naming no runtime is no acknowledgement", u"Handoff: now running"_s + dash + u"detail"_s,
         u"codex"_s, u"before"_s, std::nullopt, std::nullopt, false},
        {"another case is no acknowledgement", u"handoff: now running codex"_s, std::nullopt, u"before"_s,
         std::nullopt, std::nullopt, false},
        {"the pending agent wins over the runtime's", u"Handoff: now running codex"_s, u"glm"_s, u"codex"_s,
         u"glm"_s, std::nullopt, true},
        {"a runtime two options share records nothing", u"Handoff: now running "_s + AgentCatalog::option(u"glm")->runtime,
         std::nullopt, AgentCatalog::option(u"glm")->runtime, std::nullopt, std::nullopt, false},
        {"a revert without its separator", u"Handoff reverted: back on claude-code"_s, u"codex"_s, u"claude-code"_s,
         std::nullopt, QString(), true},
        {"a refusal keeps the runtime and the current agent", u"Handoff refused:  no key here "_s, u"codex"_s,
         u"before"_s, std::nullopt, u"no key here"_s, true},
    };
    for (const Case& c : cases) {
        const Worker worker = listed(u"Ada"_s, u"before"_s);
        sessions->setSessionMetadata(u"handoff.current"_s, std::nullopt, session.id, clock.now());
        sessions->setSessionMetadata(u"handoff.pendingTo"_s, c.pending, session.id, clock.now());
        status().setStatusMessage(std::nullopt);

        runTask(handoff().acknowledge(c.line, worker.id));

        EXPECT_EQ(storedRuntime(worker.id), c.runtime) << c.what;
        const StringMap metadata = sessionMetadata();
        EXPECT_EQ(metadata.contains(u"handoff.current"_s) ? std::optional(metadata.value(u"handoff.current"_s))
                                                           : std::nullopt,
                  c.current)
            << c.what;
        EXPECT_EQ(!metadata.contains(u"handoff.pendingTo"_s), c.pendingRemoved || !c.pending) << c.what;
        EXPECT_EQ(status().statusMessage(), c.status) << c.what;
    }
}

TEST_F(HandoffTest, aSwitchAcknowledgedTwiceIsSettledAndLoggedBothTimes)
{
    const Worker worker = listed(u"Ada"_s, u"before"_s);
    RuntimeLogCapture log;
    for (int i = 0; i < 2; ++i)
        runTask(handoff().acknowledge(u"Handoff: now running codex"_s, worker.id));
    EXPECT_EQ(storedRuntime(worker.id), u"codex"_s);
    EXPECT_EQ(sessionMetadata().value(u"handoff.current"_s), u"codex"_s);
    EXPECT_EQ(log.lines.count(u"info handoff ack: Handoff: now running codex"_s), 2);
}

TEST_F(HandoffTest, aStreamLineCountsOnlyWhileASwapIsAwaited)
{
    const Worker worker = listed(u"Ada"_s, u"claude-code"_s);
    RuntimeLogCapture log;

    // Printed by the agent with no switch asked for: nothing changes.
    runTask(handoff().receiveHandoffAck(u"Handoff: now running codex"_s, worker.id));
    runTask(handoff().receiveHandoffAck(u"Handoff refused: forged"_s, WorkerID::random()));

    EXPECT_EQ(storedRuntime(worker.id), u"claude-code"_s);
    EXPECT_FALSE(sessionMetadata().contains(u"handoff.current"_s));
    EXPECT_EQ(status().statusMessage(), std::nullopt);
    EXPECT_EQ(log.lines.filter(u"no switch pending; ignored"_s).size(), 2) << log.lines.join(u'\n').toStdString();
}

TEST_F(HandoffTest, aSwitchIsRefusedBeforeAnythingStopsWhenItsChecksFail)
{
    rootTask();
    const Worker running = listed(u"Ada"_s, u"claude-code"_s);
    attach(running.id);
    const Worker busy = listed(u"Busy"_s, u"claude-code"_s, WorkerStatus::waitingApproval);
    attach(busy.id);
    const Worker stopped = listed(u"Gone"_s, u"claude-code"_s);
    struct Case {
        const char* what;
        WorkerID worker;
        QString agent;
        QString sentence;
    };
    const QList<Case> cases{
        {"another letter case", running.id, u"Codex"_s, u"Quillmar doesn't know an agent called \"Codex\"."_s},
        {"unknown before not running", stopped.id, u"nope"_s, u"Quillmar doesn't know an agent called \"nope\"."_s},
        {"no key, even when not running", stopped.id, u" gemini\n"_s,
         u"No API key for Gemini on this computer. Add one in Settings \u203a Models, then try the handoff again."_s},
        {"not running, the agent text trimmed", stopped.id, u"\tcodex \n"_s,
         u"That worker isn't running \u2014 only a running worker can switch agents."_s},
        {"waiting for an approval is mid-turn", busy.id, u"codex"_s,
         u"Busy is mid-turn; try again when this turn finishes."_s},
    };
    for (const Case& c : cases) {
        runTask(handoff().handoffWorker(c.worker, c.agent, session.id, clock.now()));
        EXPECT_EQ(status().statusMessage(), c.sentence) << c.what;
        EXPECT_EQ(sessions->sessionTasks(session.id).first().error, u"Move \u2014 "_s + c.sentence) << c.what;
    }
    // Nothing was stopped or taken away.
    EXPECT_TRUE(fleet().adapters().contains(running.id));
    EXPECT_TRUE(fleet().adapters().contains(busy.id));
}

TEST_F(HandoffTest, aWorkerBehindTheGatewayIsSentASwapAndItsAnswerSettlesIt)
{
    const WorkerID id = WorkerID::random();
    Worker worker = withMetadata(makeWorker(u"Remote"_s, u"claude-code"_s), u"sessionID"_s, uuidText(session.id.rawValue()));
    worker.id = id;
    worker.status = WorkerStatus::offline;
    listWorkers({worker});
    rootTask();
    QList<IngestServerFrame> frames;
    ingest::ExternalWorkerChannels channels;
    channels.sendFrame = [&frames](const IngestServerFrame& frame) { frames.append(frame); };
    RuntimeManifest manifest;
    manifest.name = u"Remote agent"_s;
    manifest.provider = AgentProvider::external;
    const auto handle = std::make_shared<ingest::ExternalWorkerHandle>(manifest, id, u"session-token"_s, u"Remote"_s,
                                                                       std::move(channels));
    fleet().editAdapters([&](IFleet::Adapters& adapters) {
        adapters.insert(id, AttachedRuntime{std::make_shared<AttachedAgent>(handle), RuntimeLifecycle::connected,
                                            RuntimeHealth::healthy});
    });
    RuntimeLogCapture log;

    runTask(handoff().handoffWorker(id, u"codex"_s, session.id, clock.now()));

    ASSERT_EQ(frames.size(), 1);
    const auto* swap = std::get_if<IngestServerFrame::SwapRuntime>(&frames.first().value);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->workerID, id);
    EXPECT_EQ(swap->runtime, u"codex"_s);
    EXPECT_EQ(swap->environment.value(u"OPENAI_API_KEY"_s), u"dummy"_s);
    EXPECT_TRUE(swap->workspaceFiles.isEmpty());
    EXPECT_EQ(swap->brief, handoff().takeoverBrief(session.id, id, u"Codex"_s));
    EXPECT_TRUE(swap->brief.startsWith(u"You are taking over this session from claude-code. You are Codex.\nThe goal: Root"_s));
    EXPECT_FALSE(swap->handoffNote);
    EXPECT_TRUE(log.lines.contains(u"info handoff requested: worker "_s + id.description().toUpper() + u" \u2192 codex"_s))
        << log.lines.join(u'\n').toStdString();
    EXPECT_FALSE(log.lines.join(u'\n').contains(u"dummy"_s));
    // Nothing changes until the worker answers.
    EXPECT_EQ(storedRuntime(id), u"claude-code"_s);
    EXPECT_EQ(status().statusMessage(), std::nullopt);

    runTask(handoff().receiveHandoffAck(u"Handoff: now running codex \u2014 in its box"_s, id));
    EXPECT_EQ(storedRuntime(id), u"codex"_s);
    EXPECT_EQ(sessionMetadata().value(u"handoff.current"_s), u"codex"_s);
    // The answer came; a second one finds no swap waiting.
    runTask(handoff().receiveHandoffAck(u"Handoff reverted: back on claude-code"_s, id));
    EXPECT_EQ(storedRuntime(id), u"codex"_s);
    EXPECT_EQ(status().statusMessage(), std::nullopt);
}

TEST_F(HandoffTest, aFailedTurnCountsStrikesOnlyForKindsThatFollowTheAgent)
{
    const Worker worker = listed(u"Ada"_s, u"claude-code"_s);
    sessions->setSessionMetadata(u"handoff.mode"_s, u"auto"_s, session.id, clock.now());
    struct Case {
        const char* what;
        std::optional<QString> storedStrikes;
        std::optional<QString> kind;
        std::optional<QString> strikesAfter;
        QString logged;
    };
    const QList<Case> cases{
        {"no kind", std::nullopt, std::nullopt, std::nullopt,
         u"info auto-handoff: not for this failure \u2014 the shim recognised no failure kind, and silence is not a trigger"_s},
        {"a timeout", u"1"_s, u"timeout"_s, u"1"_s,
         u"info auto-handoff: not for this failure \u2014 a timeout failure follows the work to any agent"_s},
        {"a first refusal", std::nullopt, u"capacity"_s, u"1"_s, u"info auto-handoff: strike 1 of 2 on claude-code"_s},
        {"a mangled count starts over", u"abc"_s, u"provider-server-error"_s, u"1"_s,
         u"info auto-handoff: strike 1 of 2 on claude-code"_s},
        {"a negative count starts over", u"-1"_s, u"capacity"_s, u"1"_s, u"info auto-handoff: strike 1 of 2 on claude-code"_s},
        {"a huge count starts over", u"99999999999999999999999"_s, u"capacity"_s, u"1"_s,
         u"info auto-handoff: strike 1 of 2 on claude-code"_s},
    };
    for (const Case& c : cases) {
        sessions->setSessionMetadata(u"handoff.strikes"_s, c.storedStrikes, session.id, clock.now());
        RuntimeLogCapture log;
        runTask(handoff().considerAutoHandoff(worker.id, false, c.kind, std::nullopt, clock.now()));
        EXPECT_EQ(sessionMetadata().value(u"handoff.strikes"_s), c.strikesAfter.value_or(QString())) << c.what;
        EXPECT_TRUE(log.lines.contains(c.logged)) << c.what << "\n" << log.lines.join(u'\n').toStdString();
    }
    // A successful turn clears the count, in any mode; mode off ignores failures.
    sessions->setSessionMetadata(u"handoff.mode"_s, u"off"_s, session.id, clock.now());
    runTask(handoff().considerAutoHandoff(worker.id, false, u"quota"_s, std::nullopt, clock.now()));
    EXPECT_EQ(sessionMetadata().value(u"handoff.strikes"_s), u"1"_s);
    runTask(handoff().considerAutoHandoff(worker.id, true, std::nullopt, std::nullopt, clock.now()));
    EXPECT_FALSE(sessionMetadata().contains(u"handoff.strikes"_s));
}

TEST_F(HandoffTest, aQuotaFailureHandsOffToTheFirstFundedFallbackAndAPendingSwapBlocksAnother)
{
    rootTask();
    // Not running: the switch is refused before it reaches a worker.
    const Worker worker = listed(u"Ada"_s, u"claude-code"_s);
    for (const auto& [key, value] : {std::pair{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"claude,gemini,codex"_s},
                                     {u"handoff.strikes"_s, u"1"_s}, {u"handoff.returnAt"_s, u"2030-01-01T00:00:00Z"_s}})
        sessions->setSessionMetadata(key, value, session.id, clock.now());

    sessions->setSessionMetadata(u"handoff.pendingTo"_s, u"codex"_s, session.id, clock.now());
    {
        RuntimeLogCapture log;
        runTask(handoff().considerAutoHandoff(worker.id, false, u"quota"_s, std::nullopt, clock.now()));
        EXPECT_TRUE(log.lines.contains(
            u"info auto-handoff: a swap is already pending for this session; not requesting another"_s));
        EXPECT_EQ(sessionMetadata().value(u"handoff.strikes"_s), u"1"_s);
    }
    sessions->setSessionMetadata(u"handoff.pendingTo"_s, std::nullopt, session.id, clock.now());

    runTask(handoff().considerAutoHandoff(worker.id, false, u"quota"_s, u"soon-ish"_s, clock.now()));
    const StringMap marks = sessionMetadata();
    EXPECT_EQ(marks.value(u"handoff.returnTo"_s), u"claude"_s);
    // A hint that does not parse keeps the earlier date.
    EXPECT_EQ(marks.value(u"handoff.returnAt"_s), u"2030-01-01T00:00:00Z"_s);
    EXPECT_FALSE(marks.contains(u"handoff.strikes"_s));
    // Codex was asked for; the refusal took the pending mark away again.
    EXPECT_EQ(status().statusMessage(), u"That worker isn't running \u2014 only a running worker can switch agents."_s);
    EXPECT_FALSE(marks.contains(u"handoff.pendingTo"_s));
}

TEST_F(HandoffTest, withNoFundableFallbackTheStatusLineSaysWhy)
{
    const Worker worker = listed(u"Ada"_s, u"claude-code"_s);
    sessions->setSessionMetadata(u"handoff.mode"_s, u"auto"_s, session.id, clock.now());
    const QList<std::pair<QString, QString>> cases{
        {u"gemini,nope"_s,
         u"Claude hit its usage limit, but no fallback could be funded \u2014 no key on this computer for Gemini."_s},
        {u"claude,nope"_s, u"Claude hit its usage limit, and no fallback agent is set for this session."_s},
        {QString(), u"Claude hit its usage limit, and no fallback agent is set for this session."_s},
    };
    for (const auto& [fallback, message] : cases) {
        sessions->setSessionMetadata(u"handoff.fallback"_s, fallback, session.id, clock.now());
        runTask(handoff().considerAutoHandoff(worker.id, false, u"quota"_s, std::nullopt, clock.now()));
        EXPECT_EQ(status().statusMessage(), message) << fallback.toStdString();
        EXPECT_FALSE(sessionMetadata().contains(u"handoff.returnTo"_s));
    }
}

TEST_F(HandoffTest, theUsageLimitReturnHandsBackOnlyWhenItsDateHasComeAndOneWorkerIsIdle)
{
    const QString now = HandoffPolicy::encodeInstant(clock.now());
    const QString later = HandoffPolicy::encodeInstant(clock.now().addingSeconds(1));
    struct Case {
        const char* what;
        QString returnAt;
        QString returnTo;
        QString returnFlag;
        std::optional<QString> pending;
        WorkerStatus status;
        bool secondLiveWorker;
        bool marksStay;
    };
    const QList<Case> cases{
        {"one second early", later, u"codex"_s, u"1"_s, std::nullopt, WorkerStatus::idle, false, true},
        {"no return asked for", now, u"codex"_s, u"0"_s, std::nullopt, WorkerStatus::idle, false, true},
        {"a pending switch", now, u"codex"_s, u"1"_s, u"gemini"_s, WorkerStatus::idle, false, true},
        {"mid-turn", now, u"codex"_s, u"1"_s, std::nullopt, WorkerStatus::working, false, true},
        {"two live workers", now, u"codex"_s, u"1"_s, std::nullopt, WorkerStatus::idle, true, true},
        {"already back", now, u"claude"_s, u"1"_s, std::nullopt, WorkerStatus::idle, false, false},
        {"unfunded target", now, u"gemini"_s, u"1"_s, std::nullopt, WorkerStatus::error, false, false},
        {"exactly now, handed back", now, u"codex"_s, u"1"_s, std::nullopt, WorkerStatus::idle, false, false},
    };
    for (const Case& c : cases) {
        const WorkSessionID id = WorkSessionID::random();
        Worker worker = withMetadata(makeWorker(u"Ada"_s, u"claude-code"_s), u"sessionID"_s, uuidText(id.rawValue()));
        worker.status = c.status;
        Worker other = withMetadata(makeWorker(u"Bo"_s, u"claude-code"_s), u"sessionID"_s, uuidText(id.rawValue()));
        other.status = c.secondLiveWorker ? WorkerStatus::idle : WorkerStatus::offline;
        listWorkers({worker, other});
        sessions->sessionOrCreate(id, u"Back"_s, DeviceID::random(), std::nullopt, {worker.id, other.id}, clock.now());
        for (const auto& [key, value] :
             {std::pair{u"handoff.mode"_s, std::optional<QString>(u"auto"_s)}, {u"handoff.return"_s, c.returnFlag},
              {u"handoff.returnAt"_s, c.returnAt}, {u"handoff.returnTo"_s, c.returnTo}, {u"handoff.pendingTo"_s, c.pending}})
            sessions->setSessionMetadata(key, value, id, clock.now());

        runTask(handoff().considerUsageLimitReturns(clock.now()));

        const StringMap marks = sessions->session(id)->metadata.value_or(StringMap{});
        EXPECT_EQ(marks.contains(u"handoff.returnTo"_s), c.marksStay) << c.what;
        EXPECT_EQ(marks.contains(u"handoff.returnAt"_s), c.marksStay) << c.what;
        EXPECT_EQ(marks.value(u"handoff.pendingTo"_s), c.pending.value_or(QString())) << c.what;
        sessions->setSessionMetadata(u"handoff.mode"_s, u"off"_s, id, clock.now());
    }
    // The handed-back switch was asked for and, with no running worker, refused.
    EXPECT_EQ(status().statusMessage(), u"That worker isn't running \u2014 only a running worker can switch agents."_s);
}

TEST_F(HandoffTest, inModeAskTheRealCardDecidesAndADeclineLeavesTheSessionFreeToHandOffAgain)
{
    rootTask();
    // Not running: the approved switch is refused before it reaches a worker.
    const Worker worker = listed(u"Ada"_s, u"claude-code"_s);
    for (const auto& [key, value] : {std::pair{u"handoff.mode"_s, u"ask"_s}, {u"handoff.fallback"_s, u"codex"_s}})
        sessions->setSessionMetadata(key, value, session.id, clock.now());
    HandoffApprovals& cards = *handoff().ports().approvals.shared();
    // Starts a quota failure's hand-off and answers the card it raises with `verdict`.
    const auto failAndDecide = [&](ApprovalDecision::Verdict verdict, const QString& hint) {
        QCoro::Task<void> failing = handoff().considerAutoHandoff(worker.id, false, u"quota"_s, hint, clock.now());
        if (!quillmar::tests::waitUntil([&] { return runtime->approvals().pendingApprovals().size() == 1; })) {
            ADD_FAILURE() << "no card was raised";
            return ApprovalRequest{};
        }
        const ApprovalRequest card = runtime->approvals().pendingApprovals().first();
        ApprovalDecision decision;
        decision.requestID = card.id;
        decision.verdict = verdict;
        decision.decidedAt = clock.now();
        EXPECT_TRUE(runWithin(cards.resumeApprovalWaiter(decision)));
        runWithin(std::move(failing));
        // Decided once: a replay finds no card, and the card is withdrawn.
        EXPECT_FALSE(runWithin(cards.resumeApprovalWaiter(decision)));
        EXPECT_TRUE(quillmar::tests::waitUntil([&] { return runtime->approvals().pendingApprovals().isEmpty(); }));
        return card;
    };

    const ApprovalRequest declined = failAndDecide(ApprovalDecision::Verdict::reject, u"in 2h 30m"_s);
    EXPECT_EQ(declined.title, u"Hand off to Codex?"_s);
    EXPECT_EQ(declined.workerID, worker.id);
    StringMap marks = sessionMetadata();
    EXPECT_FALSE(marks.contains(u"handoff.pendingTo"_s));
    EXPECT_EQ(marks.value(u"handoff.returnTo"_s), u"claude"_s);
    // The parsable hint gives the return date.
    EXPECT_EQ(marks.value(u"handoff.returnAt"_s), HandoffPolicy::encodeInstant(clock.now().addingSeconds(9000)));
    EXPECT_EQ(status().statusMessage(), std::nullopt);
    // The card held the worker while it waited; withdrawn, the worker is idle again, not working.
    EXPECT_TRUE(quillmar::tests::waitUntil([&] {
        const QList<Worker> workers = runtime->fleet().directory().workers();
        return workers.size() == 1 && workers.first().status == WorkerStatus::idle;
    }));

    // The next quota failure asks again; approved, the switch is asked for.
    failAndDecide(ApprovalDecision::Verdict::approve, u"soon"_s);
    EXPECT_EQ(status().statusMessage(), u"That worker isn't running \u2014 only a running worker can switch agents."_s);
    marks = sessionMetadata();
    EXPECT_EQ(marks.value(u"handoff.returnTo"_s), u"claude"_s);
    EXPECT_EQ(marks.value(u"handoff.returnAt"_s), HandoffPolicy::encodeInstant(clock.now().addingSeconds(9000)));
}

TEST_F(HandoffTest, removingTheWorkerDropsItsSessionsPendingMarkAndNoOther)
{
    // A session with a task stays when its worker goes.
    rootTask();
    const Worker worker = listed(u"Ada"_s, u"claude-code"_s);
    const WorkSession other = openSession(u"Other"_s);
    for (const WorkSessionID& id : {session.id, other.id}) {
        sessions->setSessionMetadata(u"handoff.pendingTo"_s, u"codex"_s, id, clock.now());
        sessions->setSessionMetadata(u"handoff.returnTo"_s, u"claude"_s, id, clock.now());
    }

    runWithin(runtime->supervision().removeWorker(worker.id));

    const StringMap marks = sessionMetadata();
    EXPECT_FALSE(marks.contains(u"handoff.pendingTo"_s));
    EXPECT_EQ(marks.value(u"handoff.returnTo"_s), u"claude"_s);
    EXPECT_EQ(sessions->session(other.id)->metadata->value(u"handoff.pendingTo"_s), u"codex"_s);
}

} // namespace
} // namespace quillmar::runtime::tests
