#pragma once
// Turns automation events into runs. The engine owns the set of automations, decides for each
// event which of them it triggers (trigger, then conditions, in ascending id order), applies
// each automation's dedupe window, per-minute limit and concurrency limit, keeps a
// first-in first-out queue of admitted events per automation, and starts runs: a plain run
// becomes a job the dispatcher hands to a worker (three tries), whose result then passes the
// automation's result handlers; an automation that names a workflow machine runs it through
// the workflow runner. Every run is told step by step in an `ExecutionRecord` that is written
// to the run store and reported through `onRunUpdate`. As the runner's host the engine records
// each state, journal entry, wait for a person and end of a machine run, and keeps the run's
// journal in the store so that it is resumed, or abandoned with its reason, after a restart.
//
// A running slot is given back in one place only (`releaseSlot`), on every way a run can end,
// and that place starts the automation's next queued event, so a queued event never waits for
// an unrelated new one. Only one drain of a queue runs at a time per automation; a slot freed
// while a drain runs is picked up by that drain.
//
// The store is used without waiting: writes are handed to the store's own thread in order and
// a failed one is logged once (by id, never the record, which may hold tokens); the in-memory
// state stands and the next save of the same run or automation writes it whole again. Reads
// first wait for the writes handed in before them. Without a store everything lives in memory.
//
// Threads: the main thread only; the engine's state is touched by its own operations alone.
// Its operations are coroutines that suspend at the dispatcher, the scheduler, the runner, the
// observer and store reads; other operations may run in between, and each reads the state it
// needs again after it resumes. The callbacks to the application are posted to a later turn
// of the event loop, each with its own copy. Destroying the engine stops its suspended
// operations where they next resume.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Automation/AutomationRateLimiter.h"
#include "QuillmarCore/Automation/AutomationRunStore.h"
#include "QuillmarCore/Automation/MachineRunRecord.h"
#include "QuillmarCore/Workflow/WorkflowMachineHosting.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Automation/Calendar.h"
#include "models/Automation/ExecutionRecord.h"
#include "models/Automation/JSONValue.h"
#include "models/Automation/JobResult.h"
#include "models/AutomationRules/Automation.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcorotask.h>

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace quillmar::automationkit {
class AutomationClock;
class AutomationJobDispatching;
class RetryJitter;
class SelectedRuntime;
} // namespace quillmar::automationkit

namespace quillmar::workflow {
class WorkflowMachineObserving;
class WorkflowMachineRunner;
} // namespace quillmar::workflow

namespace quillmar::automation {

class AutomationResultHandling;
class AutomationScheduler;

class AutomationEngine final : public workflow::WorkflowMachineHosting {
public:
    using AutomationsChanged = std::function<void(QList<Automation>)>;
    using RunUpdate = std::function<void(ExecutionRecord)>;

    // How a dispatched worker ended, as the application reports it.
    struct WorkerOutcome {
        bool success = false;
        // The worker's closing text; empty when it gave none.
        QString summary;
        std::optional<double> costUSD;
        // The worker's structured result block, when it gave a valid one.
        std::optional<JSONValue> output;
        // The worker's own word that a failure may pass when tried again; none: it said nothing.
        std::optional<bool> retryable;
        bool producedNothing = false;
    };

    // The engine over the run store at `storePath`; when the store does not open the engine
    // works from memory, and says so once in the log.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<AutomationEngine>>
    create(QString storePath, std::shared_ptr<automationkit::AutomationJobDispatching> dispatcher,
           std::shared_ptr<const automationkit::AutomationClock> clock, Calendar calendar = Calendar::current());

    AutomationEngine(std::optional<AutomationRunStore> store,
                     std::shared_ptr<automationkit::AutomationJobDispatching> dispatcher,
                     std::shared_ptr<const automationkit::AutomationClock> clock, Calendar calendar = Calendar::current());
    ~AutomationEngine() override;
    AutomationEngine(const AutomationEngine&) = delete;
    AutomationEngine& operator=(const AutomationEngine&) = delete;

    // -- Wiring, before `start`
    void setCallbacks(std::optional<AutomationsChanged> onAutomationsChanged, std::optional<RunUpdate> onRunUpdate);
    void setResultHandling(std::shared_ptr<AutomationResultHandling> resultHandling);
    // Makes the engine the runner's host (the runner holds it without owning it; the engine
    // takes itself back when it goes). None clears the runner.
    void installMachineRunner(std::shared_ptr<workflow::WorkflowMachineRunner> runner);
    void setMachineObserver(std::weak_ptr<workflow::WorkflowMachineObserving> observer);
    // The random factor of the waits between hand-off attempts; the system's by default.
    void setRetryJitter(std::shared_ptr<const automationkit::RetryJitter> jitter);

    // -- Life
    // Loads the automations, arms the scheduler (its catch-up events are ingested before it
    // returns), resumes or abandons the machine runs it left suspended, closes the other runs
    // it left open and publishes the list. Once per started period.
    [[nodiscard]] QCoro::Task<> start();
    // Ends the schedule loop, and hand-offs waiting to try again end cancelled; queues, runs in
    // flight and the store stay.
    void stop();

    // -- Automations; each change hands the list to the scheduler, publishes it and returns it
    // Sorted by name, then id.
    [[nodiscard]] QList<Automation> automationList() const;
    // Adds or replaces, with status `waiting` (`disabled` when switched off), no last run time
    // and no last error.
    [[nodiscard]] QCoro::Task<QList<Automation>> save(Automation automation);
    // Keeps the status, last run time and last error; switching off drops the queue. Throws
    // `AutomationEngineError::notFound` for an unknown id, changing nothing.
    [[nodiscard]] QCoro::Task<QList<Automation>> update(Automation automation);
    [[nodiscard]] QCoro::Task<QList<Automation>> setEnabled(QString automationID, bool enabled);
    // Removes the automation, its queue and its limiter memory; its runs in flight finish and
    // are recorded.
    [[nodiscard]] QCoro::Task<QList<Automation>> deleteAutomation(QString automationID);

    // -- Events
    // A manual launch: submitted without trigger or conditions; nothing for an unknown id.
    [[nodiscard]] QCoro::Task<> runNow(QString automationID);
    [[nodiscard]] QCoro::Task<> ingest(AutomationEvent event);
    [[nodiscard]] QCoro::Task<> submit(Automation automation, AutomationEvent event);
    [[nodiscard]] std::optional<AutomationEvent> dequeueEvent(const QString& automationID);

    // -- Runs
    // Attempt 1 and no `retryOf` for an event's first run.
    [[nodiscard]] QCoro::Task<> startRun(Automation automation, AutomationEvent event, qint64 attempt,
                                         std::optional<QString> retryOf);
    // The end of a worker the engine dispatched; an unknown or already reported worker is
    // ignored.
    [[nodiscard]] QCoro::Task<> workerFinished(WorkerID worker, WorkerOutcome outcome);
    // Starts a new run of a stored run's event (attempt 1, `retryOf` the stored run) outside
    // admission and queue; false without a store, for an unknown run or automation.
    [[nodiscard]] QCoro::Task<bool> replay(QString runID);
    // Start plus the automation's maximum runtime; none without one, or for a worker that
    // serves no dispatched run.
    [[nodiscard]] std::optional<Date> deadlineForWorker(const WorkerID& worker) const;
    // Newest first, of one automation or of all; empty without a store or when the read fails.
    [[nodiscard]] QCoro::Task<QList<ExecutionRecord>> runHistory(std::optional<QString> automationID, qint64 limit);
    // The newest `failed` and `exhausted` runs among the automation's 4 × limit latest.
    [[nodiscard]] QCoro::Task<QList<ExecutionRecord>> failedRuns(QString automationID, qint64 limit);
    // Closes as exhausted every open record among the 500 newest that is neither among `keep`
    // nor a run in flight here.
    [[nodiscard]] QCoro::Task<> closeInterruptedRuns(QSet<QString> keep);
    // One after the other: each resumed from its journal when its runner, automation and
    // unchanged machine are there, else abandoned with the reason.
    [[nodiscard]] QCoro::Task<> resumeMachineRuns(QList<MachineRunRecord> records);
    // Fails the run with `reason`, forgets it and tells the observer; `counted` when it held a
    // running slot.
    [[nodiscard]] QCoro::Task<> abandonMachineRun(MachineRunRecord record, QString reason, bool counted);

    // How many artifacts a job's output reports: the length of an "artifacts" array, else a
    // numeric "artifactCount" truncated toward zero (clamped to 64 bits; not finite: 0), else 0.
    [[nodiscard]] static qint64 artifactCount(const std::optional<JSONValue>& output);

    // -- Queries for the application's views and for tests
    [[nodiscard]] qint64 runningCount(const QString& automationID) const;
    [[nodiscard]] qsizetype queuedCount(const QString& automationID) const;
    [[nodiscard]] bool isStarted() const { return m_started; }

    // -- WorkflowMachineHosting
    QCoro::Task<> runNeedsHuman(QString runID, Automation automation, QString stateID, std::optional<QString> prompt,
                                bool isApproval) override;
    QCoro::Task<> runEnteredState(QString runID, Automation automation, QString stateID,
                                  WorkflowRunState state) override;
    QCoro::Task<> runFinished(QString runID, Automation automation, WorkflowOutcome outcome,
                              std::optional<QString> error) override;
    QCoro::Task<> runJournaled(QString runID, WorkflowJournalEntry entry, WorkflowRunState state) override;

    // Step texts the records carry.
    static constexpr QStringView kNoRuntime = u"no runtime available";
    static constexpr QStringView kInterruptedError = u"Quillmar stopped while this run was in flight — it did not finish.";
    static constexpr QStringView kInterruptedNote = u"closed at launch; replay to run it again";

private:
    struct RunContext {
        QString automationID;
        ExecutionRecord record;
        // Present for a workflow machine run.
        std::optional<MachineRunRecord> machineRun;
    };
    // How a run's end counts for its automation's last run time and last error; none for an
    // end that does not count (a cancelled hand-off).
    struct Ending {
        bool succeeded = true;
        std::optional<QString> error;
    };
    struct Life {};
    struct HandlerOutcome {
        ExecutionRecord record;
        RunVerdict verdict;
    };

    [[nodiscard]] static qint64 concurrencyLimit(const Automation& automation);
    [[nodiscard]] static bool triggerMatches(const Automation& automation, const AutomationEvent& event);
    [[nodiscard]] QString dedupeKey(const Automation& automation, const AutomationEvent& event) const;
    [[nodiscard]] QList<Automation> sortedAutomations() const;
    [[nodiscard]] QCoro::Task<QList<Automation>> changed();
    [[nodiscard]] StepCheckpoint stepNow(QString step, std::optional<QString> note = std::nullopt) const;

    // -- Bookkeeping shared by every run path
    void recordSkippedRun(const Automation& automation, const AutomationEvent& event, const QString& reason);
    void setStatus(const QString& automationID, AutomationStatus status);
    void decrementRunning(const QString& automationID);
    void noteRunEnded(const QString& automationID, bool succeeded, const std::optional<QString>& error, Date at);
    void refreshStatus(const QString& automationID);
    void saveMachineRun(const RunContext& context);
    void saveRunRecord(const ExecutionRecord& record);
    void saveAutomation(const Automation& automation);
    void notifyAutomationsChanged();
    // Gives the run's slot back, notes the end when it counts, and, while the automation is
    // present and switched on, drains its queue, refreshes its status and publishes the list.
    [[nodiscard]] QCoro::Task<> releaseSlot(QString automationID, std::optional<Ending> ending);
    // Starts queued events while the automation has free slots; one drain per automation at a
    // time, and a drain already running picks up whatever frees meanwhile.
    [[nodiscard]] QCoro::Task<> drainQueue(QString automationID);
    // A run that ends before it was handed on: its verdict, the slot released.
    [[nodiscard]] QCoro::Task<> endBeforeHandOff(ExecutionRecord record, RunVerdict verdict,
                                                 std::optional<QString> error, std::optional<StepCheckpoint> step,
                                                 std::optional<Ending> ending);
    [[nodiscard]] QCoro::Task<> handOff(Automation automation, AutomationEvent event, ExecutionRecord record,
                                        std::optional<QString> prompt, automationkit::SelectedRuntime runtime);
    [[nodiscard]] QCoro::Task<> startMachineRun(Automation automation, AutomationEvent event, ExecutionRecord record);
    // One step per handler in the automation's order; a gate not approved fails closed.
    [[nodiscard]] QCoro::Task<HandlerOutcome> applyResultHandlers(Automation automation, ExecutionRecord record,
                                                                  JobResult result);
    [[nodiscard]] ExecutionRecord rebuiltRecord(const MachineRunRecord& machineRun, const QString& automationName) const;
    [[nodiscard]] QCoro::Task<> finishJob(ExecutionRecord record, QString automationID, RunVerdict verdict,
                                          QString summary);

    // Hands a store write to the store's thread; a failure is logged once with `what`.
    template <typename Write>
    void persist(Write write, const QString& what);
    // Waits for the writes handed in so far; false without a store.
    [[nodiscard]] QCoro::Task<bool> settleStore();
    // After the writes handed in so far; none without a store, for an unknown id or a failed read.
    [[nodiscard]] QCoro::Task<std::optional<ExecutionRecord>> loadRunRecord(QString runID);

    std::optional<AutomationRunStore> m_store;
    std::shared_ptr<automationkit::AutomationJobDispatching> m_dispatcher;
    std::shared_ptr<const automationkit::AutomationClock> m_clock;
    std::unique_ptr<AutomationScheduler> m_scheduler;
    std::optional<AutomationsChanged> m_onAutomationsChanged;
    std::optional<RunUpdate> m_onRunUpdate;
    std::shared_ptr<AutomationResultHandling> m_resultHandling;
    // Ascending by id, the order of intake.
    QMap<QString, Automation> m_automations;
    AutomationRateLimiter m_rateLimiter;
    QHash<QString, RunContext> m_runContexts;
    QHash<QString, AutomationEvent> m_retryEvents;
    QHash<WorkerID, QString> m_workerToRun;
    QHash<QString, qint64> m_runningCount;
    QHash<QString, QList<AutomationEvent>> m_queues;
    // Automations whose queue a drain is emptying now.
    QSet<QString> m_draining;
    bool m_started = false;
    std::shared_ptr<workflow::WorkflowMachineRunner> m_machineRunner;
    QHash<QString, QString> m_machineRuns;
    std::weak_ptr<workflow::WorkflowMachineObserving> m_machineObserver;
    std::shared_ptr<const automationkit::RetryJitter> m_jitter;
    // Cancelled when the started period ends: hand-offs stop trying.
    async::CancellationSource m_stopping;
    // Callbacks are posted on it; they die with it.
    std::unique_ptr<QObject> m_context;
    // Suspended operations hold it weakly and stop once it is gone.
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace quillmar::automation
