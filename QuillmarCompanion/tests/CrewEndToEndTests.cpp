// A crew end to end through the crew test host (the headless program with a catalog mirror
// that holds a crew contract and members started as command workers on this computer): a
// paired phone starts a claude worker, binds a goal of its case to the crew contract (two
// member roles, one wave) and asks for it to be planned. The scripted model server answers the
// planning prompt with a plan file assigning both roles; the phone approves the crew's card;
// both members run, deliver their notes and hand-overs into the lead's inbox, and the lead's
// next prompt is the crew's "All 2 handoffs are in." message. After SIGTERM the reopened
// session store holds both steps done and the wave on the lead's step. And a crew stopped with
// a member still waiting for its seat starts that member once after the restart.

#include "PairingLaunch.h"
#include "PhoneClaudeProgram.h"

#include "models/Sessions/Commands/SessionCommand.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace quillmar::companion::tests {
namespace {
namespace crewprogram {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::ModelRule;
using quillmar::testing::PhonePairing;

// The whole test stays within 150 s: each wait is bounded.
const QString kGreeting = u"Say hello"_s;
const QString kGoal = u"Compare the two libraries"_s;
// The planning prompt's first line.
const QString kPlanningLine = u"Break this goal into the steps needed to finish it."_s;
const QByteArray kPlan = R"({"steps": [
  {"name": "Research the options", "role": "researcher"},
  {"name": "Write the summary", "role": "writer"}
]})";
// The first line of the lead's prompt once both members have handed over.
const QString kHandoffsIn = u"All 2 handoffs are in."_s;

class CrewEndToEnd : public PhoneClaudeProgramTest {
protected:
    // The lead: a claude worker on this computer, filed into a case of its own, idle after its
    // greeting; its case, or none when it did not get there in time.
    std::optional<WorkSessionID> startLead(PhonePairing& phone, Program& program)
    {
        send(phone, Payload::SpawnAttachmentCase{u"Scribe"_s, SpawnAttachment{u"_session.json"_s, R"({"runtime":"mac"})"}});
        WorkerRecipe recipe;
        recipe.runtime = u"claude-code"_s;
        recipe.role = u"Engineer"_s;
        send(phone, Payload::SpawnWorkerCase{.recipe = recipe,
                                             .name = u"Scribe"_s,
                                             .credentials = std::nullopt,
                                             .mcpServers = {},
                                             .skills = {},
                                             .solutionID = std::nullopt,
                                             .prompt = kGreeting,
                                             .knowledgeBaseIDs = std::nullopt});
        std::optional<Worker> worker;
        const bool idle = follow(phone, [&](const Payload* payload) {
            const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
            if (!snapshot)
                return false;
            for (const Worker& listed : snapshot->_0.workers) {
                if (listed.name == u"Scribe" && listed.sessionID() && listed.status == WorkerStatus::idle)
                    worker = listed;
            }
            return worker.has_value();
        });
        EXPECT_TRUE(idle) << program.errors().toStdString();
        return idle ? worker->sessionID() : std::nullopt;
    }

    // A goal of the lead's case bound to `contractID` and asked to be planned; the answer to the
    // planning prompt writes the plan file assigning both roles into the lead's outbox.
    WorkTaskID planCrewGoal(PhonePairing& phone, const WorkSessionID& session, const QString& contractID)
    {
        const QString planFile = home.path(u"home/Quillmar/Scribe/outbox/quillmar-plan.json"_s);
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

        const WorkTaskID goal = WorkTaskID::random();
        send(phone, Payload::SessionCommandMessageCase{
                        ._0 = SessionCommand{.sessionID = session,
                                             .action = SessionCommandAction::TaskCreate{
                                                 .taskID = goal, .parentID = std::nullopt, .name = kGoal}}});
        send(phone, Payload::SessionCommandMessageCase{
                        ._0 = SessionCommand{.sessionID = session,
                                             .action = SessionCommandAction::TaskSetJob{
                                                 .taskID = goal, .jobID = u"crew-job"_s, .contractID = contractID}}});
        send(phone, Payload::SessionCommandMessageCase{
                        ._0 = SessionCommand{.sessionID = session, .action = SessionCommandAction::TaskPlan{.taskID = goal}}});
        return goal;
    }

    [[nodiscard]] std::string filesUnderHome() const
    {
        QStringList files;
        QDirIterator found(home.path(u"home/Quillmar"_s), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (found.hasNext())
            files.append(found.next());
        return files.join(u'\n').toStdString();
    }

    // The task of `tasks` named `name`.
    static std::optional<WorkTask> named(const QList<WorkTask>& tasks, const QString& name)
    {
        for (const WorkTask& task : tasks) {
            if (task.name == name)
                return task;
        }
        return std::nullopt;
    }

};

TEST_F(CrewEndToEnd, aCrewBoundGoalsMembersRunDeliverAndTheLeadIsToldAllHandoffsAreIn)
{
    QElapsedTimer whole;
    whole.start();
    ModelRule greeting;
    greeting.userTextHolds = kGreeting;
    greeting.text = u"Hello."_s;
    server.addRule(greeting);
    ModelRule synthesis;
    synthesis.userTextHolds = kHandoffsIn;
    synthesis.text = u"Both hand-overs read; the comparison is done."_s;
    server.addRule(synthesis);
    server.setDefaultText(u"side answer"_s);

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(
        std::make_unique<Program>(hostEnvironment(), QStringList{}, QStringLiteral(QUILLMAR_CREW_HOST)));
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));
    const std::optional<WorkSessionID> session = startLead(phone, *running.program);
    ASSERT_TRUE(session);
    const WorkTaskID goal = planCrewGoal(phone, *session, u"crew-contract"_s);

    // The plan starts the crew once the phone approves its card (every card is approved); both
    // members run and deliver; the lead's next prompt says so.
    const auto leadToldHandoffsIn = [&] {
        const QList<quillmar::testing::RecordedRequest> requests = server.requests();
        return std::any_of(requests.cbegin(), requests.cend(), [](const quillmar::testing::RecordedRequest& request) {
            return QString::fromUtf8(request.body).contains(kHandoffsIn);
        });
    };
    ASSERT_TRUE(follow(phone, [&](const Payload*) { return leadToldHandoffsIn(); }, milliseconds(90'000)))
        << "files: " << filesUnderHome() << "\n"
        << running.program->errors().toStdString();

    // Each member's notes and hand-over are in the lead's inbox under its seat's key.
    const QString inbox = home.path(u"home/Quillmar/Scribe/inbox/squad"_s);
    for (const QString& seat : {u"researcher"_s, u"writer"_s}) {
        EXPECT_TRUE(QFileInfo::exists(inbox + u'/' + seat + u"/notes.md"_s)) << seat.toStdString();
        EXPECT_TRUE(QFileInfo::exists(inbox + u'/' + seat + u"/HANDOFF.md"_s)) << seat.toStdString();
    }

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(120s), 0) << running.program->errors().toStdString();

    const QList<WorkTask> tasks = storedTasks(*session);
    const std::optional<WorkTask> lead = named(tasks, kGoal);
    const std::optional<WorkTask> research = named(tasks, u"Research the options"_s);
    const std::optional<WorkTask> summary = named(tasks, u"Write the summary"_s);
    ASSERT_TRUE(lead && research && summary);
    EXPECT_EQ(lead->metadata.value_or(StringMap{}).value(u"squadWave"_s), u"1"_s);
    for (const WorkTask& step : {*research, *summary}) {
        EXPECT_EQ(step.parentID, goal) << step.name.toStdString();
        EXPECT_EQ(step.status, WorkTaskStatus::done) << step.name.toStdString();
    }
    EXPECT_LT(whole.elapsed(), 150'000);
}

// A crew whose members run one at a time, stopped while its first member runs: the second
// waits as a queued step. The next start resumes the crew under its stopped lead and starts
// that member once; it runs, its step is done and its files reach the lead's inbox (the one the
// crew start saw: the directory learns a worker's folders only when it attaches). The stopped
// lead is not told.
TEST_F(CrewEndToEnd, aMemberLeftQueuedAtTheStopStartsOnceAfterTheRestart)
{
    QElapsedTimer whole;
    whole.start();
    ModelRule greeting;
    greeting.userTextHolds = kGreeting;
    greeting.text = u"Hello."_s;
    server.addRule(greeting);
    server.setDefaultText(u"side answer"_s);
    const QRegularExpression memberLine(u"^member: (.+)$"_s);
    // Every line the program wrote so far, read at once.
    const QRegularExpression none(u"(?!)"_s);
    const auto membersStarted = [&](Program& program) {
        (void)program.waitForLine(none, milliseconds(0));
        QStringList names;
        for (const QString& line : program.lines()) {
            if (const QRegularExpressionMatch match = memberLine.match(line); match.hasMatch())
                names.append(match.captured(1));
        }
        return names;
    };

    std::optional<WorkSessionID> session;
    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchWithPairingLink(std::make_unique<Program>(
            hostEnvironment(), QStringList{u"--hold"_s, u"researcher"_s}, QStringLiteral(QUILLMAR_CREW_HOST)));
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(phone.connectTo(running.payload));
        ASSERT_TRUE(phone.pair(running.payload, false));
        session = startLead(phone, *running.program);
        ASSERT_TRUE(session);
        (void)planCrewGoal(phone, *session, u"crew-one-seat"_s);
        // The researcher starts (and is held); the writer waits for its seat.
        ASSERT_TRUE(follow(phone, [&](const Payload*) { return !membersStarted(*running.program).isEmpty(); },
                           milliseconds(60'000)))
            << running.program->errors().toStdString();
        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(120s), 0) << running.program->errors().toStdString();
        const QStringList started = membersStarted(*running.program);
        ASSERT_EQ(started.size(), 1) << started.join(u", "_s).toStdString();
        EXPECT_TRUE(started.first().endsWith(u"-researcher"_s)) << started.first().toStdString();
    }
    const std::optional<WorkTask> waiting = named(storedTasks(*session), u"Write the summary"_s);
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->status, WorkTaskStatus::queued);

    Program restarted(hostEnvironment(), QStringList{}, QStringLiteral(QUILLMAR_CREW_HOST));
    ASSERT_TRUE(restarted.waitForLine(kReady, milliseconds(30'000))) << restarted.errors().toStdString();
    // The member runs and finishes (it may start before the ready line); the crew is in, with its
    // lead stopped.
    QString log;
    QElapsedTimer waited;
    waited.start();
    while (!log.contains(u"squad: the crew under "_s) && waited.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        log += restarted.errors();
    }
    EXPECT_TRUE(log.contains(u"is in, but its planner is no longer here to be told"_s)) << log.toStdString();
    restarted.signal(SIGTERM);
    EXPECT_EQ(restarted.waitForExit(120s), 0);
    log += restarted.errors();

    const QStringList started = membersStarted(restarted);
    ASSERT_EQ(started.size(), 1) << started.join(u", "_s).toStdString();
    EXPECT_TRUE(started.first().endsWith(u"-writer"_s)) << started.first().toStdString();
    EXPECT_EQ(log.count(u"squad: resuming the crew in session "_s), 1) << log.toStdString();
    const std::optional<WorkTask> resumed = named(storedTasks(*session), u"Write the summary"_s);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, WorkTaskStatus::done);
    const QString delivered = home.path(u"home/Quillmar/Scribe/inbox/squad/writer"_s);
    EXPECT_TRUE(QFileInfo::exists(delivered + u"/notes.md"_s)) << filesUnderHome() << "\n" << log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(delivered + u"/HANDOFF.md"_s));
    EXPECT_TRUE(log.contains(u"squad: delivered 2 file(s) from writer to its planner"_s)) << log.toStdString();
    EXPECT_LT(whole.elapsed(), 150'000);
}

} // namespace crewprogram
} // namespace
} // namespace quillmar::companion::tests
