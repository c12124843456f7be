#pragma once
// Multi-step work runs one step at a time, each step by its own worker. A session plan is
// the ordered list of those steps with a cursor on the step in progress; when a step ends
// the runtime hands the plan, moved on by one, to the next step's worker.
//
// Plans travel as JSON between the runtime and the workers, so decoding is lenient: a plan
// reads from any JSON object, and a step needs only "id" and "recipe". A member of the wrong
// type still fails the whole plan; nothing partial is read. Both records are plain values.

#include "models/Catalog/MCPServer.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Jobs/JobContract.h"
#include "models/Skills/Skill.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// One step of a plan: the worker recipe it starts, the contract its work follows, the prompt
// and the tools its worker is handed. `id` and `name` are fixed once the step is made; ids
// need not be unique within a plan.
struct PlannedStep {
    QString id;
    // A decoded step without a name is named after its id.
    QString name;
    WorkerRecipe recipe;
    std::optional<JobContract> contract;
    std::optional<QString> prompt;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    QStringList connectorIDs;
    // The step's outputs go on to the step after it.
    bool forwardOutputs = true;

    void encode(JsonObjectWriter& out) const;
    static PlannedStep decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(PlannedStep, id, name, recipe, contract, prompt, mcpServers, skills, connectorIDs,
                           forwardOutputs)
};

// Nothing ties the cursor to the steps: it may be negative or at or past the end, and the
// members below say what such a plan answers.
struct SessionPlan {
    QList<PlannedStep> steps;
    // Zero-based index of the step in progress.
    qint64 cursor = 0;
    std::optional<QString> name;

    // The step at the cursor; none when the cursor is outside the steps.
    [[nodiscard]] std::optional<PlannedStep> currentStep() const;
    // The step after the cursor; none when that index is outside the steps (or does not exist,
    // at the largest cursor).
    [[nodiscard]] std::optional<PlannedStep> nextStep() const;
    // No step follows the cursor (an empty plan is at its last step from cursor -1 on).
    [[nodiscard]] bool isAtLastStep() const;
    [[nodiscard]] bool isMultiStep() const { return steps.size() > 1; }
    // The same steps with the cursor moved on by one but never past the last step (0 for an
    // empty plan), and no name. Whether there was a step to move to is asked of the plan
    // before advancing (`nextStep`, `isAtLastStep`).
    [[nodiscard]] SessionPlan advanced() const;

    void encode(JsonObjectWriter& out) const;
    static SessionPlan decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SessionPlan, steps, cursor, name)
};

} // namespace quillmar
