#pragma once
// Which claimed task steps are stuck at one moment, and how: the worker's container stopped
// before the step finished, the step ran past the time its job allows, or the worker went
// quiet. Each finding carries the one sentence the user is shown. Pure: the caller passes the
// current time and the containers known to be gone.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::sessions::ExecutionHygiene {

// The quiet threshold every caller passes, in seconds (30 minutes).
inline constexpr double quietThreshold = 1800;

// One claimed step.
struct Candidate {
    WorkerID workerID;
    WorkTaskID taskID;
    // Absent for a worker that runs without a container.
    std::optional<QString> containerName;
    // Absent when the worker never produced an event.
    std::optional<Date> lastEventAt;
    Date claimedAt;
    // Absent when the job sets no time allowance.
    std::optional<Date> budgetExpiresAt;

    QUILLMAR_RECORD_FIELDS(Candidate, workerID, taskID, containerName, lastEventAt, claimedAt, budgetExpiresAt)
};

// The durations are exact seconds; only the sentences round down to whole minutes.
struct Verdict {
    enum class Kind { silent, overBudget, died };
    Kind kind = Kind::died;
    // `quietFor` when silent, `by` when over budget, 0 when died.
    double seconds = 0;

    [[nodiscard]] static Verdict silent(double quietFor) { return {Kind::silent, quietFor}; }
    [[nodiscard]] static Verdict overBudget(double by) { return {Kind::overBudget, by}; }
    [[nodiscard]] static Verdict died() { return {Kind::died, 0}; }

    QUILLMAR_RECORD_FIELDS(Verdict, kind, seconds)
};

struct Finding {
    WorkerID workerID;
    WorkTaskID taskID;
    Verdict verdict;
    QString sentence;

    QUILLMAR_RECORD_FIELDS(Finding, workerID, taskID, verdict, sentence)
};

// At most one finding per candidate, in candidate order; a healthy candidate gives none.
// Died wins over over budget, over budget over silent.
[[nodiscard]] QList<Finding> findings(const QList<Candidate>& candidates, const QSet<QString>& goneContainers,
                                      Date now, double quietThresholdSeconds);

} // namespace quillmar::sessions::ExecutionHygiene
