/*
 * Checks the automation record and the types nested in it: their JSON form, equality, enum
 * spellings and the making of an action from a flow. Several tests start from one JSON text,
 * either decoded whole or altered one key at a time, so that a failure points at a single change.
 * The rule they share is that optional keys may be absent, required keys may not, and a bad value
 * deep inside makes the whole decode throw. The flow test builds its input from small planned
 * steps and checks what the first step supplies and when a plan is added.
 */
#include "models/AutomationRules/Automation.h"

#include "models/Sessions/Commands/Flow.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Holds the required keys and leaves out schedule, lastRunAt, lastError and the action's
// maxRuntimeSeconds. Tests below rely on those being absent, so adding one here breaks them.
const char* const kAutomation = R"({
  "id": "A1", "name": "Nightly triage", "enabled": true,
  "trigger": {"eventType": "github.issue", "sourceGlob": "github://acme/*"},
  "conditions": [{"field": {"path": "data.label", "op": "eq", "value": "bug"}}],
  "action": {"solutionID": "", "jobID": "triage", "jobName": "Triage",
             "recipe": {"id": "r", "role": "Triager"},
             "mcpServers": [], "skills": [], "connectorIDs": ["github"]},
  "runtime": {"auto": {}},
  "resultHandlers": [{"writeKnowledge": {}}],
  "rateLimit": {"maxPerMinute": 6, "dedupeWindowSeconds": 60},
  "concurrency": {"serialize": {}},
  "status": "waiting"
})";

// Decodes afresh on each call, so a test can change its copy without affecting another.
Automation sampleAutomation()
{
    return decodeJson<Automation>(QByteArray(kAutomation));
}

WorkerRecipe recipe(const char* id)
{
    WorkerRecipe r;
    r.id = q(id);
    r.role = QStringLiteral("Role");
    return r;
}

// Nearly all members derive from the id, so data taken from the wrong step shows up: step("a") has
// the name "A", the prompt "do a", the connector "c-a" and a skill with the id "a".
PlannedStep step(const char* id)
{
    PlannedStep s;
    s.id = q(id);
    s.name = q(id).toUpper();
    s.recipe = recipe(id);
    // With Qt's string builder enabled, + gives a builder object and not a QString, so the result
    // is converted explicitly before it is stored in the optional.
    s.prompt = QString(u"do " + q(id));
    s.connectorIDs = {QString(u"c-" + q(id))};
    Skill skill;
    skill.id = q(id);
    skill.instructions = QStringLiteral("body");
    s.skills = {skill};
    s.forwardOutputs = false;
    return s;
}

// The id and creation date are fixed samples, so flows differ only in their steps and solution id.
// The steps may be empty, which is one of the cases tested.
Flow flowOf(QList<PlannedStep> steps, std::optional<QString> solutionID)
{
    Flow flow;
    flow.id = sampleUuid(1);
    flow.name = QStringLiteral("Pipeline");
    flow.solutionID = std::move(solutionID);
    flow.steps = std::move(steps);
    flow.createdAt = sampleDate();
    return flow;
}

} // namespace

TEST(AutomationRecords, EveryFieldCountsForEqualityHashAndJson)
{
    // Each edit must produce a value that differs from kAutomation, or it would test nothing:
    // enabled goes from true to false, the one condition is cleared, and the status leaves
    // "waiting". Optional members go from absent to set. Changing the sample text can therefore
    // make an edit here pointless.
    checkFieldChanges(sampleAutomation(),
                      {
                          {"id", [](Automation& a) { a.id = QStringLiteral("A2"); }},
                          {"name", [](Automation& a) { a.name += u'!'; }},
                          {"enabled", [](Automation& a) { a.enabled = false; }},
                          {"trigger", [](Automation& a) { a.trigger.webhookToken = QStringLiteral("t"); }},
                          {"conditions", [](Automation& a) { a.conditions.clear(); }},
                          {"schedule", [](Automation& a) { a.schedule = ScheduleSpec::daily(7, 30); }},
                          {"action", [](Automation& a) { a.action.maxRuntimeSeconds = 90.5; }},
                          {"runtime", [](Automation& a) { a.runtime = RuntimePreference::cloud(QStringLiteral("s")); }},
                          {"resultHandlers",
                           [](Automation& a) { a.resultHandlers.append(ResultHandler::requireApproval(std::nullopt)); }},
                          {"rateLimit", [](Automation& a) { a.rateLimit.dedupeKeyPath = QStringLiteral("data.id"); }},
                          {"concurrency", [](Automation& a) { a.concurrency = Concurrency::parallel(3); }},
                          {"status", [](Automation& a) { a.status = AutomationStatus::error; }},
                          {"lastRunAt", [](Automation& a) { a.lastRunAt = sampleDate(5); }},
                          {"lastError", [](Automation& a) { a.lastError = QStringLiteral("boom"); }},
                      });
}

TEST(AutomationRecords, OptionalKeysMayBeMissingRequiredOnesMayNot)
{
    const Automation automation = sampleAutomation();
    EXPECT_FALSE(automation.schedule);
    EXPECT_FALSE(automation.lastRunAt);
    EXPECT_FALSE(automation.lastError);
    EXPECT_FALSE(automation.action.maxRuntimeSeconds);

    // Written without a null for what is absent, and an empty list as an empty array.
    Automation bare = automation;
    bare.conditions.clear();
    const QJsonObject written = toJson(bare).toObject();
    for (const char* key : {"schedule", "lastRunAt", "lastError"})
        EXPECT_FALSE(written.contains(q(key))) << key;
    // The empty list has to be written because "conditions" is a required key; leaving it out
    // would make the read-back below fail with keyNotFound.
    EXPECT_EQ(written.value(u"conditions"), QJsonValue(QJsonArray()));
    EXPECT_FALSE(written.value(u"action").toObject().contains(u"maxRuntimeSeconds"));
    EXPECT_EQ(fromJson<Automation>(written), bare);

    // These eleven keys and the three optional ones above make up the fourteen members edited in
    // the field test. A new member belongs in one group or the other.
    for (const char* key : {"id", "name", "enabled", "trigger", "conditions", "action", "runtime", "resultHandlers",
                            "rateLimit", "concurrency", "status"}) {
        SCOPED_TRACE(key);
        EXPECT_THAT([&] { (void)decodeJson<Automation>(withMember(kAutomation, key, nullptr)); },
                    ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    }
    // Lists inside the action are required too.
    QJsonObject action = parseJson(QByteArray(kAutomation)).toObject().value(u"action").toObject();
    // withMember swaps a top-level key, so a change inside the action is made on a copy of that
    // object, which is then turned back into text and put in whole.
    action.remove(u"skills");
    EXPECT_THAT([&] { (void)decodeJson<Automation>(withMember(kAutomation, "action", canonicalJson(action))); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(AutomationRecords, ANestedFailureFailsTheWholeAutomation)
{
    struct Case {
        const char* key;
        const char* value;
        DecodingErrorKind kind;
    };
    // The kinds tell three failures apart. A string that is not a known word, such as "Waiting" or
    // "EQ", is dataCorrupted; a missing key is keyNotFound, even two conditions deep; a value of
    // the wrong JSON type is typeMismatch. An optional key may be absent but not wrong, so a
    // number for "lastError" still fails. The notify row fails because its condition is an empty
    // object, which names no case.
    const Case cases[] = {
        {"status", R"("Waiting")", DecodingErrorKind::dataCorrupted},
        {"conditions", R"([{"field": {"path": "x", "op": "EQ", "value": 1}}])", DecodingErrorKind::dataCorrupted},
        {"conditions", R"([{"not": {"_0": {"allOf": {"_0": [{"field": {"path": "x", "op": "eq"}}]}}}}])",
         DecodingErrorKind::keyNotFound},
        {"resultHandlers", R"([{"notify": {"condition": {}}}])", DecodingErrorKind::typeMismatch},
        {"trigger", R"({"sourceGlob": "*"})", DecodingErrorKind::keyNotFound},
        {"enabled", R"("yes")", DecodingErrorKind::typeMismatch},
        {"schedule", R"({"daily": {"hour": 7}})", DecodingErrorKind::keyNotFound},
        {"lastError", "3", DecodingErrorKind::typeMismatch},
    };
    for (const Case& c : cases) {
        // The first operand is made a std::string because two C string pointers cannot be added.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        EXPECT_THAT([&] { (void)decodeJson<Automation>(withMember(kAutomation, c.key, c.value)); },
                    ThrowsDecodingError(c.kind));
    }
    // The recipe's own failure reaches the top, with its path.
    QJsonObject action = parseJson(QByteArray(kAutomation)).toObject().value(u"action").toObject();
    // insert replaces the existing recipe with one that has an id but no role. The expected path
    // stops at "action.recipe", the object that lacks the key; the key itself is named in the
    // message.
    action.insert(u"recipe", QJsonObject{{QStringLiteral("id"), QStringLiteral("r")}});
    EXPECT_THAT([&] { (void)decodeJson<Automation>(withMember(kAutomation, "action", canonicalJson(action))); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound, u"action.recipe"_qs,
                                    u"No value associated with key \"role\"."_qs));
}

TEST(AutomationRecords, OneKeyEnumerations)
{
    // Concurrency and ResultHandler are both expected to give this same sentence, one for no key
    // and the other for two.
    const QString oneKey = QStringLiteral("Invalid number of keys found, expected one.");
    struct Case {
        const char* json;
        std::optional<Concurrency> expected; // none: fails
        // A row sets either expected or kind. The default lets the succeeding rows omit it, while
        // a failing row must give it, since the loop dereferences it.
        std::optional<DecodingErrorKind> kind = std::nullopt;
    };
    // Only known case names count towards the one key allowed: "serialize" beside "other" decodes,
    // "serialize" beside "parallel" is two and fails, and {} is none and fails. Members a case
    // does not use are ignored, as with "max" under serialize, but its payload must be an object,
    // so the string "x" is rejected.
    const Case concurrency[] = {
        {R"({"serialize": {}})", Concurrency::serialize()},
        {R"({"serialize": {"max": 4}})", Concurrency::serialize()},
        {R"({"parallel": {"max": 3}})", Concurrency::parallel(3)},
        {R"({"serialize": {}, "other": 1})", Concurrency::serialize()},
        {R"({"parallel": {}})", std::nullopt, DecodingErrorKind::keyNotFound},
        {R"({})", std::nullopt, DecodingErrorKind::typeMismatch},
        {R"({"serialize": {}, "parallel": {"max": 2}})", std::nullopt, DecodingErrorKind::typeMismatch},
        {R"({"serialize": "x"})", std::nullopt, DecodingErrorKind::typeMismatch},
    };
    for (const Case& c : concurrency) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            EXPECT_EQ(decodeJson<Concurrency>(QByteArray(c.json)), *c.expected);
        } else {
            EXPECT_THAT([&] { (void)decodeJson<Concurrency>(QByteArray(c.json)); }, ThrowsDecodingError(*c.kind));
        }
    }
    EXPECT_THAT([&] { (void)decodeJson<Concurrency>(QByteArray("{}")); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch, oneKey));
    EXPECT_THAT([&] { (void)decodeJson<ResultHandler>(QByteArray(R"({"notify": {}, "writeKnowledge": {}})")); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch, oneKey));

    // Written forms, and each reads back equal.
    const std::pair<ResultHandler, const char*> handlers[] = {
        {ResultHandler::notify(std::nullopt, std::nullopt), R"({"notify":{}})"},
        {ResultHandler::writeKnowledge(), R"({"writeKnowledge":{}})"},
        {ResultHandler::requireApproval(Condition::allOf({})), R"({"requireApproval":{"condition":{"allOf":{"_0":[]}}}})"},
        {ResultHandler::notify(QStringLiteral("Done"), Condition::negation(Condition::field(
                                                           QStringLiteral("ok"), Condition::Op::neq, JSONValue(true)))),
         R"({"notify":{"condition":{"not":{"_0":{"field":{"op":"neq","path":"ok","value":true}}}},"title":"Done"}})"},
        {ResultHandler::notify(std::nullopt, Condition::anyOf({Condition::field(QStringLiteral("n"), Condition::Op::matches,
                                                                                 JSONValue())})),
         R"({"notify":{"condition":{"anyOf":{"_0":[{"field":{"op":"matches","path":"n","value":null}}]}}}})"},
    };
    for (const auto& [handler, json] : handlers) {
        SCOPED_TRACE(json);
        EXPECT_EQ(encodeJson(handler), QByteArray(json));
        EXPECT_EQ(decodeJson<ResultHandler>(QByteArray(json)), handler);
    }
    EXPECT_EQ(encodeJson(Concurrency::parallel(2)), QByteArray(R"({"parallel":{"max":2}})"));
    EXPECT_EQ(decodeJson<ResultHandler>(QByteArray(R"({"writeKnowledge": {"extra": 1}})")), ResultHandler::writeKnowledge());
    // writeKnowledge takes no arguments, yet its payload must still be an object; neither a string
    // nor null stands in for {}.
    for (const char* json : {R"({"writeKnowledge": "x"})", R"({"writeKnowledge": null})"}) {
        SCOPED_TRACE(json);
        EXPECT_THAT([&] { (void)decodeJson<ResultHandler>(QByteArray(json)); }, ::testing::Throws<DecodingError>());
    }
    // A field condition needs its value; a JSON null is one.
    EXPECT_THAT([&] { (void)decodeJson<Condition>(QByteArray(R"({"field": {"path": "x", "op": "eq"}})")); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(AutomationRecords, RawValuesAreExact)
{
    // The order is part of the check, so reordering the enumerators or their list fails here.
    EXPECT_EQ(allCases<AutomationStatus>(), (QList<AutomationStatus>{AutomationStatus::running, AutomationStatus::waiting,
                                                                     AutomationStatus::disabled, AutomationStatus::error}));
    EXPECT_EQ(rawValue(Condition::Op::contains), u"contains"_qs);
    EXPECT_EQ(enumFromRawValue<Condition::Op>(u"gte"), Condition::Op::gte);
    // Matching ignores neither case nor a trailing space, and a failed match returns nullopt
    // instead of throwing.
    for (const char16_t* text : {u"Gte", u"GTE", u"gte ", u""})
        EXPECT_EQ(enumFromRawValue<Condition::Op>(text), std::nullopt);
    EXPECT_EQ(enumFromRawValue<AutomationStatus>(u"Disabled"), std::nullopt);
}

TEST(AutomationRecords, ActionFromAFlow)
{
    // A flow without steps has nothing to take a job or recipe from, so it gives no action, even
    // with a solution id.
    EXPECT_EQ(AutomationAction::fromFlow(flowOf({}, QStringLiteral("sol"))), std::nullopt);

    const std::optional<AutomationAction> single = AutomationAction::fromFlow(flowOf({step("a")}, std::nullopt));
    ASSERT_TRUE(single);
    const PlannedStep a = step("a");
    // A missing solution id becomes an empty string. The job id is the step's id, but the job name
    // is the flow's name, "Pipeline", not the step's "A". The two closing nullopts say that a
    // single step gets neither a machine nor a plan.
    EXPECT_EQ(*single, AutomationAction(QString(), u"a"_qs, u"Pipeline"_qs, a.recipe, a.mcpServers, a.skills,
                                        a.connectorIDs, a.prompt, std::nullopt, std::nullopt));
    // Made by the initialiser: no run-time limit, and no key for it.
    EXPECT_FALSE(single->maxRuntimeSeconds);
    EXPECT_FALSE(toJson(*single).toObject().contains(u"maxRuntimeSeconds"));

    const QList<PlannedStep> three{step("a"), step("b"), step("c")};
    const std::optional<AutomationAction> chained = AutomationAction::fromFlow(flowOf(three, QStringLiteral("sol")));
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->solutionID, u"sol"_qs);
    EXPECT_EQ(chained->jobID, u"a"_qs);
    EXPECT_EQ(chained->recipe, a.recipe);
    // With more than one step, the plan carries all three, including the first, although the
    // action also takes its job id and recipe from that first step.
    EXPECT_EQ(chained->plan, (SessionPlan{three, 0, u"Pipeline"_qs}));
    EXPECT_FALSE(chained->machineID);
    EXPECT_FALSE(chained->maxRuntimeSeconds);

    // A step without a prompt gives no prompt template.
    PlannedStep quiet = step("q");
    quiet.prompt.reset();
    EXPECT_FALSE(AutomationAction::fromFlow(flowOf({quiet}, std::nullopt))->promptTemplate);
}
