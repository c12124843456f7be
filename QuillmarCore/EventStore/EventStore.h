#pragma once
// The application's durable audit log and the persistence behind the worker registry: one
// SQLite database holding every worker event chained by SHA-256 hashes, the anchors that
// pruning leaves, recorded approval decisions, approvals still waiting, and the JSON of
// every worker and task the registry knows.
//
// A small copyable handle over the store's owner (`database::StoreOwner`): the database
// lives on the store's own thread, and every operation is a job on it whose result the
// caller `co_await`s. Each operation runs in exactly one read or one write transaction (a
// write inside its own savepoint of a group commit), so a failed write leaves no partial
// effect; database errors come back unchanged as `DatabaseError`. Appends queued together
// commit together and chain exactly as they would one by one. A result is delivered only
// once its transaction has committed, at SQLite's default durability for write-ahead
// logging. The last copy of the handle closes the store, finishing the jobs still queued.

#include "QuillmarCore/Database/StoreOwner.h"
#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/ChainVerification.h"
#include "QuillmarCore/EventStore/PendingApprovalRecord.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace quillmar {
struct Worker;
struct WorkerTask;
struct WorkerEvent;
} // namespace quillmar

namespace quillmar::database {
class DatabaseMigrator;
} // namespace quillmar::database

namespace quillmar::eventstore {

class EventStore {
public:
    using ApprovalDecisionRecord = quillmar::ApprovalDecisionRecord;
    using PendingApprovalRecord = quillmar::PendingApprovalRecord;

    struct StorageCounts {
        std::int64_t events = 0;
        std::int64_t approvalDecisions = 0;
        std::int64_t workers = 0;
        std::int64_t tasks = 0;
        friend bool operator==(const StorageCounts&, const StorageCounts&) = default;
    };

    // The file of the application's store, in its data folder.
    static constexpr QStringView kFileName = u"quillmar.sqlite";
    // The name of the store's thread.
    static constexpr QStringView kThreadName = u"event-store";
    // The previous hash of the first row of a chain: 32 zero bytes.
    [[nodiscard]] static QByteArray genesisHash();

    // Opens (creating when missing) the database file on the store's thread and brings its
    // schema up to date.
    [[nodiscard]] static QCoro::Task<EventStore> open(QString path);
    // The same schema over a private in-memory database.
    [[nodiscard]] static QCoro::Task<EventStore> openInMemory();
    // The schema's migrations "v1" to "v3", in order.
    [[nodiscard]] static database::DatabaseMigrator migrator();

    // Finishes or refuses the jobs still queued and closes the database (see `StoreOwner`);
    // every copy of the handle refuses later calls. Blocks until then: for shutdown.
    void close(database::StoreOwner::QueuedJobs queued = database::StoreOwner::QueuedJobs::finish) const;

    // Workers and tasks, stored as their wire JSON.
    [[nodiscard]] QCoro::Task<void> upsertWorker(const Worker& worker) const;
    [[nodiscard]] QCoro::Task<void> upsertTask(const WorkerTask& task) const;
    [[nodiscard]] QCoro::Task<void> deleteWorker(const WorkerID& workerID) const;
    // One transaction, in statements of at most `kDeleteChunk` ids.
    [[nodiscard]] QCoro::Task<void> deleteTasks(const QList<TaskID>& taskIDs) const;
    // Every stored row that decodes; a row that does not is logged and left out.
    [[nodiscard]] QCoro::Task<QList<Worker>> loadWorkers() const;
    [[nodiscard]] QCoro::Task<QList<WorkerTask>> loadTasks() const;
    // The stored task of that id; none when there is none or its row does not decode.
    [[nodiscard]] QCoro::Task<std::optional<WorkerTask>> loadTask(const TaskID& taskID) const;

    [[nodiscard]] QCoro::Task<StorageCounts> storageCounts() const;
    [[nodiscard]] QCoro::Task<std::int64_t> clearTimeline() const;
    [[nodiscard]] QCoro::Task<std::int64_t> clearApprovalDecisions() const;
    // Leaves pending approvals alone; a failed vacuum afterwards is logged, not reported.
    [[nodiscard]] QCoro::Task<void> clearEverything() const;

    // The hash chain. `append` returns the stored event: its ordinal set and its time
    // rounded to the millisecond; on failure nothing is stored, the failure is logged and
    // this caller gets it.
    [[nodiscard]] QCoro::Task<WorkerEvent> append(WorkerEvent event) const;
    [[nodiscard]] QCoro::Task<ChainVerification> verifyChain() const;
    // Removes the leading run of events older than the cutoff, behind one anchor stamped
    // with the clock's time at the call.
    [[nodiscard]] QCoro::Task<std::int64_t> prune(Date cutoff, const Clock& clock) const;
    // The newest `limit` events, oldest first.
    [[nodiscard]] QCoro::Task<QList<WorkerEvent>> recentEvents(std::int64_t limit) const;

    // Approval decisions: true when a new row was written (the first record stays).
    [[nodiscard]] QCoro::Task<bool> recordApprovalDecision(const ApprovalDecisionRecord& record) const;
    // Newest `decidedAt` first.
    [[nodiscard]] QCoro::Task<QList<ApprovalDecisionRecord>> approvalDecisions(std::int64_t limit) const;

    // Approvals still waiting.
    [[nodiscard]] QCoro::Task<void> savePendingApproval(const PendingApprovalRecord& record) const;
    [[nodiscard]] QCoro::Task<void> removePendingApproval(const QUuid& requestID) const;
    // Every row that decodes, oldest `raisedAt` first.
    [[nodiscard]] QCoro::Task<QList<PendingApprovalRecord>> pendingApprovals() const;
    [[nodiscard]] QCoro::Task<void> clearPendingApprovals() const;

    // The pending-approvals table as the event store and the session store both keep it.
    static void pendingApprovalsTable(database::WriteTransaction& transaction);
    static void upsertPendingApprovalRow(database::WriteTransaction& transaction, const PendingApprovalRecord& record,
                                         const QString& payload);
    static void deletePendingApprovalRow(database::WriteTransaction& transaction, const QUuid& requestID);
    static void clearPendingApprovalRows(database::WriteTransaction& transaction);
    // The payload of a row: the record in the plain JSON coding (dates as seconds since
    // 2001, "/" escaped). Throws `EncodingError`.
    [[nodiscard]] static QString pendingApprovalPayload(const PendingApprovalRecord& record);
    // Every row's record that decodes, oldest `raisedAt` first.
    [[nodiscard]] static QList<PendingApprovalRecord> pendingApprovalRows(database::Transaction& transaction);

    // The most task ids one delete statement binds.
    static constexpr qsizetype kDeleteChunk = 64;

private:
    explicit EventStore(std::shared_ptr<database::StoreOwner> owner) : m_owner(std::move(owner)) {}
    [[nodiscard]] static QCoro::Task<EventStore> start(std::shared_ptr<database::StoreOwner> owner);

    // The end of an append: its result once stored, or its failure logged.
    [[nodiscard]] static QCoro::Task<WorkerEvent> appended(QCoro::Task<std::int64_t> inserting, WorkerEvent event);
    // Inside the append's transaction: the hash the next row chains to.
    [[nodiscard]] static QByteArray previousHash(database::Transaction& transaction);
    // Migration "v2" hashes the rows written before the chain existed.
    static void backfillChain(database::WriteTransaction& transaction);

    std::shared_ptr<database::StoreOwner> m_owner;
};

} // namespace quillmar::eventstore
