#pragma once
// The durable memory of sessions ("cases"): one SQLite database, "sessions.sqlite", holding
// sessions and their tombstones, task trees, runs and step checkpoints, the session journal
// with its tenures, workspace leases, every worker's chat messages with a full-text index
// over them, and approvals still waiting for a decision.
//
// A small copyable handle: `writer` is the store's owner (`database::StoreOwner`), whose one
// writer connection serialises every write while reader connections read beside it in
// write-ahead-log mode; copies share it and the last copy closes it. `authority` is the
// machine id of the process that owns the store. Every operation is one job on the owner,
// one read or one write transaction, whose result the caller `co_await`s; a write that
// throws leaves the database as it was. Records are stored as their wire JSON beside a few
// columns copied out for selection and ordering; rows that do not decode, and ids that are
// no UUID, are left out of every read.

#include "QuillmarCore/Database/StoreOwner.h"
#include "QuillmarCore/EventStore/PendingApprovalRecord.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/Journal/SessionJournal.h"
#include "models/Sessions/SessionLease.h"
#include "models/Workers/ChatMessage.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar {
struct StepCheckpoint;
struct WorkSession;
struct WorkTask;
struct SessionRun;
} // namespace quillmar

namespace quillmar::database {
class DatabaseMigrator;
} // namespace quillmar::database

namespace quillmar::sessionstore {

class SessionStore {
public:
    // One message found by a search.
    struct SearchHit {
        WorkSessionID sessionID;
        WorkerID workerID;
        ChatMessage message;
        QUILLMAR_RECORD_FIELDS(SearchHit, sessionID, workerID, message)
    };

    static constexpr QStringView kFileName = u"sessions.sqlite";
    static constexpr QStringView kThreadName = u"session-store";
    // The chat messages kept per worker, over all its sessions together.
    static constexpr std::int64_t messagesPerWorker = 1000;
    // The most search words that reach the full-text query.
    static constexpr qsizetype kMaximumSearchTokens = 8;

    // Opens (creating when missing) the database file in write-ahead-log mode and applies
    // the migrations not yet applied. Throws `DatabaseError` when the file cannot be opened
    // or written, or a migration fails: no half-usable store is handed out.
    [[nodiscard]] static QCoro::Task<SessionStore> open(QString path, QUuid authority);
    // The same store over a private in-memory database.
    [[nodiscard]] static QCoro::Task<SessionStore> inMemory(QUuid authority);
    // The seven migrations, "v1" to "v7_message_search", in order.
    [[nodiscard]] static database::DatabaseMigrator migrator();
    // Applies the migrations not yet applied; throws the first failure.
    static void migrate(const database::Database& database);

    [[nodiscard]] const std::shared_ptr<database::StoreOwner>& writer() const { return m_writer; }
    [[nodiscard]] const QUuid& authority() const { return m_authority; }
    // The database file's absolute path; empty in memory.
    [[nodiscard]] const QString& path() const { return m_path; }
    // Moves whenever another connection to the file (another process) has committed since
    // the last call; never for this store's own writes (`Database::dataVersion`). Runs on
    // the store's writer between two drains.
    [[nodiscard]] QCoro::Task<qint64> dataVersion() const;

    // Finishes or refuses the queued jobs and closes the database (see `StoreOwner`).
    void close(database::StoreOwner::QueuedJobs queued = database::StoreOwner::QueuedJobs::finish) const;

    // -- Sessions, tombstones, deletion
    // Stores the session (its first createdAt stays) and removes its tombstone.
    [[nodiscard]] QCoro::Task<void> upsertSession(const WorkSession& session) const;
    // The newest value of one session on its way to the writer. Each change puts the session
    // in and gets its number; a write takes the newest value there is when the writer runs
    // it, so a session changed many times before the writer gets to it is coded and written
    // once, and the writes for the numbers written meanwhile do nothing. One per session
    // from its creation until its deletion has been handed in (a later write of the same id
    // takes a new one).
    class NewestSession {
    public:
        NewestSession();
        ~NewestSession();
        NewestSession(const NewestSession&) = delete;
        NewestSession& operator=(const NewestSession&) = delete;
        // Puts in `session` as the newest value; returns its number.
        quint64 put(const WorkSession& session);

    private:
        friend class SessionStore;
        std::mutex m_mutex;
        // None once the newest number is written.
        std::unique_ptr<WorkSession> m_newest;
        quint64 m_put = 0;
        quint64 m_written = 0;
    };
    // Stores the newest value `pending` holds, as `upsertSession` does, unless a value at
    // least as new as `number` was written already (then nothing). A write that fails
    // leaves the number unwritten, so the next write of the session tries again.
    [[nodiscard]] QCoro::Task<void> upsertNewestSession(std::shared_ptr<NewestSession> pending, quint64 number) const;
    // Newest updatedAt first.
    [[nodiscard]] QCoro::Task<QList<WorkSession>> allSessions() const;
    // Removes every row of the session (approvals waiting excepted) and leaves its tombstone.
    [[nodiscard]] QCoro::Task<void> deleteSession(const WorkSessionID& sessionID, Date deletedAt) const;
    [[nodiscard]] QCoro::Task<QSet<WorkSessionID>> tombstonedSessionIDs() const;
    [[nodiscard]] QCoro::Task<QHash<WorkSessionID, Date>> tombstones() const;
    // Empties the session tables, tasks included; tombstones and pending approvals stay.
    [[nodiscard]] QCoro::Task<void> wipe() const;

    // -- Chat messages and search
    // Stores the message unless its id is stored already, then keeps the worker's newest
    // `messagesPerWorker` messages.
    [[nodiscard]] QCoro::Task<void> appendMessage(const ChatMessage& message, const WorkSessionID& sessionID,
                                                  const WorkerID& workerID) const;
    // The newest `limit` messages, oldest first.
    [[nodiscard]] QCoro::Task<QList<ChatMessage>> recentWorkerMessages(const WorkerID& workerID,
                                                                       std::int64_t limit) const;
    [[nodiscard]] QCoro::Task<QList<ChatMessage>> recentSessionMessages(const WorkSessionID& sessionID,
                                                                        std::int64_t limit) const;
    // False when no readable message has that id.
    [[nodiscard]] QCoro::Task<bool> setMessagePortability(const QUuid& messageID, bool localOnly) const;
    // At most `limit` hits, newest first, at most `perSession` from any one session.
    [[nodiscard]] QCoro::Task<QList<SearchHit>> searchMessages(const QString& text, std::int64_t limit,
                                                               std::int64_t perSession) const;
    // The full-text expression for a search text: its first words of two or more
    // characters, stopwords left out unless nothing else is left, each quoted, joined with
    // " AND "; empty when there is no usable word. Always bound as a parameter.
    [[nodiscard]] static QString matchQuery(const QString& text);

    // -- Pending approvals (the platform-default JSON coding, as the event store keeps them)
    [[nodiscard]] QCoro::Task<void> upsertPendingApproval(const PendingApprovalRecord& record) const;
    [[nodiscard]] QCoro::Task<void> removePendingApproval(const QUuid& requestID) const;
    // Oldest raisedAt first.
    [[nodiscard]] QCoro::Task<QList<PendingApprovalRecord>> pendingApprovals() const;
    [[nodiscard]] QCoro::Task<void> clearPendingApprovals() const;

    // -- Tasks and runs
    [[nodiscard]] QCoro::Task<void> upsertTask(const WorkTask& task) const;
    // All or none, in one transaction; an empty list opens none.
    [[nodiscard]] QCoro::Task<void> upsertTasks(const QList<WorkTask>& tasks) const;
    // createdAt ascending.
    [[nodiscard]] QCoro::Task<QList<WorkTask>> allTasks() const;
    [[nodiscard]] QCoro::Task<QList<WorkTask>> sessionTasks(const WorkSessionID& sessionID) const;
    [[nodiscard]] QCoro::Task<void> deleteTasks(const QList<WorkTaskID>& ids) const;
    [[nodiscard]] QCoro::Task<void> upsertRun(const SessionRun& run) const;
    // Runs without finishedAt or verdict, oldest startedAt first.
    [[nodiscard]] QCoro::Task<QList<SessionRun>> openRuns() const;
    // Newest startedAt first, the later insert first on ties.
    [[nodiscard]] QCoro::Task<QList<SessionRun>> recentRuns(const WorkSessionID& sessionID, std::int64_t limit) const;

    // -- Leases
    [[nodiscard]] QCoro::Task<std::optional<SessionLease>> lease(const WorkSessionID& sessionID) const;
    // The lease now held by `holder`; none while another holder's lease is live. With
    // `liveHolders`, a live lease whose holder is not among them is taken over in the same
    // transaction (stale: its writer is gone).
    [[nodiscard]] QCoro::Task<std::optional<SessionLease>> acquireLease(
        const WorkSessionID& sessionID, const QString& holder, double ttlSeconds, qint64 priority, Date now,
        std::optional<QSet<QString>> liveHolders = std::nullopt) const;
    // None when the session's lease is not the holder's.
    [[nodiscard]] QCoro::Task<std::optional<SessionLease>> renewLease(const WorkSessionID& sessionID,
                                                                      const QString& holder, Date now) const;
    [[nodiscard]] QCoro::Task<bool> releaseLease(const WorkSessionID& sessionID, const QString& holder) const;
    // Inside a transaction the caller opened: replaces the session's lease row whole.
    static void writeLease(database::WriteTransaction& transaction, const SessionLease& lease);
    // Inside a transaction the caller opened: the session's lease; none when there is no row
    // or the row cannot be read (logged).
    [[nodiscard]] static std::optional<SessionLease> readLease(database::Transaction& transaction,
                                                               const WorkSessionID& sessionID);

    // -- Step checkpoints, the session journal and its tenures
    // Stores the checkpoint; on the authority of the session's current tenure it is also the
    // tenure's next journal entry of kind "checkpoint" (the founding tenure is made first
    // when the session has none). Elsewhere it is stored as a plain checkpoint.
    [[nodiscard]] QCoro::Task<void> appendCheckpoint(const WorkSessionID& sessionID, const QString& runID,
                                                     const StepCheckpoint& checkpoint) const;
    // The run's checkpoints in insertion order.
    [[nodiscard]] QCoro::Task<QList<StepCheckpoint>> checkpoints(const QString& runID) const;
    // The last tenure of the chain; the founding tenure, started at `at` and stored, when
    // the session has none.
    [[nodiscard]] QCoro::Task<SessionTenure> currentTenure(const WorkSessionID& sessionID, Date at) const;
    // Opens a tenure after the session's last one.
    [[nodiscard]] QCoro::Task<SessionTenure> beginTenure(const WorkSessionID& sessionID, const QUuid& authority,
                                                         SessionTenure::Entry entry, Date at, const QUuid& id) const;
    // Writes the next entry of the current tenure under this store's authority. Throws
    // `JournalError` authorityElsewhere when the session or its current tenure names another
    // machine; nothing is written then.
    [[nodiscard]] QCoro::Task<SessionJournalEntry> appendJournalEntry(const WorkSessionID& sessionID,
                                                                      SessionJournalEntry::Kind kind, QByteArray body,
                                                                      Date at, std::optional<QUuid> id) const;
    struct Absorbed {
        QList<SessionJournalEntry> applied;
        // Entries already held, and entries refused (logged by slot): written nowhere.
        QList<SessionJournalEntry> duplicates;
    };
    // Takes in entries received from another machine, in order. A tenure first seen is
    // opened as "granted" after the last one. Refused: an entry whose tenure is held with
    // another authority, one in a tenure this store is the authority of (or would be, for a
    // tenure first seen), and one whose ordinal cannot be stored. An entry whose id another
    // slot holds fails the whole call, and nothing of it is kept.
    [[nodiscard]] QCoro::Task<Absorbed> absorbJournalEntries(const WorkSessionID& sessionID,
                                                             QList<SessionJournalEntry> entries) const;
    [[nodiscard]] QCoro::Task<SessionJournal> loadJournal(const WorkSessionID& sessionID) const;
    [[nodiscard]] QCoro::Task<SessionJournalCursor> journalEndCursor(const WorkSessionID& sessionID) const;
    // A page served to a reader of the journal.
    struct JournalPage {
        QList<SessionJournalEntry> entries;
        bool hasMore = false;
        // The positions after the cursor the journal no longer holds (`SessionJournal::countAfter`).
        quint64 missing = 0;
    };
    // The entries after the cursor, at most `limit` (at least 1), whether more remain, and
    // what is missing after the cursor; an empty page when the journal cannot be read.
    [[nodiscard]] QCoro::Task<JournalPage> journalPage(const WorkSessionID& sessionID, SessionJournalCursor cursor,
                                                       qsizetype limit) const;
    // Keeps the session's newest `keep` journal rows (plain checkpoints stay) and returns how
    // many were deleted; a negative keep deletes nothing.
    [[nodiscard]] QCoro::Task<std::int64_t> trimJournal(const WorkSessionID& sessionID, std::int64_t keep) const;

    // Row operations inside a transaction the caller holds; a failing statement throws.
    // The session's tenures in chain order; unreadable rows are left out.
    [[nodiscard]] static QList<SessionTenure> tenures(database::Transaction& transaction,
                                                      const WorkSessionID& sessionID);
    // The session's journal: its tenures and the entries that belong to them.
    [[nodiscard]] static SessionJournal journal(database::Transaction& transaction, const WorkSessionID& sessionID);
    // What `journal(...).page(cursor, limit)` and `countAfter(cursor)` give, read from the
    // tenures and the rows after the cursor alone: the cost follows the page, not the journal.
    [[nodiscard]] static JournalPage journalPage(database::Transaction& transaction, const WorkSessionID& sessionID,
                                                 const SessionJournalCursor& cursor, qsizetype limit);
    // One more than the tenure's highest stored ordinal; 1 when it holds none.
    [[nodiscard]] static quint64 nextOrdinal(database::Transaction& transaction, const WorkSessionID& sessionID,
                                             const QUuid& tenure);
    // The authority the session's record names, trimmed; none when there is no readable
    // record or it names none.
    [[nodiscard]] static std::optional<QString> sessionAuthority(database::Transaction& transaction,
                                                                 const WorkSessionID& sessionID);
    // Stores the entry unless its slot is taken. Throws `JournalError` ordinalsExhausted for
    // an ordinal the table cannot hold, and the database's error when the id is held by
    // another slot.
    static void insertJournalRow(database::WriteTransaction& transaction, const SessionJournalEntry& entry,
                                 const WorkSessionID& sessionID);

private:
    SessionStore(std::shared_ptr<database::StoreOwner> writer, QUuid authority, QString path)
        : m_writer(std::move(writer)), m_authority(authority), m_path(std::move(path))
    {
    }
    [[nodiscard]] static QCoro::Task<SessionStore> start(std::shared_ptr<database::StoreOwner> writer,
                                                         QUuid authority);
    // Migration "v5_journal": the checkpoints stored before the journal become the first
    // entries of a founding tenure of their session.
    static void backfillJournal(database::WriteTransaction& transaction);

    std::shared_ptr<database::StoreOwner> m_writer;
    QUuid m_authority;
    QString m_path;
};

} // namespace quillmar::sessionstore
