/*
 * Checks how an automation's container worker is started, how the dispatch waiting for it is
 * answered, and how the end of a worker's turn becomes a reported run result. The fixture composes
 * a real runtime around recording doubles; the spawn and centre doubles write lines into one
 * shared `calls` list, while continuations write into `answers`, so most tests clear a list, act,
 * and compare it whole. Time comes from the fixture's clock: a test moves it by hand and then lets
 * the event loop run, because resumed tasks go on only there. A continuation has to be recorded
 * and stored under a name before the start or the wait for that name can answer it.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"

#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Support/FileStems.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/tests/HubFixture.h"
#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/Skills/SkillCatalog.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "support/RecordingAgents.h"
#include "support/RecordingAutomationCentre.h"
#include "support/RecordingAutomationJobs.h"
#include "support/RecordingBuiltInSkills.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingHostOCR.h"
#include "support/RecordingSandboxSpawn.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

// Without a name the id doubles as one, so `skill("own")` is labelled `own=own`, while a skill of
// the same id from another source keeps a name that tells them apart.
Skill skill(const QString& id, const QString& name = QString())
{
    Skill made;
    made.id = id;
    made.name = name.isEmpty() ? id : name;
    return made;
}

// Order and duplicates are kept, so one comparison of labels checks which skills came, in what
// order, and from which source: `b=catalog b` and `b=built-in b` share an id but not an origin.
QStringList skillLabels(const QList<Skill>& skills)
{
    QStringList labels;
    for (const Skill& s : skills)
        labels.append(s.id + u'=' + s.name);
    return labels;
}

// An attached adapter that holds an automation run's output.
class OutputAdapter final : public StubAgent, public AutomationOutputSource {
public:
    // The exchange empties the field as it reads it, so a second take yields nothing. Tests rely
    // on this to tell a turn that consumed the output from one that left it in place.
    std::optional<QString> takePendingAutomationOutput() override { return std::exchange(output, std::nullopt); }
    std::optional<QString> output;
};

// The recording members below have initialisers that use `calls` and `clock` from the base class.
// Bases are built before members and members before the constructor body, so the doubles exist
// when the body puts them into the environment. A double that needs something from the body cannot
// be set up in its initialiser.
class AutomationServiceTest : public ::testing::Test, public HubFixture {
protected:
    // Without `namedBuiltIns` the composition gives the skills the application ships.
    explicit AutomationServiceTest(bool namedBuiltIns = true)
    {
        Environment environment = hubEnvironment();
        environment.sandboxSpawn = sandbox;
        environment.automationCentre = centre;
        environment.automationJobs = jobs;
        if (namedBuiltIns)
            environment.builtInSkills = builtIns;
        environment.catalogMirrors = catalogFactory;
        environment.hostOCR = ocr;
        // The environment is moved away here, so ports have to be set above this line. The fixture
        // keeps its own pointers to the doubles, which lets a test change their behaviour, such as
        // `starts` or `engine`, after the runtime has been composed.
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    AutomationService& service() const { return runtime->automation(); }

    // The continuation of a dispatch waiting for `name`'s worker; its answer lands in `answers`.
    std::shared_ptr<AutomationSpawnContinuation> continuationFor(const QString& name)
    {
        // The run is recorded along with the continuation so that tests can see both entries go:
        // this one shows in `pendingAutomationByName()`, the stored continuation in
        // `pendingAutomationWorkerID()`.
        service().recordPendingAutomation(name, PendingAutomationRun{QStringLiteral("auto-1"), QStringLiteral("run-1")});
        // The name is captured by copy because the answer may come long after this call has
        // returned. An answer holds either a worker id or an error; `get_if` gives null for the
        // error, which the other branch then reads.
        return std::make_shared<AutomationSpawnContinuation>([this, name](AutomationSpawnContinuation::Answer answer) {
            if (const auto* id = std::get_if<WorkerID>(&answer))
                answers.append(name + u" worker " + id->description());
            else
                answers.append(name + u" error " + std::get<AutomationEngineError>(answer).message());
        });
    }

    // A dispatch waiting for `name`'s worker, without the spawn and wait tasks.
    void waitFor(const QString& name) { service().storeAutomationContinuation(name, continuationFor(name)); }

    // The default job id matches no job the jobs double solves, so the action's own skills are all
    // the automation brings. A test that wants the solution's skills passes the id it has put in
    // `solvedJob`.
    Automation automation(QList<Skill> skills = {}, QString jobID = QStringLiteral("job-unknown"))
    {
        Automation made;
        made.id = QStringLiteral("auto-1");
        made.action.jobID = std::move(jobID);
        made.action.solutionID = QStringLiteral("sol");
        made.action.recipe.id = QStringLiteral("recipe-7");
        made.action.skills = std::move(skills);
        return made;
    }

    // Runs the start to its end before returning, and starts no registration wait. To see an
    // answer, call `waitFor` with the same name first; without it the worker is still started but
    // nobody is told.
    void spawn(const QString& name, Automation automation)
    {
        runWithin(service().spawnAutomationWorker(std::move(automation), name,
                                                  std::make_shared<const QString>(QStringLiteral("do it")),
                                                  std::make_shared<const QStringList>(QStringList{QStringLiteral("in.csv")}),
                                                  sandbox::ContainerEngine::docker));
    }

    // A listed worker, attached with an adapter that holds `output`.
    Worker listedWorker(const QString& name, bool marked, std::optional<WorkSessionID> session = std::nullopt,
                        std::optional<QString> output = std::nullopt)
    {
        Worker worker = makeWorker(name);
        // The `automationID` entry is what makes the service treat the worker as one of an
        // automation. An unmarked worker is reported just when its id is in the centre's in-flight
        // set.
        if (marked)
            worker.metadata = StringMap{{QStringLiteral("automationID"), QStringLiteral("auto-1")}};
        if (session)
            worker.setSessionID(session);
        // `setWorkers` takes the whole list, so the present workers are read and appended to;
        // passing the new worker alone would drop those listed earlier in the test.
        QList<Worker> workers = fleet().directory().workers();
        workers.append(worker);
        fleet().directory().setWorkers(workers);
        // An adapter is attached even when there is no output to hold. Taking from it then gives
        // nothing, which is how a worker that keeps no output is played.
        auto adapter = std::make_shared<OutputAdapter>();
        adapter->output = std::move(output);
        fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(worker.id, AttachedRuntime{.adapter = adapter});
        });
        return worker;
    }

    // Ends one turn and waits for the report to be made. An absent `retryable` is written as `-`
    // in the centre's line, so it can be told from an explicit `no`.
    void finish(const WorkerID& worker, bool success, std::optional<QString> summary,
                std::optional<bool> retryable = std::nullopt)
    {
        runWithin(service().finishAutomationTurn(worker, success, std::move(summary), retryable));
    }

    // Each spawn written with its recipe, image, skills, prompt, inputs and recipe metadata.
    std::shared_ptr<RecordingSandboxSpawn> sandbox = [this] {
        auto spawns = std::make_shared<RecordingSandboxSpawn>(calls);
        spawns->spawnLine = [](const SandboxedSpawn& spawn) -> QString {
            QStringList skills;
            for (const Skill& s : spawn.skills)
                skills.append(s.id);
            // An absent prompt is written as `-`, which keeps it distinct from an empty one. The
            // recipe id appears twice, once from the spawn's field and once from its metadata, so
            // a mismatch between the two would show.
            return u"spawn " + spawn.name + u" recipe " + spawn.recipeID + u" image " + spawn.resolved.image
                + u" skills " + skills.join(u',') + u" prompt " + spawn.prompt.value_or(QStringLiteral("-"))
                + u" inputs " + spawn.stagedInputs.join(u',') + u" meta "
                + spawn.metadata.value(QStringLiteral("recipeID"));
        };
        return spawns;
    }();
    // A centre with an engine.
    std::shared_ptr<RecordingAutomationCentre> centre = [this] {
        auto withEngine = std::make_shared<RecordingAutomationCentre>(calls);
        // Reports are made only with an engine present. The test of a centre without one switches
        // this off after composition.
        withEngine->engine = true;
        return withEngine;
    }();
    std::shared_ptr<RecordingAutomationJobs> jobs = std::make_shared<RecordingAutomationJobs>();
    // The names differ from those the catalog mirror is given, so a label shows whether a skill
    // came from here or from the catalog.
    std::shared_ptr<RecordingBuiltInSkills> builtIns = std::make_shared<RecordingBuiltInSkills>(
        QList<Skill>{skill(QStringLiteral("quillmar-result"), QStringLiteral("built-in result")),
                     skill(QStringLiteral("a"), QStringLiteral("built-in a")),
                     skill(QStringLiteral("b"), QStringLiteral("built-in b"))});
    std::shared_ptr<RecordingCatalogMirrorFactory> catalogFactory = std::make_shared<RecordingCatalogMirrorFactory>();
    // Each file takes 4 s of the fixture's clock; a stop is heeded before the next file.
    std::shared_ptr<RecordingHostOCR> ocr = std::make_shared<RecordingHostOCR>(clock, std::chrono::seconds(4));
    // Filled in the order the continuations are resumed. A dispatch answered twice would leave two
    // entries, so comparing the whole list also proves that nothing further was said.
    QStringList answers;
};

TEST_F(AutomationServiceTest, SpawnAssemblesSkillsAndStartsTheContainerWorker)
{
    // Unknown job: the action's skills and the result skill.
    waitFor(QStringLiteral("bot-1"));
    calls->clear();
    spawn(QStringLiteral("bot-1"), automation({skill(QStringLiteral("own"))}));
    EXPECT_EQ(*calls, QStringList{QStringLiteral(
                          "spawn bot-1 recipe recipe-7 image quillmar/agent:claude skills own,quillmar-result prompt "
                          "do it inputs in.csv meta recipe-7")});
    // A successful start is not an answer. The continuation stays stored until the worker
    // registers or the wait ends.
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(service().pendingAutomationWorkerID().contains(QStringLiteral("bot-1")));

    // A known job: its solution's catalog skills follow the action's, an id the action has
    // already comes once, and a result skill of the action's own is kept.
    jobs->solvedJob = QStringLiteral("job-1");
    // `own` is in the action too, so the catalog's version of it must lose. The remaining ids, `b`
    // then `a`, are deliberately not in alphabetical order, which shows that the solution's order
    // is kept.
    jobs->solution.skillIDs = {QStringLiteral("b"), QStringLiteral("own"), QStringLiteral("a")};
    catalogFactory->mirror->skills = {skill(QStringLiteral("own"), QStringLiteral("catalog own"))};
    calls->clear();
    // No dispatch waits for `bot-2`, and the start is made all the same. The action brings `own`
    // and its own `quillmar-result`; the solution adds `b` and `a`, which the mirror lacks and the
    // built-ins supply; the built-in result skill is left out because that id is already there.
    spawn(QStringLiteral("bot-2"), automation({skill(QStringLiteral("own")), skill(QStringLiteral("quillmar-result"), QStringLiteral("mine"))},
                                              QStringLiteral("job-1")));
    EXPECT_EQ(skillLabels(sandbox->spawns.last().skills),
              (QStringList{QStringLiteral("own=own"), QStringLiteral("quillmar-result=mine"),
                           QStringLiteral("b=built-in b"), QStringLiteral("a=built-in a")}));
}

// The ports are fixed once the runtime is composed, so leaving the built-in skills double out
// needs a fixture of its own rather than a change inside a test.
class ShippedSkillsAutomationTest : public AutomationServiceTest {
protected:
    ShippedSkillsAutomationTest() : AutomationServiceTest(false) {}
};

TEST_F(ShippedSkillsAutomationTest, TheContainerWorkerGetsTheShippedResultSkill)
{
    waitFor(QStringLiteral("bot-1"));
    spawn(QStringLiteral("bot-1"), automation({skill(QStringLiteral("own"))}));
    ASSERT_EQ(sandbox->spawns.size(), 1);
    // Whole skills are compared here, not labels, so the worker must get the catalog's entry
    // unchanged. The dereference requires the catalog to hold a skill of this id.
    EXPECT_EQ(sandbox->spawns.first().skills,
              (QList<Skill>{skill(QStringLiteral("own")), *SkillCatalog::builtInSkill(u"quillmar-result")}));
}

// A continuation can be taken by a failed start, by a registration or by the end of the wait.
// Taking it removes it from the service, so whichever path comes later under that name finds
// nothing to resume.
TEST_F(AutomationServiceTest, TheContinuationIsAnsweredOnceWhicheverPathTakesIt)
{
    // A failed start: the dispatch hears why, and the run's entry goes.
    sandbox->starts = false;
    waitFor(QStringLiteral("fails"));
    spawn(QStringLiteral("fails"), automation());
    EXPECT_EQ(answers, QStringList{QStringLiteral("fails error worker spawn failed (see status)")});
    EXPECT_FALSE(service().pendingAutomationByName().contains(QStringLiteral("fails")));
    EXPECT_FALSE(service().pendingAutomationWorkerID().contains(QStringLiteral("fails")));

    // The worker registers while the start is still under way, then the start reports a
    // failure: the registration's answer stands and nothing else is said.
    answers.clear();
    const WorkerID registered = WorkerID::random();
    waitFor(QStringLiteral("late"));
    sandbox->whenAsked = [&] {
        // The registration takes the continuation in the middle of the spawn request. `starts` is
        // still false, so the start then reports its failure to a name with no continuation left.
        service().takeAutomationContinuation(QStringLiteral("late"))->resume(registered);
    };
    spawn(QStringLiteral("late"), automation());
    // The hook dereferences what it takes, and a further spawn would find no continuation under
    // `late`. It is removed before any other start could run it.
    sandbox->whenAsked = nullptr;
    EXPECT_EQ(answers, QStringList{u"late worker " + registered.description()});

    // The wait ends 180 s later for the unanswered one only.
    answers.clear();
    waitFor(QStringLiteral("silent"));
    // A QCoro task runs at once up to its first suspension, so both waits count from the clock's
    // present time, before it is advanced. Nothing is stored under `late` any more, so its wait
    // must end without a word.
    QCoro::Task<void> silentWait = service().expireAutomationSpawn(QStringLiteral("silent"));
    QCoro::Task<void> lateWait = service().expireAutomationSpawn(QStringLiteral("late"));
    // Stopping one second short and then adding that second pins the limit from both sides: no
    // answer at 179, an answer at 180. The event loop is run in between so that an early answer
    // would have had its chance to appear.
    clock.advanceSeconds(179);
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.isEmpty());
    clock.advanceSeconds(1);
    runWithin(std::move(silentWait));
    runWithin(std::move(lateWait));
    EXPECT_EQ(answers, QStringList{QStringLiteral("silent error automation worker never registered")});
    EXPECT_FALSE(service().pendingAutomationByName().contains(QStringLiteral("silent")));
}

TEST_F(AutomationServiceTest, InstallingTheSpawnReturnsBeforeEitherTaskAnswers)
{
    // A start that fails at once still answers only after the dispatch's suspension ended,
    // and reads the prompt and the staged files as the dispatch left them.
    sandbox->starts = false;
    // Both are shared with the start task, not copied for it. The dispatch can therefore go on
    // editing them after the install, as long as it does so before control returns to the event
    // loop.
    const auto prompt = std::make_shared<QString>(QStringLiteral("do it"));
    const auto inputs = std::make_shared<QStringList>();
    service().installAutomationSpawn(continuationFor(QStringLiteral("fails")), automation(), QStringLiteral("fails"),
                                     prompt, inputs, sandbox::ContainerEngine::docker);
    // Nothing has been asked of the sandbox yet, because the start is left to the event loop. A
    // start made inside the install could resume the dispatch before it had finished suspending.
    EXPECT_TRUE(calls->isEmpty());
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(service().pendingAutomationWorkerID().contains(QStringLiteral("fails")));
    // These edits come after the install and still appear in the spawn line below, as `prompt do
    // it with in.csv inputs in.csv`.
    prompt->append(QStringLiteral(" with in.csv"));
    inputs->append(QStringLiteral("in.csv"));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !answers.isEmpty(); }, 60000));
    EXPECT_EQ(*calls, QStringList{QStringLiteral("spawn fails recipe recipe-7 image quillmar/agent:claude skills "
                                                 "quillmar-result prompt do it with in.csv inputs in.csv meta recipe-7")});
    EXPECT_EQ(answers, QStringList{QStringLiteral("fails error worker spawn failed (see status)")});
    EXPECT_FALSE(service().pendingAutomationByName().contains(QStringLiteral("fails")));

    // A started worker that never registers: the wait answers after 180 s, once.
    answers.clear();
    sandbox->starts = true;
    service().installAutomationSpawn(continuationFor(QStringLiteral("silent")), automation(), QStringLiteral("silent"),
                                     prompt, inputs, sandbox::ContainerEngine::docker);
    // The failed spawn from the first part is still in the list, so the second start makes two.
    // Waiting for it ensures that the start has been made before the clock moves.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sandbox->spawns.size() == 2; }, 60000));
    clock.advanceSeconds(179);
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.isEmpty());
    clock.advanceSeconds(1);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !answers.isEmpty(); }, 60000));
    // Another full period passes with the event loop run, so a second answer from the same wait
    // would be seen.
    clock.advanceSeconds(180);
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, QStringList{QStringLiteral("silent error automation worker never registered")});
    EXPECT_TRUE(service().pendingAutomationByName().isEmpty());
    EXPECT_TRUE(service().pendingAutomationWorkerID().isEmpty());

    // The worker registers while its start runs: the dispatch gets its id, and neither the
    // start nor the wait says more.
    answers.clear();
    const WorkerID registered = WorkerID::random();
    // Unlike the take and resume of the test above, this is the service's single call for a
    // registration. The start succeeds here, so the wait is what could still speak afterwards; the
    // clock is moved past its end to check that it does not.
    sandbox->whenAsked = [&] { service().answerAutomationRegistration(QStringLiteral("quick"), registered); };
    service().installAutomationSpawn(continuationFor(QStringLiteral("quick")), automation(), QStringLiteral("quick"),
                                     prompt, inputs, sandbox::ContainerEngine::docker);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !answers.isEmpty(); }, 60000));
    clock.advanceSeconds(180);
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, QStringList{u"quick worker " + registered.description()});
}

TEST_F(AutomationServiceTest, ASecondInstallUnderOneNameReplacesTheFirstAndStartsBothTasks)
{
    // The first dispatch's continuation is dropped unanswered; the second hears how its start
    // went, and each install started its own worker.
    sandbox->starts = false;
    service().installAutomationSpawn(continuationFor(QStringLiteral("twice")), automation(), QStringLiteral("twice"),
                                     std::make_shared<QString>(), std::make_shared<QStringList>(),
                                     sandbox::ContainerEngine::docker);
    // Kept in a local so that its identity can be compared with the stored pointer. Both
    // continuations carry the same name, and their answers would read alike.
    const std::shared_ptr<AutomationSpawnContinuation> second = continuationFor(QStringLiteral("twice"));
    service().installAutomationSpawn(second, automation(), QStringLiteral("twice"), std::make_shared<QString>(),
                                     std::make_shared<QStringList>(), sandbox::ContainerEngine::docker);
    EXPECT_EQ(service().pendingAutomationWorkerID().value(QStringLiteral("twice")), second);
    // Replacing the continuation does not cancel the first start, so two spawns are expected for
    // one name.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sandbox->spawns.size() == 2; }, 60000));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !answers.isEmpty(); }, 60000));
    clock.advanceSeconds(180);
    QCoreApplication::processEvents();
    // Two failed starts and two ended waits under one name give a single entry, because there is
    // one continuation to take and the first dispatch's was dropped when it was replaced.
    EXPECT_EQ(answers, QStringList{QStringLiteral("twice error worker spawn failed (see status)")});
    EXPECT_TRUE(service().pendingAutomationWorkerID().isEmpty());
}

TEST_F(AutomationServiceTest, TextRecognitionCandidatesAndItsTenSecondsForTheWholeBatch)
{
    // Matching ignores case and looks at the last extension. A bare `pdf` has no extension, `.png`
    // has no name before it, and `archive.png.zip` ends in something else.
    const QStringList candidates{QStringLiteral("Scan.PDF"), QStringLiteral("photo.HEIC"), QStringLiteral("a.webp"),
                                 QStringLiteral("page.tif")};
    const QStringList others{QStringLiteral("notes.txt"), QStringLiteral("pdf"), QStringLiteral(".png"),
                             QStringLiteral("archive.png.zip")};
    // This test creates none of these files in the folder, so the decision has to come from the
    // name.
    for (const QString& name : candidates + others)
        EXPECT_EQ(AutomationService::isOCRCandidate(name, folder.path()), candidates.contains(name)) << name.toStdString();

    // Four files of 4 s each: the third is under way at 10 s and ends, the fourth never starts.
    bool ended = false;
    const QStringList names{QStringLiteral("a.pdf"), QStringLiteral("b.png"), QStringLiteral("c.jpg"),
                            QStringLiteral("d.gif")};
    // The captures live in the lambda object and not in the coroutine's frame, so `batch` must
    // stay alive until the task has ended. Calling a temporary lambda here would leave the
    // coroutine reading destroyed captures after its first suspension.
    const auto batch = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> recognition = service().ocrWithTimeLimit(folder.path(), names);
        co_await std::move(recognition);
        ended = true;
    };
    QCoro::Task<void> running = batch();
    int seconds = 0;
    // The clock moves in single seconds so that each file's timer can resume the batch and the
    // next file can begin at the right time. The events are processed twice because the first pass
    // may queue work that finishes the batch in the second. The bound of 20 ends the loop if the
    // batch never does.
    for (; seconds < 20 && !ended; ++seconds) {
        clock.advanceSeconds(1);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(ended);
    // Three files of 4 s end at 12 s, whereas cutting the third off would give 10 and running the
    // fourth 16. The count may reach 13 because the end may be noticed one step late.
    EXPECT_GE(seconds, 12);
    EXPECT_LE(seconds, 13);
    runWithin(std::move(running));
    EXPECT_EQ(ocr->recognized, (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.png"), QStringLiteral("c.jpg")}));
}

TEST_F(AutomationServiceTest, TheStopEndsTheRegistrationWait)
{
    // The stop does not sit out the 180 s: the dispatch still waiting hears that no worker
    // registered.
    service().installAutomationSpawn(continuationFor(QStringLiteral("stopped")), automation(),
                                     QStringLiteral("stopped"), std::make_shared<QString>(),
                                     std::make_shared<QStringList>(), sandbox::ContainerEngine::docker);
    // The stop has to meet the registration wait, so the test first lets the spawn be made. The
    // clock is never advanced, which means that the answer below cannot come from the 180 s
    // running out.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !sandbox->spawns.isEmpty(); }, 60000));
    runtime->startup().launched().cancelAll();
    runWithin(runtime->startup().launched().settled());
    EXPECT_EQ(answers, QStringList{QStringLiteral("stopped error automation worker never registered")});
}

// The test holds the waiting task itself, so destroying the runtime does not destroy the wait.
// When the time is up the coroutine must notice that its service is gone before it looks up the
// name, and the stored continuation must go without calling its answer.
TEST_F(AutomationServiceTest, WaitEndingAfterTheRuntimeIsGoneAnswersNothing)
{
    waitFor(QStringLiteral("orphan"));
    QCoro::Task<void> wait = service().expireAutomationSpawn(QStringLiteral("orphan"));
    runtime.reset();
    clock.advanceSeconds(180);
    runWithin(std::move(wait));
    EXPECT_TRUE(answers.isEmpty());
}

TEST_F(AutomationServiceTest, TurnEndsOfAutomationWorkersAreReported)
{
    const Worker marked = listedWorker(QStringLiteral("marked"), true, std::nullopt, QStringLiteral("{\"ok\":true}"));
    const Worker unmarked = listedWorker(QStringLiteral("plain"), false);
    const WorkerID gone = WorkerID::random();
    // `marked` qualifies by its metadata as well as by this set. `gone` was never listed, so this
    // set is all that ties it to a run.
    centre->inFlight = {marked.id, gone};
    calls->clear();

    // A toolchain reply is not a run result, and the output is left for the real one.
    finish(marked.id, true, QStringLiteral("Toolchain ready: node 22"));
    finish(marked.id, true, QStringLiteral("Some tools failed to install: pip"));
    EXPECT_TRUE(calls->isEmpty());
    // A worker of no automation.
    finish(unmarked.id, true, QStringLiteral("Done."));
    EXPECT_TRUE(calls->isEmpty());

    // The recorded `structured yes` for this turn proves that the two toolchain replies before it
    // did not take the adapter's output.
    finish(marked.id, true, QStringLiteral("Filed the report"), false);
    // In flight but no longer listed: reported once, then no longer in flight.
    finish(gone, false, std::nullopt, true);
    // The first call removed the id from the in-flight set. With no listing and no metadata to
    // fall back on, the second call has nothing to report, hence one line for `gone` below.
    finish(gone, false, std::nullopt, true);
    // The centre double writes just the first eight characters of an id, so the expected lines are
    // cut the same way.
    const QString m = marked.id.description().left(8);
    const QString g = gone.description().left(8);
    EXPECT_EQ(*calls, (QStringList{
                          u"finished " + m + u" success yes summary 'Filed the report' structured yes retryable no nothing no",
                          u"finished " + g + u" success no summary '' structured no retryable yes nothing no",
                      }));
    EXPECT_TRUE(centre->inFlight.isEmpty());

    // Output that is not JSON: the run fails with the reason, once.
    const Worker broken = listedWorker(QStringLiteral("broken"), true, std::nullopt, QStringLiteral("not json"));
    calls->clear();
    // This worker is not in flight; the metadata is enough for a report. The turn claims success
    // and gives no `retryable`, yet the unreadable output turns it into a failure marked `no`,
    // with the reason in place of the summary `ok`.
    finish(broken.id, true, QStringLiteral("ok"));
    EXPECT_EQ(*calls, (QStringList{u"finished " + broken.id.description().left(8) + u" success no summary '"
                                   + AutomationService::kInvalidResultBlock.toString()
                                   + u"' structured no retryable no nothing no"}));

    // Without an engine nothing is reported, but the worker leaves the in-flight set.
    centre->engine = false;
    centre->inFlight = {unmarked.id};
    calls->clear();
    finish(unmarked.id, true, QStringLiteral("done"));
    EXPECT_TRUE(calls->isEmpty());
    EXPECT_TRUE(centre->inFlight.isEmpty());
}

TEST_F(AutomationServiceTest, ANativeWorkersResultBlockComesFromItsWholeLastReply)
{
    // Workers whose adapters keep no output: one of an automation, one of none.
    const Worker marked = listedWorker(QStringLiteral("native"), true);
    const Worker plain = listedWorker(QStringLiteral("plain"), false);
    const QString block = QStringLiteral("Filed.\n\n```quillmar-result\n{\"schema\": \"note@1\"}\n```");
    service().noteWorkerReply(marked.id, block);
    service().noteWorkerReply(plain.id, block);
    // Being in flight gets `plain` reported although it is unmarked. Its line then shows an empty
    // summary and no structured result, which proves that its noted reply was not kept.
    centre->inFlight = {plain.id};
    calls->clear();

    // The summary is empty (the text went to the chat): the reply is the finish's summary and
    // gives the result; a worker of no automation keeps nothing.
    finish(marked.id, true, std::nullopt);
    finish(plain.id, true, std::nullopt);
    EXPECT_EQ(*calls, (QStringList{
                          u"finished " + marked.id.description().left(8) + u" success yes summary '" + block
                              + u"' structured yes retryable - nothing no",
                          u"finished " + plain.id.description().left(8)
                              + u" success yes summary '' structured no retryable - nothing no",
                      }));

    // The text was taken with its turn: the next turn without one has no result.
    calls->clear();
    // A reply kept past its own turn would give this one the earlier block, and the line would say
    // `structured yes`.
    finish(marked.id, true, QStringLiteral("Nothing new."));
    EXPECT_EQ(*calls, QStringList{u"finished " + marked.id.description().left(8)
                                  + u" success yes summary 'Nothing new.' structured no retryable - nothing no"});

    // A long reply: the result past the chat's 4 000 characters counts and the summary is the
    // start the chat shows; a reply of two blocks, or of a broken one, fails the run with why.
    const QString prose = QString(5000, u'p');
    const QString valid = QStringLiteral("```quillmar-result\n{\"total\": 12}\n```");
    struct Case {
        const char* name;
        QString reply;
        QString finished;
    };
    // The reply starts with 5000 letters, so the cut summary is made of those alone and the block
    // lies wholly past it. The result must therefore be looked for in the full reply before the
    // summary is shortened.
    const QString cut = QString(AutomationService::kSummaryLimit, u'p');
    const QList<Case> cases{
        {"long", prose + u"\n\n" + valid, u"success yes summary '" + cut + u"' structured yes retryable - nothing no"},
        {"two blocks", valid + u"\n" + valid,
         u"success no summary '" + AutomationService::kDoubledResultBlock.toString()
             + u"' structured no retryable no nothing no"},
        {"broken", prose + QStringLiteral("\n```quillmar-result\n{\"total\": \n```"),
         u"success no summary '" + AutomationService::kInvalidResultBlock.toString()
             + u"' structured no retryable no nothing no"},
    };
    for (const Case& c : cases) {
        // Finishing takes the noted reply, so each case has to note its own. The order matters
        // too: a reply noted after the finish would belong to the next turn.
        service().noteWorkerReply(marked.id, c.reply);
        calls->clear();
        finish(marked.id, true, std::nullopt);
        EXPECT_EQ(*calls, QStringList{u"finished " + marked.id.description().left(8) + u' ' + c.finished}) << c.name;
    }
}

TEST_F(AutomationServiceTest, AGatewayWorkersResultFrameIsTheRunsOutput)
{
    // A worker in a box reaches the runtime through the ingest gateway: it is attached as the
    // framework adapter its handle is, and the result it sent comes before its summary.
    const Worker boxed = listedWorker(QStringLiteral("boxed"), true);
    auto handle = std::make_shared<GatewayWorker>(boxed.id);
    handle->output = QStringLiteral("{\"total\": 3}");
    // Takes the place of the plain adapter `listedWorker` attached under the same id, so the
    // output has to be reached through the wrapper and its handle.
    fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(boxed.id, AttachedRuntime{.adapter = std::make_shared<AttachedAgent>(handle)});
    });
    centre->inFlight = {boxed.id};
    calls->clear();

    finish(boxed.id, true, QStringLiteral("Counted."));
    // Taken once: the next turn falls back to its summary, which holds no block.
    finish(boxed.id, true, QStringLiteral("Again."));
    const QString b = boxed.id.description().left(8);
    EXPECT_EQ(*calls, (QStringList{
                          u"finished " + b + u" success yes summary 'Counted.' structured yes retryable - nothing no",
                          u"finished " + b + u" success yes summary 'Again.' structured no retryable - nothing no",
                      }));
    // The take must reach the handle itself. Emptying a copy in the wrapper would let the next
    // turn report the same result again.
    EXPECT_FALSE(handle->output);
}

TEST_F(AutomationServiceTest, OutputSetsSessionVariablesWithinBounds)
{
    struct Case {
        const char* name;
        QString output;
        StringMap variables;
    };
    const QString big = QString(4097, u'x');
    QString many = QStringLiteral("{\"setVariables\":{");
    // Keys are padded to three digits, `k000` to `k104`, so sorting them as text gives the same
    // order as their numbers. That makes the first hundred well defined: `k000` to `k099` stay and
    // the last five go.
    for (int index = 0; index < 105; ++index)
        many += (index ? QStringLiteral(",") : QString()) + QStringLiteral("\"k%1\":%2").arg(index, 3, 10, QChar(u'0')).arg(index);
    many += u"}}";
    StringMap first100;
    for (int index = 0; index < 100; ++index)
        first100.insert(QStringLiteral("k%1").arg(index, 3, 10, QChar(u'0')), QString::number(index));
    // Numbers become text without a needless fraction: 1.0 gives `1` and 1.5 stays `1.5`. A whole
    // number keeps its digits up to 999999999999999, while 1000000000000000 turns into `1e+15`.
    // Objects, lists and null are skipped without harming their neighbours. The last case pads the
    // text by 1 MiB, so the JSON around the padding takes it over the bound and even the valid `a`
    // is ignored.
    const QList<Case> cases{
        {"top level, every kind",
         QStringLiteral("{\"setVariables\":{\"s\":\"text\",\"t\":true,\"f\":false,\"one\":1.0,\"half\":1.5,"
                        "\"big\":1000000000000000,\"below\":999999999999999,\"neg\":-3,\"nested\":{\"a\":1},"
                        "\"list\":[1],\"nil\":null}}"),
         {{QStringLiteral("s"), QStringLiteral("text")}, {QStringLiteral("t"), QStringLiteral("true")},
          {QStringLiteral("f"), QStringLiteral("false")}, {QStringLiteral("one"), QStringLiteral("1")},
          {QStringLiteral("half"), QStringLiteral("1.5")}, {QStringLiteral("big"), QStringLiteral("1e+15")},
          {QStringLiteral("below"), QStringLiteral("999999999999999")}, {QStringLiteral("neg"), QStringLiteral("-3")}}},
        {"inside quillmar", QStringLiteral("{\"quillmar\":{\"setVariables\":{\"q\":\"v\"}}}"),
         {{QStringLiteral("q"), QStringLiteral("v")}}},
        {"not JSON", QStringLiteral("setVariables: {a: 1}"), {}},
        {"an array", QStringLiteral("[{\"setVariables\":{\"a\":\"1\"}}]"), {}},
        {"setVariables of another type", QStringLiteral("{\"setVariables\":[\"a\"]}"), {}},
        {"an oversized value is dropped", u"{\"setVariables\":{\"long\":\"" + big + u"\",\"short\":\"ok\"}}",
         {{QStringLiteral("short"), QStringLiteral("ok")}}},
        {"at most 100", many, first100},
        {"over 1 MiB", u"{\"setVariables\":{\"a\":\"1\"},\"pad\":\"" + QString(1024 * 1024, u'p') + u"\"}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case keeps the variables of one from showing up in the next.
        const WorkSession session = WorkSession::make(WorkSessionID::random(), QStringLiteral("Case"), identity->id,
                                                      clock.now(), std::nullopt, WorkSessionStatus::active,
                                                      std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
        sessions->storeSession(session);
        const Worker worker = listedWorker(QStringLiteral("w"), true, session.id, c.output);
        finish(worker.id, true, QStringLiteral("ok"));
        // Read back from the store by id, because the local `session` is the value from before the
        // turn and does not change.
        EXPECT_EQ(sessions->session(session.id)->variables, c.variables);
    }

    // A session the manager does not know, and a worker without a session: nothing breaks.
    const Worker stray = listedWorker(QStringLiteral("stray"), true, WorkSessionID::random(),
                                      QStringLiteral("{\"setVariables\":{\"a\":\"1\"}}"));
    const Worker loose = listedWorker(QStringLiteral("loose"), true, std::nullopt,
                                      QStringLiteral("{\"setVariables\":{\"a\":\"1\"}}"));
    calls->clear();
    finish(stray.id, true, QStringLiteral("ok"));
    finish(loose.id, true, QStringLiteral("ok"));
    // The variables have nowhere to go in either case, but both runs must still be reported.
    EXPECT_EQ(calls->size(), 2);
}

TEST_F(AutomationServiceTest, ProducedNothingOnlyForASilentDeterministicWorker)
{
    const Worker job = listedWorker(QStringLiteral("job"), true);
    const Worker agent = listedWorker(QStringLiteral("agent"), true);
    // Both workers are marked as automation workers, so this set is what separates them: a silent
    // agent is not counted as having produced nothing.
    sandbox->deterministic = {QStringLiteral("job")};
    const QString outbox = folder.filePath(QStringLiteral("outbox"));
    QDir().mkpath(outbox);
    QDir().mkpath(outbox + QStringLiteral("/sub"));
    // The outbox holds a folder and a hidden file, neither of which counts as delivered, so a
    // worker with this outbox is still judged to have left nothing.
    QFile hidden(outbox + QStringLiteral("/.hidden.md"));
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();

    struct Case {
        const char* name;
        WorkerID worker;
        bool success;
        std::optional<QString> summary;
        std::optional<QString> output;
        bool withOutbox;
        bool expected;
    };
    // A summary of `Done.` or `COMPLETED.` counts as silence once case, surrounding space and the
    // full stop are set aside, but `Done, 3 files.` says something. Output counts by being
    // present, so even `{}` is a product. A failed turn or an unlisted worker gives false whatever
    // else holds.
    const QList<Case> cases{
        {"no outbox", job.id, true, std::nullopt, std::nullopt, false, true},
        {"done with spaces", job.id, true, QStringLiteral("  Done.\n"), std::nullopt, false, true},
        {"completed", job.id, true, QStringLiteral("COMPLETED."), std::nullopt, false, true},
        {"empty outbox (a folder and a hidden file)", job.id, true, QStringLiteral("done"), std::nullopt, true, true},
        {"a real reply", job.id, true, QStringLiteral("Done, 3 files."), std::nullopt, false, false},
        {"failed", job.id, false, std::nullopt, std::nullopt, false, false},
        {"output left", job.id, true, std::nullopt, QStringLiteral("{}"), false, false},
        {"not deterministic", agent.id, true, std::nullopt, std::nullopt, false, false},
        {"not listed", WorkerID::random(), true, std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the whole map, so a case without an outbox also clears the one left by the case
        // before it.
        fleet().directory().setOutboxByID(c.withOutbox ? WorkerDirectory::Folders{{c.worker, outbox}}
                                                       : WorkerDirectory::Folders{});
        EXPECT_EQ(service().automationWorkerProducedNothing(c.worker, c.success, c.summary, c.output), c.expected);
    }

    // A delivered file in the outbox is something.
    QFile report(outbox + QStringLiteral("/Report.Final.MD"));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.close();
    fleet().directory().setOutboxByID({{job.id, outbox}});
    EXPECT_FALSE(service().automationWorkerProducedNothing(job.id, true, std::nullopt, std::nullopt));
    // A link to a file counts as nothing delivered.
    ASSERT_TRUE(QFile::link(outbox + QStringLiteral("/Report.Final.MD"), outbox + QStringLiteral("/linked.md")));
    // The stem is in lower case and loses just its last extension: `Report.Final.MD` gives
    // `report.final`. The link, the folder and the hidden file add nothing to the set.
    EXPECT_EQ(fileStems(outbox), QSet<QString>{QStringLiteral("report.final")});
    // A folder that does not exist gives an empty set, not an error, so callers need not check for
    // it first.
    EXPECT_EQ(fileStems(folder.filePath(QStringLiteral("missing"))), QSet<QString>{});
}

TEST_F(AutomationServiceTest, CatalogSkillsInTheOrderAsked)
{
    catalogFactory->mirror->skills = {skill(QStringLiteral("b"), QStringLiteral("catalog b")),
                                      skill(QStringLiteral("c"), QStringLiteral("catalog c"))};
    struct Case {
        QStringList ids;
        QStringList expected;
    };
    // `b` is in both sources and the catalog's wins; `x` is in neither and is skipped without
    // leaving a gap; `a` falls back to the built-in. Asking for `c` twice returns it twice, so
    // removing duplicates is left to the caller, as the spawn does when it joins these skills to
    // the action's.
    const QList<Case> cases{
        {{QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("a")},
         {QStringLiteral("b=catalog b"), QStringLiteral("a=built-in a")}},
        {{QStringLiteral("c"), QStringLiteral("c")}, {QStringLiteral("c=catalog c"), QStringLiteral("c=catalog c")}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(skillLabels(runWithin(runtime->launch().catalogSkills(c.ids))), c.expected) << c.ids.join(u',').toStdString();
}

} // namespace
} // namespace quillmar::runtime::tests
