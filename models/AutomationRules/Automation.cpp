/*
 * Converts automations and their parts to and from JSON, and builds conditions, actions and result
 * handlers from plain arguments. Encoding and decoding walk the same tree: `Automation` hands each
 * member to the writer or asks the reader for it by type, and the parts do the same with their own
 * members, down to single condition fields. The keys in each `encode` must therefore match those
 * in its `decode`. Apart from `fromFlow`, which derives an action from a saved flow, the code here
 * stores what it is given without judging it.
 */
#include "models/AutomationRules/Automation.h"

#include "models/Sessions/Commands/Flow.h"

#include <utility>

namespace quillmar {

// ---------------------------------------------------------------------------------------
// Trigger

void Trigger::encode(JsonObjectWriter& out) const
{
    out.write(u"eventType", eventType);
    out.write(u"sourceGlob", sourceGlob);
    out.write(u"webhookToken", webhookToken);
}

Trigger Trigger::decode(const JsonObjectReader& in)
{
    return Trigger(in.required<QString>(u"eventType"), in.optional<QString>(u"sourceGlob"),
                   in.optional<QString>(u"webhookToken"));
}

// ---------------------------------------------------------------------------------------
// Condition

void Condition::Field::encode(JsonObjectWriter& out) const
{
    out.write(u"path", path);
    out.write(u"op", op);
    out.write(u"value", value);
}

Condition::Field Condition::Field::decode(const JsonObjectReader& in)
{
    // Filled member by member, unlike the other records, because `value` cannot go through
    // `required` as `path` and `op` do.
    Field field;
    field.path = in.required<QString>(u"path");
    field.op = in.required<Op>(u"op");
    // A JSON null is a value here; only a missing key fails.
    const CodingPathNode node{in.path(), u"value"};
    // The node adds `value` to the reader's own path, so the nested decode knows where in the
    // document it stands. It is a named local and so outlives the whole call chain.
    field.value = in.value(u"value", node).decode<JSONValue>();
    return field;
}

void Condition::AllOf::encode(JsonObjectWriter& out) const
{
    // `AnyOf` writes exactly the same shape, a list under `_0`, so the payload alone cannot tell
    // the two apart; only `kCaseName` does.
    out.write(u"_0", members);
}

Condition::AllOf Condition::AllOf::decode(const JsonObjectReader& in)
{
    // Recursive: each element is decoded as a full condition, which may hold further lists. The
    // descent ends at a `Field` or at an empty list.
    return AllOf{in.required<QList<Condition>>(u"_0")};
}

void Condition::AnyOf::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", members);
}

Condition::AnyOf Condition::AnyOf::decode(const JsonObjectReader& in)
{
    return AnyOf{in.required<QList<Condition>>(u"_0")};
}

// The braces pick the list's initializer-list constructor, which gives exactly one element.
// `member()` relies on that, since `front()` on an empty list is undefined. Moving from a `Not`
// empties its list, so `member()` must not be called on it afterwards.
Condition::Not::Not(Condition member) : m_member{std::move(member)} {}

void Condition::Not::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", member());
}

Condition::Not Condition::Not::decode(const JsonObjectReader& in)
{
    return Not(in.required<Condition>(u"_0"));
}

// Taking the variant by value leaves the building or copying of it, which may throw, to the
// caller; only the move happens under `noexcept`. Inside the parentheses `value` is the parameter,
// not the member.
Condition::Condition(Value value) noexcept : value(std::move(value)) {}
Condition::Condition(const Condition& other) = default;
Condition::Condition(Condition&& other) noexcept = default;
Condition& Condition::operator=(const Condition& other) = default;
Condition& Condition::operator=(Condition&& other) noexcept = default;
Condition::~Condition() = default;

Condition Condition::field(QString path, Op op, JSONValue value)
{
    return Condition{Field{std::move(path), op, std::move(value)}};
}

Condition Condition::allOf(QList<Condition> members)
{
    // The tree is kept as given: a list of one is not reduced to its member, and nested lists are
    // not flattened, so a condition keeps its shape through a round trip.
    return Condition{AllOf{std::move(members)}};
}

Condition Condition::anyOf(QList<Condition> members)
{
    return Condition{AnyOf{std::move(members)}};
}

// `not` is a reserved word in C++ and cannot name a function; the case name in JSON is still
// `not`.
Condition Condition::negation(Condition member)
{
    return Condition{Not(std::move(member))};
}

// ---------------------------------------------------------------------------------------
// AutomationAction

AutomationAction::AutomationAction(QString solutionID, QString jobID, QString jobName, WorkerRecipe recipe,
                                   QList<MCPServer> mcpServers, QList<Skill> skills, QStringList connectorIDs,
                                   std::optional<QString> promptTemplate, std::optional<QString> machineID,
                                   std::optional<SessionPlan> plan)
    : solutionID(std::move(solutionID)), jobID(std::move(jobID)), jobName(std::move(jobName)),
      recipe(std::move(recipe)), mcpServers(std::move(mcpServers)), skills(std::move(skills)),
      connectorIDs(std::move(connectorIDs)), promptTemplate(std::move(promptTemplate)),
      machineID(std::move(machineID)), plan(std::move(plan))
{
}

std::optional<AutomationAction> AutomationAction::fromFlow(const Flow& flow)
{
    // Must come before `first()`, which is undefined on an empty list.
    if (flow.steps.isEmpty())
        return std::nullopt;
    const PlannedStep& first = flow.steps.first();
    std::optional<SessionPlan> plan;
    // The plan repeats the first step instead of starting after it: a flow of three steps gives a
    // job made from step one and a plan holding all three. With a single step the plan stays
    // absent and the job alone describes the run.
    if (flow.steps.size() > 1)
        plan = SessionPlan{flow.steps, 0, flow.name};
    // The job takes its id from the first step but its name from the flow. A flow without a
    // solution gives an empty `solutionID`. No machine is set, and `maxRuntimeSeconds` stays
    // absent until the caller assigns it.
    return AutomationAction(flow.solutionID.value_or(QString()), first.id, flow.name, first.recipe,
                            first.mcpServers, first.skills, first.connectorIDs, first.prompt, std::nullopt,
                            std::move(plan));
}

void AutomationAction::encode(JsonObjectWriter& out) const
{
    out.write(u"solutionID", solutionID);
    out.write(u"jobID", jobID);
    out.write(u"jobName", jobName);
    out.write(u"recipe", recipe);
    out.write(u"mcpServers", mcpServers);
    out.write(u"skills", skills);
    out.write(u"connectorIDs", connectorIDs);
    out.write(u"promptTemplate", promptTemplate);
    out.write(u"machineID", machineID);
    out.write(u"maxRuntimeSeconds", maxRuntimeSeconds);
    out.write(u"plan", plan);
}

AutomationAction AutomationAction::decode(const JsonObjectReader& in)
{
    AutomationAction action(in.required<QString>(u"solutionID"), in.required<QString>(u"jobID"),
                            in.required<QString>(u"jobName"), in.required<WorkerRecipe>(u"recipe"),
                            in.required<QList<MCPServer>>(u"mcpServers"), in.required<QList<Skill>>(u"skills"),
                            in.required<QStringList>(u"connectorIDs"), in.optional<QString>(u"promptTemplate"),
                            in.optional<QString>(u"machineID"), in.optional<SessionPlan>(u"plan"));
    // The constructor does not take this member, so it has to be assigned here. Without this line
    // a stored deadline would be dropped without any error each time an action is read back.
    action.maxRuntimeSeconds = in.optional<double>(u"maxRuntimeSeconds");
    return action;
}

// ---------------------------------------------------------------------------------------
// RateLimit

void RateLimit::encode(JsonObjectWriter& out) const
{
    out.write(u"maxPerMinute", maxPerMinute);
    out.write(u"dedupeWindowSeconds", dedupeWindowSeconds);
    out.write(u"dedupeKeyPath", dedupeKeyPath);
}

RateLimit RateLimit::decode(const JsonObjectReader& in)
{
    // The braces fill the members by position, in the order the struct declares them. The first
    // two have the same type, so swapping them, or reordering the struct, would still compile and
    // turn 5 events a minute with a 60 second window into 60 events with a 5 second one.
    return RateLimit{in.required<qint64>(u"maxPerMinute"), in.required<qint64>(u"dedupeWindowSeconds"),
                     in.optional<QString>(u"dedupeKeyPath")};
}

// ---------------------------------------------------------------------------------------
// Concurrency

void Concurrency::Serialize::encode(JsonObjectWriter&) const {}

// This case carries no data: `encode` writes no key and the reader is not looked at.
Concurrency::Serialize Concurrency::Serialize::decode(const JsonObjectReader&)
{
    return Serialize{};
}

void Concurrency::Parallel::encode(JsonObjectWriter& out) const
{
    out.write(u"max", max);
}

Concurrency::Parallel Concurrency::Parallel::decode(const JsonObjectReader& in)
{
    // The struct's default of 1 does not stand in for a missing key. A value such as 0 or -3 is
    // kept as read, and whoever applies the limit has to treat it as one.
    return Parallel{in.required<qint64>(u"max")};
}

// ---------------------------------------------------------------------------------------
// ResultHandler

void ResultHandler::Notify::encode(JsonObjectWriter& out) const
{
    out.write(u"title", title);
    out.write(u"condition", condition);
}

ResultHandler::Notify ResultHandler::Notify::decode(const JsonObjectReader& in)
{
    // Both parts are optional, so an object with neither key is a valid notification without title
    // or condition.
    return Notify{in.optional<QString>(u"title"), in.optional<Condition>(u"condition")};
}

void ResultHandler::RequireApproval::encode(JsonObjectWriter& out) const
{
    out.write(u"condition", condition);
}

ResultHandler::RequireApproval ResultHandler::RequireApproval::decode(const JsonObjectReader& in)
{
    return RequireApproval{in.optional<Condition>(u"condition")};
}

void ResultHandler::WriteKnowledge::encode(JsonObjectWriter&) const {}

ResultHandler::WriteKnowledge ResultHandler::WriteKnowledge::decode(const JsonObjectReader&)
{
    return WriteKnowledge{};
}

// A default variant holds its first case, so a default handler is a `Notify` without title or
// condition, not a handler that does nothing. Reordering `Value` would change that.
ResultHandler::ResultHandler() = default;
ResultHandler::ResultHandler(Value value) noexcept : value(std::move(value)) {}
ResultHandler::ResultHandler(const ResultHandler& other) = default;
ResultHandler::ResultHandler(ResultHandler&& other) noexcept = default;
ResultHandler& ResultHandler::operator=(const ResultHandler& other) = default;
ResultHandler& ResultHandler::operator=(ResultHandler&& other) noexcept = default;
ResultHandler::~ResultHandler() = default;

ResultHandler ResultHandler::notify(std::optional<QString> title, std::optional<Condition> condition)
{
    return ResultHandler{Notify{std::move(title), std::move(condition)}};
}

ResultHandler ResultHandler::requireApproval(std::optional<Condition> condition)
{
    return ResultHandler{RequireApproval{std::move(condition)}};
}

ResultHandler ResultHandler::writeKnowledge()
{
    return ResultHandler{WriteKnowledge{}};
}

// ---------------------------------------------------------------------------------------
// Automation

Automation::Automation(QString id, QString name, bool enabled, Trigger trigger, QList<Condition> conditions,
                       std::optional<ScheduleSpec> schedule, AutomationAction action, RuntimePreference runtime,
                       QList<ResultHandler> resultHandlers, RateLimit rateLimit, Concurrency concurrency,
                       AutomationStatus status, std::optional<Date> lastRunAt, std::optional<QString> lastError)
    : id(std::move(id)), name(std::move(name)), enabled(enabled), trigger(std::move(trigger)),
      conditions(std::move(conditions)), schedule(std::move(schedule)), action(std::move(action)),
      runtime(std::move(runtime)), resultHandlers(std::move(resultHandlers)), rateLimit(std::move(rateLimit)),
      concurrency(std::move(concurrency)), status(status), lastRunAt(lastRunAt), lastError(std::move(lastError))
{
}

// Stored automations already use these keys. Renaming one, or making a new one required in
// `decode`, stops existing records from being read.
void Automation::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"enabled", enabled);
    out.write(u"trigger", trigger);
    out.write(u"conditions", conditions);
    out.write(u"schedule", schedule);
    out.write(u"action", action);
    out.write(u"runtime", runtime);
    out.write(u"resultHandlers", resultHandlers);
    out.write(u"rateLimit", rateLimit);
    out.write(u"concurrency", concurrency);
    out.write(u"status", status);
    out.write(u"lastRunAt", lastRunAt);
    out.write(u"lastError", lastError);
}

Automation Automation::decode(const JsonObjectReader& in)
{
    // The language does not fix the order in which constructor arguments are evaluated, so the
    // keys may be read in any order and no argument may depend on another. `enabled` and `status`
    // are read separately and not compared with each other.
    return Automation(in.required<QString>(u"id"), in.required<QString>(u"name"), in.required<bool>(u"enabled"),
                      in.required<Trigger>(u"trigger"), in.required<QList<Condition>>(u"conditions"),
                      in.optional<ScheduleSpec>(u"schedule"), in.required<AutomationAction>(u"action"),
                      in.required<RuntimePreference>(u"runtime"),
                      in.required<QList<ResultHandler>>(u"resultHandlers"), in.required<RateLimit>(u"rateLimit"),
                      in.required<Concurrency>(u"concurrency"), in.required<AutomationStatus>(u"status"),
                      in.optional<Date>(u"lastRunAt"), in.optional<QString>(u"lastError"));
}

// A new member is covered by these defaults without a change, but has to be added by hand to
// `encode`, `decode` and the record field list. The header promises `noexcept` moves, so a member
// whose move throws would end the program.
AutomationAction::AutomationAction(const AutomationAction& other) = default;
AutomationAction::AutomationAction(AutomationAction&& other) noexcept = default;
AutomationAction& AutomationAction::operator=(const AutomationAction& other) = default;
AutomationAction& AutomationAction::operator=(AutomationAction&& other) noexcept = default;
AutomationAction::~AutomationAction() = default;

Automation::Automation(const Automation& other) = default;
Automation::Automation(Automation&& other) noexcept = default;
Automation& Automation::operator=(const Automation& other) = default;
Automation& Automation::operator=(Automation&& other) noexcept = default;
Automation::~Automation() = default;

} // namespace quillmar
