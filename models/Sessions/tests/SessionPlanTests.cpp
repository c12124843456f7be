/*
 * Covers a plan of steps with a cursor: which step is current or next, how advancing moves the
 * cursor, and how plans and steps travel through JSON. The cursor is a plain number that may lie
 * outside the steps, so the first tests run it through negative, past-the-end and extreme values.
 * The decoding tests separate what is filled with a default (missing or null optional members)
 * from what throws DecodingError (wrong types, a missing id or recipe). The last tests require
 * that round trips lose nothing and that equality and hash notice changes to each step field.
 */
#include "models/Sessions/SessionPlan.h"

#include "models/Catalog/MCPRegistry.h"
#include "models/Catalog/RecipeCatalog.h"
#include "models/Jobs/JobContractCatalog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;

namespace {

// With the cursor here, computing cursor + 1 would overflow, so it shows whether the code compares
// before it adds.
constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

// The id doubles as the name and forwardOutputs is true, which is what decoding a step with only
// an id and a recipe yields; the decoding test relies on that match.
PlannedStep plannedStep(const char* id)
{
    WorkerRecipe recipe;
    recipe.id = u"researcher"_qs;
    recipe.role = u"Researcher"_qs;
    return PlannedStep{QString::fromUtf8(id), QString::fromUtf8(id), recipe, std::nullopt, std::nullopt, {}, {}, {}, true};
}

// Fills the optional members and flips forwardOutputs away from its default, so a member lost in
// JSON shows up as a difference. The lists hold two entries because the equality test swaps or
// removes some.
PlannedStep fullStep()
{
    PlannedStep step = plannedStep("research");
    step.name = u"Research"_qs;
    step.recipe = RecipeCatalog::recipes().first();
    step.contract = JobContractCatalog::diskReport();
    step.prompt = u"Find the three largest folders."_qs;
    step.mcpServers = MCPRegistry::servers().mid(0, 2);
    // The two skills complement each other: the first sets a pinned hash and files but no
    // path-like text, the second the reverse, so present and absent optionals both pass through
    // JSON.
    step.skills = {Skill{u"tdd"_qs, u"Test first"_qs, u"Red, green."_qs, u"checkmark"_qs, u"Body"_qs, u"sha256:1"_qs,
                         std::nullopt, u"license: MIT"_qs, QList<SkillFile>{{u"a.md"_qs, u"A"_qs}}, std::nullopt,
                         u"engineering"_qs},
                   Skill{u"clean-pr"_qs, u"Clean PR"_qs, QString(), u"book.closed"_qs, QString(), std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, u"skills/clean-pr"_qs, std::nullopt}};
    step.connectorIDs = {u"gmail"_qs, u"drive"_qs};
    step.forwardOutputs = false;
    return step;
}

// Reduces a step to its id while keeping "no step" distinct, so the tables can expect plain
// letters.
std::optional<QString> stepID(const std::optional<PlannedStep>& step)
{
    return step ? std::optional(step->id) : std::nullopt;
}

TEST(SessionPlan, CursorRulesOverThreeSteps)
{
    struct Case {
        qint64 cursor;
        std::optional<const char*> current;
        std::optional<const char*> next;
        bool atLast;
    };
    // The next step is the one at cursor + 1 even when there is no current one: at -1 that is
    // index 0, "a", while -2 leads to -1 and finds nothing. With three steps, any cursor from 2
    // upwards counts as at the last step.
    const Case cases[] = {
        {0, "a", "b", false},
        {1, "b", "c", false},
        {2, "c", std::nullopt, true},
        {3, std::nullopt, std::nullopt, true},
        {-1, std::nullopt, "a", false},
        {-2, std::nullopt, std::nullopt, false},
        {kLargest, std::nullopt, std::nullopt, true},
        {std::numeric_limits<qint64>::min(), std::nullopt, std::nullopt, false},
    };
    SessionPlan plan{{plannedStep("a"), plannedStep("b"), plannedStep("c")}, 0, std::nullopt};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        plan.cursor = c.cursor;
        EXPECT_EQ(stepID(plan.currentStep()), c.current ? std::optional(QString::fromUtf8(*c.current)) : std::nullopt);
        EXPECT_EQ(stepID(plan.nextStep()), c.next ? std::optional(QString::fromUtf8(*c.next)) : std::nullopt);
        EXPECT_EQ(plan.isAtLastStep(), c.atLast);
        EXPECT_TRUE(plan.isMultiStep());
    }
}

TEST(SessionPlan, AdvancingStaysWithinTheStepsAndDropsTheName)
{
    const SessionPlan plan{{plannedStep("a"), plannedStep("b"), plannedStep("c")}, 0, u"Weekly"_qs};
    // Advancing gives the smaller of cursor + 1 and the last index, 2. So 7 is pulled back to 2
    // while -3 only moves to -2: there is a ceiling but no floor. The two largest values must
    // reach 2 without wrapping round to a negative number.
    const std::pair<qint64, qint64> moves[] = {
        {0, 1}, {1, 2}, {2, 2}, {7, 2}, {-3, -2}, {-1, 0}, {kLargest, 2}, {kLargest - 1, 2},
        {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min() + 1},
    };
    for (const auto& [from, to] : moves) {
        SessionPlan moving = plan;
        moving.cursor = from;
        const SessionPlan advanced = moving.advanced();
        EXPECT_EQ(advanced.cursor, to) << from;
        EXPECT_EQ(advanced.steps, plan.steps);
        EXPECT_EQ(advanced.name, std::nullopt);
        EXPECT_EQ(moving.name, u"Weekly"_qs) << "the plan itself is unchanged";
    }
    // An absent name is left out of the JSON altogether, not written as null.
    EXPECT_FALSE(toJson(plan.advanced()).toObject().contains(u"name"));
}

TEST(SessionPlan, EmptyAndOneStepPlans)
{
    // Without steps the last index works out as -1, so a cursor of -1 already counts as at the
    // last step and -2 below does not. Advancing still lands on 0, not on -1.
    for (const qint64 cursor : {qint64(0), qint64(5), qint64(-1), kLargest}) {
        const SessionPlan empty{{}, cursor, std::nullopt};
        SCOPED_TRACE(cursor);
        EXPECT_FALSE(empty.currentStep() || empty.nextStep());
        EXPECT_TRUE(empty.isAtLastStep());
        EXPECT_FALSE(empty.isMultiStep());
        EXPECT_EQ(empty.advanced().cursor, 0);
    }
    EXPECT_FALSE((SessionPlan{{}, -2, std::nullopt}).isAtLastStep());

    const SessionPlan single{{plannedStep("a")}, 0, std::nullopt};
    EXPECT_TRUE(single.isAtLastStep());
    EXPECT_FALSE(single.isMultiStep());
    EXPECT_EQ(stepID(single.currentStep()), u"a"_qs);
    EXPECT_EQ(single.advanced().cursor, 0);
    // Steps are counted by position, so two equal ones still make a multi-step plan.
    EXPECT_TRUE((SessionPlan{{plannedStep("a"), plannedStep("a")}, 0, std::nullopt}).isMultiStep());
}

TEST(SessionPlan, LenientDecodingDefaults)
{
    const auto empty = decodeJson<SessionPlan>("{}");
    EXPECT_EQ(empty, (SessionPlan{{}, 0, std::nullopt}));
    EXPECT_EQ(decodeJson<SessionPlan>(R"({"cursor":null,"steps":null,"name":null,"other":[1]})"), empty);
    // The cursor and the empty list are written out even at their defaults; only the name is
    // omitted.
    EXPECT_EQ(encodeJson(empty), QByteArray(R"({"cursor":0,"steps":[]})"));

    const auto bare = decodeJson<PlannedStep>(R"({"id":"research","recipe":{"id":"researcher","role":"Researcher"}})");
    // The input has no name, and the expected step is called "research", so a missing name is
    // taken from the id.
    EXPECT_EQ(bare, plannedStep("research"));
    const QJsonObject written = toJson(bare).toObject();
    EXPECT_FALSE(written.contains(u"contract") || written.contains(u"prompt"));
    EXPECT_EQ(written.value(u"skills"), QJsonValue(QJsonArray{}));
    EXPECT_EQ(written.value(u"mcpServers"), QJsonValue(QJsonArray{}));
    EXPECT_EQ(written.value(u"connectorIDs"), QJsonValue(QJsonArray{}));

    struct Case {
        // A JSON fragment spliced in behind a valid id and recipe, so a failure can only come from
        // the fragment.
        const char* members;
        std::optional<bool> forwardOutputs; // none: decoding fails
    };
    const Case cases[] = {
        {R"("forwardOutputs":false)", false},
        {R"("forwardOutputs":null)", true},
        {R"("forwardOutputs":"no")", std::nullopt},
        {R"("name":"")", true},
        {R"("name":null,"contract":null,"prompt":null,"mcpServers":null,"skills":null,"connectorIDs":null)", true},
        {R"("name":3)", std::nullopt},
        {R"("prompt":["x"])", std::nullopt},
        {R"("contract":"disk-report@1")", std::nullopt},
        {R"("mcpServers":{})", std::nullopt},
        {R"("skills":[{"id":"x"}])", std::nullopt},
        {R"("connectorIDs":[1])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        const QByteArray json = QByteArray(R"({"id":"s","recipe":{"id":"r","role":"R"},)") + c.members + "}";
        if (c.forwardOutputs)
            EXPECT_EQ(decodeJson<PlannedStep>(json).forwardOutputs, *c.forwardOutputs);
        else
            EXPECT_THROW((void)decodeJson<PlannedStep>(json), DecodingError);
    }
    // An empty name that is present is kept; the id stands in only when the name is missing or
    // null.
    EXPECT_EQ(decodeJson<PlannedStep>(R"({"id":"s","name":"","recipe":{"id":"r","role":"R"}})").name, QString());
}

TEST(SessionPlan, AStepWithoutIdOrRecipeFailsThePlan)
{
    const QByteArray badSteps[] = {
        R"({"recipe":{"id":"r","role":"R"}})",
        R"({"id":"s"})",
        R"({"id":"s","recipe":null})",
        R"({"id":null,"recipe":{"id":"r","role":"R"}})",
        R"({"id":"s","recipe":"researcher"})",
        R"({"id":"s","recipe":{"id":"r","role":"R","cpus":"two"}})",
        R"("s")",
    };
    for (const QByteArray& step : badSteps) {
        SCOPED_TRACE(step.toStdString());
        EXPECT_THROW((void)decodeJson<PlannedStep>(step), DecodingError);
        // A good step comes first, so a decoder that kept the readable steps and skipped the bad
        // one would fail here.
        EXPECT_THROW((void)decodeJson<SessionPlan>(QByteArray(R"({"steps":[{"id":"ok","recipe":{"id":"r","role":"R"}},)" + step + "]}")),
                     DecodingError);
    }
    const QByteArray badPlans[] = {R"({"steps":{}})", R"({"cursor":"1"})", R"({"cursor":1.5})", R"({"name":false})", "[]"};
    for (const QByteArray& plan : badPlans)
        EXPECT_THROW((void)decodeJson<SessionPlan>(plan), DecodingError) << plan.toStdString();
}

TEST(SessionPlan, RoundTripsWithEmbeddedContractServersAndSkills)
{
    const SessionPlan plan{{fullStep(), plannedStep("write"), plannedStep("send")}, 1, u"Disk digest"_qs};
    const QByteArray json = encodeJson(plan);
    const auto decoded = decodeJson<SessionPlan>(json);
    EXPECT_EQ(decoded, plan);
    EXPECT_EQ(qHash(decoded), qHash(plan));
    // Encoding the decoded plan must give the same bytes, which also fixes the order of the
    // members.
    EXPECT_EQ(encodeJson(decoded), json);

    const QJsonObject written = toJson(fullStep()).toObject();
    EXPECT_TRUE(written.value(u"contract").isObject());
    EXPECT_EQ(written.value(u"skills").toArray().size(), 2);
    EXPECT_EQ(written.value(u"forwardOutputs"), QJsonValue(false));

    // This value needs all 63 bits, more than a double holds exactly, so a cursor passed through
    // floating point would come back changed.
    const SessionPlan far{{plannedStep("a")}, kLargest, std::nullopt};
    EXPECT_EQ(decodeJson<SessionPlan>(encodeJson(far)), far);
}

TEST(SessionPlan, EveryStepFieldTakesPartInEqualityAndHash)
{
    const PlannedStep base = fullStep();
    // Ten copies with one change each, so a member left out of the comparison or hash leaves
    // exactly its own copy equal to the base. The swaps show that list order counts, and the last
    // change sits inside a skill.
    QList<PlannedStep> changed(10, base);
    changed[0].id = u"other"_qs;
    changed[1].name = u"Other"_qs;
    changed[2].recipe.cpus = 8;
    changed[3].contract.reset();
    changed[4].prompt = QString();
    changed[5].mcpServers.removeLast();
    changed[6].skills.swapItemsAt(0, 1);
    changed[7].connectorIDs.swapItemsAt(0, 1);
    changed[8].forwardOutputs = true;
    changed[9].skills[0].pinnedHash = u"sha256:2"_qs;
    for (const PlannedStep& step : changed) {
        EXPECT_NE(step, base);
        EXPECT_NE(qHash(step), qHash(base));
    }

    const SessionPlan plan{{base}, 0, std::nullopt};
    // The second variant has an empty name where the plan has none, and the two must not be
    // treated as equal.
    for (const SessionPlan& other : {SessionPlan{{base}, 1, std::nullopt}, SessionPlan{{base}, 0, QString()},
                                     SessionPlan{{base, base}, 0, std::nullopt}}) {
        EXPECT_NE(other, plan);
        EXPECT_NE(qHash(other), qHash(plan));
    }
}

} // namespace
