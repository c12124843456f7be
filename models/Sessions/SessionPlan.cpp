/*
 * Finds the current and the following step of a plan, makes the plan with its cursor moved on, and
 * converts both records to and from JSON. The cursor is read from JSON without a range check, so
 * both lookups go through one bounds test, and adding one to it is guarded at the largest value.
 * `advanced` leaves the plan it is called on unchanged, so the caller must keep the one it
 * returns.
 */
#include "models/Sessions/SessionPlan.h"

#include <algorithm>
#include <limits>

namespace quillmar {

namespace {

constexpr qint64 kLargestCursor = std::numeric_limits<qint64>::max();

std::optional<PlannedStep> stepAt(const QList<PlannedStep>& steps, qint64 index)
{
    // Both bounds are needed: `QList::at` must not be called with an index outside the list.
    if (index < 0 || index >= steps.size())
        return std::nullopt;
    return steps.at(index);
}

} // namespace

void PlannedStep::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"recipe", recipe);
    out.write(u"contract", contract);
    out.write(u"prompt", prompt);
    out.write(u"mcpServers", mcpServers);
    out.write(u"skills", skills);
    out.write(u"connectorIDs", connectorIDs);
    out.write(u"forwardOutputs", forwardOutputs);
}

PlannedStep PlannedStep::decode(const JsonObjectReader& in)
{
    PlannedStep step;
    step.id = in.required<QString>(u"id");
    // Needs `id` to be read first, as it is the fallback name.
    step.name = in.optional<QString>(u"name").value_or(step.id);
    step.recipe = in.required<WorkerRecipe>(u"recipe");
    step.contract = in.optional<JobContract>(u"contract");
    step.prompt = in.optional<QString>(u"prompt");
    step.mcpServers = in.defaulted<QList<MCPServer>>(u"mcpServers", {});
    step.skills = in.defaulted<QList<Skill>>(u"skills", {});
    step.connectorIDs = in.defaulted<QStringList>(u"connectorIDs", {});
    step.forwardOutputs = in.defaulted<bool>(u"forwardOutputs", true);
    return step;
}

std::optional<PlannedStep> SessionPlan::currentStep() const
{
    return stepAt(steps, cursor);
}

std::optional<PlannedStep> SessionPlan::nextStep() const
{
    // Adding one to the largest qint64 would overflow, which is undefined in C++.
    if (cursor == kLargestCursor)
        return std::nullopt;
    return stepAt(steps, cursor + 1);
}

bool SessionPlan::isAtLastStep() const
{
    return cursor >= static_cast<qint64>(steps.size()) - 1;
}

SessionPlan SessionPlan::advanced() const
{
    const qint64 last = steps.isEmpty() ? 0 : static_cast<qint64>(steps.size()) - 1;
    // The minimum also pulls a cursor beyond the end back: with three steps, cursors 1 and 7 both
    // give 2, while -3 gives -2.
    const qint64 moved = cursor == kLargestCursor ? last : std::min(cursor + 1, last);
    return SessionPlan{steps, moved, std::nullopt};
}

void SessionPlan::encode(JsonObjectWriter& out) const
{
    out.write(u"steps", steps);
    out.write(u"cursor", cursor);
    out.write(u"name", name);
}

SessionPlan SessionPlan::decode(const JsonObjectReader& in)
{
    SessionPlan plan;
    plan.steps = in.defaulted<QList<PlannedStep>>(u"steps", {});
    plan.cursor = in.defaulted<qint64>(u"cursor", 0);
    plan.name = in.optional<QString>(u"name");
    return plan;
}

} // namespace quillmar
