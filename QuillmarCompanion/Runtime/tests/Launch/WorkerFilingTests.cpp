// A registered worker filed into its session over the real session manager: which session it
// joins, the staged plan, the launch settings, the first task's notes, the chat and the
// release of scheduled tasks; and the notes a phone sends with a spawn, found again under the
// unique name the spawn starts with.

#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "RequestsFixture.h"

#include "models/Coding/Coding.h"
#include "models/Sessions/SessionPlan.h"
#include "models/Workers/Worker.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <functional>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

const QString kSolution = QStringLiteral("sol");

SessionPlan planOf(const QStringList& ids, std::optional<QString> name = std::nullopt)
{
    SessionPlan plan;
    for (const QString& id : ids) {
        PlannedStep step;
        step.id = id;
        step.name = u"Step " + id;
        plan.steps.append(step);
    }
    plan.name = std::move(name);
    return plan;
}

QList<SessionPlanStep> stepsOf(const SessionPlan& plan)
{
    QList<SessionPlanStep> steps;
    for (const PlannedStep& step : plan.steps)
        steps.append(SessionPlanStep{step.id, step.name});
    return steps;
}

class WorkerFilingTest : public ::testing::Test, protected RequestsFixture {
protected:
    WorkerFilingTest()
    {
        openStores();
        owner = identity->id;
    }

    // A worker of the solution, with an open session of that solution to be reused.
    Worker solutionWorker(const QString& name = QStringLiteral("Reviewer"))
    {
        Worker worker = makeWorker(name);
        worker.metadata = StringMap{{QStringLiteral("solutionID"), kSolution}};
        return worker;
    }

    WorkSession existingSession(const QString& name, const std::optional<QString>& solution = kSolution)
    {
        return sessions->sessionOrCreate(WorkSessionID::random(), name, owner, solution, {}, clock.now());
    }

    // Writes the plan as its launch stages it; the digest its launch records for the worker.
    QString stagePlan(const QString& folderPath, const SessionPlan& plan)
    {
        EXPECT_TRUE(QDir().mkpath(folderPath));
        QFile file(folderPath + u"/_plan.json");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray bytes = encodeJson(plan);
        file.write(bytes);
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    [[nodiscard]] QString stagingRoot() const
    {
        return SandboxPaths::stagingRoot(folder.filePath(QStringLiteral("support")));
    }

    void fileWorker(Worker& worker, std::optional<QString> name, std::optional<QString> fallback = std::nullopt)
    {
        runWithin(launch().fileWorkerIntoSession(worker, std::move(name), std::move(fallback)));
    }

    [[nodiscard]] WorkSession sessionOf(const Worker& worker) const
    {
        const std::optional<WorkSessionID> id = worker.sessionID();
        EXPECT_TRUE(id.has_value());
        return id ? sessions->session(*id).value_or(WorkSession()) : WorkSession();
    }

    bool logged(QStringView text) const
    {
        return std::any_of(log.lines.cbegin(), log.lines.cend(), [&](const QString& line) { return line.contains(text); });
    }

    DeviceID owner;
    RuntimeLogCapture log;
};

// Which session the worker joins and under which title, from the session hint, the staged
// plan (more than one step) and the fallback title; a plan's steps stand in for a first task.
TEST_F(WorkerFilingTest, TheSessionComesFromTheHintThePlanOrTheSolution)
{
    enum class Joins { existing, named, fresh, own };
    struct Case {
        const char* what;
        std::optional<PendingSessionHint> hint;
        std::optional<SessionPlan> plan;
        std::optional<QString> fallback;
        bool workerNamesSession;
        bool workerHasPlanStep;
        Joins joins;
        QString title;
        QList<SessionPlanStep> steps;
        std::optional<QString> planStepID;
        bool firstTask;
        bool hintLeft;
    };
    const WorkSessionID namedID = WorkSessionID::random();
    const SessionPlan three = planOf({QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")});
    const SessionPlan namedThree = planOf({QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n3")},
                                          QStringLiteral("Release train"));
    const SessionPlan one = planOf({QStringLiteral("only")}, QStringLiteral("Lonely"));
    const QList<Case> cases{
        {"no notes: the open session of the solution", std::nullopt, std::nullopt, std::nullopt, false, false,
         Joins::existing, QStringLiteral("Existing"), {}, std::nullopt, true, false},
        {"the hint's session id wins over its name", PendingSessionHint{namedID, QStringLiteral("Ignored")},
         std::nullopt, std::nullopt, false, false, Joins::named, QStringLiteral("Named"), {}, std::nullopt, true,
         false},
        {"a hint's name is a fresh session's title", PendingSessionHint{std::nullopt, QStringLiteral("From phone")},
         std::nullopt, QStringLiteral("Fallback"), false, false, Joins::fresh, QStringLiteral("From phone"), {},
         std::nullopt, true, false},
        {"an empty hint name changes nothing", PendingSessionHint{std::nullopt, QString()}, std::nullopt,
         std::nullopt, false, false, Joins::existing, QStringLiteral("Existing"), {}, std::nullopt, true, false},
        {"a plan without a name drops the hint's title", PendingSessionHint{std::nullopt, QStringLiteral("From phone")},
         three, QStringLiteral("Fallback"), false, false, Joins::fresh, QStringLiteral("Fallback"), stepsOf(three),
         QStringLiteral("s1"), false, false},
        {"without a fallback the worker's name", std::nullopt, three, std::nullopt, false, false, Joins::fresh,
         QStringLiteral("Reviewer"), stepsOf(three), QStringLiteral("s1"), false, false},
        {"a named plan, the worker's plan step kept", std::nullopt, namedThree, std::nullopt, false, true,
         Joins::fresh, QStringLiteral("Release train"), stepsOf(namedThree), QStringLiteral("mine"), false, false},
        {"a plan of one step is ignored", std::nullopt, one, std::nullopt, false, false, Joins::existing,
         QStringLiteral("Existing"), {}, std::nullopt, true, false},
        {"a worker naming its session keeps the hint", PendingSessionHint{namedID, QStringLiteral("Ignored")}, three,
         std::nullopt, true, false, Joins::own, QStringLiteral("Own"), {}, std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const WorkSession& session : sessions->allSessions())
            sessions->deleteSession(session.id);
        const WorkSession existing = existingSession(QStringLiteral("Existing"));
        sessions->sessionOrCreate(namedID, QStringLiteral("Named"), owner, std::nullopt, {}, clock.now());
        const WorkSession own = existingSession(QStringLiteral("Own"), std::nullopt);
        launch().editPendingSessionHintByName([](auto& byName) { byName.clear(); });
        QDir(stagingRoot()).removeRecursively();

        const QString name = QStringLiteral("Reviewer-abcde");
        if (c.hint)
            launch().editPendingSessionHintByName([&](auto& byName) { byName.insert(Worker::nameSlug(name), *c.hint); });
        std::optional<QString> digest;
        if (c.plan)
            digest = stagePlan(stagingRoot() + u'/' + name, *c.plan);
        Worker worker = solutionWorker();
        if (digest)
            worker.metadata->insert(QStringLiteral("planDigest"), *digest);
        if (c.workerNamesSession)
            worker.setSessionID(own.id);
        if (c.workerHasPlanStep)
            worker.metadata->insert(QStringLiteral("planStepID"), QStringLiteral("mine"));

        fileWorker(worker, name, c.fallback);

        const WorkSession joined = sessionOf(worker);
        switch (c.joins) {
        case Joins::existing:
            EXPECT_EQ(joined.id, existing.id);
            break;
        case Joins::named:
            EXPECT_EQ(joined.id, namedID);
            break;
        case Joins::own:
            EXPECT_EQ(joined.id, own.id);
            break;
        case Joins::fresh:
            EXPECT_NE(joined.id, existing.id);
            EXPECT_NE(joined.id, namedID);
            EXPECT_EQ(joined.solutionID, kSolution);
            break;
        }
        EXPECT_EQ(joined.name, c.title);
        EXPECT_TRUE(joined.workerIDs.contains(worker.id));
        EXPECT_EQ(worker.sessionName(), c.title);
        EXPECT_EQ(joined.plannedSteps.value_or(QList<SessionPlanStep>()), c.steps);
        EXPECT_EQ(worker.planStepID(), c.planStepID);
        EXPECT_EQ(sessions->sessionTasks(joined.id).size(), c.firstTask ? 1 : 0);
        EXPECT_EQ(launch().pendingSessionHintByName().contains(Worker::nameSlug(name)), c.hintLeft);
    }
}

// The raw name picks the plan's folder: one that is not a single folder name reads no plan.
TEST_F(WorkerFilingTest, ANameThatIsNoFolderNameReadsNoPlan)
{
    const SessionPlan three = planOf({QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")});
    // Where each name would lead: the staging folder's parent, the staging folder itself and
    // a folder below a folder.
    stagePlan(QDir::cleanPath(stagingRoot() + u"/.."), three);
    stagePlan(stagingRoot(), three);
    stagePlan(stagingRoot() + u"/team/reviewer", three);
    for (const QString& name : {QStringLiteral(".."), QStringLiteral("."), QString(), QStringLiteral("team/reviewer"),
                                QString(QStringLiteral("nul") + QChar(0))}) {
        SCOPED_TRACE(name.toStdString());
        log.lines.clear();
        const WorkSession existing = existingSession(QStringLiteral("Existing"));
        Worker worker = solutionWorker();

        fileWorker(worker, name);

        EXPECT_EQ(worker.sessionID(), existing.id);
        EXPECT_EQ(sessionOf(worker).plannedSteps.value_or(QList<SessionPlanStep>()), QList<SessionPlanStep>());
        EXPECT_EQ(worker.planStepID(), std::nullopt);
        EXPECT_TRUE(logged(u"launch: no staged plan read for worker name")) << log.lines.join(u'\n').toStdString();
        sessions->deleteSession(existing.id);
    }
}

// The box can write its inbox from its start: the staged plan is followed only when its bytes
// are those its launch wrote, and never through a link; otherwise it is refused with a line and
// the worker joins its solution's session as if there were no plan.
TEST_F(WorkerFilingTest, APlanTheBoxChangedOrReplacedIsRefused)
{
    const SessionPlan three = planOf({QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")});
    const SessionPlan forged = planOf({QStringLiteral("s1"), QStringLiteral("rm-everything"), QStringLiteral("s3")});
    const QString name = QStringLiteral("Reviewer-abcde");
    const QString inbox = stagingRoot() + u'/' + name;
    struct Case {
        const char* what;
        std::function<std::optional<QString>()> stage;
        const char16_t* line;
    };
    const Case cases[] = {
        {"changed in the box",
         [&] {
             const QString digest = stagePlan(inbox, three);
             stagePlan(inbox, forged);
             return std::optional(digest);
         },
         u"was refused: it was changed after Quillmar staged it"},
        {"a link in its place",
         [&] {
             const QString digest = stagePlan(folder.filePath(QStringLiteral("elsewhere")), three);
             EXPECT_TRUE(QDir().mkpath(inbox));
             EXPECT_TRUE(QFile::link(folder.filePath(QStringLiteral("elsewhere/_plan.json")), inbox + u"/_plan.json"));
             return std::optional(digest);
         },
         u"was refused: it is not a plain file"},
        {"never staged by the program",
         [&] {
             (void)stagePlan(inbox, forged);
             return std::optional<QString>();
         },
         u"was refused: Quillmar did not stage it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(stagingRoot()).removeRecursively();
        log.lines.clear();
        const WorkSession existing = existingSession(QStringLiteral("Existing"));
        const std::optional<QString> digest = c.stage();
        Worker worker = solutionWorker();
        if (digest)
            worker.metadata->insert(QStringLiteral("planDigest"), *digest);

        fileWorker(worker, name);

        EXPECT_EQ(worker.sessionID(), existing.id);
        EXPECT_EQ(sessionOf(worker).plannedSteps.value_or(QList<SessionPlanStep>()), QList<SessionPlanStep>());
        EXPECT_EQ(worker.planStepID(), std::nullopt);
        EXPECT_TRUE(logged(QStringView(c.line))) << log.lines.join(u'\n').toStdString();
        EXPECT_TRUE(status().statusMessage().value_or(QString()).startsWith(u"The plan in the box of Reviewer-abcde was not followed"))
            << status().statusMessage().value_or(QString()).toStdString();
        sessions->deleteSession(existing.id);
    }
}

// Crew size, memory preference and knowledge sources: the worker's own value wins over the
// launch hint's, even when it does not parse; the session's own memory and knowledge stay.
TEST_F(WorkerFilingTest, LaunchSettingsReachTheSessionOnlyWhenTheyParse)
{
    struct Case {
        const char* what;
        StringMap workerMetadata;
        StringMap hintMetadata;
        StringMap sessionBefore;
        StringMap written;
    };
    const QString crew = QStringLiteral("squadConcurrency");
    const QString memory = QStringLiteral("memory");
    const QString knows = QStringLiteral("knowledge.alsoKnows");
    const QList<Case> cases{
        {"a plus sign is kept", {}, {{crew, QStringLiteral("+03")}}, {}, {{crew, QStringLiteral("+03")}}},
        {"zero", {}, {{crew, QStringLiteral("0")}}, {}, {}},
        {"negative", {}, {{crew, QStringLiteral("-2")}}, {}, {}},
        {"empty", {}, {{crew, QString()}}, {}, {}},
        {"a fraction", {}, {{crew, QStringLiteral("1.5")}}, {}, {}},
        {"past 64 bits", {}, {{crew, QStringLiteral("9223372036854775808")}}, {}, {}},
        {"the worker's unparsable value wins", {{crew, QStringLiteral("many")}}, {{crew, QStringLiteral("4")}}, {},
         {}},
        {"the worker's value over the hint's", {{crew, QStringLiteral("2")}}, {{crew, QStringLiteral("4")}},
         {{crew, QStringLiteral("9")}}, {{crew, QStringLiteral("2")}}},
        {"a known preference", {}, {{memory, QStringLiteral("session")}}, {}, {{memory, QStringLiteral("session")}}},
        {"a capitalised preference", {}, {{memory, QStringLiteral("Session")}}, {}, {}},
        {"the session's own preference stays", {}, {{memory, QStringLiteral("both")}},
         {{memory, QStringLiteral("off")}}, {{memory, QStringLiteral("off")}}},
        {"knowledge cleaned without the own solution", {},
         {{knows, u" a , b,,a, " + kSolution + u" ,\nc\n"}}, {}, {{knows, QStringLiteral("a,b,c")}}},
        {"cut to five before the own solution is dropped", {{knows, kSolution + u",a,b,c,d,e"}}, {}, {},
         {{knows, QStringLiteral("a,b,c,d")}}},
        {"knowledge of commas and spaces", {}, {{knows, QStringLiteral(" , ,")}}, {}, {}},
        {"the session's own knowledge stays", {}, {{knows, QStringLiteral("x")}}, {{knows, QStringLiteral("y")}},
         {{knows, QStringLiteral("y")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WorkSession session = existingSession(QStringLiteral("Case"));
        for (auto entry = c.sessionBefore.cbegin(); entry != c.sessionBefore.cend(); ++entry)
            sessions->setSessionMetadata(entry.key(), entry.value(), session.id, clock.now());
        LaunchIntent hint;
        hint.spawnMetadata = c.hintMetadata;
        launch().editPendingLaunchHintByName([&](auto& byName) { byName.insert(QStringLiteral("reviewer"), hint); });
        Worker worker = makeWorker(QStringLiteral("Reviewer"));
        worker.metadata = c.workerMetadata;
        worker.setSessionID(session.id);

        fileWorker(worker, QStringLiteral("Reviewer"));

        EXPECT_EQ(sessionOf(worker).metadata.value_or(StringMap()), c.written);
        EXPECT_TRUE(launch().pendingLaunchHintByName().isEmpty());
        sessions->deleteSession(session.id);
    }
}

// Every note of the first task, taken once: inbox files, execution, job and contract (a squad
// job starts planning), the intent trimmed on the task and as written in the chat.
TEST_F(WorkerFilingTest, TheFirstTaskTakesEveryNoteOnce)
{
    const QString name = QStringLiteral("Fixer-12345");
    const QString key = Worker::nameSlug(name);
    const WorkSession session = existingSession(QStringLiteral("Fix the build"));
    ExecutionSummary execution;
    execution.runtime = RuntimePreference::mac();
    execution.fallbackReason = QStringLiteral("no engine");
    LaunchIntent hint;
    hint.contractID = QStringLiteral("unknown-to-the-catalog");
    const QByteArray envelope = QByteArrayLiteral(
        R"({"job":" fix-job\n","definition":{"id":"fixer","squad":{"leader":{"id":"lead","brief":"b"}}}})");
    const QString intent = QStringLiteral("  make the build green \n");
    launch().editPendingExecutionByName([&](auto& byName) { byName.insert(key, execution); });
    launch().editPendingInboxNamesByName(
        [&](auto& byName) { byName.insert(key, {QStringLiteral("log.txt"), QStringLiteral("diff.patch")}); });
    launch().editPendingLaunchHintByName([&](auto& byName) { byName.insert(key, hint); });
    launch().editPendingNativeContractByName([&](auto& byName) { byName.insert(key, envelope); });
    launch().editPendingIntentByName([&](auto& byName) { byName.insert(key, intent); });
    QSignalSpy intentsChanged(&launch(), &LaunchService::pendingIntentByNameChanged);
    Worker worker = makeWorker(QStringLiteral("Fixer"));
    worker.setSessionID(session.id);

    fileWorker(worker, name);

    EXPECT_EQ(*calls, QStringList{QStringLiteral("appendChat")});
    const QList<WorkTask> tasks = sessions->sessionTasks(session.id);
    ASSERT_EQ(tasks.size(), 1);
    const WorkTask& task = tasks.first();
    EXPECT_EQ(task.name, QStringLiteral("Fix the build"));
    EXPECT_EQ(task.attachments, (QList<QString>{QStringLiteral("inbox/log.txt"), QStringLiteral("inbox/diff.patch")}));
    EXPECT_EQ(executionSummary(task), execution);
    EXPECT_EQ(executionSummary(*sessions->session(session.id)), execution);
    EXPECT_EQ(task.jobID(), QStringLiteral("fix-job"));
    EXPECT_EQ(task.status, WorkTaskStatus::planning);
    EXPECT_EQ(task.intent, QStringLiteral("make the build green"));
    ASSERT_EQ(messaging->chat.size(), 1);
    const ChatMessage& posted = messaging->chat.first();
    EXPECT_EQ(posted.body, ChatMessage::Body::text(intent));
    EXPECT_EQ(posted.conversationID, worker.id.rawValue());
    EXPECT_EQ(posted.author, ChatMessage::Author::user(owner));
    EXPECT_EQ(posted.sentAt, clock.now());
    EXPECT_EQ(intentsChanged.count(), 1);
    EXPECT_TRUE(launch().pendingExecutionByName().isEmpty());
    EXPECT_TRUE(launch().pendingInboxNamesByName().isEmpty());
    EXPECT_TRUE(launch().pendingLaunchHintByName().isEmpty());
    EXPECT_TRUE(launch().pendingNativeContractByName().isEmpty());
    EXPECT_TRUE(launch().pendingIntentByName().isEmpty());
    EXPECT_EQ(worker.sessionName(), QStringLiteral("Fix the build"));

    // A second registration under the key finds nothing more.
    calls->clear();
    Worker again = makeWorker(QStringLiteral("Fixer"));
    again.setSessionID(session.id);
    fileWorker(again, name);
    EXPECT_TRUE(calls->isEmpty());
    EXPECT_EQ(sessions->sessionTasks(session.id).size(), 1);
}

// A start that failed: a session made for the worker alone goes when its program is missing
// and otherwise keeps its first task failed with the reason; a session it joined is left alone.
TEST_F(WorkerFilingTest, AFailedStartSettlesOnlyTheSessionMadeForIt)
{
    struct Case {
        const char* what;
        bool joinsExisting;
        std::optional<QString> failure;
        bool programMissing;
        bool sessionKept;
        bool taskFailed;
    };
    const QList<Case> cases{
        {"started", false, std::nullopt, false, true, false},
        {"program missing", false, u"\"claude\" isn't installed."_s, true, false, false},
        {"the agent failed", false, u"spawnFailed"_s, false, true, true},
        {"joined, program missing", true, u"\"claude\" isn't installed."_s, true, true, false},
        {"joined, the agent failed", true, u"spawnFailed"_s, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Worker worker = makeWorker(QStringLiteral("Starter"));
        if (c.joinsExisting)
            worker.setSessionID(existingSession(QStringLiteral("Joined"), std::nullopt).id);
        fileWorker(worker, QStringLiteral("Starter"));
        const WorkSessionID filed = *worker.sessionID();
        const QList<WorkTask> before = sessions->sessionTasks(filed);
        ASSERT_EQ(before.size(), 1);

        launch().settleStart(worker, c.failure, c.programMissing);
        // Settled once: a second report changes nothing.
        launch().settleStart(worker, u"again"_s, true);

        ASSERT_EQ(sessions->session(filed).has_value(), c.sessionKept);
        if (!c.sessionKept)
            continue;
        const std::optional<WorkTask> task = sessions->task(before.first().id);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->status, c.taskFailed ? WorkTaskStatus::failed : before.first().status);
        EXPECT_EQ(sessions->session(filed)->status, c.taskFailed ? WorkSessionStatus::failed : WorkSessionStatus::active);
        EXPECT_EQ(task->error, c.taskFailed ? c.failure : std::nullopt);
    }
}

// Notes that nothing consumes stay recorded: the session has a task already, or the filing has
// no session manager at all (then the worker comes back as it was).
TEST_F(WorkerFilingTest, NotesWithoutAFirstTaskStayRecorded)
{
    const QString key = QStringLiteral("fixer");
    const auto record = [&] {
        LaunchIntent hint;
        hint.spawnMetadata = {{QStringLiteral("memory"), QStringLiteral("both")}};
        launch().editPendingInboxNamesByName([&](auto& byName) { byName.insert(key, {QStringLiteral("a.txt")}); });
        launch().editPendingLaunchHintByName([&](auto& byName) { byName.insert(key, hint); });
        launch().editPendingNativeContractByName([&](auto& byName) { byName.insert(key, QByteArrayLiteral(R"({"job":"j"})")); });
        launch().editPendingIntentByName([&](auto& byName) { byName.insert(key, QStringLiteral("go")); });
        launch().editPendingSessionHintByName(
            [&](auto& byName) { byName.insert(key, PendingSessionHint{std::nullopt, QStringLiteral("Case")}); });
    };
    const auto allRecorded = [&] {
        return launch().pendingInboxNamesByName().contains(key) && launch().pendingLaunchHintByName().contains(key) &&
               launch().pendingNativeContractByName().contains(key) && launch().pendingIntentByName().contains(key);
    };
    record();
    const WorkSession session = existingSession(QStringLiteral("Busy"));
    sessions->seedSpawnTask(session.id, QStringLiteral("Earlier"), clock.now());
    Worker worker = makeWorker(QStringLiteral("Fixer"));
    worker.setSessionID(session.id);

    fileWorker(worker, QStringLiteral("Fixer"));

    EXPECT_TRUE(allRecorded());
    EXPECT_TRUE(launch().pendingSessionHintByName().contains(key));
    EXPECT_EQ(sessions->sessionTasks(session.id).size(), 1);
    EXPECT_EQ(sessions->session(session.id)->metadata.value_or(StringMap()), StringMap());
    EXPECT_TRUE(calls->isEmpty());

    stores().setSessions(nullptr);
    Worker untouched = makeWorker(QStringLiteral("Fixer"));
    const Worker before = untouched;
    fileWorker(untouched, QStringLiteral("Fixer"));
    EXPECT_EQ(untouched, before);
    EXPECT_TRUE(allRecorded());
    EXPECT_TRUE(launch().pendingSessionHintByName().contains(key));
}

// Scheduled tasks waiting for the session are released on a later turn, never for an empty set.
TEST_F(WorkerFilingTest, WaitingScheduledTasksAreReleasedAfterTheFiling)
{
    const WorkSession waiting = existingSession(QStringLiteral("Nightly"));
    const WorkSession idle = existingSession(QStringLiteral("Idle"), std::nullopt);
    taskRelease->waiting.insert(waiting.id, {WorkTaskID::random()});
    taskRelease->waiting.insert(idle.id, {});
    sessions->seedSpawnTask(waiting.id, QStringLiteral("Earlier"), clock.now());
    sessions->seedSpawnTask(idle.id, QStringLiteral("Earlier"), clock.now());
    async::LaunchedTasks& launched = runtime->startup().launched();

    Worker first = makeWorker(QStringLiteral("Night"));
    first.setSessionID(waiting.id);
    fileWorker(first, QStringLiteral("Night"));
    runWithin(launched.settled());
    Worker second = makeWorker(QStringLiteral("Idle"));
    second.setSessionID(idle.id);
    fileWorker(second, QStringLiteral("Idle"));
    runWithin(launched.settled());

    EXPECT_EQ(*calls, QStringList{QStringLiteral("dispatchPendingSchedule Nightly")});
}

// Through the relay's path: a file and a control file sent for a worker name, then its spawn;
// both notes wait under the key of the unique name the launch is handed, and the started
// worker is filed into the session the control file named.
TEST_F(WorkerFilingTest, NotesSentWithASpawnFollowItsUniqueName)
{
    const QString longName = QString(40, u'Q');
    for (const QString& requested : {QStringLiteral("Code Reviewer"), longName}) {
        SCOPED_TRACE(requested.toStdString());
        launchPaths->spawns.clear();
        const WorkSession named = existingSession(QStringLiteral("Named case"), std::nullopt);
        QJsonObject control;
        control.insert(QStringLiteral("sessionID"), named.id.description());
        const QByteArray controlFile = QJsonDocument(control).toJson(QJsonDocument::Compact);
        scriptedUuids = {*parseUuid(u"ABCDE123-0000-4000-8000-000000000001")};

        runWithin(runtime->handleInbound(
            Payload::SpawnAttachmentCase{requested, SpawnAttachment{QStringLiteral("notes.txt"), QByteArrayLiteral("hello")}}, device,
            reply()));
        runWithin(runtime->handleInbound(
            Payload::SpawnAttachmentCase{requested, SpawnAttachment{QStringLiteral("_session.json"), controlFile}},
            device, reply()));
        runWithin(runtime->handleInbound(
            Payload::SpawnWorkerCase{.recipe = recipeWithRole(QStringLiteral("Reviewer")),
                                     .name = requested,
                                     .credentials = std::nullopt,
                                     .mcpServers = {},
                                     .skills = {},
                                     .solutionID = std::nullopt,
                                     .prompt = std::nullopt,
                                     .knowledgeBaseIDs = std::nullopt},
            device, reply()));

        ASSERT_EQ(launchPaths->spawns.size(), 1);
        const QString uniqueName = launchPaths->spawns.first().workerName.value_or(QString());
        const QString key = Worker::nameSlug(uniqueName);
        EXPECT_EQ(launch().pendingAttachmentsByName().keys(), QStringList{key});
        EXPECT_EQ(launch().pendingSessionHintByName().keys(), QStringList{key});

        Worker worker = makeWorker(uniqueName);
        fileWorker(worker, uniqueName);
        EXPECT_EQ(worker.sessionID(), named.id);
        EXPECT_TRUE(launch().pendingSessionHintByName().isEmpty());
        launch().editPendingAttachmentsByName([](auto& byName) { byName.clear(); });
    }
}

} // namespace
} // namespace quillmar::runtime::tests
