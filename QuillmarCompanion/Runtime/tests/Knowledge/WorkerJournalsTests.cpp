// The runtime's knowledge journals over a composed hub and real folders: a prepared worker
// folder gets its pages and its AGENTS.md read, its refreshes (waited for or queued, in order)
// and decisions land in its own store (and a solution worker's decisions in the solution store
// too), the phone's snapshot shows them, and automation runs leave one note each.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Knowledge/WorkerJournals.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/tests/HubFixture.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Knowledge/QKFStore.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Workers/WorkerTask.h"

#include "EventWait.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

const QString kSecret = u"sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"_s;

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class WorkerJournalsTest : public ::testing::Test, protected HubFixture {
protected:
    void SetUp() override
    {
        runtime = composeHub();
        openStores();
    }

    // A worker in the directory, of the solution when one is given.
    Worker listed(const QString& name, std::optional<QString> solutionID = std::nullopt)
    {
        Worker worker = makeWorker(name);
        if (solutionID)
            worker.metadata = StringMap{{u"solutionID"_s, *solutionID}};
        QList<Worker> workers = fleet().directory().workers();
        workers.append(worker);
        fleet().directory().setWorkers(workers);
        return worker;
    }

    QString workFolder(const QString& name) const { return folder.filePath(u"work/"_s + name); }
    QString solutionStore() const { return folder.filePath(u"support/Quillmar/SolutionKnowledge/.qkf"_s); }

    void decide(const Worker& worker, const QString& title, const QString& detail)
    {
        ApprovalRequest request;
        request.id = QUuid::fromString(u"{ABCDEF12-3456-7890-ABCD-EF1234567890}"_s);
        request.workerID = worker.id;
        request.title = title;
        request.detail = detail;
        request.createdAt = clock.now();
        runWithin(runtime->approvals().recordDecision(request, u"reject"_s, DeviceID::random(), false,
                                                      ApprovalDecisionRecord::Source::policyAuto, u"rule-1"_s));
    }

    QList<KnowledgePage> phoneSnapshot(const Worker& worker)
    {
        QList<Payload> sent;
        DeviceReply reply = [&sent](Payload payload) -> QCoro::Task<void> {
            sent.append(std::move(payload));
            co_return;
        };
        runWithin(runtime->router().handleInbound(Payload::KnowledgeRequestCase{.workerID = worker.id},
                                                  DeviceID::random(), reply));
        EXPECT_EQ(sent.size(), 1);
        const auto* snapshot = sent.isEmpty() ? nullptr : sent[0].as<Payload::KnowledgeSnapshotMessageCase>();
        return snapshot ? snapshot->_0.pages : QList<KnowledgePage>();
    }
};

TEST_F(WorkerJournalsTest, APreparedFolderIsJournalledAndShownToThePhone)
{
    const Worker scout = listed(u"Scout"_s, u"Acme/CRM"_s);
    const QString work = workFolder(u"My App"_s);
    writeText(work + u"/AGENTS.md", "# Agents\n\n## Quillmar Policy\n- never: /make clean/\n");
    runWithin(runtime->approvals().prepareWorkerFolder(scout, work));
    EXPECT_EQ(runtime->statusMessage(), u"Picked up 1 policy rule(s) from AGENTS.md"_s);

    // The seeded pages are written ahead of the pages of the first refresh.
    runWithin(stores().publishNew(scout.id, WorkerEventKind::startedTask(u"Build"_s), clock.now()));
    runWithin(runtime->supervision().refreshWorkerJournal(scout.id));
    EXPECT_TRUE(readText(work + u"/.qkf/workers/scout/history.md"_s).contains(u"Started task: Build"_s));
    EXPECT_TRUE(QFileInfo(work + u"/.qkf/workers/scout/current-task.md"_s).isFile());
    for (const QString& page : {u"memory"_s, u"goals"_s, u"preferences"_s, u"skills"_s})
        EXPECT_TRUE(QFileInfo(work + u"/.qkf/workers/scout/"_s + page + u".md"_s).isFile()) << page.toStdString();

    decide(scout, u"Run curl"_s, u"curl -H 'x-api-key: "_s + kSecret + u"' https://example.test"_s);
    const QString own = work + u"/.qkf/projects/my-app/decisions/run-curl-abcdef12.md"_s;
    const QString shared = solutionStore() + u"/projects/acme-crm/decisions/run-curl-abcdef12.md"_s;
    for (const QString& page : {own, shared}) {
        const QString text = readText(page);
        EXPECT_TRUE(text.contains(u"- Matched rule: rule-1"_s)) << page.toStdString() << text.toStdString();
        EXPECT_TRUE(text.contains(u"curl -H"_s)) << page.toStdString();
        EXPECT_FALSE(text.contains(kSecret)) << page.toStdString();
    }
    const QList<ApprovalDecisionRecord> rows = runWithin(stores().store()->approvalDecisions(10));
    ASSERT_EQ(rows.size(), 1);
    // The decision row keeps the command with its key taken out, as the pages do.
    EXPECT_EQ(rows.first().detail, u"curl -H 'x-api-key: \u2039redacted: Anthropic key\u203a' https://example.test"_s);

    QList<KnowledgePage::Kind> kinds;
    for (const KnowledgePage& page : phoneSnapshot(scout))
        kinds.append(page.kind);
    EXPECT_EQ(kinds, (QList<KnowledgePage::Kind>{KnowledgePage::Kind::currentTask, KnowledgePage::Kind::history,
                                                 KnowledgePage::Kind::decision, KnowledgePage::Kind::policy}));
}

TEST_F(WorkerJournalsTest, AFolderBeingPreparedForTheAttachAlreadyTakesTheFirstEventsPages)
{
    const Worker scout = listed(u"Scout"_s);
    const QString work = workFolder(u"Early"_s);
    runWithin(stores().publishNew(scout.id, WorkerEventKind::startedTask(u"Build"_s), clock.now()));
    // As the attach does: the pump's first refresh comes before the preparation is awaited.
    auto preparing = runtime->attach().ports().folders->prepareWorkerFolder(scout, work);
    auto refreshing = runtime->supervision().refreshWorkerJournal(scout.id);
    runWithin(std::move(preparing));
    runWithin(std::move(refreshing));
    EXPECT_TRUE(readText(work + u"/.qkf/workers/scout/history.md"_s).contains(u"Started task: Build"_s));
    EXPECT_TRUE(QFileInfo(work + u"/.qkf/workers/scout/memory.md"_s).isFile());
}

TEST_F(WorkerJournalsTest, AQueuedRefreshWritesTheWaitedRefreshsPagesBeforeALaterRefreshs)
{
    Worker scout = listed(u"Scout"_s);
    const QString pages = workFolder(u"Queued"_s) + u"/.qkf/workers/scout/"_s;
    runWithin(runtime->approvals().prepareWorkerFolder(scout, workFolder(u"Queued"_s)));
    runWithin(stores().publishNew(scout.id, WorkerEventKind::startedTask(u"Build"_s), clock.now()));
    WorkerTask task;
    task.id = TaskID::random();
    task.workerID = scout.id;
    task.title = u"Build the app"_s;
    runWithin(stores().store()->upsertTask(task));
    scout.currentTaskID = task.id;
    fleet().directory().setWorkers({scout});

    SupervisionService& supervision = runtime->supervision();
    runWithin(supervision.refreshWorkerJournal(scout.id));
    const QString history = readText(pages + u"history.md"_s);
    const QString current = readText(pages + u"current-task.md"_s);
    ASSERT_TRUE(history.contains(u"Started task: Build"_s)) << history.toStdString();
    ASSERT_TRUE(current.contains(u"Build the app"_s)) << current.toStdString();

    // Queued over the same record, the pages come back as the waited refresh wrote them.
    ASSERT_TRUE(QFile::remove(pages + u"history.md"_s));
    ASSERT_TRUE(QFile::remove(pages + u"current-task.md"_s));
    runWithin(supervision.refreshWorkerJournal(scout.id, SupervisionService::JournalPages::queued));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return QFileInfo::exists(pages + u"current-task.md"_s); }));
    EXPECT_EQ(readText(pages + u"history.md"_s), history);
    EXPECT_EQ(readText(pages + u"current-task.md"_s), current);

    // A queued refresh's pages are written before those of the refresh after it.
    runWithin(supervision.refreshWorkerJournal(scout.id, SupervisionService::JournalPages::queued));
    runWithin(stores().publishNew(scout.id, WorkerEventKind::startedTask(u"Test"_s), clock.now()));
    runWithin(supervision.refreshWorkerJournal(scout.id));
    EXPECT_TRUE(readText(pages + u"history.md"_s).contains(u"Started task: Test"_s));
    EXPECT_TRUE(readText(pages + u"current-task.md"_s).contains(u"Started task: Test"_s));
    EXPECT_EQ(readText(workFolder(u"Queued"_s) + u"/.qkf/log.md"_s).count(u"**Update**"_s), 4);
}

TEST_F(WorkerJournalsTest, AFolderWithoutAJournalGivesNoContextAndItsRulesAreNotRead)
{
    const Worker scout = listed(u"Scout"_s);
    const QString work = workFolder(u"Blocked"_s);
    writeText(work + u"/.qkf", "not a folder");
    writeText(work + u"/AGENTS.md", "## Quillmar Policy\n- never: /make clean/\n");
    runWithin(runtime->approvals().prepareWorkerFolder(scout, work));

    EXPECT_NE(runtime->statusMessage(), u"Picked up 1 policy rule(s) from AGENTS.md"_s);
    decide(scout, u"Deploy"_s, u"make deploy"_s);
    EXPECT_EQ(readText(work + u"/.qkf"_s), u"not a folder"_s);
    // Neither a journal of its own nor a solution: only the row.
    EXPECT_FALSE(QFileInfo::exists(solutionStore() + u"/decisions"_s + u"/deploy-abcdef12.md"_s));
    EXPECT_EQ(runWithin(stores().store()->approvalDecisions(10)).size(), 1);
    EXPECT_TRUE(phoneSnapshot(scout).isEmpty());
}

TEST_F(WorkerJournalsTest, ARemovedWorkersDecisionLeavesItsFolderAlone)
{
    const Worker scout = listed(u"Scout"_s);
    const QString work = workFolder(u"Gone"_s);
    ASSERT_TRUE(QDir().mkpath(work));
    runWithin(runtime->approvals().prepareWorkerFolder(scout, work));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return QFileInfo(work + u"/.qkf/workers/scout/memory.md"_s).isFile(); }));

    runWithin(runtime->supervision().removeWorker(scout.id));
    decide(scout, u"Deploy"_s, u"make deploy"_s);
    EXPECT_FALSE(QFileInfo::exists(work + u"/.qkf/projects/gone"_s));
}

TEST_F(WorkerJournalsTest, EachAutomationNoteGetsItsOwnPage)
{
    const auto& write = runtime->automation().center()->runtimeHooks().writeSolutionNote;
    ASSERT_TRUE(write);
    write(u"Acme/CRM"_s, u"Nightly run"_s, u"All green."_s);
    write(u"Acme/CRM"_s, u"Nightly run"_s, u"Still green."_s);
    write(QString(), u"Nowhere"_s, u"dropped"_s);

    const QString stem = u"automation-"_s + QString::number(static_cast<qint64>(clock.now().unixSeconds()));
    const QString notes = solutionStore() + u"/projects/acme-crm/notes/"_s;
    EXPECT_EQ(QDir(notes).entryList(QDir::Files, QDir::Name), (QStringList{stem + u"-2.md"_s, stem + u".md"_s}));
    EXPECT_TRUE(readText(notes + stem + u".md"_s).contains(u"## Result\nAll green."_s));
    EXPECT_TRUE(readText(notes + stem + u"-2.md"_s).contains(u"type: note"_s));
    const QString log = readText(solutionStore() + u"/log.md"_s);
    EXPECT_EQ(log.count(u"**Update**"_s), 2) << log.toStdString();
    EXPECT_FALSE(log.contains(u"Nowhere"_s));
}

// The journals alone, writing on their own thread.
class WorkerJournalsAsideTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    WorkerJournals journals{
        WorkerJournals::Deps{.clock = &SystemClock::shared(), .applicationSupport = {}, .worker = {}, .solutionStore = {}}};
    Worker scout = makeWorker(u"Scout"_s);

    QString work() const { return folder.filePath(u"work"_s); }
    QString page(const QString& name) const { return work() + u"/.qkf/workers/scout/"_s + name + u".md"_s; }
};

TEST_F(WorkerJournalsAsideTest, AContextIsRecordedOnceOpenedUnlessItsWorkerWasForgottenMeanwhile)
{
    // Pages asked for while the context opens are written behind the opening and the seeded
    // pages; the seeded pages come before any page asked for once the open answered.
    WorkerEvent started{randomUuid(), scout.id, std::nullopt, WorkerEventKind::startedTask(u"Build"_s),
                        SystemClock::shared().now(), 1};
    auto opening = journals.openWorkerContext(scout, work());
    EXPECT_EQ(journals.contextDirectory(scout.id), work());
    auto early = journals.writeHistory(scout.id, {started}, SystemClock::shared().now());
    ASSERT_TRUE(runWithin(std::move(opening)));
    runWithin(std::move(early));
    EXPECT_TRUE(readText(page(u"history"_s)).contains(u"Build"_s));
    EXPECT_TRUE(QFileInfo(page(u"memory"_s)).isFile());
    EXPECT_EQ(journals.contextDirectory(scout.id), work());

    // Dropped while its pages are being written: the pages stay, no context comes back.
    journals.forget(scout.id);
    auto reopening = journals.openWorkerContext(scout, work());
    journals.forget(scout.id);
    EXPECT_TRUE(runWithin(std::move(reopening)));
    EXPECT_EQ(journals.contextDirectory(scout.id), std::nullopt);

    // A folder whose store cannot be made gives no context.
    const QString blocked = folder.filePath(u"blocked"_s);
    ASSERT_TRUE(QDir().mkpath(blocked));
    QFile plain(blocked + u"/.qkf"_s);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(runWithin(journals.openWorkerContext(scout, blocked)));
    EXPECT_EQ(journals.contextDirectory(scout.id), std::nullopt);

    // Nor one with a link among its folders, where the worker's own folder could be written:
    // a page asked for while it opened is not written there.
    const QString linked = folder.filePath(u"linked"_s);
    ASSERT_TRUE(QDir().mkpath(linked + u"/.qkf"_s));
    ASSERT_TRUE(QFile::link(folder.path(), linked + u"/.qkf/decisions"_s));
    auto refused = journals.openWorkerContext(scout, linked);
    auto unwritten = journals.writeHistory(scout.id, {started}, SystemClock::shared().now());
    EXPECT_FALSE(runWithin(std::move(refused)));
    runWithin(std::move(unwritten));
    EXPECT_EQ(journals.contextDirectory(scout.id), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(linked + u"/.qkf/workers/scout/history.md"_s));
}

TEST_F(WorkerJournalsAsideTest, PagesAreWrittenInTheOrderAskedAndAFailedWriteThrowsToTheCaller)
{
    ASSERT_TRUE(runWithin(journals.openWorkerContext(scout, work())));
    WorkerEvent started{randomUuid(), scout.id, std::nullopt, WorkerEventKind::startedTask(u"Build"_s),
                        SystemClock::shared().now(), 1};
    WorkerEvent progressed = started;
    progressed.id = randomUuid();
    progressed.kind = WorkerEventKind::progress(0.5, u"Halfway"_s);
    // Both asked before either is awaited: the later one is what the page keeps.
    auto first = journals.writeHistory(scout.id, {started}, SystemClock::shared().now());
    auto second = journals.writeHistory(scout.id, {started, progressed}, SystemClock::shared().now());
    runWithin(std::move(first));
    runWithin(std::move(second));
    EXPECT_TRUE(readText(page(u"history"_s)).contains(u"Halfway"_s));

    ASSERT_TRUE(QDir().mkpath(page(u"current-task"_s)));
    EXPECT_THROW(runWithin(journals.writeCurrentTask(scout.id, std::nullopt, {started})), knowledge::KnowledgeError);
    // A worker without a context gets nothing written, and no error.
    runWithin(journals.writeHistory(WorkerID::random(), {started}, SystemClock::shared().now()));
}

} // namespace
} // namespace quillmar::runtime::tests
