#pragma once
// The live state of one workflow machine run, kept in memory by the runner alone; others read
// copies. The first six members are fixed when the run is created; the rest change as it runs.
// No JSON form: the engine persists a run in its own record, which keeps the journal, and
// rebuilds this value from it after a restart.

#include "models/Automation/AutomationEvent.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workflow/WorkflowMachine.h"
#include "models/Workflow/WorkflowRunState.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quillmar {

struct WorkflowMachineRun {
    QString runID;
    QString automationID;
    // The definition as the provider gave it at start or resume; a later catalog change does
    // not alter a live run.
    WorkflowMachine machine;
    // `machine.contentHash()`.
    QString machineHash;
    // Every prompt of the run is rendered against it, every job step dispatched with it.
    AutomationEvent event;
    // The journal facts' elapsed time counts from here.
    Date startedAt;
    QList<WorkflowJournalEntry> journal;
    WorkflowRunState state;
    // The worker of the dispatched job step whose end the run waits for.
    std::optional<WorkerID> pendingWorker;
    qint64 artifactCount = 0;
    double costUSD = 0;
    // A subset of "container", "mac", "cloud" and "existingWorker": what was available at the
    // last job dispatch.
    QSet<QString> lastAvailableRuntimes;

    // A new run: empty journal, the machine's start state, nothing pending or accumulated.
    [[nodiscard]] static WorkflowMachineRun created(QString runID, QString automationID, WorkflowMachine machine,
                                                    AutomationEvent event, Date startedAt);
    // A persisted run rebuilt: its journal, the state replayed from it, no pending worker, and
    // the accumulated counts taken from the facts of the last journal entry.
    [[nodiscard]] static WorkflowMachineRun rebuilt(QString runID, QString automationID, WorkflowMachine machine,
                                                    AutomationEvent event, Date startedAt,
                                                    QList<WorkflowJournalEntry> journal);

    // The facts a journal entry made at `at` carries: what the run has accumulated and the
    // seconds since it started.
    [[nodiscard]] WorkflowRunFacts factsAt(Date at) const;

    QUILLMAR_RECORD_FIELDS(WorkflowMachineRun, runID, automationID, machine, machineHash, event, startedAt, journal,
                           state, pendingWorker, artifactCount, costUSD, lastAvailableRuntimes)
};

} // namespace quillmar
