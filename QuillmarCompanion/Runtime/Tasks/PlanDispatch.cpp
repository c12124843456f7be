/*
 * Turns a goal into a planning request and finds a worker to carry it, either one already in the
 * case or a new sandboxed one. `planTask` gathers the catalog's capabilities and the state of the
 * case's workers, lets `PlanDispatchRule` choose, then sends the prompt, records a refusal or
 * hands the prompt to `autoBoot`. `autoBoot` does its checks at once and leaves the start to the
 * coroutine `startBooted`; the two share the hint table. A late start failure is written only on a
 * goal still marked planning, so that status has to be set before a start is launched.
 */
#include "QuillmarCompanion/Runtime/Tasks/PlanDispatch.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/WorkerNames.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskPlanEmission.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Foundation/Clock.h"
#include "models/Workers/Worker.h"


#include <exception>
#include <utility>

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

namespace {

using plans::PlanDispatchInputs;
using plans::PlanDispatchVerdict;
using tasks::TaskPlanEmission::Capability;
using tasks::TaskRefusal;

// Runs the failure callback when the start ends without a started worker, however it ends:
// an answer of not started, a thrown error, or the task abandoned when the runtime stops.
class FailureOnce {
public:
    explicit FailureOnce(PlanDispatch::BootFailure callback) : m_callback(std::move(callback)) {}
    FailureOnce(const FailureOnce&) = delete;
    FailureOnce& operator=(const FailureOnce&) = delete;
    ~FailureOnce() { fire(); }
    void disarm() { m_callback = nullptr; }
    void fire() noexcept
    {
        // The callback is taken out before it runs, so a second `fire`, such as the one from the
        // destructor after an explicit call, finds nothing left to do.
        PlanDispatch::BootFailure callback = std::exchange(m_callback, nullptr);
        if (!callback)
            return;
        // `fire` is noexcept and also runs from the destructor, where an escaping exception would
        // end the process.
        try {
            callback();
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"auto-boot: the failure note could not be recorded: "
                                                  + QString::fromUtf8(error.what());
        } catch (...) {
        }
    }

private:
    PlanDispatch::BootFailure m_callback;
};

// The catalog's list as it gives it: solutions by id, no contract fetched.
QCoro::Task<QList<Capability>> planningCapabilities(std::shared_ptr<ICatalogMirror> catalog)
{
    // Without a catalog the prompt is still composed, just with an empty list of capabilities.
    if (!catalog)
        co_return QList<Capability>{};
    co_return co_await catalog->planCapabilities();
}

} // namespace

PlanDispatch::PlanDispatch(const Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

std::shared_ptr<sessions::SessionManager> PlanDispatch::sessions() const
{
    return m_ports.sessions ? m_ports.sessions() : nullptr;
}

PlanDispatchInputs::Member PlanDispatch::planDispatchMember(const WorkerID& worker) const
{
    // A worker the fleet does not know keeps both flags false, so the rule still sees it as a
    // member, but neither live nor parked.
    PlanDispatchInputs::Member member{.id = worker, .hasLiveAdapter = false, .isParkedContainer = false};
    if (!m_ports.fleet)
        return member;
    member.hasLiveAdapter = m_ports.fleet->adapters().contains(worker);
    // Parking is recorded by container name, not by worker id, so the worker has to be found in
    // the directory before its state can be read.
    const QSet<QString> parked = m_ports.parkedContainers ? m_ports.parkedContainers() : QSet<QString>{};
    for (const Worker& listed : m_ports.fleet->directory().workers()) {
        if (listed.id == worker) {
            member.isParkedContainer = parked.contains(listed.containerName());
            break;
        }
    }
    return member;
}

void PlanDispatch::refuseIfStillPlanning(const WorkTaskID& taskID, const TaskRefusal& refusal)
{
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        return;
    // The task is read afresh because a refusal can arrive late; a goal that has since left
    // planning must keep its newer status.
    const std::optional<WorkTask> task = manager->task(taskID);
    if (task && task->status == WorkTaskStatus::planning)
        manager->recordRefusal(taskID, refusal, m_clock.now());
}

QCoro::Task<void> PlanDispatch::planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now)
{
    // This object can be destroyed while the coroutine is suspended, so `self` is tested after an
    // await before any member is used. The manager is held by a shared pointer and stays usable
    // either way.
    const QPointer<PlanDispatch> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return;
    const std::optional<WorkTask> goal = manager->task(taskID);
    if (!goal)
        co_return;
    // Steps added by hand or by an earlier plan stay as they are.
    if (manager->hasNonWorkerChildren(*goal))
        co_return;
    // One goal at a time is planned in a session. If goal A is planning and B is asked for, B is
    // refused with A's name; the goal's own planning status does not block it.
    for (const WorkTask& other : manager->sessionTasks(sessionID)) {
        if (other.status == WorkTaskStatus::planning && other.id != taskID) {
            manager->recordRefusal(taskID, TaskRefusal::alreadyPlanning(other.name), now);
            co_return;
        }
    }

    const std::shared_ptr<ICatalogMirror> catalog = m_ports.catalog ? m_ports.catalog() : nullptr;
    const QList<Capability> capabilities = co_await planningCapabilities(catalog);
    if (!self)
        co_return;
    const QString prompt = tasks::TaskPlanEmission::prompt(goal->name, goal->intent, capabilities);

    // The order of the session's worker list is kept, since the rule receives the members as a
    // list. An unknown session gives an empty list.
    QList<PlanDispatchInputs::Member> members;
    if (const std::optional<WorkSession> session = manager->session(sessionID)) {
        for (const WorkerID& worker : session->workerIDs)
            members.append(planDispatchMember(worker));
    }
    // Asked of the directory separately, because it can know a worker in this session that the
    // session's own list does not name.
    const bool sessionHasAnyWorker = m_ports.fleet && m_ports.fleet->directory().hasWorkerInSession(sessionID);
    const PlanDispatchVerdict verdict = plans::PlanDispatchRule::verdict(members, sessionHasAnyWorker);

    switch (verdict.kind) {
    case PlanDispatchVerdict::Kind::dispatch:
    case PlanDispatchVerdict::Kind::wake: {
        const WorkerID worker = *verdict.worker;
        // Called for a dispatch verdict as well as for a wake, so the port itself has to cope with
        // a worker that is not parked.
        if (m_ports.wakeIfParked) {
            co_await m_ports.wakeIfParked(worker);
            if (!self)
                co_return;
        }
        // Looked up again: the adapters can change while the wake runs.
        const std::shared_ptr<IAgentAdapter> adapter =
            m_ports.fleet ? m_ports.fleet->adapters().value(worker).adapter : nullptr;
        if (!adapter) {
            manager->recordRefusal(taskID, TaskRefusal::of(TaskRefusal::Kind::workerDidNotWake), now);
            co_return;
        }
        // The status and the expected turn are set before the send, because the send suspends and
        // the worker's turn could begin before it returns.
        manager->setTaskStatus(taskID, WorkTaskStatus::planning, std::nullopt, now);
        manager->expectTurn(sessions::SessionManager::ExpectedTurn::dispatch(taskID), worker);
        bool sent = true;
        try {
            co_await adapter->send(prompt);
        } catch (...) {
            sent = false;
        }
        if (!sent) {
            // The expectation registered above is withdrawn, otherwise a later turn of this worker
            // would be matched to a request that failed. From here on only the manager and local
            // values are used, so `self` needs no further test.
            manager->dropLastExpectedTurn(worker);
            manager->recordRefusal(taskID, TaskRefusal::of(TaskRefusal::Kind::planRequestFailed), now);
        }
        co_return;
    }
    case PlanDispatchVerdict::Kind::refuse:
        manager->recordRefusal(taskID, *verdict.refusal, now);
        co_return;
    case PlanDispatchVerdict::Kind::boot:
        break;
    }

    // Set before `autoBoot`, since a QCoro task runs at once up to its first suspension. A start
    // that fails immediately calls `onFailure` inside that call, and the callback would skip a
    // goal not yet marked planning.
    manager->setTaskStatus(taskID, WorkTaskStatus::planning, std::nullopt, now);
    const std::optional<WorkSession> session = manager->session(sessionID);
    const QString label = session ? session->name : goal->name;
    // The refusal is written through the session manager, which outlives a stopped runtime's
    // services, so a start abandoned at the stop still leaves the goal refused.
    BootFailure onFailure = [held = std::weak_ptr<sessions::SessionManager>(manager), taskID,
                             clock = &m_clock] {
        // Held weakly, so a start still pending does not keep the session manager alive.
        const std::shared_ptr<sessions::SessionManager> owner = held.lock();
        if (!owner)
            return;
        const std::optional<WorkTask> task = owner->task(taskID);
        if (task && task->status == WorkTaskStatus::planning)
            owner->recordRefusal(taskID, TaskRefusal::of(TaskRefusal::Kind::planningWorkerNeverStarted), clock->now());
    };
    // A false answer means nothing was launched and `onFailure` was never called, so the refusal
    // is written here instead.
    if (!autoBoot(sessionID, kPlanningRecipe, label, {}, prompt, std::move(onFailure)))
        manager->recordRefusal(taskID, TaskRefusal::of(TaskRefusal::Kind::couldNotStartPlanningWorker), now);
}

QString PlanDispatch::bootName(const QString& label)
{
    return uniqueWorkerName(label);
}

QString PlanDispatch::defaultBootPrompt()
{
    return u"What does this automation do, and what would you need from me to run it? There's a brief in "_s
           + workspaces::SessionWorkspace::containerBriefPath + u" and the workflow itself is in "_s
           + workspaces::SessionWorkspace::containerInboxPath + u". Don't run it yet."_s;
}

bool PlanDispatch::autoBoot(const WorkSessionID& session, const QString& recipeID, const QString& label,
                            const StringMap& variables, const std::optional<QString>& prompt, BootFailure onFailure)
{
    // A session that already has a worker gets no second one. The false returns in this method
    // come before the hint is stored, so they leave nothing to undo.
    if (m_ports.fleet && m_ports.fleet->directory().hasWorkerInSession(session))
        return false;
    const std::optional<WorkerRecipe> recipe = RecipeCatalog::builtIn(recipeID);
    if (!recipe) {
        qCCritical(lcRuntime).noquote() << u"auto-boot: no recipe " + recipeID;
        return false;
    }
    const std::optional<sandbox::ContainerEngine> engine =
        m_ports.sandboxEngine ? m_ports.sandboxEngine() : std::nullopt;
    if (!engine || !m_ports.sandbox || !m_ports.launch) {
        qCInfo(lcRuntime).noquote() << u"auto-boot skipped: sandboxed runtimes unavailable"_s;
        return false;
    }
    const QString name = bootName(label);
    const QString hintKey = Worker::nameSlug(name);
    // Stored before `startBooted` is called, because that coroutine begins running during the call
    // and removes the hint itself if the start fails.
    m_hints.insert(hintKey, session);
    m_ports.launch(u"auto-boot "_s + name,
                   startBooted(QPointer<PlanDispatch>(this), m_ports.sandbox, hintKey, name, recipe->id, *engine,
                               variables, prompt.value_or(defaultBootPrompt()), std::move(onFailure)));
    return true;
}

// Static, with its parameters taken by value: the coroutine frame owns all it needs and reaches
// the dispatch object only through `self`.
QCoro::Task<void> PlanDispatch::startBooted(QPointer<PlanDispatch> self, std::shared_ptr<ISandboxSpawn> sandbox,
                                            QString hintKey, QString name, QString recipeID,
                                            sandbox::ContainerEngine engine, StringMap variables, QString prompt,
                                            BootFailure onFailure)
{
    // Created first, so that the early returns below, and the frame being destroyed while
    // suspended, both end in the callback.
    FailureOnce failure(std::move(onFailure));
    if (!self)
        co_return;
    const std::optional<WorkerRecipe> recipe = RecipeCatalog::builtIn(recipeID);
    if (!recipe)
        co_return;
    SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, *recipe);
    spawn.engine = engine;
    spawn.metadata = StringMap{{QStringLiteral("recipeID"), recipe->id}};
    spawn.credentials = std::move(variables);
    spawn.prompt = std::move(prompt);
    spawn.launchIntent = std::nullopt;
    bool started = false;
    try {
        // A thrown standard exception leaves `started` false and so joins the path of a plain
        // refusal to start.
        started = co_await sandbox->spawnSandboxedWorker(std::move(spawn));
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"auto-boot: the start of "_s + name + u" failed: "_s
                                              + QString::fromUtf8(error.what());
    }
    if (started) {
        // After a success the hint stays in place, since registration still needs it to file the
        // worker.
        failure.disarm();
        co_return;
    }
    qCCritical(lcRuntime).noquote() << u"auto-boot failed to start " + name;
    // The hint goes before the callback runs, so the callback already finds the failed start
    // cleared away.
    if (self)
        self->m_hints.remove(hintKey);
    failure.fire();
}

} // namespace quillmar::runtime

#include "moc_PlanDispatch.cpp"
