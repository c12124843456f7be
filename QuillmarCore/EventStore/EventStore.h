#pragma once
// The application's durable audit log and the persistence behind the worker registry: one
// SQLite database holding every worker event chained by SHA-256 hashes, the anchors that
// pruning leaves, recorded approval decisions, approvals still waiting, and the JSON of
// every worker and task the registry knows.
//
// A small copyable handle over one database writer (a pool for a file, one connection in
// memory); copies share it and it may be used from any thread at once. Every operation is
// synchronous and runs in exactly one read or one write transaction, so a failed write
// leaves no partial effect; database errors are thrown unchanged as `DatabaseError`.

#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/ChainVerification.h"
#include "QuillmarCore/EventStore/PendingApprovalRecord.h"

#include "models/Foundation/Date.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Clock.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace quillmar {

struct Worker;
struct WorkerTask;
struct WorkerEvent;
class DatabaseMigrator;

class EventStore {
public:
    using ApprovalDecisionRecord = quillmar::ApprovalDecisionRecord;
    using PendingApprovalRecord = quillmar::PendingApprovalRecord;
    using ChainVerification = quillmar::ChainVerification;

    struct StorageCounts {
        std::int64_t events = 0;
        std::int64_t approvalDecisions = 0;
        std::int64_t workers = 0;
        std::int64_t tasks = 0;
        friend bool operator==(const StorageCounts&, const StorageCounts&) = default;
    };

    // The file of the application's store, in its data folder.
    static constexpr QStringView kFileName = u"quillmar.sqlite";
    // The previous hash of the first row of a chain: 32 zero bytes.
    [[nodiscard]] static QByteArray genesisHash();

    // Opens (creating when missing) the database file and brings its schema up to date.
    [[nodiscard]] static EventStore open(const QString& path);
    // The same schema over a private in-memory database.
    [[nodiscard]] static EventStore openInMemory();
    // The schema's migrations "v1" to "v3", in order.
    [[nodiscard]] static DatabaseMigrator migrator();

    [[nodiscard]] const Database& writer() const { return m_writer; }

    // Workers and tasks, stored as their wire JSON.
    void upsertWorker(const Worker& worker) const;
    void upsertTask(const WorkerTask& task) const;
    void deleteWorker(const WorkerID& workerID) const;
    void deleteTasks(const QList<TaskID>& taskIDs) const;
    // Every stored row that decodes; a row that does not is logged and left out.
    [[nodiscard]] QList<Worker> loadWorkers() const;
    [[nodiscard]] QList<WorkerTask> loadTasks() const;

    [[nodiscard]] StorageCounts storageCounts() const;
    std::int64_t clearTimeline() const;
    std::int64_t clearApprovalDecisions() const;
    // Leaves pending approvals alone; a failed vacuum afterwards is not reported.
    void clearEverything() const;

    // The hash chain. `append` returns the stored event: its ordinal set and its time
    // rounded to the millisecond; on failure nothing is stored and the failure is logged.
    WorkerEvent append(const WorkerEvent& event) const;
    [[nodiscard]] ChainVerification verifyChain() const;
    // Removes the leading run of events older than the cutoff, behind one anchor.
    std::int64_t prune(Date cutoff, const Clock& clock = SystemClock::shared()) const;
    // The newest `limit` events, oldest first.
    [[nodiscard]] QList<WorkerEvent> recentEvents(std::int64_t limit) const;

    // Approval decisions: true when a new row was written (the first record stays).
    bool recordApprovalDecision(const ApprovalDecisionRecord& record) const;
    // Newest `decidedAt` first.
    [[nodiscard]] QList<ApprovalDecisionRecord> approvalDecisions(std::int64_t limit) const;

    // Approvals still waiting.
    void savePendingApproval(const PendingApprovalRecord& record) const;
    void removePendingApproval(const QUuid& requestID) const;
    // Every row that decodes, oldest `raisedAt` first.
    [[nodiscard]] QList<PendingApprovalRecord> pendingApprovals() const;
    void clearPendingApprovals() const;

    // The pending-approvals table as the event store and the session store both keep it.
    static void pendingApprovalsTable(WriteTransaction& transaction);
    static void upsertPendingApprovalRow(WriteTransaction& transaction, const PendingApprovalRecord& record,
                                         const QString& payload);
    static void deletePendingApprovalRow(WriteTransaction& transaction, const QUuid& requestID);
    static void clearPendingApprovalRows(WriteTransaction& transaction);
    // The payload of a row: the record in the plain JSON coding (dates as seconds since
    // 2001, "/" escaped). Throws `EncodingError`.
    [[nodiscard]] static QString pendingApprovalPayload(const PendingApprovalRecord& record);
    // Every row's record that decodes, oldest `raisedAt` first.
    [[nodiscard]] static QList<PendingApprovalRecord> pendingApprovalRows(Transaction& transaction);

private:
    explicit EventStore(Database writer) : m_writer(std::move(writer)) {}

    // Inside the append's transaction: the hash the next row chains to.
    [[nodiscard]] static QByteArray previousHash(Transaction& transaction);
    // Migration "v2" hashes the rows written before the chain existed.
    static void backfillChain(WriteTransaction& transaction);

    Database m_writer;
};

} // namespace quillmar
