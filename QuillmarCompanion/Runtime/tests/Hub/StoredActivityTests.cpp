// The settings' clears of stored activity over a real event store: what "Clear Timeline &
// Events" leaves and "Clear All Data" removes (rows, pending requests, tagged sessions,
// grants, tag-hook logs, the registry sent to the phones), the clear without an open store,
// and a store that fails under it.

#include "HubFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Each test seeds one worker with every kind of stored activity, runs a clear on the runtime, and
// compares what is left in the event store, in the services' memory, on disk and in the snapshots
// sent to the phones. The stores must be opened before seeding. A test then notes the pending
// request's id before it clears, because the shared check of the emptied memory looks the
// request's material up by that id.
class StoredActivityTest : public ::testing::Test, protected HubFixture {
protected:
    // The log's path goes through the environment, which belongs to the whole process, so TearDown
    // has to unset it again or later tests would inherit a path into this test's folder.
    void SetUp() override
    {
        tagLog = folder.filePath(u"tag-log.jsonl"_s);
        qputenv("QUILLMAR_TAG_LOG", QFile::encodeName(tagLog));
    }
    void TearDown() override { qunsetenv("QUILLMAR_TAG_LOG"); }

    // Needs an open event store, as the result is dereferenced unchecked. The copy returned shares
    // its state with the runtime's store: closing it in the last test makes the runtime's own
    // clears fail.
    eventstore::EventStore store() const { return *stores().store(); }
    eventstore::EventStore::StorageCounts counts() const { return runWithin(store().storageCounts()); }

    // One worker with an event, a decision, a pending request (kept, listed and with its
    // material), a standing grant, a tagged session and both tag-hook logs.
    void seed(bool rows = true)
    {
        // With rows false, nothing here touches the event store directly, so the same seeding
        // works when none is open.
        worker = makeWorker(u"ada"_s);
        // The flush finishes the registry's pending writes, so the worker's row is there when the
        // tests count rows.
        registry->upsertWorker(worker);
        (void)runWithin(registry->flushPending());
        ApprovalRequest asked;
        asked.id = QUuid::createUuid();
        asked.workerID = worker.id;
        asked.title = u"Run make"_s;
        asked.detail = u"make all"_s;
        asked.risk = RiskLevel::caution;
        asked.createdAt = clock.now();
        const policy::ApprovalActionMaterial material =
            policy::ApprovalActionMaterial::fromRequest(asked, std::nullopt, u"make all"_s);
        // Raising the request through the service fills the index, the list and the material in
        // one go, and the row in the store where there is one.
        runWithin(runtime->approvals().raiseInAppApproval(asked, PendingApprovalRecord::Origin::agent, std::nullopt,
                                                          material));
        if (rows) {
            // This assertion only leaves seed, not the calling test, which would carry on with
            // part of the data.
            ASSERT_TRUE(runWithin(store().recordApprovalDecision(
                {QUuid::createUuid(), u"approved"_s, u"user"_s, clock.now(), false,
                 ApprovalDecisionRecord::Source::macLocal, worker.id.description(), std::nullopt, u"Run ls"_s, u"ls"_s,
                 u"safe"_s, 1, std::nullopt})));
            WorkerEvent event;
            event.id = QUuid::createUuid();
            event.workerID = worker.id;
            event.kind = WorkerEventKind::unknown(u"note"_s);
            event.timestamp = clock.now();
            (void)runWithin(store().append(event));
        }
        policy::ApprovalGrantStore grants;
        policy::ApprovalGrant grant;
        grant.id = QUuid::createUuid();
        grant.workerID = worker.id;
        grant.actionShapeKey = u"bash:make all"_s;
        grants.grants.insert(grant.id, grant);
        // Replaces the whole grant store, so exactly one grant is held afterwards.
        runtime->approvals().setGrantStore(grants);
        runtime->gateways().setTagPreferredName(folder.filePath(u"tagged"_s), u"Tagged"_s);
        runtime->gateways().setTagLaunchedWorker(folder.filePath(u"tagged"_s), worker.id);
        // The current log and the one with the suffix .1 both need to exist, or the check that
        // they are gone would pass without a deletion.
        for (const QString& path : QStringList{tagLog, tagLog + u".1"}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("{}\n");
        }
    }

    // Covers only what lives outside the event store, so it holds whether the store is open,
    // missing or closed. Set pendingID first: a null id would find no material even if nothing had
    // been cleared.
    void expectMemoryCleared() const
    {
        EXPECT_TRUE(runtime->approvals().pendingApprovalIndex().isEmpty());
        EXPECT_TRUE(runtime->approvals().grantStore().grants.isEmpty());
        EXPECT_EQ(runtime->approvals().materialOf(pendingID), std::nullopt);
        EXPECT_TRUE(runtime->gateways().tagPreferredNames().isEmpty());
        EXPECT_TRUE(runtime->gateways().tagLaunchedWorkers().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(tagLog));
        EXPECT_FALSE(QFileInfo::exists(tagLog + u".1"));
    }

    QString tagLog;
    Worker worker;
    QUuid pendingID;
};

TEST_F(StoredActivityTest, theTimelineClearKeepsDecisionsAndPendingRowsAndClearingAllRemovesEverything)
{
    openStores();
    seed();
    // Read back from the service now, since the list is empty once everything is cleared.
    pendingID = runtime->approvals().pendingApprovals().value(0).id;
    ASSERT_EQ(counts().events, 1);

    runWithin(runtime->clearEventHistory());
    // Only the event is gone: the decision and the worker are still counted.
    EXPECT_EQ(counts(), (eventstore::EventStore::StorageCounts{.events = 0, .approvalDecisions = 1, .workers = 1, .tasks = 0}));
    EXPECT_EQ(runWithin(store().pendingApprovals()).size(), 1);
    EXPECT_EQ(runtime->approvals().pendingApprovalIndex().size(), 1);
    EXPECT_EQ(runtime->approvals().grantStore().grants.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(tagLog));
    ASSERT_FALSE(broadcaster->snapshots.isEmpty());
    EXPECT_EQ(broadcaster->snapshots.last().workers.size(), 1);
    // No status line means that no failure was told.
    EXPECT_EQ(runtime->statusMessage(), std::nullopt);

    // Emptied so that the count below covers only what clearing all data sends, which must be a
    // single snapshot.
    broadcaster->snapshots.clear();
    runWithin(runtime->clearAllData());
    EXPECT_EQ(counts(), eventstore::EventStore::StorageCounts{});
    EXPECT_TRUE(runWithin(store().pendingApprovals()).isEmpty());
    expectMemoryCleared();
    // The phones get the emptied registry.
    ASSERT_EQ(broadcaster->snapshots.size(), 1);
    EXPECT_TRUE(broadcaster->snapshots[0].workers.isEmpty());
    EXPECT_TRUE(broadcaster->snapshots[0].pendingApprovals.isEmpty());
    EXPECT_TRUE(fleet().directory().workers().isEmpty());
    EXPECT_EQ(runtime->statusMessage(), std::nullopt);
}

TEST_F(StoredActivityTest, withoutAnOpenStoreTheMemoryTheLogsAndTheRegistryAreStillCleared)
{
    // The runtime has no event store in this test, so a clear can reach only the memory, the logs
    // and the registry.
    openStores(/*withEventStore=*/false);
    seed(/*rows=*/false);
    pendingID = runtime->approvals().pendingApprovals().value(0).id;
    ASSERT_EQ(fleet().directory().workers().size(), 1);

    runWithin(runtime->clearAllData());
    expectMemoryCleared();
    ASSERT_EQ(broadcaster->snapshots.size(), 1);
    EXPECT_TRUE(broadcaster->snapshots[0].workers.isEmpty());
    // A missing store isn't reported as a failure, unlike the closed one in the next test.
    EXPECT_EQ(runtime->statusMessage(), std::nullopt);
}

TEST_F(StoredActivityTest, aStoreThatFailsToClearIsToldAndTheRegistryKeepsItsWorkers)
{
    openStores();
    seed();
    pendingID = runtime->approvals().pendingApprovals().value(0).id;
    // Closed after seeding, so the rows were written but the clear can no longer reach them.
    store().close();

    runWithin(runtime->clearEventHistory());
    const std::optional<QString> line = runtime->statusMessage();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->startsWith(u"Couldn't clear stored activity: "_s)) << line->toStdString();
    // Longer than the bare prefix, so the reason for the failure has to follow it.
    EXPECT_GT(line->size(), QStringLiteral("Couldn't clear stored activity: ").size());

    // Overwrites the first failure's line. Otherwise the check after the second clear could pass
    // on the old text without that clear having told anything.
    runtime->status().setStatusMessage(u"-"_s);
    broadcaster->snapshots.clear();
    runWithin(runtime->clearAllData());
    EXPECT_TRUE(runtime->statusMessage().value_or(QString()).startsWith(u"Couldn't clear stored activity: "_s));
    // The memory and the files are cleared all the same; the registry is not reset, as its
    // rows may still be stored, but it is sent again.
    expectMemoryCleared();
    EXPECT_EQ(fleet().directory().workers().size(), 1);
    ASSERT_EQ(broadcaster->snapshots.size(), 1);
    // The worker is still sent, but without its pending request, as that was dropped from memory.
    EXPECT_EQ(broadcaster->snapshots[0].workers.size(), 1);
    EXPECT_TRUE(broadcaster->snapshots[0].pendingApprovals.isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
