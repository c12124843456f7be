/*
 * Feeds worker-directed payloads to `deliver` and checks where each one ends: in the attached
 * agent, a terminal driver, the file host, the container lookup or the stored events. The fakes
 * write to one shared log, `calls`, so comparing it whole proves both which calls were made and
 * their order across fakes; answers to the sender also gather in `replies`. Set-up comes before
 * delivery: `openStores` for events to be kept, `attachFileHost` for an agent to take verbs and
 * files, and `addDriver` for a terminal to exist. Most tests leave one of these out on purpose to
 * pin what happens without it.
 */
#include "InboundFixture.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runTask;

// GoogleTest builds a new object for each test, so the log, the stores and the attached agents
// start fresh. The protected base lets test bodies use the inbound fixture's members directly.
class WorkerVerbTest : public ::testing::Test, protected InboundFixture {
protected:
    // The events in the store, oldest first.
    QList<WorkerEvent> storedEvents() const
    {
        // The limit of 50 lies well above the three events a test here stores, so nothing is cut
        // off.
        QList<WorkerEvent> events = runTask(stores().store()->recentEvents(50));
        // Sorting by ordinal frees the tests from the order `recentEvents` returns. Timestamps
        // could not serve instead: the test clock stands still, so events of one test share the
        // same time.
        std::sort(events.begin(), events.end(),
                  [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        return events;
    }

    // Makes a terminal reachable under the pair of worker and name. The driver shares the `calls`
    // log, so its entries fall in sequence with those of the other fakes, and the returned pointer
    // is the registered object itself: a test may change its `buffered` chunks later.
    std::shared_ptr<FakeTerminalDriver> addDriver(const QString& name)
    {
        auto driver = std::make_shared<FakeTerminalDriver>(calls, name);
        terminals->drivers.insert({worker, name}, driver);
        return driver;
    }

    // A fixed ID, so expected log lines and texts can be built from `worker.description()`.
    // `value()` fails the set-up at once should the text not parse.
    WorkerID worker = WorkerID::fromString(u"00000000-0000-4000-8000-00000000c0de").value();
};

// No agent is attached, so each verb becomes one event: stop ends the task as failed, pause is
// recorded as paused, and status, which has no event of its own, becomes an unknown event whose
// text names the verb and the worker.
TEST_F(WorkerVerbTest, aVerbForAWorkerWithoutAnAgentIsReportedAsAnEventInTheStore)
{
    // Must come before the deliveries; the next test shows that without it the same kind of verb
    // leaves no trace.
    openStores();
    deliver(Payload::CommandCase{WorkerCommand::stop(worker)});
    deliver(Payload::CommandCase{WorkerCommand::pause(worker)});
    deliver(Payload::CommandCase{WorkerCommand::status(worker)});

    const QList<WorkerEvent> events = storedEvents();
    // An assertion, not an expectation, since the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(events.size(), 3);
    for (const WorkerEvent& event : events) {
        EXPECT_EQ(event.workerID, worker);
        EXPECT_FALSE(event.taskID);
        EXPECT_EQ(event.timestamp, clock.now());
    }
    EXPECT_EQ(events[0].kind, WorkerEventKind::finishedTask(false, u"Stopped by user (no live agent)"_s));
    EXPECT_EQ(events[1].kind, WorkerEventKind::paused());
    EXPECT_EQ(events[2].kind, WorkerEventKind::unknown(u"No live agent attached \u2014 command status("
                                                       + worker.description() + u") ignored"));
    // Same worker and same timestamp, yet each event needs an ID of its own.
    EXPECT_NE(events[0].id, events[1].id);
    // The empty log shows that the verbs were settled without asking an adapter, a terminal or a
    // container.
    EXPECT_EQ(*calls, QStringList());
}

// The counterpart without `openStores`: stop has neither an agent to take it nor a bus to report
// on. The last check confirms that delivering did not open a bus as a side effect.
TEST_F(WorkerVerbTest, withoutABusAVerbForAWorkerWithoutAnAgentEndsWithoutEffect)
{
    deliver(Payload::CommandCase{WorkerCommand::stop(worker)});
    EXPECT_EQ(*calls, QStringList());
    EXPECT_FALSE(stores().bus());
}

// The stores are open so that a wrongly written event would be seen. The failing stop is still
// logged by the adapter, but it produces neither an event nor a reply: an attached agent that
// fails is not treated like a missing one.
TEST_F(WorkerVerbTest, anAttachedAgentTakesTheVerbAndItsFailureGoesNoFurther)
{
    openStores();
    attachFileHost(worker);
    deliver(Payload::CommandCase{WorkerCommand::why(worker)});
    // Set only after the first verb, so one test covers both a verb that succeeds and one that
    // fails.
    fileHost->fails = true;
    deliver(Payload::CommandCase{WorkerCommand::stop(worker)});

    EXPECT_EQ(*calls, (QStringList{u"adapter.handle why"_s, u"adapter.handle stop"_s}));
    EXPECT_TRUE(storedEvents().isEmpty());
    EXPECT_TRUE(replies.isEmpty());
}

// Input and resize are looked up by terminal name; "other" has no driver, so its input is dropped
// without an error or a reply.
TEST_F(WorkerVerbTest, terminalInputAndResizeReachTheNamedTerminalOnlyAtOneByOneOrMore)
{
    addDriver(u"main"_s);
    deliver(Payload::TerminalInputMessageCase{TerminalInput{worker, u"main"_s, "ls\n"_ba}});
    deliver(Payload::TerminalInputMessageCase{TerminalInput{worker, u"other"_s, "ls\n"_ba}});
    // Empty input types nothing.
    deliver(Payload::TerminalInputMessageCase{TerminalInput{worker, u"main"_s, QByteArray()}});
    // Both sides must be at least 1: 0x24 fails on columns, 80x0 on rows and -1x-1 on both, so
    // just 80x24 and the smallest allowed size, 1x1, appear in the log.
    const std::vector<std::pair<qint64, qint64>> sizes = {{0, 24}, {80, 0}, {-1, -1}, {80, 24}, {1, 1}};
    for (const auto& [cols, rows] : sizes)
        deliver(Payload::TerminalResizeCase{worker, u"main"_s, cols, rows});

    EXPECT_EQ(*calls, (QStringList{u"main.writeInput ls\n"_s, u"main.resize 80x24"_s, u"main.resize 1x1"_s}));
}

// The limit is inclusive: 4 x 1024^3 = 4,294,967,296 bytes is accepted, one byte more is refused,
// and so is -1. A refused begin never reaches the host, which is why `beginFile` is logged once
// for three rounds.
TEST_F(WorkerVerbTest, aFileIsPassedOnUpToFourGibibytesAndNeverWithANegativeSize)
{
    attachFileHost(worker);
    const QUuid transfer = QUuid::fromString(u"f1000000-0000-4000-8000-000000000001"_s);
    // The sizes are `qint64` because the limit does not fit in 32 bits. The accepted round sends
    // two bytes only, so the bound is tested on the announced size without moving that much data.
    for (const qint64 size : {qint64(4'294'967'296), qint64(4'294'967'297), qint64(-1)}) {
        deliver(Payload::TerminalFileBeginMessageCase{TerminalFileBegin{worker, transfer, u"a.bin"_s, size}});
        deliver(Payload::TerminalFileChunkCase{worker, transfer, "xy"_ba});
        deliver(Payload::TerminalFileEndCase{worker, transfer, false});
    }

    EXPECT_EQ(*calls, (QStringList{
                          u"beginFile a.bin"_s, u"appendFile xy"_s, u"finishFile"_s,
                          u"host.writeInput quillmar-inbox/a.bin "_s,
                          // Refused begins: the chunks and the end still reach the host, which
                          // holds no such transfer, so nothing is placed or typed.
                          u"appendFile xy"_s, u"finishFile"_s,
                          u"appendFile xy"_s, u"finishFile"_s,
                      }));
    // Listing hidden entries too means a leftover partial file from a refused round would fail the
    // check.
    const QDir inbox(workerFolder + u"/quillmar-inbox"_s);
    EXPECT_EQ(inbox.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList(u"a.bin"_s));
}

// No begin is sent here: `storedPath` makes the fake host give a fixed path for a finished
// transfer. The cancelled end goes to `cancelFile` and types nothing although that path is set.
TEST_F(WorkerVerbTest, aFinishedFileIsTypedIntoTheTerminalAndACancelledOneNever)
{
    attachFileHost(worker);
    const QUuid transfer = QUuid::fromString(u"f1000000-0000-4000-8000-000000000002"_s);
    fileHost->storedPath = u"/work/in/photo 1.png"_s;
    deliver(Payload::TerminalFileEndCase{worker, transfer, true});
    deliver(Payload::TerminalFileEndCase{worker, transfer, false});
    // With no stored path the finish is still passed to the host, but there is nothing to type.
    fileHost->storedPath.reset();
    deliver(Payload::TerminalFileEndCase{worker, transfer, false});

    // The path holds a space, so it is typed in single quotes; the blank after it parts it from
    // whatever the user types next.
    EXPECT_EQ(*calls, (QStringList{u"cancelFile"_s, u"finishFile"_s, u"host.writeInput '/work/in/photo 1.png' "_s,
                                   u"finishFile"_s}));
}

// The path goes into a live shell prompt. A plain path is typed as it is, one with shell
// characters is put in single quotes, and one with a line break is not typed at all, since a break
// could submit the line.
TEST_F(WorkerVerbTest, aFinishedFilesPathIsTypedAsOneWordAndNeverWithALineBreak)
{
    attachFileHost(worker);
    const QUuid transfer = QUuid::fromString(u"f1000000-0000-4000-8000-000000000003"_s);
    // An inner quote closes the quoted text, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'. An empty `typed` means that nothing may be written; line feed, carriage
    // return and the Unicode line separator U+2028 all count as breaks.
    const struct {
        QString stored;
        std::optional<QString> typed;
    } cases[] = {
        {u"/work/in/report-2.pdf"_s, u"/work/in/report-2.pdf "_s},
        {u"/work/in/x; rm -r ~"_s, u"'/work/in/x; rm -r ~' "_s},
        {u"/work/in/it's $(id).txt"_s, u"'/work/in/it'\\''s $(id).txt' "_s},
        {u"/work/in/a\nrm -r ~\n"_s, std::nullopt},
        {u"/work/in/a\rb"_s, std::nullopt},
        {u"/work/in/a\u2028b"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        // The log is cleared per case, so `expected` holds this case's calls alone.
        calls->clear();
        fileHost->storedPath = c.stored;
        deliver(Payload::TerminalFileEndCase{worker, transfer, false});
        QStringList expected{u"finishFile"_s};
        if (c.typed)
            expected.append(u"host.writeInput "_s + *c.typed);
        EXPECT_EQ(*calls, expected) << c.stored.toStdString();
    }
}

// Runs a real transfer into the worker's folder: the chunks "ab" and "cde" make up the 5 announced
// bytes and must land in the order sent. The typed path is relative to the worker's folder, not
// absolute.
TEST_F(WorkerVerbTest, aSentFileLandsInTheWorkersInboxAndIsTypedOnceAndAFailedOneNever)
{
    attachFileHost(worker);
    const QUuid photo = QUuid::fromString(u"f1000000-0000-4000-8000-000000000004"_s);
    deliver(Payload::TerminalFileBeginMessageCase{TerminalFileBegin{worker, photo, u"photo.png"_s, 5}});
    deliver(Payload::TerminalFileChunkCase{worker, photo, "ab"_ba});
    deliver(Payload::TerminalFileChunkCase{worker, photo, "cde"_ba});
    deliver(Payload::TerminalFileEndCase{worker, photo, false});
    // A second end finds the transfer gone.
    deliver(Payload::TerminalFileEndCase{worker, photo, false});

    const QString inbox = workerFolder + u"/quillmar-inbox"_s;
    QFile placed(inbox + u"/photo.png"_s);
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), "abcde"_ba);

    // The agent swapped its inbox for a link to another folder: nothing lands there and
    // nothing is typed.
    const QString elsewhere = folder.filePath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The rename frees the name for the link; the first photo stays in the renamed folder.
    ASSERT_TRUE(QDir().rename(inbox, inbox + u"-kept"_s));
    ASSERT_TRUE(QFile::link(elsewhere, inbox));
    const QUuid second = QUuid::fromString(u"f1000000-0000-4000-8000-000000000005"_s);
    deliver(Payload::TerminalFileBeginMessageCase{TerminalFileBegin{worker, second, u"second.png"_s, 2}});
    deliver(Payload::TerminalFileChunkCase{worker, second, "xy"_ba});
    deliver(Payload::TerminalFileEndCase{worker, second, false});

    // The `finishFile` right after the typed path is the repeated end. The second file's begin,
    // chunk and end all reach the host, yet no `host.writeInput` follows, because nothing was
    // placed.
    EXPECT_EQ(*calls, (QStringList{u"beginFile photo.png"_s, u"appendFile ab"_s, u"appendFile cde"_s, u"finishFile"_s,
                                   u"host.writeInput quillmar-inbox/photo.png "_s, u"finishFile"_s,
                                   u"beginFile second.png"_s, u"appendFile xy"_s, u"finishFile"_s}));
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// The reply echoes the path exactly as asked, "./src/" with its dot and slash, so the sender can
// match it to its request.
TEST_F(WorkerVerbTest, aTreeRequestIsAnsweredWithTheWorkersFolderAndThePathAsAsked)
{
    ASSERT_TRUE(QDir().mkpath(workerFolder + u"/src/lib"_s));
    QFile file(workerFolder + u"/src/main.go"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("go!");
    // Closed before the request, so the three bytes are on disk when the listing reads the size.
    file.close();
    attachFileHost(worker);

    deliver(Payload::TerminalTreeRequestCase{worker, u"./src/"_s});
    // Climbs from src to the worker's folder and then above it. Such a path is still answered,
    // with an empty list, so the sender is not left waiting.
    deliver(Payload::TerminalTreeRequestCase{worker, u"src/../../"_s});

    const QList<TerminalTreeEntry> listed = {TerminalTreeEntry{u"lib"_s, true, 0},
                                             TerminalTreeEntry{u"main.go"_s, false, 3}};
    EXPECT_EQ(replies, (QList<Payload>{Payload::TerminalTreeCase{worker, u"./src/"_s, listed},
                                       Payload::TerminalTreeCase{worker, u"src/../../"_s, {}}}));
}

// Without a file host the three file messages are dropped. The single log entry comes from the
// tree request, which goes on to look for a container, finds none and sends no reply.
TEST_F(WorkerVerbTest, fileCasesForAWorkerWhoseAdapterIsNoFileHostEndWithoutEffect)
{
    const QUuid transfer = QUuid::fromString(u"f1000000-0000-4000-8000-000000000003"_s);
    deliver(Payload::TerminalFileBeginMessageCase{TerminalFileBegin{worker, transfer, u"a.bin"_s, 1}});
    deliver(Payload::TerminalFileChunkCase{worker, transfer, "xy"_ba});
    deliver(Payload::TerminalFileEndCase{worker, transfer, false});
    deliver(Payload::TerminalTreeRequestCase{worker, u"src"_s});

    EXPECT_EQ(*calls, QStringList(u"preview.containerName"_s));
    EXPECT_TRUE(replies.isEmpty());
}

// Two buffered chunks give two replies, in buffer order and after the replay call. No list of
// terminals is published in this first part, because the worker has no container sessions yet.
TEST_F(WorkerVerbTest, anAttachReplaysInOrderToTheSenderThenPublishesTheContainerTerminals)
{
    const auto driver = addDriver(u"main"_s);
    driver->buffered = {TerminalChunk{worker, u"main"_s, "one"_ba, 1}, TerminalChunk{worker, u"main"_s, "two"_ba, 2}};
    deliver(Payload::TerminalAttachCase{worker, u"main"_s});
    EXPECT_EQ(*calls, (QStringList{u"main.replay"_s, u"reply terminalOutput"_s, u"reply terminalOutput"_s}));
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[1], Payload(Payload::TerminalOutputCase{driver->buffered[1]}));

    // An empty replay sends nothing, and the list still goes out for a worker with container terminals.
    calls->clear();
    replies.clear();
    driver->buffered.clear();
    terminals->sessions.insert(worker, {TerminalSession{u"main"_s, u"Agent"_s, true}});
    deliver(Payload::TerminalAttachCase{worker, u"main"_s});
    // No driver is named "gone", so there is no replay, but the list is still published: it
    // depends on the worker's sessions and not on the terminal asked for.
    deliver(Payload::TerminalAttachCase{worker, u"gone"_s});
    EXPECT_EQ(*calls, (QStringList{u"main.replay"_s, u"publishTerminalSessions"_s, u"publishTerminalSessions"_s}));
    EXPECT_TRUE(replies.isEmpty());
}

// The same worker asks twice. Before a host is attached the container's name is looked up and its
// listing used; afterwards the host answers alone and the container is not asked, though it is
// still registered.
TEST_F(WorkerVerbTest, aTreeComesFromTheFileHostOrElseFromTheWorkersContainer)
{
    const QList<TerminalTreeEntry> hostTree = {TerminalTreeEntry{u"src"_s, true, 0}};
    const QList<TerminalTreeEntry> containerTree = {TerminalTreeEntry{u"main.go"_s, false, 120}};
    // A canned tree, set apart from the container's, so each reply shows which source it came
    // from.
    fileHost->tree = hostTree;
    terminals->listing = containerTree;
    preview->containers.insert(worker, u"qm-fixer"_s);

    deliver(Payload::TerminalTreeRequestCase{worker, u"."_s});
    attachFileHost(worker);
    deliver(Payload::TerminalTreeRequestCase{worker, u"src"_s});

    EXPECT_EQ(*calls, (QStringList{u"preview.containerName"_s, u"containerWorkspaceListing qm-fixer ."_s,
                                   u"reply terminalTree"_s, u"listDirectory src"_s, u"reply terminalTree"_s}));
    EXPECT_EQ(replies, (QList<Payload>{Payload::TerminalTreeCase{worker, u"."_s, containerTree},
                                       Payload::TerminalTreeCase{worker, u"src"_s, hostTree}}));
}

// These cases need no agent, driver or stores: each goes straight to its owner. The flag `true` on
// finishing a worker shows up as "commit" in the log.
TEST_F(WorkerVerbTest, theWorkersLifeAndItsTerminalsGoToTheirOwners)
{
    deliver(Payload::DeleteWorkerCase{worker});
    deliver(Payload::FinishWorkerCase{worker, true});
    deliver(Payload::TerminalOpenCase{worker, u"logs"_s, u"tail -f app.log"_s});
    deliver(Payload::TerminalCloseCase{worker, u"logs"_s});

    EXPECT_EQ(*calls, (QStringList{u"removeWorker " + worker.description(),
                                   u"finishWorker " + worker.description() + u" commit",
                                   u"openWorkerTerminal logs tail -f app.log"_s, u"closeWorkerTerminal logs"_s}));
}

} // namespace
} // namespace quillmar::runtime::tests
