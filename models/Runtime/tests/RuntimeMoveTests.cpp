#include "models/Runtime/MoveSummary.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

namespace {

MoveSummary moveSummaryUnderWay()
{
    return MoveSummary{QStringLiteral("lab-box"),
                       QStringLiteral("lab-box"),
                       {QStringLiteral("terminal"), QStringLiteral("node"), QStringLiteral("git")},
                       MoveImageReadiness::stale,
                       QStringLiteral("as a git branch"),
                       QStringLiteral("quillmar/move-1"),
                       {ShipSummary{QStringLiteral("notes.md"), QStringLiteral("your documents")}},
                       MoveStage::materialize,
                       2,
                       6,
                       std::nullopt,
                       true,
                       3};
}

} // namespace

TEST(RuntimeMove, FinishedStagesAndDerivedValues)
{
    const std::pair<MoveStage, bool> stages[] = {
        {MoveStage::prepare, false}, {MoveStage::freeze, false},  {MoveStage::materialize, false},
        {MoveStage::rebind, false},  {MoveStage::resume, false},  {MoveStage::release, false},
        {MoveStage::moved, true},    {MoveStage::refused, true},
    };
    ASSERT_EQ(allCases<MoveStage>().size(), std::size(stages));
    for (const auto& [stage, finished] : stages) {
        MoveSummary summary = moveSummaryUnderWay();
        summary.stage = stage;
        EXPECT_EQ(summary.isFinished(), finished) << rawValue(stage).toStdString();
    }

    MoveSummary summary = moveSummaryUnderWay();
    EXPECT_EQ(summary.keptLocalTurnCount(), 3);
    summary.turnsKeptLocal.reset();
    EXPECT_EQ(summary.keptLocalTurnCount(), 0);

    EXPECT_EQ((ShipSummary{QStringLiteral("notes.md"), QStringLiteral("your documents")}).id(),
              QStringLiteral("your documents/notes.md"));
    EXPECT_EQ(MoveSummary::maxShips, 20);
}

TEST(RuntimeMove, JsonRoundTripAndOptionalKeys)
{
    const MoveSummary full = moveSummaryUnderWay();
    EXPECT_EQ(decodeJson<MoveSummary>(encodeJson(full)), full);
    EXPECT_EQ(toJson(full).toObject().size(), 12) << "all but the absent refusal";

    // A move refused before it starts.
    const MoveSummary refused{QStringLiteral("mac-local"), QStringLiteral("This Mac"), {}, MoveImageReadiness::unknown,
                              {}, {}, {}, MoveStage::refused, 0, 0, QStringLiteral("the case is still running."),
                              false, {}};
    const QJsonObject json = toJson(refused).toObject();
    for (const char16_t* key : {u"workspaceTransport", u"branch", u"turnsKeptLocal"})
        EXPECT_FALSE(json.contains(QStringView(key)));
    EXPECT_EQ(json.value(u"ships"), QJsonValue(QJsonArray{}));
    EXPECT_EQ(decodeJson<MoveSummary>(encodeJson(refused)), refused);

    MoveSummary bare = full;
    bare.workspaceTransport.reset();
    bare.branch.reset();
    bare.refusal.reset();
    bare.turnsKeptLocal.reset();
    EXPECT_EQ(toJson(bare).toObject().size(), 9);
    EXPECT_EQ(decodeJson<MoveSummary>(encodeJson(bare)), bare);

    MoveSummary moreShips = full;
    moreShips.ships.append(ShipSummary{QStringLiteral("brief.md"), QStringLiteral("the brief")});
    EXPECT_NE(moreShips, full);
    EXPECT_EQ(QSet<MoveSummary>({full, moreShips, full}).size(), 2);
}

TEST(RuntimeMove, DecodingIsStrict)
{
    const QJsonObject good = toJson(moveSummaryUnderWay()).toObject();
    struct Case {
        const char* name;
        const char16_t* key;
        QJsonValue value; // undefined removes the key
    };
    const Case cases[] = {
        {"unknown readiness", u"imageReadiness", QStringLiteral("pending")},
        {"unknown stage", u"stage", QStringLiteral("paused")},
        {"stage in other case", u"stage", QStringLiteral("Moved")},
        {"no ships", u"ships", QJsonValue(QJsonValue::Undefined)},
        {"ship without channel", u"ships", QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("a")}}}},
        {"null steps", u"completedSteps", QJsonValue(QJsonValue::Null)},
        {"steps as text", u"totalSteps", QStringLiteral("6")},
        {"no conversation flag", u"carriesConversation", QJsonValue(QJsonValue::Undefined)},
        {"no capabilities", u"capabilities", QJsonValue(QJsonValue::Undefined)},
        {"no target", u"targetHostID", QJsonValue(QJsonValue::Undefined)},
        {"branch as number", u"branch", 4},
    };
    for (const Case& c : cases) {
        QJsonObject object = good;
        if (c.value.isUndefined())
            object.remove(QStringView(c.key));
        else
            object.insert(QStringView(c.key), c.value);
        EXPECT_THROW((void)fromJson<MoveSummary>(object), DecodingError) << c.name;
    }

    QJsonObject withNullOptional = good;
    withNullOptional.insert(u"branch", QJsonValue::Null);
    withNullOptional.insert(u"unknownKey", 1);
    EXPECT_EQ(fromJson<MoveSummary>(withNullOptional).branch, std::nullopt);
}
