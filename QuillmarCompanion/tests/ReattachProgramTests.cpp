// The real program settles, at start-up, the open run of a local-container worker whose
// outbox already holds every required deliverable: the run of the last launch is resumed and
// closed from what the worker left on disc, and the closed run is what the next reader finds.

#include "CompanionProgram.h"
#include "SeededWorkers.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QTest>

namespace quillmar::companion::tests {
namespace {

using quillmar::tests::runTask;

class ReattachProgram : public quillmar::tests::PrivateKeyringTest {};

// All state passes between this process and the program through disc: one start creates the
// stores, the test adds an open run to them, a second start has to settle it, and the stores are
// then read again.
TEST_F(ReattachProgram, anOpenContainerRunWhoseOutboxHoldsItsReportIsClosedSucceededAtStartUp)
{
    ProgramHome home;
    // A first start makes the data folder, the stores and this machine's identity as the
    // program makes them.
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    // The seeded records must carry the machine ID the program will use at its next start, so the
    // test goes on only with an identity read back from storage.
    ASSERT_EQ(identity.source, networking::CompanionIdentityStore::IdentitySource::stored);

    const SystemClock clock;
    const QString runID = QStringLiteral("run-reattach-1");
    Worker worker;
    // This ID ties the registry record to the session and its run, while the name ties the worker
    // to its staging folders and to the expected log line.
    worker.id = WorkerID::random();
    worker.name = QStringLiteral("qm-docker-1");
    worker.wakeName = worker.name;
    worker.runtime = QStringLiteral("claude");
    worker.metadata = StringMap{{QStringLiteral("backend"), QStringLiteral("docker:local")}};
    recordWorker(home, identity, worker);
    {
        // The block releases the manager before the program opens the same session file. The run
        // is started and never finished here, and the flush puts it on disc still open.
        const std::shared_ptr<sessions::SessionManager> manager = runTask(sessions::SessionManager::open(
            home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, identity.identity.machineID));
        const WorkSession session = manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Quarterly filing"),
                                                             identity.identity.deviceID, std::nullopt, {worker.id},
                                                             clock.now());
        manager->startRun(session.id, worker.id, ExecutorKind::agent, QStringLiteral("container"), runID, clock.now());
        runTask(manager->flushPending());
    }
    // The two paths below are siblings: the contract is qm-docker-1/_contract.json, inside the
    // worker's folder, and the report is qm-docker-1__outbox/report.pdf, in a folder beside it.
    const QString staging = home.path(QStringLiteral("data/Quillmar/Automation/staging/")) + worker.name;
    // One output is declared, with the id Report, so the single file report.pdf has to satisfy it
    // despite the different case and the extension.
    writeFile(staging + u"/_contract.json",
              R"({"definition":{"id":"brief@1","outputs":[{"id":"Report","label":"Final report"}]}})");
    writeFile(staging + u"__outbox/report.pdf", "%PDF-1.4\n");

    const QString log = runOnce(home);

    EXPECT_TRUE(log.contains(u"reattach: resumed qm-docker-1 from host artifacts \u2014 deliverables complete"))
        << log.toStdString();
    // Neither the recovery's reattach nor the step-26 outbox rescan is a stand-in any more.
    for (const QString& line : log.split(u'\n')) {
        if (!line.contains(u"not present yet"))
            continue;
        EXPECT_FALSE(line.contains(u"step 23") || line.contains(u"step 26 (outbox rescan)")
                     || line.contains(u"session recovery:") || line.contains(u"host artifacts"))
            << line.toStdString();
    }

    expectStoresReopen(home);
    const std::shared_ptr<sessions::SessionManager> reopened = runTask(sessions::SessionManager::open(
        home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, identity.identity.machineID));
    // allRuns is expected to leave out the settled run, so the closed record is looked up through
    // each session's recent runs instead.
    for (const SessionRun& open : reopened->allRuns())
        EXPECT_NE(open.id, runID) << "the run is no longer open";
    std::optional<SessionRun> closed;
    for (const WorkSession& session : reopened->allSessions())
        for (const SessionRun& run : runTask(reopened->recentRuns(session.id, 50)))
            if (run.id == runID)
                closed = run;
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->verdict, RunVerdict::succeeded());
    EXPECT_TRUE(closed->finishedAt.has_value());
    // A succeeded verdict alone would not show how the run was closed; this checkpoint shows that
    // it went through recovery.
    bool resumed = false;
    for (const StepCheckpoint& step : closed->steps)
        resumed = resumed || step.step == u"recovery:resumed";
    EXPECT_TRUE(resumed);

    const eventstore::EventStore store =
        runTask(eventstore::EventStore::open(home.dataFolder() + u'/' + eventstore::EventStore::kFileName));
    Machine machine;
    machine.id = identity.identity.machineID;
    machine.name = identity.identity.machineName;
    // The worker's end must be recorded as well as the run's, so the registry is rebuilt from the
    // event store under the same machine ID.
    const std::unique_ptr<registry::WorkerRegistry> registry = runTask(registry::WorkerRegistry::open(machine, store, clock));
    ASSERT_TRUE(registry->worker(worker.id));
    EXPECT_TRUE(registry->worker(worker.id)->isFinished());
    store.close();
}

} // namespace
} // namespace quillmar::companion::tests
