#pragma once
// A plan a planning worker wrote, as the manager turns it into tasks: a tree of steps, and a
// step's job reference resolved to a catalogue job and its contract.

#include "models/Coding/Hashing.h"
#include "models/Jobs/JobContract.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::tasks {

namespace TaskPlanEmission {

// One step of a plan with its sub-steps. The optional texts are trimmed and absent rather
// than empty when the plan reader made them.
struct Step {
    QString name;
    std::optional<QString> intent;
    // A job reference as the planner wrote it.
    std::optional<QString> job;
    // A time in a person's words ("every friday at 6").
    std::optional<QString> when;
    std::optional<QString> contract;
    // The crew seat that should take the step.
    std::optional<QString> role;
    // An issue of the case's tracker.
    std::optional<QString> tracker;
    // In order; empty for a leaf.
    QList<Step> steps;

    QUILLMAR_RECORD_FIELDS(Step, name, intent, job, when, contract, role, tracker, steps)
};

} // namespace TaskPlanEmission

// A step's job reference as the catalogue resolved it.
struct ResolvedPlanJob {
    QString jobID;
    // When the job names a contract the catalogue knows.
    std::optional<JobContract> contract;

    QUILLMAR_RECORD_FIELDS(ResolvedPlanJob, jobID, contract)
};

} // namespace quillmar::tasks
