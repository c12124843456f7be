#pragma once
// One case as the views show it: the work-session record when there is one, the workers
// attached to the case and a summary of its task tree; from these its activity (what the case
// is doing, by urgency), its bucket, its place in the list, its facts and its plan steps. The
// list is rebuilt from the runtime's current records whenever a view reads it; nothing here is
// stored. Pure; main thread only, as the worker records it reads.

#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"
#include "models/Sessions/WorkTaskTree.h"
#include "models/Workers/Worker.h"

#include <QHash>
#include <QList>

#include <optional>

namespace quillmar {

// What a case is doing; later cases are more urgent, but for `ended`: a case whose steps
// stopped only because their workers ended (with the program's stop, or with their boxes),
// which waits for the user to run them again or skip them.
QUILLMAR_ENUM(SessionActivity, completed, planning, queued, paused, running, error, needsInput, waitingApproval, ended)
// Where a case is listed: active first, then paused, then completed.
QUILLMAR_ENUM(SessionBucket, active, paused, completed)
QUILLMAR_ENUM(SessionStepStatus, done, active, waiting, pending)

namespace SessionActivities {
// The activity of raw value 0–8; none outside.
[[nodiscard]] std::optional<SessionActivity> fromRaw(int raw);
[[nodiscard]] SessionActivity forWorkerStatus(WorkerStatus status);
[[nodiscard]] SessionActivity forSessionStatus(WorkSessionStatus status);
// None for an empty tree.
[[nodiscard]] std::optional<SessionActivity> forWorkState(WorkTaskTree::SessionWorkState state);
[[nodiscard]] SessionBucket bucket(SessionActivity activity);
} // namespace SessionActivities

namespace SessionBuckets {
// The bucket of raw value 0–2; none outside.
[[nodiscard]] std::optional<SessionBucket> fromRaw(int raw);
} // namespace SessionBuckets

[[nodiscard]] SessionStepStatus stepStatusForWorkerStatus(WorkerStatus status);

// One step of a case's plan: a planned step, or a worker when the case has no plan.
struct SessionStep {
    QString id;
    QString label;
    SessionStepStatus status = SessionStepStatus::pending;
    std::optional<WorkerID> workerID;
    QUILLMAR_RECORD_FIELDS(SessionStep, id, label, status, workerID)
};

struct SessionGroup {
    // The session's id; for a worker of no session, its own id taken as a session id.
    WorkSessionID id;
    QString name;
    std::optional<QString> solutionID;
    // In the order of the list the group was built from.
    QList<Worker> workers;
    Date lastActivityAt;
    std::optional<WorkSession> manifest;
    WorkTaskTree::SessionWorkState workState = WorkTaskTree::SessionWorkState::empty;
    // The session's tasks that are not runs of another.
    qint64 taskCount = 0;
    // Every step of the case that failed was taken by a worker of the case that has ended
    // (offline, not finished), and none waits for the user for another reason.
    bool endedWithItsWorkers = false;

    // The cases of these records, in list order; tasks that are runs of another are left out.
    // A task tree with a cycle still gives its case (the tree's walks visit a task once).
    [[nodiscard]] static QList<SessionGroup> groups(const QList<Worker>& workers,
                                                    const QHash<WorkSessionID, WorkSession>& sessions,
                                                    const QList<WorkTask>& tasks);
    // The list order: by bucket, then the latest activity first. A strict weak order.
    [[nodiscard]] static bool precedes(const SessionGroup& a, const SessionGroup& b);

    [[nodiscard]] SessionActivity activity() const;
    [[nodiscard]] qsizetype workerCount() const { return workers.size(); }
    [[nodiscard]] StringMap facts() const;
    // The plan's steps, else the fallback's, else one per worker.
    [[nodiscard]] QList<SessionStep> steps(const QList<SessionPlanStep>& fallback = {}) const;

    QUILLMAR_RECORD_FIELDS(SessionGroup, id, name, solutionID, workers, lastActivityAt, manifest, workState, taskCount,
                           endedWithItsWorkers)

private:
    [[nodiscard]] SessionStep step(const SessionPlanStep& planned) const;
};

} // namespace quillmar
