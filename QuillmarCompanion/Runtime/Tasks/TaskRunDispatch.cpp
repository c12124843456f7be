/*
 * Takes a task from a run request to a worker's turn, and drives the schedule loop that makes such
 * requests when tasks fall due. A run picks a worker of the case, builds the prompt, checks the
 * contract's inputs and hands the prompt over, recording each stage on the session manager. Runs
 * suspend at many points, so the manager, the worker and the adapter are looked up again after a
 * wait instead of being held from the start. Work owned elsewhere is reached through ports, most
 * of them optional, and an empty one skips its step or takes a fallback. One pass of the loop
 * fires the due tasks one after another, syncs the registry and sleeps until the next wake time.
 */
#include "QuillmarCompanion/Runtime/Tasks/TaskRunDispatch.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Support/Placement.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICommandJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadBriefing.h"
#include "QuillmarCore/Tasks/SquadCapacity.h"
#include "QuillmarCore/Tasks/SquadTaskKey.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"
#include "QuillmarCore/Tasks/TaskRunPrompt.h"

#include "models/Coding/Uuid.h"
#include "models/Runtime/VerifiedRuntimeHost.h"
#include "models/Sessions/WorkSession.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorosignal.h>

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace quillmar::runtime {

namespace {

using tasks::TaskRefusal;

// These three names are compared with a worker's backend text. A worker with no backend, or with
// one that matches none of them, is treated as running on the Mac itself.
const QString kTaskRunSandboxPlace = QStringLiteral("sandbox:local");
const QString kTaskRunDockerPlace = QStringLiteral("docker:local");
const QString kTaskRunCloudPlace = QStringLiteral("remote:cloud");

// Used to refuse a run of a tracker-linked step that is already closed; a task without a tracker
// reference may be run again from these states.
bool taskRunIsFinal(WorkTaskStatus status)
{
    return status == WorkTaskStatus::done || status == WorkTaskStatus::failed || status == WorkTaskStatus::cancelled;
}

QString taskRunUpperID(const QUuid& id)
{
    return uuidText(id).toUpper();
}

} // namespace

TaskRunDispatch::TaskRunDispatch(const Clock& clock) : m_clock(clock) {}

// Asks the port on each call, so code that resumes after a wait gets the manager of that moment,
// or null when there is none.
std::shared_ptr<sessions::SessionManager> TaskRunDispatch::sessions() const
{
    return m_ports.sessions ? m_ports.sessions() : nullptr;
}

// Returns a copy, which stays valid across a suspension even if the fleet's list changes
// meanwhile.
std::optional<Worker> TaskRunDispatch::worker(const WorkerID& id) const
{
    if (!m_ports.fleet)
        return std::nullopt;
    const QList<Worker>& workers = m_ports.fleet->directory().workers();
    const auto found = std::find_if(workers.cbegin(), workers.cend(), [&id](const Worker& w) { return w.id == id; });
    if (found == workers.cend())
        return std::nullopt;
    return *found;
}

bool TaskRunDispatch::isAttached(const WorkerID& worker) const
{
    return m_ports.fleet && m_ports.fleet->adapters().contains(worker);
}

// A catalog that throws while being made is reported as null, so callers have one case to handle
// for no catalog.
std::shared_ptr<ICatalogMirror> TaskRunDispatch::catalog() const
{
    if (!m_ports.catalog)
        return nullptr;
    try {
        return m_ports.catalog();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"task run: no catalog: " + QString::fromUtf8(error.what());
        return nullptr;
    }
}

// --- Where a worker runs

bool TaskRunDispatch::isLiveOrParked(const WorkerID& id) const
{
    // Attached workers can take a prompt now. A parked one is recognised by its container name and
    // must be woken first, which the run does before it sends anything.
    if (isAttached(id))
        return true;
    const std::optional<Worker> found = worker(id);
    return found && m_ports.parkedContainers && m_ports.parkedContainers().contains(found->containerName());
}

// Finds the first worker, in case order, that can be started again on its own host. Returning none
// when the restart port is empty lets the run call that port without testing it again.
std::optional<std::pair<Worker, VerifiedRuntimeHost>> TaskRunDispatch::cutOffOnHost(const QList<WorkerID>& workers) const
{
    if (!m_ports.restartOnHost || !m_ports.hosts)
        return std::nullopt;
    for (const WorkerID& id : workers) {
        const std::optional<Worker> found = worker(id);
        // Listed ended by the start, or still in the error its last turn left: either way
        // nothing of it is attached here.
        if (!found || (found->status != WorkerStatus::offline && found->status != WorkerStatus::error)
            || found->isFinished() || found->isAdopted() || isAttached(id))
            continue;
        const std::optional<QString> backend = found->backend();
        const QString host = found->metadata ? found->metadata->value(QStringLiteral("runtimeHost")).trimmed() : QString();
        // The host must be named in the worker's metadata and still be registered; a worker whose
        // host is gone is passed over and the search goes on.
        if (!backend || !backend->startsWith(u"remote") || host.isEmpty())
            continue;
        if (std::optional<VerifiedRuntimeHost> registered = m_ports.hosts->host(host))
            return std::pair{*found, std::move(*registered)};
    }
    return std::nullopt;
}

// Tells whether a worker satisfies the place a task asks for. The two kinds that name no
// particular place accept any worker, even one not in the directory, so they are answered before
// the lookup.
bool TaskRunDispatch::workerMatchesRuntime(const RuntimePreference& preference, const WorkerID& id) const
{
    using Kind = RuntimePreference::Kind;
    if (preference.kind() == Kind::automatic || preference.kind() == Kind::existingWorker)
        return true;
    const std::optional<Worker> found = worker(id);
    if (!found)
        return false;
    const std::optional<QString> backend = found->backend();
    switch (preference.kind()) {
    case Kind::mac:
        // Mac is defined by exclusion: no backend matches, and so does an unknown one, while
        // docker:local does not.
        return !backend || (*backend != kTaskRunSandboxPlace && *backend != kTaskRunDockerPlace &&
                            *backend != kTaskRunCloudPlace);
    case Kind::container:
        // The general container wish accepts either local kind, whereas the docker wish below
        // accepts docker:local alone.
        return backend && (*backend == kTaskRunSandboxPlace || *backend == kTaskRunDockerPlace);
    case Kind::dockerContainer:
        return backend == kTaskRunDockerPlace;
    case Kind::cloud: {
        if (backend != kTaskRunCloudPlace)
            return false;
        const std::optional<QString>& server = preference.serverID();
        // A cloud wish without a server accepts any cloud worker; with a server named, the
        // worker's host ID must be equal to it.
        return !server || server->isEmpty() || found->runtimeHostID() == *server;
    }
    // Both kinds returned before the switch and are listed here to keep it complete.
    case Kind::automatic:
    case Kind::existingWorker:
        break;
    }
    return true;
}

// The reverse of the match above, used to report where a worker really runs. A worker missing from
// the directory is reported as a container, and an absent backend compares unequal to all three
// places and so ends as the Mac.
RuntimePreference TaskRunDispatch::runtimeOfWorker(const WorkerID& id) const
{
    const std::optional<Worker> found = worker(id);
    if (!found)
        return RuntimePreference::container();
    const std::optional<QString> backend = found->backend();
    if (backend == kTaskRunCloudPlace)
        return RuntimePreference::cloud(found->runtimeHostID());
    if (backend == kTaskRunDockerPlace)
        return RuntimePreference::dockerContainer();
    if (backend == kTaskRunSandboxPlace)
        return RuntimePreference::container();
    return RuntimePreference::mac();
}

// --- Contract lookups

QCoro::Task<std::optional<JobContract>> TaskRunDispatch::contractOf(const WorkTask& task)
{
    // The catalog is asked for when the task names a contract and not otherwise. The task is taken
    // by reference, which holds because both callers keep their own copy alive while they wait.
    const std::optional<QString> contractID = task.contractID();
    const std::shared_ptr<ICatalogMirror> mirror = contractID ? catalog() : nullptr;
    if (!mirror)
        co_return std::nullopt;
    co_return co_await mirror->jobContract(*contractID);
}

QCoro::Task<std::optional<Squad>> TaskRunDispatch::contractSquad(WorkTask task)
{
    const std::optional<JobContract> contract = co_await contractOf(task);
    if (!contract)
        co_return std::nullopt;
    co_return contract->squad;
}

// A task without a contract, or whose contract cannot be found, has nothing unmet and so is free
// to run.
QCoro::Task<QList<JobSlotCheck::Unmet>> TaskRunDispatch::unmetContractSlots(WorkTask task)
{
    const std::optional<JobContract> contract = co_await contractOf(task);
    if (!contract)
        co_return QList<JobSlotCheck::Unmet>{};
    const QSet<QString> ready = co_await readyConnectors(*contract);
    co_return JobSlotCheck::unmet(*contract, QStringList(task.attachments.cbegin(), task.attachments.cend()), ready);
}

// Works out which of the contract's connectors have all their variables stored. With A and B
// required and just A stored, the connector is left out and its slot can then be reported as
// unmet.
QCoro::Task<QSet<QString>> TaskRunDispatch::readyConnectors(JobContract contract)
{
    QStringList connectors;
    for (const JobContract::Slot& slot : contract.inputs) {
        if (slot.kind == JobContract::SlotKind::connector && slot.connectorID)
            connectors.append(*slot.connectorID);
    }
    QSet<QString> ready;
    // Leaving here spares the credential store a read when the contract has no connector input.
    if (connectors.isEmpty())
        co_return ready;
    const std::shared_ptr<ICredentialVault> vault = m_ports.vault;
    QSet<QString> stored;
    if (vault)
        stored = co_await vault->storedBYOKNames();
    for (const QString& connector : std::as_const(connectors)) {
        QStringList required;
        if (const std::shared_ptr<ICatalogMirror> mirror = catalog())
            required = co_await mirror->requiredEnvVars(connector);
        // A connector that requires no variables passes, since the test over an empty list is
        // true.
        if (std::all_of(required.cbegin(), required.cend(), [&stored](const QString& name) { return stored.contains(name); }))
            ready.insert(connector);
    }
    co_return ready;
}

// --- The run

QCoro::Task<QString> TaskRunDispatch::squadPrompt(Squad squad, WorkTask task, WorkSessionID session, QString prompt)
{
    // The crew owner measures the host and reads the user's limit; not measured, the squad's
    // own limit and the fallback bound it.
    std::optional<qint64> measured;
    // The measured bound is raised to at least 1, so a measurement of 0 still briefs the lead to
    // run one member at a time.
    if (const std::shared_ptr<ISquads> squads = m_ports.squads)
        measured = (co_await squads->squadCapacity(squad, session, std::nullopt)).bound;
    const int atATime = measured ? static_cast<int>(std::max<qint64>(1, *measured))
                                 : tasks::SquadCapacity::bound(static_cast<int>(squad.memberSeatCount()),
                                                               squad.maxConcurrent, std::nullopt, std::nullopt,
                                                               tasks::SquadCapacity::kFallback)
                                       .value;
    // A blank intent counts as missing, so the lead gets the task's name as its goal instead of an
    // empty line.
    const QString goal = task.intent && !task.intent->trimmed().isEmpty() ? *task.intent : task.name;
    const tasks::SquadBriefing::Brief brief =
        tasks::SquadBriefing::leadBrief(squad, goal, tasks::MemberWorkspaceMode::isolatedWorktree, atATime,
                                        static_cast<int>(tasks::SquadTaskKey::wave(task)));
    // The briefing goes in front and the task's own prompt follows unchanged after the rule.
    co_return brief.text() + u"\n\n---\n\n" + prompt;
}

// Describes where the task really runs and, when that differs from what was asked, why. The cases
// are tried in order: a matching worker or no pinned place, then the missing remote machine, then
// the summary kept from the worker's start, then a general reason.
ExecutionSummary TaskRunDispatch::executionSummary(const WorkTask& task, const WorkerID& worker,
                                                   const std::optional<QString>& remoteReason,
                                                   const WorkSessionID& session)
{
    const RuntimePreference stated = task.runtimePreference();
    ExecutionSummary summary{.runtime = runtimeOfWorker(worker),
                             .statedRuntime = stated,
                             .fallbackReason = std::nullopt,
                             .launchLatency = std::nullopt,
                             .workspaceSource = WorkspaceSource::sessionWorkspace};
    if (!task.hasPinnedRuntime() || workerMatchesRuntime(stated, worker)) {
        // The place asked for was met, so the summary kept for this session's start is dropped and
        // cannot be used to explain a later run.
        if (m_ports.dropBootSummary)
            m_ports.dropBootSummary(session);
        return summary;
    }
    if (remoteReason) {
        summary.fallbackReason = remoteReason;
        return summary;
    }
    if (m_ports.bootSummary) {
        if (std::optional<ExecutionSummary> boot = m_ports.bootSummary(session))
            return *boot;
    }
    // Nothing more exact is known here. A stated label of Xyz gives the reason "xyz wasn't
    // available", and the runtime is given as an existing worker.
    summary.runtime = RuntimePreference::existingWorker();
    summary.fallbackReason = stated.label().toLower() + u" wasn't available";
    return summary;
}

// Runs one task, or records why it could not. The order matters: the worker is chosen first, a
// repeated request is dropped before any state changes, the worker is woken, the inputs are
// checked, and the status moves on just before the hand-off. Some early exits, such as a missing
// task or executor, leave the task as it was.
QCoro::Task<void> TaskRunDispatch::runTask(WorkTaskID taskID, WorkSessionID sessionID, Date now)
{
    std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return;
    // The tracker is synced before the task is read, so the closed-step test below sees the status
    // the sync brought in.
    if (m_ports.syncTrackerIfDue)
        co_await m_ports.syncTrackerIfDue(sessionID, now);
    manager = sessions();
    if (!manager)
        co_return;
    const std::optional<WorkTask> found = manager->task(taskID);
    if (!found)
        co_return;
    // This copy serves the whole run. Changes made to the task during later waits do not show in
    // it.
    const WorkTask task = *found;
    if (task.hasTrackerRef() && taskRunIsFinal(task.status)) {
        qCInfo(lcRuntime).noquote() << u"run refused: the tracker shows this step is already closed";
        co_return;
    }
    // A task with such children is not handed to a worker itself.
    if (manager->hasNonWorkerChildren(task))
        co_return;
    // A deterministic executor needs no worker or prompt, so it leaves for the command jobs before
    // any worker is picked.
    if (task.executor && task.executor->isDeterministic()) {
        if (m_ports.commandJobs)
            co_await m_ports.commandJobs->runCommandJob(task, sessionID, now);
        co_return;
    }
    const RuntimePreference preference = task.runtimePreference();
    // A missing remote machine does not stop the run. The reason is carried along and ends up in
    // the execution summary if another kind of worker takes the task.
    std::optional<QString> remoteReason;
    if (preference.kind() == RuntimePreference::Kind::cloud) {
        const std::shared_ptr<IRuntimeHosts> hosts = m_ports.hosts;
        const bool hostReady =
            hosts && Placement(Placement::Deps{.clock = m_clock, .facts = m_ports.facts, .hosts = hosts, .launch = {}})
                         .preferredRemoteHost(preference.serverID());
        if (!hostReady)
            remoteReason = kNoRemoteMachine;
    }
    if (!task.executor)
        co_return;

    const std::optional<WorkSession> session = manager->session(sessionID);
    const QList<WorkerID> caseWorkers = session ? session->workerIDs : QList<WorkerID>{};
    // The task's own worker of the case first; not live nor parked, it is not preferred.
    std::optional<WorkerID> chosen;
    // The task's own worker wins even when it does not match the asked-for runtime; the summary
    // then records the difference.
    if (task.workerID && caseWorkers.contains(*task.workerID) && isLiveOrParked(*task.workerID))
        chosen = task.workerID;
    // Two passes: first a usable worker in the right place, then any usable one. With a cloud wish
    // and one live Mac worker in the case, the first pass finds nothing and the second takes the
    // Mac worker, with the mismatch noted as a fallback.
    if (!chosen) {
        for (const WorkerID& candidate : caseWorkers) {
            if (isLiveOrParked(candidate) && workerMatchesRuntime(preference, candidate)) {
                chosen = candidate;
                break;
            }
        }
        if (!chosen) {
            for (const WorkerID& candidate : caseWorkers) {
                if (isLiveOrParked(candidate)) {
                    chosen = candidate;
                    break;
                }
            }
        }
    }

    // A task that yields no prompt ends here without a status change or refusal.
    const std::optional<QString> runPrompt = tasks::TaskRunPrompt::prompt(task);
    if (!runPrompt)
        co_return;
    QString prompt = *runPrompt;
    const std::optional<Squad> squad = co_await contractSquad(task);
    if (squad)
        prompt = co_await squadPrompt(*squad, task, sessionID, prompt);

    // Looks the manager up at the moment of refusal, because the callers below have waited since
    // the last lookup.
    const auto refuse = [this](const WorkTaskID& id, const TaskRefusal& refusal, Date at) {
        if (const std::shared_ptr<sessions::SessionManager> held = sessions())
            held->recordRefusal(id, refusal, at);
    };
    // A worker of the case that the last run's stop cut off from its runtime host is started
    // there again, its first prompt the task's, rather than a new worker in its place.
    if (!chosen) {
        if (std::optional<std::pair<Worker, VerifiedRuntimeHost>> cutOff = cutOffOnHost(caseWorkers)) {
            auto [restarted, host] = std::move(*cutOff);
            const WorkerID workerID = restarted.id;
            // Summary and queued status are set before the restart is awaited, so the task shows
            // as under way while the host works.
            if (const std::shared_ptr<sessions::SessionManager> held = sessions()) {
                held->setTaskExecution(taskID, executionSummary(task, workerID, remoteReason, sessionID), now);
                held->setTaskStatus(taskID, WorkTaskStatus::queued, std::nullopt, now);
            }
            // The result is a failure text, and none means the worker started. On failure the task
            // waits with that text as its note, and the run ends without trying a new worker.
            const std::optional<QString> failure =
                co_await m_ports.restartOnHost(std::move(restarted), std::move(host), prompt, taskID);
            if (!failure)
                co_return;
            qCWarning(lcRuntime).noquote() << u"task-run: " + taskRunUpperID(workerID.rawValue())
                                                  + u" was not started on its host again: " + *failure;
            if (const std::shared_ptr<sessions::SessionManager> held = sessions())
                held->setTaskStatus(taskID, WorkTaskStatus::waiting, *failure, now);
            co_return;
        }
    }
    if (!chosen) {
        bool started = false;
        // An empty port leaves the flag false, so it ends in the same refusal as a start that did
        // not succeed.
        if (m_ports.startWorkerForTask)
            started = co_await m_ports.startWorkerForTask(sessionID, taskID, now);
        if (!started)
            refuse(taskID, TaskRefusal::of(TaskRefusal::Kind::noWorkerToRun), now);
        co_return;
    }
    const WorkerID workerID = *chosen;
    // A step already handed to this worker (its turn under way, or its prompt sent and the
    // turn not begun) is not run again: a Retry pressed twice runs the step once. A worker in
    // error has no turn under way, and its step's Retry runs it again.
    if (const std::shared_ptr<sessions::SessionManager> held = sessions()) {
        const std::optional<WorkTask> running = held->runningTaskOfWorker(workerID);
        const std::optional<Worker> current = worker(workerID);
        const bool failed = current && current->status == WorkerStatus::error;
        // Two signs are tested because there is a gap between them: the expected turn covers the
        // time from sending the prompt until the turn begins, and the running task covers the turn
        // itself.
        if (!failed
            && ((running && running->id == taskID)
                || held->expectsTurn(sessions::SessionManager::ExpectedTurn::dispatch(taskID), workerID))) {
            qCInfo(lcRuntime).noquote() << u"task-run: " + taskRunUpperID(taskID.rawValue())
                                                  + u" is already under way on " + taskRunUpperID(workerID.rawValue())
                                                  + u" — not run again";
            co_return;
        }
        // Set after the repeat test, so a second press of Retry does not overwrite the summary of
        // the run under way.
        held->setTaskExecution(taskID, executionSummary(task, workerID, remoteReason, sessionID), now);
    }

    if (m_ports.wakeIfParked)
        co_await m_ports.wakeIfParked(workerID);
    // Waking gives no result, so success is judged by whether the worker now has an adapter.
    if (!isAttached(workerID)) {
        refuse(taskID, TaskRefusal::of(TaskRefusal::Kind::workerDidNotWake), now);
        co_return;
    }
    // Checked while the status is still unchanged, so a task refused for missing inputs was not
    // first shown as queued.
    const QList<JobSlotCheck::Unmet> unmet = co_await unmetContractSlots(task);
    if (!unmet.isEmpty()) {
        QStringList labels;
        for (const JobSlotCheck::Unmet& slot : unmet)
            labels.append(slot.label);
        refuse(taskID, TaskRefusal::unmetSlots(labels), now);
        co_return;
    }
    manager = sessions();
    if (!manager)
        co_return;
    // A task with a squad goes to a lead who plans first, hence the different status.
    manager->setTaskStatus(taskID, squad ? WorkTaskStatus::planning : WorkTaskStatus::queued, std::nullopt, now);

    const QString workerText = taskRunUpperID(workerID.rawValue());
    // The failure names the task as well as the worker, so the log says what went undone.
    const QString failedLine = u"task-run: dispatch failed for " + workerText + u" \u2014 task \u201c" +
                               loggable(task.name) + u"\u201d " + taskRunUpperID(taskID.rawValue());
    // The worker is busy with another turn, so the prompt is left in its queue with the task ID
    // and this run is finished; no turn is expected yet.
    if (const std::optional<Worker> current = worker(workerID); current && isMidTurn(current->status)) {
        if (m_ports.queuePrompt)
            m_ports.queuePrompt(workerID, prompt, taskID);
        qCInfo(lcRuntime).noquote() << u"task-run: queued leaf behind the live turn for " + workerText;
        co_return;
    }
    // A worker that failed, and whose agent still holds the keys of its start, gets the keys
    // stored now before it runs the task again.
    if (const std::optional<Worker> current = worker(workerID);
        current && current->status == WorkerStatus::error && m_ports.restartIfKeysChanged) {
        co_await m_ports.restartIfKeysChanged(workerID);
        manager = sessions();
        if (!manager)
            co_return;
    }
    // Fetched after the possible restart for new keys, so it is the adapter the fleet holds now.
    // The shared pointer keeps it alive while the send is awaited.
    const std::shared_ptr<IAgentAdapter> adapter =
        m_ports.fleet ? m_ports.fleet->adapters().value(workerID).adapter : nullptr;
    if (!adapter) {
        refuse(taskID, TaskRefusal::of(TaskRefusal::Kind::handoffFailed), now);
        qCCritical(lcRuntime).noquote() << failedLine;
        co_return;
    }
    // Registered before the send, because the turn may begin while the send is still suspended,
    // and because the repeat test above relies on it.
    manager->expectTurn(sessions::SessionManager::ExpectedTurn::dispatch(taskID), workerID);
    bool sent = true;
    try {
        co_await adapter->send(prompt);
    } catch (const std::exception&) {
        sent = false;
    }
    if (sent)
        co_return;
    // The expectation is taken back when the send fails; left in place, it would make the next
    // Retry look like a run already under way.
    if (const std::shared_ptr<sessions::SessionManager> held = sessions())
        held->dropLastExpectedTurn(workerID);
    refuse(taskID, TaskRefusal::of(TaskRefusal::Kind::handoffFailed), now);
    qCCritical(lcRuntime).noquote() << failedLine;
}

// --- The job bind

QCoro::Task<void> TaskRunDispatch::bindJob(WorkTaskID taskID, QString jobID, std::optional<QString> contractID,
                                           Date now)
{
    if (!sessions())
        co_return;
    // A job without a contract is bound at once, with no contract passed and no need of the
    // catalog.
    if (!contractID || contractID->isEmpty()) {
        if (const std::shared_ptr<sessions::SessionManager> manager = sessions())
            manager->setTaskJob(taskID, jobID, std::nullopt, now);
        co_return;
    }
    const std::shared_ptr<ICatalogMirror> mirror = catalog();
    std::optional<JobContract> contract;
    if (mirror)
        contract = co_await mirror->jobContract(*contractID);
    // Taken after the lookup, which may have suspended for a while.
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return;
    if (contract) {
        manager->setTaskJob(taskID, jobID, contract, now);
        qCInfo(lcRuntime).noquote() << u"job bind: " + jobID + u" \u2192 " + *contractID;
        co_return;
    }
    // An absent catalog ends here too, like an unknown contract. The job is not set, and the
    // refusal is recorded on the task.
    manager->recordRefusal(taskID, TaskRefusal::unknownJob(jobID), now);
    qCCritical(lcRuntime).noquote() << u"job bind refused: unknown contract " + *contractID;
}

// --- The actions kept by other owners (absent only where a test's composition leaves one out)

QCoro::Task<void> TaskRunDispatch::attachTossbinItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date now)
{
    // This and the next two methods are not coroutines themselves: they pass on the task of
    // whichever owner handles the call, so the arguments are moved into it.
    if (m_ports.attach)
        return m_ports.attach(itemID, std::move(taskID), std::move(sessionID), now);
    return m_absent.attachTossbinItem(itemID, std::move(taskID), std::move(sessionID), now);
}

QCoro::Task<void> TaskRunDispatch::attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID, Date now)
{
    if (m_ports.attachWorkflow)
        return m_ports.attachWorkflow(std::move(name), std::move(rawURL), std::move(sessionID), now);
    return m_absent.attachWorkflow(std::move(name), std::move(rawURL), std::move(sessionID), now);
}

QCoro::Task<void> TaskRunDispatch::planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now)
{
    if (m_ports.plan)
        return m_ports.plan(std::move(taskID), std::move(sessionID), now);
    return m_absent.planTask(std::move(taskID), std::move(sessionID), now);
}

QCoro::Task<void> TaskRunDispatch::syncTracker(WorkSessionID sessionID)
{
    if (m_ports.syncTracker)
        co_await m_ports.syncTracker(std::move(sessionID));
}

// --- Waiting tasks released to the case's new worker

bool TaskRunDispatch::pendingScheduleDispatch(const WorkSessionID& session) const
{
    return m_ports.pendingSchedule && m_ports.pendingSchedule(session);
}

QCoro::Task<void> TaskRunDispatch::dispatchPendingSchedule(WorkSession session)
{
    // Without the start's set there is nothing to run: the start hands it over itself.
    Q_UNUSED(session);
    co_return;
}

// Runs the tasks that were held until their case had a worker. It waits for one to be live or
// parked, then runs the tasks in turn, whether or not the wait succeeded.
QCoro::Task<void> TaskRunDispatch::runWaitingTasks(WorkSession session, QSet<WorkTaskID> tasks)
{
    if (tasks.isEmpty())
        co_return;
    // The case's new worker is filed into it before its agent is attached (a box's session
    // comes a moment after its registration): its tasks wait for it, for a few seconds at
    // most, rather than start a second worker of the same name beside it.
    const auto caseWorkerLive = [this, &session] {
        // The session passed in may be older than the worker's filing, so the list is read anew,
        // with the passed one as a fallback.
        const std::shared_ptr<sessions::SessionManager> manager = sessions();
        const std::optional<WorkSession> now = manager ? manager->session(session.id) : std::nullopt;
        const QList<WorkerID> workers = now ? now->workerIDs : session.workerIDs;
        return std::any_of(workers.cbegin(), workers.cend(), [this](const WorkerID& id) { return isLiveOrParked(id); });
    };
    const QPointer<QObject> guard(m_ports.fleet.data());
    const auto deadline = std::chrono::steady_clock::now() + kAttachWait;
    while (m_ports.fleet && !caseWorkerLive()) {
        // Rounded up so that a remainder of 0.4 ms waits 1 ms; cut down to 0, it would end the
        // wait before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            break;
        // Woken by the next change to the attached workers, by the fleet's end, or at the bound.
        QTimer wake;
        wake.setSingleShot(true);
        // Restarting the timer at 0 wakes the wait through the event loop. The timer is also the
        // connection's context, so the connection goes away with it at the end of each round.
        QObject::connect(m_ports.fleet.data(), &IFleet::adaptersChanged, &wake, [&wake] { wake.start(0); });
        QObject::connect(m_ports.fleet.data(), &QObject::destroyed, &wake, [&wake] { wake.start(0); });
        wake.start(left);
        co_await qCoro(&wake, &QTimer::timeout);
        // The fleet ended during the wait, so the held tasks are not run.
        if (!guard)
            co_return;
    }
    for (const WorkTaskID& task : std::as_const(tasks)) {
        // The note about waiting is cleared first, so it does not outlive the wait it described.
        if (const std::shared_ptr<sessions::SessionManager> manager = sessions())
            manager->setTaskRuntimeNote(task, std::nullopt, m_clock.now());
        co_await runTask(task, session.id, m_clock.now());
    }
    co_await syncRegistry();
}

QCoro::Task<void> TaskRunDispatch::syncRegistry()
{
    if (const QPointer<IFleet> fleet = m_ports.fleet)
        co_await fleet->syncRegistry(true);
}

// --- The schedule loop

double TaskRunDispatch::sleepSeconds(const std::optional<Date>& nextWake, Date now)
{
    // A wake time already past gives a negative delay, which is raised to the minimum so that the
    // loop does not spin. With no wake time, the loop sleeps the maximum.
    const double delay = nextWake ? nextWake->secondsSince(now) : kMaximumSleep;
    return std::clamp(delay, kMinimumSleep, kMaximumSleep);
}

// Fires what is due and returns when to look next. No manager means no wake time, so the loop
// tries again after its longest sleep.
QCoro::Task<std::optional<Date>> TaskRunDispatch::fireDueTasks()
{
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return std::nullopt;
    const Date now = m_clock.now();
    const sessions::SessionManager::ScheduleTick tick = manager->fireDueSchedules(now, Calendar::current());
    for (const tasks::TaskDuplicateRefusal& skipped : tick.refusals)
        qCInfo(lcRuntime).noquote() << u"schedule: skipped a firing \u2014 " + rawValue(skipped.existingStatus) +
                                           u" run " + taskRunUpperID(skipped.existingID.rawValue()) +
                                           u" still holds this name";
    if (!tick.dispatch.isEmpty()) {
        // The tasks run one at a time on the same timestamp, and the tick is a local of this
        // coroutine, so its list stays valid through the waits.
        for (const WorkTask& task : tick.dispatch) {
            // One task's failure is its own: the pass goes on with the next one.
            try {
                co_await runTask(task.id, task.sessionID, now);
            } catch (const std::exception& failure) {
                qCCritical(lcRuntime).noquote()
                    << u"schedule: the run of \u201c" + loggable(task.name) + u"\u201d " +
                           taskRunUpperID(task.id.rawValue()) + u" failed: " +
                           loggable(QString::fromUtf8(failure.what()));
            }
        }
        // One sync serves the whole batch, and a tick that dispatched nothing skips it.
        co_await syncRegistry();
    }
    co_return tick.nextWake;
}

void TaskRunDispatch::refreshHostHealth()
{
    if (!m_ports.hosts || !m_ports.fleet)
        return;
    Placement(Placement::Deps{.clock = m_clock, .facts = m_ports.facts, .hosts = m_ports.hosts, .launch = m_ports.launch})
        .noteHostAgentCounts(m_ports.fleet->directory().workers());
}

QCoro::Task<void> TaskRunDispatch::runScheduleLoop(async::CancellationToken cancelled)
{
    // The start-up's loop task holds the dispatch for as long as the loop runs.
    while (!cancelled.isCancelled()) {
        // A pass that fails is logged and the loop sleeps to its next tick: schedules keep firing.
        std::optional<Date> nextWake;
        try {
            nextWake = co_await fireDueTasks();
            refreshHostHealth();
        } catch (const std::exception& failure) {
            // The host refresh can throw after the wake time was set, so it is cleared and the
            // loop takes its longest sleep.
            nextWake.reset();
            qCCritical(lcRuntime).noquote()
                << u"schedule: a pass failed: " + loggable(QString::fromUtf8(failure.what())) +
                       u" \u2014 the loop goes on at its next tick";
        }
        // Read after the pass, so the time the pass took is not added to the sleep. The tick is
        // reported for a failed pass as well.
        const Date now = m_clock.now();
        if (m_ports.setLastScheduleTickAt)
            m_ports.setLastScheduleTickAt(now);
        const double delay = sleepSeconds(nextWake, now);
        try {
            // The delay is in seconds with a fraction, so it is converted through a double: 1.5
            // becomes 1,500,000,000 ns. The token lets a cancellation end the sleep early.
            co_await async::sleepFor(m_clock,
                                     std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::duration<double>(delay)),
                                     cancelled);
        } catch (const std::exception&) {
            // Cut short by the cancellation: the loop ends at its next check.
        }
    }
    if (!cancelled.isCancelled())
        qCCritical(lcRuntime).noquote()
            << u"schedule loop exited without being cancelled \u2014 schedules will not fire";
}

} // namespace quillmar::runtime
