#include "adapters/Framework/CompactPreview.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace quillmar;
using namespace quillmar::adapters;

namespace {

TEST(CompactPreview, Table)
{
    const struct {
        const char* json;
        std::optional<QString> preview;
    } rows[] = {
        {R"("  word \n")", QStringLiteral("word")},
        {R"(" \n\t ")", std::nullopt},
        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {"12.5", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {R"({"b":{"z":1,"y":[2,"a/b"]},"a":" x "})", QStringLiteral(R"({"a":" x ","b":{"y":[2,"a\/b"],"z":1}})")},
        {R"([{}])", QStringLiteral("[{}]")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(compactPreview(parseJson(QByteArray(row.json))), row.preview) << row.json;
    EXPECT_EQ(compactPreview(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(CompactPreview, CutsAtOneHundredSixtyCharactersNeverInsideOne)
{
    EXPECT_EQ(compactPreview(QString(200, QLatin1Char('a'))), QString(160, QLatin1Char('a')));

    const QString family = QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString accented = QStringLiteral(u"e\u0301");
    for (const QString& last : {family, accented}) {
        const QString text = QString(159, QLatin1Char('a')) + last + QStringLiteral("bbb");
        EXPECT_EQ(compactPreview(text), QString(159, QLatin1Char('a')) + last);
    }
    // Beyond the leading window the cut is the same.
    const QString longText = QString(159, QLatin1Char('a')) + family + QString(5000, QLatin1Char('c'));
    EXPECT_EQ(compactPreview(longText), QString(159, QLatin1Char('a')) + family);
    const QString marks = QStringLiteral("a") + QString(4000, QChar(0x0301)) + QStringLiteral("b");
    EXPECT_EQ(cutToPreview(marks), marks);
    EXPECT_EQ(text::characterCount(*compactPreview(QString(3000, QChar(0x4E00)))), 160);
}

// A key the cut goes through: the preview (what is judged or asked about) keeps the text as
// it came, while an event's summary takes the key out first and keeps no head of it.
TEST(CompactPreview, ASummaryKeepsNoHeadOfAKeyTheCutGoesThrough)
{
    const QString key = QStringLiteral("sk-ant-api03-Zq8WvT4nR2pL6mK0sJ9hG3fD7aX1cV5bN8");
    const QString command = QString(150, QLatin1Char('a')) + QStringLiteral(" --key ") + key;
    EXPECT_EQ(cutToPreview(command), command.left(160));
    EXPECT_EQ(cutToSummary(command), QString(150, QLatin1Char('a')) + QStringLiteral(" --key \u2039re"));
    EXPECT_EQ(compactSummary(QJsonObject{{QStringLiteral("command"), command}})->indexOf(QStringLiteral("sk-ant")), -1);
    EXPECT_EQ(cutToSummary(QStringLiteral("ls -la")), QStringLiteral("ls -la"));
}

TEST(CompactPreview, DestructiveMarkers)
{
    EXPECT_EQ(destructiveMarkers().size(), 13);
    EXPECT_EQ(destructiveMarkers().first(), QStringLiteral("rm -rf"));
    EXPECT_EQ(destructiveMarkers().last(), QStringLiteral(":(){"));
    EXPECT_TRUE(containsDestructiveMarker(u"please terraform apply now"));
    EXPECT_TRUE(containsDestructiveMarker(u":(){ :|:& };:"));
    EXPECT_FALSE(containsDestructiveMarker(u"rm -r build"));
    EXPECT_FALSE(containsDestructiveMarker(u"SUDO"));
}

} // namespace
