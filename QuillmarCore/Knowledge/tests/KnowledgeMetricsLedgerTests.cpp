// The knowledge counters: receipts read as counts, added into the ledger file over real folders.

#include "QuillmarCore/Knowledge/KnowledgeMetricsLedger.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <limits>

#include <unistd.h>

using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

using Counts = KnowledgeMetricsLedger::Counts;

// The ledger's folders are not created here, so the first aggregation that has something to write
// must make them.
class KnowledgeMetricsLedgerTest : public ::testing::Test {
protected:
    void write(const QString& path, const QByteArray& bytes) const { quillmar::tests::writeTestFile(path, bytes); }
    QTemporaryDir folder;
    const QString receipt = folder.filePath(u"outbox/knowledge-metrics.json"_s);
    const QString ledger = folder.filePath(u"root/deeper/metrics.json"_s);
};

TEST_F(KnowledgeMetricsLedgerTest, receiptsReadAsNonNegativeWholeCounts)
{
    struct Case {
        QByteArray text;
        Counts counts;
    };
    // Counts are given as searches, answered, cited. Negative numbers, strings, null and lists
    // read as 0, true reads as 1, and 2.9 is cut to 2. A number too large for 64 bits, such as
    // 1e300, stops at the maximum. Text that is not an object gives all zeros.
    const Case cases[] = {
        {R"({"searches": -3, "answered": 2})", Counts(0, 2, 0)},
        {R"({"searches": "5", "answered": true, "cited": 2.9})", Counts(0, 1, 2)},
        {R"([1, 2, 3])", Counts()},
        {R"({"searches": 1e300, "answered": null, "cited": [4]})", Counts(std::numeric_limits<qint64>::max(), 0, 0)},
        {"not json", Counts()},
    };
    for (const Case& c : cases) {
        write(receipt, c.text);
        EXPECT_EQ(KnowledgeMetricsLedger::read(receipt), c.counts) << c.text.toStdString();
    }
    EXPECT_EQ(Counts(-1, -2, 3), Counts(0, 0, 3));
    const qint64 largest = std::numeric_limits<qint64>::max();
    // Adding 5 to the maximum stays there instead of overflowing, while the other counts still add
    // up as usual.
    EXPECT_EQ(Counts(largest, 1, 0).adding(Counts(5, 1, 0)), Counts(largest, 2, 0));
}

TEST_F(KnowledgeMetricsLedgerTest, aReceiptIsAddedIntoTheLedgerEveryTimeItIsAggregated)
{
    EXPECT_EQ(KnowledgeMetricsLedger::aggregate(receipt, ledger), std::nullopt);
    // The negative count reads as zero, so the receipt has nothing to add and no ledger file is
    // created.
    write(receipt, R"({"searches": 0, "answered": -4})");
    EXPECT_EQ(KnowledgeMetricsLedger::aggregate(receipt, ledger), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(ledger));

    write(receipt, R"({"searches": 1, "answered": 1, "cited": 1, "other": 9})");
    EXPECT_EQ(KnowledgeMetricsLedger::aggregate(receipt, ledger), Counts(1, 1, 1));
    // Nothing marks a receipt as used, so aggregating the same one twice doubles the counts. A
    // caller must do it once per receipt.
    EXPECT_EQ(KnowledgeMetricsLedger::aggregate(receipt, ledger), Counts(2, 2, 2));
    QFile file(ledger);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_LT(text.indexOf("answered"), text.indexOf("cited"));
    EXPECT_LT(text.indexOf("cited"), text.indexOf("searches"));
    EXPECT_EQ(KnowledgeMetricsLedger::read(ledger), Counts(2, 2, 2));

    // A broken ledger counts as empty, so the totals start again from this receipt and give 1
    // rather than 3.
    write(ledger, "{broken");
    EXPECT_EQ(KnowledgeMetricsLedger::aggregate(receipt, ledger), Counts(1, 1, 1));
}

TEST_F(KnowledgeMetricsLedgerTest, aLinkedLedgerIsReplacedNotWrittenThrough)
{
    const QString elsewhere = folder.filePath(u"elsewhere.json"_s);
    write(elsewhere, R"({"searches": 40})");
    QDir().mkpath(QFileInfo(ledger).absolutePath());
    // Following the link would read 40 searches into the total and then overwrite the file it
    // points to. The checks below rule out both.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(ledger).constData()), 0);
    write(receipt, R"({"cited": 3})");
    // The link reads as no ledger, and the new ledger takes its place.
    EXPECT_EQ(KnowledgeMetricsLedger::aggregate(receipt, ledger), Counts(0, 0, 3));
    EXPECT_FALSE(QFileInfo(ledger).isSymLink());
    EXPECT_EQ(KnowledgeMetricsLedger::read(elsewhere), Counts(40, 0, 0));
}

} // namespace
