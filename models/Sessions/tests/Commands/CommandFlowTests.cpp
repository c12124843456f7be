#include "models/Sessions/Commands/Flow.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include "TestHelpers.h"

using namespace quillmar;

namespace {

using quillmar::testing::q;


QJsonObject step(const char* id, std::optional<const char*> name)
{
    QJsonObject object{{q("id"), q(id)}, {q("recipe"), QJsonObject{{q("id"), q("researcher")}}}};
    if (name)
        object.insert(u"name", q(*name));
    return object;
}

const QUuid kFlowID = *parseUuid(u"6ba7b815-9dad-11d1-80b4-00c04fd430c8");

TEST(Flow, MakingTrimsTheNameAndNeedsSteps)
{
    const Date created = Date::fromUnixSeconds(1700000000);
    const auto flow = Flow::make(kFlowID, q("  Weekly digest\n"), Flow::kDefaultSymbol, std::nullopt,
                                 {step("a", "Research")}, created, std::nullopt);
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(flow->name, q("Weekly digest"));
    EXPECT_EQ(Flow::make(kFlowID, q(" \n\t"), Flow::kDefaultSymbol, std::nullopt, {step("a", "R")}, created, std::nullopt), std::nullopt);
    EXPECT_EQ(Flow::make(kFlowID, q("Digest"), Flow::kDefaultSymbol, std::nullopt, {}, created, std::nullopt), std::nullopt);
}

TEST(Flow, SummaryPipelineAndPlan)
{
    Flow flow;
    flow.name = q("Digest");
    const std::pair<QList<QJsonObject>, QString> cases[] = {
        {{}, q("0 steps")},
        {{step("a", "")}, q("1 step")},
        {{step("a", "Research")}, q("Research")},
        {{step("research", std::nullopt)}, q("research")},
        {{step("a", ""), step("b", "B")}, q("2 steps")},
        {{step("a", "Research"), step("b", "Write"), step("c", "Send")}, QStringLiteral("3 steps \u00B7 starts with Research")},
    };
    for (const auto& [steps, summary] : cases) {
        flow.steps = steps;
        EXPECT_EQ(flow.summary(), summary);
        EXPECT_EQ(flow.isPipeline(), steps.size() > 1) << summary.toStdString();
    }

    flow.steps = {step("a", "Research"), step("b", "Write")};
    const QJsonObject plan = flow.plan();
    EXPECT_EQ(plan.value(u"cursor").toInt(-1), 0);
    EXPECT_EQ(plan.value(u"name").toString(), q("Digest"));
    EXPECT_EQ(plan.value(u"steps").toArray(), (QJsonArray{flow.steps.at(0), flow.steps.at(1)}));
    EXPECT_EQ(flow.plan(q("Monday run")).value(u"name").toString(), q("Monday run"));
}

TEST(Flow, JsonFormDefaultsAndFailures)
{
    Flow flow;
    flow.id = kFlowID;
    flow.name = q("Digest");
    flow.steps = {step("a", "Research")};
    flow.createdAt = Date::fromUnixSeconds(1700000000);
    EXPECT_EQ(encodeJson(flow),
              QByteArray(R"({"createdAt":"2023-11-14T22:13:20.000Z","id":"6BA7B815-9DAD-11D1-80B4-00C04FD430C8","name":"Digest",)"
                         R"("steps":[{"id":"a","name":"Research","recipe":{"id":"researcher"}}],)"
                         R"("symbol":"point.3.connected.trianglepath.dotted"})"));
    EXPECT_EQ(decodeJson<Flow>(encodeJson(flow)), flow);
    flow.solutionID = q("digests");
    flow.lastRunAt = Date::fromUnixSeconds(1700003600);
    flow.symbol = q("newspaper");
    EXPECT_EQ(decodeJson<Flow>(encodeJson(flow)), flow);

    // Stored flows decode as they are, even ones that could not be made.
    const auto stored = decodeJson<Flow>(R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"  ","steps":[],"symbol":null})");
    EXPECT_EQ(stored.name, q("  "));
    EXPECT_TRUE(stored.steps.isEmpty());
    EXPECT_EQ(stored.symbol, Flow::kDefaultSymbol);

    // Without "createdAt" the flow is dated when it is read.
    const QJsonObject undated{{q("id"), uuidText(kFlowID)}, {q("name"), q("x")}, {q("steps"), QJsonArray{}}};
    const CodingContext context;
    EXPECT_EQ(Flow::decode(JsonObjectReader(undated, context), Date::fromUnixSeconds(5)).createdAt, Date::fromUnixSeconds(5));
    const Date before = SystemClock::shared().now();
    const Date read = fromJson<Flow>(undated).createdAt;
    EXPECT_GE(read, before);
    EXPECT_LE(read, SystemClock::shared().now());

    const QByteArray failing[] = {
        R"({"name":"x","steps":[]})",
        R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","steps":[]})",
        R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"x"})",
        R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"x","steps":null})",
        R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"x","steps":[],"symbol":7})",
        R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"x","steps":["a"]})",
        R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"x","steps":[],"solutionID":1})",
        R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"x","steps":[],"createdAt":"today"})",
        R"({"id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"x","steps":[],"lastRunAt":5})",
        R"({"id":"flow-1","name":"x","steps":[]})",
    };
    for (const QByteArray& json : failing)
        EXPECT_THROW((void)decodeJson<Flow>(json), DecodingError) << json.toStdString();
}

} // namespace

namespace {

// Flows that differ in one field only, the last run or one step's content, are different
// values and should not all land in one hash bucket.
TEST(Flow, HashCoversTheLastRunAndTheStepsContent)
{
    Flow flow;
    flow.id = kFlowID;
    flow.name = q("Digest");
    flow.steps = {step("a", "Research")};
    flow.createdAt = Date::fromUnixSeconds(100);

    Flow ran = flow;
    ran.lastRunAt = Date::fromUnixSeconds(200);
    Flow otherStep = flow;
    otherStep.steps = {step("a", "Report")};

    for (const Flow& changed : {ran, otherStep}) {
        EXPECT_NE(changed, flow);
        EXPECT_NE(qHash(changed), qHash(flow));
    }
    EXPECT_EQ(qHash(decodeJson<Flow>(encodeJson(ran))), qHash(ran));
}

} // namespace
