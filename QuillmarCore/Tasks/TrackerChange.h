#pragma once
// One change that tracker synchronisation found for a task linked to an issue: a new name, a
// new status, or both.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <QString>

#include <optional>

namespace quillmar::tasks {

struct TrackerChange {
    WorkTaskID taskID;
    // The task's tracker key ("owner/repo#12").
    QString ref;
    std::optional<QString> newName;
    std::optional<WorkTaskStatus> newStatus;

    [[nodiscard]] bool isEmpty() const { return !newName && !newStatus; }

    QUILLMAR_RECORD_FIELDS(TrackerChange, taskID, ref, newName, newStatus)
};

} // namespace quillmar::tasks
