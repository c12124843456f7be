// Registry changes, the snapshot built from the stores and its application to the mirror.

#include "HubFixture.h"

#include "EventWait.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <optional>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using registry::WorkerRegistry;

// Each test opens the stores itself, because some need them absent or incomplete. Data is mostly
// written straight to the registry or session manager, which leaves the fleet's mirror behind
// until a sync, an update, a fold or an applied snapshot brings it up to date.
class RegistryMirrorTest : public ::testing::Test, protected HubFixture {
protected:
    bool update(bool broadcast, FleetService::RegistryChange change)
    {
        return runWithin(fleet().updateRegistry(broadcast, std::move(change)));
    }
    // value() throws when there is no snapshot, which is the case without a registry, so this is
    // for use after openStores().
    RegistrySnapshot snapshot() { return runWithin(fleet().currentSnapshot()).value(); }
    // Stores the session past the fleet service, so the mirror doesn't know it yet. The owner
    // decides whether a snapshot will carry it: only sessions owned by this computer's identity
    // are included.
    WorkSession addSession(const DeviceID& owner)
    {
        const Date now = clock.now();
        const WorkSession session = WorkSession::make(WorkSessionID::random(), QStringLiteral("Case"), owner, now, now,
                                                      WorkSessionStatus::active, std::nullopt, {}, {}, {},
                                                      std::nullopt, std::nullopt);
        sessions->storeSession(session);
        return session;
    }
    // With runOf set, the task becomes one run of that recurring task and takes its time as the
    // occurrence; otherwise both fields stay empty.
    WorkTask addTask(const WorkSessionID& session, const QString& name, Date at,
                     std::optional<WorkTaskID> runOf = std::nullopt)
    {
        const WorkTaskID id = WorkTaskID::random();
        sessions->createTask(id, session, std::nullopt, name, std::nullopt, {}, std::nullopt, WorkTaskStatus::draft,
                             std::nullopt, std::nullopt, std::nullopt, at);
        // The task's own updatedAt is handed back as the time of the edit, so filling in these two
        // fields doesn't make the task look newer than intended.
        return sessions->updateTask(id, sessions->task(id)->updatedAt, [&](WorkTask& task) {
                            task.runOf = runOf;
                            task.occurrence = runOf ? std::optional<Date>(at) : std::nullopt;
                        }).value();
    }
};

// The answer of the change function controls everything after it: false stops before the rebuild,
// true applies the snapshot to the mirror, and the broadcast flag then decides whether it is also
// sent.
TEST_F(RegistryMirrorTest, updatesRunTheChangeOnlyWithARegistryAndSendOnlyWhenAsked)
{
    RuntimeLogCapture log;
    bool ran = false;
    // Records that the change ran separately from what it answers, so a change that was skipped
    // can be told from one that ran and answered false.
    const auto marking = [&](bool answer) {
        return [&ran, answer](WorkerRegistry&) {
            ran = true;
            return answer;
        };
    };
    // No registry yet: false, and the change is not run.
    EXPECT_FALSE(update(true, marking(true)));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(runWithin(fleet().syncRegistry(true)));
    EXPECT_FALSE(runWithin(fleet().currentSnapshot()).has_value());

    openStores();
    const Worker worker = makeWorker(QStringLiteral("ada"));
    // Written directly to the registry, so the mirror lacks this worker. A rebuild after the false
    // answer would therefore show up as a workersChanged signal.
    registry->upsertWorker(worker);
    QSignalSpy workersChanged(&fleet().directory(), &WorkerDirectory::workersChanged);
    // A change that answers false: nothing rebuilt, applied, sent or logged.
    EXPECT_FALSE(update(true, marking(false)));
    EXPECT_TRUE(ran);
    EXPECT_EQ(workersChanged.count(), 0);

    // Flag cleared: applied, neither the broadcast line nor any call.
    EXPECT_TRUE(update(false, &FleetService::touchRegistry));
    EXPECT_EQ(fleet().directory().workers(), QList<Worker>{worker});
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_TRUE(calls->isEmpty());

    // Flag set: the counts line, the snapshot, then the capture cases.
    const std::uint64_t version = registry->snapshotVersion();
    EXPECT_TRUE(update(true, &FleetService::touchRegistry));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("info broadcastSnapshot: 1 workers, 0 recent events, v%1").arg(version)});
    EXPECT_EQ(*calls, (QStringList{u"snapshot v" + QString::number(version), QStringLiteral("captureCases")}));

    // Reset empties the registry and the mirror.
    calls->clear();
    EXPECT_TRUE(update(true, &FleetService::resetRegistry));
    EXPECT_TRUE(fleet().directory().workers().isEmpty());
    EXPECT_EQ(calls->size(), 2);
}

TEST_F(RegistryMirrorTest, aPreviewPortSetTwiceChangesOnceAndTheAsyncFormBehavesAlike)
{
    openStores();
    const Worker worker = makeWorker(QStringLiteral("ada"));
    registry->upsertWorker(worker);
    // Only the first report changes anything. The same port again and an unknown worker both
    // answer false, which is why the call count stays at 2.
    EXPECT_TRUE(runWithin(fleet().onPortSniffed(5173, worker.id)));
    EXPECT_FALSE(runWithin(fleet().onPortSniffed(5173, worker.id)));
    EXPECT_FALSE(runWithin(fleet().onPortSniffed(5173, WorkerID::random())));
    EXPECT_EQ(calls->size(), 2); // one snapshot and one capture refresh

    // The coroutine form follows the same rule: the second rename finds the name already set and
    // answers false. The lambda refers to the worker by reference, which works because the test
    // body outlives both calls.
    FleetService::AsyncRegistryChange rename = [&](WorkerRegistry& r) -> QCoro::Task<bool> {
        co_return r.renameWorker(worker.id, QStringLiteral("grace"));
    };
    EXPECT_TRUE(runWithin(fleet().updateRegistry(false, rename)));
    EXPECT_FALSE(runWithin(fleet().updateRegistry(false, rename)));
    EXPECT_EQ(fleet().directory().workers().value(0).name, QStringLiteral("grace"));
}

TEST_F(RegistryMirrorTest, withoutEventStoreTheSnapshotHasNoRecentEventsAndTheRestFilled)
{
    openStores(/*withEventStore=*/false);
    const Worker worker = makeWorker(QStringLiteral("ada"));
    registry->upsertWorker(worker);
    sources->hosts = {RuntimeHostSummary{}};
    sources->supervisors = QList<SupervisorSummary>{SupervisorSummary{}};
    const RegistrySnapshot built = snapshot();
    EXPECT_TRUE(built.recentEvents.isEmpty());
    EXPECT_EQ(built.workers, QList<Worker>{worker});
    EXPECT_EQ(built.machine.name, QStringLiteral("desk"));
    EXPECT_EQ(built.version, registry->snapshotVersion());
    ASSERT_TRUE(built.policy);
    // The path text exactly so, whatever the home folder.
    EXPECT_EQ(built.policy->sourcePath, QStringLiteral("~/.quillmar/policy.md"));
    EXPECT_EQ(built.policy->version, fleet().ports().approvals->policy().version());
    EXPECT_EQ(built.runtimeHosts, sources->hosts);
    // One snapshot asks for the hosts exactly once; a second query would lengthen this list.
    EXPECT_EQ(sources->hostCalls, QList<bool>{true});
    // An absent list reads as size 0 here, so the check fails normally instead of throwing.
    EXPECT_EQ(built.supervisors.value_or(QList<SupervisorSummary>{}).size(), 1);
    // No documents and no moves anywhere: both absent; owning no session gives [].
    EXPECT_FALSE(built.outboxDocuments);
    EXPECT_FALSE(built.moves);
    EXPECT_EQ(built.sessions, QList<WorkSession>{});
    EXPECT_EQ(built.tasks, QList<WorkTask>{});
    EXPECT_FALSE(built.bots);
    EXPECT_FALSE(built.schedules);
}

TEST_F(RegistryMirrorTest, withoutSessionManagerSessionsAndTasksAreAbsentAndTheMirrorEmptied)
{
    openStores(true, /*withSessions=*/false);
    // A session is put into the mirror first, so that the empty list at the end can only come from
    // applying the snapshot. Absent sessions clear the mirror; they don't mean "leave it as it
    // is".
    fleet().setWorkSessions({WorkSession{}});
    const RegistrySnapshot built = snapshot();
    EXPECT_FALSE(built.sessions);
    EXPECT_FALSE(built.tasks);
    fleet().applySnapshot(built);
    EXPECT_TRUE(fleet().workSessions().isEmpty());
}

TEST_F(RegistryMirrorTest, theSnapshotCarriesOwnedSessionsWithTheTenNewestRunsDocumentsAndMoves)
{
    openStores();
    const WorkSession mine = addSession(identity->id);
    // Owned by another device, so it must not appear in the snapshot.
    addSession(DeviceID::random());
    const WorkTask recurring = addTask(mine.id, QStringLiteral("Daily"), clock.now());
    const WorkTask plain = addTask(mine.id, QStringLiteral("Plain"), clock.now());
    // Prepending puts the newest first: runs[0] is 12 minutes after the start, runs[10] is 2
    // minutes and runs[11] is 1 minute. The last two fall outside the ten newest. Ten runs plus
    // the recurring and the plain task make the 12 ids expected below.
    QList<WorkTaskID> runs;
    for (int i = 1; i <= 12; ++i)
        runs.prepend(addTask(mine.id, QStringLiteral("Run"), clock.now().addingSeconds(i * 60), recurring.id).id);

    const Worker loose = makeWorker(QStringLiteral("loose"));
    registry->upsertWorker(loose);
    runWithin(fleet().syncRegistry(false));
    OutboxDocument sessionDocument;
    sessionDocument.filename = QStringLiteral("report");
    OutboxDocument workerDocument;
    workerDocument.filename = QStringLiteral("notes");
    sources->bySession = {{mine.id, {sessionDocument}}};
    // The second entry belongs to a worker the registry doesn't know, and its document must stay
    // out. The expected list has the session's document before the worker's.
    sources->byWorker = {{loose.id, {workerDocument}}, {WorkerID::random(), {OutboxDocument{}}}};
    const WorkSessionID moved = WorkSessionID::random();
    sources->moves = {{moved, MoveSummary{}}};

    const RegistrySnapshot built = snapshot();
    // Compared with the manager's present copy, because mine was taken before the tasks were
    // added.
    EXPECT_EQ(built.sessions, QList<WorkSession>{sessions->session(mine.id).value()});
    QList<WorkTaskID> taskIDs;
    for (const WorkTask& task : built.tasks.value())
        taskIDs.append(task.id);
    EXPECT_EQ(taskIDs.size(), 12);
    EXPECT_TRUE(taskIDs.contains(recurring.id));
    EXPECT_TRUE(taskIDs.contains(plain.id));
    for (const WorkTaskID& run : runs.mid(0, 10))
        EXPECT_TRUE(taskIDs.contains(run));
    EXPECT_FALSE(taskIDs.contains(runs[10]));
    EXPECT_FALSE(taskIDs.contains(runs[11]));
    EXPECT_EQ(built.outboxDocuments, (QList<OutboxDocument>{sessionDocument, workerDocument}));
    ASSERT_TRUE(built.moves);
    // The keys are the session ids as upper-case UUID text without braces. The moved session isn't
    // stored here, so a move is carried even when its session is not in the list.
    EXPECT_EQ(built.moves->keys(), QStringList{moved.rawValue().toString(QUuid::WithoutBraces).toUpper()});
}

TEST_F(RegistryMirrorTest, applyingFillsTheMirrorAndTheNameIndexAndAnEqualSnapshotAnnouncesNothing)
{
    openStores();
    // The second worker's runtime text is the first worker's name: the later one wins.
    const Worker first = makeWorker(QStringLiteral("ada"), QStringLiteral("claude"));
    const Worker second = makeWorker(QStringLiteral("grace"), QStringLiteral("ada"));
    registry->upsertWorker(first);
    registry->upsertWorker(second);
    RegistrySnapshot built = snapshot();
    // The order is fixed by hand because the later worker wins a shared key: "ada" is the first
    // worker's name and the second one's runtime text, and so leads to the second.
    built.workers = {first, second};
    WorkerRuntimeStats stats;
    stats.workerID = second.id;
    built.runtimeStats = QList<WorkerRuntimeStats>{stats};
    fleet().applySnapshot(built);
    EXPECT_EQ(fleet().bridgeWorkerIndex()->lookup(QStringLiteral("ada")), second.id);
    EXPECT_EQ(fleet().bridgeWorkerIndex()->lookup(QStringLiteral("claude")), first.id);
    EXPECT_EQ(fleet().bridgeWorkerIndex()->lookup(QStringLiteral("grace")), second.id);
    EXPECT_EQ(fleet().workerStats(), (FleetService::StatsByWorker{{second.id, stats}}));

    // The spies are created after the first application, so they see only the repeat. A sum of
    // zero means that none of the four lists was announced again.
    QSignalSpy workers(&fleet().directory(), &WorkerDirectory::workersChanged);
    QSignalSpy sessionsChanged(&fleet(), &FleetService::workSessionsChanged);
    QSignalSpy statsChanged(&fleet(), &FleetService::workerStatsChanged);
    QSignalSpy events(&fleet(), &FleetService::recentEventsChanged);
    fleet().applySnapshot(built);
    EXPECT_EQ(workers.count() + sessionsChanged.count() + statsChanged.count() + events.count(), 0);
}

// A fold has two speeds: the registry's part is mirrored before the event call ends, while the
// sessions are read later, once for a whole run of events.
TEST_F(RegistryMirrorTest, aFoldShowsTheRegistryAtOnceAndTheSessionsOnceForAStretchOfFolds)
{
    openStores();
    const Worker worker = makeWorker(QStringLiteral("ada"));
    registry->upsertWorker(worker);
    runWithin(fleet().syncRegistry(false));
    // A case opened without a sync: the folds that follow bring it in, once for all of them.
    const WorkSession mine = addSession(identity->id);
    QSignalSpy sessionsChanged(&fleet(), &FleetService::workSessionsChanged);
    const auto statusOf = [&] {
        const QList<Worker>& workers = fleet().directory().workers();
        const auto found = std::find_if(workers.begin(), workers.end(), [&](const Worker& w) { return w.id == worker.id; });
        return found == workers.end() ? std::nullopt : std::optional(found->status);
    };
    // Paired by index with the statuses below: a started task gives working, an approval request
    // waitingApproval, and idle gives idle.
    const QList<WorkerEventKind> kinds{WorkerEventKind::startedTask(QStringLiteral("Build")),
                                       WorkerEventKind::needsApproval(QUuid::createUuid()), WorkerEventKind::idle()};
    const QList<WorkerStatus> statuses{WorkerStatus::working, WorkerStatus::waitingApproval, WorkerStatus::idle};
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        clock.advanceSeconds(1);
        runWithin(fleet().handleBusEvent(WorkerEvent{QUuid::createUuid(), worker.id, std::nullopt, kinds[i], clock.now(), 0}));
        // The registry's share is in the mirror as the fold ends.
        EXPECT_EQ(statusOf(), statuses[i]);
        // The one started task stays in the list through the approval request and the idle event.
        EXPECT_EQ(fleet().activeTasks().size(), 1);
    }
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !fleet().workSessions().isEmpty(); }, 60000));
    EXPECT_EQ(fleet().workSessions(), QList<WorkSession>{sessions->session(mine.id).value()});
    // Three events were folded, but the sessions were read and announced once.
    EXPECT_EQ(sessionsChanged.count(), 1);

    // A whole snapshot applied before the reading makes it needless: nothing more is announced.
    addSession(identity->id);
    clock.advanceSeconds(1);
    runWithin(fleet().handleBusEvent(WorkerEvent{QUuid::createUuid(), worker.id, std::nullopt, WorkerEventKind::idle(), clock.now(), 0}));
    // This sync comes while the reading set off by the last event is still pending. It brings in
    // the second session and makes the second announcement; the wait below watches for a third
    // that must not come.
    runWithin(fleet().syncRegistry(false));
    EXPECT_EQ(fleet().workSessions().size(), 2);
    EXPECT_EQ(sessionsChanged.count(), 2);
    EXPECT_FALSE(quillmar::tests::waitUntil([&] { return sessionsChanged.count() > 2; }, 100));
}

TEST_F(RegistryMirrorTest, tasksAnotherProcessWritesToTheSessionStoreReachTheMirror)
{
    openStores();
    const WorkSession mine = addSession(identity->id);
    // The session must be in the file before a second store works on it. A result of 0 means that
    // nothing is left to write.
    ASSERT_EQ(runWithin(sessions->flushPending()), 0);
    runWithin(fleet().syncRegistry(false));
    ASSERT_TRUE(fleet().workTasks().isEmpty());
    // Created after the sync, with the task list known to be empty, so the signal awaited below
    // comes from the outside write.
    QSignalSpy tasksChanged(&fleet(), &FleetService::workTasksChanged);

    // A second store over the file: to SQLite, what another process is.
    sessionstore::SessionStore other = runWithin(
        sessionstore::SessionStore::open(harness.filePath(QStringLiteral("sessions.sqlite")), QUuid::createUuid()));
    WorkTask written;
    written.id = WorkTaskID::random();
    written.sessionID = mine.id;
    written.name = QStringLiteral("Written by another program");
    written.createdAt = clock.now();
    written.updatedAt = written.createdAt;
    runWithin(other.upsertTask(written));
    other.close();

    // The wait keeps the event loop running, which the notice of the outside change needs to
    // arrive. The task must then be both in the mirror and in the session manager's own memory.
    ASSERT_TRUE(tasksChanged.wait(60000));
    EXPECT_EQ(fleet().workTasks(), QList<WorkTask>{written});
    EXPECT_EQ(sessions->task(written.id), written);
}

} // namespace
} // namespace quillmar::runtime::tests
