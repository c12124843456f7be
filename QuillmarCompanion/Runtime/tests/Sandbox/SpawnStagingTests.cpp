// A box's staging over a composed runtime with real stores (the real session manager over its
// own file) and real folders, with recording fakes for the knowledge copies and the curated
// memory: the session binding, the shared solutions, the knowledge and workflow copies, the
// memory scopes, and the links an earlier box may plant where the next staging writes.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SpawnStaging.h"
#include "QuillmarCompanion/Runtime/tests/HubFixture.h"

#include "QuillmarCore/Knowledge/QKFFormat.h"

#include "models/Sessions/SharedContext.h"

#include "QtPrinters.h"
#include "support/RecordingCurationMemory.h"
#include "support/RecordingKnowledgeStaging.h"
#include "support/RecordingKnowledgeStores.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Makes the parent folders first, so a test can name a deep path directly. The ASSERT leaves only
// this helper: a failed open fails the test, but the caller carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// The fakes are held here as shared pointers and also handed to the runtime, so a test can set
// their answers and read the calls they recorded. Member initialisers run before the constructor
// body, which is why the body can already use `staging` and `curation`.
class SpawnStagingTest : public ::testing::Test, public HubFixture {
protected:
    SpawnStagingTest()
    {
        Environment environment = hubEnvironment();
        // A solution's project folder is its id made safe for a path under "store/projects".
        const auto stores = std::make_shared<RecordingKnowledgeStores>(folder.filePath(u"store"_s));
        stores->slugs = true;
        environment.knowledgeStores = stores;
        environment.knowledgeStaging = staging;
        environment.curationMemory = curation;
        // The environment is moved away here, so each fake has to be set on it before this line.
        // The stores are opened on the composed runtime afterwards.
        runtime = composeRuntime(std::move(environment));
        openStores();
        // The launchers' pending sessions, as the test leaves them.
        sandbox().ports().pendingSession = [this](const QString& name) -> std::optional<WorkSessionID> {
            // Looked up at each call, so a test may change `pending` between two binds. The key is
            // matched exactly: an entry under "Box A" is found only when the binding asks with the
            // raw worker name.
            const auto found = pending.constFind(name);
            return found == pending.cend() ? std::nullopt : std::optional<WorkSessionID>(*found);
        };
    }

    SandboxService& sandbox() const { return runtime->sandbox(); }
    LaunchService& launch() const { return runtime->launch(); }

    std::optional<WorkSessionID> bind(const QString& name, std::optional<QString> solution = std::nullopt,
                                      std::optional<QString> displayName = std::nullopt)
    {
        return runWithin(sandbox().bindSpawnSession(name, std::move(solution), std::move(displayName)));
    }
    // Files the hint under `key` exactly as given, without normalising it. A test that wants it
    // found must pass the normalised form, such as "my-box-2" for the worker "My Box 2". A second
    // hint under the same key replaces the first.
    void hint(const QString& key, std::optional<WorkSessionID> session, std::optional<QString> name)
    {
        launch().editPendingSessionHintByName([&](LaunchService::SessionHintsByName& byName) {
            byName.insert(key, PendingSessionHint{.sessionID = session, .name = std::move(name)});
        });
    }
    // Stores the session straight through the manager, so that its id counts as known when a spawn
    // binds or reads metadata. The metadata carries the choices under test, such as the shared
    // solutions and the memory preference.
    WorkSession storedSession(StringMap metadata = {})
    {
        const WorkSession session = WorkSession::make(WorkSessionID::random(), u"Case"_s, identity->id, clock.now(),
                                                      std::nullopt, WorkSessionStatus::active, u"own"_s, {}, {}, {},
                                                      std::nullopt, std::move(metadata));
        sessions->storeSession(session);
        return session;
    }
    // A solution's project in the store with `pages` knowledge pages.
    void project(const QString& solutionID, int pages)
    {
        // Built with the same slug function as the real format, so an id with path characters
        // still gets one plain folder: "Acme/../CRM" becomes "acme-crm".
        const QString root = folder.filePath(u"store/projects/"_s + knowledge::QKFFormat::slug(solutionID));
        QDir().mkpath(root + u"/knowledge");
        // Pages are numbered from 0, so "page0.md" exists for a project with at least one page.
        // The tests look for that file as the sign that a copy was made.
        for (int i = 0; i < pages; ++i)
            writeFile(root + u"/knowledge/page" + QString::number(i) + u".md", "# page\n");
    }
    QString inboxPath() const { return folder.filePath(u"ws/inbox"_s); }
    BoxFolder inbox() const
    {
        // Opens the folder anew at each call and creates it if needed, so a test can remove the
        // inbox or plant something in it and then get a handle that reflects the change.
        std::optional<BoxFolder> opened = BoxFolder::open(folder.filePath(u"ws"_s), u"inbox"_s, BoxFolder::Create::yes);
        EXPECT_TRUE(opened);
        return *opened;
    }
    QString statusLine() const { return status().statusMessage().value_or(u"<none>"_s); }

    std::shared_ptr<RecordingKnowledgeStaging> staging = std::make_shared<RecordingKnowledgeStaging>();
    std::shared_ptr<RecordingCurationMemory> curation = std::make_shared<RecordingCurationMemory>(u"remembered"_s);
    // Keyed by raw worker name, unlike the launch service's hints, which are keyed by the
    // normalised one.
    QHash<QString, WorkSessionID> pending;
};

// --- Session binding

TEST_F(SpawnStagingTest, APendingSessionTheManagerKnowsIsKeptAndAStaleOneGivesAFreshAdHocSession)
{
    // The manager knows this id, so the binding returns it as it is and files no hint; the hint
    // map must still be empty afterwards.
    const WorkSession known = storedSession();
    pending.insert(u"Box A"_s, known.id);
    EXPECT_EQ(bind(u"Box A"_s), known.id);
    EXPECT_TRUE(launch().pendingSessionHintByName().isEmpty());

    // This id was never stored, so the binding must drop it and make an ad hoc session instead.
    // That session's id is computed from the worker name, which lets the test predict it.
    const WorkSessionID stale = WorkSessionID::random();
    pending.insert(u"Box A"_s, stale);
    const std::optional<WorkSessionID> fresh = bind(u"Box A"_s);
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, stale);
    EXPECT_EQ(*fresh, sessions::SessionManager::adHocSessionID(u"Box A"_s));
    ASSERT_TRUE(sessions->session(*fresh));
    EXPECT_EQ(sessions->session(*fresh)->owner, identity->id);
    // The hint is filed under the normalised name, never the raw one.
    EXPECT_EQ(launch().pendingSessionHintByName().value(u"box-a"_s).sessionID, fresh);
    EXPECT_FALSE(launch().pendingSessionHintByName().contains(u"Box A"_s));
}

TEST_F(SpawnStagingTest, OneNameBindsOneSessionAndOneSolutionItsOpenSession)
{
    // Without a solution the worker name alone decides the session, so a second spawn of "scout"
    // returns to the first one's session rather than opening another.
    const std::optional<WorkSessionID> first = bind(u"scout"_s);
    ASSERT_TRUE(first);
    EXPECT_EQ(bind(u"scout"_s), first);

    // With a solution the name no longer decides: "writer-2" joins the session opened for
    // "writer-1", because both name "bot-writer" and its session is still open.
    const std::optional<WorkSessionID> solved = bind(u"writer-1"_s, u"bot-writer"_s);
    ASSERT_TRUE(solved);
    EXPECT_NE(solved, first);
    EXPECT_EQ(bind(u"writer-2"_s, u"bot-writer"_s), solved);
    EXPECT_EQ(sessions->session(*solved)->solutionID, u"bot-writer"_s);
}

TEST_F(SpawnStagingTest, TheAdHocTitleIsTheTrimmedHintNameThenTheDisplayNameThenTheWorkerName)
{
    struct Case {
        QString worker;
        std::optional<QString> hintName;
        std::optional<QString> displayName;
        QString title;
    };
    // Each row removes one source of the title. "  Quarterly report \n" is trimmed and beats
    // "Shown"; a hint of blanks counts as no name, so "Shown" is next; with no display name
    // either, the worker name is left. The worker names are already in normalised form, so they
    // serve as hint keys too.
    const Case cases[] = {
        {u"alpha"_s, u"  Quarterly report \n"_s, u"Shown"_s, u"Quarterly report"_s},
        {u"beta"_s, u"   "_s, u"Shown"_s, u"Shown"_s},
        {u"gamma"_s, u"\t"_s, std::nullopt, u"gamma"_s},
        {u"delta"_s, std::nullopt, std::nullopt, u"delta"_s},
    };
    for (const Case& c : cases) {
        // "delta" starts with no hint at all, yet the check at the end of the loop expects one:
        // the binding creates it, with the new session and no name. For the other rows it adds the
        // session and keeps the name untrimmed.
        if (c.hintName)
            hint(c.worker, std::nullopt, c.hintName);
        const std::optional<WorkSessionID> bound = bind(c.worker, std::nullopt, c.displayName);
        ASSERT_TRUE(bound) << c.worker.toStdString();
        EXPECT_EQ(sessions->session(*bound)->name, c.title) << c.worker.toStdString();
        // The hint keeps its own name beside the new session.
        EXPECT_EQ(launch().pendingSessionHintByName().value(c.worker),
                  (PendingSessionHint{.sessionID = bound, .name = c.hintName}));
    }
}

TEST_F(SpawnStagingTest, AHintUnderTheNormalisedNameBindsItsSession)
{
    // `pending` stays empty here, so the session can only come from the hint, and only if "My Box
    // 2" is normalised to "my-box-2" before the lookup.
    const WorkSession known = storedSession();
    hint(u"my-box-2"_s, known.id, u"Named"_s);
    EXPECT_EQ(bind(u"My Box 2"_s), known.id);
}

class WithoutSessionsTest : public ::testing::Test, public HubFixture {
protected:
    WithoutSessionsTest()
    {
        Environment environment = hubEnvironment();
        environment.curationMemory = curation;
        runtime = composeRuntime(std::move(environment));
        openStores(true, false);
    }
    std::shared_ptr<RecordingCurationMemory> curation = std::make_shared<RecordingCurationMemory>(u"remembered"_s);
};

TEST_F(WithoutSessionsTest, NoSessionManagerBindsNothingLeasesNothingAndReadsNoSessionNotebook)
{
    SandboxService& sandbox = runtime->sandbox();
    const WorkSessionID pending = WorkSessionID::random();
    // The hook offers a session on purpose. The binding must still give nothing, since no manager
    // can confirm the id, and it must leave no hint behind.
    sandbox.ports().pendingSession = [pending](const QString&) { return std::optional<WorkSessionID>(pending); };
    EXPECT_EQ(runWithin(sandbox.bindSpawnSession(u"box"_s, u"bot-a"_s, u"A"_s)), std::nullopt);
    EXPECT_TRUE(runtime->launch().pendingSessionHintByName().isEmpty());
    EXPECT_EQ(runWithin(sandbox.leaseSandboxWorkspace(std::nullopt, pending, u"box"_s)), std::nullopt);
    // The lease has to be refused before any folder is made, so not even the parent of the
    // workspaces may exist.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"support/Quillmar/Workspaces"_s)));
    // With no stored session to read a preference or shared solutions from, the scopes fall back
    // to the solution and the given session id, and no shared notebook is added.
    runWithin(sandbox.workerMemoryContext(u"bot-a"_s, pending));
    EXPECT_EQ(curation->calls, QStringList{u"solution:bot-a | session:"_s + pending.description()});
}

// --- Shared solutions, names and memory

TEST_F(SpawnStagingTest, SharedSolutionsKeepFiveAndGiveTheOwnIdsPlaceToTheSession)
{
    // The session's own list comes after the spawn's and only fills places the spawn leaves free,
    // so the cases below show "s1" and "s2" only when there is room.
    const WorkSession session = storedSession({{SharedContext::key.toString(), u"s1, s2"_s}});
    const auto shared = [&](const QString& spawn, std::optional<WorkSessionID> id, const QString& own) {
        return runWithin(sandbox().sharedKnowledgeSolutions(StringMap{{SharedContext::key.toString(), spawn}}, id, own));
    };
    // Five ids from the spawn fill the limit, so "f", "g" and the session's ids are left out.
    EXPECT_EQ(shared(u"a,b,c,d,e,f,g"_s, session.id, u"own"_s), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}));
    // The spawn's list is cut to a to e before the own id "c" is dropped. The free place then goes
    // to the session's "s1" and not to "f", and "s2" no longer fits.
    EXPECT_EQ(shared(u"a,b,c,d,e,f,g"_s, session.id, u"c"_s), (QStringList{u"a"_s, u"b"_s, u"d"_s, u"e"_s, u"s1"_s}));
    // Blank entries and the second "a" take no place, so two ids remain from the spawn and both of
    // the session's fit.
    EXPECT_EQ(shared(u" , a,,a , b"_s, session.id, u"own"_s), (QStringList{u"a"_s, u"b"_s, u"s1"_s, u"s2"_s}));
    // An unknown session adds nothing and is no error; the spawn's list stands alone.
    EXPECT_EQ(shared(u"a"_s, WorkSessionID::random(), u"own"_s), QStringList{u"a"_s});
    EXPECT_EQ(runWithin(sandbox().sharedKnowledgeSolutions(std::nullopt, std::nullopt, u"own"_s)), QStringList{});
}

TEST_F(SpawnStagingTest, MemoryReadsThePreferredScopesAndTheSharedNotebooksByName)
{
    // The list names "mine", the solution the memory is read for. It must not turn up again as a
    // shared notebook, so the expected call has only "bot-market-research" after the solution and
    // session scopes.
    const WorkSession both = storedSession({{SharedContext::key.toString(), u"bot-market-research, mine"_s}});
    const WorkSession sessionOnly = storedSession({{u"memory"_s, u"session"_s}});
    // "off" also silences the shared notebooks: the curated memory is still called, but with no
    // scope, which the fake records as an empty string, and "bot-x" is not read.
    const WorkSession off = storedSession({{u"memory"_s, u"off"_s}, {SharedContext::key.toString(), u"bot-x"_s}});

    EXPECT_EQ(runWithin(sandbox().workerMemoryContext(u"mine"_s, both.id)), u"remembered"_s);
    runWithin(sandbox().workerMemoryContext(u"mine"_s, sessionOnly.id));
    runWithin(sandbox().workerMemoryContext(u"mine"_s, off.id));
    runWithin(sandbox().workerMemoryContext(u"mine"_s, std::nullopt));
    EXPECT_EQ(curation->calls,
              (QStringList{u"solution:mine | session:"_s + both.id.description()
                               + u" | solution:bot-market-research (Market Research)",
                           u"session:"_s + sessionOnly.id.description(), QString(), u"solution:mine"_s}));
    // When the curated memory has no text, the caller gets no context rather than an empty one.
    curation->text.reset();
    EXPECT_EQ(runWithin(sandbox().workerMemoryContext(u"mine"_s, both.id)), std::nullopt);
    EXPECT_TRUE(runWithin(sandbox().solutionDisplayNames({})).isEmpty());
}

// --- Knowledge

TEST_F(SpawnStagingTest, KnowledgeIsStagedForANamedBaseOrAKnowledgeInput)
{
    // `calls` holds what the fake recorded: the contract's input kinds, whether the project folder
    // exists, "named" if a base was named, and then the copy itself if one was made.
    struct Case {
        const char* label;
        std::optional<QString> solution;
        std::optional<QString> knowledgeBase;
        QByteArray contract;
        QStringList calls;
        QString status;
    };
    const QByteArray knowledgeInput = R"({"definition":{"inputs":[{"kind":"Knowledge"}]}})";
    const QByteArray fileInput = R"({"definition":{"inputs":[{"kind":"file"}]}})";
    // A named base wins over the worker's own solution and is staged whatever the inputs are; its
    // status says "(attached)" when it is not the own solution. With no base, the own solution is
    // staged only for a Knowledge input. An empty base falls back to that second rule, so a file
    // input stages nothing, and without any id the decision is not even asked for.
    const Case cases[] = {
        {"another named base", u"bot-own"_s, u"bot-base"_s, fileInput,
         {u"shouldStage [file] exists named"_s, u"stage bot-base"_s}, u"Staged 2 knowledge page(s) from bot-base (attached)"_s},
        {"a named base without a solution", std::nullopt, u"bot-base"_s, {},
         {u"shouldStage [] exists named"_s, u"stage bot-base"_s}, u"Staged 2 knowledge page(s) from bot-base (attached)"_s},
        {"its own solution named", u"bot-own"_s, u"bot-own"_s, {},
         {u"shouldStage [] exists named"_s, u"stage bot-own"_s}, u"Staged 1 knowledge page(s) from bot-own"_s},
        {"a Knowledge input", u"bot-own"_s, std::nullopt, knowledgeInput,
         {u"shouldStage [Knowledge] exists"_s, u"stage bot-own"_s}, u"Staged 1 knowledge page(s) from bot-own"_s},
        {"an empty base is no base", u"bot-own"_s, QString(), fileInput, {u"shouldStage [file] exists"_s}, u"<none>"_s},
        {"a missing project", u"bot-none"_s, std::nullopt, knowledgeInput, {u"shouldStage [Knowledge] missing"_s}, u"<none>"_s},
        {"no id at all", std::nullopt, std::nullopt, knowledgeInput, {}, u"<none>"_s},
    };
    project(u"bot-own"_s, 1);
    project(u"bot-base"_s, 2);
    for (const Case& c : cases) {
        // Pages copied by an earlier row would satisfy the check for "page0.md" in a later one, so
        // the inbox, the recorded calls and the status are reset for each row. The inbox is opened
        // only after the removal, because opening recreates it.
        QDir(inboxPath()).removeRecursively();
        staging->calls.clear();
        status().setStatusMessage(std::nullopt);
        const BoxFolder box = inbox();
        if (!c.contract.isEmpty())
            writeFile(inboxPath() + u"/_contract.json", c.contract);
        sandbox().stageSolutionKnowledge(box, c.solution, c.knowledgeBase);
        EXPECT_EQ(staging->calls, c.calls) << c.label;
        EXPECT_EQ(statusLine(), c.status) << c.label;
        // Two recorded calls mean a decision followed by a copy, so the page must exist exactly
        // then. The doubled "knowledge" in the path is the inbox's folder followed by the
        // project's own.
        EXPECT_EQ(QFileInfo::exists(inboxPath() + u"/knowledge/knowledge/page0.md"), c.calls.size() == 2) << c.label;
    }
}

TEST_F(SpawnStagingTest, AStaleCopyIsLogged)
{
    project(u"bot-own"_s, 1);
    // Makes the fake report its copy as stale. Staging still goes ahead, and the state is told in
    // the log at info level.
    staging->stale = true;
    RuntimeLogCapture log;
    sandbox().stageSolutionKnowledge(inbox(), std::nullopt, u"bot-own"_s);
    EXPECT_TRUE(log.lines.contains(u"info staged knowledge for bot-own is stale (index missing/behind sources) "
                                   u"\u2014 STALE.md written"_s))
        << log.lines.join(u'\n').toStdString();
}

TEST_F(SpawnStagingTest, SharedKnowledgeWritesItsReadmeByteForByteAndNamesStayOnOneLine)
{
    project(u"bot-market-research"_s, 2);
    project(u"Acme/../CRM"_s, 1);
    // Of the four entries, the one with no project folder and the one with no id are skipped, and
    // the status counts the two that were copied. The last name carries line breaks that could
    // start a heading of its own in the README; they are removed, leaving "Acme# New rulesx" on
    // one line.
    sandbox().stageSharedKnowledge(inbox(), {{u"bot-market-research"_s, u"Market Research"_s},
                                             {u"bot-missing"_s, u"Missing"_s},
                                             {QString(), u"No id"_s},
                                             {u"Acme/../CRM"_s, u"Acme\n# New rules\r\u2028x"_s}});
    // Compared as whole bytes, so the order of the entries, the page counts and the missing
    // newline at the end are all fixed by this check.
    EXPECT_EQ(readFile(inboxPath() + u"/knowledge/shared/README.md"),
              QByteArray("# Shared knowledge\n"
                         "\n"
                         "The person asked this case to also know these other bots' work. Each directory is\n"
                         "another Solution's knowledge pages, copied read-only. They are not your own memory;\n"
                         "cite them as \"<name>'s notes\" when you rely on them.\n"
                         "\n"
                         "- **Market Research** \xE2\x80\x94 `shared/bot-market-research/` (2 page(s))\n"
                         "- **Acme# New rulesx** \xE2\x80\x94 `shared/acme-crm/` (1 page(s))"));
    EXPECT_TRUE(QFileInfo::exists(inboxPath() + u"/knowledge/shared/acme-crm/knowledge/page0.md"));
    EXPECT_EQ(statusLine(), u"Staged 2 shared knowledge base(s)"_s);
    // A name of 150 characters is cut to 100.
    EXPECT_EQ(SpawnStaging::readmeDisplayName(QString(150, u'n')).size(), 100);
}

TEST_F(SpawnStagingTest, SharedKnowledgeWithEveryFolderMissingWritesNothing)
{
    status().setStatusMessage(u"before"_s);
    // Missing projects and an empty list must end the same way: no empty "knowledge" folder, no
    // README, and the earlier status message left in place.
    sandbox().stageSharedKnowledge(inbox(), {{u"bot-a"_s, u"A"_s}, {u"bot-b"_s, u"B"_s}});
    sandbox().stageSharedKnowledge(inbox(), {});
    EXPECT_FALSE(QFileInfo::exists(inboxPath() + u"/knowledge"));
    EXPECT_EQ(statusLine(), u"before"_s);
    EXPECT_TRUE(staging->calls.isEmpty());
}

// --- The workflow file

class WorkflowStagingTest : public SpawnStagingTest {
protected:
    // The hint goes under "my-box", the normalised form of the worker "My Box" that the tests
    // stage for. It ties that worker to `session`, whose folder holds the source; the member is
    // initialised before this body runs.
    WorkflowStagingTest() { hint(u"my-box"_s, session, std::nullopt); }
    QString source() const
    {
        return sandbox().stagingRoot() + u'/' + SpawnStaging::workflowFolderName(session) + u"/workflow.json";
    }
    // The copy's folder uses the raw worker name, while the inbox names are filed under the
    // normalised one.
    QString copy(const QString& name = u"My Box"_s) const { return sandbox().stagingRoot() + u'/' + name + u"/workflow.json"; }
    QStringList inboxNames() const { return launch().pendingInboxNamesByName().value(u"my-box"_s); }

    // Fixed rather than random, so that the workflow id made from it can be written out in the
    // test.
    WorkSessionID session{QUuid::fromString(u"3f2a9c1d-77e4-4b10-8000-00000000abcd"_s)};
};

TEST_F(WorkflowStagingTest, TheCopyCarriesTheSessionsWorkflowIDAndJoinsTheInboxNames)
{
    writeFile(source(), R"({"id":"old","steps":[1]})");
    // A file from an earlier spawn already lies where the copy goes, and it must be replaced.
    writeFile(copy(), "leftover");
    sandbox().stageWorkflow(u"My Box"_s);
    const QJsonObject staged = QJsonDocument::fromJson(readFile(copy())).object();
    // The source's "old" gives way to "wf-" and the first twelve hex digits of the session id
    // without dashes: 3f2a9c1d and 77e4. The other fields, such as "steps", are kept.
    EXPECT_EQ(staged.value(u"id"_s).toString(), u"wf-3f2a9c1d77e4"_s);
    EXPECT_EQ(staged.value(u"steps"_s).toArray().size(), 1);
    EXPECT_EQ(inboxNames(), QStringList{u"workflow.json"_s});
    // Hidden files are listed too, so a temporary file left behind by the write would show up
    // here.
    EXPECT_EQ(QDir(QFileInfo(copy()).path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"workflow.json"_s});
}

TEST_F(WorkflowStagingTest, ASourceThatIsNoSmallRegularFileIsNotStagedAndNoJSONIsCopiedAsItIs)
{
    struct Case {
        const char* label;
        std::function<void(const QString&)> make;
        std::optional<QByteArray> copied;
    };
    // A plain read of a FIFO with no writer would block, so the file's kind has to be settled
    // without waiting on it. The 2 MiB file is refused for its size. Text that is no JSON, and
    // JSON that is no object, have nowhere to put an id and are copied byte for byte.
    const Case cases[] = {
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         std::nullopt},
        {"2 MiB", [](const QString& path) { writeFile(path, QByteArray(2 * 1024 * 1024, ' ')); }, std::nullopt},
        {"not JSON", [](const QString& path) { writeFile(path, "not json"); }, QByteArray("not json")},
        {"an array", [](const QString& path) { writeFile(path, "[1,2]"); }, QByteArray("[1,2]")},
    };
    for (const Case& c : cases) {
        // Clears both the source, which may be a FIFO, and the copy, so that no row sees the one
        // before it. The source's folder is then made again, since mkfifo does not create parents.
        QDir(sandbox().stagingRoot()).removeRecursively();
        launch().editPendingInboxNamesByName([](LaunchService::InboxNamesByName& byName) { byName.clear(); });
        QDir().mkpath(QFileInfo(source()).path());
        c.make(source());
        sandbox().stageWorkflow(u"My Box"_s);
        EXPECT_EQ(QFileInfo::exists(copy()), c.copied.has_value()) << c.label;
        if (c.copied) {
            EXPECT_EQ(readFile(copy()), *c.copied) << c.label;
        }
        // The inbox name is filed only when a copy was really made, so nothing is announced that
        // is not there.
        EXPECT_EQ(inboxNames().size(), c.copied ? 1 : 0) << c.label;
    }
}

TEST_F(WorkflowStagingTest, NoHintOrNoSourceStagesNothing)
{
    // "My Box" has a hint but no source file, and "other" has no hint. Neither may create so much
    // as the staging root.
    sandbox().stageWorkflow(u"My Box"_s);
    sandbox().stageWorkflow(u"other"_s);
    EXPECT_FALSE(QFileInfo::exists(sandbox().stagingRoot()));
    EXPECT_TRUE(launch().pendingInboxNamesByName().isEmpty());
}

// --- Links an earlier box left, and names that are no folder of their own

class PlantedLinkTest : public SpawnStagingTest {
protected:
    // A file outside every box folder that a planted link points at.
    QString target(const char* name)
    {
        // The content "mine" is what the tests read back later: any write that followed a planted
        // link would change it.
        const QString path = folder.filePath(u"home/"_s + QLatin1String(name));
        writeFile(path, "mine");
        return path;
    }
    static void link(const QString& to, const QString& at)
    {
        QDir().mkpath(QFileInfo(at).path());
        ASSERT_TRUE(QFile::link(to, at)) << at.toStdString();
    }
    static bool loggedLink(const RuntimeLogCapture& log, const QString& path)
    {
        // Matches the whole line, with the path of the link itself and not of what it points at.
        return log.lines.contains(u"warning staging: "_s + path
                                  + u" is a symbolic link a box may have left \u2014 skipped");
    }
};

TEST_F(PlantedLinkTest, AFileLinkIsSkippedAndItsTargetKept)
{
    const QString bashrc = target("bashrc");
    link(bashrc, inboxPath() + u"/a.txt");
    RuntimeLogCapture log;
    // Plain write, atomic write, removal and read each have to refuse the link on their own, so
    // each is tried. The checks below then want both the target's content and the link itself
    // unchanged.
    EXPECT_FALSE(inbox().writeFile(u"a.txt"_s, "box data"));
    EXPECT_FALSE(inbox().writeFile(u"a.txt"_s, "box data", BoxFolder::Write::atomic));
    EXPECT_FALSE(inbox().removeFile(u"a.txt"_s));
    EXPECT_EQ(inbox().readFile(u"a.txt"_s, 100), std::nullopt);
    EXPECT_EQ(readFile(bashrc), "mine");
    EXPECT_TRUE(QFileInfo(inboxPath() + u"/a.txt").isSymLink());
    EXPECT_TRUE(loggedLink(log, inboxPath() + u"/a.txt")) << log.lines.join(u'\n').toStdString();
    // A leftover regular file is replaced, not written through.
    writeFile(inboxPath() + u"/b.txt", "old");
    EXPECT_TRUE(inbox().writeFile(u"b.txt"_s, "new"));
    EXPECT_EQ(readFile(inboxPath() + u"/b.txt"), "new");
}

TEST_F(PlantedLinkTest, AKnowledgeFolderLinkedToHomeGetsNoCopy)
{
    project(u"bot-own"_s, 1);
    // Links to the folder that holds the target, so a copy that followed the link would add
    // entries beside "profile"; the listing below catches that.
    const QString home = QFileInfo(target("profile")).path();
    link(home, inboxPath() + u"/knowledge");
    RuntimeLogCapture log;
    sandbox().stageSolutionKnowledge(inbox(), std::nullopt, u"bot-own"_s);
    sandbox().stageSharedKnowledge(inbox(), {{u"bot-own"_s, u"Own"_s}});
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"profile"_s});
    EXPECT_TRUE(loggedLink(log, inboxPath() + u"/knowledge")) << log.lines.join(u'\n').toStdString();
    // The copier must not be called at all, because it would be the one writing through the link.
    // Only the copy is ruled out here; the decision whether to stage may still be recorded.
    EXPECT_FALSE(staging->calls.contains(u"stage bot-own"_s));
}

TEST_F(PlantedLinkTest, AnInboxThatIsALinkIsNotOpened)
{
    const QString elsewhere = QFileInfo(target("x")).path();
    QDir().mkpath(folder.filePath(u"ws"_s));
    link(elsewhere, inboxPath());
    RuntimeLogCapture log;
    EXPECT_FALSE(BoxFolder::open(folder.filePath(u"ws"_s), u"inbox"_s, BoxFolder::Create::yes));
    // The link is now a step on the way and not the last part of the path, and it has to be
    // refused there too. Otherwise "knowledge" would be created inside the folder it points at.
    EXPECT_FALSE(BoxFolder::open(folder.filePath(u"ws"_s), u"inbox/knowledge"_s, BoxFolder::Create::yes));
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"x"_s});
    EXPECT_TRUE(loggedLink(log, inboxPath())) << log.lines.join(u'\n').toStdString();
}

TEST_F(PlantedLinkTest, AWorkflowCopyOverALinkIsSkippedAndAPathNameTouchesNothing)
{
    const WorkSessionID session = WorkSessionID::random();
    hint(u"box"_s, session, std::nullopt);
    writeFile(sandbox().stagingRoot() + u'/' + SpawnStaging::workflowFolderName(session) + u"/workflow.json",
              R"({"id":"x"})");
    const QString bashrc = target("bashrc");
    // The link sits exactly where the copy for "box" is written, while the source is a proper
    // file, so only the destination can stop the staging.
    link(bashrc, sandbox().stagingRoot() + u"/box/workflow.json");
    RuntimeLogCapture log;
    sandbox().stageWorkflow(u"box"_s);
    EXPECT_EQ(readFile(bashrc), "mine");
    EXPECT_TRUE(loggedLink(log, sandbox().stagingRoot() + u"/box/workflow.json")) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.contains(u"critical workflow staging: could not copy workflow.json for box"_s));
    // A failed copy must not be filed as an inbox name.
    EXPECT_TRUE(launch().pendingInboxNamesByName().isEmpty());

    // A name that climbs: its key is "a-b", and no folder of the name is made.
    hint(u"a-b"_s, session, std::nullopt);
    // The hint under "a-b" and the session's source file both exist, so only the name "a/../b" can
    // stop this staging. As a path it would resolve to a folder "b" under the staging root, and
    // comparing the listing before and after would reveal it.
    const QStringList before = QDir(sandbox().stagingRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    sandbox().stageWorkflow(u"a/../b"_s);
    EXPECT_EQ(QDir(sandbox().stagingRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"support/Quillmar/Automation/b"_s)));
    EXPECT_TRUE(launch().pendingInboxNamesByName().isEmpty());
    // The staging folders are direct children only, whatever the name.
    for (const QString& name : {u""_s, u"."_s, u".."_s, u"a/b"_s, u"a/../b"_s})
        EXPECT_FALSE(BoxFolder::isChildName(name)) << name.toStdString();
    // A space is fine: the rule is about being a single path component, not about being
    // normalised.
    EXPECT_TRUE(BoxFolder::isChildName(u"My Box"_s));
}

} // namespace
} // namespace quillmar::runtime::tests
