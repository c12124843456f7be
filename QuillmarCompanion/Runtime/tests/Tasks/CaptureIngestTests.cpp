// Browser captures filed into cases: the case and task they land in, the words added to the
// intent, the page staged into the case inbox as HTML and text and attached, the capture
// routes' binding and suggestions, the notice, the automation event, the hand-over answers,
// the case list and inbox files read back. Over a real session store in the test's temporary
// folder, real inbox folders, and a scripted catalogue, job list and automation intake.

#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Foundation/Clock.h"
#include "models/Jobs/JobContractCatalog.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingAutomationIntake.h"
#include "support/RecordingCatalogJobs.h"
#include "support/RecordingCatalogMirror.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <stdexcept>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::LogCapture;
using quillmar::tests::runWithin;

// A whole number of seconds, so page names built from it need no rounding. Tests derive them from
// the clock, since seeding a task moves it on.
constexpr double kNow = 1'767'000'000.0;
// Holds an entity and tags, so the text version can be checked for both decoding and stripping.
const QString kPage = u"<html><body><h1>Release</h1><p>Notes &amp; more</p></body></html>"_s;

// The id set here is what a binding stores on the task. The route name under which a test files
// the job, such as eng/pr-review, is a separate key.
SolutionJob job(const QString& id, const QString& name, std::optional<QString> contractID)
{
    SolutionJob made;
    made.id = id;
    made.name = name;
    made.contractID = std::move(contractID);
    return made;
}

// Leaves note, selection and html unset; a test adds just the ones it is about.
BrowserCapture capture(QString title, QString url, std::optional<QString> sessionID = std::nullopt)
{
    BrowserCapture made;
    made.title = std::move(title);
    made.url = std::move(url);
    made.sessionID = std::move(sessionID);
    return made;
}

// Returns empty bytes for a file that cannot be opened, so a missing file and an empty one look
// alike to the caller.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Wires one CaptureIngest to a real session manager and to recording fakes. Tests seed cases and
// tasks, file captures through file(), then look at the manager, the reopened store, the inbox
// folder and what the fakes recorded.
class CaptureIngestTest : public ::testing::Test {
protected:
    CaptureIngestTest()
    {
        // The tests compare info lines as well as critical ones, so the category's info level is
        // switched on before anything is logged.
        QLoggingCategory::setFilterRules(u"com.quillmar.companion.capture-ingress.info=true"_s);
        manager = runWithin(sessions::SessionManager::open(storePath(), QUuid::createUuid()));
        support = folder.filePath(u"support"_s);
        spool = folder.filePath(u"spool"_s);
        QDir().mkpath(spool);
        intake->spoolFolder = spool;
        // The ports are functions that read the fixture's members when called, and the clock is a
        // pointer. A test can therefore change a fake, advance the clock or swap a port after
        // construction, and the next capture sees it.
        ingest = std::make_shared<CaptureIngest>(CaptureIngest::Ports{
            .sessions = [this] { return manager; },
            .catalog = [this]() -> std::shared_ptr<ICatalogMirror> { return catalog; },
            .jobs = [this]() -> std::shared_ptr<ICatalogJobs> { return jobs; },
            .automation = [this]() -> std::shared_ptr<IAutomationIntake> { return intake; },
            .deviceID = [this] { return owner; },
            .applicationSupport = support,
            .syncRegistry = [this]() -> QCoro::Task<void> { return countSync(); },
            .notify = [this](const QString& title, const QString& body) { notices.append({title, body}); },
            .clock = &clock,
        });
    }

    // A member coroutine rather than a coroutine lambda: its frame refers to the fixture, which
    // outlives the call, and not to the captures of a lambda object.
    QCoro::Task<void> countSync()
    {
        ++syncs;
        co_return;
    }

    // One path for both the manager's store and the second one that storedTasks opens, so the two
    // look at the same database.
    [[nodiscard]] QString storePath() const { return folder.filePath(u"sessions.sqlite"_s); }

    // The random id makes this create a new case on each call, even when the name repeats.
    WorkSession seedSession(const QString& name)
    {
        return manager->sessionOrCreate(WorkSessionID::random(), name, owner, std::nullopt, {}, clock.now());
    }

    // The defaults make a top-level task created by phone, which the tests treat as the user's
    // own. Passing worker as createdBy makes a step that does not count as the user's.
    WorkTask seedTask(const WorkSession& session, const QString& name, std::optional<QString> intent = std::nullopt,
                      std::optional<WorkTaskID> parent = std::nullopt, std::optional<QString> createdBy = u"phone"_s,
                      std::optional<StringMap> metadata = std::nullopt)
    {
        const std::optional<WorkTask> task =
            manager->createTask(WorkTaskID::random(), session.id, parent, name, intent, {}, std::nullopt,
                                WorkTaskStatus::draft, std::nullopt, createdBy, metadata, clock.now());
        EXPECT_TRUE(task);
        // Gives each seeded task its own second, so which task is first is settled by time. It
        // also means that file stems must be worked out after seeding.
        clock.advanceSeconds(1);
        return *task;
    }

    // A missing result is recorded as a failure, and an empty one is returned, so the caller's
    // checks go on instead of reading an absent value.
    CaptureIngestResult file(BrowserCapture filed)
    {
        const std::optional<CaptureIngestResult> result = runWithin(ingest->ingestCapture(std::move(filed)));
        EXPECT_TRUE(result);
        return result.value_or(CaptureIngestResult{});
    }

    // Builds the path with the same workspace type and support folder as the ingest is given; it
    // does not create the folder.
    [[nodiscard]] QString inbox(const WorkSessionID& session) const
    {
        return workspaces::SessionWorkspace::make(session, support).inboxFolder();
    }

    // The tasks as the store holds them once every write is through.
    QList<WorkTask> storedTasks(const WorkSessionID& session)
    {
        // The manager writes behind its in-memory state, so pending writes must be through before
        // a second store opens the file, or it could read older rows. Zero means that none are
        // left or failed.
        EXPECT_EQ(runWithin(manager->flushPending()), 0);
        const sessionstore::SessionStore store =
            runWithin(sessionstore::SessionStore::open(storePath(), QUuid::createUuid()));
        QList<WorkTask> tasks = runWithin(store.sessionTasks(session));
        store.close();
        return tasks;
    }

    // Declared first and so destroyed last: the ingest and the manager, which has its database in
    // here, are gone before the folder is deleted. The clock likewise outlives the ingest that
    // points to it.
    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(kNow)};
    DeviceID owner = DeviceID::random();
    std::shared_ptr<sessions::SessionManager> manager;
    QString support;
    QString spool;
    // Each fake is shared between the fixture and the ports, so a test scripts its answers and
    // reads its records through the same object.
    std::shared_ptr<RecordingCatalogMirror> catalog = std::make_shared<RecordingCatalogMirror>();
    std::shared_ptr<RecordingCatalogJobs> jobs = std::make_shared<RecordingCatalogJobs>();
    std::shared_ptr<RecordingAutomationIntake> intake = std::make_shared<RecordingAutomationIntake>();
    QList<std::pair<QString, QString>> notices;
    int syncs = 0;
    std::shared_ptr<CaptureIngest> ingest;
};

// The named case holds two top-level tasks and a worker's step. The capture must go to the older
// top-level task, and the step must neither receive it nor close the task to routing.
TEST_F(CaptureIngestTest, aCaptureNamingAHeldCaseLandsInItsFirstTopLevelTaskAndItsWordsAreAddedEachTime)
{
    const WorkSession session = seedSession(u"Release"_s);
    const WorkTask first = seedTask(session, u"Ship it"_s, u"  Get the release out  "_s);
    const WorkTask second = seedTask(session, u"Later"_s);
    // A step a worker added keeps the task open to routing.
    seedTask(session, u"A step"_s, std::nullopt, first.id, u"worker"_s);

    // The id is given in lower case to show that the case is found by the id's value, not by its
    // spelling.
    BrowserCapture page = capture(u"Release notes"_s, u"https://example.com/notes"_s, session.id.description().toLower());
    page.note = u"  read this  "_s;
    page.selection = u"the key line"_s;
    const CaptureIngestResult landed = file(page);
    EXPECT_EQ(landed, (CaptureIngestResult{.sessionID = session.id, .taskID = first.id}));
    // Filing the same page twice is not treated as a duplicate: its words are added again.
    file(page);

    const QString words = u"read this\n\nSource: https://example.com/notes\n\nSelected text:\nthe key line"_s;
    const QList<WorkTask> stored = storedTasks(session.id);
    const auto held = std::find_if(stored.cbegin(), stored.cend(), [&](const WorkTask& task) { return task.id == first.id; });
    ASSERT_NE(held, stored.cend());
    // The old intent and the note both lose their outer spaces, and the parts are joined by blank
    // lines. After two filings that is the old intent, then the same block of words twice.
    EXPECT_EQ(held->intent, u"Get the release out\n\n"_s + words + u"\n\n"_s + words);
    // Still the three seeded tasks, so neither filing made a task of its own.
    EXPECT_EQ(stored.size(), 3);
    EXPECT_EQ(manager->task(second.id)->intent, std::nullopt);
    EXPECT_EQ(manager->allSessions().size(), 1);
    // The registry is synced once for each filed capture.
    EXPECT_EQ(syncs, 2);
    ASSERT_EQ(catalog->capturesAsked.size(), 2);
    // The flag beside the URL tells the route whether the user added words of their own; here
    // there is a note and a selection.
    EXPECT_EQ(catalog->capturesAsked.first(), std::make_pair(u"https://example.com/notes"_s, true));
}

TEST_F(CaptureIngestTest, aCaptureNamingNoHeldCaseGetsACaseAndDraftTaskOfItsOwnTitledWithItsDisplayTitle)
{
    seedSession(u"Someone else's"_s);
    struct Case {
        std::optional<QString> sessionID;
        QString title;
        QString url;
        QString named;
    };
    // An unknown but valid id, a string that is no id, and no id at all get the same treatment.
    // The name falls back from the trimmed title to the lower-cased host, where www stays, and
    // then to a fixed text.
    const QList<Case> cases{
        {WorkSessionID::random().description(), u"Pricing"_s, u"https://shop.test/p"_s, u"Pricing"_s},
        {u"not-a-uuid'; DROP TABLE sessions;--"_s, u"  "_s, u"https://www.Example.com/a"_s, u"www.example.com"_s},
        {std::nullopt, QString(), QString(), u"Captured page"_s},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.named.toStdString());
        const CaptureIngestResult landed = file(capture(one.title, one.url, one.sessionID));
        const std::optional<WorkSession> made = manager->session(landed.sessionID);
        ASSERT_TRUE(made);
        // The id that was asked for is not adopted for the new case.
        EXPECT_NE(made->id.description(), one.sessionID.value_or(QString()));
        EXPECT_EQ(made->name, one.named);
        EXPECT_EQ(made->owner, owner);
        EXPECT_EQ(made->status, WorkSessionStatus::active);
        const QList<WorkTask> tasks = storedTasks(landed.sessionID);
        ASSERT_EQ(tasks.size(), 1);
        EXPECT_EQ(landed.taskID, tasks.first().id);
        EXPECT_EQ(tasks.first().name, one.named);
        EXPECT_EQ(tasks.first().status, WorkTaskStatus::draft);
        // Marks the task as made by the ingest, which keeps it apart from the phone and worker
        // values used when seeding.
        EXPECT_EQ(tasks.first().createdBy, u"spawn"_s);
        // Without a URL, note or selection there are no words to add, so the intent stays absent
        // instead of becoming an empty string.
        EXPECT_EQ(tasks.first().intent,
                  one.url.isEmpty() ? std::nullopt : std::optional<QString>(u"Source: "_s + one.url));
    }
    // The seeded case plus one for each of the three captures; none landed in the case that was
    // already there.
    EXPECT_EQ(manager->allSessions().size(), 4);
    // Without note or selection the route is asked without the user's words.
    ASSERT_FALSE(catalog->capturesAsked.isEmpty());
    EXPECT_FALSE(catalog->capturesAsked.first().second);
}

// File names come from the clock only. The title holds path separators and markup, and it may show
// up in the text file's heading but not in a path.
TEST_F(CaptureIngestTest, thePageIsStagedAsHtmlAndTextByTheTimeAloneAndASecondInTheSameSecondTakesTheNextName)
{
    const WorkSession session = seedSession(u"Reading"_s);
    const WorkTask task = seedTask(session, u"Read"_s);
    // Taken after seedTask has moved the clock by one second, so the stem is page-1767000001. Both
    // filings below happen in that same second.
    const QString stem = u"page-"_s + QString::number(qint64(clock.now().unixSeconds()));

    BrowserCapture page = capture(u"../../etc/passwd <evil>"_s, u"https://example.com/r"_s, session.id.description());
    page.html = kPage;
    file(page);
    file(page);

    const QString folder = inbox(session.id);
    // Sorted by name, the hyphen comes before the dot, so the second capture's files with -1 are
    // listed ahead of the first one's. Both files of a capture share the same number.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{stem + u"-1.html"_s, stem + u"-1.md"_s, stem + u".html"_s, stem + u".md"_s}));
    EXPECT_EQ(readFile(folder + u'/' + stem + u".html"_s), kPage.toUtf8());
    // The second capture's text, to show that the later pair is complete and not just a reserved
    // name.
    const QByteArray text = readFile(folder + u'/' + stem + u"-1.md"_s);
    EXPECT_TRUE(text.startsWith("# ../../etc/passwd <evil>\n\nSource: https://example.com/r\n\n")) << text.constData();
    // The entity is decoded to a bare ampersand, while the tags are gone from the text.
    EXPECT_TRUE(text.contains("Notes & more"));
    EXPECT_FALSE(text.contains("<p>"));

    const QList<WorkTask> stored = storedTasks(session.id);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().id, task.id);
    // Attachments keep the order of filing, HTML before text, and are stored as paths relative to
    // the workspace, starting with inbox/.
    EXPECT_EQ(stored.first().attachments,
              (QList<QString>{u"inbox/"_s + stem + u".html"_s, u"inbox/"_s + stem + u".md"_s,
                              u"inbox/"_s + stem + u"-1.html"_s, u"inbox/"_s + stem + u"-1.md"_s}));
    // Each event carries its own page, spooled.
    ASSERT_EQ(intake->events.size(), 2);
    // An event gets the HTML page alone, without the text version. The second event must name the
    // -1 file, not the page of the first capture.
    ASSERT_EQ(intake->events.at(1).attachments.size(), 1);
    EXPECT_EQ(intake->events.at(1).attachments.first().name, stem + u"-1.html"_s);
    EXPECT_EQ(readFile(intake->events.at(1).attachments.first().spoolPath), kPage.toUtf8());
}

// A worker can write to the inbox, so it may have put a link where the next text file will go.
// Writing through that link would overwrite whatever it points to, here a file outside the inbox.
TEST_F(CaptureIngestTest, aLinkAWorkerLeftUnderTheTextFilesNameIsReplacedNeverWrittenThrough)
{
    const WorkSession session = seedSession(u"Shared inbox"_s);
    const WorkTask task = seedTask(session, u"Read"_s);
    const QString stem = u"page-"_s + QString::number(qint64(clock.now().unixSeconds()));
    const QString victim = folder.filePath(u"victim"_s);
    {
        QFile out(victim);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("keep me");
    }
    // The inbox does not exist before the first page is staged, so it is made here to have a place
    // for the link.
    QDir().mkpath(inbox(session.id));
    ASSERT_TRUE(QFile::link(victim, inbox(session.id) + u'/' + stem + u".md"_s));

    BrowserCapture page = capture(u"Page"_s, u"https://example.com"_s, session.id.description());
    page.html = kPage;
    file(page);

    EXPECT_EQ(readFile(victim), "keep me");
    const QFileInfo text(inbox(session.id) + u'/' + stem + u".md"_s);
    // The name now belongs to a regular file with the page's text; the link itself was replaced.
    EXPECT_FALSE(text.isSymLink());
    EXPECT_TRUE(readFile(text.filePath()).startsWith("# Page\n"));
    // The plain stem is still used for both files, so the link does not push the capture on to a
    // -1 name.
    EXPECT_EQ(manager->task(task.id)->attachments,
              (QList<QString>{u"inbox/"_s + stem + u".html"_s, u"inbox/"_s + stem + u".md"_s}));
    // No temporary file is left beside them.
    EXPECT_EQ(QDir(inbox(session.id)).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(CaptureIngestTest, aCaptureWithoutHtmlOrWithoutAFolderStagesNothingAndAFailedStagingIsLoggedAndTheIngestGoesOn)
{
    const WorkSession session = seedSession(u"Bare"_s);
    const WorkTask task = seedTask(session, u"Look"_s);
    file(capture(u"No page"_s, u"https://example.com"_s, session.id.description()));
    EXPECT_TRUE(manager->task(task.id)->attachments.isEmpty());
    // Without HTML even the folder is not made, so a plain link capture leaves no trace on disk.
    EXPECT_FALSE(QFileInfo::exists(inbox(session.id)));
    ASSERT_EQ(intake->events.size(), 1);
    EXPECT_TRUE(intake->events.first().attachments.isEmpty());

    // A file where the inbox folder belongs.
    QDir().mkpath(QFileInfo(inbox(session.id)).path());
    // An ordinary file at the folder's path makes creating the inbox fail, whatever rights the
    // test runs with.
    QFile blocker(inbox(session.id));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BrowserCapture page = capture(u"Blocked"_s, u"https://example.com"_s, session.id.description());
    page.html = kPage;
    LogCapture log("com.quillmar.companion.capture-ingress");
    // The result still names the task: a failed staging costs the attachments but not the capture.
    const CaptureIngestResult landed = file(page);
    EXPECT_EQ(landed.taskID, task.id);
    EXPECT_TRUE(manager->task(task.id)->attachments.isEmpty());
    EXPECT_TRUE(log.lines.filter(u"critical capture: could not stage the page for "_s + session.id.description()).size() == 1)
        << log.lines.join(u'\n').toStdString();
    // One notice and one event for each filing, so the second went through all the later steps in
    // spite of the failure.
    EXPECT_EQ(notices.size(), 2);
    EXPECT_EQ(intake->events.size(), 2);
    EXPECT_TRUE(intake->events.last().attachments.isEmpty());
}

// A task is free when it has no job and the user has not broken it into steps. For a task that is
// not free the catalogue is not even asked, so it gets neither a binding nor suggestions.
TEST_F(CaptureIngestTest, theCaptureRoutesBindAFreeTaskOnlyAndWhatCannotBeResolvedLeavesItUnbound)
{
    const JobContract contract = JobContractCatalog::all().first();
    catalog->contracts.insert(contract.id, contract);
    jobs->jobs.insert(u"eng/pr-review"_s, job(u"pr-review"_s, u"PR review"_s, contract.id));
    jobs->jobs.insert(u"research/brief"_s, job(u"brief"_s, u"Research brief"_s, std::nullopt));
    // The job itself can be found but its contract cannot. Such a job must leave the task wholly
    // unbound, without the job id on its own.
    jobs->jobs.insert(u"eng/lost-contract"_s, job(u"lost"_s, u"Lost"_s, u"missing@1"_s));

    struct Case {
        QString name;
        std::optional<QString> bind;
        // How the task starts: free, bound already, or broken into steps by the user.
        enum class Start { free, bound, userSteps } start = Start::free;
        std::optional<QString> boundJob;
        std::optional<QString> boundContract;
        QString noticeTitle;
        QString logged;
    };
    const QString unresolvedContract = u"critical capture: eng/lost-contract names a contract this computer can't resolve \u2014 left unbound"_s;
    // The route name and the stored job id differ: eng/pr-review binds pr-review. A job without a
    // contract still binds. An unknown job is logged as info, an unknown contract as critical, and
    // in both cases the notice keeps its plain title.
    const QList<Case> cases{
        {u"with contract"_s, u"eng/pr-review"_s, Case::Start::free, u"pr-review"_s, contract.id, u"Captured \u2014 PR review?"_s,
         u"info capture: bound eng/pr-review from https://github.com/o/r/pull/1"_s},
        {u"without contract"_s, u"research/brief"_s, Case::Start::free, u"brief"_s, std::nullopt,
         u"Captured \u2014 Research brief?"_s, u"info capture: bound research/brief from https://github.com/o/r/pull/1"_s},
        {u"unknown job"_s, u"eng/gone"_s, Case::Start::free, std::nullopt, std::nullopt, u"Captured"_s,
         u"info capture: route named eng/gone, which this computer can't resolve"_s},
        {u"unknown contract"_s, u"eng/lost-contract"_s, Case::Start::free, std::nullopt, std::nullopt, u"Captured"_s,
         unresolvedContract},
        {u"no route"_s, std::nullopt, Case::Start::free, std::nullopt, std::nullopt, u"Captured"_s, QString()},
        {u"bound already"_s, u"eng/pr-review"_s, Case::Start::bound, u"earlier"_s, std::nullopt, u"Captured"_s, QString()},
        {u"user steps"_s, u"eng/pr-review"_s, Case::Start::userSteps, std::nullopt, std::nullopt, u"Captured"_s, QString()},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name.toStdString());
        const WorkSession session = seedSession(one.name);
        std::optional<StringMap> metadata;
        if (one.start == Case::Start::bound)
            metadata = StringMap{{u"jobID"_s, u"earlier"_s}};
        const WorkTask task = seedTask(session, u"Review"_s, std::nullopt, std::nullopt, u"phone"_s, metadata);
        if (one.start == Case::Start::userSteps)
            seedTask(session, u"My own step"_s, std::nullopt, task.id, u"phone"_s);
        // The same two suggestions are offered in each case, so what differs afterwards comes from
        // the task's state and the bind value.
        catalog->verdict = CaptureRouter::Verdict{.bind = one.bind, .suggestions = {u"a/one"_s, u"b/two"_s}};
        // The fixture lives through the whole loop, so the records of the previous case are
        // cleared before its counts are compared.
        catalog->capturesAsked.clear();
        notices.clear();
        LogCapture log("com.quillmar.companion.capture-ingress");

        BrowserCapture page = capture(u"Fix the parser"_s, u"https://github.com/o/r/pull/1"_s, session.id.description());
        page.note = u"please"_s;
        file(page);

        const WorkTask after = *manager->task(task.id);
        const bool routed = one.start == Case::Start::free;
        EXPECT_EQ(catalog->capturesAsked.size(), routed ? 1 : 0);
        EXPECT_EQ(after.jobID(), one.boundJob);
        EXPECT_EQ(after.metadataValue(u"contractID"_s), one.boundContract);
        // Suggestions are kept even when the named job or contract could not be resolved; only a
        // task that is not free goes without.
        EXPECT_EQ(after.captureSuggestions(), (routed ? QStringList{u"a/one"_s, u"b/two"_s} : QStringList{}));
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices.first().first, one.noticeTitle);
        // An empty expected line means that this case makes no claim about the log.
        if (!one.logged.isEmpty()) {
            EXPECT_TRUE(log.lines.contains(one.logged)) << log.lines.join(u'\n').toStdString();
        }
    }
    // The binding reached the store.
    const WorkSession last = seedSession(u"stored"_s);
    // The loop reads the manager's memory. This last capture is read back through a second store
    // instead, which shows that job and contract ids were written as well.
    const WorkTask task = seedTask(last, u"Review"_s);
    catalog->verdict = CaptureRouter::Verdict{.bind = u"eng/pr-review"_s, .suggestions = {}};
    file(capture(u"Fix"_s, u"https://github.com/o/r/pull/2"_s, last.id.description()));
    const QList<WorkTask> stored = storedTasks(last.id);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().id, task.id);
    EXPECT_EQ(stored.first().jobID(), u"pr-review"_s);
    EXPECT_EQ(stored.first().metadataValue(u"contractID"_s), contract.id);
}

TEST_F(CaptureIngestTest, aCatalogueThatCannotBeOpenedLeavesTheCaptureFiledAndUnbound)
{
    // Ports are looked up when used, so the replacement takes effect on the next capture. It
    // throws instead of returning null, as a catalogue does whose folder is missing.
    ingest->ports().catalog = []() -> std::shared_ptr<ICatalogMirror> { throw std::runtime_error("no catalog folder"); };
    const WorkSession session = seedSession(u"Unrouted"_s);
    const WorkTask task = seedTask(session, u"Read"_s);
    LogCapture log("com.quillmar.companion.capture-ingress");
    const CaptureIngestResult landed = file(capture(u"Page"_s, u"https://example.com"_s, session.id.description()));
    EXPECT_EQ(landed.taskID, task.id);
    EXPECT_EQ(manager->task(task.id)->jobID(), std::nullopt);
    EXPECT_TRUE(log.lines.contains(u"critical capture: couldn't route the capture: no catalog folder"_s))
        << log.lines.join(u'\n').toStdString();
    // The exception ends only the routing. The user still gets the plain notice, and the
    // automations still get the event.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().first, u"Captured"_s);
    EXPECT_EQ(intake->events.size(), 1);
}

TEST_F(CaptureIngestTest, theNoticeSaysWhereTheCaptureIsAndThatNothingRuns)
{
    const BrowserCapture page = capture(u"  Fix the parser "_s, u"https://x.test"_s);
    // A job name turns the title into a question and adds it to the body; without one the body
    // only says where the capture is. The title's outer spaces are dropped before it goes between
    // the quotation marks.
    EXPECT_EQ(CaptureIngest::filedNotice(page, u"PR review"_s),
              std::make_pair(u"Captured \u2014 PR review?"_s,
                             u"\u201CFix the parser\u201D is ready to run as PR review. Nothing has started running."_s));
    EXPECT_EQ(CaptureIngest::filedNotice(page, std::nullopt),
              std::make_pair(u"Captured"_s, u"\u201CFix the parser\u201D is in your cases. Nothing has started running."_s));
}

// Two captures go to the same case, one with all fields and one with only a title, to compare the
// full event with the barest one.
TEST_F(CaptureIngestTest, theAutomationEventCarriesTheCaptureAndAnEmptyUrlStillReachesTheAutomations)
{
    const WorkSession session = seedSession(u"Events"_s);
    seedTask(session, u"Watch"_s);
    BrowserCapture page = capture(u"Docs"_s, u"https://www.Example.com/docs?q=1"_s, session.id.description());
    page.note = u"note"_s;
    page.selection = u"sel"_s;
    file(page);
    file(capture(u"Untitled"_s, QString(), session.id.description()));

    ASSERT_EQ(intake->events.size(), 2);
    const AutomationEvent& first = intake->events.first();
    // The id is generated for the event, so the test can only check that it parses as a UUID.
    EXPECT_FALSE(QUuid::fromString(first.id).isNull());
    // The source uses the host in lower case without its www prefix, whereas the url field in the
    // data keeps the address exactly as captured.
    EXPECT_EQ(first.source, u"web://example.com"_s);
    EXPECT_EQ(first.type, u"browser.capture.received"_s);
    EXPECT_EQ(first.subject, u"Docs"_s);
    EXPECT_EQ(first.time, clock.now());
    EXPECT_TRUE(first.metadata.isEmpty());
    EXPECT_EQ(first.data, JSONValue(JSONValue::Object{{u"url"_s, JSONValue(u"https://www.Example.com/docs?q=1"_s)},
                                                      {u"title"_s, JSONValue(u"Docs"_s)},
                                                      {u"host"_s, JSONValue(u"example.com"_s)},
                                                      {u"note"_s, JSONValue(u"note"_s)},
                                                      {u"selection"_s, JSONValue(u"sel"_s)},
                                                      {u"sessionID"_s, JSONValue(session.id.description())}}));
    const AutomationEvent& bare = intake->events.last();
    EXPECT_EQ(bare.source, u"web://"_s);
    // Absent values appear as empty strings and not as missing keys, so an automation can read the
    // same six fields from each event.
    EXPECT_EQ(bare.data, JSONValue(JSONValue::Object{{u"url"_s, JSONValue(QString())},
                                                     {u"title"_s, JSONValue(u"Untitled"_s)},
                                                     {u"host"_s, JSONValue(QString())},
                                                     {u"note"_s, JSONValue(QString())},
                                                     {u"selection"_s, JSONValue(QString())},
                                                     {u"sessionID"_s, JSONValue(session.id.description())}}));
}

// Staging and spooling are separate steps: the page goes into the case inbox first, and a failed
// spool does not take it back.
TEST_F(CaptureIngestTest, withoutASpoolThePageStaysStagedAndTheEventGoesOutWithoutAttachment)
{
    // An empty folder path makes the fake intake answer as one that has no spool.
    intake->spoolFolder.clear();
    const WorkSession session = seedSession(u"No spool"_s);
    const WorkTask task = seedTask(session, u"Read"_s);
    BrowserCapture page = capture(u"Page"_s, u"https://example.com"_s, session.id.description());
    page.html = kPage;
    LogCapture log("com.quillmar.companion.capture-ingress");
    file(page);
    // The HTML and the text are still attached to the task; only the event lacks the page.
    EXPECT_EQ(manager->task(task.id)->attachments.size(), 2);
    ASSERT_EQ(intake->events.size(), 1);
    EXPECT_TRUE(intake->events.first().attachments.isEmpty());
    EXPECT_TRUE(log.lines.contains(
        u"critical capture: couldn't spool the page for automations: The automation attachment spool is unavailable."_s))
        << log.lines.join(u'\n').toStdString();
}

// The functions handed to other services are made once and kept. They must go on answering when
// the store is missing, and after the ingest itself has been destroyed.
TEST_F(CaptureIngestTest, theServicesFunctionsAnswerForAGoneRuntimeAndAMissingStore)
{
    const WorkSession open = seedSession(u"Open"_s);
    seedTask(open, u"Task"_s);
    // Puts the next case clearly later, so the order of the list does not hang on equal times.
    clock.advanceSeconds(5);
    const WorkSession newer = seedSession(u"Newer"_s);
    const WorkSession archived = seedSession(u"Archived"_s);
    manager->setSessionStatus(archived.id, WorkSessionStatus::archived, clock.now());

    const CaptureCasesFunction cases = captureCasesFunction(ingest);
    // Newest first, and the archived case is left out although it was created last.
    EXPECT_EQ(cases(), (QList<CaptureCase>{{newer.id.description(), u"Newer"_s}, {open.id.description(), u"Open"_s}}));
    const CaptureHandoverFunction handOver = captureHandoverFunction(ingest);
    // The acceptance names the case by its id, so the sender can tell where its capture went.
    EXPECT_EQ(runWithin(handOver(capture(u"T"_s, u"https://a.test"_s, open.id.description()))),
              CaptureHandover::accepted(u"session "_s + open.id.description()));
    const CaptureIngestFunction ingestFunction = captureIngestFunction(ingest);
    EXPECT_EQ(runWithin(ingestFunction(capture(u"T"_s, u"https://a.test"_s, open.id.description())))->sessionID, open.id);

    // The ingress server takes the list while it runs.
    QList<QList<CaptureCase>> published;
    // Published before a hook is set, so this list goes nowhere; it is the reason why only one
    // list is expected below.
    runWithin(ingest->publishCaptureCases());
    // Setting the hook is what makes the ingress count as running, and later publishing goes
    // through it.
    ingest->setIngressHook({.publishCases = [&](const QList<CaptureCase>& list) { published.append(list); }});
    EXPECT_TRUE(ingest->ingressRunning());
    runWithin(ingest->publishCaptureCases());
    EXPECT_EQ(published, QList<QList<CaptureCase>>{cases()});

    // No store yet: the inbox is told to keep the capture for later.
    ingest->ports().sessions = [] { return std::shared_ptr<sessions::SessionManager>(); };
    // Without a store the direct call gives no result, while the hand-over gives a deferral with
    // its reason. Neither reports the capture as accepted, so the sender can keep it.
    EXPECT_EQ(runWithin(ingest->ingestCapture(capture(u"T"_s, u"https://a.test"_s))), std::nullopt);
    EXPECT_EQ(runWithin(handOver(capture(u"T"_s, u"https://a.test"_s))),
              CaptureHandover::deferred(u"this computer has no session store yet"_s));
    EXPECT_TRUE(cases().isEmpty());

    // The runtime gone.
    ingest.reset();
    // The fixture held the ingest's last owning pointer. The functions do not keep it alive, and
    // each one notices that it is gone: a deferral, no result and an empty list.
    EXPECT_EQ(runWithin(handOver(capture(u"T"_s, u"https://a.test"_s))),
              CaptureHandover::deferred(u"the app is shutting down"_s));
    EXPECT_EQ(runWithin(ingestFunction(capture(u"T"_s, u"https://a.test"_s))), std::nullopt);
    EXPECT_TRUE(cases().isEmpty());
}

// An attachment path is only a hint. It must start with inbox/, and after that only its last
// component is looked up, directly in the inbox folder.
TEST_F(CaptureIngestTest, inboxAttachmentsAreReadBackByTheirLastComponentFromTheInboxOnly)
{
    const workspaces::SessionWorkspace workspace = workspaces::SessionWorkspace::make(WorkSessionID::random(), support);
    QDir().mkpath(workspace.inboxFolder());
    QDir().mkpath(workspace.outboxFolder());
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    write(workspace.inboxFolder() + u"/page.html"_s, "<p>hi</p>");
    write(workspace.outboxFolder() + u"/report.md"_s, "report");
    write(folder.filePath(u"secret"_s), "secret");
    // The link lies in the inbox, but its target is outside, so following it would hand out a file
    // that was never an attachment.
    ASSERT_TRUE(QFile::link(folder.filePath(u"secret"_s), workspace.inboxFolder() + u"/linked.md"_s));

    using InboxFile = CaptureIngest::InboxFile;
    // The nested path finds page.html because the folder between is ignored. The path through ..
    // comes down to report.md, which the inbox does not have, so the real file in the outbox is
    // not reached. An empty last component, .., a link and a path without the prefix give nothing.
    const QList<std::pair<QString, std::optional<InboxFile>>> cases{
        {u"inbox/page.html"_s, InboxFile{u"page.html"_s, "<p>hi</p>"}},
        {u"inbox/nested/page.html"_s, InboxFile{u"page.html"_s, "<p>hi</p>"}},
        {u"outbox/report.md"_s, std::nullopt},
        {u"inbox/../outbox/report.md"_s, std::nullopt},
        {u"inbox/"_s, std::nullopt},
        {u"inbox/.."_s, std::nullopt},
        {u"inbox/missing.md"_s, std::nullopt},
        {u"inbox/linked.md"_s, std::nullopt},
        {u"page.html"_s, std::nullopt},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(CaptureIngest::inboxAttachment(path, workspace), expected) << path.toStdString();
}

} // namespace
} // namespace quillmar::runtime::tests
