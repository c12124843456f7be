#pragma once
// The one in-memory owner of the user's sessions (cases), their tasks and their
// open runs, written through to the session store when there is one. Memory is
// the truth while the process runs; the store is read when the manager is created,
// and its sessions and tasks again only for what another process wrote to it
// (`takeInStoredChanges`, which `SessionStoreWatch` calls).
//
// Concurrency: one mutex guards all state and every operation runs under it to
// its end; no operation suspends or calls out while holding it. The store runs
// on its own thread: a change queues its write in call order (the queue is
// handed to the store in order, outside the lock) and returns without waiting.
// A session's write stores the session as it is when the store's writer runs it, so
// changes made before then are written together, once.
// A write that fails is logged with the record's id and its record (session,
// task, deletion, run or checkpoint) stays in a dirty set that is written again
// before the next store write and by `flushPending`. Reads that must see the
// manager's own earlier writes (messages, search, runs, the journal, tombstones)
// first wait for every queued write, outside the lock.
//
// A store that could not be opened, or a collection that could not be read at
// creation, is reported through `persistence()`, never silently dropped.

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionJournalFold.h"
#include "QuillmarCore/Sessions/SessionRecovery.h"
#include "QuillmarCore/Tasks/TaskDuplicateGuard.h"
#include "QuillmarCore/Tasks/TaskPlanEmission.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"
#include "QuillmarCore/Tasks/TrackerChange.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Automation/Calendar.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Date.h"
#include "models/Jobs/JobContract.h"
#include "models/Jobs/JobExecutor.h"
#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Sessions/SessionLease.h"
#include "models/Sessions/SessionResume.h"
#include "models/Sessions/SessionRun.h"
#include "models/Sessions/TaskSchedule.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"
#include "models/Sessions/WorkTaskTree.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillmar::sessions {

class SessionManager : public std::enable_shared_from_this<SessionManager> {
public:
    using SessionStore = sessionstore::SessionStore;

    // Whether changes reach a store, and what went wrong when they do not or when
    // loading left a collection out.
    struct Persistence {
        bool persistent = false;
        // Why there is no store; empty when there is one.
        QString reason;
        // One line for each collection that could not be read at creation.
        QStringList loadFailures;
    };

    // Creates the manager and loads the store's sessions, open runs and tasks.
    [[nodiscard]] static QCoro::Task<std::shared_ptr<SessionManager>> create(std::optional<SessionStore> store,
                                                                             std::shared_ptr<const Clock> clock = {});
    // A manager without a store, remembering why there is none.
    [[nodiscard]] static std::shared_ptr<SessionManager> memoryOnly(QString reason,
                                                                    std::shared_ptr<const Clock> clock = {});
    // Opens the store file; when that fails the error is logged and the manager
    // works in memory only, reporting the reason.
    [[nodiscard]] static QCoro::Task<std::shared_ptr<SessionManager>> open(QString path, QUuid authority,
                                                                           std::shared_ptr<const Clock> clock = {});

    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // What taking in the store's rows gave.
    enum class StoredChanges {
        // Memory held what the store holds (or there is no store, or it could not be read).
        none,
        // Sessions, tasks or open runs another writer of the store changed were taken in.
        changed,
        // This manager's own writes were under way: nothing was taken in; ask again later.
        busy,
    };
    // Makes memory hold the sessions and tasks the store holds now, for what another process
    // wrote to it: rows it added or changed are taken in, rows it removed leave memory. Only
    // at a moment when every write of this manager has landed and none was made while the
    // store was read, so that the store then holds exactly what memory held plus what the
    // other writer did; records whose last write failed keep their memory value. The open runs
    // are taken in the same way: one another writer opened joins memory (bound to its worker),
    // one it changed is updated, and one it finished or removed leaves memory. The journal and
    // messages are read where they are used and are not touched.
    [[nodiscard]] QCoro::Task<StoredChanges> takeInStoredChanges();

    [[nodiscard]] Persistence persistence() const;
    [[nodiscard]] const std::optional<SessionStore>& store() const { return m_store; }
    // The store's data version read just before it was loaded (`SessionStore::dataVersion`):
    // what other writers commit later moves it; none without a store or when it could not
    // be read.
    [[nodiscard]] std::optional<qint64> loadedDataVersion() const { return m_loadedDataVersion; }
    // Records whose last write failed and that are not stored yet.
    [[nodiscard]] qsizetype unsavedChangeCount() const;
    // Writes the dirty set again and waits for every queued write; answers what
    // is still unsaved afterwards.
    [[nodiscard]] QCoro::Task<qsizetype> flushPending();

    // -- Sessions
    [[nodiscard]] std::optional<WorkSession> session(const WorkSessionID& id) const;
    [[nodiscard]] QList<WorkSession> allSessions() const;
    [[nodiscard]] QList<WorkSession> sessionsOwned(const DeviceID& owner) const;
    [[nodiscard]] std::optional<SessionRun> openRun(const WorkerID& worker) const;
    [[nodiscard]] std::optional<SessionResume> resume(const WorkSessionID& id) const;
    [[nodiscard]] QCoro::Task<QSet<WorkSessionID>> tombstonedSessionIDs() const;
    [[nodiscard]] QCoro::Task<QHash<WorkSessionID, Date>> tombstones() const;

    std::optional<WorkSession> setSessionMetadata(const QString& key, const std::optional<QString>& value,
                                                  const WorkSessionID& id, Date now);
    // Sets (a value) or removes (none) every key in one change of the session, so no other
    // writer of the same keys lands between them.
    std::optional<WorkSession> setSessionMetadataEntries(const QList<std::pair<QString, std::optional<QString>>>& entries,
                                                         const WorkSessionID& id, Date now);
    std::optional<WorkSession> setResume(const SessionResume& resume, const WorkSessionID& id, Date now);
    std::optional<WorkSession> setSessionStatus(const WorkSessionID& id, WorkSessionStatus status, Date now);
    std::optional<WorkSession> seedPlannedSteps(const WorkSessionID& id, const QList<SessionPlanStep>& steps, Date now);
    std::optional<WorkSession> renameSession(const WorkSessionID& id, const QString& name, Date now);
    // The sessions this store holds for no authority elsewhere under an owner that is not
    // `owner` (this computer under an identity of an earlier run) become `owner`'s; answers them.
    QList<WorkSession> holdUnclaimedSessions(const DeviceID& owner, Date now);
    std::optional<WorkSession> setSessionVariable(const WorkSessionID& id, const QString& key,
                                                  const std::optional<QString>& value, Date now);
    std::optional<WorkSession> setSessionVariables(const QList<std::pair<QString, QString>>& pairs,
                                                   const WorkSessionID& id, Date now);
    void touchSession(const WorkSessionID& id, Date now);
    void storeSession(const WorkSession& session);
    bool deleteSession(const WorkSessionID& id);

    // Newest updatedAt first.
    [[nodiscard]] static bool sessionOrder(const WorkSession& a, const WorkSession& b);
    // Oldest createdAt first.
    [[nodiscard]] static bool taskCreationOrder(const WorkTask& a, const WorkTask& b);
    // By the id's upper-case text.
    [[nodiscard]] static bool taskIDOrder(const WorkTask& a, const WorkTask& b);
    // Creation, then id: a total order.
    [[nodiscard]] static bool taskCreationThenIDOrder(const WorkTask& a, const WorkTask& b);

    // -- Binding workers
    WorkSession ensureSessionForWorker(const Worker& worker, const DeviceID& owner, const std::optional<QString>& name,
                                       bool skipSolutionMatch, Date now);
    QList<Worker> bindWorkers(QList<Worker> workers, const DeviceID& owner, Date now);
    // After a restart: files each listed worker that names no held session into one (the rules
    // of `bindWorkers`) and returns those workers with their session recorded, in list order.
    QList<Worker> adoptLiveWorkers(QList<Worker> workers, const DeviceID& owner, Date now);
    WorkSession sessionOrCreate(const WorkSessionID& id, const QString& name, const DeviceID& owner,
                                const std::optional<QString>& solutionID, const QList<WorkerID>& workerIDs, Date now);
    std::optional<WorkSession> adHocSession(const std::optional<QString>& solutionID, const DeviceID& owner,
                                            const QString& name, const std::optional<QString>& key, Date now);
    // The same key gives the same id on every machine.
    [[nodiscard]] static WorkSessionID adHocSessionID(const QString& key);
    void detachWorker(const WorkerID& worker, Date now);

    // -- Task updates
    // The mutation runs under the manager's lock: it must not call back into the manager.
    std::optional<WorkTask> updateTask(const WorkTaskID& id, Date at, const std::function<void(WorkTask&)>& mutation);
    std::optional<WorkTask> renameTask(const WorkTaskID& id, const QString& name, Date at);
    std::optional<WorkTask> setTaskIntent(const WorkTaskID& id, const std::optional<QString>& intent, Date at);
    std::optional<WorkTask> setTaskExecutor(const WorkTaskID& id, const std::optional<JobExecutor>& executor, Date at);
    std::optional<WorkTask> setTaskRuntimePreference(const WorkTaskID& id, const RuntimePreference& preference,
                                                     Date at);
    std::optional<WorkTask> setTaskRuntimeNote(const WorkTaskID& id, const std::optional<QString>& note, Date at);
    std::optional<WorkTask> setTaskCaptureSuggestions(const WorkTaskID& id, const QStringList& suggestions, Date at);
    std::optional<WorkTask> setTaskExecution(const WorkTaskID& id, const std::optional<ExecutionSummary>& summary,
                                             Date at);
    std::optional<WorkTask> clearTaskJob(const WorkTaskID& id, Date at);
    std::optional<WorkTask> addTaskAttachments(const WorkTaskID& id, const QList<QString>& attachments, Date at);
    std::optional<WorkTask> addTaskArtifacts(const WorkTaskID& id, const QList<QString>& artifacts, Date at);
    std::optional<WorkTask> setTaskDependencies(const WorkTaskID& id, const QList<WorkTaskID>& dependsOn, Date at);
    std::optional<WorkTask> setTaskSchedule(const WorkTaskID& id, const std::optional<TaskSchedule>& schedule, Date at);
    void refreshPlannedSteps(const WorkSessionID& sessionID, Date at);
    [[nodiscard]] std::optional<WorkTask> task(const WorkTaskID& id) const;

    // -- Task creation and planning
    // A crew member's seat for a planned first-level step: its role id and its number
    // within that role (1 for the first).
    struct SquadStepBinding {
        QString role;
        qint64 ordinal = 1;
        QUILLMAR_RECORD_FIELDS(SquadStepBinding, role, ordinal)
    };

    // The calendar spoken `when` phrases of planned steps are read in (the system's until set).
    void setCalendar(Calendar calendar);
    [[nodiscard]] Calendar calendar() const;

    // Refused (none, nothing written) for an unknown session, a taken id, or a parent that is
    // unknown or of another session. The parent gains the new id and is written with it.
    std::optional<WorkTask> createTask(const WorkTaskID& id, const WorkSessionID& sessionID,
                                       const std::optional<WorkTaskID>& parentID, const QString& name,
                                       const std::optional<QString>& intent, const QList<QString>& attachments,
                                       const std::optional<JobExecutor>& executor, WorkTaskStatus status,
                                       const std::optional<TaskSchedule>& schedule,
                                       const std::optional<QString>& createdBy,
                                       const std::optional<StringMap>& metadata, Date now);
    // The same behind the duplicate guard, which runs first unless duplicates are allowed.
    tasks::TaskCreation createTaskChecked(const WorkTaskID& id, const WorkSessionID& sessionID,
                                          const std::optional<WorkTaskID>& parentID, const QString& name,
                                          const std::optional<QString>& intent, const QList<QString>& attachments,
                                          const std::optional<JobExecutor>& executor, WorkTaskStatus status,
                                          const std::optional<TaskSchedule>& schedule,
                                          const std::optional<QString>& createdBy,
                                          const std::optional<StringMap>& metadata, bool allowDuplicate, Date now);
    // The first task of a session that has none, named by the trimmed text.
    std::optional<WorkTask> seedSpawnTask(const WorkSessionID& sessionID, const QString& text, Date now);
    // The session's unfinished tasks, in no particular order.
    [[nodiscard]] QList<WorkTask> openTasks(const WorkSessionID& sessionID,
                                            const std::optional<WorkTaskID>& excluded = std::nullopt) const;
    [[nodiscard]] std::optional<WorkTask> activeDuplicate(const QString& title, const WorkSessionID& sessionID,
                                                          const std::optional<WorkTaskID>& excluded = std::nullopt) const;
    // Whether a child of the task was added by anybody but a worker.
    [[nodiscard]] bool hasNonWorkerChildren(const WorkTask& task) const;
    // Planning, and a crew planning wave of 1 or more.
    [[nodiscard]] static bool inPlanningWave(const WorkTask& task);
    // Planning, and either no children added by others or in a planning wave.
    [[nodiscard]] bool acceptsPlannedSteps(const WorkTask& task) const;
    // Adds the plan's steps below the task, depth first; the created tasks in creation order.
    // Jobs bind leaves only; bindings apply to first-level steps only.
    QList<WorkTask> planSteps(const QList<tasks::TaskPlanEmission::Step>& steps, const WorkTaskID& taskID,
                              const QHash<QString, tasks::ResolvedPlanJob>& jobs,
                              const QHash<QString, SquadStepBinding>& bindings, Date now);
    // None for an unknown task or one that others broke into sub-tasks.
    std::optional<WorkTask> setTaskJob(const WorkTaskID& id, const QString& jobID,
                                       const std::optional<JobContract>& contract, Date now);

    // -- Task queries
    static constexpr qsizetype snapshotRunLimit = 10;
    static constexpr qsizetype maxRunHistoryPage = 25;

    struct RunHistoryPage {
        QList<WorkTask> runs;
        bool hasMore = false;
    };

    [[nodiscard]] QList<WorkTask> allTasks() const;
    // Oldest first.
    [[nodiscard]] QList<WorkTask> sessionTasks(const WorkSessionID& sessionID) const;
    // The session's queued tasks that name an agent executor and have no worker yet, oldest
    // first.
    [[nodiscard]] QList<WorkTask> dispatchableTasks(const WorkSessionID& sessionID) const;
    [[nodiscard]] QHash<WorkTaskID, WorkTask> taskIndex() const;
    // The tasks of the owner's sessions: every task that is not a run, and the newest
    // `runLimit` runs of each recurring task (newest first).
    [[nodiscard]] QList<WorkTask> ownedTasks(const DeviceID& owner, qsizetype runLimit) const;
    // The runs of a recurring task, newest first, after the cursor (the key and id of the last
    // run of the previous page).
    [[nodiscard]] RunHistoryPage runHistory(const WorkTaskID& recurringID, const std::optional<Date>& beforeTime,
                                            const std::optional<WorkTaskID>& beforeTaskID, qsizetype limit) const;
    // The task's children that are squad steps, in its children order.
    [[nodiscard]] QList<WorkTask> childTasks(const WorkTaskID& id) const;
    // Queued squad steps no worker holds, in dispatch order.
    [[nodiscard]] QList<WorkTask> queuedSquadSteps(const WorkSessionID& sessionID) const;
    [[nodiscard]] QList<WorkSessionID> sessionsWithQueuedSquadSteps() const;
    // The task a planner worker's plan belongs to.
    [[nodiscard]] std::optional<WorkTask> planningTaskForWorker(const WorkerID& worker) const;

    std::optional<WorkTask> setTaskMetadata(const WorkTaskID& id, const QString& key,
                                            const std::optional<QString>& value, Date now);
    std::optional<WorkSession> setSessionExecution(const WorkSessionID& id,
                                                   const std::optional<ExecutionSummary>& summary, Date now);

    // -- Task status and cascades
    // A new status or a different error text changes the task; cancelling also cancels every
    // unfinished task below it (64 levels at most).
    std::optional<WorkTask> setTaskStatus(const WorkTaskID& id, WorkTaskStatus status,
                                          const std::optional<QString>& error, Date at);
    // Records the refusal's sentence as the task's error and answers it (also for an unknown task).
    QString recordRefusal(const WorkTaskID& id, const tasks::TaskRefusal& refusal, Date at);
    // For each change, the task as it then stands, when it exists and the change carried something.
    QList<WorkTask> applyTrackerChanges(const QList<tasks::TrackerChange>& changes, Date at);
    // The requested siblings first, then the rest in their order; the tasks that changed.
    QList<WorkTask> reorderTasks(const WorkSessionID& sessionID, const std::optional<WorkTaskID>& parentID,
                                 const QList<WorkTaskID>& order, Date at);
    // The removed ids, the task first, then everything below it.
    QList<WorkTaskID> deleteTask(const WorkTaskID& id, Date at);

    // -- Expected turns and reply attribution
    // What a worker's next turn is about, recorded when it is sent a prompt. Memory only.
    class ExpectedTurn {
    public:
        enum class Kind { dispatch, chat, unattributed };
        [[nodiscard]] static ExpectedTurn dispatch(const WorkTaskID& taskID) { return {Kind::dispatch, taskID}; }
        [[nodiscard]] static ExpectedTurn chat() { return {Kind::chat, {}}; }
        [[nodiscard]] static ExpectedTurn unattributed() { return {Kind::unattributed, {}}; }
        [[nodiscard]] Kind kind() const { return m_kind; }
        // The dispatched task; none for the other kinds.
        [[nodiscard]] std::optional<WorkTaskID> taskID() const { return m_taskID; }
        friend bool operator==(const ExpectedTurn&, const ExpectedTurn&) = default;

    private:
        ExpectedTurn(Kind kind, std::optional<WorkTaskID> taskID) : m_kind(kind), m_taskID(std::move(taskID)) {}
        Kind m_kind;
        std::optional<WorkTaskID> m_taskID;
    };

    void expectTurn(const ExpectedTurn& turn, const WorkerID& worker);
    // The undo of a failed send: the newest turn goes.
    void dropLastExpectedTurn(const WorkerID& worker);
    std::optional<ExpectedTurn> takeExpectedTurn(const WorkerID& worker);
    [[nodiscard]] qsizetype expectedTurnCount(const WorkerID& worker) const;
    // Whether `turn` is among the worker's expected turns.
    [[nodiscard]] bool expectsTurn(const ExpectedTurn& turn, const WorkerID& worker) const;

    // Places a piece of work the worker started: the dispatched task, its running step, the
    // session's next step or a new task titled after the text.
    std::optional<WorkTask> attributeWorkerReply(const WorkSessionID& sessionID, const WorkerID& worker,
                                                 const QString& text, Date at);
    std::optional<WorkTask> runningOrNextStep(const WorkSessionID& sessionID, const WorkerID& worker, Date at);
    std::optional<WorkTask> claimDispatchedTask(const WorkTaskID& id, const WorkerID& worker, Date at);
    std::optional<WorkTask> openReplyTask(const WorkSessionID& sessionID, const WorkerID& worker, const QString& text,
                                          Date at);
    [[nodiscard]] std::optional<WorkTask> runningTaskOfWorker(const WorkerID& worker) const;
    // The worker's most recently changed task, whatever its status.
    [[nodiscard]] std::optional<WorkTask> latestTaskOfWorker(const WorkerID& worker) const;
    // The first non-empty line, trimmed; longer than `maxCharacters` it is cut at its last
    // space within them (or at the limit) and ends in "…".
    [[nodiscard]] static QString taskTitle(const QString& text, qsizetype maxCharacters);

    // -- Plan step progression
    // Closes the worker's running task as done or failed and completes what it finished.
    std::optional<WorkTask> finishRunningTask(const WorkerID& worker, bool succeeded,
                                              const std::optional<QString>& error, const std::optional<double>& cost,
                                              Date at);
    // Fails one unfinished task; a finished one comes back as it is.
    std::optional<WorkTask> failTask(const WorkTaskID& id, const QString& reason, Date at);
    // Adds new paths to the artifacts of the worker's most recently changed task; none when
    // nothing was new.
    std::optional<WorkTask> addWorkerArtifacts(const QList<QString>& paths, const WorkerID& worker, Date at);
    static inline const QString kStepFailedSentence =
        QStringLiteral("A step failed \u2014 retry it, skip it, or cancel this goal.");
    static constexpr int kRollUpLevels = 32;

    // -- Firing scheduled tasks
    struct ScheduleTick {
        // The tasks to dispatch now: queued one-off tasks and the runs of due occurrences.
        QList<WorkTask> dispatch;
        std::optional<Date> nextWake;
        // Occurrences whose name an unfinished task of their session still holds.
        QList<tasks::TaskDuplicateRefusal> refusals;
    };
    ScheduleTick fireDueSchedules(Date now, const Calendar& calendar);
    // The run of one occurrence of a recurring task; an existing run of it is answered as created.
    tasks::TaskCreation materializeOccurrence(const WorkTaskID& templateID, Date occurrence, bool allowDuplicate,
                                              Date at);

    // -- Messages, runs, leases (the store's; neutral answers without one or on
    // failure)
    void recordMessage(const ChatMessage& message, const WorkSessionID& sessionID, const WorkerID& workerID);
    [[nodiscard]] QCoro::Task<QList<ChatMessage>> workerMessages(WorkerID workerID, std::int64_t limit);
    [[nodiscard]] QCoro::Task<QList<ChatMessage>> sessionMessages(WorkSessionID sessionID, std::int64_t limit);
    [[nodiscard]] QCoro::Task<bool> setMessagePortability(QUuid messageID, ChatMessage::Portability portability);
    [[nodiscard]] QCoro::Task<QList<QUuid>> setExchangePortability(QUuid messageID, WorkSessionID sessionID,
                                                                   ChatMessage::Portability portability);
    [[nodiscard]] QCoro::Task<QList<SessionStore::SearchHit>> searchMessages(QString query, std::int64_t limit);
    [[nodiscard]] QList<SessionRun> allRuns() const;
    [[nodiscard]] QCoro::Task<QList<SessionRun>> recentRuns(WorkSessionID sessionID, std::int64_t limit);
    [[nodiscard]] QCoro::Task<std::optional<SessionLease>> acquireLease(WorkSessionID sessionID, QString holder,
                                                                        double ttlSeconds, qint64 priority, Date now);
    [[nodiscard]] QCoro::Task<std::optional<SessionLease>> renewLease(WorkSessionID sessionID, QString holder,
                                                                      Date now);
    [[nodiscard]] QCoro::Task<std::optional<QString>> lease(WorkSessionID sessionID);
    [[nodiscard]] QCoro::Task<bool> releaseLease(WorkSessionID sessionID, QString holder);
    // The session's workspace under `baseDirectory` for the writer `holder`, with its folders
    // made (a failure to make them is logged, the workspace answered all the same), when the
    // store grants or renews the lease at `now` for `ttlSeconds`. A standing holder that is
    // neither `holder` nor in `liveHolders` is stale: its lease is taken over in the same
    // store transaction that reads it, so two take-overs never interleave; without
    // `liveHolders` nothing is ever taken over. None when the lease is refused or there is no
    // store.
    [[nodiscard]] QCoro::Task<std::optional<workspaces::SessionWorkspace>> leaseWorkspace(
        WorkSessionID sessionID, QString baseDirectory, QString holder, Date now,
        std::optional<QSet<QString>> liveHolders, double ttlSeconds);

    // -- Runs and step checkpoints. The caller supplies the time; an unknown run id, a
    // worker without an open run, or a bound run that is gone answers nothing and writes
    // nothing. A finished run leaves memory and never reopens.
    // Records a new open run (first checkpoint "trigger") under `runID`, replacing any
    // open run with that id, and binds the worker to it.
    SessionRun startRun(const WorkSessionID& sessionID, const std::optional<WorkerID>& workerID,
                        ExecutorKind executorKind, const QString& runtime, const QString& runID, Date now);
    std::optional<SessionRun> appendCheckpoint(const QString& runID, const QString& step,
                                               const std::optional<QString>& note, Date now);
    std::optional<SessionRun> appendWorkerCheckpoint(const WorkerID& workerID, const QString& step,
                                                     const std::optional<QString>& note, Date now);
    // On the worker's open run; without one, a finished one-step deterministic run.
    std::optional<SessionRun> recordWorkerStep(const WorkerID& workerID, const WorkSessionID& sessionID,
                                               const QString& step, const std::optional<QString>& note,
                                               const QString& runtime, Date now);
    // Ends the run with a "finished" checkpoint whose note is the error; an absent cost or
    // error clears the field.
    std::optional<SessionRun> finishRun(const QString& runID, const RunVerdict& verdict,
                                        const std::optional<double>& costUSD, const std::optional<QString>& error,
                                        Date now);
    std::optional<SessionRun> finishWorkerRun(const WorkerID& workerID, const RunVerdict& verdict,
                                              const std::optional<double>& costUSD, const std::optional<QString>& error,
                                              Date now);
    // Records one recovery decision on its run; an unknown run is left alone.
    void applyRecovery(const SessionRecovery::Action& action, Date now);

    // -- The session journal (the store's; neutral answers without one or on failure)
    struct JournalPage {
        QList<SessionJournalEntry> entries;
        bool hasMore = false;
        // Entries after the cursor that the stored journal no longer holds.
        std::int64_t gap = 0;
    };
    // For this machine's own decisions only: true also for a session the manager does not
    // hold or that records no authority. Never the test for a peer's entries.
    [[nodiscard]] bool isAuthority(const WorkSessionID& sessionID, const QUuid& machine) const;
    std::optional<WorkSession> setAuthority(const QUuid& machine, const WorkSessionID& sessionID, Date at);
    [[nodiscard]] QCoro::Task<SessionJournalCursor> journalEndCursor(WorkSessionID sessionID);
    [[nodiscard]] QCoro::Task<std::optional<SessionJournal>> loadJournal(WorkSessionID sessionID);
    [[nodiscard]] QCoro::Task<std::optional<SessionTenure>> beginTenure(WorkSessionID sessionID, QUuid authority,
                                                                        SessionTenure::Entry entry, Date at, QUuid id);
    // The payload in its wire JSON as the next entry of the current tenure; none when this
    // machine is not the authority, the payload does not code or the store fails.
    template <typename Payload>
    [[nodiscard]] QCoro::Task<std::optional<SessionJournalEntry>>
    appendJournal(WorkSessionID sessionID, SessionJournalEntry::Kind kind, const Payload& payload, Date at);
    // A limit below 1 counts as 1.
    [[nodiscard]] QCoro::Task<JournalPage> journalPage(WorkSessionID sessionID, SessionJournalCursor cursor,
                                                       qsizetype limit);
    // Takes in a page received from `sender`, the machine its authenticated link names. The
    // page is stored only when the session records the sender as its authority, or when the
    // manager does not hold the session; otherwise every entry is refused (listed with the
    // duplicates, written nowhere, no recovery planned).
    [[nodiscard]] QCoro::Task<SessionJournalFold::Outcome> foldJournal(WorkSessionID sessionID, QUuid sender,
                                                                       QList<SessionJournalEntry> entries, bool hasMore,
                                                                       std::int64_t gap, QSet<WorkerID> liveWorkers);

    static constexpr std::int64_t kExchangeWindow = 2000;
    static constexpr std::int64_t kSearchHitsPerSession = 3;

private:
    struct PendingWrite {
        enum class Kind { sessions, tasks, deletion, message, run, checkpoint, taskDeletion };
        Kind kind = Kind::sessions;
        QList<WorkSession> sessions;
        QList<WorkTask> tasks;
        WorkSessionID deletedID;
        Date deletedAt;
        ChatMessage message;
        WorkSessionID messageSessionID;
        WorkerID workerID;
        // The run, or the run a checkpoint belongs to.
        SessionRun run;
        StepCheckpoint checkpoint;
        // A checkpoint's place among all checkpoints queued, so that those retried after a
        // failure are written again in the order they were made.
        quint64 checkpointOrder = 0;
        // The rows of a deleted subtree, the task first.
        QList<WorkTaskID> deletedTaskIDs;
        // Set as the write is handed to the store: each session's newest value and number.
        QList<std::pair<std::shared_ptr<SessionStore::NewestSession>, quint64>> newest;
    };

    SessionManager(std::optional<SessionStore> store, std::shared_ptr<const Clock> clock);

    // Under the lock.
    void keepSession(const WorkSession& session);
    void keepTask(const WorkTask& task);
    void queueWrite(PendingWrite write);
    void requeueDirty();
    void refreshPlannedStepsLocked(const WorkSessionID& sessionID, Date at);
    std::optional<WorkSession> changeSession(const WorkSessionID& id, const std::function<bool(WorkSession&)>& change);
    std::optional<WorkTask> updateTaskLocked(const WorkTaskID& id, Date at,
                                             const std::function<void(WorkTask&)>& mutation);
    std::optional<WorkSession> firstSolutionMatch(const QString& solutionID, const DeviceID& owner) const;
    WorkSession bindLocked(const Worker& worker, const DeviceID& owner, const QString& name, bool skipSolutionMatch,
                           Date now);
    WorkSession createLocked(const WorkSessionID& id, const QString& name, const DeviceID& owner,
                             const std::optional<QString>& solutionID, const QList<WorkerID>& workerIDs, Date now);
    // A task built whole by the caller (children empty, stamps set); refused as `createTask` is.
    // A caller that creates many tasks at once may refresh the planned steps itself, once.
    enum class PlanRefresh { now, byCaller };
    std::optional<WorkTask> createTaskLocked(WorkTask task, Date now, PlanRefresh refresh = PlanRefresh::now);
    [[nodiscard]] QList<WorkTask> openTasksLocked(const WorkSessionID& sessionID,
                                                  const std::optional<WorkTaskID>& excluded) const;
    // The open tasks of the session whose titles normalise as the title does, from the index.
    [[nodiscard]] QList<WorkTask> sameTitleOpenTasksLocked(const QString& title, const WorkSessionID& sessionID,
                                                           const std::optional<WorkTaskID>& excluded) const;
    // Keeps the open-title index and the planned-step projections in step with a task
    // changing from its previous value to its current one; either may be missing (a task
    // added or removed).
    void noteTaskChangeLocked(const WorkTask* previous, const WorkTask* current);
    void reindexOpenTitleLocked(const WorkTask* previous, const WorkTask* current);
    void notePlanChangeLocked(const WorkTask* previous, const WorkTask* current);
    // Drops what the indexes hold for a deleted session.
    void forgetSessionIndexesLocked(const WorkSessionID& sessionID);
    // The session's planned steps as its tasks give them now.
    [[nodiscard]] QList<SessionPlanStep> projectedStepsLocked(const WorkSessionID& sessionID);
    [[nodiscard]] bool hasNonWorkerChildrenLocked(const WorkTask& task) const;
    [[nodiscard]] bool acceptsPlannedStepsLocked(const WorkTask& task) const;
    // The session's own tasks as a tree (a parent and its children share a session).
    [[nodiscard]] WorkTaskTree sessionTreeLocked(const WorkSessionID& sessionID) const;
    // Stamps, keeps, writes and refreshes one changed task.
    void writeTaskLocked(WorkTask task, Date at);
    std::optional<WorkTask> setTaskStatusLocked(const WorkTaskID& id, WorkTaskStatus status,
                                                const std::optional<QString>& error, Date at);
    QString recordRefusalLocked(const WorkTaskID& id, const tasks::TaskRefusal& refusal, Date at);
    [[nodiscard]] std::optional<WorkTask> newestTaskLocked(const std::function<bool(const WorkTask&)>& accepts) const;
    [[nodiscard]] std::optional<WorkTask> runningTaskOfWorkerLocked(const WorkerID& worker) const;
    std::optional<WorkTask> claimLocked(WorkTask task, const WorkerID& worker, Date at);
    // Runs a change under the lock, then hands its writes to the store.
    template <typename Change>
    auto writing(Change&& change)
    {
        std::optional<std::invoke_result_t<Change&>> result;
        {
            std::lock_guard lock(m_mutex);
            result.emplace(change());
        }
        submitQueued();
        return std::move(*result);
    }
    std::optional<WorkTask> runningOrNextStepLocked(const WorkSessionID& sessionID, const WorkerID& worker, Date at);
    std::optional<WorkTask> claimDispatchedTaskLocked(const WorkTaskID& id, const WorkerID& worker, Date at);
    std::optional<WorkTask> openReplyTaskLocked(const WorkSessionID& sessionID, const WorkerID& worker,
                                                const QString& text, Date at);
    std::optional<ExpectedTurn> takeExpectedTurnLocked(const WorkerID& worker);
    void rollUpFinishedStepLocked(const WorkTask& task, Date at);
    // A failed step that runs again (queued, planning or running once more): the goals above it
    // that only its failure stopped, with `kStepFailedSentence` and no other step failed, go on
    // running without the sentence; each changed goal is kept and added to `changed`.
    void reopenStoppedGoalsLocked(const WorkTask& step, Date at, QList<WorkTask>& changed);
    // With a batch, a new run is kept and added to it; the caller writes the batch and
    // refreshes its sessions' planned steps once.
    tasks::TaskCreation materializeOccurrenceLocked(const WorkTaskID& templateID, Date occurrence,
                                                    bool allowDuplicate, Date at, QList<WorkTask>* batch = nullptr);

    // Outside the lock: hands the queued writes to the store in order.
    void submitQueued();
    // Under the lock: the count of writes handed to the store so far, when none is queued or
    // under way; none otherwise.
    [[nodiscard]] std::optional<quint64> settledWritesLocked() const;
    // Under the lock: memory made to hold the stored rows (see `takeInStoredChanges`).
    bool takeInStoredLocked(const QList<WorkSession>& sessions, const QList<WorkTask>& tasks,
                            const QList<SessionRun>& openRuns);
    // Under the lock, in the order writes go to the store: puts a session write's values in
    // their sessions' newest values; a deletion ends its session's.
    void newestSessionsLocked(PendingWrite& write);
    static QCoro::Task<> settle(std::shared_ptr<SessionManager> self, QCoro::Task<void> write, PendingWrite what);
    void recordOutcome(const PendingWrite& what, const std::exception_ptr& error);
    // Waits until every write queued so far has been committed or has failed.
    QCoro::Task<> waitForWrites() const;

    // Runs a change of runs under the lock, then hands its writes to the store.
    std::optional<SessionRun> changeRuns(const std::function<std::optional<SessionRun>()>& change);
    // Runs, under the lock.
    SessionRun startRunLocked(const WorkSessionID& sessionID, const std::optional<WorkerID>& workerID,
                              ExecutorKind executorKind, const QString& runtime, const QString& runID, Date now);
    std::optional<SessionRun> appendCheckpointLocked(const QString& runID, const QString& step,
                                                     const std::optional<QString>& note, Date now);
    std::optional<SessionRun> finishRunLocked(const QString& runID, const RunVerdict& verdict,
                                              const std::optional<double>& costUSD, const std::optional<QString>& error,
                                              Date now);
    [[nodiscard]] std::optional<QString> boundRunLocked(const WorkerID& workerID) const;
    void touchSessionLocked(const WorkSessionID& id, Date now);
    void queueRun(const SessionRun& run);
    void queueCheckpoint(const SessionRun& run, const StepCheckpoint& checkpoint);
    void requeueDirtyRuns();
    void recordRunOutcome(const PendingWrite& what, const QString& reason, const std::exception_ptr& error);

    QCoro::Task<std::optional<SessionJournalEntry>> appendJournalBody(WorkSessionID sessionID,
                                                                      SessionJournalEntry::Kind kind,
                                                                      std::optional<QByteArray> body, Date at,
                                                                      QString codingFailure);

    std::optional<SessionStore> m_store;
    std::optional<qint64> m_loadedDataVersion;
    std::shared_ptr<const Clock> m_clock;
    Calendar m_calendar;
    // Oldest first; no worker keeps an empty list.
    QHash<WorkerID, QList<ExpectedTurn>> m_expectedTurns;

    mutable std::mutex m_mutex;
    Persistence m_persistence;
    QHash<WorkSessionID, WorkSession> m_sessions;
    QHash<QString, SessionRun> m_runs;
    QHash<WorkerID, QString> m_openRunByWorker;
    QHash<WorkTaskID, WorkTask> m_tasks;
    QHash<WorkSessionID, QSet<WorkTaskID>> m_taskIDsBySession;
    // The unfinished tasks of each session by normalised title (blank titles left out).
    QHash<WorkSessionID, QHash<QString, QSet<WorkTaskID>>> m_openTitles;
    // The planned steps each session's tasks last gave, kept while no change could alter
    // them (a new root at the end of the order is appended in place); a session without
    // one is projected again from its tasks.
    struct PlannedProjection {
        QList<SessionPlanStep> steps;
        qsizetype plannableRoots = 0;
        std::optional<WorkTaskID> lastRoot;
    };
    QHash<WorkSessionID, PlannedProjection> m_plannedProjections;
    // The tasks the schedule loop looks at: those with a schedule, and runs.
    QSet<WorkTaskID> m_scheduledTaskIDs;
    QSet<WorkSessionID> m_dirtySessions;
    QSet<WorkTaskID> m_dirtyTasks;
    QHash<WorkSessionID, Date> m_dirtyDeletions;
    // Deleted tasks whose rows the store still holds.
    QSet<WorkTaskID> m_dirtyTaskDeletions;
    // Runs whose last write failed, with the value to write again when they have left `m_runs`.
    QHash<QString, SessionRun> m_dirtyRuns;
    // Checkpoint writes that failed, in the order they were made.
    QList<PendingWrite> m_dirtyCheckpoints;
    std::deque<PendingWrite> m_outbox;
    qsizetype m_inFlight = 0;
    // Every write taken from the outbox counts here.
    quint64 m_writesHanded = 0;
    quint64 m_checkpointsQueued = 0;
    // Each stored session's newest value on its way to the store: a session changed many
    // times before the store's writer gets to it is written once, as it is by then.
    QHash<WorkSessionID, std::shared_ptr<SessionStore::NewestSession>> m_newestSessions;

    // Held while the outbox is handed to the store, so two threads keep the
    // queue's order.
    std::mutex m_submitMutex;
};

template <typename Payload>
QCoro::Task<std::optional<SessionJournalEntry>>
SessionManager::appendJournal(WorkSessionID sessionID, SessionJournalEntry::Kind kind, const Payload& payload, Date at)
{
    std::optional<QByteArray> body;
    QString codingFailure;
    try {
        body = encodeJson(payload);
    } catch (const EncodingError& error) {
        codingFailure = QString::fromUtf8(error.what());
    }
    return appendJournalBody(std::move(sessionID), kind, std::move(body), at, std::move(codingFailure));
}

} // namespace quillmar::sessions
