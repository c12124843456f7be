#pragma once
// A machine run seen as work tasks: one task for the run and one per machine state, each with
// a status computed purely from the machine and the run's journal, the ids and metadata that
// mark such tasks, and what a person's status change on one of them asks of the run.
//
// Pure values and functions; any thread may use them.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Jobs/JobExecutor.h"
#include "models/Sessions/WorkTaskStatus.h"
#include "models/Workflow/WorkflowMachine.h"
#include "models/Workflow/WorkflowRunState.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::workflow {

// Whether a run is still going or how it ended (an error text marks a failure).
class WorkflowRunPhase {
public:
    [[nodiscard]] static WorkflowRunPhase live() { return WorkflowRunPhase(); }
    [[nodiscard]] static WorkflowRunPhase finished(WorkflowOutcome outcome, std::optional<QString> error = std::nullopt)
    {
        WorkflowRunPhase phase;
        phase.m_finished = Finished{outcome, std::move(error)};
        return phase;
    }

    [[nodiscard]] bool isLive() const { return !m_finished; }
    // Only a finished phase has them.
    [[nodiscard]] std::optional<WorkflowOutcome> outcome() const
    {
        return m_finished ? std::optional(m_finished->outcome) : std::nullopt;
    }
    [[nodiscard]] std::optional<QString> error() const { return m_finished ? m_finished->error : std::nullopt; }

    friend bool operator==(const WorkflowRunPhase&, const WorkflowRunPhase&) = default;

private:
    struct Finished {
        WorkflowOutcome outcome = WorkflowOutcome::done;
        std::optional<QString> error;
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    WorkflowRunPhase() = default;
    std::optional<Finished> m_finished;
};

struct WorkflowTaskPlan {
    struct Node {
        QString stateID;
        QString name;
        // Of the state's invoke; absent without one or for a state the machine lacks.
        std::optional<JobExecutor> executor;
        WorkTaskStatus status = WorkTaskStatus::queued;
        bool isApproval = false;

        QUILLMAR_RECORD_FIELDS(Node, stateID, name, executor, status, isApproval)
    };

    // The status of the task that stands for the whole run.
    WorkTaskStatus runStatus = WorkTaskStatus::waiting;
    // One per state, in the machine's state order.
    QList<Node> nodes;

    QUILLMAR_RECORD_FIELDS(WorkflowTaskPlan, runStatus, nodes)
};

// What a person can do to a run through its tasks; each stands for the event delivered.
QUILLMAR_ENUM(WorkflowRunAnswer, humanResolved, humanCancelled, cancelRun)

namespace WorkflowTaskProjection {

inline constexpr QStringView kTaskNamespace = u"quillmar.workflow.machine.task";

// The same run and state give the same id everywhere; no state and the empty state id give
// the id of the run's own task.
[[nodiscard]] WorkTaskID taskID(const QString& runID, const std::optional<QString>& stateID);
// "needs_human" → "Needs human"; an id with nothing left after trimming is its own name.
[[nodiscard]] QString stateName(const QString& stateID);
// The state has an edge for an approval event; false for an absent state.
[[nodiscard]] bool isApprovalState(const std::optional<WorkflowMachine::State>& state);
// Replays the journal with the pure step rule and gives each state the status of the event
// that last left it; the current state and the states never left follow the phase.
[[nodiscard]] WorkflowTaskPlan plan(const WorkflowMachine& machine, const QList<WorkflowJournalEntry>& journal,
                                    const WorkflowRunPhase& phase);
// "machineRunID" and "machineID", and "machineState" when a state is given.
[[nodiscard]] QMap<QString, QString> taskMetadata(const QString& runID, const QString& machineID,
                                                  const std::optional<QString>& stateID);
// Only a state that waits for a person (no job, not final, not an approval) can be answered
// through its task, and only with an event it has an edge for.
[[nodiscard]] std::optional<WorkflowRunAnswer> nodeAnswer(const WorkflowMachine& machine, const QString& stateID,
                                                          WorkTaskStatus status);
// Only `cancelled` cancels a run.
[[nodiscard]] std::optional<WorkflowRunAnswer> runAnswer(WorkTaskStatus status);
// The event an answer delivers.
[[nodiscard]] WorkflowEvent event(WorkflowRunAnswer answer);

} // namespace WorkflowTaskProjection

} // namespace quillmar::workflow
