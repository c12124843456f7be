#pragma once
// How the automation engine and the workflow runner start work on this computer. The centre
// holds a `JobDispatchCentre` (its runtime hooks, the workers serving automation jobs now, the
// machine index and the gates); each engine or runner gets a `JobDispatcher` that reaches the
// centre weakly, so a dispatcher that outlives it answers with nothing available and refuses
// to dispatch.
//
// A workflow step with a deterministic executor runs right here as a local program instead of
// as a worker: in the run's folder under the private temporary folder, with its placeholders
// filled, through `/usr/bin/env -i` with a minimal environment (PATH, HOME, LANG and
// QUILLMAR_RUN_FOLDER), under a time limit. The commands of a machine that came from the
// catalog run only once the user approved them through a gate, an approval pinned to the
// machine's content hash in the defaults store; the built-in machines' commands run without
// asking. The dispatch returns the step's worker id at once; its outcome arrives later as that
// worker's finish.
//
// Main thread only. Command steps run as tasks the centre owns; each holds the centre weakly
// and, once it is gone, ends without reporting. Destroying the centre stops the programs of
// running steps.

#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"
#include "QuillmarCompanion/Runtime/Automation/WorkflowMachineIndex.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Automation/AutomationEngine.h"
#include "QuillmarCore/AutomationKit/AutomationJobDispatching.h"
#include "QuillmarCore/AutomationKit/RuntimeAvailability.h"
#include "QuillmarCore/AutomationKit/RuntimeSelector.h"

#include "models/Automation/AutomationEvent.h"
#include "models/AutomationRules/Automation.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Foundation/Paths.h"
#include "models/Jobs/JobExecutor.h"
#include "models/Workflow/WorkflowStep.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

// Made with std::make_shared: its command steps hold it weakly.
class JobDispatchCentre : public std::enable_shared_from_this<JobDispatchCentre> {
public:
    // The runtime's job starter: starts a worker for an automation's run; its error is the
    // dispatch's error.
    using SpawnJob = std::function<QCoro::Task<WorkerID>(Automation automation, AutomationEvent event, QString runID,
                                                         std::optional<QString> prompt,
                                                         automationkit::SelectedRuntime runtime)>;
    using AvailabilityProbe = std::function<QCoro::Task<automationkit::RuntimeAvailability>(Automation automation)>;
    // The engine's `workerFinished`.
    using WorkerFinished =
        std::function<QCoro::Task<void>(WorkerID worker, automation::AutomationEngine::WorkerOutcome outcome)>;

    static constexpr QStringView kRunsFolder = u"quillmar-machine-runs";
    // Where a command step finds its run folder besides its working folder.
    static constexpr QStringView kRunFolderVariable = u"QUILLMAR_RUN_FOLDER";
    // The placeholder a command's arguments name the run folder with: the folder every command
    // step of the run shares, where the step before this one left its output.
    static constexpr QStringView kOutPlaceholder = u"out";
    // The content hashes of catalog machines whose commands the user approved.
    static constexpr QStringView kApprovedMachinesKey = u"companion.approvedMachineCommands";
    static constexpr double kStepTimeLimitSeconds = 300.0;
    // The standard output a step reports, at most: its end.
    static constexpr qsizetype kStepTextLimit = 2000;

    static constexpr QStringView kReleased = u"automation center was released";
    static constexpr QStringView kNotWired = u"automation dispatch is not wired yet";

    struct Deps {
        UserDefaults& defaults;
        std::shared_ptr<WorkflowMachineIndex> machines;
        // Asks for the approval of a catalog machine's commands; it outlives the centre.
        AutomationGates& gates;
        // The private temporary folder; throws when it cannot be made safely.
        std::function<QString()> temporaryFolder = &paths::privateTemporaryFolder;
        double stepTimeLimitSeconds = kStepTimeLimitSeconds;
    };

    explicit JobDispatchCentre(Deps deps);
    ~JobDispatchCentre();
    JobDispatchCentre(const JobDispatchCentre&) = delete;
    JobDispatchCentre& operator=(const JobDispatchCentre&) = delete;

    // -- The runtime's hooks, set by the centre's configure; unset ones are not wired.
    void setSpawnJob(SpawnJob spawnJob) { m_spawnJob = std::move(spawnJob); }
    void setAvailabilityProbe(AvailabilityProbe probe) { m_probe = std::move(probe); }
    void setWorkerFinished(WorkerFinished finished) { m_workerFinished = std::move(finished); }
    [[nodiscard]] const SpawnJob& spawnJob() const { return m_spawnJob; }
    [[nodiscard]] const AvailabilityProbe& availabilityProbe() const { return m_probe; }

    // Workers that serve an automation job now: added when one is started here, removed when
    // its finish is reported (by a command step here, or by the runtime's turn end through
    // `workerEnded`).
    [[nodiscard]] const QSet<WorkerID>& inFlightAutomationWorkers() const { return m_inFlight; }
    void addInFlight(const WorkerID& worker) { m_inFlight.insert(worker); }
    void workerEnded(const WorkerID& worker) { m_inFlight.remove(worker); }

    [[nodiscard]] std::optional<WorkflowMachine> lookupMachine(const QString& machineID) const;
    [[nodiscard]] bool commandsApproved(const QString& machineHash) const;

    // Everything one command step needs, settled at its dispatch.
    struct CommandStep {
        QString folder;
        QString runID;
        // The private temporary folder's failure; the step then reports it and runs nothing.
        std::optional<QString> folderFailure;
        ResolvedJobCommand command;
        WorkerID worker;
        // Why the step may not run at all.
        std::optional<QString> refusal;
        // Present when the commands need the user's approval first: the machine's content
        // hash, and the request's title and detail.
        struct Clearance {
            QString machineHash;
            QString title;
            QString detail;
        };
        std::optional<Clearance> clearance;
    };

    // The step of a deterministic executor: settles the folder, the command and its clearance,
    // starts it as a task of its own and returns its worker at once.
    [[nodiscard]] WorkerID startCommandStep(const Automation& automation, const AutomationEvent& event,
                                            const WorkflowStep& step, const JobExecutor& executor);

    // Runs one command step to its end and reports the finish.
    static QCoro::Task<void> runCommandStep(std::weak_ptr<JobDispatchCentre> centre, CommandStep step);

    // The placeholder map of a command step: "out" is the run folder; every other "{name}" of
    // the command and its arguments that is an event path ("subject", "data.x", "metadata.k",
    // "attachments[0].spoolPath", ...) is the text of that scalar in the
    // run's event. Names that resolve to nothing stay as written.
    [[nodiscard]] static QHash<QString, QString> placeholders(const JobExecutor::Deterministic& executor,
                                                              const AutomationEvent& event, const QString& runFolder);
    // Makes "<root>/quillmar-machine-runs/<runID>" folder by folder (mode 0700) without
    // following a link; false when a piece could not be made or is not a folder.
    [[nodiscard]] static bool makeRunFolder(const QString& root, const QString& runID);
    // -- An agent step's output. The worker of a machine run's agent step is the run's until its
    // finish; its output (the regular files directly in its outbox, links skipped, at most
    // `kStepFileLimit` bytes each) is copied into the run's folder, where the run's next command
    // steps find it as "{out}". A file of that name there is replaced.
    static constexpr qint64 kStepFileLimit = 268'435'456;
    void addStepWorker(const WorkerID& worker, const QString& runID) { m_stepWorkers.insert(worker, runID); }
    // Nothing for a worker of no agent step; the worker stops being the run's either way.
    void collectStepOutput(const WorkerID& worker, const QString& outbox);

    // -- Run folders. A run's folder goes once its run has ended and its record is on disk,
    // after the last of its command steps has ended; one that cannot be reached safely (a
    // link anywhere on the way) is left alone.
    void runEnded(const QString& runID);
    // The names of the run folders there are now (none when the private temporary folder
    // cannot be had).
    [[nodiscard]] QStringList runFolderNames() const;
    // When the run's folder last changed; the start of time when it cannot be read.
    [[nodiscard]] Date runFolderModified(const QString& runID) const;
    // Removes "<root>/quillmar-machine-runs/<runID>" and all in it without following a link;
    // false when it was not there or could not be removed whole.
    [[nodiscard]] static bool removeRunFolder(const QString& root, const QString& runID);

    // The arguments of `/usr/bin/env` for the program: a cleared environment, then the program
    // (resolved on PATH) and its arguments. None when the program is not found.
    [[nodiscard]] static std::optional<QStringList> envArguments(const ResolvedJobCommand& command,
                                                                 const QString& runFolder);

private:
    [[nodiscard]] std::optional<CommandStep::Clearance> clearanceFor(const Automation& automation,
                                                                     const WorkflowStep& step,
                                                                     std::optional<QString>& refusal) const;
    void approveCommands(const QString& machineHash);

    Deps m_deps;
    SpawnJob m_spawnJob;
    AvailabilityProbe m_probe;
    WorkerFinished m_workerFinished;
    QSet<WorkerID> m_inFlight;
    // Cancelled when the centre goes: stops the programs of running steps.
    async::CancellationSource m_stopping;
    // Running command steps; ended ones are let go when the next one starts.
    std::list<QCoro::Task<void>> m_steps;
    // The command steps running now, by run; and the ended runs whose folder waits for them.
    QHash<QString, qsizetype> m_runningSteps;
    QSet<QString> m_endedRuns;
    QHash<WorkerID, QString> m_stepWorkers;
    void stepEnded(const QString& runID);
    // The private temporary folder; none when it cannot be had safely.
    [[nodiscard]] std::optional<QString> temporaryRoot() const;
    void removeFolderOf(const QString& runID);
};

// The engine's and the runner's dispatcher.
class JobDispatcher final : public automationkit::AutomationJobDispatching {
public:
    explicit JobDispatcher(std::weak_ptr<JobDispatchCentre> centre) : m_centre(std::move(centre)) {}

    QCoro::Task<automationkit::RuntimeAvailability> runtimeAvailability(Automation automation) override;
    QCoro::Task<WorkerID> dispatchRun(Automation automation, AutomationEvent event, QString runID,
                                      std::optional<QString> prompt, automationkit::SelectedRuntime runtime) override;
    QCoro::Task<WorkerID> dispatchWorkflowStep(Automation automation, AutomationEvent event, WorkflowStep step,
                                               std::optional<QString> prompt,
                                               automationkit::SelectedRuntime runtime) override;

private:
    std::weak_ptr<JobDispatchCentre> m_centre;
};

} // namespace quillmar::runtime
