// Recovery after a restart over the real session manager, registry and store files, with
// the owners built later as recording fakes.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "models/Coding/Uuid.h"
#include "models/Sessions/Journal/SessionJournal.h"

#include "SessionFixture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

// Compared as a whole line, level word included. The count 3 belongs to the test that starts
// held-0, held-1 and held-2, so adding or dropping a held run there means changing this text too.
const QString kLeftThree =
    QStringLiteral("info session recovery: left 3 run(s) to their supervisor \u2014 this computer is not their writer");
const QString kNeedsYou = QStringLiteral(
    "info session recovery: a run needs attention after restart (agent runtime did not survive the restart)");

// Each test fills the stores, the worker list and the fake helpers first, then calls recover()
// once per set-up and reads back the registry, the session manager, the fleet's mirror, the
// recorded calls and the log. The log capture is created just before recover(), so lines written
// while the test sets up don't get into the exact comparisons.
class RecoverSessionsTest : public ::testing::Test, protected SessionFixture {
protected:
    // Recovery is a coroutine. It is run to its end here, because the expectations that follow
    // read the finished state straight away.
    void recover() { runWithin(runtime->recoverSessions()); }

    // The steps of the run as the manager holds it; empty once the run has left memory.
    QStringList stepsOf(const QString& runID) const
    {
        // An empty list stands for an unknown id as well as for a run that was closed. The open
        // runs checked in these tests carry at least the "trigger" step, so the two outcomes can't
        // be confused.
        QStringList steps;
        for (const SessionRun& run : sessions->allRuns())
            if (run.id == runID)
                for (const StepCheckpoint& step : run.steps)
                    steps.append(step.step);
        return steps;
    }
    // Looks among the 20 newest runs of one session, well above the six that the fullest test
    // starts. The id is the only filter, so a caller that wants to know how a run ended has to
    // check its verdict or error itself.
    std::optional<SessionRun> finished(const WorkSessionID& session, const QString& runID)
    {
        for (const SessionRun& run : runWithin(sessions->recentRuns(session, 20)))
            if (run.id == runID)
                return run;
        return std::nullopt;
    }
    // Keeps only the lines with the recovery prefix, in the order they were logged, so a line from
    // another part of the runtime can't upset an exact list comparison.
    QStringList recoveryLines(const RuntimeLogCapture& log) const { return log.lines.filter(u"session recovery:"); }
};

// Recovery needs both the session manager and the registry; with either one absent it returns
// without touching chat, container index, owners or log.
TEST_F(RecoverSessionsTest, WithoutSessionManagerOrRegistryNothingChanges)
{
    // The order false, true matters. Both passes share one runtime, and the second opens a
    // registry, so the pass that needs it absent has to come first.
    for (const bool withRegistry : {false, true}) {
        SCOPED_TRACE(withRegistry ? "registry, no session manager" : "session manager, no registry");
        if (withRegistry) {
            openStores(true, false);
            // The first pass put a manager into these same stores. It is taken out here, or the
            // second pass would run with both halves present.
            stores().setSessions(nullptr);
            // This worker would be mapped under "box" if recovery got as far as the container
            // index, which gives the failed lookup below its meaning in this pass.
            listWorkers({withMetadata(makeWorker(QStringLiteral("ada")), QStringLiteral("containerName"),
                                      QStringLiteral("box"))});
        } else {
            stores().setSessions(runWithin(sessions::SessionManager::open(
                folder.filePath(QStringLiteral("alone.sqlite")), QUuid::createUuid())));
        }
        RuntimeLogCapture log;
        recover();
        EXPECT_TRUE(runtime->messaging().chatByWorker().isEmpty());
        EXPECT_FALSE(fleet().reattachIndex()->lookup(QStringLiteral("box")));
        EXPECT_TRUE(calls->isEmpty());
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    }
}

// Covers the part of recovery that doesn't depend on runs: filing workers without a session,
// mapping container names and loading stored chat.
TEST_F(RecoverSessionsTest, AdoptsListedWorkersAndRestoresContainerIndexAndChatWithoutRuns)
{
    openStores();
    const WorkSession home = openSession();
    Worker first = withMetadata(makeWorker(QStringLiteral("first")), QStringLiteral("containerName"),
                                QStringLiteral("box"));
    Worker second = withMetadata(makeWorker(QStringLiteral("second")), QStringLiteral("containerName"),
                                 QStringLiteral("box"));
    const Worker talkative = makeWorker(QStringLiteral("talkative"));
    const Worker quiet = makeWorker(QStringLiteral("quiet"));
    // Filed already: not adopted again.
    Worker filed = makeWorker(QStringLiteral("filed"));
    // The link is set on the worker's side only. If recovery filed this worker again, its session
    // id would change or home's worker list would gain an entry; both are checked below.
    filed.setSessionID(home.id);
    listWorkers({first, second, talkative, quiet, filed});
    storeMessages(talkative.id, home.id, 350);
    // This worker has chat in memory and nothing in the store. The entry has to come through
    // unchanged, so loading must not replace what is already there with an empty history.
    const QList<ChatMessage> kept{ChatMessage{}};
    runtime->messaging().editChatByWorker([&](MessagingService::ChatByWorker& chat) { chat.insert(quiet.id, kept); });

    RuntimeLogCapture log;
    recover();

    // Every listed worker now shows a session, in the directory and in the registry.
    for (const Worker& worker : fleet().directory().workers()) {
        SCOPED_TRACE(worker.name.toStdString());
        ASSERT_TRUE(worker.sessionID());
        // An id on the worker is not enough: the session it names must exist in the manager, and
        // registry and directory must agree on it.
        EXPECT_TRUE(sessions->session(*worker.sessionID()));
        EXPECT_EQ(registry->worker(worker.id)->sessionID(), worker.sessionID());
    }
    EXPECT_EQ(registry->worker(filed.id)->sessionID(), home.id);
    EXPECT_EQ(sessions->session(home.id)->workerIDs, QList<WorkerID>{});
    // Adoption changes registry and directory, yet recovery sends no snapshot of its own.
    EXPECT_TRUE(broadcaster->snapshots.isEmpty());

    // Of two listed workers under one container name the later one in list order is mapped;
    // a worker without the key maps nothing, not even its name.
    QList<WorkerID> boxOrder;
    // The order is read back from the directory instead of being taken from the order of
    // insertion, so the expectation holds whichever of the two workers is listed last.
    for (const Worker& worker : fleet().directory().workers())
        if (worker.id == first.id || worker.id == second.id)
            boxOrder.append(worker.id);
    EXPECT_EQ(fleet().reattachIndex()->lookup(QStringLiteral("box")), boxOrder.last());
    EXPECT_FALSE(fleet().reattachIndex()->lookup(QStringLiteral("talkative")));

    const QList<ChatMessage> chat = runtime->messaging().chatByWorker().value(talkative.id);
    // Only the newest 200 stored messages are loaded. The 350 stored ones are numbered 0 to 349,
    // so 350 - 200 = 150 is the first one kept and 349 the last.
    ASSERT_EQ(chat.size(), 200);
    EXPECT_EQ(chat.first().body, ChatMessage::Body::text(QStringLiteral("message 150")));
    EXPECT_EQ(chat.last().body, ChatMessage::Body::text(QStringLiteral("message 349")));
    EXPECT_EQ(runtime->messaging().chatByWorker().value(quiet.id), kept);
    // A worker with no stored messages gets no entry at all, not an empty list.
    EXPECT_FALSE(runtime->messaging().chatByWorker().contains(first.id));

    // No runs: nothing resumed, planned or reconciled and no recovery line; the crews are still
    // resumed, since a clean stop leaves no open run behind.
    EXPECT_EQ(*calls, QStringList{QStringLiteral("resumeSquadCrews")});
    EXPECT_TRUE(recoveryLines(log).isEmpty());
}

// One recovery over a table of workers that differ in a single trait or two, to pin down which of
// them count as ended with the program. Those go offline and their running turns are failed; the
// others keep their status.
TEST_F(RecoverSessionsTest, WorkersThatEndedWithTheLastRunReadOfflineAndItsCasesAreHeldAgain)
{
    openStores();
    // A case this computer made under the identity of an earlier run, and one of another
    // machine's authority.
    const WorkSession earlier = sessions->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Earlier"),
                                                          DeviceID::random(), std::nullopt, {}, clock.now());
    const WorkSession elsewhere = sessions->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Elsewhere"),
                                                            DeviceID::random(), std::nullopt, {}, clock.now());
    // Both cases were made under a random device id, so the owner alone can't tell them apart.
    // This metadata is the difference: the case without it is taken over by the present identity,
    // the one with another authority's id is not.
    sessions->setSessionMetadata(QString::fromUtf16(kWorkSessionAuthorityKey), uuidText(QUuid::createUuid()),
                                 elsewhere.id, clock.now());
    const auto working = [](const QString& name) {
        Worker worker = makeWorker(name);
        worker.status = WorkerStatus::working;
        return worker;
    };
    Worker ended = working(QStringLiteral("ended"));
    ended.setSessionID(earlier.id);
    const Worker attached = working(QStringLiteral("attached"));
    // A container name alone is no proof that this computer ran the box, so this worker keeps its
    // status. The next one names the backend "docker:local" and goes offline.
    const Worker boxed = withMetadata(working(QStringLiteral("boxed")), QStringLiteral("containerName"), QStringLiteral("b"));
    const Worker docker = withMetadata(working(QStringLiteral("docker")), QStringLiteral("backend"), QStringLiteral("docker:local"));
    const Worker tagged = withMetadata(working(QStringLiteral("tagged")), QStringLiteral("adopted"), QStringLiteral("true"));
    const Worker terminal = withMetadata(working(QStringLiteral("terminal")), QStringLiteral("terminal"), QStringLiteral("corrandel"));
    // The program's own pseudo-terminal ended with it; a box's terminal has its own reattach.
    const Worker pty = withMetadata(working(QStringLiteral("pty")), QStringLiteral("terminal"), QStringLiteral("pty"));
    const Worker boxedPty = withMetadata(
        withMetadata(withMetadata(working(QStringLiteral("boxed pty")), QStringLiteral("terminal"), QStringLiteral("pty")),
                     QStringLiteral("host"), QStringLiteral("container")),
        QStringLiteral("containerName"), QStringLiteral("bp"));
    // A box on a runtime host lost its session and tunnel with the stop; one adopted over the
    // relay is its supervisor's to bring back.
    Worker hosted = withMetadata(withMetadata(working(QStringLiteral("hosted")), QStringLiteral("backend"),
                                              QStringLiteral("remote:cloud")),
                                 QStringLiteral("containerName"), QStringLiteral("h"));
    // The host id turns up again in the error of this worker's turn ("Cut off from vm"). The
    // relayed worker below has the same backend but no host id and carries the adopted tag, and it
    // is kept.
    hosted.setRuntimeHostID(QStringLiteral("vm"));
    hosted.setSessionID(earlier.id);
    const Worker relayed = withMetadata(withMetadata(working(QStringLiteral("relayed")), QStringLiteral("backend"),
                                                     QStringLiteral("remote:cloud")),
                                        QStringLiteral("adopted"), QStringLiteral("true"));
    Worker done = working(QStringLiteral("done"));
    // The finished flag is all that sets this worker apart from the plain working ones, and it is
    // enough for recovery to leave the status alone.
    done.setFinished(true);
    // A worker whose last turn failed: its case still needs the user.
    Worker failed = makeWorker(QStringLiteral("failed"));
    // This worker and the retrying one below have the same status and session. Only the running
    // task created for the other differs, so it alone decides between staying in error and going
    // offline.
    failed.status = WorkerStatus::error;
    failed.setSessionID(earlier.id);
    // One whose agent was retrying the model mid-turn: in error, its turn still running.
    Worker retrying = makeWorker(QStringLiteral("retrying"));
    retrying.status = WorkerStatus::error;
    retrying.setSessionID(earlier.id);
    listWorkers({ended, attached, boxed, docker, tagged, terminal, pty, boxedPty, hosted, relayed, done, failed, retrying});
    // The turn the ended worker was taking, and one of the worker still attached.
    const auto runningTask = [&](const Worker& worker) {
        // The task is created as running but without a worker, and the update then binds it. The
        // binding is what lets recovery find the turns of a worker that ended.
        const std::optional<WorkTask> made =
            sessions->createTask(WorkTaskID::random(), earlier.id, std::nullopt, worker.name, std::nullopt, {},
                                 std::nullopt, WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt, clock.now());
        return sessions->updateTask(made->id, clock.now(), [&](WorkTask& task) { task.workerID = worker.id; })->id;
    };
    const WorkTaskID endedTurn = runningTask(ended);
    const WorkTaskID attachedTurn = runningTask(attached);
    const WorkTaskID hostedTurn = runningTask(hosted);
    const WorkTaskID retryingTurn = runningTask(retrying);
    // The restart comes a day later: the ended turns stay on the day they ran.
    const Date ran = clock.now();
    clock.advanceSeconds(86'400);
    // An adapter in place before recovery is what marks this worker as still attached. Without it,
    // nothing would distinguish it from a plain working worker and it would go offline with its
    // turn failed.
    fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(attached.id, {std::make_shared<StubAgent>()});
    });

    recover();

    // Reads the registry, so the checks cover the stored status and not just the copy shown in the
    // directory.
    const auto statusOf = [&](const Worker& worker) { return registry->worker(worker.id)->status; };
    EXPECT_EQ(statusOf(ended), WorkerStatus::offline);
    EXPECT_EQ(statusOf(pty), WorkerStatus::offline);
    // A box of this computer was stopped by the quit; a container named elsewhere was not.
    EXPECT_EQ(statusOf(docker), WorkerStatus::offline);
    EXPECT_EQ(statusOf(hosted), WorkerStatus::offline);
    for (const Worker& kept : {attached, boxed, tagged, terminal, boxedPty, relayed, done}) {
        SCOPED_TRACE(kept.name.toStdString());
        EXPECT_EQ(statusOf(kept), WorkerStatus::working);
    }
    EXPECT_EQ(statusOf(failed), WorkerStatus::error);
    EXPECT_EQ(statusOf(retrying), WorkerStatus::offline);
    for (const WorkTaskID& turn : {endedTurn, retryingTurn}) {
        EXPECT_EQ(sessions->task(turn)->status, WorkTaskStatus::failed);
        EXPECT_EQ(sessions->task(turn)->updatedAt, ran);
        EXPECT_EQ(sessions->task(turn)->error, u"The program stopped before this turn was finished.");
    }
    EXPECT_EQ(sessions->task(attachedTurn)->status, WorkTaskStatus::running);
    EXPECT_EQ(sessions->task(hostedTurn)->status, WorkTaskStatus::failed);
    EXPECT_EQ(sessions->task(hostedTurn)->error,
              u"Cut off from vm \u2014 the program's stop closed the tunnel this worker reported through before the "
              u"turn was finished.");
    // The window's lists read the ended turns failed at once, not the running of the last run.
    for (const WorkTaskID& turn : {endedTurn, hostedTurn, retryingTurn}) {
        // The mirror is read with no sync after recover(), so recovery itself must have brought
        // the failed tasks into it.
        const QList<WorkTask>& listedTasks = fleet().workTasks();
        const auto found = std::find_if(listedTasks.cbegin(), listedTasks.cend(),
                                        [&](const WorkTask& task) { return task.id == turn; });
        ASSERT_NE(found, listedTasks.cend());
        EXPECT_EQ(found->status, WorkTaskStatus::failed);
    }
    EXPECT_EQ(sessions->session(earlier.id)->owner, identity->id);
    EXPECT_NE(sessions->session(elsewhere.id)->owner, identity->id);
    // The held case is listed with its worker, which is not filed into a new one.
    EXPECT_EQ(registry->worker(ended.id)->sessionID(), earlier.id);
    bool listed = false;
    for (const WorkSession& session : fleet().workSessions())
        listed = listed || session.id == earlier.id;
    EXPECT_TRUE(listed);
}

// Three fates for open runs: held by a supervisor and left untouched, still attached and marked as
// reattached, or without a live runtime and handed to the user. A fourth run is closed by someone
// else halfway through.
TEST_F(RecoverSessionsTest, SupervisedRunsAreLeftAloneAndTheOthersPlannedAndApplied)
{
    openStores();
    const WorkSession home = openSession();
    const Worker live = makeWorker(QStringLiteral("live"));
    const Worker gone = makeWorker(QStringLiteral("gone"));
    QList<Worker> held;
    for (int i = 0; i < 3; ++i)
        held.append(makeWorker(u"held" + QString::number(i)));
    listWorkers(QList<Worker>{live, gone} + held);
    fleet().setAdapters({{live.id, AttachedRuntime{}}});
    const Date at = clock.now();
    for (int i = 0; i < 3; ++i) {
        // Holding is decided by the worker's id, not the run's. Each of the three held workers has
        // one run, which gives the count of 3 in the log line.
        helpers->supervised.insert(held[i].id);
        sessions->startRun(home.id, held[i].id, ExecutorKind::agent, QStringLiteral("container"),
                           u"held-" + QString::number(i), at);
    }
    sessions->startRun(home.id, live.id, ExecutorKind::agent, QStringLiteral("container"), QStringLiteral("live-run"), at);
    sessions->startRun(home.id, gone.id, ExecutorKind::agent, QStringLiteral("container"), QStringLiteral("gone-run"), at);
    // Closed from host artifacts while recovery waits: planning reads the runs again.
    sessions->startRun(home.id, gone.id, ExecutorKind::agent, QStringLiteral("container"), QStringLiteral("done-run"), at);
    // Runs inside the fake's reattach call, after recovery has collected the open runs. So
    // done-run is named in that call but is closed before planning. Planning from the earlier list
    // would treat it as another run of the gone worker.
    helpers->onReattach = [&] {
        sessions->finishRun(QStringLiteral("done-run"), RunVerdict::succeeded(), std::nullopt, std::nullopt, at);
    };
    // Sets the recovery time apart from the start time of the runs, so the time recorded with the
    // reattach call can only match if recovery read the clock itself.
    clock.advanceSeconds(30);

    RuntimeLogCapture log;
    recover();

    const QString now = QString::number(clock.now().unixSeconds());
    // The order is part of the contract: host artifacts may close runs before the supervisors are
    // asked, and the crews are resumed last.
    EXPECT_EQ(*calls, (QStringList{
                          u"reattachFromHostArtifacts done-run,gone-run,held-0,held-1,held-2,live-run @" + now,
                          QStringLiteral("supervisorHeldWorkerIDs"),
                          QStringLiteral("reconcileHeldSessions"),
                          QStringLiteral("resumeSquadCrews"),
                      }));
    // One attention line only, for gone-run. The reattached run and the one closed in between add
    // none.
    EXPECT_EQ(recoveryLines(log), (QStringList{kLeftThree, kNeedsYou}));
    // A held run gains no recovery step, since writing one would change a run that its supervisor
    // owns.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stepsOf(u"held-" + QString::number(i)), QStringList{QStringLiteral("trigger")});
    EXPECT_EQ(stepsOf(QStringLiteral("live-run")), (QStringList{QStringLiteral("trigger"), QStringLiteral("recovery:reattached")}));
    EXPECT_EQ(stepsOf(QStringLiteral("gone-run")), (QStringList{QStringLiteral("trigger"), QStringLiteral("recovery:needsYou")}));
    EXPECT_EQ(finished(home.id, QStringLiteral("done-run"))->verdict, RunVerdict::succeeded());
    EXPECT_TRUE(broadcaster->snapshots.isEmpty());
}

// A run that was never bound to a worker can't be reattached or held by anyone, so recovery closes
// it with a reason.
TEST_F(RecoverSessionsTest, RunsWithoutWorkerAreNeverLeftToASupervisorAndAreClosed)
{
    openStores();
    const WorkSession home = openSession();
    const WorkSessionID vanished = WorkSessionID::random();
    listWorkers({makeWorker(QStringLiteral("ada"))});
    // Every worker counts as supervised: a run without one still goes on to planning.
    helpers->supervised = {WorkerID::random()};
    // The cases cross two executor kinds with a present and a vanished session. The reason follows
    // the session and not the kind, and a vanished session outranks the absent worker: agent-gone
    // has both troubles and reports "session no longer exists".
    struct Case {
        QString run;
        WorkSessionID session;
        ExecutorKind kind;
        QString reason;
    };
    const QList<Case> cases{
        {QStringLiteral("agent-here"), home.id, ExecutorKind::agent, QStringLiteral("run never bound to a worker")},
        {QStringLiteral("machine-here"), home.id, ExecutorKind::deterministic, QStringLiteral("run never bound to a worker")},
        {QStringLiteral("agent-gone"), vanished, ExecutorKind::agent, QStringLiteral("session no longer exists")},
        {QStringLiteral("machine-gone"), vanished, ExecutorKind::deterministic, QStringLiteral("session no longer exists")},
    };
    // The vanished id was never stored as a session, yet a run can be started under it and read
    // back by it later.
    for (const Case& c : cases)
        sessions->startRun(c.session, std::nullopt, c.kind, QStringLiteral("container"), c.run, clock.now());

    RuntimeLogCapture log;
    recover();

    EXPECT_TRUE(sessions->allRuns().isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run.toStdString());
        const std::optional<SessionRun> run = finished(c.session, c.run);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->error, c.reason);
    }
    // Closing such runs asks nothing of the user, so no attention line is logged.
    EXPECT_TRUE(recoveryLines(log).isEmpty());
}

// Two troubles at once, a manager without a store and a supervisor query that fails. Each costs
// one log line, and the remaining steps still run.
TEST_F(RecoverSessionsTest, StoreAndOwnerFailuresAreLoggedAndRecoveryGoesOn)
{
    openStores();
    stores().setSessions(sessions::SessionManager::memoryOnly(QStringLiteral("disk full")));
    // The fixture's pointer has to follow the swap before the session and the run are made, so
    // that they land in the manager recovery will read.
    sessions = stores().sessions();
    const WorkSession home = openSession();
    const Worker gone = makeWorker(QStringLiteral("gone"));
    listWorkers({gone});
    sessions->startRun(home.id, gone.id, ExecutorKind::agent, QStringLiteral("container"), QStringLiteral("run"),
                       clock.now());
    // The worker is listed as held, but the query for held workers fails. With no answer its run
    // is not left to a supervisor; it is planned like any other and ends up needing attention.
    helpers->supervised = {gone.id};
    helpers->failSupervised = true;

    RuntimeLogCapture log;
    recover();

    // The text in brackets is the reason given to memoryOnly above. Stored runs are out of reach,
    // but the run started in memory is still planned, hence the third line.
    EXPECT_EQ(recoveryLines(log),
              (QStringList{
                  QStringLiteral("warning session recovery: no session store (disk full) \u2014 stored runs are not recovered"),
                  QStringLiteral("critical session recovery: reading the workers held by supervisors failed (adoption "
                                 "centre unreachable) \u2014 recovery goes on"),
                  kNeedsYou,
              }));
    EXPECT_EQ(calls->last(), QStringLiteral("resumeSquadCrews"));
}

} // namespace
} // namespace quillmar::runtime::tests
