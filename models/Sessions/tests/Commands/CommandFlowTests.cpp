/*
 * Pins down how a flow is made, summarised, turned into a plan and stored as JSON. Making is
 * strict about the name and the steps, while decoding takes a stored flow as it is and rejects
 * only missing or mistyped members. The creation date may come from the decoding context's clock,
 * so the JSON tests pass a fixed clock to stay repeatable. Steps are plain JSON objects built by
 * one small helper.
 */
#include "models/Sessions/Commands/Flow.h"

#include "models/Foundation/Clock.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Without a value the "name" member is left out, while "" writes an empty name. The summary test
// relies on the difference.
QJsonObject step(const char* id, std::optional<const char*> name)
{
    QJsonObject object{{q("id"), q(id)}, {q("recipe"), QJsonObject{{q("id"), q("researcher")}}}};
    if (name)
        object.insert(u"name", q(*name));
    return object;
}

// Written in lower case here; the encoded form checked below has it in upper case, and both texts
// parse to the same UUID.
const QUuid kFlowID = *parseUuid(u"6ba7b815-9dad-11d1-80b4-00c04fd430c8");

TEST(Flow, MakingTrimsTheNameAndNeedsSteps)
{
    const Date created = Date::fromUnixSeconds(1700000000);
    const auto flow = Flow::make(kFlowID, q("  Weekly digest\n"), Flow::kDefaultSymbol, std::nullopt,
                                 {step("a", "Research")}, created, std::nullopt);
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(flow->name, q("Weekly digest"));
    // A name of only white space trims to nothing, so no flow is made. The next line shows the
    // same result for a good name with an empty step list.
    EXPECT_EQ(Flow::make(kFlowID, q(" \n\t"), Flow::kDefaultSymbol, std::nullopt, {step("a", "R")}, created, std::nullopt), std::nullopt);
    EXPECT_EQ(Flow::make(kFlowID, q("Digest"), Flow::kDefaultSymbol, std::nullopt, {}, created, std::nullopt), std::nullopt);
}

TEST(Flow, SummaryPipelineAndPlan)
{
    Flow flow;
    flow.name = q("Digest");
    // A single step is summarised by its name, or by its id when it has no name; an empty name
    // falls back to the count, "1 step". With several steps the count comes first, and the first
    // step's name is added only when it is not empty, so "" followed by "B" gives just "2 steps".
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
    // The default of -1 makes a missing or non-numeric cursor fail, since toInt() alone would give
    // 0 for those too.
    EXPECT_EQ(plan.value(u"cursor").toInt(-1), 0);
    EXPECT_EQ(plan.value(u"name").toString(), q("Digest"));
    EXPECT_EQ(plan.value(u"steps").toArray(), (QJsonArray{flow.steps.at(0), flow.steps.at(1)}));
    // A name passed to plan() replaces the flow's own in the result; without one, as above, the
    // flow's name is used.
    EXPECT_EQ(flow.plan(q("Monday run")).value(u"name").toString(), q("Monday run"));
}

TEST(Flow, JsonFormDefaultsAndFailures)
{
    Flow flow;
    flow.id = kFlowID;
    flow.name = q("Digest");
    flow.steps = {step("a", "Research")};
    flow.createdAt = Date::fromUnixSeconds(1700000000);
    // The exact text fixes the stored format: members in alphabetical order, the date in UTC with
    // milliseconds, and the symbol written even at its default. The unset solutionID and lastRunAt
    // do not appear at all.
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
    const auto stored = decodeJson<Flow>(
        R"({"createdAt":"2023-11-14T22:13:20.000Z","id":"6ba7b815-9dad-11d1-80b4-00c04fd430c8","name":"  ","steps":[],"symbol":null})");
    // The blank name and the empty step list would both be refused by Flow::make, yet they survive
    // reading. A null symbol becomes the default one.
    EXPECT_EQ(stored.name, q("  "));
    EXPECT_TRUE(stored.steps.isEmpty());
    EXPECT_EQ(stored.symbol, Flow::kDefaultSymbol);

    // Without "createdAt" the flow is dated when it is read, by the decoding context's clock;
    // a decoder without a clock never reads the wall clock and needs the date.
    const QJsonObject undated{{q("id"), uuidText(kFlowID)}, {q("name"), q("x")}, {q("steps"), QJsonArray{}}};
    // The context holds only a pointer to this clock, so it must outlive the decoding calls below.
    const ManualClock clock(Date::fromUnixSeconds(5));
    EXPECT_EQ(fromJson<Flow>(undated, CodingContext{DateForm::wire, &clock}).createdAt, Date::fromUnixSeconds(5));
    EXPECT_THAT([&] { (void)fromJson<Flow>(undated); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));

    // Most rows have no "createdAt", so they are read with the clock; otherwise the missing date
    // alone could make them throw and hide whether the intended member was checked. The rows cover
    // missing id, name and steps, then wrong types, an unreadable date and an id that is no UUID.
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
        EXPECT_THROW((void)decodeJson<Flow>(json, CodingContext{DateForm::wire, &clock}), DecodingError) << json.toStdString();
}

} // namespace

namespace {

TEST(Flow, EveryFieldCountsForEqualityHashAndJson)
{
    // solutionID and lastRunAt stay unset here, so their rows test going from absent to present,
    // while the others swap one value for another. A field added to Flow needs a row of its own in
    // the list below.
    Flow flow;
    flow.id = kFlowID;
    flow.name = q("Digest");
    flow.steps = {step("a", "Research")};
    flow.createdAt = Date::fromUnixSeconds(100);
    checkFieldChanges<Flow>(flow, {
        {"id", [](Flow& f) { f.id = *parseUuid(u"6ba7b816-9dad-11d1-80b4-00c04fd430c8"); }},
        {"name", [](Flow& f) { f.name = q("Report"); }},
        {"symbol", [](Flow& f) { f.symbol = q("newspaper"); }},
        {"solutionID", [](Flow& f) { f.solutionID = q("digests"); }},
        {"one step's content", [](Flow& f) { f.steps = {step("a", "Report")}; }},
        {"another step", [](Flow& f) { f.steps.append(step("b", nullptr)); }},
        {"createdAt", [](Flow& f) { f.createdAt = Date::fromUnixSeconds(101); }},
        {"lastRunAt", [](Flow& f) { f.lastRunAt = Date::fromUnixSeconds(200); }},
    });
}

} // namespace
