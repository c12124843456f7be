/*
 * Starts a worker for a case's task, on a remote host when the placement names one and otherwise,
 * or when that fails, in a local sandbox. Tasks of one case that arrive while its worker is coming
 * up share that start: they gather in m_pending until the worker's registration takes them through
 * dispatchPendingSchedule, or until the start fails or its window runs out and each gets a
 * refusal. While they are being handed over they sit in m_handingOver, so a repeated request does
 * not start a second worker. The object may be destroyed during a wait, so the coroutines test a
 * guarded pointer before touching members again.
 */
#include "QuillmarCompanion/Runtime/Launch/CaseTaskStarts.h"

#include "QuillmarCompanion/Runtime/Support/PlaceHelpers.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Support/RemoteInboxDelivery.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/RegularFile.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Runtime/SSHKeyPath.h"
#include "models/Workers/Worker.h"

#include <QDir>
#include <QFileInfo>

namespace quillmar::runtime {

namespace {

using tasks::TaskRefusal;

const QString kStartingForCase = QStringLiteral("Starting a worker for this case\u2026");

// The solution part of a job reference "solution/job"; none for a bare job id.
std::optional<QString> solutionOf(const QString& reference)
{
    const qsizetype slash = reference.indexOf(u'/');
    // The text before the first slash: "acme/build" gives "acme". "build" (no slash, -1) and
    // "/build" (slash at 0) give none.
    if (slash <= 0)
        return std::nullopt;
    return reference.left(slash);
}

} // namespace

CaseTaskStarts::CaseTaskStarts(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps))
{
    // Filled in so that both ways of starting a worker can dereference the skills without a check.
    if (!m_deps.builtInSkills)
        m_deps.builtInSkills = std::make_shared<AbsentBuiltInSkills>();
}

QString CaseTaskStarts::workerName(const QString& displayName, const WorkTaskID& task)
{
    // Adds the first four characters of the task id in lower case, so an id beginning 3F2A ends
    // the name in "-3f2a". The same task and display name give the same name again, which
    // startHere relies on to replace an earlier box.
    return Worker::nameSlug(displayName) + u'-' + uuidText(task.rawValue()).toUpper().left(4).toLower();
}

Placement CaseTaskStarts::placement() const
{
    return Placement(Placement::Deps{
        .clock = m_deps.basics.clock,
        .facts = m_deps.facts,
        .hosts = m_deps.hosts,
        .launch = m_deps.launch,
    });
}

void CaseTaskStarts::sync()
{
    if (m_deps.syncRegistry)
        m_deps.syncRegistry();
}

void CaseTaskStarts::setNote(const WorkTaskID& task, const QString& note)
{
    if (const std::shared_ptr<sessions::SessionManager>& sessions = m_deps.stores.sessions())
        sessions->setTaskRuntimeNote(task, note, m_deps.basics.clock.now());
}

void CaseTaskStarts::requeueForStart(const WorkTaskID& task)
{
    const std::shared_ptr<sessions::SessionManager>& sessions = m_deps.stores.sessions();
    if (!sessions)
        return;
    // A step run again: what it said of its last failure or refusal no longer holds while the
    // worker that takes it starts (a goal its failure stopped goes on with it).
    const std::optional<WorkTask> record = sessions->task(task);
    // Other states are left alone, as is a task that has no record.
    if (record && (record->status == WorkTaskStatus::failed || record->status == WorkTaskStatus::waiting))
        sessions->setTaskStatus(task, WorkTaskStatus::queued, std::nullopt, m_deps.basics.clock.now());
}

// True means the task is taken care of: it started a launch, joined one or is being handed over.
// It does not say that a worker is running; a later failure reaches the task as a recorded
// refusal.
QCoro::Task<bool> CaseTaskStarts::startWorkerForTask(WorkSessionID session, WorkTaskID task, Date)
{
    if (!m_deps.stores.sessions())
        co_return false;
    // A task the case's new worker is being handed is already on its way (a Retry pressed
    // again while its worker came up).
    if (m_handingOver.value(session).contains(task))
        co_return true;
    // The case already has a start under way, so this task joins it and is handed over together
    // with the others, without a worker of its own.
    if (m_pending.contains(session)) {
        m_pending[session].insert(task);
        requeueForStart(task);
        co_return true;
    }
    // Recorded before the first suspension: a dispatch of the case while this one resolves
    // joins it.
    m_pending.insert(session, {task});
    const QPointer<CaseTaskStarts> self(this);

    const std::optional<TaskLaunch> launch = co_await resolveTaskLaunch(task, session);
    if (!self)
        co_return false;
    // Fetched again after the wait, since the stores may have let go of the sessions meanwhile.
    // The copy keeps them alive for the rest of the call.
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores.sessions();
    if (!launch || !sessions) {
        // Nothing starts: this task is left as it was; tasks that joined meanwhile are told why.
        QSet<WorkTaskID> joined = m_pending.take(session);
        // This task's caller learns of the failure from the false below. The joined ones were
        // already answered true, so a recorded refusal is the way left to tell them.
        joined.remove(task);
        if (sessions && !joined.isEmpty()) {
            for (const WorkTaskID& waiting : std::as_const(joined))
                sessions->recordRefusal(waiting, TaskRefusal::of(TaskRefusal::Kind::couldNotStartScheduledWorker),
                                        m_deps.basics.clock.now());
            sync();
        }
        co_return false;
    }

    const QString name = workerName(launch->displayName, task);
    // Read after the resolution, so the preference and contract are those the task has now. A task
    // without a record gets the automatic preference.
    const std::optional<WorkTask> record = sessions->task(task);
    const RuntimePreference stated = record ? record->runtimePreference() : RuntimePreference::automatic();
    const RuntimePlace place = placement().decide(stated);

    LaunchIntent intent;
    intent.sessionID = session;
    intent.solutionID = launch->solutionID;
    intent.contractID = record ? record->metadataValue(QStringLiteral("contractID")) : std::nullopt;
    intent.runtimePreference = stated;
    intent.sourceSurface = LaunchSurface::schedule;

    m_sessionByName.insert(name, session);
    // Status and note are both changed before the one sync, so the registry is synced with the two
    // together.
    requeueForStart(task);
    setNote(task, place.startingNote.value_or(kStartingForCase));
    sync();

    // Holds everything the launch needs by value, because it goes on after this call has returned.
    // The continuous time is the start point for the elapsed seconds in the summary.
    LaunchOrder order{
        .place = place,
        .task = task,
        .session = session,
        .launch = *launch,
        .workerName = name,
        .intent = intent,
        .startedAt = m_deps.basics.clock.continuousNow(),
    };
    // Receives the guarded pointer instead of relying on this object, which may be gone before the
    // launch ends.
    QCoro::Task<void> started = launchWorker(self, std::move(order));
    if (m_deps.launch)
        m_deps.launch(QStringLiteral("scheduled launch"), std::move(started));
    co_return true;
}

// Tries two sources in turn: the catalog job named in the task's metadata, then what the session
// recorded for resuming. A job or recipe that cannot be found is no failure yet, it only leads on
// to the second.
QCoro::Task<std::optional<TaskLaunch>> CaseTaskStarts::resolveTaskLaunch(WorkTaskID task, WorkSessionID session)
{
    const QPointer<CaseTaskStarts> self(this);
    std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores.sessions();
    if (!sessions)
        co_return std::nullopt;
    // Local copies of the shared pointers keep the catalog and the jobs alive across the waits,
    // even if this object is destroyed during one.
    const std::shared_ptr<ICatalogRecipes> catalog = m_deps.recipes;
    const std::optional<WorkTask> record = sessions->task(task);
    const std::optional<QString> jobID = record ? record->metadataValue(QStringLiteral("jobID")) : std::nullopt;
    if (jobID && !jobID->isEmpty() && catalog) {
        const std::shared_ptr<ICatalogJobs> jobs = m_deps.jobs;
        const QString reference = *jobID;
        const std::optional<SolutionJob> job = co_await jobs->resolveJobRefreshing(reference);
        if (!self)
            co_return std::nullopt;
        if (job) {
            const QString recipeID = job->recipeID;
            const std::optional<WorkerRecipe> recipe = co_await catalog->recipe(recipeID);
            if (!self)
                co_return std::nullopt;
            // The job gives the display name and its reference the solution: "acme/build" starts
            // for "acme", while a bare "build" carries no solution.
            if (recipe)
                co_return TaskLaunch{*recipe, job->name, solutionOf(reference)};
        }
    }

    // The catalog lookups above may have suspended, so the sessions are fetched anew before use.
    sessions = m_deps.stores.sessions();
    if (!sessions)
        co_return std::nullopt;
    const std::optional<SessionResume> resume = sessions->resume(session);
    if (!resume)
        co_return std::nullopt;
    std::optional<WorkerRecipe> catalogRecipe;
    if (resume->recipeID && catalog) {
        const QString recipeID = *resume->recipeID;
        catalogRecipe = co_await catalog->recipe(recipeID);
        if (!self)
            co_return std::nullopt;
    }
    // The session's record decides with the catalog's recipe at hand, or with none when it names
    // no recipe, the catalog is absent or the lookup found nothing.
    const std::optional<WorkerRecipe> recipe = resume->recipe(catalogRecipe);
    if (!recipe)
        co_return std::nullopt;
    // A missing and an empty name both fall back to the recipe's short role, because the worker's
    // name is built from this.
    const QString displayName =
        resume->displayName && !resume->displayName->isEmpty() ? *resume->displayName : recipe->shortRole();
    co_return TaskLaunch{*recipe, displayName, resume->solutionID};
}

// Collects the task's inbox attachments for a remote worker, as a map to send along. An empty map
// means nothing to send, and the worker starts without files.
QMap<QString, QString> CaseTaskStarts::remoteInboxFiles(const WorkTaskID& task, const WorkSessionID& session)
{
    const std::shared_ptr<sessions::SessionManager>& sessions = m_deps.stores.sessions();
    if (!sessions)
        return {};
    const std::optional<WorkTask> record = sessions->task(task);
    if (!record || record->attachments.isEmpty() || m_deps.applicationSupport.isEmpty())
        return {};
    const QString inbox =
        m_deps.applicationSupport + u"/Quillmar/Workspaces/" + uuidText(session.rawValue()) + u"/inbox/";
    QList<RemoteInboxDelivery::InboxFile> files;
    for (const QString& attachment : record->attachments) {
        if (!attachment.startsWith(u"inbox/"))
            continue;
        // Only the last path component is used, so an attachment cannot point outside the inbox:
        // "inbox/a/b.csv" is looked up as "b.csv", and "inbox/.." is skipped.
        const QString fileName = QFileInfo(attachment).fileName();
        if (fileName.isEmpty() || fileName == u"." || fileName == u"..")
            continue;
        // Only a regular file reached without a link in its last component.
        if (const std::optional<QByteArray> content = paths::readRegularFile(inbox + fileName))
            files.append({fileName, *content});
    }
    // Judged as a whole: when the verdict is that the files cannot go, none is sent and the reason
    // is put in the task's note.
    const RemoteInboxDelivery::Verdict verdict = RemoteInboxDelivery::verdict(files, RemoteInboxDelivery::byteLimit);
    if (verdict.kind == RemoteInboxDelivery::Verdict::Kind::cannot) {
        setNote(task, u"Running without its files \u2014 " + verdict.reason + u'.');
        sync();
        return {};
    }
    return verdict.files;
}

// Ends a start that failed or timed out by refusing the tasks still waiting for it. The summary
// goes in any case, also when no task is waiting.
void CaseTaskStarts::finishScheduledBoot(const WorkSessionID& session, const TaskRefusal& refusal)
{
    m_summaries.remove(session);
    if (!m_pending.contains(session))
        return;
    // Taken out before the refusals are recorded, so the case counts as having no start under way
    // and a new request can begin one.
    const QSet<WorkTaskID> waiting = m_pending.take(session);
    const std::shared_ptr<sessions::SessionManager>& sessions = m_deps.stores.sessions();
    if (!sessions)
        return;
    for (const WorkTaskID& task : waiting)
        sessions->recordRefusal(task, refusal, m_deps.basics.clock.now());
    sync();
}

std::optional<QString> CaseTaskStarts::readIdentity(const VerifiedRuntimeHost& host) const
{
    const QString path = SSHKeyPath::expand(host.identityFile);
    // Checked before reading, so a huge file is not loaded. A missing file has size 0, passes here
    // and is turned down by the read.
    if (QFileInfo(path).size() > kMaxIdentityFileBytes)
        return std::nullopt;
    const std::optional<QByteArray> bytes = paths::readRegularFile(path);
    // The size is tested again on what was read, as the file may have grown since the first look.
    if (!bytes || bytes->isEmpty() || bytes->size() > kMaxIdentityFileBytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

// Needs order.place.host to be set. On failure it rewrites order.place to the fallback on this
// Mac, which is why the order comes by reference: startHere and the summary then read the new
// place.
QCoro::Task<bool> CaseTaskStarts::startOnHost(LaunchOrder& order)
{
    const QPointer<CaseTaskStarts> self(this);
    // A copy, because order.place is replaced below while the host is still needed for the records
    // and the status text.
    const VerifiedRuntimeHost host = *order.place.host;
    const QMap<QString, QString> files = remoteInboxFiles(order.task, order.session);
    const QList<Skill> skills = ensureResultSkill({}, *m_deps.builtInSkills);

    bool started = false;
    if (const std::optional<QString> identity = readIdentity(host)) {
        HostTaskSpawn spawn{
            .target = SSHTarget{.host = host.address, .port = host.port, .user = host.user, .identity = *identity},
            .recipe = order.launch.recipe,
            .name = order.workerName,
            .spawnMetadata = {},
            .skills = skills,
            .intent = order.intent,
            .hostName = host.name(),
            .inboxFiles = files,
        };
        // Keeps the spawner alive through the wait and for the failure clause read from it
        // afterwards.
        const std::shared_ptr<IRemoteSpawn> remote = m_deps.remote;
        started = co_await remote->spawnRemoteWorker(std::move(spawn));
        if (!self)
            co_return false;
        const Date now = m_deps.basics.clock.now();
        if (started) {
            // Both outcomes are recorded with the hosts under the host's name, a success here and
            // a failure with its reason below.
            m_deps.hosts->record(host.name(), RuntimeHostSignal::launched(), now);
            co_return true;
        }
        const std::optional<QString> clause = remote->takeLastRemoteFailureClause();
        m_deps.hosts->record(host.name(),
                             RuntimeHostSignal::failed(clause.value_or(QStringLiteral("it couldn't start a worker"))),
                             now);
        order.place = Placement::fallbackToThisMac(order.place, host, clause);
    } else {
        // An unreadable key is reported on the status line but not recorded against the host,
        // which was not contacted.
        m_deps.status.setStatusMessage(u"Couldn't read the SSH key at " + host.identityFile + u'.');
        order.place = Placement::fallbackToThisMac(order.place, host, m_deps.remote->takeLastRemoteFailureClause());
    }
    // The note shown so far spoke of the host, so it is replaced with the fallback's own before
    // the local start begins.
    setNote(order.task, order.place.startingNote.value_or(kStartingForCase));
    sync();
    co_return false;
}

// Runs the recipe in a sandbox on this computer, with the engine the placement chose. The order is
// only read, so a fallback place set by startOnHost is used as it stands.
QCoro::Task<bool> CaseTaskStarts::startHere(const LaunchOrder& order)
{
    const WorkerRecipe& recipe = order.launch.recipe;
    SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(order.workerName, recipe);
    spawn.engine = placehelpers::sandboxEngine(order.place.localEngine);
    spawn.skills = ensureResultSkill({}, *m_deps.builtInSkills);
    spawn.solutionID = order.launch.solutionID;
    spawn.metadata = StringMap{{QStringLiteral("recipeID"), recipe.id}};
    // The same intent goes to the remote and the local spawn, so session, contract and preference
    // stay with the launch wherever it ends up.
    spawn.launchIntent = order.intent;
    // The worker's name is the step's: a box of that name left by an earlier start of the
    // step (cut off by a restart) is ended before this one starts.
    spawn.replacesEarlierBox = true;
    // The local copy keeps the spawner alive until the awaited spawn has finished, even if this
    // object goes away.
    const std::shared_ptr<ISandboxSpawn> sandbox = m_deps.sandbox;
    co_return co_await sandbox->spawnSandboxedWorker(std::move(spawn));
}

// Tries the host, then this computer, records the summary and waits for the worker to register.
// The order lives in this coroutine's frame, so the references handed to the two starts stay valid
// while they are awaited.
QCoro::Task<void> CaseTaskStarts::launchWorker(QPointer<CaseTaskStarts> self, LaunchOrder order)
{
    if (!self)
        co_return;
    bool started = false;
    if (order.place.host) {
        started = co_await self->startOnHost(order);
        if (!self)
            co_return;
    }
    // Reached both without a host and after a host that failed; a successful remote start skips
    // it.
    if (!started) {
        started = co_await self->startHere(order);
        if (!self)
            co_return;
    }
    const Clock& clock = self->m_deps.basics.clock;
    // Written after the spawn has answered, so the time covers starting the worker and not its
    // registration. If nothing started, the call below removes the summary again.
    self->m_summaries.insert(order.session, Placement::executionSummary(order.place, placehelpers::secondsSince(clock, order.startedAt),
                                                                        WorkspaceSource::sessionWorkspace));
    if (!started) {
        self->finishScheduledBoot(order.session, TaskRefusal::of(TaskRefusal::Kind::couldNotStartScheduledWorker));
        co_return;
    }
    // A cancelled wait counts as elapsed, but at the program's stop it ends the wait alone: the
    // stop does not wait out the window, and a start it cut short is not refused.
    try {
        co_await async::sleepFor(clock, kComeUpWindow, self->m_deps.stop);
    } catch (const std::exception&) {
    }
    // At a stop the tasks are left pending without a refusal, since the worker had no full window
    // in which to register.
    if (!self || self->m_deps.stop.isCancelled())
        co_return;
    // dispatchPendingSchedule takes the entry away when the worker registers. Tasks still listed
    // after the window have not been handed to a worker and are refused.
    if (self->m_pending.contains(order.session))
        self->finishScheduledBoot(order.session, TaskRefusal::of(TaskRefusal::Kind::scheduledWorkerNeverCameUp));
}

bool CaseTaskStarts::pendingScheduleDispatch(const WorkSessionID& session) const
{
    // True from the moment a start is recorded until its tasks are dispatched or refused, which
    // also covers the time spent resolving the recipe.
    return m_pending.contains(session);
}

QCoro::Task<void> CaseTaskStarts::dispatchPendingSchedule(WorkSession session)
{
    // The registration takes the case's start: its waiting tasks go to the new worker.
    const WorkSessionID id = session.id;
    // Emptying the entry first also settles the wait in launchWorker, which then finds nothing
    // left to refuse.
    QSet<WorkTaskID> waiting = m_pending.take(id);
    const std::shared_ptr<ITaskRelease> dispatch = m_deps.dispatch;
    if (!dispatch || waiting.isEmpty())
        co_return;
    const QPointer<CaseTaskStarts> self(this);
    // Marked before the wait, so a retry of one of these tasks meanwhile is answered true in
    // startWorkerForTask and starts nothing.
    m_handingOver[id].unite(waiting);
    // A separate copy, because the waiting set is moved into the dispatch and the clean-up still
    // has to know which tasks were its own.
    const QSet<WorkTaskID> handed = waiting;
    const auto handedOver = [self, id, handed] {
        if (!self)
            return;
        QSet<WorkTaskID>& left = self->m_handingOver[id];
        // Takes away only this handover's tasks, as another for the same case may overlap: with A
        // and B handed here and C added meanwhile, C stays marked. The entry goes once it is
        // empty.
        left.subtract(handed);
        if (left.isEmpty())
            self->m_handingOver.remove(id);
    };
    try {
        co_await dispatch->runWaitingTasks(std::move(session), std::move(waiting));
    } catch (...) {
        // The marks are cleared on failure as well; a task left marked would have each later retry
        // answered true without a worker being started.
        handedOver();
        throw;
    }
    handedOver();
}

} // namespace quillmar::runtime

#include "moc_CaseTaskStarts.cpp"
