/*
 * Creates a run, rebuilds one from its journal, and produces the facts for new journal entries.
 * Rebuilding starts from a newly created run and then overwrites what the journal knows better.
 */
#include "models/Workflow/WorkflowMachineRun.h"

namespace quillmar {

WorkflowMachineRun WorkflowMachineRun::created(QString runID, QString automationID, WorkflowMachine machine,
                                               AutomationEvent event, Date startedAt)
{
    WorkflowMachineRun run;
    run.runID = std::move(runID);
    run.automationID = std::move(automationID);
    // Hash and start state are both taken from the parameter, so they must come before it is moved
    // into the run.
    run.machineHash = machine.contentHash();
    run.state = WorkflowRunState::start(machine);
    run.machine = std::move(machine);
    run.event = std::move(event);
    run.startedAt = startedAt;
    return run;
}

WorkflowMachineRun WorkflowMachineRun::rebuilt(QString runID, QString automationID, WorkflowMachine machine,
                                               AutomationEvent event, Date startedAt,
                                               QList<WorkflowJournalEntry> journal)
{
    WorkflowMachineRun run = created(std::move(runID), std::move(automationID), std::move(machine), std::move(event),
                                     startedAt);
    // The parameter was moved from above, so the replay reads the run's own copy of the machine.
    run.state = WorkflowRunState::replay(journal, run.machine);
    if (!journal.isEmpty()) {
        // Facts are running totals, so the last entry suffices and nothing is summed.
        const WorkflowRunFacts& last = journal.constLast().facts;
        run.artifactCount = last.artifactCount;
        run.costUSD = last.costUSD;
        run.lastAvailableRuntimes = last.availableRuntimes;
    }
    run.journal = std::move(journal);
    return run;
}

WorkflowRunFacts WorkflowMachineRun::factsAt(Date at) const
{
    return WorkflowRunFacts{artifactCount, costUSD, at.unixSeconds() - startedAt.unixSeconds(), lastAvailableRuntimes};
}

} // namespace quillmar
