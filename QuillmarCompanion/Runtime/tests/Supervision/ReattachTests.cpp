// Reattach after a restart, through the session recovery, over the real session manager,
// registry and folders; the surfacing and the supervisors elsewhere are recording fakes.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "DeliverFixture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Each test lists workers, stages contract and outbox folders on disk, starts runs in one shared
// session and then calls recoverSessions(), which has only those folders and records to judge by.
// What it decided is read back from four places: the checkpoints and verdict of the run, the
// finished flag in the registry, the outbox table of the fleet directory, and the lines it logged.
// The surfacing fake adds one entry to the call log for each outbox it is handed, so a skipped
// worker shows as a missing entry. Staging and startRun() have to come before the recovery.
const QByteArray kReportRequired = R"({"definition":{"id":"brief@1","outputs":[{"id":"Report","label":"Final report"}]}})";

class ReattachTest : public ::testing::Test, protected DeliverFixture {
protected:
    // The stores are opened first because the session is made through them. Every run of these
    // tests belongs to this one session, which is why run() can look up finished runs by home.id
    // alone.
    ReattachTest()
    {
        openStores();
        home = sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, identity->id, std::nullopt, {},
                                         clock.now());
    }

    // The backend entry is what separates this worker from a bare makeWorker() one. Below, runs on
    // docker:local and sandbox:local are settled from their folders, while remote:cloud and a
    // worker with no backend entry are passed over.
    Worker containerWorker(const QString& name, const QString& backend = u"docker:local"_s)
    {
        return withMetadata(makeWorker(name), u"backend"_s, backend);
    }
    // A nullopt contract still makes both folders and the files but writes no _contract.json. The
    // ASSERT needs a void function and leaves only this helper when it fails, not the test that
    // called it.
    void stage(const QString& name, const std::optional<QByteArray>& contract, const QStringList& outboxFiles)
    {
        QDir().mkpath(staging() + u'/' + name);
        QDir().mkpath(outboxOf(name));
        if (contract) {
            QFile file(staging() + u'/' + name + u"/_contract.json");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*contract);
        }
        for (const QString& file : outboxFiles)
            writeFile(outboxOf(name) + u'/' + file);
    }
    // The outbox is a sibling of the worker's folder and not a child: worker "x" has staging/x for
    // its contract and staging/x__outbox for its files.
    QString outboxOf(const QString& name) const { return staging() + u'/' + name + u"__outbox"; }
    void startRun(const Worker& worker, const QString& runID)
    {
        sessions->startRun(home.id, worker.id, ExecutorKind::agent, u"container"_s, runID, clock.now());
    }
    // The run as the manager holds it, open or finished.
    std::optional<SessionRun> run(const QString& runID)
    {
        for (const SessionRun& open : sessions->allRuns())
            if (open.id == runID)
                return open;
        // A run that the recovery closed is looked for here, after the open ones. The limit of 50
        // is well above the seven runs the fullest test starts.
        for (const SessionRun& done : runWithin(sessions->recentRuns(home.id, 50)))
            if (done.id == runID)
                return done;
        return std::nullopt;
    }
    // Nullopt means either that the run is unknown or that it has no step of that name. With
    // several steps of one name the first is returned.
    std::optional<StepCheckpoint> step(const QString& runID, const QString& name)
    {
        const std::optional<SessionRun> found = run(runID);
        if (found)
            for (const StepCheckpoint& checkpoint : found->steps)
                if (checkpoint.step == name)
                    return checkpoint;
        return std::nullopt;
    }
    QStringList reattachLines(const RuntimeLogCapture& log) const { return log.lines.filter(u"reattach:"_s); }

    WorkSession home;
};

TEST_F(ReattachTest, ACompleteOutboxResumesTheRunClosesItAndMarksTheWorkerFinished)
{
    const Worker worker = containerWorker(u"qm-docker-1"_s);
    listWorkers({worker});
    // The contract asks for the id "Report" and the outbox holds report.pdf, so the slot has to be
    // matched without regard to case or file extension.
    stage(worker.name, kReportRequired, {u"report.pdf"_s});
    startRun(worker, u"run-1"_s);
    // The minute between start and recovery makes the two times differ, so the checks on `at`
    // prove that the checkpoint and the finish carry the time of the recovery.
    clock.advanceSeconds(60);
    const Date at = clock.now();

    RuntimeLogCapture log;
    runWithin(runtime->recoverSessions());

    EXPECT_EQ(calls->filter(u"surfaceOutbox"_s), QStringList{u"surfaceOutbox "_s + worker.id.description()});
    EXPECT_EQ(fleet().directory().outboxByID().value(worker.id), outboxOf(worker.name));
    const std::optional<StepCheckpoint> resumed = step(u"run-1"_s, u"recovery:resumed"_s);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->note, u"all required deliverables present"_s);
    EXPECT_EQ(resumed->at, at);
    const std::optional<SessionRun> closed = run(u"run-1"_s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->verdict, RunVerdict::succeeded());
    EXPECT_EQ(closed->finishedAt, at);
    EXPECT_TRUE(registry->worker(worker.id)->isFinished());
    EXPECT_EQ(reattachLines(log),
              QStringList{u"info reattach: resumed qm-docker-1 from host artifacts \u2014 deliverables complete"_s});
}

TEST_F(ReattachTest, MissingRequiredSlotsCheckpointTheirLabelsAndLeaveTheRunOpen)
{
    // The note is the labels of the missing required slots, joined by a comma in contract order.
    // In the last case b, x and a are declared, x is optional and present, so "Bee, Ay" is left
    // with a count of 2; sorted labels would read "Ay, Bee".
    const struct {
        const char* label;
        QByteArray contract;
        QStringList files;
        QString note;
        int missing;
    } cases[] = {
        {"empty outbox", kReportRequired, {}, u"Final report"_s, 1},
        {"one of two required slots",
         R"({"definition":{"id":"a@1","outputs":[{"id":"summary","label":"Summary"},{"id":"data","label":"Data table"}]}})",
         {u"Summary.md"_s}, u"Data table"_s, 1},
        {"two missing, in contract order",
         R"({"definition":{"id":"a@1","outputs":[{"id":"b","label":"Bee"},{"id":"x","required":false},{"id":"a","label":"Ay"}]}})",
         {u"x.md"_s}, u"Bee, Ay"_s, 2},
    };
    // Session, runtime and call log carry over from case to case. Each case therefore has its own
    // pair, such as qm-box-0 with run-0, and the checks look for an entry with contains() instead
    // of comparing whole lists.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString name = u"qm-box-"_s + QString::number(index);
        const QString runID = u"run-"_s + QString::number(index++);
        const Worker worker = containerWorker(name, u"sandbox:local"_s);
        listWorkers({worker});
        stage(name, c.contract, c.files);
        startRun(worker, runID);

        RuntimeLogCapture log;
        runWithin(runtime->recoverSessions());

        EXPECT_TRUE(calls->contains(u"surfaceOutbox "_s + worker.id.description()));
        const std::optional<StepCheckpoint> incomplete = step(runID, u"recovery:incomplete"_s);
        ASSERT_TRUE(incomplete);
        EXPECT_EQ(incomplete->note, c.note);
        EXPECT_FALSE(step(runID, u"recovery:resumed"_s));
        EXPECT_NE(run(runID)->verdict, RunVerdict::succeeded());
        EXPECT_FALSE(registry->worker(worker.id)->isFinished());
        EXPECT_TRUE(reattachLines(log).contains(u"info reattach: "_s + name + u" left "_s + QString::number(c.missing)
                                                + u" deliverable(s) unfinished"_s))
            << reattachLines(log).join(u'\n').toStdString();
    }
}

TEST_F(ReattachTest, RunsThatAreNotSettledFromHostArtifacts)
{
    // All optional: surfaced, nothing written. The others are skipped before surfacing.
    const Worker optional = containerWorker(u"qm-optional"_s);
    stage(optional.name, R"({"definition":{"id":"o@1","outputs":[{"id":"report","required":false}]}})", {});
    const Worker noContract = containerWorker(u"qm-nocontract"_s);
    stage(noContract.name, std::nullopt, {u"report.pdf"_s});
    // The native and the cloud worker have a full contract and the required file, so nothing but
    // their backend can be the reason they are passed over.
    const Worker native = makeWorker(u"qm-native"_s);
    stage(native.name, kReportRequired, {u"report.pdf"_s});
    const Worker cloud = containerWorker(u"qm-cloud"_s, u"remote:cloud"_s);
    stage(cloud.name, kReportRequired, {u"report.pdf"_s});
    // This worker is never staged, so it has neither folder. The next one is staged in full but
    // left out of listWorkers().
    const Worker noOutbox = containerWorker(u"qm-nooutbox"_s);
    const Worker unlisted = containerWorker(u"qm-unlisted"_s);
    stage(unlisted.name, kReportRequired, {u"report.pdf"_s});
    listWorkers({optional, noContract, native, cloud, noOutbox});
    // The worker's name doubles as the run id, which lets the loop further down ask
    // step(worker.name, ...).
    for (const Worker& worker : {optional, noContract, native, cloud, noOutbox, unlisted})
        startRun(worker, worker.name);
    sessions->startRun(home.id, std::nullopt, ExecutorKind::agent, u"container"_s, u"no-worker"_s, clock.now());

    RuntimeLogCapture log;
    runWithin(runtime->recoverSessions());

    QStringList surfaced = calls->filter(u"surfaceOutbox"_s);
    surfaced.sort();
    // A missing contract does not stop the surfacing: noContract is expected here beside the
    // all-optional worker, and only the checkpoints are withheld from it. Both lists are sorted
    // because the order of surfacing is not part of what is checked.
    QStringList expected{u"surfaceOutbox "_s + optional.id.description(),
                         u"surfaceOutbox "_s + noContract.id.description()};
    expected.sort();
    EXPECT_EQ(surfaced, expected);
    for (const Worker& worker : {optional, noContract, native, cloud, noOutbox, unlisted}) {
        SCOPED_TRACE(worker.name.toStdString());
        EXPECT_FALSE(step(worker.name, u"recovery:resumed"_s));
        EXPECT_FALSE(step(worker.name, u"recovery:incomplete"_s));
        // The registry may hold no record for a worker that was not listed, so the lookup is
        // tested before it is dereferenced.
        EXPECT_FALSE(registry->worker(worker.id) && registry->worker(worker.id)->isFinished());
    }
    EXPECT_FALSE(fleet().directory().outboxByID().contains(native.id));
    EXPECT_TRUE(reattachLines(log).isEmpty()) << reattachLines(log).join(u'\n').toStdString();
}

TEST_F(ReattachTest, AWorkerNameThatNamesNoFolderSkipsTheRunAndIsLogged)
{
    // "..__outbox" would lie beside the staging root; "a/b" below another worker's folder.
    stage(u"x"_s, kReportRequired, {u"report.pdf"_s});
    // The folder for ".." really exists, and "x/../x" resolves to the filled folders of "x". A
    // recovery that only looked whether the joined path exists would accept both, so the name
    // itself has to be refused.
    QDir().mkpath(staging() + u"/..__outbox"_s);
    QList<Worker> workers;
    for (const QString& name : {u""_s, u"."_s, u".."_s, u"x/../x"_s, u"nul\0x"_s})
        workers.append(containerWorker(name));
    listWorkers(workers);
    // The run id comes from the worker id here, since one of the names is empty and another holds
    // a NUL.
    for (const Worker& worker : workers)
        startRun(worker, u"run-"_s + worker.id.description());

    RuntimeLogCapture log;
    runWithin(runtime->recoverSessions());

    EXPECT_TRUE(calls->filter(u"surfaceOutbox"_s).isEmpty()) << calls->join(u'\n').toStdString();
    EXPECT_TRUE(fleet().directory().outboxByID().isEmpty());
    EXPECT_EQ(reattachLines(log).size(), workers.size());
    // The name reaches the log escaped.
    EXPECT_TRUE(reattachLines(log).filter(u"nul\\u0000x"_s).size() == 1 || reattachLines(log).filter(u"nul\\0x"_s).size() == 1)
        << reattachLines(log).join(u'\n').toStdString();
}

TEST_F(ReattachTest, SupervisorHeldWorkersAreFoundByContainerName)
{
    SupervisedWorker held;
    held.name = u"box-7"_s;
    const Worker named = makeWorker(u"box-7"_s);
    // The containerName entry counts before the worker's own name: "other" is found through it.
    // The next worker has neither name equal to box-7, and its "box-7b" shows that a common prefix
    // is not enough.
    const Worker keyed = withMetadata(makeWorker(u"other"_s), u"containerName"_s, u"box-7"_s);
    const Worker keyedElsewhere = withMetadata(makeWorker(u"box-7b"_s), u"containerName"_s, u"box-8"_s);
    listWorkers({named, keyed, keyedElsewhere});

    SupervisionService& supervision = runtime->supervision();
    // An absent list and an empty one both give an empty set, so no worker is taken for held
    // unless the supervisors name its container.
    supervisors->workers = std::nullopt;
    EXPECT_TRUE(runWithin(supervision.supervisorHeldWorkerIDs()).isEmpty());
    supervisors->workers = QList<SupervisedWorker>{};
    EXPECT_TRUE(runWithin(supervision.supervisorHeldWorkerIDs()).isEmpty());
    supervisors->workers = QList<SupervisedWorker>{held};
    EXPECT_EQ(runWithin(supervision.supervisorHeldWorkerIDs()), (QSet<WorkerID>{named.id, keyed.id}));

    // Through the recovery, the held worker's run is left to its supervisor.
    sessions->startRun(home.id, named.id, ExecutorKind::agent, u"container"_s, u"held-run"_s, clock.now());
    RuntimeLogCapture log;
    runWithin(runtime->recoverSessions());
    EXPECT_EQ(run(u"held-run"_s)->steps.size(), 1);
    EXPECT_EQ(log.lines.filter(u"left 1 run(s) to their supervisor"_s).size(), 1) << log.lines.join(u'\n').toStdString();
}

} // namespace
} // namespace quillmar::runtime::tests
