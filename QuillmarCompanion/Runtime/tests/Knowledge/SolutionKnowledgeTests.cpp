// The solution knowledge store of a composed runtime over real folders: a finished run's
// reports kept as pages (what is read, skipped, logged, pruned and told to the phones, and
// what folds nothing), and the phone's two views, the store summaries and a solution's pages
// with what the memory curator learned.

#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"
#include "QuillmarCompanion/Runtime/tests/HubFixture.h"

#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "QuillmarCore/Knowledge/RunReportFold.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"

#include "QtPrinters.h"
#include "support/FakeBroadcaster.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// The id holds capitals, a space and a slash on purpose. The folder name is its lower-case form
// with hyphens, and the tests keep the two apart: summaries carry the folder name, snapshots the
// id as given.
constexpr QStringView kSolution = u"Bot Market/Research";
constexpr QStringView kSlug = u"bot-market-research";

// Runs the fold against a temporary store. The usual path is list() to register a worker with an
// outbox, write() to fill it, then finish() to fold it; afterwards a test looks at the pages
// folder, the captured log, the event store and the broadcaster.
class SolutionKnowledgeTest : public ::testing::Test, protected HubFixture {
protected:
    void SetUp() override
    {
        // The broadcaster and the curation fake are set before composeRuntime takes the
        // environment, so the runtime works with the same objects the tests read and fill.
        Environment environment = hubEnvironment();
        environment.broadcaster = sent;
        knowledgeCuration->gives = curation;
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    KnowledgeService& knowledge() const { return runtime->knowledge(); }
    QString storeFolder() const { return folder.filePath(u"support/Quillmar/SolutionKnowledge"_s); }
    QString pagesFolder() const { return storeFolder() + u"/.qkf/projects/" + kSlug + u"/knowledge"; }

    // A worker listed for the solution with an outbox, in a stored case when `memory` is given.
    Worker list(const QString& name, std::optional<QString> solutionID = kSolution.toString(),
                std::optional<QString> memory = std::nullopt, bool storeCase = true)
    {
        Worker worker = makeWorker(name);
        StringMap metadata;
        if (solutionID)
            metadata.insert(u"solutionID"_s, *solutionID);
        const WorkSessionID session = WorkSessionID::random();
        // The worker names its session even when storeCase is false. That is how a test gets a
        // worker whose case the session manager does not know.
        metadata.insert(u"sessionID"_s, uuidText(session.rawValue()));
        worker.metadata = metadata;
        if (storeCase) {
            std::optional<StringMap> caseMetadata;
            // Without a memory argument the case has no metadata at all, which is the ordinary
            // state and lets reports be kept.
            if (memory)
                caseMetadata = StringMap{{u"memory"_s, *memory}};
            sessions->storeSession(WorkSession::make(session, u"Pricing study"_s, DeviceID::random(), clock.now(),
                                                     std::nullopt, WorkSessionStatus::active, solutionID, {}, {}, {},
                                                     std::nullopt, caseMetadata));
        }
        // The directory takes the list as a whole, so the current workers are read, extended and
        // set again; setting just the new one would lose those listed earlier.
        QList<Worker> workers = fleet().directory().workers();
        workers.append(worker);
        fleet().directory().setWorkers(workers);
        // The path is built from the name, so two workers of one test need different names or they
        // would share an outbox.
        const QString outbox = folder.filePath(u"boxes/"_s + name + u"/outbox");
        // EXPECT_TRUE rather than ASSERT_TRUE, because the fatal form cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(QDir().mkpath(outbox));
        fleet().directory().setOutbox(outbox, worker.id);
        return worker;
    }

    QString outbox(const Worker& worker) const { return fleet().directory().outboxByID().value(worker.id); }

    // Creates the parent folders first, so tests can name deep paths directly. The file is closed
    // when the function returns, which puts the bytes on disk before a following finish() reads
    // them.
    static void write(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Hands a finished-task event straight to the fold step instead of sending it through the
    // runtime, so the other turn-end work stays out of the result. The step is a temporary that
    // lives until the end of the full expression, so its task has to be run to completion inside
    // that expression.
    void finish(const Worker& worker, bool success = true, std::optional<QString> summary = std::nullopt)
    {
        WorkerEvent event;
        event.workerID = worker.id;
        event.kind = WorkerEventKind::finishedTask(success, std::move(summary));
        runWithin(RunReportFoldStep(&knowledge()).run(worker.id, event));
    }

    // The name filter leaves out pages that did not come from a run, such as architecture.md. A
    // pages folder that does not exist gives an empty list, so tests can call this when nothing
    // was folded.
    QStringList runPages() const
    {
        return QDir(pagesFolder()).entryList({u"run-*.md"_s}, QDir::Files, QDir::Name);
    }

    // Looks at the newest 50 events and keeps those of this worker that carry a plain label;
    // events of other kinds are passed over.
    QStringList storedLabels(const WorkerID& worker) const
    {
        QStringList labels;
        for (const WorkerEvent& event : runWithin(stores().store()->recentEvents(50))) {
            const auto* unknown = event.kind.as<WorkerEventKind::Unknown>();
            if (event.workerID == worker && unknown)
                labels.append(unknown->label);
        }
        return labels;
    }

    std::shared_ptr<FakeBroadcaster> sent = std::make_shared<FakeBroadcaster>();
    // The notebooks hold the facts the test gives by storage key.
    std::shared_ptr<RecordingKnowledgeCuration> curation = std::make_shared<RecordingKnowledgeCuration>();
};

TEST_F(SolutionKnowledgeTest, aFinishedRunKeepsItsTextReportsOnceAndTellsThePhones)
{
    const Worker worker = list(u"ada"_s, kSolution.toString(), u"session"_s);
    const QString box = outbox(worker);
    // 65536 bytes is exactly 64 KB, the largest report that is kept. big.md has one byte more and
    // is skipped.
    const QByteArray full(65536, 'a');
    write(box + u"/notes.md", full);
    write(box + u"/findings.txt", "\n  The cache is cold.\n");
    // The same bytes as notes.md under another name: the two give one page together.
    write(box + u"/same.md", full);
    write(box + u"/big.md", QByteArray(65537, 'b'));
    // The upper-case name and ending show that Quillmar's own files are recognised regardless of
    // case.
    write(box + u"/NOTEPAD.MD", "mine");
    write(box + u"/report.pdf", "%PDF");
    write(box + u"/README", "readme");
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so decoding has
    // to fail. The explicit length covers the 2 bytes and the 9 characters after them.
    write(box + u"/broken.md", QByteArray("\xc3\x28 not text", 11));
    write(box + u"/.hidden.md", "hidden");
    write(folder.filePath(u"home/.ssh/id_ed25519"_s), "PRIVATE KEY");
    // The link has a report's name and points at a key outside the outbox, so following it would
    // copy the key into a page.
    ASSERT_EQ(::symlink(QFile::encodeName(folder.filePath(u"home/.ssh/id_ed25519"_s)).constData(),
                        QFile::encodeName(box + u"/keys.md").constData()),
              0);
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the fold. It
    // has to be ruled out by file type before it is opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(box + u"/pipe.md").constData(), 0600), 0);
    RuntimeLogCapture lines;

    finish(worker);

    // Eleven entries give two pages: one for the text shared by notes.md and same.md, one for
    // findings.txt.
    ASSERT_EQ(runPages().size(), 2);
    QStringList logged = lines.lines.filter(u"run-report fold"_s);
    // Sorted because the order in which the outbox is walked is not under test. Capitals sort
    // before small letters, which puts NOTEPAD.MD and README first. The hidden file, the link and
    // the pipe are skipped without a line.
    logged.sort();
    EXPECT_EQ(logged, (QStringList{u"info run-report fold skipped NOTEPAD.MD: Quillmar's own file"_s,
                                   u"info run-report fold skipped README: not a text report (.none)"_s,
                                   u"info run-report fold skipped big.md: over 64 KB"_s,
                                   u"info run-report fold skipped broken.md: not UTF-8 text, or empty"_s,
                                   u"info run-report fold skipped report.pdf: not a text report (.pdf)"_s}));
    // The page of the small report, as the phone reads it.
    QString findings;
    // The page is found by its content, so the test does not depend on how run pages are named
    // beyond their prefix.
    for (const QString& name : runPages()) {
        QFile page(pagesFolder() + u'/' + name);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(page.readAll());
        if (text.contains(u"findings.txt"))
            findings = text;
    }
    const QMap<QString, QString> fields = knowledge::QKFFormat::frontmatter(findings).value();
    // The day comes from the fixture's clock and the fold's own formatter, so neither a date nor
    // its format is fixed here.
    const QString day = knowledge::RunReportFold::dayStamp(clock.now());
    const QString caseTag = u"case:" + worker.sessionID()->description();
    EXPECT_EQ(fields.value(u"title"_s), u"findings \u2014 " + day);
    EXPECT_EQ(fields.value(u"description"_s),
              u"Report from ada \u00b7 Pricing study \u00b7 " + day + u" \u00b7 findings.txt \u00b7 " + caseTag);
    EXPECT_EQ(fields.value(u"tags"_s), u"[run-report, \"source:findings.txt\", \"" + caseTag + u"\"]");
    // The report was written as "\n  The cache is cold.\n"; the page holds it without the leading
    // line break and spaces.
    EXPECT_TRUE(findings.contains(u"_Report kept from a run of **ada** in case **Pricing study** on " + day
                                  + u", file `findings.txt`._\n\nThe cache is cold.\n"));

    EXPECT_EQ(storedLabels(worker.id), QStringList{u"Kept 2 report(s) as knowledge for Bot Market/Research"_s});
    // Two pages were kept, but the phones get one store list and one snapshot for the whole fold.
    ASSERT_EQ(sent->knowledgeStores.size(), 1);
    ASSERT_EQ(sent->knowledgeStores[0].size(), 1);
    EXPECT_EQ(sent->knowledgeStores[0][0].solutionID, kSlug.toString());
    EXPECT_EQ(sent->knowledgeStores[0][0].pageCount, 2);
    ASSERT_EQ(sent->knowledgeSnapshots.size(), 1);
    EXPECT_EQ(sent->knowledgeSnapshots[0].solutionID, kSolution.toString());
    EXPECT_EQ(sent->knowledgeSnapshots[0].pages.size(), 2);

    // A later run with the same files keeps nothing new and says nothing.
    lines.lines.clear();
    // With big.md under the limit, the next fold adds one page, 2 becoming 3, and sends a second
    // broadcast. The finish after that finds nothing new, so both counts stay where they are.
    write(box + u"/big.md", "now small");
    finish(worker);
    EXPECT_EQ(runPages().size(), 3);
    EXPECT_EQ(sent->knowledgeStores.size(), 2);
    finish(worker);
    EXPECT_EQ(runPages().size(), 3);
    EXPECT_EQ(sent->knowledgeStores.size(), 2);
    EXPECT_TRUE(lines.lines.filter(u"already folded"_s).isEmpty());
}

TEST_F(SolutionKnowledgeTest, whatFoldsNothing)
{
    // The defaults describe a successful run in a stored case, and a row changes just what it is
    // about. pages defaults to 0, so a row whose report is kept has to say 1.
    struct Case {
        const char* what;
        bool success = true;
        std::optional<QString> solution = kSolution.toString();
        std::optional<QString> summary = std::nullopt;
        std::optional<QString> memory = std::nullopt;
        bool storeCase = true;
        int pages = 0;
        QString caseLabel = u"Pricing study"_s;
    };
    // Designated initialisers must follow the order of the members. The set-up phrases count only
    // at the start of a summary: "Toolchain ready: node, git" folds nothing, while "Done.
    // Toolchain ready" keeps its page.
    const Case cases[] = {
        {.what = "failed task", .success = false},
        {.what = "no solution", .solution = std::nullopt},
        {.what = "empty solution", .solution = QString()},
        {.what = "set-up status", .summary = u"Toolchain ready: node, git"_s},
        {.what = "failed installs", .summary = u"Some tools failed to install"_s},
        {.what = "indexing", .summary = u"Knowledge index built"_s},
        {.what = "memory off", .memory = u"off"_s},
        {.what = "the phrase later", .summary = u"Done. Toolchain ready"_s, .pages = 1},
        {.what = "memory session", .memory = u"session"_s, .pages = 1},
        {.what = "unknown case", .storeCase = false, .pages = 1, .caseLabel = u"this case"_s},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the folder makes the page count belong to this row alone.
        QDir(pagesFolder()).removeRecursively();
        const Worker worker = list(u"w%1"_s.arg(index), c.solution, c.memory, c.storeCase);
        // The number makes the text differ from row to row, so no report can pass for a repeat of
        // an earlier one. The increment comes after the worker's name was built, so w0 writes
        // "report 0".
        write(outbox(worker) + u"/notes.md", "report " + QByteArray::number(index++));
        finish(worker, c.success, c.summary);
        ASSERT_EQ(runPages().size(), c.pages);
        // Rows that fold nothing have no page to open, and first() below needs a list that is not
        // empty.
        if (c.pages == 0)
            continue;
        QFile page(pagesFolder() + u'/' + runPages().first());
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(page.readAll());
        // For a case that was not stored the page says "this case" instead of a title, while the
        // tag still carries the session id taken from the worker.
        EXPECT_TRUE(text.contains(u"in case **" + c.caseLabel + u"**")) << text.toStdString();
        EXPECT_TRUE(text.contains(u"case:" + worker.sessionID()->description()));
    }
}

TEST_F(SolutionKnowledgeTest, aFoldPrunesTheOldestRunPageAndNoOtherPage)
{
    QDir().mkpath(pagesFolder());
    // Sets the modification time by the system clock, not the fixture's, because pages are aged by
    // the times the file system holds. The lambda returns nothing, as ASSERT_EQ requires.
    const auto stamp = [](const QString& path, qint64 secondsAgo) {
        const timeval now{.tv_sec = ::time(nullptr) - secondsAgo, .tv_usec = 0};
        const timeval times[2] = {now, now};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    };
    // Thirty pages fill the limit. A higher number means an older file: run-old00 is 1000 seconds
    // old and run-old29 is 1029, so run-old29 is the one to go when the new page makes 31.
    for (int i = 0; i < 30; ++i) {
        const QString path = pagesFolder() + u"/run-old%1.md"_s.arg(i, 2, 10, QChar(u'0'));
        write(path, "old");
        stamp(path, 1000 + i);
    }
    write(pagesFolder() + u"/architecture.md", "kept");
    // Far older than the run pages, so pruning by age alone would take this page first. It stays
    // because its name does not start with "run-".
    stamp(pagesFolder() + u"/architecture.md", 99999);
    const Worker worker = list(u"ada"_s);
    write(outbox(worker) + u"/notes.md", "new");

    finish(worker);

    const QStringList pages = runPages();
    EXPECT_EQ(pages.size(), 30);
    EXPECT_FALSE(pages.contains(u"run-old29.md"_s));
    EXPECT_TRUE(pages.contains(u"run-old28.md"_s));
    EXPECT_TRUE(QFileInfo::exists(pagesFolder() + u"/architecture.md"));
}

TEST_F(SolutionKnowledgeTest, aLinkedPagesFolderIsNeitherWrittenNorPruned)
{
    QTemporaryDir elsewhere;
    // 31 pages are one over the limit, so pruning through the link would delete some, and writing
    // through it would add one; either would change the count checked below.
    for (int i = 0; i < 31; ++i)
        write(elsewhere.filePath(u"run-%1.md"_s.arg(i)), "someone else's");
    // Creates the parent alone, because the link itself has to take the name of the pages folder.
    QDir().mkpath(QFileInfo(pagesFolder()).path());
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(pagesFolder()).constData()),
              0);
    const Worker worker = list(u"ada"_s);
    write(outbox(worker) + u"/notes.md", "report");
    RuntimeLogCapture lines;

    finish(worker);

    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files).size(), 31);
    // The refusal shows up as one failed report in the log, and since no page was kept the phones
    // are not told.
    EXPECT_EQ(lines.lines.filter(u"run-report fold failed for notes.md: "_s).size(), 1);
    EXPECT_TRUE(sent->knowledgeStores.isEmpty());
}

TEST_F(SolutionKnowledgeTest, theSummariesListSolutionFoldersWithKnowledgeOrSourcesByName)
{
    IKnowledgeStores& stores = *knowledge().ports().knowledgeStores;
    // Before anything was stored there is no projects folder, and the answer is an empty list
    // rather than an error.
    EXPECT_TRUE(runWithin(stores.knowledgeStoreSummaries()).isEmpty());
    const QString projects = storeFolder() + u"/.qkf/projects";
    // zeta qualifies by a page and alpha by a source listed in its manifest. The folder with
    // neither, the hidden folder and the plain file are left out.
    write(projects + u"/zeta/knowledge/a.md", "a");
    write(projects + u"/alpha/sources/manifest.json", R"({"sources": [{"file": "a.pdf", "sha256": "aa"}]})");
    QDir().mkpath(projects + u"/empty");
    write(projects + u"/.hidden/knowledge/a.md", "a");
    write(projects + u"/plain-file", "x");

    const QList<KnowledgeStoreSummary> summaries = runWithin(stores.knowledgeStoreSummaries());
    ASSERT_EQ(summaries.size(), 2);
    // zeta was created first, so alpha in front shows that the list is sorted by name.
    EXPECT_EQ(summaries[0].solutionID, u"alpha"_s);
    EXPECT_EQ(summaries[0].sources.size(), 1);
    EXPECT_EQ(summaries[1].solutionID, u"zeta"_s);
    EXPECT_EQ(summaries[1].pageCount, 1);
    // An id with nothing path-safe in it names no folder.
    EXPECT_EQ(stores.solutionProjectFolder(u"///"_s), std::nullopt);
}

TEST_F(SolutionKnowledgeTest, aSnapshotHoldsTheSolutionsPagesAndWhatTheCuratorLearned)
{
    IKnowledgeStores& stores = *knowledge().ports().knowledgeStores;
    const QString project = stores.solutionProjectFolder(kSolution.toString()).value();
    write(project + u"/knowledge/pricing.md", "---\ntitle: Pricing\ndescription: from a run\n---\nTiers.\n");
    write(project + u"/decisions/choice.md", "---\ntitle: Chose tiers\n---\nBecause.\n");
    // Notebook keys use the solution id as given, not its folder name.
    curation->notebooks.insert(u"solution:"_s + kSolution, {u"Prices are in EUR"_s, u"Ask before emailing"_s});
    curation->notebooks.insert(u"solution:unknown"_s, {u"Only learned"_s});

    const KnowledgeSnapshot first = runWithin(stores.knowledgeSnapshot(kSolution.toString()));
    QStringList titles;
    for (const KnowledgePage& page : first.pages)
        titles.append(page.title);
    // Knowledge pages come first, then decisions, and the learned facts are gathered into one last
    // page.
    EXPECT_EQ(titles, (QStringList{u"Pricing"_s, u"Chose tiers"_s, u"What it has learned"_s}));
    EXPECT_EQ(first.pages[0].kind, KnowledgePage::Kind::note);
    // The provenance is taken from the description in the page's front matter.
    EXPECT_EQ(first.pages[0].provenance, u"from a run"_s);
    EXPECT_EQ(first.pages[1].kind, KnowledgePage::Kind::decision);
    EXPECT_EQ(first.pages[2].markdown, u"- Prices are in EUR\n- Ask before emailing"_s);
    EXPECT_EQ(first.solutionID, kSolution.toString());
    EXPECT_EQ(first.generatedAt, clock.now());
    // Two snapshots of the same solution carry different worker ids, so the id cannot serve as a
    // key for the solution.
    EXPECT_NE(runWithin(stores.knowledgeSnapshot(kSolution.toString())).workerID, first.workerID);

    // No folder exists for this solution, yet its learned facts still make a page. Without facts,
    // or with an id of nothing but white space, the snapshot has no pages.
    const KnowledgeSnapshot unknown = runWithin(stores.knowledgeSnapshot(u"unknown"_s));
    ASSERT_EQ(unknown.pages.size(), 1);
    EXPECT_EQ(unknown.pages[0].markdown, u"- Only learned"_s);
    EXPECT_TRUE(runWithin(stores.knowledgeSnapshot(u"nothing-learned"_s)).pages.isEmpty());
    EXPECT_TRUE(runWithin(stores.knowledgeSnapshot(u" \t"_s)).pages.isEmpty());
}

TEST_F(SolutionKnowledgeTest, thePhonesKnowledgeRequestsAreAnsweredFromTheStore)
{
    const QString project = knowledge().ports().knowledgeStores->solutionProjectFolder(kSolution.toString()).value();
    write(project + u"/knowledge/pricing.md", "---\ntitle: Pricing\n---\nTiers.\n");
    QList<Payload> replies;
    // The lambda holds replies by reference, so the list has to outlive the requests; both are
    // locals of this test, and the list is declared first.
    const DeviceReply reply = [&replies](Payload payload) -> QCoro::Task<void> {
        replies.append(std::move(payload));
        co_return;
    };
    const DeviceID phone = DeviceID::random();
    runWithin(runtime->handleInbound(Payload::KnowledgeStoreRequestCase{}, phone, reply));
    runWithin(runtime->handleInbound(Payload::SolutionKnowledgeRequestCase{kSolution.toString()}, phone, reply));
    // The answers may arrive after handleInbound has returned. qWaitFor keeps the event loop
    // running for up to 5 seconds until both are there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 2; }, 5000));
    // The replies are read by position, so the store list has to arrive before the snapshot, in
    // the order of the requests.
    const auto* stores = replies[0].as<Payload::KnowledgeStoreCase>();
    const auto* snapshot = replies[1].as<Payload::KnowledgeSnapshotMessageCase>();
    ASSERT_TRUE(stores && snapshot);
    ASSERT_EQ(stores->stores.size(), 1);
    EXPECT_EQ(stores->stores[0].solutionID, kSlug.toString());
    ASSERT_EQ(snapshot->_0.pages.size(), 1);
    EXPECT_EQ(snapshot->_0.pages[0].title, u"Pricing"_s);
}

TEST_F(SolutionKnowledgeTest, aStoreFolderThatIsALinkIsNotUsed)
{
    QTemporaryDir elsewhere;
    QDir().mkpath(folder.filePath(u"support/Quillmar"_s));
    // Here the link stands in for the whole store, one level above the case of a linked pages
    // folder. The store then gives no project folder at all, so the views come back empty and the
    // fold has nowhere to put its page.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(storeFolder()).constData()),
              0);
    IKnowledgeStores& stores = *knowledge().ports().knowledgeStores;
    EXPECT_EQ(stores.solutionProjectFolder(kSolution.toString()), std::nullopt);
    EXPECT_TRUE(runWithin(stores.knowledgeStoreSummaries()).isEmpty());
    EXPECT_TRUE(runWithin(stores.knowledgeSnapshot(kSolution.toString())).pages.isEmpty());
    const Worker worker = list(u"ada"_s);
    write(outbox(worker) + u"/notes.md", "report");
    finish(worker);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_TRUE(sent->knowledgeStores.isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
