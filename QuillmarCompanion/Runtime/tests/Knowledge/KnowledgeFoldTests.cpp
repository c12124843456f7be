// The solution knowledge a worker is given and takes back: a solution's pages read newest
// first, the byte budget of staged pages, the names solutions are shown by, and the fold of a
// worker's knowledge output at its turn's end, over real folders and the real event store with
// a recording fold, store and broadcaster (their calls compared whole).

#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeTurnEndStep.h"
#include "QuillmarCompanion/Runtime/tests/HubFixture.h"

#include "models/Foundation/Error.h"

#include "QtPrinters.h"
#include "support/FakeBroadcaster.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingKnowledgeStores.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class RecordingFold final : public IKnowledgeFold {
public:
    explicit RecordingFold(CallLog log) : log(std::move(log)) {}
    KnowledgeFoldSummary fold(const QString& source, const QString& project, Date) override
    {
        log->append(u"fold "_s + QFileInfo(source).fileName() + u" -> " + QFileInfo(project).fileName());
        if (throws)
            throw Error(3, u"The pages folder is damaged. Nothing was folded."_s);
        return summary;
    }
    KnowledgeRetentionResult retain(const QString& manifest, const QString& originals, const QString&,
                                    qint64 byteCap) override
    {
        log->append(u"retain "_s + manifest.section(u'/', -2) + u" from " + QFileInfo(originals).fileName() + u" cap "
                    + QString::number(byteCap));
        return retention;
    }
    std::optional<KnowledgeMetricsCounts> aggregate(const QString& workerMetrics, const QString& projectMetrics) override
    {
        log->append(u"aggregate "_s + QFileInfo(workerMetrics).fileName() + u" -> " + QFileInfo(projectMetrics).fileName());
        return totals;
    }
    CallLog log;
    KnowledgeFoldSummary summary;
    KnowledgeRetentionResult retention;
    std::optional<KnowledgeMetricsCounts> totals;
    bool throws = false;
};

class KnowledgeFoldTest : public ::testing::Test, protected HubFixture {
protected:
    void SetUp() override
    {
        stores_->root = folder.filePath(u"knowledge-store"_s);
        Environment environment = hubEnvironment();
        if (recordingFold)
            environment.knowledgeFold = fold;
        environment.knowledgeStores = stores_;
        environment.broadcaster = sent;
        environment.catalogMirrors = catalog;
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    KnowledgeService& knowledge() const { return runtime->knowledge(); }

    Worker list(const QString& name, std::optional<QString> solutionID = u"bot-market-research"_s)
    {
        Worker worker = makeWorker(name);
        if (solutionID)
            worker.metadata = StringMap{{u"solutionID"_s, *solutionID}};
        QList<Worker> workers = fleet().directory().workers();
        workers.append(worker);
        fleet().directory().setWorkers(workers);
        const QString base = folder.filePath(u"boxes/"_s + name);
        EXPECT_TRUE(QDir().mkpath(base + u"/inbox") && QDir().mkpath(base + u"/outbox"));
        fleet().directory().setInbox(base + u"/inbox", worker.id);
        fleet().directory().setOutbox(base + u"/outbox", worker.id);
        return worker;
    }

    QString outbox(const Worker& worker) const { return fleet().directory().outboxByID().value(worker.id); }

    static void write(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    void foldTurn(const Worker& worker) { runWithin(KnowledgeFoldStep(&knowledge()).run(worker.id, WorkerEvent{})); }

    QStringList storedLabels(const WorkerID& worker)
    {
        QStringList labels;
        for (const WorkerEvent& event : runWithin(stores().store()->recentEvents(50))) {
            const auto* unknown = event.kind.as<WorkerEventKind::Unknown>();
            if (event.workerID == worker && unknown)
                labels.append(unknown->label);
        }
        return labels;
    }

    bool recordingFold = true;
    CallLog log = std::make_shared<QStringList>();
    std::shared_ptr<RecordingFold> fold = std::make_shared<RecordingFold>(log);
    std::shared_ptr<RecordingKnowledgeStores> stores_ = [this] {
        auto stores = std::make_shared<RecordingKnowledgeStores>(std::nullopt, log);
        stores->summaries = {KnowledgeStoreSummary{}};
        return stores;
    }();
    std::shared_ptr<FakeBroadcaster> sent = std::make_shared<FakeBroadcaster>(log, FakeBroadcaster::Lines::knowledge);
    std::shared_ptr<RecordingCatalogMirrorFactory> catalog = std::make_shared<RecordingCatalogMirrorFactory>();
};

const QStringList kBroadcasts{u"summaries"_s, u"broadcast knowledgeStore 1"_s, u"snapshot bot-market-research"_s,
                              u"broadcast knowledgeSnapshot bot-market-research"_s};

TEST_F(KnowledgeFoldTest, FoldsRetainsAndTellsThePhones)
{
    const Worker worker = list(u"Researcher"_s);
    write(outbox(worker) + u"/knowledge/pages/market.md", "# Market");
    fold->summary.pagesAdded = 2;
    fold->summary.pagesUpdated = 1;
    fold->summary.sourcesAdded = 4;
    fold->summary.skipped = {{u"huge.pdf"_s, u"over the cap"_s}};
    fold->retention.filesRetained = 3;
    fold->retention.bytesRetained = 4096;
    fold->retention.skippedOverCap = 1;
    RuntimeLogCapture lines;

    foldTurn(worker);

    EXPECT_EQ(*log, QStringList({u"fold knowledge -> bot-market-research"_s,
                                 u"retain sources/manifest.json from inbox cap 2147483648"_s,
                                 u"aggregate knowledge-metrics.json -> metrics.json"_s})
                        + kBroadcasts);
    EXPECT_EQ(storedLabels(worker.id),
              QStringList{u"Folded 3 knowledge page(s) and 4 source(s) into bot-market-research"_s});
    const QStringList expected{u"info knowledge fold skipped 1 file(s) for bot-market-research"_s,
                               u"info retained 3 source(s) (4096 B) for bot-market-research"_s,
                               u"info retention cap reached for bot-market-research \u2014 skipped 1 original(s)"_s};
    QStringList logged = lines.lines;
    logged.removeIf([&](const QString& line) { return !expected.contains(line); });
    EXPECT_EQ(logged, expected);
}

TEST_F(KnowledgeFoldTest, WhatEachTurnLeavesDecidesTheCallsAndTheBroadcast)
{
    const QStringList foldCalls{u"fold knowledge -> bot-market-research"_s,
                                u"retain sources/manifest.json from inbox cap 2147483648"_s};
    const QString aggregate = u"aggregate knowledge-metrics.json -> metrics.json"_s;
    struct Case {
        const char* what;
        std::optional<QString> solutionID = u"bot-market-research"_s;
        bool knowledgeFolder = true;
        bool throws = false;
        std::optional<KnowledgeMetricsCounts> totals = std::nullopt;
        bool noStore = false;
        QStringList calls;
        std::optional<QString> logLine = std::nullopt;
    };
    const std::vector<Case> cases = {
        {.what = "no solution", .solutionID = std::nullopt, .calls = {}},
        {.what = "an empty solution id", .solutionID = QString(), .calls = {}},
        {.what = "no knowledge store", .noStore = true, .calls = {}},
        {.what = "a fold that adds nothing and no metrics", .calls = foldCalls + QStringList{aggregate}},
        {.what = "metrics only",
         .knowledgeFolder = false,
         .totals = KnowledgeMetricsCounts{5, 3, 2},
         .calls = QStringList{aggregate} + kBroadcasts,
         .logLine = u"info aggregated knowledge metrics for bot-market-research: searches=5 answered=3 cited=2"_s},
        {.what = "a fold that throws still totals",
         .throws = true,
         .totals = KnowledgeMetricsCounts{1, 0, 0},
         .calls = QStringList{u"fold knowledge -> bot-market-research"_s, aggregate} + kBroadcasts,
         .logLine = u"critical knowledge fold failed: The pages folder is damaged. Nothing was folded."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        fold->throws = c.throws;
        fold->totals = c.totals;
        stores_->root = c.noStore ? std::nullopt : std::optional<QString>(folder.filePath(u"knowledge-store"_s));
        const Worker worker = list(QString::fromUtf8(c.what).replace(u' ', u'-'), c.solutionID);
        if (c.knowledgeFolder)
            write(outbox(worker) + u"/knowledge/index.md", "# Index");
        RuntimeLogCapture lines;
        foldTurn(worker);
        EXPECT_EQ(*log, c.calls);
        EXPECT_TRUE(storedLabels(worker.id).isEmpty());
        if (c.logLine) {
            EXPECT_TRUE(lines.lines.contains(*c.logLine)) << lines.lines.join(u'\n').toStdString();
        }
    }
}

// The program's own fold, retention and ledger behind the turn-end step.
class ProgramKnowledgeFoldTest : public KnowledgeFoldTest {
protected:
    ProgramKnowledgeFoldTest() { recordingFold = false; }
};

TEST_F(ProgramKnowledgeFoldTest, ATurnLeavesItsPageOriginalAndTotalsInTheSolutionsProject)
{
    const Worker worker = list(u"Researcher"_s, u"bot-research"_s);
    const QString inbox = fleet().directory().inboxByID().value(worker.id);
    const QByteArray report = "%PDF-1.7 the report";
    const QString digest = knowledge::sha256HexOf(report);
    write(inbox + u"/report.pdf", report);
    write(outbox(worker) + u"/knowledge/knowledge/market.md", "---\ntype: note\ntitle: Market\n---\n\nThe market grows.\n");
    write(outbox(worker) + u"/knowledge/sources/manifest.json",
          R"({"sources": [{"file": "report.pdf", "sha256": ")" + digest.toLatin1() + R"("}]})");
    write(outbox(worker) + u"/knowledge-metrics.json", R"({"searches": 2, "answered": 1, "cited": 1})");

    RuntimeLogCapture lines;
    foldTurn(worker);
    const QString project = folder.filePath(u"knowledge-store/projects/bot-research"_s);
    EXPECT_TRUE(QFileInfo(project + u"/knowledge/market.md").isFile());
    EXPECT_TRUE(QFileInfo(project + u"/sources/manifest.json").isFile());
    QFile kept(project + u"/sources/files/" + digest + u".pdf");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), report);
    EXPECT_EQ(knowledge::KnowledgeMetricsLedger::read(project + u"/metrics.json"), KnowledgeMetricsCounts(2, 1, 1));
    EXPECT_EQ(storedLabels(worker.id), QStringList{u"Folded 1 knowledge page(s) and 1 source(s) into bot-research"_s});
    EXPECT_EQ(*log, QStringList({u"summaries"_s, u"broadcast knowledgeStore 1"_s, u"snapshot bot-research"_s,
                                 u"broadcast knowledgeSnapshot bot-research"_s}));
    for (const QString& line : std::as_const(lines.lines))
        EXPECT_FALSE(line.contains(u"not present yet")) << line.toStdString();
}

TEST_F(KnowledgeFoldTest, WithoutABusTheFoldRunsAndNothingIsPublished)
{
    stores().setBus(nullptr);
    const Worker worker = list(u"Early"_s);
    write(outbox(worker) + u"/knowledge/index.md", "# Index");
    fold->summary.pagesAdded = 1;
    foldTurn(worker);
    EXPECT_EQ(*log, QStringList({u"fold knowledge -> bot-market-research"_s,
                                 u"retain sources/manifest.json from inbox cap 2147483648"_s,
                                 u"aggregate knowledge-metrics.json -> metrics.json"_s})
                        + kBroadcasts);
    EXPECT_TRUE(storedLabels(worker.id).isEmpty());
}

TEST_F(KnowledgeFoldTest, ASolutionsPagesAreItsMarkdownFilesNewestFirst)
{
    const QString pages = *stores_->root + u"/projects/bot-x/knowledge";
    write(pages + u"/notes.md", "older notes");
    write(pages + u"/NOTES.MD", "upper case");
    write(pages + u"/data.json", "{}");
    write(pages + u"/latest.md", "newest");
    write(folder.filePath(u"outside.md"_s), "not a page");
    ASSERT_EQ(::symlink(QFile::encodeName(folder.filePath(u"outside.md"_s)).constData(),
                        QFile::encodeName(pages + u"/linked.md").constData()),
              0);
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-2);
    for (const auto& [name, hours] : {std::pair{u"notes.md"_s, 1}, std::pair{u"latest.md"_s, 5}}) {
        QFile file(pages + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(base.addSecs(hours * 3600), QFileDevice::FileModificationTime));
    }

    EXPECT_EQ(knowledge().solutionKnowledgeFiles(u"bot-x"_s),
              (QList<KnowledgePageFile>{{u"latest.md"_s, u"newest"_s}, {u"notes.md"_s, u"older notes"_s}}));
    EXPECT_TRUE(knowledge().solutionKnowledgeFiles(u"bot-missing"_s).isEmpty());
    EXPECT_TRUE(knowledge().solutionKnowledgeFiles(QString()).isEmpty());
    EXPECT_TRUE(KnowledgeService::isNewerFile(pages + u"/latest.md", pages + u"/notes.md"));
    EXPECT_TRUE(KnowledgeService::isNewerFile(pages + u"/notes.md", folder.filePath(u"missing.md"_s)));
}

TEST_F(KnowledgeFoldTest, StagedPagesStayWithinTheBudget)
{
    const QString page(3000, u'a');
    QMap<QString, QString> staged;
    qint64 budget = 2999;
    EXPECT_FALSE(insertWithinByteBudget(u"knowledge/shared/a.md"_s, page, budget, staged));
    EXPECT_EQ(budget, 2999);
    EXPECT_TRUE(staged.isEmpty());

    budget = 3000;
    EXPECT_TRUE(insertWithinByteBudget(u"knowledge/shared/a.md"_s, page, budget, staged));
    EXPECT_EQ(budget, 0);

    // The same path again replaces the text and is charged its own size (in UTF-8 bytes).
    budget = 10;
    EXPECT_TRUE(insertWithinByteBudget(u"knowledge/shared/a.md"_s, u"\u00e9t\u00e9"_s, budget, staged));
    EXPECT_EQ(budget, 5);
    EXPECT_EQ(staged, (QMap<QString, QString>{{u"knowledge/shared/a.md"_s, u"\u00e9t\u00e9"_s}}));
}

TEST_F(KnowledgeFoldTest, ASolutionIsShownByItsCatalogNameElseOneMadeFromItsID)
{
    Solution named;
    named.id = u"bot-acme"_s;
    named.name = u"Acme Desk"_s;
    Solution blank;
    blank.id = u"bot-blank-name"_s;
    catalog->mirror->solutions = {named, blank};
    const std::vector<std::pair<QString, QString>> cases = {
        {u"bot-acme"_s, u"Acme Desk"_s},
        {u"bot-blank-name"_s, u"Blank Name"_s},
        {u"bot-market-research"_s, u"Market Research"_s},
        {u"acme-CRM"_s, u"Acme Crm"_s},
        {u"BOT-acme"_s, u"Bot Acme"_s},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(runWithin(knowledge().solutionDisplayName(id)), expected) << id.toStdString();
}

} // namespace
} // namespace quillmar::runtime::tests
