#pragma once
// Runs workflow machines: walks each run through its machine's states, hands every job step
// to the job dispatcher, asks the host for a person where a state has no job, arms the timer
// of a state's `after` edge, and turns every outcome into a journalled event that moves the
// run by the pure step rule. Live runs are kept in memory only; after a restart the host
// hands each persisted run back to `resume`, which rebuilds it by replaying its journal.
//
// Every event belongs to one visit of one state: an event, answer or worker end that arrives
// once the run has left the state it was meant for is dropped with a debug line, so two
// outcomes racing for one state (a timer and a worker, say) move the run once.
//
// Threads: main thread only; the runner's state is touched by its own operations alone. Its
// operations suspend at every call to the host, the dispatcher and the clock, and others may
// run in between; each looks the run up again after it resumes. Destroying the runner ends
// its timers and stops its suspended operations where they next resume.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/AutomationKit/AutomationClock.h"

#include "models/AutomationRules/Automation.h"
#include "models/Automation/AutomationEvent.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workflow/WorkflowMachine.h"
#include "models/Workflow/WorkflowMachineRun.h"
#include "models/Workflow/WorkflowRunState.h"

#include <qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quillmar::automationkit {
class AutomationJobDispatching;
}

namespace quillmar::workflow {

class WorkflowMachineHosting;

class WorkflowMachineRunner {
public:
    using MachineProvider = std::function<std::optional<WorkflowMachine>(const QString& machineID)>;

    // Delays before the second and the third dispatch of a step; the third failure is final.
    static constexpr double kDispatchRetryDelays[] = {0.5, 2.0};

    WorkflowMachineRunner(std::shared_ptr<automationkit::AutomationJobDispatching> dispatcher,
                          std::shared_ptr<const automationkit::AutomationClock> clock, MachineProvider machineProvider);
    ~WorkflowMachineRunner();
    WorkflowMachineRunner(const WorkflowMachineRunner&) = delete;
    WorkflowMachineRunner& operator=(const WorkflowMachineRunner&) = delete;

    // Installs or clears the host; held strongly.
    void setHost(std::shared_ptr<WorkflowMachineHosting> host);

    // -- Queries (a finished run is never held)
    [[nodiscard]] std::optional<WorkflowMachineRun> run(const QString& runID) const;
    [[nodiscard]] std::optional<QString> runIDForWorker(const WorkerID& worker) const;
    [[nodiscard]] QList<WorkflowJournalEntry> journal(const QString& runID) const;
    // The content hash of what the provider gives for `machineID` now.
    [[nodiscard]] std::optional<QString> currentMachineHash(const QString& machineID) const;
    [[nodiscard]] std::optional<QString> currentState(const QString& runID) const;
    // Ascending.
    [[nodiscard]] QStringList liveRunIDs() const;

    // -- Runs
    // True when a run was created; returns once its first state has been acted on (for a job
    // state, once the first dispatch returned or gave up). A machine with errors is refused
    // and reported to the host as finished, cancelled, with why.
    [[nodiscard]] QCoro::Task<bool> start(Automation automation, AutomationEvent event, QString runID);
    // A job step's worker ended; ignored unless it is the worker its run waits for.
    [[nodiscard]] QCoro::Task<> workerFinished(WorkerID worker, bool succeeded, std::optional<double> costUSD,
                                               qint64 artifactCount, Automation automation);
    // Only the three approval events are delivered.
    [[nodiscard]] QCoro::Task<> resolveApproval(QString runID, WorkflowEvent event, Automation automation);
    // "human.resolved" when resolved, else "human.cancelled".
    [[nodiscard]] QCoro::Task<> resolveHuman(QString runID, bool resolved, Automation automation);
    [[nodiscard]] QCoro::Task<> cancelRun(QString runID, Automation automation);
    // Journals one event for the run's current state and moves the run; ignored for a run not
    // held (never started, finished or cancelled).
    [[nodiscard]] QCoro::Task<> deliver(WorkflowEvent event, QString runID, Automation automation);
    // Forgets every run, worker and timer without finishing or reporting anything; the host
    // keeps its persisted runs for the next launch.
    void stopAll();
    // Rebuilds a persisted run from its journal and carries it on. A job state whose dispatch
    // may have been lost with the restart (`dispatchPending`) gets "step.error"; a run whose
    // current state the machine no longer has is held without acting and reported once to the
    // host as needing a person.
    [[nodiscard]] QCoro::Task<> resume(Automation automation, AutomationEvent event, QString runID,
                                       QList<WorkflowJournalEntry> journal, Date startedAt, bool dispatchPending);

private:
    struct LiveRun;
    struct Timer;
    struct Life {};

    // Which visit of a state an event was meant for; none for events from outside, which
    // apply to whatever state is current.
    using Visit = std::optional<quint64>;

    [[nodiscard]] LiveRun* find(const QString& runID);
    [[nodiscard]] const LiveRun* find(const QString& runID) const;

    [[nodiscard]] QCoro::Task<> deliverFor(WorkflowEvent event, QString runID, Automation automation, Visit visit);
    [[nodiscard]] QCoro::Task<> advance(QString runID, Automation automation);
    [[nodiscard]] QCoro::Task<> dispatchStep(QString runID, Automation automation, quint64 visit,
                                             std::optional<WorkflowMachine::Invoke> invoke);
    [[nodiscard]] QCoro::Task<> finishRun(QString runID, Automation automation, WorkflowOutcome outcome,
                                          std::optional<QString> error);
    void armTimer(const QString& runID, const WorkflowMachine::State& state, const Automation& automation);
    void rearmTimer(const QString& runID, const Automation& automation);
    void cancelTimer(const QString& runID);

    [[nodiscard]] static QCoro::Task<> timerTask(std::weak_ptr<Life> life, WorkflowMachineRunner* runner,
                                                 std::shared_ptr<const automationkit::AutomationClock> clock,
                                                 double seconds, async::CancellationToken token, QString runID,
                                                 Automation automation, quint64 visit);

    std::shared_ptr<automationkit::AutomationJobDispatching> m_dispatcher;
    std::shared_ptr<const automationkit::AutomationClock> m_clock;
    std::shared_ptr<WorkflowMachineHosting> m_host;
    MachineProvider m_machineProvider;
    std::map<QString, LiveRun> m_runs;
    QHash<WorkerID, QString> m_workerToRun;
    std::map<QString, Timer> m_timers;
    quint64 m_nextVisit = 0;
    // Suspended operations and timer tasks hold it weakly and stop once it is gone.
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace quillmar::workflow
