// A goal planned end to end through the real program with --headless --pair: a paired phone
// starts a claude worker on this computer, adds a goal to the worker's case and asks for it to
// be planned. The
// scripted model server answers the planning prompt with a Write of the plan file into the
// worker's outbox (two steps, one of them nested), through the policy path of the worker's
// folder; at the turn's end the plan becomes the goal's steps and the file goes. After SIGTERM
// the reopened session store holds them. And a task the phone schedules on the worker's case:
// the program's schedule loop fires it at its next tick, its run prompt reaches the model
// through the worker, and the reopened store holds the task as it ran. And a session plan of
// two claude steps through the plan host, each step's worker behind the program's own ingest
// gateway, handed on from the first step to the second and ended there.

#include "PairingLaunch.h"
#include "PhoneClaudeProgram.h"

#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/SessionPlan.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace quillmar::companion::tests {
namespace {
namespace planprogram {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::ModelRule;
using quillmar::testing::PhonePairing;

// The whole test stays within 120 s: each wait is bounded. The schedule loop passes at least once a minute, so a firing comes within 60 s of its time.
constexpr milliseconds kFireWait{90'000};

const QString kGreeting = u"Say hello"_s;
const QString kGoal = u"Publish the release notes"_s;
// The planning prompt's first line.
const QString kPlanningLine = u"Break this goal into the steps needed to finish it."_s;
const QString kTask = u"Water the office plants"_s;
const QString kRunPrompt = u"Run this now: "_s + kTask;
const QByteArray kPlan = R"({"steps": [
  {"name": "Collect the changes", "intent": "List what changed since the last release"},
  {"name": "Write the notes", "steps": [{"name": "Draft them"}, {"name": "Proofread them"}]}
]})";

class PlanEndToEnd : public PhoneClaudeProgramTest {
protected:
    // A claude worker the phone starts on this computer under `name`, as it is listed once it
    // is filed into a case and idle after its greeting; none when that does not come in time.
    void answerGreetings()
    {
        ModelRule greeting;
        greeting.userTextHolds = kGreeting;
        greeting.text = u"Hello."_s;
        server.addRule(greeting);
    }

    // The program started headless with a pairing link, and `phone` paired with it; no
    // program when any step failed (each is a failure of its own).
    PairingRun launchPaired(PhonePairing& phone)
    {
        PairingRun running = launchWithPairingLink(
            std::make_unique<Program>(hostEnvironment(), QStringList{u"--headless"_s, u"--pair"_s}));
        const bool paired = running.program && running.port != 0 && phone.connectTo(running.payload)
                            && phone.pair(running.payload, false);
        EXPECT_TRUE(paired) << (running.program ? running.program->errors().toStdString() : std::string());
        if (!paired)
            running.program.reset();
        return running;
    }

    std::optional<Worker> startGreetedWorker(PhonePairing& phone, const QString& name)
    {
        send(phone, Payload::SpawnAttachmentCase{name, SpawnAttachment{u"_session.json"_s, R"({"runtime":"mac"})"}});
        WorkerRecipe recipe;
        recipe.runtime = u"claude-code"_s;
        recipe.role = u"Engineer"_s;
        send(phone, Payload::SpawnWorkerCase{.recipe = recipe,
                                             .name = name,
                                             .credentials = std::nullopt,
                                             .mcpServers = {},
                                             .skills = {},
                                             .solutionID = std::nullopt,
                                             .prompt = kGreeting,
                                             .knowledgeBaseIDs = std::nullopt});
        std::optional<Worker> worker;
        (void)follow(phone, [&](const Payload* payload) {
            const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
            if (!snapshot)
                return false;
            for (const Worker& listed : snapshot->_0.workers) {
                if (listed.name == name && listed.sessionID() && listed.status == WorkerStatus::idle)
                    worker = listed;
            }
            return worker.has_value();
        });
        return worker;
    }

};

TEST_F(PlanEndToEnd, aPhonesPlanRequestBecomesTheGoalsStepsThroughTheWorkersPlanFile)
{
    QElapsedTimer whole;
    whole.start();
    answerGreetings();
    server.setDefaultText(u"side answer"_s);

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    const PairingRun running = launchPaired(phone);
    ASSERT_TRUE(running.program);

    // A claude worker on this computer, filed into a case of its own, idle after its greeting.
    const std::optional<Worker> worker = startGreetedWorker(phone, u"Scribe"_s);
    ASSERT_TRUE(worker) << running.program->errors().toStdString();
    const WorkSessionID session = *worker->sessionID();

    // The worker's outbox, where its turn's end looks for the plan file: the answer to the
    // planning prompt writes it there.
    const QString outbox = home.path(u"home/Quillmar/Scribe/outbox"_s);
    const QString planFile = outbox + u"/quillmar-plan.json"_s;
    ModelRule written;
    written.userTextHolds = kPlanningLine;
    written.toolResult = ModelRule::ToolResult::present;
    written.text = u"The plan is in the outbox."_s;
    ModelRule write;
    write.userTextHolds = kPlanningLine;
    write.toolResult = ModelRule::ToolResult::absent;
    write.text = u"Writing the plan."_s;
    write.toolName = u"Write"_s;
    write.toolArguments = QJsonObject{{u"file_path"_s, planFile}, {u"content"_s, QString::fromUtf8(kPlan)}};
    server.addRule(written);
    server.addRule(write);

    // The goal, and the request to plan it.
    const WorkTaskID goal = WorkTaskID::random();
    send(phone, Payload::SessionCommandMessageCase{._0 = SessionCommand{
                    .sessionID = session,
                    .action = SessionCommandAction::TaskCreate{.taskID = goal, .parentID = std::nullopt, .name = kGoal}}});
    send(phone, Payload::SessionCommandMessageCase{
                    ._0 = SessionCommand{.sessionID = session, .action = SessionCommandAction::TaskPlan{.taskID = goal}}});

    // The worker writes the plan; at its turn's end the plan is applied and the file goes.
    bool planSeen = false;
    // Written: the file is there, or the Write's result already went back to the model.
    const auto writeAnswered = [&] {
        const QList<quillmar::testing::RecordedRequest> requests = server.requests();
        return std::any_of(requests.cbegin(), requests.cend(), [](const quillmar::testing::RecordedRequest& request) {
            const QString body = QString::fromUtf8(request.body);
            return body.contains(kPlanningLine) && body.contains(u"tool_result"_s);
        });
    };
    ASSERT_TRUE(follow(phone, [&](const Payload*) {
        planSeen = planSeen || QFileInfo::exists(planFile) || writeAnswered();
        return planSeen && !QFileInfo::exists(planFile);
    })) << "plan file written: " << planSeen << ", files: "
        << QDirIterator(home.path(u"home/Quillmar"_s), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories)
               .next()
               .toStdString()
        << "\n"
        << running.program->errors().toStdString();
    EXPECT_FALSE(QFileInfo::exists(outbox + u"/quillmar-plan.refused.json"_s));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(120s), 0) << running.program->errors().toStdString();

    const QList<WorkTask> tasks = storedTasks(session);
    const auto find = [&](const QString& name) -> std::optional<WorkTask> {
        for (const WorkTask& task : tasks) {
            if (task.name == name)
                return task;
        }
        return std::nullopt;
    };
    const std::optional<WorkTask> planned = find(kGoal);
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->status, WorkTaskStatus::draft);
    const std::optional<WorkTask> collect = find(u"Collect the changes"_s);
    const std::optional<WorkTask> notes = find(u"Write the notes"_s);
    const std::optional<WorkTask> draft = find(u"Draft them"_s);
    const std::optional<WorkTask> proofread = find(u"Proofread them"_s);
    ASSERT_TRUE(collect && notes && draft && proofread);
    EXPECT_EQ(collect->parentID, goal);
    EXPECT_EQ(notes->parentID, goal);
    EXPECT_EQ(draft->parentID, notes->id);
    EXPECT_EQ(proofread->parentID, notes->id);
    for (const WorkTask& step : {*collect, *notes, *draft, *proofread})
        EXPECT_EQ(step.createdBy, u"planner"_s) << step.name.toStdString();
    EXPECT_LT(whole.elapsed(), 120'000);
}

TEST_F(PlanEndToEnd, aScheduledTaskIsFiredByTheLoopAndReachesTheModelThroughTheCasesWorker)
{
    QElapsedTimer whole;
    whole.start();
    answerGreetings();
    ModelRule watered;
    watered.userTextHolds = kRunPrompt;
    watered.text = u"Watered them."_s;
    server.addRule(watered);
    server.setDefaultText(u"side answer"_s);

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    const PairingRun running = launchPaired(phone);
    ASSERT_TRUE(running.program);

    // A claude worker on this computer, filed into a case of its own, idle after its greeting.
    const std::optional<Worker> worker = startGreetedWorker(phone, u"Gardener"_s);
    ASSERT_TRUE(worker) << running.program->errors().toStdString();
    const WorkSessionID session = *worker->sessionID();

    // The task, an agent's, due a moment from now.
    const WorkTaskID task = WorkTaskID::random();
    const auto command = [&](SessionCommandAction action) {
        send(phone, Payload::SessionCommandMessageCase{._0 = SessionCommand{.sessionID = session, .action = std::move(action)}});
    };
    command(SessionCommandAction::TaskCreate{.taskID = task, .parentID = std::nullopt, .name = kTask});
    command(SessionCommandAction::TaskSetExecutor{.taskID = task, .executor = JobExecutor::agent()});
    const Date due = SystemClock::shared().now().addingSeconds(2);
    command(SessionCommandAction::TaskReschedule{
        .taskID = task, .schedule = TaskSchedule{.at = due, .recurrence = std::nullopt, .timeZoneID = std::nullopt}});
    // Whether some request to the model carries `text`.
    const auto modelWasAsked = [&](const QString& text) {
        const QList<quillmar::testing::RecordedRequest> requests = server.requests("/v1/messages");
        return std::any_of(requests.cbegin(), requests.cend(), [&](const quillmar::testing::RecordedRequest& request) {
            return QString::fromUtf8(request.body).contains(text);
        });
    };

    // The loop fires it at its next tick; the worker hands its run prompt to the model.
    ASSERT_TRUE(follow(phone, [&](const Payload*) { return modelWasAsked(kRunPrompt); }, kFireWait))
        << running.program->errors().toStdString();
    EXPECT_GE(SystemClock::shared().now().secondsSince(due), 0.0);
    // The answer's turn comes to its end before the stop.
    ASSERT_TRUE(follow(phone, [&](const Payload* payload) {
        const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
        if (!snapshot)
            return false;
        return std::any_of(snapshot->_0.workers.cbegin(), snapshot->_0.workers.cend(), [&](const Worker& listed) {
            return listed.id == worker->id && listed.status == WorkerStatus::idle;
        });
    })) << running.program->errors().toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(120s), 0) << running.program->errors().toStdString();

    // The reopened store holds the run: handed to the worker on this computer, not refused.
    const QList<WorkTask> tasks = storedTasks(session);
    const auto found = std::find_if(tasks.cbegin(), tasks.cend(), [&](const WorkTask& t) { return t.id == task; });
    const std::optional<WorkTask> stored = found == tasks.cend() ? std::nullopt : std::optional(*found);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, kTask);
    EXPECT_NE(stored->status, WorkTaskStatus::draft);
    EXPECT_NE(stored->status, WorkTaskStatus::waiting) << stored->error.value_or(QString()).toStdString();
    const std::optional<ExecutionSummary> summary = executionSummary(*stored);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->runtime == RuntimePreference::mac()) << summary->runtime.label().toStdString();
    EXPECT_EQ(summary->fallbackReason, std::nullopt);
    EXPECT_LT(whole.elapsed(), 200'000);
}

// A session plan of two steps, each done by a claude worker that reports through the program's
// own ingest gateway (the plan host runs it through the agent shim on this computer rather than
// in a box): the first step's worker answers its prompt, the end of its turn hands the plan on
// to the second step, whose worker answers its own, and the plan ends there.
TEST_F(PlanEndToEnd, aSessionPlanOfTwoClaudeStepsHandsOnToItsEnd)
{
    QElapsedTimer whole;
    whole.start();
    server.addRule(quillmar::companion::tests::answer(u"Gather the facts"_s, u"Gathered."_s));
    server.addRule(quillmar::companion::tests::answer(u"Summarise the facts"_s, u"Summarised."_s));
    server.setDefaultText(u"side answer"_s);
    const auto step = [](const QString& id, const QString& name, const QString& prompt) {
        PlannedStep planned;
        planned.id = id;
        planned.name = name;
        planned.recipe.id = u"recipe-"_s + id;
        planned.prompt = prompt;
        planned.forwardOutputs = false;
        return planned;
    };
    const SessionPlan plan{{step(u"gather"_s, u"Gather"_s, u"Gather the facts"_s),
                            step(u"summarise"_s, u"Summarise"_s, u"Summarise the facts"_s)},
                           0, u"Facts"_s};
    const QString planFile = home.path(u"plan.json"_s);
    tests::writeFile(planFile, encodeJson(plan));

    Program program(hostEnvironment(), {QStringLiteral(QUILLMAR_AGENT_SHIM), planFile},
                    QStringLiteral(QUILLMAR_PLAN_HOST));
    // Both steps' workers started and both turns ended; the second step's worker is the hand-off's.
    const auto count = [&](const QString& prefix) {
        return std::count_if(program.lines().cbegin(), program.lines().cend(),
                             [&](const QString& line) { return line.startsWith(prefix); });
    };
    const QRegularExpression any(u"."_s);
    while (whole.elapsed() < 150'000 && (count(u"step: summarise-"_s) < 1 || count(u"event: finishedTask"_s) < 2))
        (void)program.waitForLine(any, 1s);
    const QString errors = program.errors();
    ASSERT_EQ(count(u"step: gather-00001"_s), 1) << program.lines().join(u'\n').toStdString() << errors.toStdString();
    ASSERT_EQ(count(u"step: summarise-"_s), 1) << program.lines().join(u'\n').toStdString() << errors.toStdString();
    ASSERT_GE(count(u"event: finishedTask"_s), 2) << program.lines().join(u'\n').toStdString() << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"coordination: gather-00001 complete \u2192 dispatched next step Summarise"_s))
        << errors.toStdString();
    const QList<quillmar::testing::RecordedRequest> requests = server.requests("/v1/messages");
    const auto asked = [&](const QString& text) {
        return std::any_of(requests.cbegin(), requests.cend(), [&](const quillmar::testing::RecordedRequest& request) {
            return QString::fromUtf8(request.body).contains(text);
        });
    };
    EXPECT_TRUE(asked(u"Gather the facts"_s));
    EXPECT_TRUE(asked(u"Summarise the facts"_s));

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(120s), 0) << program.errors().toStdString();
    // The plan ended with its last step: no third worker.
    EXPECT_EQ(count(u"step: "_s), 2);
    EXPECT_LT(whole.elapsed(), 200'000);
}

} // namespace planprogram
} // namespace
} // namespace quillmar::companion::tests
