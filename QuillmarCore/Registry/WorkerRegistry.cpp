/*
 * Holds workers, tasks, pending approvals and runtime stats in memory under one mutex, and writes
 * worker and task changes through to the event store without making the caller wait. Events and
 * direct setters change the maps, then queue a write job that the registry's own thread passes to
 * the store. A record whose write is under way or has failed has a slot, and the slot's generation
 * number tells settle whether a result is still current. A failed write stays in its slot and is
 * tried again with the next queued change or flush. Approvals and stats live in memory only.
 */
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "QuillmarCore/Registry/RegistryLogging.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <qcoro/qcorofuture.h>

#include <QObject>
#include <QThread>

#include <algorithm>
#include <exception>

namespace quillmar::registry {

namespace {

// Kept out of the coroutine: a log statement in a coroutine frame does not build in one unity source.
void logLoadFailure(const char* what, const std::exception_ptr& error)
{
    qCCritical(lcWorkerRegistry).noquote() << QStringLiteral("open: loading the %1 failed, starting without them:")
                                                  .arg(QString::fromLatin1(what))
                                           << describeFailure(error);
}

// The usage step of a `usageUpdated` event: today's cost grows by the session cost's growth,
// or by the whole new cost when the session started again; a new day starts from zero.
void foldUsage(WorkerRuntimeStats& stats, const WorkerUsage& usage, Date at, const Calendar& calendar)
{
    // The day is compared with the previous update, so this must run before updateStatsLocked
    // moves updatedAt on. A fresh entry starts at the event's own time and so counts as the same
    // day.
    const bool sameDay = calendar.localDate(stats.updatedAt) == calendar.localDate(at);
    // A report without a cost adds nothing to today's total, but on a new day it still clears the
    // old one.
    if (!usage.costUSD) {
        if (!sameDay)
            stats.usageTodayCostUSD.reset();
    } else {
        // With a session cost of 1.20 and 3.00 for today, a new session cost of 1.50 adds 0.30 and
        // gives 3.30. A new cost of 0.40 is below 1.20, so the session counts as started again and
        // the whole 0.40 is added, giving 3.40. On a new day the base is 0, so 1.50 gives 0.30.
        const double delta = *usage.costUSD - stats.sessionUsage.costUSD.value_or(0.0);
        const double increment = delta >= 0 ? delta : *usage.costUSD;
        const double base = stats.usageTodayCostUSD && sameDay ? *stats.usageTodayCostUSD : 0.0;
        stats.usageTodayCostUSD = base + increment;
    }
    stats.sessionUsage = usage;
}

} // namespace

// Starts the thread that carries the store writes. The context object is moved there before the
// start, because a queued call runs on the thread its context object lives in.
WorkerRegistry::WorkerRegistry(Machine machine, eventstore::EventStore store, const Clock& clock, Calendar calendar)
    : m_machine(std::move(machine)), m_store(std::move(store)), m_clock(clock), m_calendar(std::move(calendar))
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("worker-registry"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
}

// Blocks until every queued write has settled, so it must not run on the registry's own thread,
// which has to keep working for the count to fall.
WorkerRegistry::~WorkerRegistry()
{
    {
        std::unique_lock lock(m_mutex);
        // Waiting comes before quit: once the event loop stops, queued jobs would no longer run
        // and their changes would be lost.
        m_idle.wait(lock, [this] { return m_inFlight == 0; });
    }
    m_thread->quit();
    // The thread has to be finished before its context object may be deleted from here.
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

// Workers and tasks load in separate try blocks, so a failure of one still leaves the other
// loaded, and the caller gets a registry either way. The rows go straight into the maps, which
// queues no write for data that has just come from the store.
QCoro::Task<std::unique_ptr<WorkerRegistry>> WorkerRegistry::open(Machine machine, eventstore::EventStore store,
                                                                  const Clock& clock, Calendar calendar)
{
    auto registry = std::make_unique<WorkerRegistry>(std::move(machine), store, clock, std::move(calendar));
    try {
        QCoro::Task<QList<Worker>> loading = store.loadWorkers();
        const QList<Worker> workers = co_await loading;
        // Taken only after the await has finished, so the mutex is not held while the store loads.
        std::lock_guard lock(registry->m_mutex);
        for (const Worker& worker : workers)
            registry->m_workers.insert_or_assign(worker.id.rawValue(), worker);
    } catch (...) {
        logLoadFailure("workers", std::current_exception());
    }
    try {
        QCoro::Task<QList<WorkerTask>> loading = store.loadTasks();
        const QList<WorkerTask> tasks = co_await loading;
        std::lock_guard lock(registry->m_mutex);
        for (const WorkerTask& task : tasks)
            registry->m_tasks.insert_or_assign(task.id.rawValue(), task);
    } catch (...) {
        logLoadFailure("tasks", std::current_exception());
    }
    co_return registry;
}

// --- Workers

void WorkerRegistry::upsertWorker(const Worker& worker)
{
    std::lock_guard lock(m_mutex);
    changeWorkerLocked(worker);
}

// The common end of a worker change: replaces the map entry, queues the write and raises the
// version, all under the caller's lock, so a snapshot never shows the change with the old version.
// It takes the worker by value, so a caller may pass a copy made from the very entry being
// replaced.
void WorkerRegistry::changeWorkerLocked(Worker worker)
{
    const QUuid key = worker.id.rawValue();
    m_workers.insert_or_assign(key, worker);
    storeWorkerLocked(worker);
    ++m_snapshotVersion;
}

// Looks up, tests and changes the worker under one lock hold, so no other change can slip in
// between the test and the write. It returns false for an unknown worker or when `unchanged` says
// there is nothing to do, and then neither a write is queued nor the version raised. Both
// callables run with the mutex held.
template <typename Unchanged, typename Change>
bool WorkerRegistry::changeWorker(const WorkerID& id, Unchanged unchanged, Change change)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_workers.find(id.rawValue());
    if (it == m_workers.end() || unchanged(it->second))
        return false;
    Worker copy = it->second;
    change(copy);
    changeWorkerLocked(std::move(copy));
    return true;
}

bool WorkerRegistry::renameWorker(const WorkerID& id, const QString& name)
{
    return changeWorker(
        id, [&](const Worker& w) { return w.name == name; }, [&](Worker& w) { w.name = name; });
}

bool WorkerRegistry::setPreviewPort(std::optional<qint64> port, const WorkerID& id)
{
    return changeWorker(
        id, [&](const Worker& w) { return w.previewPort() == port; }, [&](Worker& w) { w.setPreviewPort(port); });
}

// Finishing also takes the worker offline; a second call returns false and leaves the worker as it
// is.
bool WorkerRegistry::markFinished(const WorkerID& id)
{
    return changeWorker(
        id, [](const Worker& w) { return w.isFinished(); },
        [](Worker& w) {
            w.setFinished(true);
            w.status = WorkerStatus::offline;
        });
}

bool WorkerRegistry::setSessionFacts(const StringMap& facts, const WorkerID& id)
{
    return changeWorker(
        id, [&](const Worker& w) { return w.sessionFacts() == facts; }, [&](Worker& w) { w.setSessionFacts(facts); });
}

bool WorkerRegistry::setRuntime(const QString& runtime, const WorkerID& id)
{
    return changeWorker(
        id, [&](const Worker& w) { return w.runtime == runtime; }, [&](Worker& w) { w.runtime = runtime; });
}

// A finished worker counts as unchanged here.
bool WorkerRegistry::markOffline(const WorkerID& id)
{
    return changeWorker(
        id, [](const Worker& w) { return w.isFinished() || w.status == WorkerStatus::offline; },
        [](Worker& w) { w.status = WorkerStatus::offline; });
}

// Only ever raises the risk: an equal or lower level returns false, as does a worker without a
// current task or one whose task is not in the map. It changes the task alone, so it raises the
// version itself instead of going through changeWorker.
bool WorkerRegistry::raiseCurrentTaskRisk(const WorkerID& id, RiskLevel risk)
{
    std::lock_guard lock(m_mutex);
    const auto worker = m_workers.find(id.rawValue());
    if (worker == m_workers.end() || !worker->second.currentTaskID)
        return false;
    const auto task = m_tasks.find(worker->second.currentTaskID->rawValue());
    if (task == m_tasks.end() || task->second.riskLevel >= risk)
        return false;
    task->second.riskLevel = risk;
    storeTaskLocked(task->second);
    ++m_snapshotVersion;
    return true;
}

bool WorkerRegistry::noteReconnected(const WorkerID& id)
{
    const Date now = m_clock.now();
    // The test answers false so that each reconnect of a known worker is recorded, even when
    // status and finished flag stay the same. A finished or offline worker comes back as
    // unfinished and idle; any other status, such as error, is kept.
    return changeWorker(
        id, [](const Worker&) { return false; },
        [&](Worker& w) {
            w.noteReconnect(now);
            if (w.isFinished())
                w.setFinished(false);
            if (w.status == WorkerStatus::offline)
                w.status = WorkerStatus::idle;
        });
}

// Drops the worker, its tasks and its stats in one step under the lock, and queues a single
// deletion for the store. An unknown id changes nothing, not even the version.
void WorkerRegistry::removeWorker(const WorkerID& id)
{
    std::lock_guard lock(m_mutex);
    if (m_workers.erase(id.rawValue()) == 0)
        return;
    QList<TaskID> removed;
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (it->second.workerID == id) {
            // The id is noted before the erase, since deleteWorkerLocked needs it to drop the
            // task's write slot.
            removed.append(it->second.id);
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
    m_runtimeStats.erase(id.rawValue());
    deleteWorkerLocked(id, removed);
    ++m_snapshotVersion;
}

// --- Approvals

void WorkerRegistry::addPendingApproval(const ApprovalRequest& request)
{
    std::lock_guard lock(m_mutex);
    m_pendingApprovals.insert_or_assign(request.id, request);
    ++m_snapshotVersion;
}

void WorkerRegistry::removePendingApproval(const QUuid& requestID)
{
    std::lock_guard lock(m_mutex);
    m_pendingApprovals.erase(requestID);
    ++m_snapshotVersion;
}

// Tells whether a request of this worker is still pending, leaving out `except`. An empty `except`
// equals no id, so then every pending request counts.
bool WorkerRegistry::waitsOnApprovalLocked(const WorkerID& id, const std::optional<QUuid>& except) const
{
    return std::any_of(m_pendingApprovals.cbegin(), m_pendingApprovals.cend(), [&](const auto& entry) {
        return entry.second.workerID == id && entry.first != except;
    });
}

// Sets only the status; the request itself is entered by addPendingApproval. releaseApprovalHold
// is the way back to working.
bool WorkerRegistry::holdForApproval(const WorkerID& id)
{
    return changeWorker(
        id, [](const Worker& w) { return w.status == WorkerStatus::waitingApproval; },
        [](Worker& w) { w.status = WorkerStatus::waitingApproval; });
}

// Call this before removePendingApproval: the worker is found through the pending request, so once
// that is gone the call returns false and leaves the status alone. With requests A and B pending,
// releasing A keeps the worker waiting because of B; after A is removed, releasing B sets it to
// working.
bool WorkerRegistry::releaseApprovalHold(const QUuid& requestID)
{
    std::lock_guard lock(m_mutex);
    // The id is remembered even when the request is unknown here, because its NeedsApproval event
    // may reach apply later. The list holds each id once, and the oldest gives way when the limit
    // is reached.
    if (std::find(m_releasedApprovals.cbegin(), m_releasedApprovals.cend(), requestID) == m_releasedApprovals.cend()) {
        if (m_releasedApprovals.size() >= kReleasedApprovalLimit)
            m_releasedApprovals.erase(m_releasedApprovals.begin());
        m_releasedApprovals.push_back(requestID);
    }
    const auto request = m_pendingApprovals.find(requestID);
    if (request == m_pendingApprovals.end())
        return false;
    const WorkerID id = request->second.workerID;
    const auto found = m_workers.find(id.rawValue());
    if (found == m_workers.end() || found->second.status != WorkerStatus::waitingApproval)
        return false;
    if (waitsOnApprovalLocked(id, requestID))
        return false;
    Worker worker = found->second;
    worker.status = WorkerStatus::working;
    changeWorkerLocked(std::move(worker));
    return true;
}

// --- Events

void WorkerRegistry::apply(const WorkerEvent& event)
{
    // Works on a copy of the worker that goes back into the map once, at the end. Task changes are
    // made in m_tasks directly and queued on the way, ahead of the worker's own write. An event of
    // an unknown worker changes nothing.
    std::lock_guard lock(m_mutex);
    const auto found = m_workers.find(event.workerID.rawValue());
    if (found == m_workers.end())
        return;
    Worker worker = found->second;
    const WorkerEventKind& kind = event.kind;
    const Date at = event.timestamp;

    if (const auto* started = kind.as<WorkerEventKind::StartedTask>()) {
        worker.status = WorkerStatus::working;
        WorkerTask task;
        task.id = TaskID::random();
        task.workerID = worker.id;
        task.title = started->title;
        task.startedAt = at;
        task.riskLevel = WorkerTask::RiskLevel::safe;
        m_tasks.insert_or_assign(task.id.rawValue(), task);
        storeTaskLocked(task);
        worker.currentTaskID = task.id;
    } else if (const auto* finished = kind.as<WorkerEventKind::FinishedTask>()) {
        // A failed turn leaves the worker in error until its next turn starts, so it never
        // reads as a worker that did what it was asked.
        worker.status = finished->success ? WorkerStatus::idle : WorkerStatus::error;
        if (worker.currentTaskID) {
            // The worker holds only the task's id, and the map may lack that task, for instance
            // when open loaded the workers but failed on the tasks.
            if (const auto it = m_tasks.find(worker.currentTaskID->rawValue()); it != m_tasks.end()) {
                it->second.finishedAt = at;
                storeTaskLocked(it->second);
            }
        }
        worker.currentTaskID.reset();
        // Runs after finishedAt is set, so the task that has just ended counts towards the limit.
        pruneLocked(worker.id);
    } else if (const auto* asked = kind.as<WorkerEventKind::NeedsApproval>()) {
        // The request may have been released before its event arrives. Its release is already
        // spent, so setting the worker to waiting now would leave nothing to end the wait.
        if (std::find(m_releasedApprovals.cbegin(), m_releasedApprovals.cend(), asked->requestID)
            == m_releasedApprovals.cend())
            worker.status = WorkerStatus::waitingApproval;
    } else if (kind.is<WorkerEventKind::NeedsClarification>()) {
        worker.status = WorkerStatus::waitingClarification;
    } else if (kind.is<WorkerEventKind::Searching>()) {
        worker.status = WorkerStatus::searching;
    } else if (kind.is<WorkerEventKind::Deploying>()) {
        worker.status = WorkerStatus::deploying;
    } else if (kind.is<WorkerEventKind::ReviewProgress>()) {
        worker.status = WorkerStatus::reviewing;
    } else if (const auto* progress = kind.as<WorkerEventKind::Progress>()) {
        worker.status = WorkerStatus::working;
        if (worker.currentTaskID) {
            if (const auto it = m_tasks.find(worker.currentTaskID->rawValue()); it != m_tasks.end()) {
                it->second.progress = progress->percent;
                storeTaskLocked(it->second);
            }
        }
    } else if (kind.is<WorkerEventKind::Error>()) {
        worker.status = WorkerStatus::error;
    } else if (kind.is<WorkerEventKind::ToolInvoked>()) {
        worker.status = WorkerStatus::working;
    } else if (const auto* usage = kind.as<WorkerEventKind::UsageUpdated>()) {
        updateStatsLocked(worker.id, at, [&](WorkerRuntimeStats& stats) { foldUsage(stats, usage->usage, at, m_calendar); });
    } else if (const auto* context = kind.as<WorkerEventKind::ContextChanged>()) {
        updateStatsLocked(worker.id, at, [&](WorkerRuntimeStats& stats) {
            stats.contextUsedTokens = context->usedTokens;
            stats.contextMaxTokens = context->maxTokens;
        });
    } else if (const auto* session = kind.as<WorkerEventKind::SessionUpdated>()) {
        updateStatsLocked(worker.id, at, [&](WorkerRuntimeStats& stats) { stats.session = session->session; });
    } else if (kind.is<WorkerEventKind::Paused>()) {
        worker.status = WorkerStatus::paused;
    } else if (kind.is<WorkerEventKind::Resumed>()) {
        worker.status = WorkerStatus::working;
    } else if (kind.is<WorkerEventKind::Idle>()) {
        // An agent that says it is idle after its turn failed is still in error: that holds
        // until its next turn starts, so a Retry of the failed step is never taken for a turn
        // under way.
        if (worker.status != WorkerStatus::error)
            worker.status = WorkerStatus::idle;
    }
    // reviewComplete, screenshotAvailable, unknown and toolFinished leave the status as it is.

    // An agent's stream runs behind its hooks: the tool call it tells of may be the very one a
    // hook holds for the user, so while a request of the worker waits it still reads so.
    if (worker.status == WorkerStatus::working && waitsOnApprovalLocked(worker.id))
        worker.status = WorkerStatus::waitingApproval;

    // Every event of a known worker gets here, so even one that leaves the status alone queues a
    // worker write and raises the version.
    worker.lastEventAt = at;
    changeWorkerLocked(std::move(worker));
}

void WorkerRegistry::pruneFinishedTasks(const WorkerID& id)
{
    std::lock_guard lock(m_mutex);
    pruneLocked(id);
}

// Keeps the newest kFinishedTaskLimit finished tasks of one worker and deletes the rest from
// memory and store; unfinished tasks do not count. With three finished tasks too many, the three
// that finished earliest go.
void WorkerRegistry::pruneLocked(const WorkerID& id)
{
    std::vector<const WorkerTask*> finished;
    for (const auto& [key, task] : m_tasks) {
        if (task.workerID == id && task.finishedAt)
            finished.push_back(&task);
    }
    if (static_cast<qsizetype>(finished.size()) <= kFinishedTaskLimit)
        return;
    // Tasks with equal finish times keep the map's order, so the choice among them is repeatable.
    std::stable_sort(finished.begin(), finished.end(),
                     [](const WorkerTask* a, const WorkerTask* b) { return *a->finishedAt < *b->finishedAt; });
    QList<TaskID> removed;
    // The early return above guarantees a positive difference, so this unsigned subtraction cannot
    // wrap.
    const size_t excess = finished.size() - static_cast<size_t>(kFinishedTaskLimit);
    // The ids are copied out first because `finished` points into m_tasks, and those pointers die
    // with the erase below.
    for (size_t i = 0; i < excess; ++i)
        removed.append(finished[i]->id);
    for (const TaskID& taskID : removed)
        m_tasks.erase(taskID.rawValue());
    deleteTasksLocked(removed);
}

void WorkerRegistry::updateRuntimeStats(const WorkerID& id, Date at, const std::function<void(WorkerRuntimeStats&)>& mutation)
{
    std::lock_guard lock(m_mutex);
    updateStatsLocked(id, at, mutation);
}

// Makes the entry on first use. Stats are not written to the store.
void WorkerRegistry::updateStatsLocked(const WorkerID& id, Date at, const std::function<void(WorkerRuntimeStats&)>& mutation)
{
    auto it = m_runtimeStats.find(id.rawValue());
    if (it == m_runtimeStats.end()) {
        WorkerRuntimeStats fresh;
        fresh.workerID = id;
        fresh.updatedAt = at;
        it = m_runtimeStats.emplace(id.rawValue(), std::move(fresh)).first;
    }
    mutation(it->second);
    // Set after the mutation, because foldUsage reads the previous time to tell whether a new day
    // has begun.
    it->second.updatedAt = at;
}

// --- Snapshot

RegistrySnapshot WorkerRegistry::snapshot(const QList<WorkerEvent>& recentEvents, const std::optional<PolicySnapshot>& policy,
                                          const std::optional<QList<WorkSession>>& sessions) const
{
    RegistrySnapshot out;
    out.recentEvents = recentEvents;
    out.generatedAt = m_clock.now();
    out.policy = policy;
    if (sessions && !sessions->isEmpty())
        out.sessions = sessions;
    // One lock hold covers all that follows, so workers, tasks, approvals, stats and version
    // belong to the same moment. The caller's events, policy and sessions are taken as given.
    std::lock_guard lock(m_mutex);
    out.machine = m_machine;
    out.workers.reserve(static_cast<qsizetype>(m_workers.size()));
    for (const auto& [key, worker] : m_workers)
        out.workers.append(worker);
    for (const auto& [key, task] : m_tasks) {
        if (!task.finishedAt)
            out.activeTasks.append(task);
    }
    out.pendingApprovals.reserve(static_cast<qsizetype>(m_pendingApprovals.size()));
    for (const auto& [key, request] : m_pendingApprovals)
        out.pendingApprovals.append(request);
    out.version = m_snapshotVersion;
    // Left unset, not set to an empty list, when there are no stats; an empty session list above
    // is treated alike.
    if (!m_runtimeStats.empty()) {
        QList<WorkerRuntimeStats> stats;
        stats.reserve(static_cast<qsizetype>(m_runtimeStats.size()));
        for (const auto& [key, entry] : m_runtimeStats)
            stats.append(entry);
        out.runtimeStats = std::move(stats);
    }
    return out;
}

std::uint64_t WorkerRegistry::snapshotVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshotVersion;
}

// Empties memory only: no deletion is queued, so the stored rows stay, and writes already handed
// over still run and settle against their slots.
void WorkerRegistry::reset()
{
    std::lock_guard lock(m_mutex);
    m_workers.clear();
    m_tasks.clear();
    m_pendingApprovals.clear();
    m_runtimeStats.clear();
    ++m_snapshotVersion;
}

std::optional<Worker> WorkerRegistry::worker(const WorkerID& id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_workers.find(id.rawValue());
    return it == m_workers.end() ? std::nullopt : std::optional(it->second);
}

QList<WorkerTask> WorkerRegistry::tasks() const
{
    std::lock_guard lock(m_mutex);
    QList<WorkerTask> out;
    for (const auto& [key, task] : m_tasks)
        out.append(task);
    return out;
}

// --- Writing through

void WorkerRegistry::storeWorkerLocked(const Worker& worker)
{
    queueLocked(WriteJob{worker, {}});
}

void WorkerRegistry::deleteWorkerLocked(const WorkerID& id, const QList<TaskID>& taskIDs)
{
    // The deletion takes the worker's task rows with it: a task write still waiting to be
    // redone would bring a row back.
    for (const TaskID& taskID : taskIDs)
        m_taskSlots.erase(taskID.rawValue());
    queueLocked(WriteJob{id, {}});
}

void WorkerRegistry::storeTaskLocked(const WorkerTask& task)
{
    queueLocked(WriteJob{task, {}});
}

void WorkerRegistry::deleteTasksLocked(const QList<TaskID>& ids)
{
    if (!ids.isEmpty())
        queueLocked(WriteJob{ids, {}});
}

void WorkerRegistry::queueLocked(WriteJob job)
{
    // Failed writes go out ahead of the new job. If both concern the same record, the older
    // content reaches the store first and the new job, claiming the slot last, has the current
    // generation.
    retryLocked();
    handOverLocked(std::move(job));
}

// Hands over again every failed write that is not already under way. Failed task deletions are
// gathered into one job, the others get a job each.
void WorkerRegistry::retryLocked()
{
    // The jobs are copied out before any is handed over, since claim overwrites the slot contents
    // being read here.
    std::vector<WriteJob> jobs;
    for (const auto& [key, slot] : m_workerSlots) {
        if (!slot.unsaved || slot.inFlight)
            continue;
        if (const auto* worker = std::get_if<Worker>(&*slot.unsaved))
            jobs.push_back(WriteJob{*worker, {}});
        else
            jobs.push_back(WriteJob{WorkerID(key), {}});
    }
    QList<TaskID> deletions;
    for (const auto& [key, slot] : m_taskSlots) {
        if (!slot.unsaved || slot.inFlight)
            continue;
        if (const auto* task = std::get_if<WorkerTask>(&*slot.unsaved))
            jobs.push_back(WriteJob{*task, {}});
        else
            deletions.append(TaskID(key));
    }
    if (!deletions.isEmpty())
        jobs.push_back(WriteJob{deletions, {}});
    for (WriteJob& job : jobs)
        handOverLocked(std::move(job));
}

namespace {

// Makes this write the current one for its record. The generation counter is shared by all slots
// and only grows, so a slot that was erased and made again cannot match the result of an older
// write.
template <typename Write, typename Slots>
std::uint64_t claim(Slots& slots, const QUuid& key, Write write, std::uint64_t& nextGeneration)
{
    auto& slot = slots[key];
    slot.generation = ++nextGeneration;
    slot.inFlight = true;
    // A record that had failed stays counted as unsaved until a write succeeds, now with the
    // newest content. A record without a failure stays empty here, so a first write under way does
    // not count as unsaved.
    if (slot.unsaved)
        slot.unsaved = std::move(write);
    return slot.generation;
}

} // namespace

void WorkerRegistry::handOverLocked(WriteJob job)
{
    if (const auto* worker = std::get_if<Worker>(&job.write)) {
        job.generations.push_back(claim<WorkerWrite>(m_workerSlots, worker->id.rawValue(), *worker, m_nextGeneration));
    } else if (const auto* id = std::get_if<WorkerID>(&job.write)) {
        job.generations.push_back(claim<WorkerWrite>(m_workerSlots, id->rawValue(), Deleted{}, m_nextGeneration));
    } else if (const auto* task = std::get_if<WorkerTask>(&job.write)) {
        job.generations.push_back(claim<TaskWrite>(m_taskSlots, task->id.rawValue(), *task, m_nextGeneration));
    } else {
        // One generation is pushed per id, in list order, because settle pairs the two lists by
        // index.
        for (const TaskID& taskID : std::get<QList<TaskID>>(job.write))
            job.generations.push_back(claim<TaskWrite>(m_taskSlots, taskID.rawValue(), Deleted{}, m_nextGeneration));
    }
    // Counted before the job is queued, so the destructor and flushPending already wait for it.
    ++m_inFlight;
    // The registry's thread hands the jobs to the store in the order they were queued here
    // and collects their results on its own event loop.
    auto shared = std::make_shared<WriteJob>(std::move(job));
    QMetaObject::invokeMethod(
        m_context, [this, shared] { runJob(this, m_store, std::move(*shared)); }, Qt::QueuedConnection);
}

// Takes the store and job by value, so the coroutine owns them after the queued call has returned.
// The registry pointer stays valid because the destructor waits for the in-flight count, which
// falls only in settle.
QCoro::Task<> WorkerRegistry::runJob(WorkerRegistry* registry, eventstore::EventStore store, WriteJob job)
{
    QString error;
    try {
        std::optional<QCoro::Task<void>> writing;
        // The job is read, not moved from: settle needs its content to keep a failed write.
        if (const auto* worker = std::get_if<Worker>(&job.write))
            writing.emplace(store.upsertWorker(*worker));
        else if (const auto* id = std::get_if<WorkerID>(&job.write))
            writing.emplace(store.deleteWorker(*id));
        else if (const auto* task = std::get_if<WorkerTask>(&job.write))
            writing.emplace(store.upsertTask(*task));
        else
            writing.emplace(store.deleteTasks(std::get<QList<TaskID>>(job.write)));
        co_await std::move(*writing);
    } catch (...) {
        error = describeFailure(std::current_exception());
        // settle reads an empty text as success, so a failure without a message needs some text.
        if (error.isEmpty())
            error = QStringLiteral("unknown error");
    }
    registry->settle(job, error);
}

// Takes the result of one job, where an empty error means it was saved. If write 7 of a task fails
// while write 8 is under way, the slot already holds generation 8, so the failure of 7 is ignored
// and 8 decides. A current success erases the slot; a current failure keeps the content for
// retryLocked.
void WorkerRegistry::settle(const WriteJob& job, const QString& error)
{
    std::lock_guard lock(m_mutex);
    const auto finish = [&](auto& slots, const QUuid& key, std::uint64_t generation, const char* what, auto unsaved) {
        const auto it = slots.find(key);
        // A newer write of the record is under way, or the record's rows went away since.
        if (it == slots.end() || it->second.generation != generation)
            return;
        if (error.isEmpty()) {
            slots.erase(it);
            return;
        }
        it->second.inFlight = false;
        it->second.unsaved = std::move(unsaved);
        qCCritical(lcWorkerRegistry).noquote()
            << QString::fromLatin1(what) << uuidText(key) << QStringLiteral("was not saved, kept to be written again:") << error;
    };
    if (const auto* worker = std::get_if<Worker>(&job.write)) {
        finish(m_workerSlots, worker->id.rawValue(), job.generations[0], "store: worker", WorkerWrite(*worker));
    } else if (const auto* id = std::get_if<WorkerID>(&job.write)) {
        finish(m_workerSlots, id->rawValue(), job.generations[0], "store: deletion of worker", WorkerWrite(Deleted{}));
    } else if (const auto* task = std::get_if<WorkerTask>(&job.write)) {
        finish(m_taskSlots, task->id.rawValue(), job.generations[0], "store: task", TaskWrite(*task));
    } else {
        const QList<TaskID>& ids = std::get<QList<TaskID>>(job.write);
        for (qsizetype i = 0; i < ids.size(); ++i)
            finish(m_taskSlots, ids[i].rawValue(), job.generations[static_cast<size_t>(i)], "store: deletion of task",
                   TaskWrite(Deleted{}));
    }
    // Falls once per job, whatever the outcome and even if the result was outdated; otherwise the
    // destructor would wait forever.
    if (--m_inFlight == 0) {
        for (const auto& waiter : m_settledWaiters)
            waiter->finish();
        m_settledWaiters.clear();
        m_idle.notify_all();
    }
}

// Retries failed writes once, waits until nothing is in flight, and returns how many records are
// still unsaved. With two failed records of which one now succeeds, it returns 1, if nothing else
// changed meanwhile. Jobs queued by others during the wait prolong it.
QCoro::Task<qsizetype> WorkerRegistry::flushPending()
{
    std::optional<QFuture<void>> settled;
    {
        std::lock_guard lock(m_mutex);
        retryLocked();
        // With nothing in flight there is no settle to come that would finish a waiter, so none is
        // made.
        if (m_inFlight > 0) {
            auto waiter = std::make_shared<QPromise<void>>();
            waiter->start();
            settled = waiter->future();
            m_settledWaiters.push_back(std::move(waiter));
        }
    }
    // Awaited outside the lock, which settle needs in order to finish the waiter.
    if (settled)
        co_await *settled;
    co_return unsavedChangeCount();
}

qsizetype WorkerRegistry::unsavedChangeCount() const
{
    std::lock_guard lock(m_mutex);
    return unsavedLocked();
}

// Counts records whose last settled write failed, not attempts: one task that failed three times
// counts once, and it still counts while its retry is under way.
qsizetype WorkerRegistry::unsavedLocked() const
{
    qsizetype count = 0;
    for (const auto& [key, slot] : m_workerSlots)
        count += slot.unsaved ? 1 : 0;
    for (const auto& [key, slot] : m_taskSlots)
        count += slot.unsaved ? 1 : 0;
    return count;
}

} // namespace quillmar::registry
