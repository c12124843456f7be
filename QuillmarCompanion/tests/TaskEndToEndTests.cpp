// A scheduled task end to end through the real program with --headless --pair: a paired phone
// starts a claude worker on this computer, adds a task to the worker's case, makes it an
// agent's task and schedules it a moment ahead. The program's schedule loop fires it at its
// next tick, the task's run prompt reaches the scripted model through the worker, and after
// SIGTERM the reopened session store holds the task as it ran.

#include "CompanionProgram.h"
#include "PairingLaunch.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"
#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include "PrivateKeyring.h"

#include <algorithm>
#include <functional>

namespace quillmar::companion::tests {
namespace {
namespace taskprogram {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::AgentProgram;
using quillmar::testing::ModelRule;
using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

// The whole test stays within 200 s: each wait below is bounded. The schedule loop passes at
// least once a minute, so the firing comes within 60 s of the schedule.
constexpr milliseconds kSendWait{10'000};
constexpr milliseconds kTurnWait{60'000};
constexpr milliseconds kFireWait{90'000};

const QString kGreeting = u"Say hello"_s;
const QString kTask = u"Water the office plants"_s;
const QString kRunPrompt = u"Run this now: "_s + kTask;

void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

class TaskEndToEnd : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable())
            << "the pinned claude is not installed";
        server.start();
        agents.emplace(AgentProgram::claude, server);
        writeFile(home.path(u"home/.gitconfig"_s), "[user]\n\tname = Test Person\n\temail = person@example.invalid\n");
    }

    [[nodiscard]] QProcessEnvironment hostEnvironment() const
    {
        QProcessEnvironment environment = home.environment();
        const QProcessEnvironment run = agents->environment();
        for (const QString& name : run.keys()) {
            if (name != u"PATH" && name != u"HOME" && !name.startsWith(u"XDG_"))
                environment.insert(name, run.value(name));
        }
        const QString programs = QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).absolutePath();
        environment.insert(u"PATH"_s, programs + u":/usr/local/bin:/usr/bin:/bin"_s);
        environment.remove(u"SHELL"_s);
        environment.insert(u"IS_SANDBOX"_s, u"1"_s);
        environment.insert(u"CLAUDE_CODE_MAX_RETRIES"_s, u"0"_s);
        // The runtime's own lines, for the record when a wait runs out.
        environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true"_s);
        return environment;
    }

    void send(PhonePairing& phone, Payload payload)
    {
        runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()), kSendWait);
    }

    void sendCommand(PhonePairing& phone, const WorkSessionID& session, SessionCommandAction action)
    {
        send(phone, Payload::SessionCommandMessageCase{._0 = SessionCommand{.sessionID = session, .action = std::move(action)}});
    }

    // Reads what the phone is sent until `done` holds; false when the link ends or `limit`
    // passes first.
    bool follow(PhonePairing& phone, const std::function<bool(const Payload*)>& done, milliseconds limit)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < limit.count()) {
            const std::optional<Payload> payload = phone.nextOpened();
            if (done(payload ? &*payload : nullptr))
                return true;
            if (!payload && phone.peer().state() != quillmar::testing::PhonePeer::State::connected)
                return false;
        }
        return false;
    }

    // Whether some request to the model carries `text` in a user message.
    [[nodiscard]] bool modelWasAsked(const QString& text) const
    {
        const QList<quillmar::testing::RecordedRequest> requests = server.requests("/v1/messages");
        return std::any_of(requests.cbegin(), requests.cend(), [&](const quillmar::testing::RecordedRequest& request) {
            return QString::fromUtf8(request.body).contains(text);
        });
    }

    [[nodiscard]] std::optional<WorkTask> storedTask(const WorkSessionID& session, const WorkTaskID& id) const
    {
        const sessionstore::SessionStore store = quillmar::tests::runTask(
            sessionstore::SessionStore::open(home.dataFolder() + u"/sessions.sqlite"_s, QUuid::createUuid()));
        const QList<WorkTask> tasks = quillmar::tests::runTask(store.sessionTasks(session));
        store.close();
        const auto found = std::find_if(tasks.cbegin(), tasks.cend(), [&](const WorkTask& task) { return task.id == id; });
        return found == tasks.cend() ? std::nullopt : std::optional(*found);
    }

    ProgramHome home;
    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> agents;
};

TEST_F(TaskEndToEnd, aTaskThePhoneSchedulesIsFiredByTheLoopAndReachesTheModelThroughTheCasesWorker)
{
    QElapsedTimer whole;
    whole.start();
    ModelRule greeting;
    greeting.userTextHolds = kGreeting;
    greeting.text = u"Hello."_s;
    server.addRule(greeting);
    ModelRule watered;
    watered.userTextHolds = kRunPrompt;
    watered.text = u"Watered them."_s;
    server.addRule(watered);
    server.setDefaultText(u"side answer"_s);

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(
        std::make_unique<Program>(hostEnvironment(), QStringList{u"--headless"_s, u"--pair"_s}));
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    // A claude worker on this computer, filed into a case of its own, idle after its greeting.
    send(phone, Payload::SpawnAttachmentCase{u"Gardener"_s, SpawnAttachment{u"_session.json"_s, R"({"runtime":"mac"})"}});
    WorkerRecipe recipe;
    recipe.runtime = u"claude-code"_s;
    recipe.role = u"Engineer"_s;
    send(phone, Payload::SpawnWorkerCase{.recipe = recipe,
                                         .name = u"Gardener"_s,
                                         .credentials = std::nullopt,
                                         .mcpServers = {},
                                         .skills = {},
                                         .solutionID = std::nullopt,
                                         .prompt = kGreeting,
                                         .knowledgeBaseIDs = std::nullopt});
    std::optional<Worker> worker;
    ASSERT_TRUE(follow(phone, [&](const Payload* payload) {
        const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
        if (!snapshot)
            return false;
        for (const Worker& listed : snapshot->_0.workers) {
            if (listed.name == u"Gardener" && listed.sessionID() && listed.status == WorkerStatus::idle)
                worker = listed;
        }
        return worker.has_value();
    }, kTurnWait)) << running.program->errors().toStdString();
    const WorkSessionID session = *worker->sessionID();

    // The task, an agent's, due a moment from now.
    const WorkTaskID task = WorkTaskID::random();
    sendCommand(phone, session, SessionCommandAction::TaskCreate{.taskID = task, .parentID = std::nullopt, .name = kTask});
    sendCommand(phone, session, SessionCommandAction::TaskSetExecutor{.taskID = task, .executor = JobExecutor::agent()});
    const Date due = SystemClock::shared().now().addingSeconds(2);
    sendCommand(phone, session,
                SessionCommandAction::TaskReschedule{
                    .taskID = task, .schedule = TaskSchedule{.at = due, .recurrence = std::nullopt, .timeZoneID = std::nullopt}});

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
    }, kTurnWait)) << running.program->errors().toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(30s), 0) << running.program->errors().toStdString();

    // The reopened store holds the run: handed to the worker on this computer, not refused.
    const std::optional<WorkTask> stored = storedTask(session, task);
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

} // namespace taskprogram
} // namespace
} // namespace quillmar::companion::tests
