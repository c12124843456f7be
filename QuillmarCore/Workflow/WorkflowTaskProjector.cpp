/*
 * Mirrors each machine run as a tree of work tasks and passes a person's status change on such a
 * task back to the runner. `observe` takes the engine's signals: `project` creates the tasks on
 * first need, WorkflowTaskProjection works out their statuses, and `settle` flushes them before
 * the callback is told. `answer` only delivers an event and changes no task itself. A run is held
 * in `m_runs` from its first projection until it finishes or is abandoned, and only a held run can
 * be answered.
 */
#include "QuillmarCore/Workflow/WorkflowTaskProjector.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workflow/WorkflowMachineRunner.h"

#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"
#include "models/Sessions/WorkTaskTree.h"

#include <algorithm>
#include <exception>

namespace quillmar::workflow {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcProjector, QUILLMAR_LOG_CORE, "workflow")

constexpr QStringView kRunIDKey = u"machineRunID";
// Both keys must match the ones `taskMetadata` writes, or stored tasks are no longer recognised as
// projections.
constexpr QStringView kStateKey = u"machineState";

QString signalName(const WorkflowMachineSignal& signal)
{
    // The numbers follow the order of the alternatives in the signal's variant; reordering those
    // would put wrong names in the log.
    switch (signal.value.index()) {
    case 0:
        return QStringLiteral("entered");
    case 1:
        return QStringLiteral("needs-human");
    case 2:
        return QStringLiteral("finished");
    default:
        return QStringLiteral("abandoned");
    }
}

} // namespace

WorkflowTaskProjector::WorkflowTaskProjector(std::shared_ptr<sessions::SessionManager> sessions, DeviceID owner,
                                             MachineProvider machineProvider, Now now)
    : m_sessions(std::move(sessions)),
      m_owner(std::move(owner)),
      m_machineProvider(std::move(machineProvider)),
      m_now(std::move(now))
{
}

WorkflowTaskProjector::~WorkflowTaskProjector() = default;

void WorkflowTaskProjector::setRunner(std::shared_ptr<WorkflowMachineRunner> runner)
{
    // While no runner is set, `answer` refuses every change to a projected task.
    m_runner = std::move(runner);
}

void WorkflowTaskProjector::setOnProjected(std::optional<OnProjected> onProjected)
{
    m_onProjected = std::move(onProjected);
}

QStringList WorkflowTaskProjector::liveRunIDs() const
{
    QStringList ids = m_runs.keys();
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool WorkflowTaskProjector::isOwnProjection(const WorkTask& task)
{
    if (!task.isMachineDriven() || task.createdBy != kMachineCreator)
        return false;
    const QString runID = *task.metadataValue(kRunIDKey.toString());
    // Creator and metadata alone do not decide: the id must be the one derived from that run and
    // state, so a task carrying the same metadata under another id is not a projection. Without a
    // state key, the id compared is that of the run's own task.
    return task.id == WorkflowTaskProjection::taskID(runID, task.metadataValue(kStateKey.toString()));
}

// -- Signals

QCoro::Task<> WorkflowTaskProjector::observe(WorkflowMachineSignal signal)
{
    // Kept alive while the signal is handled, whatever the engine does with its weak hold.
    const std::shared_ptr<WorkflowTaskProjector> self = shared_from_this();
    // Copied up front, because the branches move parts out of the signal and the catch block still
    // needs the id.
    const QString runID = signal.runID();
    try {
        if (auto* entered = std::get_if<WorkflowMachineSignal::Entered>(&signal.value)) {
            co_await applyJournal(runID, std::move(entered->automation), std::move(entered->journal),
                                  WorkflowRunPhase::live());
        } else if (auto* finished = std::get_if<WorkflowMachineSignal::Finished>(&signal.value)) {
            co_await applyJournal(runID, std::move(finished->automation), std::move(finished->journal),
                                  WorkflowRunPhase::finished(finished->outcome, finished->error));
            // Removal has to follow `applyJournal`, which looks the run up and, for a run first
            // seen at its end, adds it.
            m_runs.remove(runID);
            m_unsaved.remove(runID);
        } else if (auto* human = std::get_if<WorkflowMachineSignal::NeedsHuman>(&signal.value)) {
            co_await applyPrompt(runID, human->stateID, std::move(human->prompt));
        } else if (auto* abandoned = std::get_if<WorkflowMachineSignal::Abandoned>(&signal.value)) {
            co_await abandon(runID, abandoned->reason);
        }
    } catch (...) {
        // The engine's run goes on whatever happens here.
        qCWarning(lcProjector).noquote() << u"projector: the " + signalName(signal) + u" signal of run " + runID
                + u" was not mirrored: " + describeFailure(std::current_exception());
    }
}

QCoro::Task<> WorkflowTaskProjector::applyJournal(QString runID, Automation automation,
                                                  QList<WorkflowJournalEntry> journal, WorkflowRunPhase phase)
{
    // This is a copy of the held entry, so it stays valid whatever happens to `m_runs`. Without a
    // machine or a session there is nothing to write to, and the signal is passed over.
    const std::optional<LiveRun> live = project(runID, automation);
    if (!live)
        co_return;
    // The plan is worked out from the whole journal each time, so a signal that was not mirrored
    // is made up for by the next one that carries a journal.
    const WorkflowTaskPlan plan = WorkflowTaskProjection::plan(live->machine, journal, phase);
    for (const WorkflowTaskPlan::Node& node : plan.nodes)
        m_sessions->setTaskStatus(WorkflowTaskProjection::taskID(runID, node.stateID), node.status, std::nullopt,
                                  m_now());
    m_sessions->setTaskStatus(live->taskID, plan.runStatus, std::nullopt, m_now());
    // Flushing comes first, so the callback runs after the attempt to store; it runs even when
    // some changes stayed unsaved.
    co_await settle(runID);
    co_await projected();
}

QCoro::Task<> WorkflowTaskProjector::applyPrompt(QString runID, QString stateID, std::optional<QString> prompt)
{
    if (!prompt || prompt->isEmpty() || !m_runs.contains(runID))
        co_return;
    const QString trimmed = prompt->trimmed();
    // An empty prompt has already returned and leaves the intent alone, but one made only of
    // whitespace gets here and clears it.
    const std::optional<QString> intent = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    m_sessions->updateTask(WorkflowTaskProjection::taskID(runID, stateID), m_now(),
                           [&intent](WorkTask& task) { task.intent = intent; });
    co_await settle(runID);
    co_await projected();
}

std::optional<WorkTaskID> WorkflowTaskProjector::anchorFor(const WorkSessionID& sessionID) const
{
    const WorkTaskTree tree(m_sessions->allTasks());
    // Another run's task is no anchor: its end would close this run's tree with it.
    for (const WorkTask& root : tree.roots(sessionID)) {
        if (!isOwnProjection(root))
            return root.id;
    }
    // With no anchor the run's task is created without a parent.
    return std::nullopt;
}

std::optional<WorkflowTaskProjector::LiveRun> WorkflowTaskProjector::project(const QString& runID,
                                                                             const Automation& automation)
{
    // A held run keeps the machine it was first projected with, even if the provider would now
    // give a changed one. This keeps its task ids and plan in line with the states it started
    // from.
    if (const auto held = m_runs.constFind(runID); held != m_runs.cend())
        return *held;
    const std::optional<QString>& machineID = automation.action.machineID;
    if (!machineID || !m_machineProvider)
        return std::nullopt;
    const std::optional<WorkflowMachine> machine = m_machineProvider(*machineID);
    if (!machine)
        return std::nullopt;
    const QString& solutionID = automation.action.solutionID;
    const std::optional<WorkSession> session =
        m_sessions->adHocSession(solutionID.isEmpty() ? std::nullopt : std::optional(solutionID), m_owner,
                                 automation.name, std::nullopt, m_now());
    if (!session)
        return std::nullopt;

    // The session manager refuses a task whose id is taken, so projecting a run again (after a
    // restart, or twice at once) creates, re-links and overwrites nothing.
    const WorkTaskID runTaskID = WorkflowTaskProjection::taskID(runID, std::nullopt);
    const QString creator = kMachineCreator.toString();
    // The run's task comes first, since the state tasks below name it as their parent.
    m_sessions->createTask(runTaskID, session->id, anchorFor(session->id), automation.name, machine->name, {},
                           std::nullopt, WorkTaskStatus::running, std::nullopt, creator,
                           WorkflowTaskProjection::taskMetadata(runID, machine->id, std::nullopt), m_now());
    // An empty journal puts the run at its start: that state shows as running if it has a job, and
    // the others as queued. `applyJournal` then writes the real statuses over these, which also
    // covers a run first seen when it is already finished.
    const WorkflowTaskPlan initial = WorkflowTaskProjection::plan(*machine, {}, WorkflowRunPhase::live());
    for (const WorkflowTaskPlan::Node& node : initial.nodes) {
        m_sessions->createTask(WorkflowTaskProjection::taskID(runID, node.stateID), session->id, runTaskID, node.name,
                               std::nullopt, {}, node.executor, node.status, std::nullopt, creator,
                               WorkflowTaskProjection::taskMetadata(runID, machine->id, node.stateID), m_now());
    }
    LiveRun live{automation, *machine, session->id, runTaskID};
    // Nothing suspends between the lookup at the top and this insert, so signals handled on one
    // thread cannot interleave here.
    m_runs.insert(runID, live);
    return live;
}

QCoro::Task<> WorkflowTaskProjector::abandon(QString runID, QString reason)
{
    // Dropped before the first suspension, so `answer` refuses the run from here on.
    m_runs.remove(runID);
    const WorkTaskID runTaskID = WorkflowTaskProjection::taskID(runID, std::nullopt);
    QList<WorkTask> tasks;
    // The tasks are looked for among the stored ones and not through `m_runs`, so a run that was
    // never held since the launch can be closed too.
    for (const WorkTask& task : m_sessions->allTasks()) {
        if (task.metadataValue(kRunIDKey.toString()) == runID && isOwnProjection(task))
            tasks << task;
    }
    if (tasks.isEmpty()) {
        m_unsaved.remove(runID);
        co_return;
    }
    for (const WorkTask& task : std::as_const(tasks)) {
        // States that already ended keep their status. Tasks that were done, running and queued
        // become done, cancelled and cancelled, while the run's own task fails with the reason.
        if (task.id != runTaskID && !isTerminal(task.status))
            m_sessions->setTaskStatus(task.id, WorkTaskStatus::cancelled, std::nullopt, m_now());
    }
    m_sessions->setTaskStatus(runTaskID, WorkTaskStatus::failed, reason, m_now());
    co_await settle(runID);
    // `settle` may just have marked the run as unsaved, and an abandoned run has no next signal to
    // clear the mark.
    m_unsaved.remove(runID);
    co_await projected();
}

QCoro::Task<> WorkflowTaskProjector::settle(QString runID)
{
    const qsizetype unsaved = co_await m_sessions->flushPending();
    if (unsaved == 0) {
        m_unsaved.remove(runID);
        co_return;
    }
    // One warning is logged per run until a flush succeeds. Unsaved counts of 3, 3, 0 and 2 in
    // turn warn on the first and the last.
    if (m_unsaved.contains(runID))
        co_return;
    m_unsaved.insert(runID);
    qCWarning(lcProjector).noquote() << u"projector: the tasks of run " + runID + u" are not all stored ("
            + QString::number(unsaved) + u" unsaved changes); they are written again with the run's next signal";
}

QCoro::Task<> WorkflowTaskProjector::projected()
{
    if (!m_onProjected)
        co_return;
    // A copy: the callback may replace itself.
    const OnProjected onProjected = *m_onProjected;
    co_await onProjected();
}

// -- Answers

QCoro::Task<sessioncommands::WorkflowTaskAnswer> WorkflowTaskProjector::answer(WorkTaskID taskID,
                                                                              WorkTaskStatus status)
{
    using Answer = sessioncommands::WorkflowTaskAnswer;
    const std::shared_ptr<WorkflowTaskProjector> self = shared_from_this();
    const std::optional<WorkTask> task = m_sessions->task(taskID);
    if (!task || !isOwnProjection(*task))
        co_return Answer::notProjected();
    const QString runID = *task->metadataValue(kRunIDKey.toString());
    const auto held = m_runs.constFind(runID);
    // A task can outlive its run's entry here, for instance once the run has finished, so a
    // projected task is not proof of a live run.
    if (held == m_runs.cend() || !m_runner)
        co_return Answer::refused(kNotLiveSentence.toString());
    // Copied because delivering the event can bring a finished signal that removes the entry while
    // this operation is suspended.
    const LiveRun live = *held;
    const std::optional<QString> stateID = task->metadataValue(kStateKey.toString());
    // A task with a state key is judged by that state in the held machine, one without by the rule
    // for whole runs. Setting done on a waiting state with a resolved edge gives an answer; on a
    // job state it gives none and is refused.
    const std::optional<WorkflowRunAnswer> runAnswer =
        stateID ? WorkflowTaskProjection::nodeAnswer(live.machine, *stateID, status)
                : WorkflowTaskProjection::runAnswer(status);
    if (!runAnswer)
        co_return Answer::refused(u'\'' + task->name + kViewSentenceTail);
    // The tasks move when the runner's next signal arrives.
    const std::shared_ptr<WorkflowMachineRunner> runner = m_runner;
    // The local pointer keeps the runner alive across this suspension even if `setRunner` replaces
    // it meanwhile.
    co_await runner->deliver(WorkflowTaskProjection::event(*runAnswer), runID, live.automation);
    // Answered means the event was handed over, not that the run moved: the runner ignores events
    // for a run it does not hold.
    co_return Answer::answered();
}

} // namespace quillmar::workflow
