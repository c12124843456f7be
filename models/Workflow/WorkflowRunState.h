#pragma once
// Where a workflow run stands, and the pure rules that move it: the start of a run, one
// journal entry at a time (the step rule), and the replay of a whole journal. The run state
// itself is never stored; it is rebuilt from the journal, whose entries keep the facts that
// held when they were applied, so the same machine and journal always give the same state.
//
// Pure values and functions; any thread may use them.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Workflow/WorkflowEvent.h"
#include "models/Workflow/WorkflowGuard.h"
#include "models/Workflow/WorkflowMachine.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// One event of a run's journal, with the moment and the facts it was applied with.
struct WorkflowJournalEntry {
    WorkflowEvent event = WorkflowEvent::stepError;
    Date at;
    WorkflowRunFacts facts;

    // {"event": raw text, "at": date in the coder's date form, "facts": {…}}.
    void encode(JsonObjectWriter& out) const;
    // Fails only when the value is not an object. Inside it an unreadable or unknown event
    // reads as "step.error", an unreadable date as the start of 1970, unreadable facts as
    // zeros and no runtimes.
    static WorkflowJournalEntry decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkflowJournalEntry, event, at, facts)
};

struct WorkflowRunState {
    // The id of the current state.
    QString value;
    // How often each state has been entered, the first entry of the initial state included.
    QMap<QString, qint64> entryCount;
    // Every state entered, in order, repeats included.
    QStringList visited;
    // The run has ended; no event changes it any more.
    bool isFinal = false;
    // How the run ended; set together with `isFinal`.
    std::optional<WorkflowOutcome> outcome;
    // Events for which no edge was found, in arrival order.
    QList<WorkflowEvent> unhandled;

    // The state at the start of a run. A machine whose initial state does not exist starts
    // ended, as cancelled.
    [[nodiscard]] static WorkflowRunState start(const WorkflowMachine& machine);

    // The entry count of the current state: the attempt number of the step under way.
    [[nodiscard]] qint64 attempts() const;

    // The step rule: the run state after one journal entry. An ended run is returned
    // unchanged; an event without an edge is recorded in `unhandled`.
    [[nodiscard]] WorkflowRunState applying(const WorkflowJournalEntry& entry, const WorkflowMachine& machine) const;

    // `start`, then `applying` for each entry in order.
    [[nodiscard]] static WorkflowRunState replay(const QList<WorkflowJournalEntry>& journal,
                                                 const WorkflowMachine& machine);
    // The same fold from a given run state.
    [[nodiscard]] static WorkflowRunState applyingAll(const QList<WorkflowJournalEntry>& entries,
                                                      WorkflowRunState state, const WorkflowMachine& machine);

    QUILLMAR_RECORD_FIELDS(WorkflowRunState, value, entryCount, visited, isFinal, outcome, unhandled)
};

} // namespace quillmar
