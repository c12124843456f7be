// The end-of-turn outbox scan over real outbox folders (sub-folders, links, FIFOs, bytes that
// are not UTF-8, dates set with utimensat), the real session manager and the capture outbox
// service's own surfaced ledger; the crews and the phones are recording fakes.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "SessionFixture.h"

#include "QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Default modification date for files that tests write, in whole seconds since the epoch. A fixed
// date lets ledger entries be compared exactly, and any other date makes the scan treat the file
// as changed.
constexpr qint64 kWritten = 1'700'000'000;

// Gives each test a composed runtime, one open session and one listed worker whose outbox path is
// registered. The fakes, the clock and the folder used below are not declared here but come from
// SessionFixture. The inbox and the worker's tie to the session are left out, so tests that need
// them set them first.
class OutboxSurfacingTest : public ::testing::Test, protected SessionFixture {
protected:
    OutboxSurfacingTest()
    {
        Environment environment = sessionEnvironment();
        // Has to be cleared before the move on the next line, which hands the environment over to
        // the runtime.
        environment.snapshotSources = nullptr;
        runtime = composeRuntime(std::move(environment));
        openStores();
        session = openSession();
        listWorkers({worker});
        // Only the path is registered. The folder itself appears when a test calls write(), link()
        // or mkpath, so a test that does none of these scans an outbox that does not exist.
        fleet().directory().setOutbox(outbox(), worker.id);
    }

    [[nodiscard]] CaptureOutboxService& capture() const { return runtime->capture(); }
    [[nodiscard]] QString outbox() const { return folder.filePath(u"workers/writer/outbox"_s); }
    [[nodiscard]] QString at(const QString& name) const { return outbox() + u'/' + name; }
    [[nodiscard]] QString elsewhere(const QString& name) const { return folder.filePath(u"elsewhere/"_s + name); }

    // Writes the bytes, its folders made, dated `modified` seconds after the epoch.
    static void write(const QString& path, const QByteArray& bytes, qint64 modified = kWritten)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closed before the date is set: bytes still buffered and written at a later close would
        // move the modification time to the present and undo utimensat.
        out.close();
        const timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
        // The first timespec is the access time, the second the modification time that the ledger
        // compares. A failed ASSERT leaves only this helper, so the calling test carries on after
        // it.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // The target is stored as given and need not exist. symlink fails when the path is already
    // taken, so a test that swaps a file for a link removes the file first.
    static void link(const QString& target, const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    }

    // Waits for the scan to finish, so the checks after it see its final state.
    void surface() { runWithin(capture().surfaceOutbox(worker.id)); }
    // Maps file name to the modification date last dealt with. It is empty both for a worker
    // without an entry and for one whose entry holds no files; tests that must tell these apart
    // ask surfacedLedger().byWorker.
    [[nodiscard]] outbox::SurfacedLedger::Files ledger() const { return capture().surfacedLedger().ledger(worker.id); }
    [[nodiscard]] QStringList bodies() const
    {
        QStringList texts;
        for (const ChatMessage& message : broadcaster->chatMessages)
            texts.append(std::get<ChatMessage::Body::Text>(message.body.value).text);
        return texts;
    }
    // Keeps the lines that contain "outbox", so unrelated runtime logging cannot upset an exact
    // comparison.
    [[nodiscard]] QStringList logged(const RuntimeLogCapture& log) const { return log.lines.filter(u"outbox"_s); }

    WorkSession session;
    // Initialised before the constructor body runs, which is why the body can already list it and
    // use its id.
    Worker worker = [] {
        Worker made = makeWorker(u"writer"_s);
        return made;
    }();
};

// Builds the text expected for one shown file: a delivery line with the file name, then the
// artifact element around the body. A message for several files is these pieces joined by a blank
// line.
QString expectedPiece(const QString& name, const QString& type, const QString& title, const QString& body)
{
    return u"Delivered from the worker's outbox: "_s + name + u"\n<artifact type=\""_s + type + u"\" title=\""_s + title
           + u"\">\n"_s + body + u"\n</artifact>"_s;
}

// Seven files go in and four come out, because report.json is held back behind report.md of the
// same stem. The files are written out of name order, so the order of the pieces has to come from
// the scan. The upper-case HTM still gives the html type, and the CSV text is wrapped in a
// markdown fence.
TEST_F(OutboxSurfacingTest, NewFilesBecomeOneMessageInNameOrderAndAreShownAgainOnlyOnceChanged)
{
    write(at(u"summary.md"_s), "# Summary\n");
    // Has no final newline, yet the closing fence is expected on a line of its own, so the fence
    // brings its own line break.
    write(at(u"data.csv"_s), "a,b\n1,2");
    write(at(u"report.md"_s), "Report");
    write(at(u"report.json"_s), "{\"k\":1}");
    write(at(u"page.HTM"_s), "<p>x</p>");
    write(at(u"knowledge-metrics.json"_s), "{}");
    write(at(u"photo.png"_s), "PNG");
    const Date written = Date::fromUnixSeconds(double(kWritten));

    surface();

    // An ASSERT, since first() below must not be called on an empty list.
    ASSERT_EQ(broadcaster->chatMessages.size(), 1);
    const ChatMessage& message = broadcaster->chatMessages.first();
    EXPECT_EQ(message.conversationID, worker.id.rawValue());
    EXPECT_EQ(message.author, ChatMessage::Author::worker(worker.id));
    // The message takes the time of the runtime's clock, not the date of the files.
    EXPECT_EQ(message.sentAt, clock.now());
    EXPECT_FALSE(message.citations || message.affordances || message.portability);
    EXPECT_EQ(bodies().first(), expectedPiece(u"data.csv"_s, u"markdown"_s, u"Data"_s, u"```csv\na,b\n1,2\n```"_s) + u"\n\n"_s
                                    + expectedPiece(u"page.HTM"_s, u"html"_s, u"Page"_s, u"<p>x</p>"_s) + u"\n\n"_s
                                    + expectedPiece(u"report.md"_s, u"markdown"_s, u"Report"_s, u"Report"_s) + u"\n\n"_s
                                    + expectedPiece(u"summary.md"_s, u"markdown"_s, u"Summary"_s, u"# Summary\n"_s));
    // The machine copy is held, so recorded; the receipt and the image never are.
    EXPECT_EQ(ledger(), (outbox::SurfacedLedger::Files{{u"data.csv"_s, written},
                                                        {u"page.HTM"_s, written},
                                                        {u"report.json"_s, written},
                                                        {u"report.md"_s, written},
                                                        {u"summary.md"_s, written}}));

    // Nothing changed: no message, and the equal ledger tells nobody.
    QSignalSpy ledgerChanged(&capture(), &CaptureOutboxService::surfacedLedgerChanged);
    // The spy was attached after the first scan, so its count starts at zero and covers only the
    // scans from here on.
    surface();
    EXPECT_EQ(broadcaster->chatMessages.size(), 1);
    EXPECT_EQ(ledgerChanged.size(), 0);

    // Rewritten with a new date, it is shown again, alone.
    write(at(u"summary.md"_s), "# Summary v2\n", kWritten + 60);
    // The machine copy changes as well, but report.md still stands beside it, so it stays held and
    // adds nothing to the message expected below.
    write(at(u"report.json"_s), "{\"k\":2}", kWritten + 60);
    surface();
    ASSERT_EQ(broadcaster->chatMessages.size(), 2);
    EXPECT_EQ(bodies().last(), expectedPiece(u"summary.md"_s, u"markdown"_s, u"Summary"_s, u"# Summary v2\n"_s));
    EXPECT_EQ(ledger().value(u"summary.md"_s), Date::fromUnixSeconds(double(kWritten + 60)));
    // Two files got new dates in this scan and the signal still came once: the ledger is announced
    // per scan, not per file.
    EXPECT_EQ(ledgerChanged.size(), 1);
}

// All cases rewrite the same report.md, so what differs between them is the content and the date.
// The cap is inclusive: 262,144 bytes (256 times 1,024) are shown, one byte more is skipped.
TEST_F(OutboxSurfacingTest, TheCapAndUnreadableCardsAreLoggedAndRecordedButNeverShown)
{
    const struct {
        const char* label;
        // The case that is not UTF-8 gives its length of 4 explicitly, as its third byte is zero
        // and would otherwise end the string after two bytes.
        QByteArray bytes;
        QStringList lines;
        bool shown;
    } cases[] = {
        {"at the cap", QByteArray(262'144, 'x'), {}, true},
        {"past the cap", QByteArray(262'145, 'x'), {u"info outbox skip (>262144 B): report.md"_s}, false},
        {"not UTF-8", QByteArray("\xFF\xFE\x00x", 4), {u"info outbox skip (unreadable/non-UTF8): report.md"_s}, false},
    };
    // Raised by one before each write, so the cases are dated 1,700,000,001 to 1,700,000,003. With
    // an equal date the scan would take the file as already dealt with and neither show nor log
    // it.
    qint64 modified = kWritten;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared so that the size checked below counts this case's message alone.
        broadcaster->chatMessages.clear();
        write(at(u"report.md"_s), c.bytes, ++modified);
        RuntimeLogCapture log;
        surface();
        EXPECT_EQ(logged(log), c.lines);
        EXPECT_EQ(broadcaster->chatMessages.size(), c.shown ? 1 : 0);
        // A skipped file is recorded under its date too, which keeps it from being logged again at
        // the end of every turn until it changes.
        EXPECT_EQ(ledger().value(u"report.md"_s), Date::fromUnixSeconds(double(modified)));
    }
    // A name reaches the log escaped.
    write(at(u"bad\nname.md"_s), QByteArray(262'145, 'x'));
    RuntimeLogCapture log;
    surface();
    // report.md is still in the folder with bytes that are not UTF-8, but its date is already in
    // the ledger, so the new file's line is the only one. The line break in the name appears as a
    // backslash and an n, which keeps the entry on one line.
    EXPECT_EQ(logged(log), QStringList{u"info outbox skip (>262144 B): bad\\nname.md"_s});
}

// Two stages are checked. What is a link, a FIFO or a folder when the outbox is listed is passed
// over without a log line or ledger entry. What was a regular file in the listing and changed
// before it was read is refused at the read, logged and recorded.
TEST_F(OutboxSurfacingTest, LinksFifosAndFilesSwappedAfterTheListingNeverReachTheChat)
{
    write(elsewhere(u"id_ed25519"_s), "PRIVATE KEY");
    link(elsewhere(u"id_ed25519"_s), at(u"report.md"_s));
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does here, so a scan that opened it that way would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at(u"notes.md"_s)).constData(), 0600), 0);
    QDir().mkpath(at(u"folder.md"_s));
    write(at(u"swapped.md"_s), "harmless");
    write(at(u"piped.md"_s), "harmless");
    write(at(u"grown.md"_s), "small");
    // Runs between the listing and the reading of the files, the one moment at which these swaps
    // can show that the read does not rely on what the listing saw. It must be set before
    // surface().
    capture().ports().afterOutboxListing = [this](const QString&) {
        QFile::remove(at(u"swapped.md"_s));
        link(elsewhere(u"id_ed25519"_s), at(u"swapped.md"_s));
        QFile::remove(at(u"piped.md"_s));
        ASSERT_EQ(::mkfifo(QFile::encodeName(at(u"piped.md"_s)).constData(), 0600), 0);
        QFile grown(at(u"grown.md"_s));
        ASSERT_TRUE(grown.open(QIODevice::Append));
        // The file was listed with 5 bytes and now has 5 + 262,144 = 262,149, so the cap has to
        // hold for what is read and not just for the listed size.
        grown.write(QByteArray(262'144, 'x'));
    };
    RuntimeLogCapture log;

    surface();

    EXPECT_TRUE(broadcaster->chatMessages.isEmpty()) << bodies().join(u'\n').toStdString();
    EXPECT_EQ(logged(log), (QStringList{u"info outbox skip (>262144 B): grown.md"_s,
                                        u"info outbox skip (unreadable/non-UTF8): piped.md"_s,
                                        u"info outbox skip (unreadable/non-UTF8): swapped.md"_s}))
        << log.lines.join(u'\n').toStdString();
    // report.md, notes.md and folder.md are absent because they were not regular files when
    // listed.
    EXPECT_EQ(ledger().keys(), (QList<QString>{u"grown.md"_s, u"piped.md"_s, u"swapped.md"_s}));
}

// Walks one worker's outbox through its states in order: empty, filled, unchanged, emptied,
// forgotten. Each step builds on the one before, so the steps cannot be reordered.
// refreshWorkerOutboxDocuments() answers whether the document list changed, and a second call
// straight after a change therefore answers false.
TEST_F(OutboxSurfacingTest, DocumentsTheTaskAndTheRegistryFollowTheOutbox)
{
    const WorkTask task = *sessions->createTask(WorkTaskID::random(), session.id, std::nullopt, u"Write"_s,
                                                std::nullopt, {}, std::nullopt, WorkTaskStatus::running, std::nullopt,
                                                std::nullopt, std::nullopt, clock.now());
    // Ties the task to the worker; the artifact check further down depends on this assignment.
    ASSERT_TRUE(sessions->updateTask(task.id, clock.now(), [&](WorkTask& t) { t.workerID = worker.id; }));

    // An empty outbox: the ledger written back as it was, no message, no registry.
    QDir().mkpath(outbox());
    // The folder exists this time, so the scan succeeds and leaves an entry without files, unlike
    // a scan of an outbox that cannot be listed.
    surface();
    EXPECT_TRUE(ledger().isEmpty());
    EXPECT_TRUE(capture().surfacedLedger().byWorker.contains(worker.id));
    EXPECT_TRUE(broadcaster->chatMessages.isEmpty());
    EXPECT_TRUE(broadcaster->snapshots.isEmpty());
    EXPECT_FALSE(capture().refreshWorkerOutboxDocuments(worker.id));

    // A document lands: listed for the worker and the phones, recorded on its task.
    write(at(u"invoice.pdf"_s), "%PDF");
    write(at(u"notes.md"_s), "inline");
    surface();
    // One and not two: notes.md goes into the chat as text and is not listed as a document.
    ASSERT_EQ(capture().outboxDocumentsByID().value(worker.id).size(), 1);
    // The 4 is the byte length of "%PDF".
    EXPECT_EQ(capture().outboxDocumentsByID().value(worker.id).first(),
              (OutboxDocument{std::nullopt, worker.id, u"invoice.pdf"_s, 4, Date::fromUnixSeconds(double(kWritten))}));
    ASSERT_EQ(broadcaster->snapshots.size(), 1);
    ASSERT_TRUE(broadcaster->snapshots.last().outboxDocuments);
    EXPECT_EQ(sessions->task(task.id)->artifacts, QList<QString>{u"invoice.pdf"_s});
    // The scan has already taken in the new list, so refreshing finds nothing different, and the
    // further scan sends no second snapshot.
    EXPECT_FALSE(capture().refreshWorkerOutboxDocuments(worker.id));
    surface();
    EXPECT_EQ(broadcaster->snapshots.size(), 1);

    // Emptied: the entry goes once.
    QFile::remove(at(u"invoice.pdf"_s));
    EXPECT_TRUE(capture().refreshWorkerOutboxDocuments(worker.id));
    EXPECT_FALSE(capture().outboxDocumentsByID().contains(worker.id));
    EXPECT_FALSE(capture().refreshWorkerOutboxDocuments(worker.id));

    // Removal forgets the worker's documents; a worker without an outbox has nothing to refresh.
    write(at(u"invoice.pdf"_s), "%PDF");
    EXPECT_TRUE(capture().refreshWorkerOutboxDocuments(worker.id));
    capture().forget(worker.id);
    EXPECT_FALSE(capture().outboxDocumentsByID().contains(worker.id));
    // The random id was never given an outbox, and the answer is a plain false.
    EXPECT_FALSE(capture().refreshWorkerOutboxDocuments(WorkerID::random()));
}

// The worker's own outbox holds only a text file, so its document list does not change. The one
// snapshot can therefore come only from the PDF in the session's separate outbox folder.
TEST_F(OutboxSurfacingTest, ACaseOutboxChangeAloneSendsTheRegistry)
{
    Worker filed = worker;
    filed.setSessionID(session.id);
    // Listed again because the fixture listed the worker without a session, and the session's
    // outbox is reached through that tie.
    listWorkers({filed});
    write(at(u"notes.md"_s), "inline");
    write(*capture().sessionOutboxFolder(session.id) + u"/brief.pdf"_s, "%PDF");

    surface();

    EXPECT_EQ(capture().outboxDocumentsBySession().value(session.id).size(), 1);
    EXPECT_EQ(broadcaster->snapshots.size(), 1);
    // The case listing leaves out what the worker showed.
    write(*capture().sessionOutboxFolder(session.id) + u"/notes.md"_s, "inline");
    // notes.md was shown from the worker's outbox in the scan above, so the same name in the
    // session's folder does not alter the listing.
    EXPECT_FALSE(capture().refreshSessionOutbox(session.id));
}

// The cases share one ledger and run in this order for a reason: the members expect no entry for
// the worker, and the planner, which comes last, creates one.
TEST_F(OutboxSurfacingTest, CrewMembersGoToTheCrewAndOthersOnlyAskThePlanner)
{
    write(at(u"notes.md"_s), "member notes");
    const QString id = uuidText(worker.id.rawValue());
    const struct {
        const char* label;
        bool member;
        // The first flag turns the reported outcome from "none" to "applied". With the second flag
        // also set, a member's outbox is not delivered to the crew: {} ends in
        // deliverMemberOutbox, {true, true} stops after squadPlannerTurnEnded.
        PlannerPlanOutcome plan;
        QStringList calls;
    } cases[] = {
        {"member", true, {}, {u"applyPlannerPlan "_s + id + u' ' + outbox(), u"squadPlannerTurnEnded "_s + id + u" none"_s,
                              u"deliverMemberOutbox "_s + id + u' ' + outbox()}},
        {"member whose plan assigned members", true, {true, true},
         {u"applyPlannerPlan "_s + id + u' ' + outbox(), u"squadPlannerTurnEnded "_s + id + u" applied"_s}},
        {"planner", false, {true, false},
         {u"applyPlannerPlan "_s + id + u' ' + outbox(), u"squadPlannerTurnEnded "_s + id + u" applied"_s,
          u"chatMessage"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Membership is read from the worker's metadata, so the same worker with the same id is
        // listed with or without the mark.
        listWorkers({c.member ? withMetadata(worker, u"squadMember"_s, u"1"_s) : worker});
        squads->plan = c.plan;
        surface();
        EXPECT_EQ(*calls, c.calls);
        // A member's files are left to the crew, so the chat ledger must not claim them as shown.
        EXPECT_EQ(capture().surfacedLedger().byWorker.contains(worker.id), !c.member);
    }
}

TEST_F(OutboxSurfacingTest, AnUnlistableOutboxLogsOnceAndAnUnknownWorkerDoesNothing)
{
    // Not made yet (a worker in a folder of the user's makes it when it first writes there):
    // nothing to surface, nothing to say.
    {
        RuntimeLogCapture log;
        surface();
        EXPECT_TRUE(log.lines.filter(u"outbox scan failed"_s).isEmpty()) << log.lines.join(u'\n').toStdString();
    }
    // Puts a regular file where the folder should be. write() makes only the parent folders, so
    // listing the path then fails with "Not a directory".
    write(outbox(), "not a folder");
    RuntimeLogCapture log;
    surface();
    EXPECT_EQ(log.lines.filter(u"outbox scan failed"_s), QStringList{u"critical outbox scan failed: Not a directory"_s});
    // A failed scan leaves no entry at all, so nothing counts as dealt with.
    EXPECT_FALSE(capture().surfacedLedger().byWorker.contains(worker.id));
    EXPECT_TRUE(broadcaster->snapshots.isEmpty());

    // Drops what the earlier scans recorded, so the check below speaks only for the unknown
    // worker.
    calls->clear();
    runWithin(capture().surfaceOutbox(WorkerID::random()));
    EXPECT_TRUE(calls->isEmpty());
}

// Reaches the scan through the runtime's own turn-end chain instead of calling the service, which
// shows that the slot is wired to it.
TEST_F(OutboxSurfacingTest, TheTurnEndChainsFirstStepScansTheOutbox)
{
    write(at(u"notes.md"_s), "done");
    const std::shared_ptr<ITurnEndStep>& step = runtime->supervision().turnEnd().step(TurnEndSlot::surfaceOutbox);
    EXPECT_EQ(step->name(), u"surfaceOutbox"_s);
    const WorkerEvent finished{randomUuid(), worker.id, std::nullopt, WorkerEventKind::finishedTask(true, u"ok"_s),
                               clock.now(), 0};
    EXPECT_FALSE(runWithin(step->run(worker.id, finished)));
    EXPECT_EQ(broadcaster->chatMessages.size(), 1);
}

// Three sessions hold the same two files and differ only in their workers: one has a worker that
// never started a run, one has a worker with a run, and one has no worker. Only the first is
// assumed to have shown its files.
TEST_F(OutboxSurfacingTest, TheStartUpRebuildAssumesWhatUnknownWorkersCasesAlreadyHold)
{
    const WorkSession known = openSession(u"Known"_s);
    const WorkSession empty = openSession(u"Workerless"_s);
    Worker unknownWorker = makeWorker(u"stranger"_s);
    unknownWorker.setSessionID(session.id);
    Worker knownWorker = makeWorker(u"regular"_s);
    knownWorker.setSessionID(known.id);
    listWorkers({unknownWorker, knownWorker});
    // This run is what sets the known worker apart; without it, its session would be assumed as
    // well.
    sessions->startRun(known.id, knownWorker.id, ExecutorKind::agent, u"native"_s, u"run-1"_s, clock.now());
    for (const WorkSession& each : {session, known, empty}) {
        const QString caseOutbox = *capture().sessionOutboxFolder(each.id);
        write(caseOutbox + u"/summary.md"_s, "done");
        // A document is not chat text, so it does not count: each folder holds two files, but the
        // log line speaks of one.
        write(caseOutbox + u"/scan.pdf"_s, "%PDF");
    }
    RuntimeLogCapture log;

    runWithin(capture().rebuildSurfacedLedger());

    EXPECT_EQ(log.lines.filter(u"surfaced ledger"_s),
              QStringList{u"info rebuilt surfaced ledger for session "_s + session.id.description()
                          + u": 1 file(s) already in chat"_s});
    outbox::SurfacedLedger expected;
    // The expected ledger is built with the same assume() call, so the comparison also covers the
    // note of which session the assumption came from.
    expected.assume({{u"summary.md"_s, Date::fromUnixSeconds(double(kWritten))}}, session.id, {unknownWorker.id});
    EXPECT_EQ(capture().surfacedLedger(), expected);

    // The removal of a case's worker takes the assumption back.
    capture().forgetSession(session.id, {unknownWorker.id});
    // Both parts have to go: the worker's file entries and the session's record of having been
    // assumed.
    EXPECT_TRUE(capture().surfacedLedger().ledger(unknownWorker.id).isEmpty());
    EXPECT_TRUE(capture().surfacedLedger().assumedBySession.isEmpty());
}

// The copy works by stem, ignoring case. "report" finds Report.md; "summary" is already met by
// summary.pdf in the outbox, so summary.md stays behind; "data" brings both data.csv and data.md;
// "chart" brings chart.txt, as chart.md is a link; "notes" is not required. That gives the four
// copies in the log line.
TEST_F(OutboxSurfacingTest, RequiredDeliverablesLeftInTheWorkTreeAreCopiedOnceAndShown)
{
    const QString inbox = folder.filePath(u"workers/writer/inbox"_s);
    write(inbox + u"/_contract.json"_s,
          R"({"definition":{"id":"brief@1","outputs":[
                {"id":"report","label":"Report","required":true},
                {"id":"summary","label":"Summary","required":true},
                {"id":"data","label":"Data","required":true},
                {"id":"chart","label":"Chart","required":true},
                {"id":"notes","label":"Notes","required":false}]}})");
    // The contract is found through the registered inbox, so this has to come before the copy.
    fleet().directory().setInbox(inbox, worker.id);
    const QString tree = workspaces::SessionWorkspace::make(session.id, folder.filePath(u"support"_s)).workFolder();
    write(tree + u"/Report.md"_s, "# Report");
    write(tree + u"/summary.md"_s, "summary");
    write(at(u"summary.pdf"_s), "%PDF");
    write(tree + u"/data.csv"_s, "a,b");
    write(tree + u"/data.md"_s, "data");
    write(tree + u"/notes.md"_s, "notes");
    write(elsewhere(u"chart.md"_s), "host file");
    link(elsewhere(u"chart.md"_s), tree + u"/chart.md"_s);
    write(tree + u"/chart.txt"_s, "chart");

    // Without a session nothing happens.
    runWithin(capture().copyDeliverablesToOutbox(worker.id));
    EXPECT_FALSE(QFileInfo::exists(at(u"Report.md"_s)));

    Worker filed = worker;
    filed.setSessionID(session.id);
    listWorkers({filed});
    RuntimeLogCapture log;
    runWithin(capture().copyDeliverablesToOutbox(worker.id));

    EXPECT_EQ(log.lines.filter(u"deliverables"_s),
              (QStringList{u"info deliverables: skipped chart.md (not a regular file)"_s,
                           u"info deliverables: copied 4 file(s) from this case's work tree into its outbox so they "
                           u"can be opened"_s}))
        << log.lines.join(u'\n').toStdString();
    QStringList inOutbox = QDir(outbox()).entryList(QDir::Files);
    // Sorted again by plain character order, which puts the capital R first whatever order the
    // folder listing used.
    inOutbox.sort();
    EXPECT_EQ(inOutbox, (QStringList{u"Report.md"_s, u"chart.txt"_s, u"data.csv"_s, u"data.md"_s, u"summary.pdf"_s}));
    // The copy keeps the date of its source file.
    EXPECT_EQ(QFileInfo(at(u"Report.md"_s)).lastModified().toSecsSinceEpoch(), kWritten);
    // No call to surface() was made: copying the deliverables also shows them in the chat.
    ASSERT_EQ(broadcaster->chatMessages.size(), 1);
    EXPECT_TRUE(bodies().first().contains(u"Delivered from the worker's outbox: Report.md"_s));
    EXPECT_FALSE(bodies().first().contains(u"host file"_s));

    // A second run finds the stems in the outbox.
    log.lines.clear();
    runWithin(capture().copyDeliverablesToOutbox(worker.id));
    EXPECT_TRUE(log.lines.filter(u"deliverables: copied"_s).isEmpty());
    EXPECT_EQ(broadcaster->chatMessages.size(), 1);
}

// Covers the case where the name of the deliverable is already taken in the outbox by a link to a
// file elsewhere.
TEST_F(OutboxSurfacingTest, ALinkPlantedInTheOutboxIsReplacedNotWrittenThrough)
{
    const QString inbox = folder.filePath(u"workers/writer/inbox"_s);
    write(inbox + u"/_contract.json"_s, R"({"definition":{"id":"b@1","outputs":[{"id":"report","required":true}]}})");
    fleet().directory().setInbox(inbox, worker.id);
    Worker filed = worker;
    filed.setSessionID(session.id);
    listWorkers({filed});
    const QString tree = workspaces::SessionWorkspace::make(session.id, folder.filePath(u"support"_s)).workFolder();
    write(tree + u"/report.md"_s, "the report");
    write(elsewhere(u"victim.txt"_s), "keep me");
    // A link under the deliverable's name counts as no deliverable: it is removed and the file
    // put in its place, never written through.
    link(elsewhere(u"victim.txt"_s), at(u"report.md"_s));

    runWithin(capture().copyDeliverablesToOutbox(worker.id));

    QFile victim(elsewhere(u"victim.txt"_s));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    // Reading report.md alone would prove little, since a copy written through the link would read
    // back the same. The untouched target and the check that the entry is no link settle it.
    EXPECT_EQ(victim.readAll(), "keep me");
    EXPECT_FALSE(QFileInfo(at(u"report.md"_s)).isSymLink());
    QFile copied(at(u"report.md"_s));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "the report");
}

} // namespace
} // namespace quillmar::runtime::tests
