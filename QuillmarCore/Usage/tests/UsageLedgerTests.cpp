// The usage ledger over real files: what creation reads and never writes, the file each change
// writes, files it cannot use, the cut to the retention, saves that fail and the queries.

#include "QuillmarCore/Usage/UsageLedger.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestFiles.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

using namespace quillmar;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

const WorkerID kAda = WorkerID::random();
const WorkerID kGrace = WorkerID::random();

// 2025-03-01T10:00:00Z plus `seconds`.
Date at(double seconds)
{
    return Date::fromUnixSeconds(1'740'823'200 + seconds);
}

// Without a solution the field stays unset, which the queries treat as no group at all; the model
// stays unset unless a test fills it in.
UsageAttribution forSolution(std::optional<QString> solution)
{
    UsageAttribution attribution;
    attribution.solutionID = std::move(solution);
    attribution.provider = AgentProvider::claudeCode;
    return attribution;
}

UsageRunRecord closedRun(int n)
{
    // The number is padded to five digits so that the ids sort as text in the order the runs
    // began: 7 gives RUN-00007, begun at second 7 and ended at second 8. The retention test relies
    // on this when it takes the first key as the oldest run.
    return UsageRunRecord::make(QStringLiteral("RUN-%1").arg(n, 5, 10, QLatin1Char('0')), kGrace, {}, at(n),
                                at(n + 1), std::nullopt, {}, std::nullopt, 0);
}

UsageBook closedRuns(int count)
{
    UsageBook book;
    for (int n = 0; n < count; ++n) {
        const UsageRunRecord run = closedRun(n);
        book.runs.insert(run.id, run);
    }
    return book;
}

QByteArray fileBytes(const QString& path)
{
    // A file that is missing and one that is empty both give empty bytes, so tests that care which
    // it is ask `QFileInfo::exists`.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

UsageBook fileBook(const QString& path)
{
    return UsageBook::fromFileBytes(fileBytes(path));
}

// The two folders above the file do not exist at first, so a save has to make them. Declare the
// folder before its ledger: the ledger then goes first and ends its thread while the temporary
// directory is still there.
struct LedgerFolder {
    QTemporaryDir root;
    QString path = root.filePath(u"support/QuillmarCompanion/usage-runs.json"_s);

    std::unique_ptr<UsageLedger> open(qsizetype retention = 1000) const
    {
        // Opening again on the same path stands for a restart. Reset the old ledger first, since
        // its destructor runs the remaining jobs and a new one reads the file only once.
        return std::make_unique<UsageLedger>(path, retention);
    }
};

} // namespace

TEST(UsageLedger, missingFileWritesNothingUntilTheFirstBeginThenWholeSecondsSortedAndCompact)
{
    const LedgerFolder folder;
    auto ledger = folder.open();
    EXPECT_EQ(runWithin(ledger->book()), UsageBook{});
    runWithin(ledger->end(kAda, at(0)));
    EXPECT_FALSE(QFileInfo::exists(folder.path));

    UsageAttribution attribution = forSolution(u"sol"_s);
    attribution.modelID = u"claude-x"_s;
    // The fraction is there to be lost: second 0.7 must be written as 10:00:00Z, cut and not
    // rounded up.
    const QString id = runWithin(ledger->begin(kAda, attribution, at(0.7)));
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    const QByteArray bytes = fileBytes(folder.path);
    // Compared byte for byte to fix the key order, the lack of spaces, and that an open run's
    // missing end is left out and not written as null.
    EXPECT_EQ(bytes,
              "{\"runs\":{\"" + id.toUtf8()
                  + "\":{\"accrued\":{\"cacheCreationTokens\":0,\"cacheReadTokens\":0,\"inputTokens\":0,"
                    "\"outputTokens\":0},\"attribution\":{\"modelID\":\"claude-x\",\"provider\":\"claudeCode\","
                    "\"solutionID\":\"sol\"},\"id\":\""
                  + id.toUtf8() + "\",\"lastObservedAt\":\"2025-03-01T10:00:00Z\",\"observations\":0,"
                                  "\"startedAt\":\"2025-03-01T10:00:00Z\",\"workerID\":\""
                  + kAda.description().toUtf8() + "\"}}}");

    // A reading and an end, then the same runs after a reload, in whole seconds.
    runWithin(ledger->observe(WorkerUsage{1200, 300, 0, 0, std::nullopt, u"claude-x"_s}, kAda, attribution, at(5.4)));
    runWithin(ledger->end(kAda, at(9.9)));
    const QList<UsageRunRecord> before = runWithin(ledger->records());
    ledger.reset();
    ledger = folder.open();
    const QList<UsageRunRecord> after = runWithin(ledger->records());
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].accrued.inputTokens, 1200);
    EXPECT_EQ(after[0].accrued.outputTokens, 300);
    EXPECT_EQ(after[0].startedAt, at(0));
    EXPECT_EQ(after[0].endedAt, at(9));
    EXPECT_EQ(after[0].observations, before[0].observations);
}

TEST(UsageLedger, aFileItCannotUseGivesAnEmptyBookAndIsKeptAsideAtTheFirstSave)
{
    QByteArray fraction = closedRuns(1).fileBytes().replace("10:00:01Z", "10:00:01.500Z");
    // The comma goes with the field, so what is left is still valid JSON and only the missing
    // field can be the reason to refuse it.
    QByteArray lacking = closedRuns(1).fileBytes().replace(",\"observations\":0", "");
    // In the last case 70 MiB of spaces stand before a good book. JSON allows leading spaces, so
    // the size limit alone must turn it away.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"not JSON", "{\"runs\":"},
        {"a record lacking observations", lacking},
        {"a time with a fraction", fraction},
        {"over 64 MiB", QByteArray(70 * 1024 * 1024, ' ') + closedRuns(1).fileBytes()},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        const LedgerFolder folder;
        writeTestFile(folder.path, bad.bytes);
        auto ledger = folder.open();
        EXPECT_EQ(runWithin(ledger->book()), UsageBook{});
        EXPECT_EQ(fileBytes(folder.path), bad.bytes);

        // Capturing starts after the load, so the single line counted below belongs to the save.
        const LogCapture log("com.quillmar.core.usage-ledger");
        const QString id = runWithin(ledger->begin(kAda, {}, at(0)));
        EXPECT_EQ(fileBook(folder.path).runs.keys(), QStringList{id});
        EXPECT_EQ(fileBytes(folder.path + u".unreadable"_s), bad.bytes);
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines[0].contains(folder.path + u".unreadable"_s));
        // Kept aside once: later saves leave it.
        QFile::remove(folder.path + u".unreadable"_s);
        // This closes the run begun above, a real change that does save; otherwise the missing
        // copy would prove nothing.
        runWithin(ledger->end(kAda, at(1)));
        EXPECT_FALSE(QFileInfo::exists(folder.path + u".unreadable"_s));
    }
}

TEST(UsageLedger, anEmptyObjectIsAnEmptyBookAndALinkAtTheNameIsNeitherReadNorWrittenThrough)
{
    {
        const LedgerFolder folder;
        writeTestFile(folder.path, "{}");
        auto ledger = folder.open();
        EXPECT_EQ(runWithin(ledger->book()), UsageBook{});
        (void)runWithin(ledger->begin(kAda, {}, at(0)));
        EXPECT_FALSE(QFileInfo::exists(folder.path + u".unreadable"_s));
    }
    const LedgerFolder folder;
    const QString elsewhere = folder.root.filePath(u"elsewhere.json"_s);
    // A valid book with three runs, so an empty ledger shows that the link was not followed and
    // not merely that the content was bad.
    const QByteArray theirs = closedRuns(3).fileBytes();
    writeTestFile(elsewhere, theirs);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder.path).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere, folder.path));
    auto ledger = folder.open();
    EXPECT_EQ(runWithin(ledger->book()), UsageBook{});
    const QString id = runWithin(ledger->begin(kAda, {}, at(0)));
    EXPECT_FALSE(QFileInfo(folder.path).isSymLink());
    EXPECT_EQ(fileBook(folder.path).runs.keys(), QStringList{id});
    EXPECT_EQ(fileBytes(elsewhere), theirs);
}

TEST(UsageLedger, aBookOverTheRetentionLoadsWholeAndTheFirstChangeCutsIt)
{
    const LedgerFolder folder;
    writeTestFile(folder.path, closedRuns(1500).fileBytes());
    auto ledger = folder.open();
    EXPECT_EQ(runWithin(ledger->records()).size(), 1500);

    // Even an end that closes nothing cuts it, keeping the newest.
    runWithin(ledger->end(kAda, at(0)));
    const UsageBook cut = fileBook(folder.path);
    EXPECT_EQ(cut.runs.size(), 1000);
    // Of runs 0 to 1499 the newest 1000 are 500 to 1499, so RUN-00500 comes first.
    EXPECT_EQ(cut.runs.firstKey(), closedRun(500).id);
    EXPECT_EQ(runWithin(ledger->book()), cut);

    // Within the retention such an end writes nothing.
    QFile::remove(folder.path);
    // With the file gone, any write would bring it back. The book now holds exactly 1000 runs and
    // Ada has none open, so there is nothing to cut or close.
    runWithin(ledger->end(kAda, at(0)));
    EXPECT_FALSE(QFileInfo::exists(folder.path));

    // The 1001st run pushes out the oldest closed one.
    const QString id = runWithin(ledger->begin(kAda, {}, at(5000)));
    const UsageBook after = fileBook(folder.path);
    EXPECT_EQ(after.runs.size(), 1000);
    EXPECT_FALSE(after.runs.contains(closedRun(500).id));
    EXPECT_TRUE(after.runs.contains(closedRun(501).id));
    EXPECT_TRUE(after.runs.value(id).isOpen());
}

TEST(UsageLedger, aFolderThatCannotBeMadeKeepsTheRunsInMemoryUntilASaveSucceeds)
{
    QTemporaryDir root;
    const QString blocker = root.filePath(u"support"_s);
    // An ordinary file where the folder should be makes creating the folder, and so each save,
    // fail until it is removed.
    writeTestFile(blocker, "not a folder");
    const QString path = blocker + u"/usage-runs.json"_s;
    UsageLedger ledger(path, 1000);

    const LogCapture log("com.quillmar.core.usage-ledger");
    const QString first = runWithin(ledger.begin(kAda, {}, at(0)));
    EXPECT_FALSE(first.isEmpty());
    const QString second = runWithin(ledger.begin(kGrace, {}, at(1)));
    ASSERT_TRUE(runWithin(ledger.record(kAda)));
    EXPECT_EQ(runWithin(ledger.record(kAda))->id, first);
    // One line for the run of failures, naming the file.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(u"warning"_s));
    EXPECT_TRUE(log.lines[0].contains(path));

    ASSERT_TRUE(QFile::remove(blocker));
    // Each save writes the whole book, so the first one that works also brings Grace's run to
    // disk, though no save of her own succeeded.
    runWithin(ledger.end(kAda, at(2)));
    const UsageBook saved = fileBook(path);
    EXPECT_EQ((QSet<QString>{saved.runs.keyBegin(), saved.runs.keyEnd()}), (QSet<QString>{first, second}));
    EXPECT_FALSE(saved.runs.value(first).isOpen());
}

TEST(UsageLedger, applyBooksAsTheOperationsDoAndRollupsCountCompletedRunsBySolution)
{
    const LedgerFolder folder;
    auto ledger = folder.open();
    ModelPricing price;
    price.prompt = 0.000003;
    price.completion = 0.000015;
    const UsagePricingTable pricing{{u"claude-x"_s, price}};
    const WorkerUsage reading{1000, 100, 0, 0, std::nullopt, u"claude-x"_s};

    runWithin(ledger->apply(UsageRunSignal::begin(), kAda, forSolution(u"sol"_s), at(0)));
    runWithin(ledger->apply(UsageRunSignal::observe(reading), kAda, forSolution(u"sol"_s), at(1)));
    // An open run counts for nothing.
    EXPECT_EQ(runWithin(ledger->runsForSolution(u"sol"_s, pricing)).runCount, 0);
    // The end names another solution on purpose: the run must keep the one it was begun with.
    runWithin(ledger->apply(UsageRunSignal::end(), kAda, forSolution(u"other"_s), at(2)));
    const std::optional<UsageRunRecord> open = runWithin(ledger->record(kAda));
    EXPECT_FALSE(open);
    const QList<UsageRunRecord> runs = runWithin(ledger->records());
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].attribution.solutionID, u"sol"_s);
    EXPECT_EQ(runs[0].accrued.inputTokens, 1000);

    // Runs without a solution are in no group; the empty id is one.
    (void)runWithin(ledger->begin(kGrace, forSolution(std::nullopt), at(3)));
    runWithin(ledger->end(kGrace, at(4)));
    (void)runWithin(ledger->begin(kGrace, forSolution(u""_s), at(5)));
    runWithin(ledger->end(kGrace, at(6)));
    const QHash<QString, UsageRollup> bySolution = runWithin(ledger->rollup(pricing));
    EXPECT_EQ((QSet<QString>{bySolution.keyBegin(), bySolution.keyEnd()}), (QSet<QString>{u"sol"_s, u""_s}));
    const UsageRollup sol = runWithin(ledger->runsForSolution(u"sol"_s, pricing));
    EXPECT_EQ(sol, bySolution.value(u"sol"_s));
    EXPECT_EQ(sol.runCount, 1);
    // 1000 input tokens at 0.000003 are 0.003 and 100 output tokens at 0.000015 are 0.0015,
    // together 0.0045.
    EXPECT_EQ(sol.totalCostUSD, UsdAmount::fromText(u"0.0045"));
}

TEST(UsageLedger, runsBegunWithinOneSecondComeBackOrderedByIdAfterAReload)
{
    const LedgerFolder folder;
    auto ledger = folder.open();
    const QString early = runWithin(ledger->begin(kAda, {}, at(0.1)));
    const QString late = runWithin(ledger->begin(kGrace, {}, at(0.9)));
    EXPECT_EQ(runWithin(ledger->records())[0].id, late);
    ledger.reset();
    ledger = folder.open();
    const QList<UsageRunRecord> reloaded = runWithin(ledger->records());
    ASSERT_EQ(reloaded.size(), 2);
    // Both starts were written as second 0, so the tie falls to the ids and the greater comes
    // first. The ids are random, hence `max` and not `late`.
    EXPECT_EQ(reloaded[0].id, std::max(early, late));
}

// Each save writes only the runs that changed anew and keeps the others' text: the file stays
// exactly the book's own form through every kind of change, ids that the file orders otherwise
// than the book (beyond the Basic Multilingual Plane) included.
TEST(UsageLedger, everySaveWritesExactlyTheBooksOwnBytes)
{
    const LedgerFolder folder;
    UsageBook start = closedRuns(4);
    // By UTF-16 units, as QString compares, U+1F600 begins with D83D and sorts before U+FFFF; by
    // code point it sorts after. A save that placed kept text in the wrong one of these orders
    // would fail here.
    for (const QString& id : {u"RUN-\uFFFF"_s, u"RUN-\U0001F600"_s, u"RUN-\u00E9"_s}) {
        // Second 9 makes these three newer than the four numbered runs, so the cuts take the
        // numbered ones first.
        UsageRunRecord run = closedRun(9);
        run.id = id;
        start.runs.insert(id, run);
    }
    writeTestFile(folder.path, start.fileBytes());
    // Seven runs are loaded with room for six. Ada's begin makes eight and cuts two, Grace's begin
    // makes seven and cuts one, which leaves RUN-00003, the three odd ids and the two new runs.
    auto ledger = folder.open(6);
    const auto sameAsBook = [&](const char* step) {
        const UsageBook book = runWithin(ledger->book());
        EXPECT_EQ(fileBytes(folder.path), book.fileBytes()) << step;
        // Decoding gives an equal book only because the times in this test are whole seconds; a
        // fraction would stay in memory but not in the file.
        EXPECT_EQ(fileBook(folder.path), book) << step;
    };

    const UsageAttribution attribution = forSolution(u"sol"_s);
    runWithin(ledger->begin(kAda, attribution, at(100)));
    sameAsBook("a begin over the retention, cutting the oldest");
    runWithin(ledger->observe(WorkerUsage{1200, 300, 0, 0, 0.5, u"claude-x"_s}, kAda, attribution, at(101)));
    sameAsBook("a reading");
    runWithin(ledger->observe(WorkerUsage{2400, 600, 0, 0, 0.75, u"claude-x"_s}, kAda, attribution, at(102)));
    sameAsBook("a second reading");
    runWithin(ledger->begin(kGrace, {}, at(103)));
    sameAsBook("a run of another worker");
    runWithin(ledger->end(kAda, at(104)));
    sameAsBook("an end");
    EXPECT_EQ(runWithin(ledger->book()).runs.size(), 6);
}
