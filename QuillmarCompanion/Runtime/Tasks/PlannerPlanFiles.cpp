/*
 * Picks up the plan file a worker leaves in its outbox, turns it into tasks under the goal or step
 * it belongs to, and starts a crew when a squad is attached. `applyPlannerPlan` drives the path:
 * checks on the file, then the target, seats, jobs, steps, crew and last the file's retirement.
 * The target carries seat offsets read before the new steps exist, and both `planSeats` and the
 * crew start use them, so that a step and its crew member get the same number. A plan that was
 * applied but whose file cannot be retired is remembered by its digest, so it is not applied
 * twice.
 */
#include "QuillmarCompanion/Runtime/Tasks/PlannerPlanFiles.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Tasks/SquadCapacity.h"
#include "QuillmarCore/Tasks/SquadWave.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/RegularFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <limits>

#include <sys/stat.h>

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

namespace {

using tasks::ResolvedPlanJob;
using tasks::SquadDelegation::Assignment;
using Step = tasks::TaskPlanEmission::Step;

// The text under `key`, when the worker's metadata holds the key.
std::optional<QString> plannerMetadata(const Worker& worker, const QString& key)
{
    // No metadata and a missing key give the same empty answer, while a key stored with empty text
    // still counts as present.
    if (!worker.metadata)
        return std::nullopt;
    const auto found = worker.metadata->constFind(key);
    if (found == worker.metadata->cend())
        return std::nullopt;
    return *found;
}

// Absent and not regular are passed over quietly by the caller; too large is reported through
// `setAside`.
enum class PlanFileState { absent, notRegular, tooLarge, regular };

// Looked at without following a link in the last component.
PlanFileState planFileState(const QString& path)
{
    struct stat info {};
    // Any failure of lstat counts as absent, including a directory that may not be searched.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return PlanFileState::absent;
    if (!S_ISREG(info.st_mode))
        return PlanFileState::notRegular;
    // The limit itself is still accepted; one byte more is too large.
    if (info.st_size > tasks::TaskPlanEmission::maxFileBytes)
        return PlanFileState::tooLarge;
    return PlanFileState::regular;
}

// The first step name the plan gives twice (trimmed, in any letter case, at any level): steps
// are told apart by their names, so such a plan could not be applied as written.
std::optional<QString> repeatedStepName(const QList<Step>& steps)
{
    // With the steps "Fetch" and " fetch ", both fold to the key "fetch", and the second one's
    // trimmed name, "fetch", is returned for the message.
    QSet<QString> seen;
    for (const Step& step : tasks::TaskPlanEmission::flatten(steps)) {
        const QString name = step.name.trimmed();
        const QString key = name.toCaseFolded();
        if (seen.contains(key))
            return name;
        seen.insert(key);
    }
    return std::nullopt;
}

const QString kPlanTooLarge = u"it is larger than 1 MiB"_s;
const QString kPlanUnreadable = u"it could not be read as a plan"_s;
const QString kPlanNotApplied = u"this computer would not apply it"_s;
const QString kPlanWithoutSteps = u"no steps could be made of it"_s;

} // namespace

QList<Assignment> PlannerPlanFiles::offsetAssignmentOrdinals(QList<Assignment> assignments,
                                                             const QMap<QString, qint64>& offsets)
{
    // Moves each seat number past those already used by the same role. With an offset of 2,
    // ordinals 1 and 2 become 3 and 4; a role without an offset keeps its numbers, and nothing
    // falls below 1.
    for (Assignment& assignment : assignments)
        assignment.ordinal = std::max<qint64>(1, offsets.value(assignment.role.id, 0) + assignment.ordinal);
    return assignments;
}

PlannerPlanFiles::PlannerPlanFiles(const Clock& clock) : m_clock(clock) {}

std::shared_ptr<sessions::SessionManager> PlannerPlanFiles::sessions() const
{
    return m_ports.sessions ? m_ports.sessions() : nullptr;
}

void PlannerPlanFiles::setAside(const QString& planFile, const QString& reason) const
{
    // Without the port the reason is only logged and the file stays where it is.
    if (m_ports.setAside)
        m_ports.setAside(planFile, reason);
    else
        qCInfo(lcRuntime).noquote() << u"planner: a plan was not applied ("_s + reason + u") \u2014 "_s + planFile;
}

// Returns a copy, so the result stays valid across later awaits even if the directory's list
// changes.
std::optional<Worker> PlannerPlanFiles::listedWorker(const WorkerID& id) const
{
    if (!m_ports.fleet)
        return std::nullopt;
    for (const Worker& worker : m_ports.fleet->directory().workers()) {
        if (worker.id == id)
            return worker;
    }
    return std::nullopt;
}

// Finds what a plan applies to. A worker that is not a squad member plans the goal it was asked to
// plan, at depth 1. A squad member plans beneath its own step, at depth 2 or more, and only if its
// seat plans and the squad's depth limit allows it. An empty answer makes the caller set the file
// aside.
QCoro::Task<std::optional<SquadPlanTarget>> PlannerPlanFiles::squadPlanTarget(WorkerID worker)
{
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return std::nullopt;
    const std::optional<Worker> planner = listedWorker(worker);
    const std::optional<QString> role =
        planner ? plannerMetadata(*planner, Worker::SquadKey::role) : std::optional<QString>{};
    // All three are needed: a listed worker, the member mark and a role. Past the branch below,
    // `planner` and `role` are therefore known to be set and are dereferenced without a test.
    const bool member = planner && plannerMetadata(*planner, Worker::SquadKey::member) == u"1"_s && role;
    if (!member) {
        const std::optional<WorkTask> task = manager->planningTaskForWorker(worker);
        if (!task)
            co_return std::nullopt;
        std::optional<Squad> squad;
        // A goal without a contract squad still has a target; its steps are then created without
        // seats and no crew is started.
        if (m_ports.contractSquad)
            squad = co_await m_ports.contractSquad(*task);
        co_return SquadPlanTarget{.task = *task,
                                  .squad = std::move(squad),
                                  .planner = planner,
                                  .depth = 1,
                                  .isSubPlanner = false,
                                  .seatOffsets = tasks::SquadWave::seatOffsets(manager->sessionTasks(task->sessionID))};
    }

    const QString lostLine = u"planner: "_s + *role
                             + u" wrote a plan but this computer cannot find its step or its roster \u2014 "_s
                             + u"the file is dropped"_s;
    // The member may have finished its step by the time its plan is read, so its latest task
    // stands in when none is running.
    std::optional<WorkTask> step = manager->runningTaskOfWorker(worker);
    if (!step)
        step = manager->latestTaskOfWorker(worker);
    if (!step) {
        qCInfo(lcRuntime).noquote() << lostLine;
        co_return std::nullopt;
    }
    std::optional<std::pair<Squad, WorkTask>> root;
    if (m_ports.squadRootTask)
        root = co_await m_ports.squadRootTask(step->sessionID);
    if (!root) {
        qCInfo(lcRuntime).noquote() << lostLine;
        co_return std::nullopt;
    }
    // A member sits below the root planner, so its depth is at least 2 even when its metadata
    // gives less: a recorded 0 or 1 becomes 2, and 3 stays 3.
    const qint64 depth = std::max<qint64>(planner->squadDepth(), 2);
    const std::optional<Squad::Role> seat = root->first.role(*role);
    // A role the squad does not define is treated like a seat that does not plan.
    if (!seat || !seat->plans) {
        qCInfo(lcRuntime).noquote() << u"planner: "_s + *role
                                           + u" wrote a plan, but that seat does not plan \u2014 the file is dropped "_s
                                           + u"and its own work stands"_s;
        co_return std::nullopt;
    }
    if (!tasks::SquadWave::withinDepth(depth, root->first.maxDepth)) {
        qCInfo(lcRuntime).noquote() << u"planner: "_s + *role + u" is at depth "_s + QString::number(depth)
                                           + u" and this job allows "_s + QString::number(root->first.maxDepth)
                                           + u" \u2014 no deeper crew is started"_s;
        co_return std::nullopt;
    }
    co_return SquadPlanTarget{.task = *step,
                              .squad = root->first,
                              .planner = planner,
                              .depth = depth,
                              .isSubPlanner = true,
                              .seatOffsets = tasks::SquadWave::seatOffsets(manager->sessionTasks(step->sessionID))};
}

// Resolves the job references of all steps, nested ones included, into a map by reference. A
// reference that cannot be resolved gets no entry and is logged, so one bad name leaves its steps
// unbound without failing the whole plan.
QCoro::Task<QHash<QString, ResolvedPlanJob>> PlannerPlanFiles::resolvePlanJobs(QList<Step> steps)
{
    QHash<QString, ResolvedPlanJob> jobs;
    QStringList references;
    for (const Step& step : tasks::TaskPlanEmission::flatten(steps)) {
        // Each reference is looked up once, however many steps name it, since a lookup may
        // suspend.
        if (step.job && !references.contains(*step.job))
            references.append(*step.job);
    }
    const std::shared_ptr<ICatalogJobs> catalogJobs = m_ports.jobs;
    const std::shared_ptr<ICatalogMirror> catalog = m_ports.catalog ? m_ports.catalog() : nullptr;
    for (const QString& reference : references) {
        std::optional<SolutionJob> job;
        if (catalogJobs)
            job = co_await catalogJobs->resolveJobRefreshing(reference);
        if (!job) {
            qCInfo(lcRuntime).noquote() << u"planner: unknown job "_s + reference + u" \u2014 step left unbound"_s;
            continue;
        }
        // A job without a contract is complete as it is and gets an entry; this differs from a
        // contract that is named but cannot be found, which gets none.
        if (!job->contractID) {
            jobs.insert(reference, ResolvedPlanJob{.jobID = job->id, .contract = std::nullopt});
            continue;
        }
        std::optional<JobContract> contract;
        if (catalog)
            contract = co_await catalog->jobContract(*job->contractID);
        if (!contract) {
            qCCritical(lcRuntime).noquote() << u"planner: "_s + reference
                                                   + u" names a contract this computer can't resolve \u2014 left unbound"_s;
            continue;
        }
        jobs.insert(reference, ResolvedPlanJob{.jobID = job->id, .contract = std::move(contract)});
    }
    co_return jobs;
}

QHash<QString, sessions::SessionManager::SquadStepBinding>
PlannerPlanFiles::planSeats(const QList<Step>& steps, const Squad& squad, const SquadPlanTarget& target)
{
    // Seats are worked out with no practical limit on concurrency, because a step's seat must not
    // depend on how many members may run at once. That limit is applied later, when the crew is
    // started.
    tasks::SquadDelegation::Verdict verdict =
        tasks::SquadDelegation::delegate(steps, squad, std::numeric_limits<int>::max());
    if (!target.seatOffsets.isEmpty()) {
        // Both lists are shifted by the same offsets, as they are again before the crew starts;
        // changing one place alone would give a step and its member different ordinals.
        verdict.start = offsetAssignmentOrdinals(std::move(verdict.start), target.seatOffsets);
        verdict.queued = offsetAssignmentOrdinals(std::move(verdict.queued), target.seatOffsets);
    }
    QHash<QString, sessions::SessionManager::SquadStepBinding> seats;
    // Keyed by the step's name, which is why a plan with repeated names has been turned away
    // before this point.
    for (const Assignment& assignment : verdict.members())
        seats.insert(assignment.name, {.role = assignment.role.id, .ordinal = std::max<qint64>(1, assignment.ordinal)});
    return seats;
}

bool PlannerPlanFiles::retireAppliedFile(const QString& planFile)
{
    const QString applied = QDir(QFileInfo(planFile).path()).filePath(kAppliedFileName);
    // QFile::rename does not overwrite an existing file, so a leftover from an earlier plan has to
    // go first.
    QFile::remove(applied);
    if (QFile::rename(planFile, applied)) {
        // Under its new name it is never read as a plan again, even when it stays.
        QFile::remove(applied);
        return true;
    }
    // When the rename fails, plain removal is tried. False means the plan still lies under its old
    // name and would be read again.
    return QFile::remove(planFile);
}

// Applies the worker's plan file, if there is one. The checks that need only the file come before
// the target lookup, and nothing is changed in the session until the target is known. The file is
// retired after its steps have been created.
QCoro::Task<PlannerPlanOutcome> PlannerPlanFiles::applyPlannerPlan(WorkerID worker, QString outbox)
{
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return PlannerPlanOutcome{};
    const QString planFile = QDir(outbox).filePath(tasks::TaskPlanEmission::fileName.toString());
    switch (planFileState(planFile)) {
    case PlanFileState::absent:
    case PlanFileState::notRegular:
        co_return PlannerPlanOutcome{};
    case PlanFileState::tooLarge:
        setAside(planFile, kPlanTooLarge);
        co_return PlannerPlanOutcome{};
    case PlanFileState::regular:
        break;
    }
    const std::optional<QByteArray> bytes = paths::readRegularFile(planFile);
    if (!bytes)
        co_return PlannerPlanOutcome{};
    // The size is checked again on the bytes read, because the file can grow between the lstat and
    // the read.
    if (bytes->size() > tasks::TaskPlanEmission::maxFileBytes) {
        setAside(planFile, kPlanTooLarge);
        co_return PlannerPlanOutcome{};
    }
    // The digest identifies the content, so a plan whose file could not be retired is skipped,
    // while a changed plan from the same worker is taken up.
    const QByteArray hash = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256);
    if (m_stuckPlans.value(worker) == hash)
        co_return PlannerPlanOutcome{};

    const std::optional<QList<Step>> steps = tasks::TaskPlanEmission::parse(*bytes);
    if (!steps) {
        setAside(planFile, kPlanUnreadable);
        co_return PlannerPlanOutcome{};
    }
    if (const std::optional<QString> repeated = repeatedStepName(*steps)) {
        setAside(planFile, u"it names the step \u201c"_s + loggable(*repeated) + u"\u201d twice"_s);
        co_return PlannerPlanOutcome{};
    }
    const std::optional<SquadPlanTarget> target = co_await squadPlanTarget(worker);
    if (!target) {
        setAside(planFile, kPlanNotApplied);
        co_return PlannerPlanOutcome{};
    }
    const QHash<QString, sessions::SessionManager::SquadStepBinding> seats =
        target->squad ? planSeats(*steps, *target->squad, *target)
                      : QHash<QString, sessions::SessionManager::SquadStepBinding>{};
    // A squad member's step is usually not in planning when its plan arrives, so it is moved there
    // before the steps are added, and the change is noted in case no step results.
    bool reopened = false;
    if (target->isSubPlanner && target->task.status != WorkTaskStatus::planning) {
        manager->setTaskStatus(target->task.id, WorkTaskStatus::planning, std::nullopt, m_clock.now());
        reopened = true;
    }
    const QHash<QString, ResolvedPlanJob> jobs = co_await resolvePlanJobs(*steps);
    const QList<WorkTask> created = manager->planSteps(*steps, target->task.id, jobs, seats, m_clock.now());
    // A step's time that no rule reads leaves the step unscheduled: it runs when it is run.
    for (const Step& step : tasks::TaskPlanEmission::flatten(*steps)) {
        if (!step.when)
            continue;
        for (const WorkTask& task : created)
            if (task.name == step.name && !task.schedule)
                qCInfo(lcRuntime).noquote() << u"planner: \u201c"_s + loggable(*step.when) + u"\u201d of the step \u201c"_s
                                                   + loggable(step.name)
                                                   + u"\u201d is not a time this computer reads \u2014 the step has no schedule"_s;
    }
    if (created.isEmpty()) {
        // Only a step reopened above is moved on to draft; a goal that was already planning keeps
        // that status.
        if (reopened)
            manager->setTaskStatus(target->task.id, WorkTaskStatus::draft, std::nullopt, m_clock.now());
        setAside(planFile, kPlanWithoutSteps);
        co_return PlannerPlanOutcome{};
    }

    bool crew = false;
    if (target->squad) {
        const Squad& squad = *target->squad;
        const std::shared_ptr<ISquads> squads = m_ports.squads ? m_ports.squads() : nullptr;
        std::optional<qint64> bound;
        if (squads) {
            const SquadCapacityRecord capacity = co_await squads->squadCapacity(squad, target->task.sessionID, std::nullopt);
            bound = capacity.bound;
        }
        // A capacity bound is clamped before it is narrowed to int, so 0 becomes 1 and a huge
        // value cannot wrap. Without a bound, the limit comes from the squad's seat count and its
        // own concurrency setting.
        const int atATime =
            bound ? int(std::clamp<qint64>(*bound, 1, std::numeric_limits<int>::max()))
                  : tasks::SquadCapacity::bound(int(squad.memberSeatCount()), squad.maxConcurrent, std::nullopt,
                                                std::nullopt)
                        .value;
        // Delegated a second time, now with the real limit, which divides the members into those
        // that start now and those that are queued.
        tasks::SquadDelegation::Verdict verdict = tasks::SquadDelegation::delegate(*steps, squad, atATime);
        if (!target->seatOffsets.isEmpty()) {
            verdict.start = offsetAssignmentOrdinals(std::move(verdict.start), target->seatOffsets);
            verdict.queued = offsetAssignmentOrdinals(std::move(verdict.queued), target->seatOffsets);
        }
        // Unknown roles alone are enough to call `startSquadCrew`, so that they reach it even when
        // no member was assigned.
        if (!verdict.isEmpty() || !verdict.unknownRoles.isEmpty()) {
            bool started = false;
            if (squads)
                started = co_await squads->startSquadCrew(verdict.start, verdict.queued, verdict.unknownRoles, squad,
                                                          target->task.sessionID, target->task, m_clock.now());
            // A call that only passed on unknown roles does not count as assigned members.
            crew = started && !verdict.isEmpty();
            if (!started)
                qCInfo(lcRuntime).noquote() << u"planner: the crew for \u201c"_s + target->task.name
                                                   + u"\u201d was not started \u2014 its steps wait on the case"_s;
        }
    }

    // Planning ends whether or not a crew started; without one the steps stay in the case.
    manager->setTaskStatus(target->task.id, WorkTaskStatus::draft, std::nullopt, m_clock.now());
    const bool retired = m_ports.retireApplied ? m_ports.retireApplied(planFile) : retireAppliedFile(planFile);
    if (retired) {
        m_stuckPlans.remove(worker);
    } else {
        // Remembering the digest stops the next pass from creating the same steps again from the
        // file left behind.
        m_stuckPlans.insert(worker, hash);
        qCCritical(lcRuntime).noquote()
            << u"planner: the applied plan file could be neither renamed nor removed \u2014 it will not be applied again"_s;
    }
    qCInfo(lcRuntime).noquote() << u"planner: applied "_s + QString::number(created.size()) + u" steps"_s;
    co_return PlannerPlanOutcome{.applied = true, .assignedMembers = crew};
}

} // namespace quillmar::runtime
