#pragma once
// A goal becomes a plan through a planning worker: the prompt that asks the worker for a plan
// file in one fixed JSON shape, and the reader that turns the file it wrote back into a tree of
// steps. The reader forgives what workers actually write (prose around the JSON, code fences,
// other names for the same keys, bare strings as steps) and is strict about size: at most
// `maxTotalSteps` steps in all on at most `maxDepth` levels, from at most `maxFileBytes` bytes.
// Also the records the manager turns into tasks: the steps, and a step's job reference resolved
// to a catalogue job and its contract.

#include "models/Coding/Hashing.h"
#include "models/Jobs/JobContract.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QJsonArray;
class QJsonValue;

namespace quillmar::tasks {

namespace TaskPlanEmission {

// The plan file the planning worker writes into its outbox (./outbox/ as it sees it).
inline constexpr QStringView fileName = u"quillmar-plan.json";
// The most steps a plan keeps, every sub-step counted; also the number the prompt states.
inline constexpr qsizetype maxTotalSteps = 40;
// The deepest level of nesting kept; also the number the prompt states.
inline constexpr qsizetype maxDepth = 3;
// The most catalogue jobs one prompt lists.
inline constexpr qsizetype maxListedCapabilities = 40;
// The largest plan file read at all: a worker wrote it, so its size is not trusted.
inline constexpr qsizetype maxFileBytes = 1024 * 1024;

// One catalogue job offered to the planner.
struct Capability {
    // The job reference: the solution's id, "/", the job's id.
    QString id;
    QString name;
    // The solution's name.
    QString solution;
    // The first capability the job declares.
    std::optional<QString> purpose;
    // The labels of the required inputs of the job's contract, in contract order (what the
    // catalogue calls the job's "requires"; the word is taken in C++).
    QStringList requirements;

    // "- design/logo — Logo (Design): branding · needs Brand brief, Colours".
    [[nodiscard]] QString promptLine() const;

    QUILLMAR_RECORD_FIELDS(Capability, id, name, solution, purpose, requirements)
};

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

    // This step and all below it.
    [[nodiscard]] qsizetype size() const;

    QUILLMAR_RECORD_FIELDS(Step, name, intent, job, when, contract, role, tracker, steps)
};

// The planning prompt for a goal (the goal task's name) with its details (its intent), listing
// the first `maxListedCapabilities` jobs this machine can run.
[[nodiscard]] QString prompt(const QString& goal, const std::optional<QString>& details,
                             const QList<Capability>& capabilities);

// The top-level steps of a plan file; none when it holds no usable plan or is larger than
// `maxFileBytes`.
[[nodiscard]] std::optional<QList<Step>> parse(const QByteArray& bytes);

// Every step of the tree in pre-order, each keeping its own sub-steps.
[[nodiscard]] QList<Step> flatten(const QList<Step>& steps);

// -- The reader's building blocks
// The first of these that the JSON parser accepts (an array or an object): the bytes as they
// are, the fenced block, the text from the first "{" through the last "}", from the first "["
// through the last "]".
[[nodiscard]] std::optional<QJsonValue> lenientJSON(const QByteArray& bytes);
// The trimmed, non-empty content of the first closed fence opened by "```json", else by
// "```JSON", else by "```".
[[nodiscard]] std::optional<QString> fencedJSON(const QString& text);
// One level of raw items as steps; `remaining` is the step budget the whole tree shares.
[[nodiscard]] QList<Step> readSteps(const QJsonArray& items, qsizetype depth, qsizetype& remaining);
// The items in pre-order, each object without its sub-item members and followed by what they
// held; anything else as it is. Walks with a list of its own, so nesting depth costs no stack.
[[nodiscard]] QJsonArray flattenRawSteps(const QJsonArray& items);

} // namespace TaskPlanEmission

// A step's job reference as the catalogue resolved it.
struct ResolvedPlanJob {
    QString jobID;
    // When the job names a contract the catalogue knows.
    std::optional<JobContract> contract;

    QUILLMAR_RECORD_FIELDS(ResolvedPlanJob, jobID, contract)
};

} // namespace quillmar::tasks
