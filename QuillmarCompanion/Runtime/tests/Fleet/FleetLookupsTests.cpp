// The lookups the supervision passes share, the session name index the outbox deletions are
// labelled with, and the memory of recently deleted containers.

#include "QuillmarCompanion/Runtime/Fleet/FleetLookups.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Sessions/SessionRun.h"
#include "models/Workers/WorkerTask.h"

#include "HubFixture.h"
#include "QtPrinters.h"
#include "support/RecordingOutboxCentre.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// The first four tests call the lookups as plain functions on records built by hand and need no
// runtime. The last one composes a runtime around a recording outbox centre, which keeps a log
// line for each deletion and the session name index passed with it. It deletes once before the
// stores are opened and once after, so the order of its steps is part of what it checks.
Worker named(const WorkerID& id, const QString& name, std::optional<TaskID> current = std::nullopt)
{
    Worker worker = makeWorker(name);
    // Replaces the id makeWorker gave, so that two records can share one id, as the tests of
    // duplicates need.
    worker.id = id;
    worker.currentTaskID = current;
    return worker;
}

TEST(FleetLookupsTest, workersByIDKeepsTheFirstOfTwoEqualIDs)
{
    const WorkerID a = WorkerID::random();
    const WorkerID b = WorkerID::random();
    // The id a comes first and third in the list. Plain inserts into a QHash would let the later
    // one win and give "second"; the expected name is "first".
    const QHash<WorkerID, Worker> byID =
        workersByID({{a, named(a, u"first"_s)}, {b, named(b, u"other"_s)}, {a, named(a, u"second"_s)}});
    ASSERT_EQ(byID.size(), 2);
    EXPECT_EQ(byID.value(a).name, u"first"_s);
    EXPECT_EQ(byID.value(b).name, u"other"_s);
}

TEST(FleetLookupsTest, eachRecordIsOwnedByTheIDItNames)
{
    const WorkerID owner = WorkerID::random();
    const WorkerID stranger = WorkerID::random();
    WorkerEvent event;
    event.workerID = owner;
    WorkerTask task;
    task.workerID = owner;
    ApprovalRequest request;
    request.workerID = owner;
    // The run carries two different ids. Its negative case wraps the worker's raw value as a
    // session id, so a comparison with the wrong field would match and fail the test.
    SessionRun run;
    run.sessionID = WorkSessionID::random();
    run.workerID = stranger;

    const QList<std::tuple<const char*, bool, bool>> cases{
        {"event", ownerIs(event, owner), ownerIs(event, stranger)},
        {"task", ownerIs(task, owner), ownerIs(task, stranger)},
        {"approval", ownerIs(request, owner), ownerIs(request, stranger)},
        // A run belongs to its session, not to its worker.
        {"run", ownerIs(run, run.sessionID), ownerIs(run, WorkSessionID(stranger.rawValue()))},
        {"tag entry", tagEntryIsWorker({u"/work/a"_s, owner}, owner), tagEntryIsWorker({u"/work/a"_s, owner}, stranger)},
    };
    for (const auto& [what, owned, foreign] : cases) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(owned);
        EXPECT_FALSE(foreign);
    }
}

TEST(FleetLookupsTest, onlyTheListedCurrentTaskOfTheWorkerMatches)
{
    const WorkerID busy = WorkerID::random();
    const WorkerID idle = WorkerID::random();
    const WorkerID unlisted = WorkerID::random();
    const TaskID current = TaskID::random();
    const TaskID later = TaskID::random();
    WorkerDirectory directory;
    // The first record of an id is the one read.
    directory.setWorkers({named(busy, u"Busy"_s, current), named(idle, u"Idle"_s), named(busy, u"Again"_s, later)});

    // Busy is listed twice, with current and then with later, so only current may match. Idle is
    // listed without a task, and the last worker is not listed at all; both have to give false.
    const QList<std::tuple<const char*, TaskID, WorkerID, bool>> cases{
        {"its current task", current, busy, true},
        {"a later record's task", later, busy, false},
        {"another worker's task", current, idle, false},
        {"no current task", later, idle, false},
        {"not listed", current, unlisted, false},
    };
    for (const auto& [what, taskID, worker, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(isCurrentTaskOfWorker(taskID, worker, directory), expected);
    }
}

TEST(FleetLookupsTest, aDeletionIsRememberedOnlyWhileStrictlyNewerThanTheCutoff)
{
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    const Date cutoff = Date::fromUnixSeconds(now.unixSeconds() - 60);
    // Ages in seconds against a cutoff 60 seconds back. Age 60 falls exactly on the cutoff,
    // 1799999940, and is forgotten; 59.5 gives 1799999940.5, which is newer and remembered. The
    // half second also shows that fractions count.
    const QList<std::pair<double, bool>> cases{{60, false}, {59.5, true}, {0, true}, {61, false}};
    for (const auto& [age, remembered] : cases) {
        SCOPED_TRACE(age);
        EXPECT_EQ(isRecentDeletion({u"box"_s, Date::fromUnixSeconds(now.unixSeconds() - age)}, cutoff), remembered);
    }
}

class OutboxDeletionTest : public ::testing::Test, protected HubFixture {
protected:
    OutboxDeletionTest()
    {
        // The fixture's usual environment with only the outbox centre exchanged. Composing happens
        // in the constructor and opening the stores is left to the test, which can therefore act
        // before they are open.
        Environment environment = hubEnvironment();
        environment.outboxCenter = outbox;
        runtime = composeRuntime(std::move(environment));
    }
    // Initialised before the constructor's body runs, so the environment receives a real centre.
    // The fixture shares ownership and can read the recordings afterwards.
    std::shared_ptr<RecordingOutboxCentre> outbox = std::make_shared<RecordingOutboxCentre>();
};

TEST_F(OutboxDeletionTest, theDeletionsHappenBeforeTheStoresOpenAndLabelWithTheSessionsOnceTheyAre)
{
    OutboxDeliverable report{QUrl::fromLocalFile(u"/outbox/report.pdf"_s), u"report.pdf"_s, 12, Date::fromUnixSeconds(1)};
    runWithin(runtime->supervision().deleteOutboxDeliverable(report));
    EXPECT_EQ(*outbox->log, QStringList{u"delete report.pdf"_s});
    // Without open stores there are no session names to give: the deletion still goes through,
    // with an empty index.
    EXPECT_EQ(outbox->indexes.value(0), SessionNameIndex{});

    openStores();
    const WorkSession kept = sessions->ensureSessionForWorker(makeWorker(u"Kept"_s), DeviceID::random(), u"Kept case"_s,
                                                              true, clock.now());
    const WorkSession gone = sessions->ensureSessionForWorker(makeWorker(u"Gone"_s), DeviceID::random(), u"Gone case"_s,
                                                              true, clock.now());
    // Deleting one of the two sessions gives the index a tombstone to report beside a live name.
    ASSERT_TRUE(sessions->deleteSession(gone.id));
    runWithin(sessions->flushPending());

    runWithin(runtime->supervision().deleteOutboxCase(OutboxCase{kept.id, u"Kept case"_s, false, {report}}));
    ASSERT_EQ(*outbox->log, (QStringList{u"delete report.pdf"_s, u"deleteAll Kept case"_s}));
    // Position 1 belongs to the second deletion; position 0 was recorded before the stores were
    // open.
    const SessionNameIndex index = outbox->indexes.value(1);
    EXPECT_EQ(index.names.value(kept.id), u"Kept case"_s);
    EXPECT_FALSE(index.names.contains(gone.id));
    // The deleted session has moved from the names to the tombstones, and comparing the whole set
    // also shows that the kept one is not among them.
    EXPECT_EQ(index.tombstoned, QSet<WorkSessionID>{gone.id});
}

} // namespace
} // namespace quillmar::runtime::tests
