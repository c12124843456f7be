/*
 * Derives the list of session groups from workers, session manifests and tasks, and tells what
 * each group is doing. groups() collects workers by session, fills in name, solution, last
 * activity and the state of the tasks, adds the sessions that have no worker, and sorts the
 * result. Sorting asks each group for its activity(), which reads the task state, so that state
 * must be filled in before. Small mappings bring worker, session and task states onto common
 * scales of activity, bucket and step status. facts() and steps() then read a finished group.
 */
#include "models/Sessions/SessionGroup.h"

#include "models/Sessions/WorkTaskStates.h"

#include <QSet>

#include <algorithm>

namespace quillmar {

namespace SessionActivities {

std::optional<SessionActivity> fromRaw(int raw)
{
    // Takes `ended` as the highest value; an activity added behind it is refused until this bound
    // moves.
    if (raw < 0 || raw > int(SessionActivity::ended))
        return std::nullopt;
    return SessionActivity(raw);
}

SessionActivity forWorkerStatus(WorkerStatus status)
{
    switch (status) {
    case WorkerStatus::idle:
    case WorkerStatus::offline:
        return SessionActivity::completed;
    case WorkerStatus::working:
    case WorkerStatus::searching:
    case WorkerStatus::deploying:
    case WorkerStatus::reviewing:
        return SessionActivity::running;
    case WorkerStatus::waitingApproval:
        return SessionActivity::waitingApproval;
    case WorkerStatus::waitingClarification:
        return SessionActivity::needsInput;
    case WorkerStatus::paused:
        return SessionActivity::paused;
    // Leaves the switch for the return below, which also covers a value outside the enum. Without
    // a default label a compiler can warn when a new status is not handled.
    case WorkerStatus::error:
        break;
    }
    return SessionActivity::error;
}

SessionActivity forSessionStatus(WorkSessionStatus status)
{
    switch (status) {
    case WorkSessionStatus::active:
        return SessionActivity::running;
    case WorkSessionStatus::paused:
        return SessionActivity::paused;
    case WorkSessionStatus::archived:
        return SessionActivity::completed;
    case WorkSessionStatus::failed:
        break;
    }
    return SessionActivity::error;
}

std::optional<SessionActivity> forWorkState(WorkTaskTree::SessionWorkState state)
{
    using State = WorkTaskTree::SessionWorkState;
    switch (state) {
    case State::planning:
        return SessionActivity::planning;
    case State::ready:
        return SessionActivity::queued;
    case State::running:
        return SessionActivity::running;
    case State::waiting:
        return SessionActivity::needsInput;
    case State::completed:
        return SessionActivity::completed;
    // No tasks means no answer, which lets activity() go on to its next source instead of
    // reporting a state.
    case State::empty:
        break;
    }
    return std::nullopt;
}

SessionBucket bucket(SessionActivity activity)
{
    switch (activity) {
    case SessionActivity::paused:
        return SessionBucket::paused;
    case SessionActivity::completed:
        return SessionBucket::completed;
    // Whatever is neither paused nor completed stays among the active sessions, including errors,
    // waits for the user and `ended`.
    default:
        return SessionBucket::active;
    }
}

} // namespace SessionActivities

std::optional<SessionBucket> SessionBuckets::fromRaw(int raw)
{
    if (raw < 0 || raw > int(SessionBucket::completed))
        return std::nullopt;
    return SessionBucket(raw);
}

SessionStepStatus stepStatusForWorkerStatus(WorkerStatus status)
{
    switch (status) {
    case WorkerStatus::idle:
    case WorkerStatus::offline:
        return SessionStepStatus::done;
    case WorkerStatus::waitingApproval:
    case WorkerStatus::waitingClarification:
        return SessionStepStatus::waiting;
    // Paused and failed workers land here together with the working ones: their step has begun and
    // is not done.
    default:
        return SessionStepStatus::active;
    }
}

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Spaces and tabs cut from both ends; line breaks are not blanks.
QString trimmedOfBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made of blanks alone moves `begin` up to `end`; the second loop then does nothing and
    // the result is empty.
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The statuses of a session's tasks; of two tasks with one id only the later counts, as in the
// session's task tree. `latest` holds the last task of each id over all sessions.
QList<WorkTaskStatus> statusesOfLatest(const QList<const WorkTask*>& own,
                                       const QHash<WorkTaskID, const WorkTask*>& latest)
{
    QList<WorkTaskStatus> statuses;
    statuses.reserve(own.size());
    for (qsizetype i = 0; i < own.size(); ++i) {
        const WorkTask* task = own[i];
        // Never null, because groups() enters each task of `own` into `latest` in the same pass.
        const WorkTask* last = latest.value(task->id);
        // Compares addresses, so this asks whether the task is the last one with its id. If not,
        // it is dropped only when its own session has a later one. With an id in session S1 and
        // later in S2 alone, the S1 task still counts for S1. The scan through the rest of `own`
        // runs only when the last holder belongs to another session.
        if (last != task) {
            // The id comes again later: in this session, or (rarely) only in another one.
            const bool laterHere = last->sessionID == task->sessionID
                                   || std::any_of(own.begin() + i + 1, own.end(),
                                                  [task](const WorkTask* other) { return other->id == task->id; });
            if (laterHere)
                continue;
        }
        statuses.append(task->status);
    }
    return statuses;
}

// Whether the case's steps stopped only with its workers: at least one step failed, every
// failed one was taken by a worker of the case that ended (offline and not finished), and no
// step waits for the user for another reason. A goal's state comes from its steps, which are
// judged instead. Of two tasks with one id the later counts.
bool stepsEndedWithTheirWorkers(const QList<const WorkTask*>& own, const QHash<WorkTaskID, const WorkTask*>& latest,
                                const QList<Worker>& members)
{
    QSet<WorkerID> ended;
    for (const Worker& worker : members)
        if (worker.status == WorkerStatus::offline && !worker.isFinished())
            ended.insert(worker.id);
    // Without an ended worker no failure can be blamed on one, so the tasks need not be read.
    if (ended.isEmpty())
        return false;
    bool failed = false;
    for (const WorkTask* task : own) {
        // Goals are left out, as are tasks whose id comes again later. `latest` spans all
        // sessions, so here a later task in another session also rules a task out.
        if (latest.value(task->id) != task || !task->children.isEmpty())
            continue;
        if (task->status == WorkTaskStatus::waiting)
            return false;
        if (task->status != WorkTaskStatus::failed)
            continue;
        // One failed step without a worker, or with a worker that did not end, settles the answer.
        // If W ended and took both failed steps the result is true; a third failure taken by a
        // running worker makes it false.
        if (!task->workerID || !ended.contains(*task->workerID))
            return false;
        failed = true;
    }
    // Stays false when no step failed, even if workers have ended.
    return failed;
}

WorkSessionID sessionKey(const Worker& worker)
{
    // A worker without a session gets a key made from its own id and so forms a group of its own.
    return worker.sessionID().value_or(WorkSessionID(worker.id.rawValue()));
}

} // namespace

QList<SessionGroup> SessionGroup::groups(const QList<Worker>& workers,
                                         const QHash<WorkSessionID, WorkSession>& sessions,
                                         const QList<WorkTask>& tasks)
{
    // Read in place: the list is derived at every redraw, and copying tens of thousands of
    // tasks costs more than the rest of the derivation.
    QHash<WorkSessionID, QList<const WorkTask*>> tasksBySession;
    // Holds pointers into `tasks`, valid because the list does not change during the call; no
    // group keeps them.
    QHash<WorkTaskID, const WorkTask*> latest;
    latest.reserve(tasks.size());
    for (const WorkTask& task : tasks) {
        // A task with `runOf` set is left out of both indexes, so it affects neither the state nor
        // the count.
        if (task.runOf)
            continue;
        tasksBySession[task.sessionID].append(&task);
        // Inserting replaces an earlier task of the same id, which is how the later one wins.
        latest.insert(task.id, &task);
    }
    // Keeps the sessions in the order in which their workers first appear, since a QHash has no
    // order to rely on. The stable sort at the end preserves it among equals.
    QList<WorkSessionID> keys;
    QHash<WorkSessionID, QList<Worker>> workersBySession;
    for (const Worker& worker : workers) {
        const WorkSessionID key = sessionKey(worker);
        if (!workersBySession.contains(key))
            keys.append(key);
        workersBySession[key].append(worker);
    }
    // Call this after `workers` is filled, as the last step reads it. The count includes each task
    // of a repeated id, while the state counts only the later one.
    const auto withTasks = [&](SessionGroup& group) {
        const QList<const WorkTask*> own = tasksBySession.value(group.id);
        group.workState = WorkTaskStates::workState(statusesOfLatest(own, latest));
        group.taskCount = own.size();
        group.endedWithItsWorkers = stepsEndedWithTheirWorkers(own, latest, group.workers);
    };

    QList<SessionGroup> out;
    for (const WorkSessionID& key : keys) {
        const QList<Worker>& members = workersBySession[key];
        SessionGroup group;
        group.id = key;
        group.workers = members;
        if (const auto found = sessions.constFind(key); found != sessions.constEnd())
            group.manifest = *found;
        const QString manifestName = group.manifest ? trimmedOfBlanks(group.manifest->name) : QString();
        if (!manifestName.isEmpty()) {
            group.name = manifestName;
        } else {
            std::optional<QString> sessionName;
            for (const Worker& worker : members) {
                if (const auto name = worker.sessionName(); name && !name->isEmpty()) {
                    sessionName = name;
                    break;
                }
            }
            // first() is valid here, because a key is added only together with a worker.
            group.name = sessionName ? *sessionName : members.first().name;
        }
        if (group.manifest && group.manifest->solutionID) {
            group.solutionID = group.manifest->solutionID;
        } else {
            for (const Worker& worker : members) {
                if (const auto solution = worker.solutionID()) {
                    group.solutionID = solution;
                    break;
                }
            }
        }
        // Hides the task index of the same name inside this loop; the lambda captured the outer
        // one and still uses that.
        std::optional<Date> latest;
        for (const Worker& worker : members) {
            if (worker.lastEventAt && (!latest || *worker.lastEventAt > *latest))
                latest = worker.lastEventAt;
        }
        // A group with neither an event nor a manifest gets the distant past and so sorts to the
        // end of its bucket.
        group.lastActivityAt = latest ? *latest : group.manifest ? group.manifest->updatedAt : Date::distantPast();
        withTasks(group);
        out.append(std::move(group));
    }
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        if (workersBySession.contains(it.key()))
            continue;
        SessionGroup group;
        group.id = it.key();
        group.manifest = it.value();
        group.name = trimmedOfBlanks(it->name).isEmpty() ? QStringLiteral("Session") : it->name;
        group.solutionID = it->solutionID;
        group.lastActivityAt = it->updatedAt;
        // There are no workers here, so endedWithItsWorkers comes out false.
        withTasks(group);
        out.append(std::move(group));
    }
    std::stable_sort(out.begin(), out.end(), &SessionGroup::precedes);
    return out;
}

bool SessionGroup::precedes(const SessionGroup& a, const SessionGroup& b)
{
    const SessionBucket first = SessionActivities::bucket(a.activity());
    const SessionBucket second = SessionActivities::bucket(b.activity());
    // The declared order of the buckets is the order of the list; within a bucket the most recent
    // activity comes first.
    if (first != second)
        return first < second;
    return a.lastActivityAt > b.lastActivityAt;
}

SessionActivity SessionGroup::activity() const
{
    if (!workers.isEmpty()) {
        // The highest enumerator wins, so the declared order of the activities decides which
        // worker speaks for the group. If nothing exceeds `completed`, the workers do not settle
        // the matter and the manifest and tasks are asked.
        SessionActivity most = SessionActivity::completed;
        for (const Worker& worker : workers)
            most = std::max(most, SessionActivities::forWorkerStatus(worker.status));
        if (most != SessionActivity::completed)
            return most;
    }
    // A paused, archived or failed session overrides its tasks. An active one says too little and
    // is used only further down, when there are no tasks to judge.
    if (manifest && manifest->status != WorkSessionStatus::active)
        return SessionActivities::forSessionStatus(manifest->status);
    // Its steps failed only because their workers ended: nothing of it goes on by itself.
    if (workState == WorkTaskTree::SessionWorkState::waiting && endedWithItsWorkers)
        return SessionActivity::ended;
    if (const auto fromTree = SessionActivities::forWorkState(workState))
        return *fromTree;
    // Only an active manifest gets this far, so a session with neither workers nor tasks shows as
    // running.
    if (workers.isEmpty() && manifest)
        return SessionActivities::forSessionStatus(manifest->status);
    return SessionActivity::completed;
}

StringMap SessionGroup::facts() const
{
    // A manifest decides even when its variables are empty; the workers are asked only without
    // one.
    if (manifest)
        return manifest->variables;
    if (workers.isEmpty())
        return {};
    const Worker* latest = &workers.first();
    for (const Worker& worker : workers) {
        // A worker without an event counts as the oldest, and on a tie the earlier one in the list
        // stays.
        if (worker.lastEventAt.value_or(Date::distantPast()) > latest->lastEventAt.value_or(Date::distantPast()))
            latest = &worker;
    }
    return latest->sessionFacts();
}

SessionStep SessionGroup::step(const SessionPlanStep& planned) const
{
    // All workers are checked for the step's id before names are tried, so an explicit id beats a
    // matching name that stands earlier in the list.
    const Worker* carrier = nullptr;
    for (const Worker& worker : workers) {
        if (worker.planStepID() == planned.id) {
            carrier = &worker;
            break;
        }
    }
    if (!carrier) {
        // Names are compared as slugs on both sides, and the first worker that matches carries the
        // step.
        const QString slug = Worker::nameSlug(planned.name);
        for (const Worker& worker : workers) {
            if (Worker::nameSlug(worker.name) == slug) {
                carrier = &worker;
                break;
            }
        }
    }
    if (!carrier)
        return {planned.id, planned.name, SessionStepStatus::pending, std::nullopt};
    return {planned.id, planned.name, stepStatusForWorkerStatus(carrier->status), carrier->id};
}

QList<SessionStep> SessionGroup::steps(const QList<SessionPlanStep>& fallback) const
{
    // An empty plan in the manifest counts as none and gives way to the fallback. If that is empty
    // too, the steps are made from the workers, one each, in their order.
    const QList<SessionPlanStep> planned =
        manifest && manifest->plannedSteps && !manifest->plannedSteps->isEmpty() ? *manifest->plannedSteps : fallback;
    QList<SessionStep> out;
    if (!planned.isEmpty()) {
        for (const SessionPlanStep& entry : planned)
            out.append(step(entry));
        return out;
    }
    for (const Worker& worker : workers)
        out.append({worker.id.description(), worker.name,
                    stepStatusForWorkerStatus(worker.status), worker.id});
    return out;
}

} // namespace quillmar
