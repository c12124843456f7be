#pragma once
// The job step the workflow runner hands to the job dispatcher: which run, which state's job,
// who executes it, and how often the run has entered that state (1 on the first entry; 0 when
// the state has no count). No JSON form: the engine persists a run through its own record.

#include "models/Coding/Hashing.h"
#include "models/Jobs/JobExecutor.h"

#include <QString>

#include <optional>

namespace quillmar {

struct WorkflowStep {
    QString runID;
    QString stateID;
    // Absent when the state has no invoke.
    std::optional<JobExecutor> executor;
    qint64 attempt = 0;

    QUILLMAR_RECORD_FIELDS(WorkflowStep, runID, stateID, executor, attempt)
};

} // namespace quillmar
