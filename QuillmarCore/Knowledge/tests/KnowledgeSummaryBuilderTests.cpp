// The summary of one solution's knowledge folder, over real folders.

#include "QuillmarCore/Knowledge/KnowledgeSummaryBuilder.h"

#include "QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {


// The summary's edge cases, each over a folder of its own.
TEST(KnowledgeSummaryBuilderTest, aSummaryIsReadFromTheFolderAsStored)
{
    // The lists order and retained run in parallel, one entry per source in the order the summary
    // gives them. For metrics, std::nullopt means there is no metrics file, which is not the same
    // as three zeros.
    struct Expected {
        QStringList order;
        QList<bool> retained;
        qint64 pageCount = 0;
        bool indexBuilt = false;
        bool stale = false;
        qint64 retainedBytes = 0;
        std::optional<KnowledgeMetrics> metrics;
    };
    struct Case {
        const char* what;
        QList<QPair<QString, QByteArray>> files;
        // The links member after this one has a default, so only the row that needs symbolic links
        // has to name them.
        Expected expected;
        // Symbolic links laid out: where, and what they point to.
        QList<QPair<QString, QString>> links = {};
    };
    // The records are deliberately out of order. june.pdf is later than may.pdf and comes first;
    // the other three have no usable time, since "yesterday" does not parse, and follow by name as
    // none-a, none-b, yesterday.
    const QByteArray dated = R"({"sources": [
        {"file": "none-b.pdf", "sha256": "44"},
        {"file": "may.pdf", "sha256": "11", "ingestedAt": "2024-05-01T10:00:00Z"},
        {"file": "yesterday.pdf", "sha256": "22", "ingestedAt": "yesterday"},
        {"file": "june.pdf", "sha256": "33", "ingestedAt": "2024-06-01T10:00:00.250Z"},
        {"file": "none-a.pdf", "sha256": "55"}]})";
    // A record without a digest gets no entry, so none.pdf is missing from the first row. Digest
    // ABCD finds abcd.pdf, and the retained bytes are 5 + 3 = 8: the unlisted file counts, the 7
    // bytes of .hidden do not. The three pages are a.md, sub/B.MD and deep/memory/x.md; only the
    // memory folder directly under knowledge is left out, and neither link is followed. A metrics
    // file that cannot be parsed gives zeros, not std::nullopt.
    const QList<Case> cases = {
        {"a manifest alone",
         {{u"sources/manifest.json"_s, R"({"sources": [{"file": "b.pdf", "sha256": "BB"}, {"file": "a.pdf", "sha256": "aa"},
                                                       {"file": "none.pdf"}]})"}},
         {{u"a.pdf"_s, u"b.pdf"_s}, {false, false}, 0, false, true, 0, std::nullopt}},
        {"newest first, then those without a time (a bad one among them) by name",
         {{u"sources/manifest.json"_s, dated}},
         {{u"june.pdf"_s, u"may.pdf"_s, u"none-a.pdf"_s, u"none-b.pdf"_s, u"yesterday.pdf"_s},
          {false, false, false, false, false}, 0, false, true, 0, std::nullopt}},
        {"an upper-case digest retained as lower case, every kept file counted",
         {{u"sources/manifest.json"_s, R"({"sources": [{"file": "r.pdf", "sha256": "ABCD"}, {"file": "s.pdf", "sha256": "ef"}]})"},
          {u"sources/files/abcd.pdf"_s, "12345"},
          {u"sources/files/unlisted.bin"_s, "123"},
          {u"sources/files/.hidden"_s, "1234567"},
          {u"index/manifest.json"_s, R"({"builtAt": "2024-06-02T08:00:00Z", "sourceHashes": ["ABCD", "ef"]})"}},
         {{u"r.pdf"_s, u"s.pdf"_s}, {true, false}, 0, true, false, 8, std::nullopt}},
        {"pages under knowledge, its top-level memory left out",
         {{u"knowledge/a.md"_s, "a"},
          {u"knowledge/sub/B.MD"_s, "b"},
          {u"knowledge/memory/facts.md"_s, "f"},
          {u"knowledge/notes.txt"_s, "n"},
          {u"knowledge/deep/memory/x.md"_s, "x"}},
         {{}, {}, 3, false, false, 0, std::nullopt},
         {{u"knowledge/linked.md"_s, u"/etc/hostname"_s}, {u"knowledge/linked"_s, u"/etc"_s}}},
        {"a metrics file of zeros", {{u"metrics.json"_s, R"({"searches": 0, "answered": 0, "cited": 0})"}},
         {{}, {}, 0, false, false, 0, KnowledgeMetrics{0, 0, 0}}},
        {"an unreadable metrics file", {{u"metrics.json"_s, "{"}}, {{}, {}, 0, false, false, 0, KnowledgeMetrics{0, 0, 0}}},
        {"an index time that does not parse", {{u"index/manifest.json"_s, R"({"builtAt": "yesterday"})"}},
         {{}, {}, 0, false, false, 0, std::nullopt}},
        {"nothing at all", {}, {{}, {}, 0, false, false, 0, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        // The files go first because symlink() creates no parent folders; the knowledge folder the
        // links sit in exists only once its pages are written.
        for (const auto& [relative, bytes] : c.files)
            quillmar::tests::writeTestFile(folder.filePath(relative), bytes);
        for (const auto& [relative, target] : c.links)
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder.filePath(relative)).constData()), 0);
        const KnowledgeStoreSummary summary = KnowledgeSummaryBuilder::build(folder.path(), u"bot-x"_s);
        // The ID is the one passed in, not one taken from the folder, whose name is random here.
        EXPECT_EQ(summary.solutionID, u"bot-x"_s);
        QStringList order;
        QList<bool> retained;
        for (const KnowledgeSourceSummary& source : summary.sources) {
            order.append(source.file);
            retained.append(source.retained);
        }
        EXPECT_EQ(order, c.expected.order);
        EXPECT_EQ(retained, c.expected.retained);
        EXPECT_EQ(summary.pageCount, c.expected.pageCount);
        // Only the presence of the time is checked: a builtAt that does not parse leaves it empty,
        // as if there were no index.
        EXPECT_EQ(summary.indexBuiltAt.has_value(), c.expected.indexBuilt);
        EXPECT_EQ(summary.stale, c.expected.stale);
        EXPECT_EQ(summary.retainedBytes, c.expected.retainedBytes);
        // This compares two optionals, so an absent value and zeroed metrics do not pass for each
        // other.
        EXPECT_EQ(summary.metrics, c.expected.metrics);
    }
}

// What a record carries reaches its summary: its pages, time and coverage.
TEST(KnowledgeSummaryBuilderTest, aSourceKeepsItsPagesTimeAndCoverage)
{
    QTemporaryDir folder;
    quillmar::tests::writeTestFile(folder.filePath(u"sources/manifest.json"_s), R"({"sources": [
        {"file": "june.pdf", "sha256": "AB", "ingestedAt": "2024-06-01T10:00:00.250Z", "pages": 12,
         "coverage": {"engine": "pdfkit", "readablePages": 11}}]})");
    const KnowledgeStoreSummary summary = KnowledgeSummaryBuilder::build(folder.path(), u"bot-x"_s);
    // The source is taken by index below, so a wrong count has to end the test here.
    ASSERT_EQ(summary.sources.size(), 1);
    const KnowledgeSourceSummary& source = summary.sources[0];
    // The digest is shown as the manifest spells it; lower case matters only when looking for the
    // kept file.
    EXPECT_EQ(source.sha256, u"AB"_s);
    // The manifest holds the number 12, but the summary carries pages as text.
    EXPECT_EQ(source.pages, u"12"_s);
    ASSERT_TRUE(source.ingestedAt);
    // 2024-06-01T10:00:00Z is 1717236000 seconds after the epoch; the fraction .250 adds the last
    // 250 milliseconds, so it must not be cut off while parsing.
    EXPECT_EQ(source.ingestedAt->unixMilliseconds(), 1'717'236'000'250);
    ASSERT_TRUE(source.coverage);
    EXPECT_EQ(source.coverage->engine, u"pdfkit"_s);
    EXPECT_EQ(source.coverage->readablePages, 11);
}

} // namespace
