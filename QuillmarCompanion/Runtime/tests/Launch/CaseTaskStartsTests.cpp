// A worker started for a case task: what it starts from, its name, its place, the note on the
// task, the launch on a host or here with the fakes' call log, the tasks that wait on it and
// their refusal when the start fails or the worker never comes up. Over a real session
// manager on a session-store file and a manual clock.

#include "PlacementFakes.h"
#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/CaseTaskStarts.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Skills/SkillCatalog.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"
#include "adapters/Framework/tests/ScriptFolder.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogJobs.h"
#include "support/RecordingCatalogRecipes.h"
#include "support/HostOwnerFakes.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using tasks::TaskRefusal;

WorkerRecipe recipeNamed(const QString& id, const QString& role)
{
    WorkerRecipe recipe;
    recipe.id = id;
    recipe.runtime = QStringLiteral("claude-code");
    recipe.role = role;
    recipe.image = QStringLiteral("quillmar/worker:1");
    return recipe;
}

class CaseTaskStartsTest : public ::testing::Test {
protected:
    CaseTaskStartsTest()
    {
        hub = quillmar::runtime::tests::composeHosted({
            .basics = {fixture.clock, *fixture.defaults},
            .applicationSupport = support(),
            .catalogMirrors = fixture.catalogMirrors,
            .knowledgeCuration = fixture.knowledgeCuration,
        });
        hub->stores().setSessions(runWithin(sessions::SessionManager::open(
            fixture.folder.filePath(QStringLiteral("sessions.sqlite")), QUuid::createUuid())));
        starts = std::make_unique<CaseTaskStarts>(CaseTaskStarts::Deps{
            .basics = {fixture.clock, *fixture.defaults},
            .stores = hub->stores(),
            .status = hub->status(),
            .jobs = jobs,
            .recipes = recipes,
            .facts = engines,
            .hosts = hosts,
            .remote = remote,
            .sandbox = sandbox,
            // The skills the composition ships.
            .builtInSkills = hub->launch().ports().builtInSkills,
            .dispatch = nullptr,
            .applicationSupport = support(),
            .syncRegistry = [this] { log->append(QStringLiteral("sync")); },
            .launch = [this](QString name, QCoro::Task<void> task) {
                log->append(u"launch " + name);
                launched.push_back(std::move(task));
            },
        });
        recipes->recipes.insert(QStringLiteral("writer"), recipeNamed(QStringLiteral("writer"), QStringLiteral("Writer of reports")));
    }

    [[nodiscard]] QString support() const { return fixture.folder.filePath(QStringLiteral("support")); }
    sessions::SessionManager& manager() const { return *hub->stores().sessions(); }

    WorkSessionID newCase(std::optional<SessionResume> resume = std::nullopt)
    {
        const WorkSessionID id = WorkSessionID::random();
        manager().sessionOrCreate(id, QStringLiteral("Case"), DeviceID::random(), std::nullopt, {}, fixture.clock.now());
        if (resume)
            manager().setResume(*resume, id, fixture.clock.now());
        return id;
    }
    WorkTaskID newTask(const WorkSessionID& session, StringMap metadata = {}, QList<QString> attachments = {},
                       std::optional<WorkTaskID> id = std::nullopt)
    {
        const WorkTaskID task = id.value_or(WorkTaskID::random());
        EXPECT_TRUE(manager().createTask(task, session, std::nullopt, QStringLiteral("Task"), std::nullopt,
                                         attachments, std::nullopt, WorkTaskStatus::queued, std::nullopt,
                                         std::nullopt, metadata, fixture.clock.now()));
        return task;
    }
    [[nodiscard]] std::optional<QString> noteOf(const WorkTaskID& task) const { return manager().task(task)->runtimeNote(); }
    [[nodiscard]] std::optional<QString> errorOf(const WorkTaskID& task) const { return manager().task(task)->error; }

    bool start(const WorkSessionID& session, const WorkTaskID& task)
    {
        return runWithin(starts->startWorkerForTask(session, task, fixture.clock.now()));
    }
    // Lets the clock run the waits of the launches.
    void advance(double seconds)
    {
        fixture.clock.advanceSeconds(seconds);
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }

    static SessionResume adHocResume(std::optional<QString> displayName = QStringLiteral("Nightly digest"))
    {
        return SessionResume(std::nullopt, QStringLiteral("claude-code"), std::nullopt, QStringLiteral("quillmar/worker:1"),
                             std::nullopt, std::nullopt, QStringLiteral("sol-1"), std::nullopt, std::move(displayName));
    }

    RuntimeFixture fixture;
    PlacementLog log = std::make_shared<QStringList>();
    std::shared_ptr<RecordingCatalogRecipes> recipes = std::make_shared<RecordingCatalogRecipes>();
    // Each resolution waits one second on the clock first.
    std::shared_ptr<RecordingCatalogJobs> jobs = [this] {
        auto slow = std::make_shared<RecordingCatalogJobs>(log);
        slow->refreshClock = &fixture.clock;
        return slow;
    }();
    std::shared_ptr<FakeRuntimeFacts> engines = std::make_shared<FakeRuntimeFacts>();
    std::shared_ptr<RecordingRuntimeHosts> hosts = std::make_shared<RecordingRuntimeHosts>(log);
    std::shared_ptr<RecordingRemoteSpawn> remote = std::make_shared<RecordingRemoteSpawn>(log);
    std::shared_ptr<RecordingSandboxSpawn> sandbox = std::make_shared<RecordingSandboxSpawn>(log);
    std::unique_ptr<CompanionRuntime> hub;
    std::unique_ptr<CaseTaskStarts> starts;
    std::vector<QCoro::Task<void>> launched;
};

TEST(CaseTaskWorkerName, SlugOfTheDisplayNameAndFourCharactersOfTheTask)
{
    const WorkTaskID task(QUuid(QStringLiteral("9f3a1c2e-0000-4000-8000-000000000001")));
    EXPECT_EQ(CaseTaskStarts::workerName(QStringLiteral("Weekly report"), task), QStringLiteral("weekly-report-9f3a"));
    EXPECT_EQ(CaseTaskStarts::workerName(QStringLiteral("?!\u2026 --"), task), QStringLiteral("job-9f3a"));
}

TEST_F(CaseTaskStartsTest, TwoTasksOfOneCaseShareOneStartAndAreRefusedWhenItNeverComesUp)
{
    const WorkSessionID session = newCase(adHocResume());
    const WorkTaskID first = newTask(session);
    const WorkTaskID second = newTask(session);

    EXPECT_TRUE(start(session, first));
    EXPECT_TRUE(start(session, second));
    const QString name = CaseTaskStarts::workerName(QStringLiteral("Nightly digest"), first);
    EXPECT_EQ(*log, (QStringList{QStringLiteral("sync"), u"spawnSandboxedWorker " + name + u" appleContainer",
                                 QStringLiteral("launch scheduled launch")}));
    EXPECT_EQ(noteOf(first), QStringLiteral("Starting a worker for this case\u2026"));
    EXPECT_EQ(starts->pendingSchedule().value(session), (QSet<WorkTaskID>{first, second}));
    EXPECT_EQ(starts->pendingSessionByName().value(name), session);
    ASSERT_EQ(sandbox->spawns.size(), 1);
    const SandboxedSpawn& spawned = sandbox->spawns.first();
    EXPECT_EQ(spawned.launchIntent->sessionID, session);
    EXPECT_EQ(spawned.launchIntent->sourceSurface, LaunchSurface::schedule);
    EXPECT_EQ(spawned.solutionID, QStringLiteral("sol-1"));
    ASSERT_TRUE(starts->scheduledBootSummary().contains(session));
    EXPECT_EQ(starts->scheduledBootSummary().value(session).runtime, RuntimePreference::container());

    advance(239);
    EXPECT_TRUE(starts->pendingScheduleDispatch(session));
    advance(2);
    const QString neverCameUp = TaskRefusal::of(TaskRefusal::Kind::scheduledWorkerNeverCameUp).sentence();
    EXPECT_EQ(errorOf(first), neverCameUp);
    EXPECT_EQ(errorOf(second), neverCameUp);
    EXPECT_FALSE(starts->pendingScheduleDispatch(session));
    EXPECT_FALSE(starts->scheduledBootSummary().contains(session));
}

TEST_F(CaseTaskStartsTest, ARegisteredWorkerTakesTheWaitingTasksAndTheWatchRefusesNothing)
{
    const WorkSessionID session = newCase(adHocResume());
    const WorkTaskID task = newTask(session);
    EXPECT_TRUE(start(session, task));
    advance(100);
    WorkSession record = *manager().session(session);
    runWithin(starts->dispatchPendingSchedule(record));
    advance(200);
    EXPECT_EQ(errorOf(task), std::nullopt);
}

// A failed step run again by a worker started for it reads as waiting for that worker from the
// start, and its goal no longer says a step failed; a start that cannot go ahead leaves it as it is.
TEST_F(CaseTaskStartsTest, AFailedStepStartedAgainLeavesItsFailureBehind)
{
    const WorkSessionID session = newCase(adHocResume());
    const auto failedStep = [&](const WorkSessionID& of) {
        const WorkTaskID goal = WorkTaskID::random();
        EXPECT_TRUE(manager().createTask(goal, of, std::nullopt, QStringLiteral("Goal"), std::nullopt, {}, std::nullopt,
                                         WorkTaskStatus::running, std::nullopt, std::nullopt, {}, fixture.clock.now()));
        const WorkTaskID step = WorkTaskID::random();
        EXPECT_TRUE(manager().createTask(step, of, goal, QStringLiteral("Step"), std::nullopt, {}, std::nullopt,
                                         WorkTaskStatus::queued, std::nullopt, std::nullopt, {}, fixture.clock.now()));
        manager().failTask(step, QStringLiteral("the key was refused: check it in Settings \u25B8 Agent keys"),
                           fixture.clock.now());
        EXPECT_EQ(manager().task(goal)->error, sessions::SessionManager::kStepFailedSentence);
        return std::pair{goal, step};
    };
    const auto [goal, step] = failedStep(session);
    EXPECT_TRUE(start(session, step));
    EXPECT_EQ(manager().task(step)->status, WorkTaskStatus::queued);
    EXPECT_EQ(errorOf(step), std::nullopt);
    EXPECT_EQ(noteOf(step), QStringLiteral("Starting a worker for this case\u2026"));
    EXPECT_EQ(manager().task(goal)->status, WorkTaskStatus::running);
    EXPECT_EQ(manager().task(goal)->error, std::nullopt);

    // A case with nothing to start from: the step keeps what it said.
    const WorkSessionID bare = newCase();
    const auto [bareGoal, bareStep] = failedStep(bare);
    EXPECT_FALSE(start(bare, bareStep));
    EXPECT_EQ(manager().task(bareStep)->status, WorkTaskStatus::failed);
    EXPECT_EQ(manager().task(bareGoal)->error, sessions::SessionManager::kStepFailedSentence);
}

TEST_F(CaseTaskStartsTest, ASecondDispatchWhileTheFirstResolvesJoinsIt)
{
    SolutionJob weekly;
    weekly.id = QStringLiteral("weekly");
    weekly.name = QStringLiteral("Weekly report");
    weekly.recipeID = QStringLiteral("writer");
    jobs->jobs.insert(QStringLiteral("reports/weekly"), weekly);
    const WorkSessionID session = newCase();
    const WorkTaskID first = newTask(session, {{QStringLiteral("jobID"), QStringLiteral("reports/weekly")},
                                               {QStringLiteral("contractID"), QStringLiteral("c-7")}});
    const WorkTaskID second = newTask(session, {{QStringLiteral("jobID"), QStringLiteral("reports/weekly")}});

    QCoro::Task<bool> resolving = starts->startWorkerForTask(session, first, fixture.clock.now());
    EXPECT_TRUE(start(session, second)); // joins at once
    advance(1);
    EXPECT_TRUE(runWithin(std::move(resolving)));
    EXPECT_EQ(log->filter(QStringLiteral("spawnSandboxedWorker")).size(), 1);
    EXPECT_EQ(log->filter(QStringLiteral("resolveJob")).size(), 1);
    EXPECT_EQ(starts->pendingSchedule().value(session), (QSet<WorkTaskID>{first, second}));
    ASSERT_EQ(sandbox->spawns.size(), 1);
    EXPECT_TRUE(sandbox->spawns.first().name.startsWith(QStringLiteral("weekly-report-")));
    EXPECT_EQ(sandbox->spawns.first().recipeID, QStringLiteral("writer"));
    EXPECT_EQ(sandbox->spawns.first().metadata, (StringMap{{QStringLiteral("recipeID"), QStringLiteral("writer")}}));
    EXPECT_EQ(sandbox->spawns.first().launchIntent->contractID, QStringLiteral("c-7"));
    EXPECT_EQ(sandbox->spawns.first().solutionID, QStringLiteral("reports"));
}

TEST_F(CaseTaskStartsTest, WhatATaskStartsFrom)
{
    // An unknown job falls back to the resume record; an empty display name gives the role's
    // first word.
    const WorkSessionID resumed = newCase(SessionResume(QStringLiteral("writer"), QStringLiteral("claude-code"),
                                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt, QString()));
    const WorkTaskID unknownJob = newTask(resumed, {{QStringLiteral("jobID"), QStringLiteral("gone")}});
    QCoro::Task<std::optional<TaskLaunch>> resolving = starts->resolveTaskLaunch(unknownJob, resumed);
    advance(1);
    const std::optional<TaskLaunch> launch = runWithin(std::move(resolving));
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->recipe.id, QStringLiteral("writer"));
    EXPECT_EQ(launch->displayName, QStringLiteral("Writer"));

    // No job and no resume record: nothing starts and nothing changes.
    const WorkSessionID bare = newCase();
    const WorkTaskID alone = newTask(bare);
    manager().setTaskRuntimeNote(alone, QStringLiteral("earlier note"), fixture.clock.now());
    log->clear();
    EXPECT_FALSE(start(bare, alone));
    EXPECT_EQ(noteOf(alone), QStringLiteral("earlier note"));
    EXPECT_FALSE(starts->pendingScheduleDispatch(bare));
    EXPECT_TRUE(log->isEmpty()) << log->join(u' ').toStdString();
}

TEST_F(CaseTaskStartsTest, ACatalogJobStartsFromTheRecipeOnlyTheServedCatalogHolds)
{
    quillmar::testing::ScriptedHttpServer server;
    server.start();
    server.script("GET", "/catalog",
                  quillmar::testing::ScriptedReply::text(200, R"({"version":2,
                      "recipes":[{"id":"acme-intake","name":"Intake","runtime":"claude-code","role":"Intake clerk",
                                  "image":"quillmar/worker:1"}],
                      "solutions":[{"id":"acme","name":"Acme","jobs":[{"id":"intake","name":"Intake desk",
                                                                     "recipeID":"acme-intake"}]}]})",
                                                         "application/json"));
    fixture.defaults->setString(QStringLiteral("QUILLMAR_CATALOG_URL"), server.url(QStringLiteral("/catalog")).toString());
    // The hub's own catalog ports over the stores' one mirror.
    auto catalogHub = quillmar::runtime::tests::composeHosted({.basics = {fixture.clock, *fixture.defaults},
                                      .applicationSupport = fixture.folder.filePath(QStringLiteral("catalog-support"))});
    catalogHub->stores().setSessions(hub->stores().sessions());
    const std::shared_ptr<ICatalogJobs> catalogJobs = catalogHub->devices().ports().catalogJobs.shared();
    CaseTaskStarts catalogStarts(CaseTaskStarts::Deps{
        .basics = {fixture.clock, *fixture.defaults},
        .stores = catalogHub->stores(),
        .status = catalogHub->status(),
        .jobs = catalogJobs,
        .recipes = std::dynamic_pointer_cast<ICatalogRecipes>(catalogJobs),
        .facts = engines,
        .hosts = hosts,
        .remote = remote,
        .sandbox = sandbox,
        .builtInSkills = catalogHub->launch().ports().builtInSkills,
        .dispatch = nullptr,
        .applicationSupport = support(),
        .syncRegistry = [] {},
        .launch = [](QString, QCoro::Task<void>) {},
    });

    const WorkSessionID session = newCase();
    const WorkTaskID task = newTask(session, {{QStringLiteral("jobID"), QStringLiteral("acme/intake")}});
    const std::optional<TaskLaunch> launch = runWithin(catalogStarts.resolveTaskLaunch(task, session));
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->recipe.id, QStringLiteral("acme-intake"));
    EXPECT_EQ(launch->displayName, QStringLiteral("Intake desk"));
    EXPECT_EQ(server.requestLines(), QStringList{QStringLiteral("GET /catalog")});
}

TEST_F(CaseTaskStartsTest, DockerStatedWithoutDockerStartsHereWithTheReason)
{
    const WorkSessionID session = newCase(adHocResume());
    const WorkTaskID task = newTask(session, {{QStringLiteral("runtime"), QStringLiteral("docker")}});
    EXPECT_TRUE(start(session, task));
    EXPECT_EQ(noteOf(task), QStringLiteral("Starting a worker on this computer \u2014 Docker isn't installed on this computer."));
    EXPECT_EQ(starts->scheduledBootSummary().value(session).fallbackReason,
              QStringLiteral("Docker isn't installed on this computer"));
}

TEST_F(CaseTaskStartsTest, AStartHereCarriesTheShippedResultSkill)
{
    const WorkSessionID session = newCase(adHocResume());
    EXPECT_TRUE(start(session, newTask(session)));
    ASSERT_EQ(sandbox->spawns.size(), 1);
    EXPECT_EQ(sandbox->spawns.first().skills, QList<Skill>{*SkillCatalog::builtInSkill(u"quillmar-result")});
    EXPECT_EQ(hub->launch().builtInSkills().builtInSkills(), SkillCatalog::builtInSkills());
}

TEST_F(CaseTaskStartsTest, AFailedLocalStartRefusesTheWaitingTasksAndDropsTheSummary)
{
    sandbox->starts = false;
    const WorkSessionID session = newCase(adHocResume());
    const WorkTaskID task = newTask(session);
    EXPECT_TRUE(start(session, task));
    EXPECT_EQ(errorOf(task), TaskRefusal::of(TaskRefusal::Kind::couldNotStartScheduledWorker).sentence());
    EXPECT_FALSE(starts->scheduledBootSummary().contains(session));
    EXPECT_FALSE(starts->pendingScheduleDispatch(session));
}

TEST_F(CaseTaskStartsTest, OnAHostWithTheKeyTheFilesAndTheFallbacks)
{
    hosts->ready = {readyHost(QStringLiteral("alpha"))};
    hosts->healthByName.insert(QStringLiteral("alpha"), [&] {
        RuntimeHostHealth health;
        health.lastSeen = fixture.clock.now();
        return health;
    }());
    const QString home = fixture.folder.filePath(QStringLiteral("home"));
    quillmar::tests::EnvironmentOverride variables;
    variables.set("HOME", home);
    QDir().mkpath(home + u"/.ssh");
    const auto writeKey = [&](const QByteArray& text) {
        QFile key(home + u"/.ssh/alpha");
        ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write(text);
    };
    const StringMap onAlpha{{QStringLiteral("runtime"), QStringLiteral("cloud:alpha")}};

    struct Case {
        const char* name;
        QByteArray key;
        bool remoteStarts;
        std::optional<QString> clause;
        QList<QPair<QString, QByteArray>> files;
        QStringList expectedLog;
        QString note;
        std::optional<QString> status;
        QString runtime;
    };
    const QString here = QStringLiteral("Starting a worker on this computer \u2014 ");
    const std::vector<Case> cases = {
        {"started there, with its text file", "KEY", true, std::nullopt, {{QStringLiteral("notes.txt"), "hi"}},
         {QStringLiteral("spawnRemoteWorker alpha files /app/inbox/notes.txt"), QStringLiteral("record alpha launched")},
         QStringLiteral("Starting a worker on alpha\u2026"), std::nullopt, QStringLiteral("cloud:alpha")},
        {"an empty key file", "", true, std::nullopt, {},
         {QStringLiteral("sync"), QStringLiteral("spawnSandboxedWorker appleContainer")},
         here + u"alpha couldn't start a worker.", QStringLiteral("Couldn't read the SSH key at ~/.ssh/alpha."),
         QStringLiteral("container")},
        {"the host refuses with a clause", "KEY", false, QStringLiteral("its disk is full"), {},
         {QStringLiteral("spawnRemoteWorker alpha files "), QStringLiteral("record alpha failed its disk is full"),
          QStringLiteral("sync"), QStringLiteral("spawnSandboxedWorker appleContainer")},
         here + u"alpha didn't take it: its disk is full.", std::nullopt, QStringLiteral("container")},
        {"files over the limit go without them", "KEY", true, std::nullopt,
         {{QStringLiteral("big.txt"), QByteArray(300'000, 'a')}},
         {QStringLiteral("sync"), QStringLiteral("spawnRemoteWorker alpha files "),
          QStringLiteral("record alpha launched")},
         QStringLiteral("Running without its files \u2014 the file this run carries (292 KB) can only reach a box on "
                        "this computer \u2014 over 256 KB needs a shared disk, which a remote machine doesn't have."),
         std::nullopt, QStringLiteral("cloud:alpha")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeKey(c.key);
        remote->starts = c.remoteStarts;
        remote->failureClause = c.clause;
        hub->status().setStatusMessage(std::nullopt);
        const WorkSessionID session = newCase(adHocResume(QStringLiteral("Digest")));
        QList<QString> attachments{QStringLiteral("outbox/not-sent.txt")};
        const QString inbox = support() + u"/Quillmar/Workspaces/" + uuidText(session.rawValue()) + u"/inbox";
        QDir().mkpath(inbox);
        for (const auto& [fileName, content] : c.files) {
            quillmar::tests::writeFile(inbox + u'/' + fileName, content);
            attachments.append(u"inbox/" + fileName);
        }
        const WorkTaskID task = newTask(session, onAlpha, attachments);
        const QString name = CaseTaskStarts::workerName(QStringLiteral("Digest"), task);
        log->clear();
        EXPECT_TRUE(start(session, task));
        QStringList expected{QStringLiteral("sync")};
        for (const QString& line : c.expectedLog)
            expected.append(QString(line).replace(QStringLiteral("spawnRemoteWorker alpha"),
                                                  u"spawnRemoteWorker alpha " + name)
                                .replace(QStringLiteral("spawnSandboxedWorker"), u"spawnSandboxedWorker " + name));
        expected.append(QStringLiteral("launch scheduled launch"));
        EXPECT_EQ(*log, expected);
        EXPECT_EQ(noteOf(task), c.note);
        EXPECT_EQ(hub->status().statusMessage(), c.status);
        EXPECT_EQ(remote->clause, std::nullopt);
        const ExecutionSummary summary = starts->scheduledBootSummary().value(session);
        EXPECT_EQ(summary.runtime.shortForm(), c.runtime);
        EXPECT_EQ(summary.statedRuntime, RuntimePreference::cloud(QStringLiteral("alpha")));
        EXPECT_EQ(summary.workspaceSource, c.runtime == u"container" ? WorkspaceSource::sessionWorkspace
                                                                    : WorkspaceSource::containerLayer);
    }
    // The key's text reached only the start, never the status line or a note.
    ASSERT_FALSE(remote->taskSpawns.isEmpty());
    EXPECT_EQ(remote->taskSpawns.first().target.identity, QStringLiteral("KEY"));
    EXPECT_EQ(remote->taskSpawns.first().target.host, QStringLiteral("alpha.lan"));
    EXPECT_EQ(remote->taskSpawns.first().target.port, 2222);
}

} // namespace
} // namespace quillmar::runtime::tests
