/*
 * Works out task statuses from a machine and a run's journal, and turns a person's status change
 * on a task back into an event for the run. `plan` replays the journal from the machine's start,
 * marking each state as the run leaves it, then lets the phase settle the current state and those
 * never left. `nodeAnswer` and `runAnswer` go the other way, and `event` maps their answer to what
 * the runner is handed. Nothing is kept between calls, so equal inputs give equal plans.
 */
#include "QuillmarCore/Workflow/WorkflowTaskProjection.h"

#include "models/Coding/Uuid.h"

#include <QStringList>

namespace quillmar::workflow {

namespace {

bool isTrimmedSpace(QChar c)
{
    // Tabs and Unicode space separators count, the no-break space among them; line breaks do not.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// How a handled event leaves the state it moves the run out of.
WorkTaskStatus leavingStatus(WorkflowEvent event)
{
    switch (event) {
    case WorkflowEvent::stepDone:
    case WorkflowEvent::approvalApproved:
    case WorkflowEvent::humanResolved:
        return WorkTaskStatus::done;
    case WorkflowEvent::stepError:
    // A timer that moves the run on marks the state it left as failed, even if the run later ends
    // well.
    case WorkflowEvent::timerFired:
    case WorkflowEvent::runtimeUnavailable:
        return WorkTaskStatus::failed;
    case WorkflowEvent::approvalDeclined:
    case WorkflowEvent::approvalExpired:
    case WorkflowEvent::humanCancelled:
    case WorkflowEvent::runCancelled:
        return WorkTaskStatus::cancelled;
    }
    return WorkTaskStatus::failed;
}

WorkTaskStatus finalStatus(const WorkflowMachine::State& state)
{
    return state.outcome == WorkflowOutcome::cancelled ? WorkTaskStatus::cancelled : WorkTaskStatus::done;
}

bool hasJob(const WorkflowMachine::State& state)
{
    // An invoke without an executor counts as no job, so such a state shows as waiting, not
    // running.
    return state.invoke && state.invoke->executor;
}

WorkTaskStatus phaseStatus(const WorkflowRunPhase& phase)
{
    // The error is asked first: a run finished as cancelled with an error text reads as failed. A
    // live phase has neither and would come out as done, so `plan` calls this for finished phases
    // only.
    if (phase.error())
        return WorkTaskStatus::failed;
    return phase.outcome() == WorkflowOutcome::cancelled ? WorkTaskStatus::cancelled : WorkTaskStatus::done;
}

bool hasEdges(const WorkflowMachine::State& state, WorkflowEvent event)
{
    // An event listed with an empty edge list counts as having no edge.
    const auto edges = state.on.constFind(rawValue(event));
    return edges != state.on.constEnd() && !edges->isEmpty();
}

} // namespace

namespace WorkflowTaskProjection {

WorkTaskID taskID(const QString& runID, const std::optional<QString>& stateID)
{
    return WorkTaskID(nameBasedUuid(kTaskNamespace, {runID, stateID.value_or(QString())}, NameBasedUuidBits::version4));
}

QString stateName(const QString& stateID)
{
    QString name = stateID;
    // Separators become spaces before trimming, so those at the ends go too: "_draft-review_"
    // gives "Draft review". Doubled ones inside stay as two spaces.
    name.replace(u'_', u' ').replace(u'-', u' ');
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isTrimmedSpace(name[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(name[end - 1]))
        --end;
    // Besides keeping "__" as its own name, this guards the read of `name[0]` below.
    if (begin == end)
        return stateID;
    name = name.mid(begin, end - begin);
    // A first character outside the basic plane takes two code units; uppercasing only one of them
    // would split the pair.
    const qsizetype firstLength = name[0].isHighSurrogate() && name.size() > 1 && name[1].isLowSurrogate() ? 2 : 1;
    return name.left(firstLength).toUpper() + name.mid(firstLength);
}

bool isApprovalState(const std::optional<WorkflowMachine::State>& state)
{
    if (!state)
        return false;
    for (auto it = state->on.constBegin(); it != state->on.constEnd(); ++it) {
        const std::optional<WorkflowEvent> event = enumFromRawValue<WorkflowEvent>(it.key());
        if (event && quillmar::isApproval(*event))
            return true;
    }
    return false;
}

WorkflowTaskPlan plan(const WorkflowMachine& machine, const QList<WorkflowJournalEntry>& journal,
                      const WorkflowRunPhase& phase)
{
    WorkflowRunState run = WorkflowRunState::start(machine);
    QMap<QString, WorkTaskStatus> statuses;
    for (const WorkflowJournalEntry& entry : journal) {
        WorkflowRunState next = run.applying(entry, machine);
        // An entry that lengthens `unhandled` did not move the run. It is skipped without taking
        // `next`, so it marks no state.
        if (next.unhandled.size() != run.unhandled.size())
            continue;
        // A later visit overwrites an earlier one: a state left by a step error, entered again and
        // left by step done ends as done.
        statuses.insert(run.value, leavingStatus(entry.event));
        run = std::move(next);
    }

    const auto found = machine.states.constFind(run.value);
    // Null when the machine has no such state; a live run then shows as waiting.
    const WorkflowMachine::State* current = found == machine.states.constEnd() ? nullptr : &*found;

    WorkTaskStatus currentStatus = WorkTaskStatus::waiting;
    WorkTaskStatus fallback = WorkTaskStatus::queued;
    WorkTaskStatus runStatus = WorkTaskStatus::waiting;
    if (phase.isLive()) {
        if (current && current->isFinal)
            currentStatus = finalStatus(*current);
        else if (current && hasJob(*current))
            currentStatus = WorkTaskStatus::running;
        runStatus = current && hasJob(*current) ? WorkTaskStatus::running : WorkTaskStatus::waiting;
    } else {
        // A run can end in a state that is not final, which then takes the run's own status. With
        // states a, b and c, a run cancelled in b after a was done gives done, cancelled,
        // cancelled.
        currentStatus = current && current->isFinal ? finalStatus(*current) : phaseStatus(phase);
        fallback = WorkTaskStatus::cancelled;
        runStatus = phaseStatus(phase);
    }
    // Written after the replay, so a state the run has come back to shows its present status
    // instead of how it was left before.
    statuses.insert(run.value, currentStatus);

    WorkflowTaskPlan out;
    out.runStatus = runStatus;
    for (const QString& stateID : machine.stateOrder()) {
        const WorkflowMachine::State& state = machine.states[stateID];
        WorkflowTaskPlan::Node node;
        node.stateID = stateID;
        node.name = stateName(stateID);
        node.executor = state.invoke ? state.invoke->executor : std::nullopt;
        node.status = statuses.value(stateID, fallback);
        node.isApproval = isApprovalState(state);
        out.nodes.append(std::move(node));
    }
    return out;
}

QMap<QString, QString> taskMetadata(const QString& runID, const QString& machineID,
                                    const std::optional<QString>& stateID)
{
    QMap<QString, QString> metadata{{QStringLiteral("machineRunID"), runID}, {QStringLiteral("machineID"), machineID}};
    if (stateID)
        metadata.insert(QStringLiteral("machineState"), *stateID);
    return metadata;
}

std::optional<WorkflowRunAnswer> nodeAnswer(const WorkflowMachine& machine, const QString& stateID,
                                            WorkTaskStatus status)
{
    const auto found = machine.states.constFind(stateID);
    if (found == machine.states.constEnd())
        return std::nullopt;
    const WorkflowMachine::State& state = *found;
    if (state.isFinal || hasJob(state) || isApprovalState(state))
        return std::nullopt;
    switch (status) {
    case WorkTaskStatus::done:
        if (hasEdges(state, WorkflowEvent::humanResolved))
            return WorkflowRunAnswer::humanResolved;
        return std::nullopt;
    case WorkTaskStatus::failed:
    case WorkTaskStatus::cancelled:
        // Failed and cancelled both mean the person gave up. A state with an edge for resolved
        // only gives no answer to either.
        if (hasEdges(state, WorkflowEvent::humanCancelled))
            return WorkflowRunAnswer::humanCancelled;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<WorkflowRunAnswer> runAnswer(WorkTaskStatus status)
{
    if (status == WorkTaskStatus::cancelled)
        return WorkflowRunAnswer::cancelRun;
    return std::nullopt;
}

WorkflowEvent event(WorkflowRunAnswer answer)
{
    switch (answer) {
    case WorkflowRunAnswer::humanResolved:
        return WorkflowEvent::humanResolved;
    case WorkflowRunAnswer::humanCancelled:
        return WorkflowEvent::humanCancelled;
    case WorkflowRunAnswer::cancelRun:
        return WorkflowEvent::runCancelled;
    }
    return WorkflowEvent::runCancelled;
}

} // namespace WorkflowTaskProjection

} // namespace quillmar::workflow
