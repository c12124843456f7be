// The summary of one solution's knowledge folder, over real folders.

#include "QuillmarCore/Knowledge/KnowledgeSummaryBuilder.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

class KnowledgeSummaryBuilderTest : public ::testing::Test {
protected:
    void write(const QString& relative, const QByteArray& bytes) const
    {
        quillmar::tests::writeTestFile(folder.filePath(relative), bytes);
    }
    QTemporaryDir folder;
};

TEST_F(KnowledgeSummaryBuilderTest, aManifestAloneGivesItsSourcesUnretainedAndAStaleIndex)
{
    write(u"sources/manifest.json"_s, R"({"sources": [{"file": "b.pdf", "sha256": "BB"}, {"file": "a.pdf", "sha256": "aa"},
                                                      {"file": "none.pdf"}]})");
    const KnowledgeStoreSummary summary = KnowledgeSummaryBuilder::build(folder.path(), u"bot-x"_s);
    EXPECT_EQ(summary.solutionID, u"bot-x"_s);
    ASSERT_EQ(summary.sources.size(), 2);
    // Without times, by file name.
    EXPECT_EQ(summary.sources[0].file, u"a.pdf"_s);
    EXPECT_FALSE(summary.sources[0].retained);
    EXPECT_EQ(summary.pageCount, 0);
    EXPECT_EQ(summary.indexBuiltAt, std::nullopt);
    EXPECT_TRUE(summary.stale);
    EXPECT_EQ(summary.retainedBytes, 0);
    EXPECT_EQ(summary.metrics, std::nullopt);
}

TEST_F(KnowledgeSummaryBuilderTest, sourcesPagesIndexAndMetricsAreReadAsStored)
{
    write(u"sources/manifest.json"_s, R"({"sources": [
        {"file": "may.pdf", "sha256": "11", "ingestedAt": "2024-05-01T10:00:00Z"},
        {"file": "bad-time.pdf", "sha256": "22", "ingestedAt": "last week"},
        {"file": "june.pdf", "sha256": "AB", "ingestedAt": "2024-06-01T10:00:00.250Z", "pages": 12,
         "coverage": {"engine": "pdfkit", "readablePages": 11}}]})");
    write(u"sources/files/ab.pdf"_s, "12345");
    write(u"sources/files/unlisted.bin"_s, "123");
    write(u"index/manifest.json"_s, R"({"builtAt": "2024-06-02T08:00:00Z", "sourceHashes": ["AB", "11", "22", 7]})");
    write(u"knowledge/a.md"_s, "a");
    write(u"knowledge/sub/B.MD"_s, "b");
    write(u"knowledge/memory/facts.md"_s, "f");
    write(u"knowledge/notes.txt"_s, "n");
    write(u"knowledge/deep/memory/x.md"_s, "x");
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(folder.filePath(u"knowledge/linked.md"_s)).constData()), 0);
    write(u"metrics.json"_s, R"({"searches": 0, "answered": 0, "cited": 0})");

    const KnowledgeStoreSummary summary = KnowledgeSummaryBuilder::build(folder.path(), u"bot-x"_s);
    QStringList order;
    for (const KnowledgeSourceSummary& source : summary.sources)
        order.append(source.file);
    EXPECT_EQ(order, (QStringList{u"june.pdf"_s, u"may.pdf"_s, u"bad-time.pdf"_s}));
    EXPECT_TRUE(summary.sources[0].retained);
    EXPECT_EQ(summary.sources[0].pages, u"12"_s);
    ASSERT_TRUE(summary.sources[0].coverage);
    EXPECT_EQ(summary.sources[0].coverage->engine, u"pdfkit"_s);
    EXPECT_EQ(summary.sources[0].coverage->readablePages, 11);
    EXPECT_EQ(summary.sources[2].ingestedAt, std::nullopt);
    EXPECT_EQ(summary.pageCount, 3);
    EXPECT_TRUE(summary.indexBuiltAt.has_value());
    EXPECT_FALSE(summary.stale);
    EXPECT_EQ(summary.retainedBytes, 8);
    EXPECT_EQ(summary.metrics, (KnowledgeMetrics{0, 0, 0}));
}

} // namespace
