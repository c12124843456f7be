/*
 * Checks the name and size rules on facts built in memory, with no folder involved. Each test runs
 * a table of names through one group of rules: splitting a name, matching data files to readable
 * documents, and choosing what is shown inline. The tables concentrate on letter case, missing
 * extensions and the exact size limit.
 */
#include "QuillmarCore/Outbox/OutboxRules.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::outbox;
using namespace Qt::StringLiterals;

namespace {

// Builds a regular file with a fixed date, so a test states just the name and, where it matters,
// the size.
OutboxFileFacts file(const QString& name, qint64 size = 10)
{
    return OutboxFileFacts{name, size, Date::fromUnixSeconds(1'700'000'000), true};
}

} // namespace

TEST(OutboxRules, StemAndExtensionSplitAtTheLastPeriod)
{
    // `trailing.` has a period but nothing after it, so it gets an empty extension like `README`,
    // while its stem loses the period.
    const struct {
        QString name;
        QString stem;
        QString extension;
    } cases[] = {
        {u"Report.Final.MD"_s, u"Report.Final"_s, u"md"_s},
        {u"archive.tar.gz"_s, u"archive.tar"_s, u"gz"_s},
        {u"README"_s, u"README"_s, u""_s},
        {u"trailing."_s, u"trailing"_s, u""_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(file(c.name).stem(), c.stem);
        EXPECT_EQ(file(c.name).lowercasedExtension(), c.extension);
    }
}

TEST(OutboxRules, DataCompanionsAreMachineCopiesOfReadableDocumentsOfTheSameListing)
{
    const QList<OutboxFileFacts> listing{file(u"Report.MD"_s), file(u"data.Html"_s), file(u"notes.txt"_s),
                                         file(u"slides.pdf"_s)};
    const QSet<QString> stems = OutboxSurfacing::machineCopyStems(listing);
    // `slides.pdf` adds no stem because `pdf` is not a readable extension, which is why
    // `slides.json` below is no companion.
    EXPECT_EQ(stems, (QSet<QString>{u"report"_s, u"data"_s, u"notes"_s}));

    // Both conditions are needed: `report.pdf` shares a stem but is not a data file, and
    // `other.csv` is a data file without a document.
    const struct {
        QString name;
        bool companion;
    } cases[] = {
        {u"report.json"_s, true},  {u"Data.CSV"_s, true},     {u"notes.json"_s, true},
        {u"slides.json"_s, false}, {u"report.pdf"_s, false}, {u"report.md"_s, false},
        {u"other.csv"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(OutboxSurfacing::isMachineCopy(file(c.name), stems), c.companion);
    }
}

TEST(OutboxRules, InlineArtifactsAreShowableTypesUpToTheSizeLimit)
{
    EXPECT_EQ(OutboxArtifactScan::artifactType(u"MD"), u"markdown"_s);
    EXPECT_EQ(OutboxArtifactScan::artifactType(u"csv"), u"markdown"_s);
    EXPECT_EQ(OutboxArtifactScan::artifactType(u"HTM"), u"html"_s);
    EXPECT_EQ(OutboxArtifactScan::artifactType(u"pdf"), std::nullopt);
    EXPECT_EQ(OutboxArtifactScan::artifactType(u""), std::nullopt);

    // The limit is inclusive, so 262,144 bytes pass and one more does not. The receipt's name is
    // compared with letter case, so `Knowledge-Metrics.json` counts as an ordinary JSON file.
    const struct {
        QString name;
        qint64 size;
        bool inlined;
    } cases[] = {
        {u"Notes.MD"_s, 262'144, true},
        {u"Notes.MD"_s, 262'145, false},
        {u"page.html"_s, 0, true},
        {u"table.csv"_s, 100, true},
        {u"knowledge-metrics.json"_s, 10, false},
        {u"Knowledge-Metrics.json"_s, 10, true},
        {u"photo.png"_s, 10, false},
        {u"README"_s, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " " + std::to_string(c.size));
        EXPECT_EQ(OutboxArtifactScan::isInlineArtifact(c.name, c.size), c.inlined);
    }
}
