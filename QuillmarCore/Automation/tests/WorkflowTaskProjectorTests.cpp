// The workflow task projector between the real engine with its runner and the built-in invoice
// machine, and the real session manager over a "sessions.sqlite" that is reopened to read the
// tree back.

#include "AutomationEngineFixture.h"

#include "QuillmarCore/Sessions/tests/SessionManagerTestSupport.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjection.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjector.h"

#include "models/Sessions/WorkTaskTree.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

namespace quillmar::automation::enginetesting {
namespace {

using workflow::WorkflowMachineSignal;
using workflow::WorkflowTaskProjector;
using Answer = sessioncommands::WorkflowTaskAnswer;
namespace Projection = workflow::WorkflowTaskProjection;

// The invoice machine's states in the order the lines below print them.
const QStringList kStates = {str("extract"), str("validate"), str("approval"), str("needs_human"),
                             str("deliver"),  str("done"),     str("cancelled")};

// Adds a projector and a session store to the engine fixture. The engine reports machine signals
// to the projector, which mirrors each run as tasks in the session manager; a status request goes
// the other way, through the projector's answer() to the runner. The session store and the owner
// last for the whole test, while restartAll() replaces the projector.
class ProjectorTest : public EngineTest {
public:
    sessions::tests::Machine sessionStore;
    DeviceID owner = DeviceID::random();
    std::shared_ptr<WorkflowTaskProjector> projector;
    // Counts calls of the projected callback, so a test can tell that a signal caused no refresh
    // at all.
    qint64 refreshes = 0;

    void SetUp() override
    {
        // The machines, the projector and the hook have to be in place before the base SetUp()
        // runs. The hook captures the fixture, not the projector, so whenever it is called it
        // connects the projector, runner and engine of that moment.
        machines = QMap<QString, WorkflowMachine>{{WorkflowMachineCatalog::invoice().id, WorkflowMachineCatalog::invoice()}};
        makeProjector();
        beforeStart = [this] {
            projector->setRunner(runner);
            engine->setMachineObserver(projector);
        };
        EngineTest::SetUp();
    }

    void TearDown() override
    {
        // The fixture's hold on the projector ends before the base class takes its part down.
        projector.reset();
        EngineTest::TearDown();
    }

    void makeProjector()
    {
        // Machines are looked up in the catalog by id, apart from the fixture's own machines, so
        // clearing those for the engine leaves the projector able to resolve them. Times come from
        // the fixture's manual clock.
        projector = std::make_shared<WorkflowTaskProjector>(
            sessionStore.manager(), owner,
            [](const QString& id) { return WorkflowMachineCatalog::machine(id); }, [this] { return manual.now(); });
        projector->setOnProjected([this]() -> QCoro::Task<> {
            ++refreshes;
            co_return;
        });
    }

    // The process ends and starts again: a fresh projector over the reopened session store,
    // then the engine.
    void restartAll()
    {
        // The projector was built on the manager of the old session store, so it is let go before
        // that store restarts. The new one must exist before restart(), so that the engine can be
        // connected to it.
        projector.reset();
        sessionStore.restarted();
        makeProjector();
        restart();
    }

    // Asks the session store on each call, so code after a restart gets the manager that is
    // current then. Tasks it returned earlier are copies and don't follow later changes.
    [[nodiscard]] const std::shared_ptr<sessions::SessionManager>& manager() { return sessionStore.manager(); }

    static Automation invoices(const char* solutionID = "sol-1")
    {
        Automation a = automation("inv", "Invoices");
        a.action.machineID = WorkflowMachineCatalog::invoice().id;
        a.action.solutionID = str(solutionID);
        return a;
    }

    // Starts a run of the invoice automation: its id.
    QString startRun()
    {
        // The new run is taken to be the last record, so this relies on runs() listing it there.
        // spin() lets the engine get as far as its first worker before the id is read.
        saved(invoices());
        await(engine->runNow(str("inv")));
        spin();
        return runs().constLast().id;
    }

    // The index counts workers in the order they were dispatched, not the machine's states. On the
    // successful path 0 is extract, 1 is validate and 2 is deliver, because the approval between
    // them uses no worker. The worker must already have been dispatched, or at() fails.
    void finishWorker(qsizetype index, bool success, std::optional<JSONValue> output = std::nullopt)
    {
        await(engine->workerFinished(dispatcher->workers.at(index), {success, str("x"), {}, output, {}, false}));
        spin();
    }

    // Task ids are computed from the run id and the state name, so the same task is found again
    // after a restart without a search. With std::nullopt for the state the id is that of the
    // run's own task.
    [[nodiscard]] std::optional<WorkTask> stateTask(const QString& runID, const char* state)
    {
        return manager()->task(Projection::taskID(runID, str(state)));
    }

    // "run=<status> extract=<status> …" of the run's tree as the manager holds it.
    [[nodiscard]] QString line(const QString& runID)
    {
        // A missing task prints as "-", so a gap in the tree shows up as a difference in the
        // compared text instead of ending the test on an empty optional.
        const auto m = manager();
        const std::optional<WorkTask> run = m->task(Projection::taskID(runID, std::nullopt));
        QStringList parts{u"run=" + (run ? rawValue(run->status) : str("-"))};
        for (const QString& state : kStates) {
            const std::optional<WorkTask> task = m->task(Projection::taskID(runID, state));
            parts << state + u'=' + (task ? rawValue(task->status) : str("-"));
        }
        return parts.join(u' ');
    }

    // The states map holds the exceptions and rest covers every other state. For example
    // "running", extract as "running" and rest "queued" give "run=running extract=running
    // validate=queued" and so on to "cancelled=queued", in the same format as line().
    static QString expected(const char* run, QMap<QString, const char*> states, const char* rest)
    {
        QStringList parts{u"run=" + str(run)};
        for (const QString& state : kStates)
            parts << state + u'=' + str(states.value(state, rest));
        return parts.join(u' ');
    }

    // Pending work is run first, so the names include the latest steps. An unknown run gives an
    // empty list, just as a run without steps would.
    [[nodiscard]] QStringList storedSteps(const QString& runID)
    {
        spin();
        for (const ExecutionRecord& record : runs())
            if (record.id == runID)
                return stepNames(record);
        return {};
    }
};

// The output handed in with the validation worker, after which the run moves on to its approval.
JSONValue oneArtifact()
{
    return JSONValue(JSONValue::Object{{str("artifactCount"), JSONValue(1.0)}});
}

// ---------------------------------------------------------------------------------------------

TEST_F(ProjectorTest, ARunBecomesATreeThatFollowsItsJournalAndReadsBackAfterReopening)
{
    // The solution's open session, with a goal of its own: the run is filed under it.
    const WorkSession session = *manager()->adHocSession(str("sol-1"), owner, str("Case"), std::nullopt, manual.now());
    // A running task without a parent in the solution's session; the run's task is expected to
    // become its child.
    const WorkTask goal = *manager()->createTask(WorkTaskID::random(), session.id, std::nullopt, str("Inbox"),
                                                 std::nullopt, {}, std::nullopt, WorkTaskStatus::running, std::nullopt,
                                                 std::nullopt, std::nullopt, manual.now());

    const QString runID = startRun();
    EXPECT_EQ(projector->liveRunIDs(), QStringList{runID});
    const WorkTask run = *manager()->task(Projection::taskID(runID, std::nullopt));
    EXPECT_EQ(run.sessionID, session.id);
    EXPECT_EQ(run.parentID, goal.id);
    EXPECT_EQ(run.name, str("Invoices"));
    EXPECT_EQ(run.intent, str("Invoice processing"));
    EXPECT_EQ(run.createdBy, str("machine"));
    EXPECT_EQ(run.metadataValue(str("machineRunID")), runID);
    // The goal variable was copied before the run existed, so its children have to be read from
    // the manager again.
    EXPECT_EQ(manager()->task(goal.id)->children, QList<WorkTaskID>{run.id});
    // One task per state, in the machine's state order.
    QList<WorkTaskID> children;
    // Rebuilding the ids in stateOrder() lets one comparison check the number of children, their
    // identity and their order. The names show the display form, where needs_human reads "Needs
    // human".
    QStringList names;
    for (const QString& state : WorkflowMachineCatalog::invoice().stateOrder()) {
        children << Projection::taskID(runID, state);
        names << manager()->task(children.constLast())->name;
    }
    EXPECT_EQ(run.children, children);
    EXPECT_TRUE(names.contains(str("Needs human")));
    EXPECT_EQ(stateTask(runID, "extract")->executor, JobExecutor::agent());
    // The whole tree exists from the start: states not reached yet are already there as queued
    // tasks.
    EXPECT_EQ(line(runID), expected("running", {{str("extract"), "running"}}, "queued"));
    EXPECT_GT(refreshes, 0);

    finishWorker(0, true);
    EXPECT_EQ(line(runID), expected("running", {{str("extract"), "done"}, {str("validate"), "running"}}, "queued"));

    // Validation finds the artifact; the approval is asked and granted, and the report goes out.
    finishWorker(1, true, oneArtifact());
    EXPECT_EQ(handling->log, QStringList{str("machine approval approval")});
    // The approval is granted within the same spin, so its task goes from queued to done between
    // two looks at the tree, and delivery is already running.
    EXPECT_EQ(line(runID), expected("running",
                                    {{str("extract"), "done"},
                                     {str("validate"), "done"},
                                     {str("approval"), "done"},
                                     {str("deliver"), "running"}},
                                    "queued"));
    EXPECT_EQ(stateTask(runID, "approval")->intent, str("Send the invoice report?"));

    finishWorker(2, true);
    // The states never entered, needs_human and cancelled, don't stay queued when the run ends:
    // they are closed as cancelled, while the run itself is done.
    const QString done = expected("done",
                                  {{str("extract"), "done"},
                                   {str("validate"), "done"},
                                   {str("approval"), "done"},
                                   {str("deliver"), "done"},
                                   {str("done"), "done"}},
                                  "cancelled");
    EXPECT_EQ(line(runID), done);
    EXPECT_TRUE(projector->liveRunIDs().isEmpty());
    // Even cancelling the run's own task, which a live run accepts, is refused once the run has
    // ended.
    EXPECT_EQ(await(projector->answer(run.id, WorkTaskStatus::cancelled)),
              Answer::refused(WorkflowTaskProjector::kNotLiveSentence.toString()));

    // Compares whole tasks, the goal included, so parents, children, intents and metadata have to
    // come back from the file and not just the statuses.
    const QList<WorkTask> before = manager()->sessionTasks(session.id);
    sessionStore.restarted();
    EXPECT_EQ(manager()->sessionTasks(session.id), before);
    EXPECT_EQ(line(runID), done);
}

// A plan is what the statuses are set from: the tree after any journal is the plan of it.
TEST_F(ProjectorTest, EveryStepLeavesTheStatusesThePlanGives)
{
    const QString runID = startRun();
    finishWorker(0, false);
    finishWorker(1, true);
    finishWorker(2, false);
    spin();
    // Waits for the store to settle before loading, so the journal read here holds the steps of
    // the last worker. An empty result means the run was not stored, and the assertion below stops
    // the test before it is dereferenced.
    const std::optional<MachineRunRecord> stored = [&]() -> std::optional<MachineRunRecord> {
        await(store->settled());
        for (const MachineRunRecord& record : await(store->loadMachineRuns()))
            if (record.id == runID)
                return record;
        return std::nullopt;
    }();
    ASSERT_TRUE(stored);
    // The plan is worked out from the stored journal alone, with the run still live, and so
    // independently of the signals that built the tree up step by step.
    const workflow::WorkflowTaskPlan plan =
        Projection::plan(WorkflowMachineCatalog::invoice(), stored->journal, workflow::WorkflowRunPhase::live());
    for (const workflow::WorkflowTaskPlan::Node& node : plan.nodes)
        EXPECT_EQ(manager()->task(Projection::taskID(runID, node.stateID))->status, node.status) << node.stateID.toStdString();
    // The nodes cover the states only; the run's own status is a separate part of the plan.
    EXPECT_EQ(manager()->task(Projection::taskID(runID, std::nullopt))->status, plan.runStatus);
}

TEST_F(ProjectorTest, StatusRequestsAreAnsweredOnlyWhereTheRunCanTakeThem)
{
    const QString runID = startRun();
    finishWorker(0, true);
    // Validation fails: a person is asked.
    finishWorker(1, false);
    // An assertion rather than an expectation, since the rest of the test needs a run that is
    // waiting for a person.
    ASSERT_EQ(stateTask(runID, "needs_human")->status, WorkTaskStatus::waiting);
    EXPECT_EQ(stateTask(runID, "needs_human")->intent, str("Invoice processing needs a look."));
    const WorkTask run = *manager()->task(Projection::taskID(runID, std::nullopt));

    // A task of the user's that carries a copy of a state task's metadata, and a plain one.
    WorkTask copied = *stateTask(runID, "needs_human");
    // Has the metadata and creator of a state task but a random id. It must count as not
    // projected, so metadata alone can't make a task part of a run.
    const WorkTask foreign = *manager()->createTask(WorkTaskID::random(), run.sessionID, std::nullopt, str("Mine"),
                                                    std::nullopt, {}, std::nullopt, WorkTaskStatus::queued,
                                                    std::nullopt, str("machine"), copied.metadata, manual.now());
    const WorkTask plain = *manager()->createTask(WorkTaskID::random(), run.sessionID, std::nullopt, str("Plain"),
                                                  std::nullopt, {}, std::nullopt, WorkTaskStatus::queued,
                                                  std::nullopt, std::nullopt, std::nullopt, manual.now());
    // The refusal for a task that only mirrors the run: its display name in quotes, followed by
    // the fixed tail, so "Validate" gives 'Validate' and then the tail.
    const auto view = [](const char* name) {
        return Answer::refused(u'\'' + str(name) + WorkflowTaskProjector::kViewSentenceTail);
    };
    struct Case {
        const char* what;
        WorkTaskID taskID;
        WorkTaskStatus status;
        Answer answer;
    };
    // Two requests can reach a live run: done on a state that waits for a person, and cancelled on
    // the run task. These cases miss both, either by the kind of task or by the status asked for,
    // such as running on the waiting state or done on the run.
    const QList<Case> cases = {
        {"a state that runs a job", stateTask(runID, "validate")->id, WorkTaskStatus::done, view("Validate")},
        {"an approval state", stateTask(runID, "approval")->id, WorkTaskStatus::done, view("Approval")},
        {"a final state", stateTask(runID, "done")->id, WorkTaskStatus::done, view("Done")},
        {"a waiting state set running", stateTask(runID, "needs_human")->id, WorkTaskStatus::running,
         view("Needs human")},
        {"the run task set done", run.id, WorkTaskStatus::done, view("Invoices")},
        {"copied metadata", foreign.id, WorkTaskStatus::done, Answer::notProjected()},
        {"a plain task", plain.id, WorkTaskStatus::done, Answer::notProjected()},
        {"an unknown task", WorkTaskID::random(), WorkTaskStatus::done, Answer::notProjected()},
    };
    // Taken before the refused requests and compared after them: a refusal must leave neither a
    // step in the journal nor a changed status in the tree.
    const QStringList stepsBefore = storedSteps(runID);
    const QString treeBefore = line(runID);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(await(projector->answer(c.taskID, c.status)), c.answer);
    }
    EXPECT_EQ(storedSteps(runID), stepsBefore);
    EXPECT_EQ(line(runID), treeBefore);
    EXPECT_EQ(manager()->task(foreign.id)->status, WorkTaskStatus::queued);

    // Without a runner nothing can be answered, even for the live run.
    projector->setRunner(nullptr);
    EXPECT_EQ(await(projector->answer(stateTask(runID, "needs_human")->id, WorkTaskStatus::done)),
              Answer::refused(WorkflowTaskProjector::kNotLiveSentence.toString()));
    projector->setRunner(runner);

    // Done on the waiting state resolves it: the run goes back to extraction.
    EXPECT_EQ(await(projector->answer(stateTask(runID, "needs_human")->id, WorkTaskStatus::done)),
              Answer::answered());
    spin();
    // The journal keeps the person's decision together with the state it led to.
    EXPECT_TRUE(storedSteps(runID).contains(str("event:human.resolved=extract")));
    EXPECT_EQ(stateTask(runID, "needs_human")->status, WorkTaskStatus::done);
    // Extraction was done before; its one task goes back to running, and no second task is made
    // for the repeated visit.
    EXPECT_EQ(stateTask(runID, "extract")->status, WorkTaskStatus::running);

    // Cancelling the run task cancels the run; afterwards it is no longer live.
    EXPECT_EQ(await(projector->answer(run.id, WorkTaskStatus::cancelled)), Answer::answered());
    spin();
    EXPECT_TRUE(storedSteps(runID).contains(str("machine:finished=cancelled")));
    EXPECT_EQ(manager()->task(run.id)->status, WorkTaskStatus::cancelled);
    EXPECT_TRUE(projector->liveRunIDs().isEmpty());
    // This task took the same request earlier; now that the run has ended it is refused as not
    // live, not as a mere view.
    EXPECT_EQ(await(projector->answer(stateTask(runID, "needs_human")->id, WorkTaskStatus::done)),
              Answer::refused(WorkflowTaskProjector::kNotLiveSentence.toString()));
}

TEST_F(ProjectorTest, ARunAbandonedAtRestartHasItsTreeClosedWithTheReason)
{
    const QString runID = startRun();
    finishWorker(0, true);
    // The failed validation leaves the run waiting for a person, so it is suspended, with no
    // worker running, when the restart comes.
    finishWorker(1, false);
    const WorkTask run = *manager()->task(Projection::taskID(runID, std::nullopt));
    // A task outside the tree with the metadata of a state task. Closing the abandoned run must
    // pass it by, so it is still queued at the end.
    const WorkTask copied = *manager()->createTask(
        WorkTaskID::random(), run.sessionID, std::nullopt, str("Mine"), std::nullopt, {}, std::nullopt,
        WorkTaskStatus::queued, std::nullopt, str("machine"), stateTask(runID, "needs_human")->metadata, manual.now());

    // The next launch has no runner: the suspended run cannot go on.
    machines.reset();
    restartAll();
    spin();
    // Closing keeps the outcomes already reached, extract as done and validate as failed. The
    // waiting needs_human and the states never entered become cancelled, and the run fails with
    // the reason as its error.
    EXPECT_EQ(line(runID), expected("failed",
                                    {{str("extract"), "done"}, {str("validate"), "failed"}}, "cancelled"));
    EXPECT_EQ(manager()->task(run.id)->error, str("machine run cannot resume: no runner is installed"));
    EXPECT_EQ(manager()->task(copied.id)->status, WorkTaskStatus::queued);
    EXPECT_TRUE(projector->liveRunIDs().isEmpty());
    EXPECT_EQ(await(projector->answer(run.id, WorkTaskStatus::cancelled)),
              Answer::refused(WorkflowTaskProjector::kNotLiveSentence.toString()));

    // It stays closed once stored.
    sessionStore.restarted();
    EXPECT_EQ(manager()->task(run.id)->status, WorkTaskStatus::failed);
}

// A store that refuses the tree leaves it in memory and the run going; one warning, and the
// writes land with a later signal of the run once the store takes them again.
TEST_F(ProjectorTest, AFailingStoreWriteIsWarnedOnceAndWrittenAgainWithTheNextSignal)
{
    // The trigger makes SQLite abort each insert into session_tasks, so no new task row can be
    // written. It belongs to the database and stays in force until it is dropped.
    sessionStore.rawExecute(u"CREATE TRIGGER refuse_tasks BEFORE INSERT ON session_tasks "
                            u"BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Starts capturing before the run does, so the warning for the first refused write is
    // included.
    quillmar::tests::LogCapture log("com.quillmar.core.workflow");
    const QString runID = startRun();
    finishWorker(0, true);
    QStringList warnings;
    for (const QString& entry : std::as_const(log.lines))
        if (entry.startsWith(u"warning projector:"))
            warnings << entry;
    // Starting the run and finishing a worker both change the tree while writes are refused, yet
    // just one warning may appear.
    EXPECT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
    EXPECT_EQ(projector->liveRunIDs(), QStringList{runID});
    EXPECT_EQ(stateTask(runID, "validate")->status, WorkTaskStatus::running);

    sessionStore.rawExecute(u"DROP TRIGGER refuse_tasks");
    // The failed validation supplies the later signal. Nothing may remain unsaved after it,
    // including the tasks refused earlier, and the tree read back from the file must equal the one
    // noted before the reopening.
    finishWorker(1, false);
    EXPECT_EQ(manager()->unsavedChangeCount(), 0);
    const QString tree = line(runID);
    sessionStore.restarted();
    EXPECT_EQ(line(runID), tree);
}

// Signals that name nothing the projector mirrors, sent straight to it.
TEST_F(ProjectorTest, SignalsOfRunsThatAreNotMirroredChangeNothing)
{
    // Builds the signal by hand with the machine's start state, so the run ids here have no engine
    // run behind them.
    const auto entered = [](const char* runID, Automation automation) {
        return WorkflowMachineSignal{WorkflowMachineSignal::Entered{str(runID), std::move(automation), str("extract"),
                                                                    WorkflowRunState::start(WorkflowMachineCatalog::invoice()),
                                                                    {}}};
    };
    Automation noMachine = invoices();
    noMachine.action.machineID.reset();
    Automation unknownMachine = invoices();
    unknownMachine.action.machineID = str("qm.machine.none");
    // R2 has no machine and R3 names one that the catalog doesn't know. R4 and R5 get a later
    // signal without ever having been entered, so there is no tree to update or close.
    const QList<WorkflowMachineSignal> signals_ = {
        entered("R1", invoices("")),
        entered("R2", noMachine),
        entered("R3", unknownMachine),
        WorkflowMachineSignal{WorkflowMachineSignal::NeedsHuman{str("R4"), invoices(), str("needs_human"),
                                                                str("Look"), false}},
        WorkflowMachineSignal{WorkflowMachineSignal::Abandoned{str("R5"), str("gone")}},
    };
    const qsizetype sessionsBefore = manager()->allSessions().size();
    for (const WorkflowMachineSignal& signal : signals_)
        await(projector->observe(signal));
    EXPECT_TRUE(manager()->allTasks().isEmpty());
    EXPECT_EQ(manager()->allSessions().size(), sessionsBefore);
    EXPECT_TRUE(projector->liveRunIDs().isEmpty());
    EXPECT_EQ(refreshes, 0);

    // A mirrored run: a second entered creates nothing, a blank prompt leaves no intent, and
    // runs list in text order.
    await(projector->observe(entered("R7", invoices())));
    await(projector->observe(entered("R6", invoices())));
    const qsizetype tasks = manager()->allTasks().size();
    await(projector->observe(entered("R7", invoices())));
    EXPECT_EQ(manager()->allTasks().size(), tasks);
    EXPECT_EQ(projector->liveRunIDs(), (QStringList{str("R6"), str("R7")}));
    // An intent is set first so that the blank prompt has something to clear; otherwise a missing
    // intent would prove nothing.
    manager()->setTaskIntent(Projection::taskID(str("R7"), str("needs_human")), str("old"), manual.now());
    await(projector->observe(WorkflowMachineSignal{
        WorkflowMachineSignal::NeedsHuman{str("R7"), invoices(), str("needs_human"), str(" \n\t "), false}}));
    EXPECT_EQ(manager()->task(Projection::taskID(str("R7"), str("needs_human")))->intent, std::nullopt);
    // The second run is filed beside the first, not under it.
    EXPECT_EQ(manager()->task(Projection::taskID(str("R6"), std::nullopt))->parentID, std::nullopt);
}

} // namespace
} // namespace quillmar::automation::enginetesting
