#include "models/Brief/BriefManifest.h"

#include <gtest/gtest.h>


namespace quillmar {
namespace {

const QDateTime kDecodedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

TEST(BriefManifest, readsTheObjectOutOfProseAndRendersItAsMarkdown)
{
    const auto decoded = BriefManifest::decode(QStringLiteral(
        "Here it is:\n{\"type\":\" Brief-Manifest \",\"title\":\"Week\",\"headline\":\"All  fine.\","
        "\"chapters\":[{\"title\":\"Builds\",\"summary\":\"Green.\",\"items\":[\"One two\",{\"text\":\" three \"},7]},"
        "{\"summary\":\"Only a summary.\"},{\"title\":\"Title alone\"}]}\nThanks."), kDecodedAt);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->title, u"Week");
    EXPECT_EQ(decoded->chapterCount(), 2);
    EXPECT_EQ(decoded->brief.chapters[1].title, u"Chapter");
    // Headline 2, summaries 1 + 3, items 2 + 1.
    EXPECT_EQ(decoded->wordCount(), 9);
    EXPECT_EQ(decoded->brief.generatedAt, Date::fromDateTime(kDecodedAt));
    EXPECT_EQ(decoded->markdown(), QStringLiteral("# Week\n\nAll  fine.\n\n## Builds\n\nGreen.\n\n- One two\n- three\n"
                                                  "\n## Chapter\n\nOnly a summary.\n"));
}

TEST(BriefManifest, fallsBackForTheDisplayTitle)
{
    const auto headline = BriefManifest::decode(
        QStringLiteral("{\"headline\":\"Lead\",\"chapters\":[{\"summary\":\"s\"}]}"), kDecodedAt);
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->title, u"Lead");
    EXPECT_EQ(headline->markdown(), QStringLiteral("# Lead\n\n## Chapter\n\ns\n"));
    const auto none = BriefManifest::decode(QStringLiteral("{\"chapters\":[{\"summary\":\"s\"}]}"), kDecodedAt);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->title, u"Deep dive");
    EXPECT_EQ(none->brief.headline, u"Deep dive");
}

TEST(BriefManifest, givesNothingForWhatIsNoManifest)
{
    for (const char* text : {"", "no braces", "} before {", "{not json}", "[1]", "{\"chapters\":[]}",
                             "{\"type\":\"brief-manifest@2\",\"chapters\":[{\"summary\":\"s\"}]}",
                             "{\"chapters\":[{\"summary\":\"s\"},\"x\"]}", "{\"chapters\":[{\"title\":\"t\"}]}"})
        EXPECT_FALSE(BriefManifest::decode(QString::fromUtf8(text), kDecodedAt)) << text;
    const QString huge = QStringLiteral("{\"title\":\"") + QString(BriefManifest::kMaxBytes, u'a')
                         + QStringLiteral("\",\"chapters\":[{\"summary\":\"s\"}]}");
    EXPECT_FALSE(BriefManifest::decode(huge, kDecodedAt));
}

TEST(BriefManifest, recognisesTheTypeInAnyCaseAndBlanks)
{
    EXPECT_TRUE(BriefManifest::isManifestType(QStringLiteral(" Brief-Manifest\n")));
    EXPECT_TRUE(BriefManifest::isManifestType(QStringLiteral("brief-manifest@1")));
    EXPECT_FALSE(BriefManifest::isManifestType(QStringLiteral("brief-manifest@2")));
    EXPECT_FALSE(BriefManifest::isManifestType(QStringLiteral("markdown")));
}

} // namespace
} // namespace quillmar
