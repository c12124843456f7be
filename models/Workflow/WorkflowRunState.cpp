/*
 * Builds a run's state by folding journal entries over a starting value. Each step works on a copy
 * and asks the machine for an edge, using the facts recorded in the entry and the entry count of
 * the current state. Entries must be applied in journal order, since position and counts carry
 * over from one to the next.
 */
#include "models/Workflow/WorkflowRunState.h"

namespace quillmar {

void WorkflowJournalEntry::encode(JsonObjectWriter& out) const
{
    out.write(u"event", event);
    out.write(u"at", at);
    out.write(u"facts", facts);
}

WorkflowJournalEntry WorkflowJournalEntry::decode(const JsonObjectReader& in)
{
    WorkflowJournalEntry entry;
    entry.event = in.tolerant<WorkflowEvent>(u"event", WorkflowEvent::stepError);
    entry.at = in.tolerant<Date>(u"at", Date::fromUnixSeconds(0));
    entry.facts = in.tolerant<WorkflowRunFacts>(u"facts", WorkflowRunFacts{});
    return entry;
}

WorkflowRunState WorkflowRunState::start(const WorkflowMachine& machine)
{
    WorkflowRunState state;
    state.value = machine.initial;
    const auto initial = machine.states.constFind(machine.initial);
    if (initial == machine.states.constEnd()) {
        state.isFinal = true;
        state.outcome = WorkflowOutcome::cancelled;
        return state;
    }
    state.entryCount.insert(machine.initial, 1);
    state.visited.append(machine.initial);
    if (initial->isFinal) {
        state.isFinal = true;
        state.outcome = initial->outcome.value_or(WorkflowOutcome::done);
    }
    return state;
}

qint64 WorkflowRunState::attempts() const
{
    return entryCount.value(value, 0);
}

WorkflowRunState WorkflowRunState::applying(const WorkflowJournalEntry& entry, const WorkflowMachine& machine) const
{
    if (isFinal)
        return *this;
    WorkflowRunState next = *this;
    // The count belongs to the state being left, not to the target. On the first stay it is 1, so
    // a limit of "below 2" still holds; after one re-entry it is 2 and no longer does.
    const auto transition = machine.nextTransition(value, entry.event, entry.facts, attempts());
    if (!transition) {
        next.unhandled.append(entry.event);
        return next;
    }
    // Only a cancel that leads back to the current state ends here, before the counters change.
    // Any other self-edge falls through and counts as a new entry, so a retry raises 1 to 2.
    if (entry.event == WorkflowEvent::runCancelled && transition->target == value) {
        // The machine has no cancel state: the run ends where it stands.
        next.isFinal = true;
        next.outcome = WorkflowOutcome::cancelled;
        return next;
    }
    const QString& target = transition->target;
    next.entryCount[target] += 1;
    next.visited.append(target);
    next.value = target;
    const auto state = machine.states.constFind(target);
    if (state != machine.states.constEnd() && state->isFinal) {
        next.isFinal = true;
        next.outcome = state->outcome.value_or(WorkflowOutcome::done);
    }
    return next;
}

WorkflowRunState WorkflowRunState::replay(const QList<WorkflowJournalEntry>& journal, const WorkflowMachine& machine)
{
    return applyingAll(journal, start(machine), machine);
}

WorkflowRunState WorkflowRunState::applyingAll(const QList<WorkflowJournalEntry>& entries, WorkflowRunState state,
                                               const WorkflowMachine& machine)
{
    for (const WorkflowJournalEntry& entry : entries)
        state = state.applying(entry, machine);
    return state;
}

} // namespace quillmar
