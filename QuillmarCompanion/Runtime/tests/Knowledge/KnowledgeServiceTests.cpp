/*
 * Refreshes the notebooks of a stored session against real folders and checks what comes out: the
 * text of the memory/MEMORY.md files, the calls recorded by the memory context, and the lines left
 * in the event store. A test first fills the recording fakes with folders and text, then stores a
 * session naming its workers, and refreshes last, because the refresh looks the session up by id.
 * Four tests call the service directly; the last one reaches it through a session command and the
 * capability host.
 */
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/tests/HubFixture.h"

#include "QuillmarCore/SessionCommands/SessionCommandExecutor.h"

#include "models/Sessions/SharedContext.h"

#include "QtPrinters.h"
#include "support/RecordingMemoryContext.h"
#include "support/RecordingWorkerJournal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

class KnowledgeServiceTest : public ::testing::Test, public HubFixture {
protected:
    // The two fakes are default member initialisers, so they exist before this body runs. The
    // environment shares them with the runtime by pointer, which is why a test can still change
    // text, names and folders after the runtime is composed.
    KnowledgeServiceTest()
    {
        Environment environment = hubEnvironment();
        environment.memoryContext = memory;
        environment.workerJournal = journal;
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    // A folder under the test's own, created with `memory` inside unless told otherwise.
    QString folderFor(const QString& name, bool withMemory = true)
    {
        const QString path = folder.filePath(name);
        // mkpath also creates missing parents, so one call makes both the root and its memory
        // folder.
        QDir().mkpath(withMemory ? path + QStringLiteral("/memory") : path);
        return path;
    }

    static QString notebookAt(const QString& root)
    {
        QFile file(root + QStringLiteral("/memory/MEMORY.md"));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<none>");
        return QString::fromUtf8(file.readAll());
    }

    // Returns void because ASSERT_TRUE leaves the function with a bare return; a failure here ends
    // this helper but not the calling test. The memory folder must exist already, since opening a
    // file does not create its folder.
    static void writeNotebook(const QString& root, const QByteArray& text)
    {
        QFile file(root + QStringLiteral("/memory/MEMORY.md"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The entry in the adapters map is what makes a worker attached. A test gets a detached worker
    // by taking a random id and leaving it out of the map.
    WorkerID attachedWorker()
    {
        const WorkerID worker = WorkerID::random();
        fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(worker, AttachedRuntime{.adapter = std::make_shared<StubAgent>()});
        });
        return worker;
    }

    // Without alsoKnows the metadata key is left out altogether rather than stored empty. The
    // value goes in raw, so a test can pass an untidy comma-separated list. The session's own
    // solution is "own", which later shows up in the recorded memory calls.
    WorkSession storeSession(QList<WorkerID> workers, std::optional<QString> alsoKnows)
    {
        StringMap metadata;
        if (alsoKnows)
            metadata.insert(SharedContext::key.toString(), *alsoKnows);
        const WorkSession session = WorkSession::make(
            WorkSessionID::random(), QStringLiteral("Case"), identity->id, clock.now(), std::nullopt,
            WorkSessionStatus::active, QStringLiteral("own"), std::move(workers), {}, {}, std::nullopt, metadata);
        sessions->storeSession(session);
        return session;
    }

    // The worker lines on the bus, as "<worker>: <line>", in chain order.
    QStringList publishedLines()
    {
        const QList<WorkerEvent> events = runWithin(stores().store()->recentEvents(100));
        QStringList lines;
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (const auto* unknown = it->kind.as<WorkerEventKind::Unknown>())
                lines.append(it->workerID.description() + u": " + unknown->label);
        }
        // Worker ids are random, so their order changes from run to run. Sorting makes the result
        // comparable, and a test that expects lines from several workers has to sort its own list
        // as well.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    void refresh(const WorkSession& session) { runWithin(runtime->knowledge().refreshSessionNotebooks(session.id)); }

    std::shared_ptr<RecordingMemoryContext> memory = std::make_shared<RecordingMemoryContext>();
    std::shared_ptr<RecordingWorkerJournal> journal = std::make_shared<RecordingWorkerJournal>();
};

TEST_F(KnowledgeServiceTest, RewritesEveryNotebookAndTellsEachAttachedWorker)
{
    const QString workspace = folderFor(QStringLiteral("case"));
    journal->workspace = workspace;
    const WorkerID writer = attachedWorker();
    // Three kinds of worker meet here: attached with a memory folder, attached without one, and
    // detached with one.
    const WorkerID withoutMemory = attachedWorker();
    const WorkerID detached = WorkerID::random();
    const QString writerFolder = folderFor(QStringLiteral("writer"));
    const QString detachedFolder = folderFor(QStringLiteral("detached"));
    journal->contexts.insert(writer, writerFolder);
    journal->contexts.insert(withoutMemory, folderFor(QStringLiteral("bare"), false));
    journal->contexts.insert(detached, detachedFolder);
    writeNotebook(workspace, "old notes");
    memory->text = QStringLiteral("# Case notes\n- one\n");
    memory->names = {{QStringLiteral("sol-a"), QStringLiteral("A")}, {QStringLiteral("sol-b"), QStringLiteral("B")}};
    // The own solution and a repeat are left out of the also-known list.
    const WorkSession session =
        storeSession({writer, withoutMemory, detached}, QStringLiteral("sol-a, own,sol-b,sol-a"));

    refresh(session);

    EXPECT_EQ(notebookAt(workspace), QStringLiteral("# Case notes\n- one\n"));
    EXPECT_EQ(notebookAt(writerFolder), QStringLiteral("# Case notes\n- one\n"));
    EXPECT_EQ(notebookAt(detachedFolder), QStringLiteral("<none>"));
    // A missing memory folder is not created by the refresh. Its worker is still told below,
    // because being told depends on being attached, not on having a notebook.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("bare/memory"))));
    // The stored list splits into sol-a, own, sol-b and sol-a. Dropping the session's own solution
    // and the repeat leaves sol-a,sol-b for the names lookup, which turns them into "A, B" in the
    // line.
    EXPECT_EQ(memory->calls, (QStringList{u"memory own " + session.id.description(), QStringLiteral("names sol-a,sol-b")}));
    const QString line = QStringLiteral("Notebook updated: this case also knows A, B.");
    QStringList expected{writer.description() + u": " + line, withoutMemory.description() + u": " + line};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(publishedLines(), expected);
    // No temporary file is left beside a notebook.
    EXPECT_EQ(QDir(writerFolder + QStringLiteral("/memory")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("MEMORY.md")});
}

// memory->text stays unset, so the refresh takes the removal path instead of writing an empty
// notebook. The session has no also-known list, which selects the other wording of the line.
TEST_F(KnowledgeServiceTest, NoMemoryTextRemovesTheNotebooksAndAnEmptiedListSaysSo)
{
    const QString workspace = folderFor(QStringLiteral("case"));
    journal->workspace = workspace;
    const WorkerID worker = attachedWorker();
    const QString workerFolder = folderFor(QStringLiteral("worker"));
    journal->contexts.insert(worker, workerFolder);
    writeNotebook(workspace, "old");
    writeNotebook(workerFolder, "old");
    const WorkSession session = storeSession({worker}, std::nullopt);

    refresh(session);

    EXPECT_EQ(notebookAt(workspace), QStringLiteral("<none>"));
    EXPECT_EQ(notebookAt(workerFolder), QStringLiteral("<none>"));
    EXPECT_EQ(publishedLines(), QStringList{worker.description()
                                            + u": Notebook updated: this case no longer reads other bots' notes."});
    // Again, with nothing left to delete: nothing fails.
    refresh(session);
    // The second refresh publishes its line again although no file changed, so one worker and two
    // refreshes give 2 lines.
    EXPECT_EQ(publishedLines().size(), 2);
}

TEST_F(KnowledgeServiceTest, WithoutTargetsOrSessionNothingIsWrittenOrTold)
{
    // Workspace without a memory folder; the only worker is detached.
    journal->workspace = folderFor(QStringLiteral("case"), false);
    const WorkerID detached = WorkerID::random();
    journal->contexts.insert(detached, folderFor(QStringLiteral("detached")));
    memory->text = QStringLiteral("notes");
    const WorkSession session = storeSession({detached}, QStringLiteral("sol-a"));
    refresh(session);
    EXPECT_EQ(notebookAt(folder.filePath(QStringLiteral("detached"))), QStringLiteral("<none>"));
    // The memory text was asked for, but the names of sol-a were not: with nobody to tell, the
    // lookup is left out.
    EXPECT_EQ(memory->calls, QStringList{u"memory own " + session.id.description()});
    EXPECT_TRUE(publishedLines().isEmpty());

    // A session the manager does not know: not even the memory text is asked for.
    memory->calls.clear();
    runWithin(runtime->knowledge().refreshSessionNotebooks(WorkSessionID::random()));
    EXPECT_TRUE(memory->calls.isEmpty());
    EXPECT_TRUE(publishedLines().isEmpty());
}

TEST_F(KnowledgeServiceTest, LinkedFoldersAndNotebooksAreLeftUntouched)
{
    RuntimeLogCapture log;
    // Outside the case: what the links point at.
    const QString outside = folderFor(QStringLiteral("outside"));
    writeNotebook(outside, "outside notes");
    const WorkerID linkedFolder = attachedWorker();
    const QString linkedRoot = folderFor(QStringLiteral("linked"), false);
    // The root was made without a memory folder so that this name is free for the link. One worker
    // gets a linked folder, the other a real folder holding a linked file, because the two are
    // separate ways out of the case.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/memory"), linkedRoot + QStringLiteral("/memory")));
    const WorkerID linkedFile = attachedWorker();
    const QString fileRoot = folderFor(QStringLiteral("file"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/memory/MEMORY.md"), fileRoot + QStringLiteral("/memory/MEMORY.md")));
    journal->contexts.insert(linkedFolder, linkedRoot);
    journal->contexts.insert(linkedFile, fileRoot);

    // The first round has text and would write through a link; the second has none and would
    // delete. A fresh session is stored for each round.
    for (const std::optional<QString>& text : {std::optional<QString>(QStringLiteral("new")), std::optional<QString>()}) {
        memory->text = text;
        refresh(storeSession({linkedFolder, linkedFile}, std::nullopt));
        EXPECT_EQ(notebookAt(outside), QStringLiteral("outside notes"));
        EXPECT_TRUE(QFileInfo(fileRoot + QStringLiteral("/memory/MEMORY.md")).isSymLink());
    }
    // Both still count as notebooks that exist: both workers were told, twice.
    EXPECT_EQ(publishedLines().size(), 4);
    EXPECT_TRUE(log.lines.filter(QStringLiteral("memory: left")).size() >= 2) << log.lines.join(u'\n').toStdString();
}

// The session starts without an also-known list, so "Expenses" can reach the published line only
// if the command's new list is in place before the notebooks are refreshed.
TEST_F(KnowledgeServiceTest, SharedContextCommandRewritesTheWorkersNotebooks)
{
    const WorkerID worker = attachedWorker();
    const QString workerFolder = folderFor(QStringLiteral("worker"));
    journal->contexts.insert(worker, workerFolder);
    writeNotebook(workerFolder, "before");
    memory->text = QStringLiteral("after");
    memory->names = {{QStringLiteral("sol-x"), QStringLiteral("Expenses")}};
    const WorkSession session = storeSession({worker}, std::nullopt);

    const std::shared_ptr<CapabilityHost> host = runtime->capabilityHost();
    const sessioncommands::SessionCommandExecutor executor(sessions, identity->id, host, host->capabilities());
    // The checks follow without a further wait, so the command must not complete until the
    // notebook is rewritten and the line stored.
    runWithin(executor.execute(
        SessionCommand{session.id, SessionCommandAction::SetSharedContext{QStringList{QStringLiteral("sol-x")}}},
        clock.now()));

    EXPECT_EQ(notebookAt(workerFolder), QStringLiteral("after"));
    EXPECT_EQ(publishedLines(),
              QStringList{worker.description() + u": Notebook updated: this case also knows Expenses."});
}

} // namespace
} // namespace quillmar::runtime::tests
