#pragma once
// Running a case's task now, and on its schedule. `runTask` decides whether the task may run,
// which of the case's workers takes it (or whether one is started for it), what prompt it
// gets (a squad lead's brief in front for a squad job), records where it runs and why, and
// then hands the prompt over, queues it behind the worker's live turn, or records a refusal on
// the task. `bindJob` ties a task to a catalog job and its contract. The schedule loop fires
// what is due at most once a minute and at least every 0.05 s, and runs each fired task.
//
// Main thread only. Every outcome is a change of the task, a queued prompt, a started worker
// or a log line: nothing here throws. Prompts are never logged.

#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/ITaskRelease.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCapabilityOwners.h"

#include "models/Automation/RuntimePreference.h"
#include "models/Jobs/JobContract.h"
#include "models/Jobs/JobSlotCheck.h"
#include "models/Jobs/Squad.h"
#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Runtime/VerifiedRuntimeHost.h"
#include "models/Sessions/WorkTask.h"
#include "models/Workers/Worker.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar {
class Clock;
struct WorkSession;
} // namespace quillmar

namespace quillmar::sessions {
class SessionManager;
} // namespace quillmar::sessions

namespace quillmar::runtime {

class ICatalogMirror;
class ICommandJobs;
class ICredentialVault;
class IFleet;
class IRuntimeFacts;
class IRuntimeHosts;
class ISquads;

class TaskRunDispatch final : public ITaskActions, public ITaskRelease, public IStartupTasks {
public:
    // How long at most a case's waiting tasks wait for its new worker's agent to be attached.
    static constexpr std::chrono::milliseconds kAttachWait{5'000};

    // What the dispatch reaches of the runtime; every member may be left empty, and is then
    // treated as having nothing (no worker attached, nothing parked, no catalog, …).
    struct Ports {
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions;
        QPointer<IFleet> fleet;
        // The container names idle-parking stopped, and the restart of a worker's one.
        std::function<QSet<QString>()> parkedContainers;
        std::function<QCoro::Task<void>(WorkerID)> wakeIfParked;
        // A tracker sync of the case unless one was tried within the last minute.
        std::function<QCoro::Task<void>(WorkSessionID, Date)> syncTrackerIfDue;
        // The explicit tracker sync of the case.
        std::function<QCoro::Task<void>(WorkSessionID)> syncTracker;
        // Appends a prompt to the worker's queue behind its live turn.
        std::function<void(WorkerID, QString, WorkTaskID)> queuePrompt;
        // A failed worker's agent started again when a key was saved since it started, so the
        // run reads the key stored now; true when it was started again.
        std::function<QCoro::Task<bool>(WorkerID)> restartIfKeysChanged;
        // Starts a case's worker cut off from its runtime host by the last run's stop there
        // again, through a new tunnel, its first prompt the task's; the reason it could not,
        // none once it is starting.
        std::function<QCoro::Task<std::optional<QString>>(Worker, VerifiedRuntimeHost, QString, WorkTaskID)>
            restartOnHost;
        // The start of a worker for the case's task; true when it is being handled.
        std::function<QCoro::Task<bool>(WorkSessionID, WorkTaskID, Date)> startWorkerForTask;
        // The summary recorded when a worker was booted for the case's scheduled work, and its removal.
        std::function<std::optional<ExecutionSummary>(WorkSessionID)> bootSummary;
        std::function<void(WorkSessionID)> dropBootSummary;
        // Whether tasks of the case wait for the worker being started for it.
        std::function<bool(WorkSessionID)> pendingSchedule;
        std::function<std::shared_ptr<ICatalogMirror>()> catalog;
        std::shared_ptr<ICredentialVault> vault;
        std::shared_ptr<ISquads> squads;
        std::shared_ptr<ICommandJobs> commandJobs;
        std::shared_ptr<IRuntimeHosts> hosts;
        std::shared_ptr<IRuntimeFacts> facts;
        // The status line's heartbeat of the schedule loop.
        std::function<void(std::optional<Date>)> setLastScheduleTickAt;
        // Starts a background task nobody waits for.
        std::function<void(QString, QCoro::Task<void>)> launch;
        // Planning a goal, and giving a task a Tossbin file (empty: not available).
        std::function<QCoro::Task<void>(WorkTaskID, WorkSessionID, Date)> plan;
        std::function<QCoro::Task<void>(QUuid, WorkTaskID, WorkSessionID, Date)> attach;
        // Importing a workflow or template from the web into a case (empty: not available).
        std::function<QCoro::Task<void>(QString, QString, WorkSessionID, Date)> attachWorkflow;
    };

    // The loop's sleep bounds, in seconds.
    static constexpr double kMinimumSleep = 0.05;
    static constexpr double kMaximumSleep = 60.0;
    static inline const QString kNoRemoteMachine = QStringLiteral("no remote machine is connected to run an agent on");

    explicit TaskRunDispatch(const Clock& clock);

    [[nodiscard]] Ports& ports() { return m_ports; }

    // --- ITaskActions: the run and the job bind; planning, the attach and the workflow import
    // go to their ports.
    QCoro::Task<void> runTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> bindJob(WorkTaskID taskID, QString jobID, std::optional<QString> contractID, Date now) override;
    QCoro::Task<void> attachTossbinItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> syncTracker(WorkSessionID sessionID) override;

    // --- ITaskRelease: the tasks that waited for the case's new worker run on it.
    [[nodiscard]] bool pendingScheduleDispatch(const WorkSessionID& session) const override;
    QCoro::Task<void> dispatchPendingSchedule(WorkSession session) override;
    QCoro::Task<void> runWaitingTasks(WorkSession session, QSet<WorkTaskID> tasks) override;

    // --- IStartupTasks: the schedule loop, until `cancelled` is.
    QCoro::Task<void> runScheduleLoop(async::CancellationToken cancelled) override;

    // One pass of firing: what is due is run, one task after the other; the next wake time.
    QCoro::Task<std::optional<Date>> fireDueTasks();
    // The loop's sleep after a pass that gave `nextWake`, in seconds.
    [[nodiscard]] static double sleepSeconds(const std::optional<Date>& nextWake, Date now);

    // The contract's squad for the task's job; none without a contract or one the catalog has.
    QCoro::Task<std::optional<Squad>> contractSquad(WorkTask task);
    // The inputs of the task's contract it lacks, in input order.
    QCoro::Task<QList<JobSlotCheck::Unmet>> unmetContractSlots(WorkTask task);
    // The contract's connectors whose required keys all have a stored value.
    QCoro::Task<QSet<QString>> readyConnectors(JobContract contract);

    // Attached, or its container parked.
    [[nodiscard]] bool isLiveOrParked(const WorkerID& worker) const;
    // The case's worker that ran on a registered runtime host and was cut off from it by the
    // last run's stop, with that host; none when there is no such worker.
    [[nodiscard]] std::optional<std::pair<Worker, VerifiedRuntimeHost>> cutOffOnHost(const QList<WorkerID>& workers) const;
    [[nodiscard]] bool workerMatchesRuntime(const RuntimePreference& preference, const WorkerID& worker) const;
    [[nodiscard]] RuntimePreference runtimeOfWorker(const WorkerID& worker) const;

private:
    [[nodiscard]] std::shared_ptr<sessions::SessionManager> sessions() const;
    [[nodiscard]] std::optional<Worker> worker(const WorkerID& id) const;
    [[nodiscard]] bool isAttached(const WorkerID& worker) const;
    [[nodiscard]] std::shared_ptr<ICatalogMirror> catalog() const;
    QCoro::Task<std::optional<JobContract>> contractOf(const WorkTask& task);
    QCoro::Task<QString> squadPrompt(Squad squad, WorkTask task, WorkSessionID session, QString prompt);
    // Picks the summary of where the task runs on `worker`.
    [[nodiscard]] ExecutionSummary executionSummary(const WorkTask& task, const WorkerID& worker,
                                                    const std::optional<QString>& remoteReason,
                                                    const WorkSessionID& session);
    void refreshHostHealth();
    QCoro::Task<void> syncRegistry();

    const Clock& m_clock;
    Ports m_ports;
    AbsentTaskActions m_absent;
};

} // namespace quillmar::runtime
