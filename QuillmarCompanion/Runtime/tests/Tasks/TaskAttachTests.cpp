// A Tossbin file given to a case task: the inboxes it lands in, its name there, the task's
// attachment and status, and the safe forms (only a regular file of the Tossbin's own folder,
// no half file under the attached name). Also the titles of leftover work and the sentences
// of failed plugin installs. Over a composed runtime's fleet, a memory-only session manager
// and real folders in the test's temporary folder.

#include "HubFixture.h"
#include "RuntimeFixture.h"
#include "support/RecordingTossbinCentre.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskAttach.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"

#include "adapters/Terminal/TerminalInbox.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include "protocol/Messages/Payload.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using tasks::TaskRefusal;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class TaskAttachTest : public ::testing::Test {
public:
    TaskAttachTest()
    {
        hub = fixture.compose(fixture.folder.filePath(QStringLiteral("hub")));
        manager = sessions::SessionManager::memoryOnly(QStringLiteral("test"));
        support = fixture.folder.filePath(u"support"_s);
        dropZone->folderPath = fixture.folder.filePath(u"tossbin"_s);
        QDir().mkpath(dropZone->folderPath);
        attach.ports() = TaskAttach::Ports{
            .sessions = [this] { return manager; },
            .fleet = &hub->fleet(),
            .tossbin = [this]() -> std::shared_ptr<ITossbinCentre> { return dropZone; },
            .applicationSupport = support,
            .unmetContractSlots = [this](WorkTask) -> QCoro::Task<QList<JobSlotCheck::Unmet>> {
                co_return std::as_const(unmet);
            },
        };
    }

    QUuid drop(const QString& name, bool onMac = true, const QByteArray& bytes = "report")
    {
        const QUuid id = QUuid::createUuid();
        dropZone->items.append(TossbinItem{.id = id, .name = name, .size = bytes.size(), .addedAt = {}, .onMac = onMac});
        writeFile(QDir(dropZone->folderPath).filePath(name), bytes);
        return id;
    }
    WorkerID addWorker(const std::optional<QString>& inbox)
    {
        Worker worker = makeWorker(u"worker-"_s + QString::number(workers.size()));
        QList<Worker> listed = hub->fleet().directory().workers();
        listed.append(worker);
        hub->fleet().directory().setWorkers(listed);
        if (inbox) {
            QDir().mkpath(*inbox);
            hub->fleet().directory().setInbox(*inbox, worker.id);
        }
        workers.append(worker.id);
        return worker.id;
    }
    WorkTaskID openCase(WorkTaskStatus status = WorkTaskStatus::draft)
    {
        manager->sessionOrCreate(session, u"Case"_s, DeviceID::random(), std::nullopt, workers, fixture.clock.now());
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(manager->createTask(id, session, std::nullopt, u"Read the report"_s, std::nullopt, {},
                                        JobExecutor::agent(), status, std::nullopt, std::nullopt, std::nullopt,
                                        fixture.clock.now()));
        return id;
    }
    void attachItem(const QUuid& item, const WorkTaskID& task)
    {
        runWithin(attach.attachTossbinItem(item, task, session, fixture.clock.now()));
    }
    [[nodiscard]] QString sessionInbox() const
    {
        return support + u"/Quillmar/Workspaces/"_s + uuidText(session.rawValue()) + u"/inbox"_s;
    }
    [[nodiscard]] static QStringList filesIn(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    RuntimeFixture fixture;
    std::unique_ptr<CompanionRuntime> hub;
    std::shared_ptr<sessions::SessionManager> manager;
    QString support;
    std::shared_ptr<RecordingTossbinCentre> dropZone = std::make_shared<RecordingTossbinCentre>();
    TaskAttach attach;
    WorkSessionID session = WorkSessionID::random();
    QList<WorkerID> workers;
    QList<JobSlotCheck::Unmet> unmet;
};

TEST_F(TaskAttachTest, TheFileGoesToTheFirstWorkersInboxAndTheCaseInboxOnly)
{
    const QString first = fixture.folder.filePath(u"first-inbox"_s);
    const QString second = fixture.folder.filePath(u"second-inbox"_s);
    addWorker(first);
    addWorker(second);
    const WorkTaskID task = openCase();
    writeFile(QDir(first).filePath(u"report.pdf"_s), "older");
    const QUuid item = drop(u"report.pdf"_s);
    RuntimeLogCapture log;
    attachItem(item, task);

    EXPECT_EQ(filesIn(first), (QStringList{u"report-1.pdf"_s, u"report.pdf"_s}));
    EXPECT_EQ(filesIn(sessionInbox()), QStringList{u"report-1.pdf"_s});
    EXPECT_TRUE(filesIn(second).isEmpty());
    QFile copy(QDir(sessionInbox()).filePath(u"report-1.pdf"_s));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "report");
    EXPECT_EQ(manager->task(task)->attachments, QList<QString>{u"inbox/report-1.pdf"_s});
    EXPECT_EQ(log.lines, QStringList{u"info task attach: staged report-1.pdf"_s});

    // The same item again: the entry is held once, the copy takes the next free name.
    attachItem(item, task);
    EXPECT_EQ(manager->task(task)->attachments,
              (QList<QString>{u"inbox/report-1.pdf"_s, u"inbox/report-2.pdf"_s}));
}

TEST_F(TaskAttachTest, AWorkerReadingTheCaseInboxGetsOneCopyUnderASafeName)
{
    addWorker(sessionInbox());
    const WorkTaskID task = openCase();
    const QUuid item = drop(u"Q3 report (final).pdf"_s);
    attachItem(item, task);
    const QString safe = terminal::TerminalInbox::safeFileName(u"Q3 report (final).pdf"_s);
    EXPECT_TRUE(safe.startsWith(u"Q3_report_"_s) && safe.endsWith(u"final_.pdf"_s)) << safe.toStdString();
    EXPECT_EQ(filesIn(sessionInbox()), QStringList{safe});
    EXPECT_EQ(manager->task(task)->attachments, QList<QString>{u"inbox/"_s + safe});
}

TEST_F(TaskAttachTest, TheTasksStatusFollowsWhatItStillLacks)
{
    struct Row {
        const char* name;
        WorkTaskStatus status;
        std::optional<TaskRefusal::Kind> refusal;
        bool stillLacks;
        WorkTaskStatus after;
    };
    const QList<Row> rows{
        {"waiting for its file", WorkTaskStatus::waiting, TaskRefusal::Kind::unmetSlots, false, WorkTaskStatus::draft},
        {"waiting for another reason, inputs met", WorkTaskStatus::waiting, TaskRefusal::Kind::noWorkerToRun, false,
         WorkTaskStatus::draft},
        {"waiting, still lacking an input", WorkTaskStatus::waiting, TaskRefusal::Kind::unmetSlots, true,
         WorkTaskStatus::waiting},
        {"failed", WorkTaskStatus::failed, std::nullopt, false, WorkTaskStatus::failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session = WorkSessionID::random();
        const WorkTaskID task = openCase();
        if (row.refusal)
            manager->recordRefusal(task, row.refusal == TaskRefusal::Kind::unmetSlots
                                             ? TaskRefusal::unmetSlots({u"Brief"_s})
                                             : TaskRefusal::of(*row.refusal),
                                   fixture.clock.now());
        else
            manager->setTaskStatus(task, row.status, std::nullopt, fixture.clock.now());
        ASSERT_EQ(manager->task(task)->status, row.status);
        unmet = row.stillLacks ? QList<JobSlotCheck::Unmet>{{.slotID = u"logo"_s, .label = u"Logo"_s}}
                               : QList<JobSlotCheck::Unmet>{};
        attachItem(drop(u"brief-"_s + QString::number(int(row.after)) + u".md"_s), task);
        EXPECT_EQ(manager->task(task)->attachments.size(), 1);
        EXPECT_EQ(manager->task(task)->status, row.after);
        if (row.after == WorkTaskStatus::draft) {
            EXPECT_EQ(manager->task(task)->error, std::nullopt);
        }
    }
}

TEST_F(TaskAttachTest, ItemsAndPlacesThatCannotBeUsedLeaveTheTaskAsItWas)
{
    struct Row {
        const char* name;
        std::function<QUuid(TaskAttachTest&)> item;
        bool noFolders;
        QStringList lines;
        std::optional<TaskRefusal::Kind> refusal;
    };
    const QList<Row> rows{
        {"an id not here", [](TaskAttachTest&) { return QUuid::createUuid(); }, false,
         {u"critical task attach: no file held on this computer for that item"_s}, std::nullopt},
        {"held on the phone only", [](TaskAttachTest& t) { return t.drop(u"phone.txt"_s, false); }, false,
         {u"critical task attach: no file held on this computer for that item"_s}, std::nullopt},
        {"a name that climbs out of the Tossbin",
         [](TaskAttachTest& t) {
             writeFile(t.fixture.folder.filePath(u"x"_s), "secret");
             const QUuid id = QUuid::createUuid();
             t.dropZone->items.append(
                 TossbinItem{.id = id, .name = u"../../x"_s, .size = 6, .addedAt = {}, .onMac = true});
             return id;
         },
         false, {u"critical task attach: copy failed for ../../x"_s}, std::nullopt},
        {"a link in the Tossbin",
         [](TaskAttachTest& t) {
             writeFile(t.fixture.folder.filePath(u"outside.txt"_s), "secret");
             const QUuid id = QUuid::createUuid();
             EXPECT_TRUE(QFile::link(t.fixture.folder.filePath(u"outside.txt"_s),
                                     QDir(t.dropZone->folderPath).filePath(u"linked.txt"_s)));
             t.dropZone->items.append(
                 TossbinItem{.id = id, .name = u"linked.txt"_s, .size = 6, .addedAt = {}, .onMac = true});
             return id;
         },
         false, {u"critical task attach: copy failed for linked.txt"_s}, std::nullopt},
        {"a file the Tossbin lists but no longer holds",
         [](TaskAttachTest& t) {
             const QUuid id = t.drop(u"gone.txt"_s);
             QFile::remove(QDir(t.dropZone->folderPath).filePath(u"gone.txt"_s));
             return id;
         },
         false, {u"critical task attach: copy failed for gone.txt"_s}, std::nullopt},
        {"no worker inbox and no Application Support", [](TaskAttachTest& t) { return t.drop(u"a.txt"_s); }, true, {},
         TaskRefusal::Kind::nowhereToKeepFiles},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session = WorkSessionID::random();
        attach.ports().applicationSupport = row.noFolders ? QString() : support;
        const WorkTaskID task = openCase();
        const QUuid item = row.item(*this);
        RuntimeLogCapture log;
        attachItem(item, task);
        EXPECT_EQ(log.lines, row.lines);
        EXPECT_TRUE(manager->task(task)->attachments.isEmpty());
        EXPECT_EQ(manager->task(task)->error,
                  row.refusal ? std::optional(TaskRefusal::of(*row.refusal).sentence()) : std::nullopt);
        if (!row.noFolders) {
            EXPECT_TRUE(filesIn(sessionInbox()).isEmpty()) << filesIn(sessionInbox()).join(u", "_s).toStdString();
        }
    }
}

TEST_F(TaskAttachTest, AFailedCopyLeavesNoFileUnderTheName)
{
    const QString source = fixture.folder.filePath(u"source.bin"_s);
    writeFile(source, "bytes");
    const QString missingFolder = fixture.folder.filePath(u"no-such-folder/copy.bin"_s);
    EXPECT_FALSE(TaskAttach::copyRegularFile(source, missingFolder));
    EXPECT_FALSE(QFile::exists(missingFolder));
    const QString copy = fixture.folder.filePath(u"copy.bin"_s);
    EXPECT_FALSE(TaskAttach::copyRegularFile(fixture.folder.filePath(u"absent.bin"_s), copy));
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(TaskAttach::copyRegularFile(source, copy));
    EXPECT_EQ(QDir(fixture.folder.path()).entryList({u"*.bin*"_s}, QDir::Files | QDir::Hidden),
              (QStringList{u"copy.bin"_s, u"source.bin"_s}));
}

// The inboxes are shared with the case's workers: a link one of them planted under the name
// a copy takes is replaced by the copy, and what it points at stays as it was.
TEST_F(TaskAttachTest, ALinkPlantedUnderTheCopysNameIsReplacedNeverWrittenThrough)
{
    const QString outside = fixture.folder.filePath(u"outside.txt"_s);
    const QString source = fixture.folder.filePath(u"source.bin"_s);
    writeFile(source, "bytes");
    struct Row {
        const char* name;
        bool dangling;
    };
    for (const Row& row : QList<Row>{{"a link to a file", false}, {"a dangling link", true}}) {
        SCOPED_TRACE(row.name);
        QFile::remove(outside);
        if (!row.dangling)
            writeFile(outside, "keep me");
        const QString copy = fixture.folder.filePath(u"copy.bin"_s);
        QFile::remove(copy);
        ASSERT_TRUE(QFile::link(outside, copy));
        EXPECT_TRUE(TaskAttach::copyRegularFile(source, copy));
        EXPECT_FALSE(QFileInfo(copy).isSymLink());
        QFile copied(copy);
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        EXPECT_EQ(copied.readAll(), "bytes");
        EXPECT_EQ(QFileInfo::exists(outside), !row.dangling);
        if (!row.dangling) {
            QFile kept(outside);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "keep me");
        }
        EXPECT_EQ(QDir(fixture.folder.path()).entryList({u".copy.bin*"_s}, QDir::Files | QDir::Hidden), QStringList{});
    }

    // Through the attach: the case inbox's copy takes the name the first copy was given.
    const QString first = fixture.folder.filePath(u"first-inbox"_s);
    addWorker(first);
    const WorkTaskID task = openCase();
    writeFile(outside, "keep me");
    QDir().mkpath(sessionInbox());
    ASSERT_TRUE(QFile::link(outside, QDir(sessionInbox()).filePath(u"notes.md"_s)));
    attachItem(drop(u"notes.md"_s), task);
    EXPECT_EQ(manager->task(task)->attachments, QList<QString>{u"inbox/notes.md"_s});
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    QFile staged(QDir(sessionInbox()).filePath(u"notes.md"_s));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), "report");
}

// --- Leftover work titles

TEST(LeftoverWorkTitleTest, TheStagedContractNamesTheRecoveredWork)
{
    QTemporaryDir folder;
    struct Row {
        const char* name;
        std::optional<QByteArray> contract;
        QString title;
        std::optional<QString> solution;
    };
    const QList<Row> rows{
        {"named, with a solution", R"({"definition": {"name": "Invoice run"}, "solution": "finance"})",
         u"Invoice run (recovered)"_s, u"finance"_s},
        {"a definition without a name", R"({"definition": {}, "solution": "finance"})", u"Recovered work"_s,
         u"finance"_s},
        {"a definition that is no object", R"({"definition": "Invoice run", "solution": 3})", u"Recovered work"_s,
         std::nullopt},
        {"not JSON", QByteArray("{nope"), u"Recovered work"_s, std::nullopt},
        {"no contract file", std::nullopt, u"Recovered work"_s, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString inbox = folder.filePath(QString::fromLatin1(row.name));
        QDir().mkpath(inbox);
        if (row.contract)
            writeFile(QDir(inbox).filePath(u"_contract.json"_s), *row.contract);
        const SessionService::RecoveredContract recovered = SessionService::recoveredContract(inbox);
        EXPECT_EQ(recovered.name, row.title);
        EXPECT_EQ(recovered.solutionID, row.solution);
    }
}

} // namespace
} // namespace quillmar::runtime::tests
