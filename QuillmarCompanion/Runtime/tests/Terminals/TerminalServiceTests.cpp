// The owner of the terminals over fakes of the ports it reaches (the paired devices, the
// preview centre, the worker's own terminal) and real pseudo-terminals for the extra ones.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalMetadata.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "EventWait.h"
#include "TaskWait.h"
#include "support/FakeBroadcaster.h"
#include "support/RecordingPreviewCentre.h"
#include "support/RecordingAgents.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// How many processes work in the folder.
int processesIn(const QString& folder)
{
    // The folder must exist: canonicalFilePath gives an empty string otherwise. It also resolves
    // symbolic links, which is needed because the kernel reports a process's working folder by its
    // resolved path.
    const QString wanted = QFileInfo(folder).canonicalFilePath();
    int count = 0;
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Besides process folders, /proc holds entries such as "self" and "sys". The flag set by
        // toLongLong keeps the numeric names, so "4711" is looked at and "self" is not.
        bool number = false;
        pid.toLongLong(&number);
        // A process that ended meanwhile, or whose link can't be read, gives an empty target and
        // so doesn't match. The comparison is exact: a process working in a subfolder isn't
        // counted.
        if (number && QFileInfo(u"/proc/"_s + pid + u"/cwd"_s).symLinkTarget() == wanted)
            ++count;
    }
    return count;
}

// Metadata left out stays unset, which differs from an empty map or an empty value in it: the
// title of a worker's main terminal depends on that difference.
Worker workerNamed(const WorkerID& id, const QString& name, std::optional<StringMap> metadata = std::nullopt)
{
    Worker worker;
    worker.id = id;
    worker.name = name;
    worker.metadata = std::move(metadata);
    return worker;
}

// The service gets its collaborators as callbacks that read this fixture's members when they are
// called. A test can therefore change the shell, panes, engine or attached adapters after
// construction, as long as it does so before it opens the terminal concerned.
class TerminalServiceTest : public ::testing::Test {
protected:
    TerminalServiceTest()
    {
        // Every seventh send yields to the event loop, as a real send over a socket does.
        broadcaster->yieldEvery = 7;
        adapters::HostEnvironment::Setup setup;
        // No login shell to read: the environment is this one alone.
        setup.processEnvironment = [] {
            return adapters::Environment{{u"PATH"_s, qEnvironmentVariable("PATH")},
                                         {u"SHELL"_s, u"/nonexistent/shell"_s}};
        };
        host = std::make_shared<adapters::HostEnvironment>(std::move(setup));
        // A worker that isn't in the hash yields a null adapter from value(), which is how the
        // tests stand for an unknown or detached worker.
        service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [this](const WorkerID& worker) { return attached.value(worker); },
            .workers = [this] { return workers; },
            .broadcaster = broadcaster,
            .preview = preview,
            .renewWorkspaceLease = [this](WorkerID worker) -> QCoro::Task<void> {
                // Recording and returning at once lets a test count the renewals. The co_return is
                // what makes this lambda a coroutine, and it has no suspension point, so its
                // captures aren't used after the call.
                leases.append(worker);
                co_return;
            },
            .host = host,
            .shell = [this] { return shell; },
            .places = {.corrandel = [this] { return panes; }, .containerEngine = [this] { return engine; }},
        });
        // The observer plays the window: it keeps a copy of each chunk, which the tests compare
        // with what the broadcaster and the preview centre received.
        service->observeTerminals(TerminalObserver{.changed = [this] { ++changes; },
                                                   .output = [this](const TerminalChunk& chunk) { seen.append(chunk); }});
    }

    ~TerminalServiceTest() override
    {
        // Closing here, while the members still live, ends the shells a test left open before the
        // ports and the folder go away. It covers the workers in the hash, so a test that opens a
        // terminal must have put its worker there.
        for (const WorkerID& worker : attached.keys())
            runWithin(service->closeContainerTerminals(worker), std::chrono::seconds(30));
    }

    // A worker whose own terminal works in the test's folder.
    std::shared_ptr<StubTerminalAgent> addOwn(const WorkerID& worker, const QString& name = u"w"_s,
                                              std::optional<StringMap> metadata = std::nullopt)
    {
        // The stub goes into the hash, for lookups by id, and a matching worker into the list,
        // which sets the order of enumeration. It is returned so that a test can change its root
        // or read its pause and resume counts.
        auto own = std::make_shared<StubTerminalAgent>(u"Own"_s, folder.path(), u"fake"_s);
        attached.insert(worker, own);
        workers.append(workerNamed(worker, name, std::move(metadata)));
        return own;
    }

    // Declared first and thus destroyed last: the folder is still there when the service and the
    // agents that work in it are torn down.
    QTemporaryDir folder;
    std::shared_ptr<adapters::HostEnvironment> host;
    std::shared_ptr<FakeBroadcaster> broadcaster = std::make_shared<FakeBroadcaster>();
    std::shared_ptr<RecordingPreviewCentre> preview = std::make_shared<RecordingPreviewCentre>();
    QHash<WorkerID, std::shared_ptr<IAgentAdapter>> attached;
    QList<Worker> workers;
    QList<WorkerID> leases;
    // Used for the next terminal opened. Tests that need entries but no running shell put a
    // program here that exits at once.
    std::optional<QString> shell = u"/bin/bash"_s;
    // The terminal-session server's panes and the container engine's program; none: neither.
    std::optional<CorrandelPanes> panes;
    std::optional<QString> engine;
    std::shared_ptr<TerminalService> service;
    int changes = 0;
    QList<TerminalChunk> seen;
};

TEST_F(TerminalServiceTest, theNextShellTitleCountsPlainShellsOnly)
{
    struct Row {
        const char* name;
        QList<TerminalSession> sessions;
        QString next;
    };
    // The fields of a session are its id, its title and whether an agent runs in it. A plain
    // "Shell" counts as number 1 and the next title follows the highest number, not the first gap:
    // "Shell" and "Shell 3" give "Shell 4", though 2 is free. "Shell 0" leaves the highest at 0,
    // so the next is number 1, written without a digit.
    const QList<Row> rows{
        {"none", {}, u"Shell"_s},
        {"Shell and Shell 3", {{u"a"_s, u"Shell"_s, false}, {u"b"_s, u"Shell 3"_s, false}}, u"Shell 4"_s},
        {"an agent's Shell 7 is not counted", {{u"a"_s, u"Shell"_s, false}, {u"b"_s, u"Shell 7"_s, true}}, u"Shell 2"_s},
        {"Shell 0", {{u"a"_s, u"Shell 0"_s, false}}, u"Shell"_s},
        {"lower case and words ignored", {{u"a"_s, u"shell 2"_s, false}, {u"b"_s, u"Shell two"_s, false}}, u"Shell"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TerminalService::shellTitleAfter(row.sessions), row.next);
    }
}

TEST_F(TerminalServiceTest, theSeededMainEntryTakesItsTitleFromTheAgentMetadata)
{
    struct Row {
        const char* name;
        std::optional<StringMap> metadata;
        std::optional<TerminalSession> main;
    };
    // An agent's name gets a capital first letter, so "codex" becomes "Codex". An empty name still
    // marks an agent, under the general title "Agent", while unset metadata means a plain
    // terminal.
    const QList<Row> rows{
        {"codex", StringMap{{u"terminalAgent"_s, u"codex"_s}}, TerminalSession{u"main"_s, u"Codex"_s, true}},
        {"empty agent", StringMap{{u"terminalAgent"_s, QString()}}, TerminalSession{u"main"_s, u"Agent"_s, true}},
        {"no metadata", std::nullopt, TerminalSession{u"main"_s, u"Terminal"_s, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Lists are kept per worker, so a fresh id for each row keeps the seeded entry of one row
        // out of the next.
        const WorkerID worker = WorkerID::random();
        addOwn(worker, u"w"_s, row.metadata);
        service->seedMainTerminalSession(worker);
        // The dereference relies on each row giving a main entry, as all three do.
        EXPECT_EQ(service->containerSessions(worker), QList<TerminalSession>{*row.main});
    }
    // A worker whose adapter drives no terminal gets no list.
    const WorkerID plain = WorkerID::random();
    attached.insert(plain, std::make_shared<StubAgent>(u"Plain"_s));
    service->seedMainTerminalSession(plain);
    // The answer is "no list", not an empty list: callers can tell a worker without terminals from
    // one whose terminals are known.
    EXPECT_EQ(service->containerSessions(plain), std::nullopt);
    EXPECT_EQ(service->terminalDriver(plain, u"main"_s), nullptr);
}

TEST_F(TerminalServiceTest, terminalWorkersAreThoseWhoseAdapterDrivesATerminal)
{
    const WorkerID first = WorkerID::random();
    const WorkerID plain = WorkerID::random();
    const WorkerID second = WorkerID::random();
    addOwn(first, u"beta"_s);
    attached.insert(plain, std::make_shared<StubAgent>(u"Plain"_s));
    workers.append(workerNamed(plain, u"plain"_s));
    addOwn(second, u"Alpha"_s);
    // This worker is listed but has no adapter in the hash, so the lookup gives null and it must
    // be passed over.
    workers.append(workerNamed(WorkerID::random(), u"detached"_s));
    // The result follows the order of the worker list, not the names: "beta" stays before "Alpha"
    // because it was added first. The plain adapter and the detached worker drop out.
    EXPECT_EQ(service->terminalWorkers(), (QList<WorkerID>{first, second}));
}

TEST_F(TerminalServiceTest, phoneInputThatCannotNameATerminalIsRefusedAndNothingStarts)
{
    struct Row {
        const char* name;
        QString terminal;
        std::optional<QString> command;
    };
    // The rows lie just past each limit or hold one control character: 65 characters where 64
    // pass, 4097 where 4096 pass, a line feed in the name, an escape in the command.
    const QList<Row> rows{
        {"empty name", QString(), std::nullopt},
        {"65 characters", QString(65, u'n'), std::nullopt},
        {"line feed", u"a\nb"_s, std::nullopt},
        {"escape in the command", u"t"_s, u"claude \x1b[2J"_s},
        {"command too long", u"t"_s, QString(4097, u'c')},
    };
    const WorkerID worker = WorkerID::random();
    addOwn(worker);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(TerminalService::refusal(row.terminal, row.command).has_value());
        // The opening itself is run too, not just the check, to show that it applies the refusal.
        // The list stays unset afterwards, so not even the main entry was seeded for a refused
        // request.
        runWithin(service->openWorkerTerminal(worker, row.terminal, row.command));
        EXPECT_EQ(service->containerSessions(worker), std::nullopt);
    }
    // The longest name and the longest command still accepted, one character below the refused
    // rows, pin both limits from the other side.
    EXPECT_EQ(TerminalService::refusal(QString(64, u'n'), QString(4096, u'c')), std::nullopt);
    EXPECT_TRUE(broadcaster->terminalSessions.isEmpty());
}

TEST_F(TerminalServiceTest, aWorkerHasAtMostSixteenExtraTerminals)
{
    // A program that ends at once: the terminals stay recorded, no shell lingers.
    shell = u"/bin/true"_s;
    // The names run from t0 to t16. The first opening also seeds the main entry, t0 to t15 fill
    // the sixteen places, and t16 is the one turned away.
    const WorkerID worker = WorkerID::random();
    addOwn(worker);
    for (int index = 0; index < 17; ++index)
        runWithin(service->openWorkerTerminal(worker, u"t"_s + QString::number(index), std::nullopt));
    const QList<TerminalSession> sessions = service->containerSessions(worker).value();
    ASSERT_EQ(sessions.size(), 17); // main and sixteen
    EXPECT_EQ(service->terminalDriver(worker, u"t16"_s), nullptr);
    // The first extra terminal is called "Shell" and the second "Shell 2", so the sixteenth, t15,
    // carries "Shell 16". This also shows that the refused t16 added nothing at the end.
    EXPECT_EQ(sessions.last().title, u"Shell 16"_s);
}

TEST_F(TerminalServiceTest, openingRefusesWhatCannotBeOpenedSilently)
{
    // A driver without a folder, an adapter that is no driver, a worker in a box, a name in use.
    const WorkerID rootless = WorkerID::random();
    // Clearing the stub's root leaves an adapter that does drive a terminal but has no folder in
    // which an extra shell could start.
    addOwn(rootless)->root = std::nullopt;
    runWithin(service->openWorkerTerminal(rootless, u"t"_s, std::nullopt));
    EXPECT_EQ(service->containerSessions(rootless), std::nullopt);

    const WorkerID plain = WorkerID::random();
    attached.insert(plain, std::make_shared<StubAgent>(u"Plain"_s));
    runWithin(service->openWorkerTerminal(plain, u"t"_s, std::nullopt));
    EXPECT_EQ(service->containerSessions(plain), std::nullopt);

    const WorkerID boxed = WorkerID::random();
    addOwn(boxed);
    // The preview centre's entry is what puts the worker in a box. No engine is set in this test;
    // the test of the container engine sets one, and there a boxed worker does get its terminals.
    preview->containers.insert(boxed, u"box-1"_s);
    runWithin(service->openWorkerTerminal(boxed, u"t"_s, std::nullopt));
    EXPECT_EQ(service->containerSessions(boxed), std::nullopt);

    shell = u"/bin/true"_s;
    const WorkerID worker = WorkerID::random();
    addOwn(worker);
    runWithin(service->openWorkerTerminal(worker, u"t"_s, std::nullopt));
    // Kept to compare by pointer: after the second request the same driver must still be in place,
    // even though that request carried a different command.
    const auto first = service->terminalDriver(worker, u"t"_s);
    ASSERT_NE(first, nullptr);
    runWithin(service->openWorkerTerminal(worker, u"t"_s, u"claude"_s));
    EXPECT_EQ(service->terminalDriver(worker, u"t"_s), first);
    // Two entries: the seeded main and the one "t". The repeated request added none.
    EXPECT_EQ(service->containerSessions(worker)->size(), 2);
    // Only a terminal-session server has panes to adopt.
    EXPECT_FALSE(service->addTerminalSurface(worker, u"pane"_s, {u"/bin/true"_s, {}, {}, {}}, u"Shell"_s, false,
                                             folder.path(), std::nullopt, u"%3"_s));
    // The fixture's panes are unset, so the pane id given above can't be adopted. The refusal
    // returns false and records no driver under the name.
    EXPECT_EQ(service->terminalDriver(worker, u"pane"_s), nullptr);
}

TEST_F(TerminalServiceTest, anExtraShellRunsInTheWorkersFolderAndClosesWithItsEntry)
{
    const WorkerID worker = WorkerID::random();
    addOwn(worker);
    runWithin(service->openWorkerTerminal(worker, u"extra"_s, std::nullopt));
    const auto driver = service->terminalDriver(worker, u"extra"_s);
    ASSERT_NE(driver, nullptr);
    // The main entry comes first because opening the first extra terminal seeds it before adding
    // its own.
    EXPECT_EQ(service->containerSessions(worker),
              (QList<TerminalSession>{{u"main"_s, u"Terminal"_s, false}, {u"extra"_s, u"Shell"_s, false}}));
    // The announcement to the devices may come after the opening has returned, so it is waited for
    // rather than checked at once.
    ASSERT_TRUE(waitUntil([&] { return !broadcaster->terminalSessions.isEmpty(); }));

    // A process whose working folder is the test's folder proves where the shell was started, and
    // that it runs before anything is typed.
    ASSERT_TRUE(waitUntil([&] { return processesIn(folder.path()) > 0; }));
    // The two quotes tell output from echo. The terminal echoes the typed text with h""i in it, so
    // "hi" followed by a line end can come only from the shell running the command. The carriage
    // return stands for the Enter key.
    driver->writeInput("pwd; echo h\"\"i\r"_ba);
    const QByteArray wanted = QFileInfo(folder.path()).canonicalFilePath().toUtf8();
    ASSERT_TRUE(waitUntil([&] {
        const QByteArray all = broadcaster->sessionOutput(u"extra"_s);
        return all.contains(wanted) && all.contains("hi\r\n");
    }));
    // Each chunk went to the devices, the window and the sniffer, in one order, and an extra
    // terminal renews no lease.
    QList<quint64> sent;
    for (const TerminalChunk& chunk : broadcaster->outputs)
        sent.append(chunk.seq);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    // The receivers can be served at different moments, so the window's copy is given time to
    // catch up before the numbers are compared.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == broadcaster->outputs.size(); }));
    EXPECT_EQ(preview->sniffed.size(), seen.size());
    EXPECT_TRUE(leases.isEmpty());

    // Emptied so that the single announcement expected below is the one caused by closing.
    broadcaster->terminalSessions.clear();
    runWithin(service->closeWorkerTerminal(worker, u"extra"_s), std::chrono::seconds(15));
    EXPECT_EQ(service->terminalDriver(worker, u"extra"_s), nullptr);
    ASSERT_EQ(broadcaster->terminalSessions.size(), 1);
    EXPECT_EQ(broadcaster->terminalSessions[0].second, (QList<TerminalSession>{{u"main"_s, u"Terminal"_s, false}}));
    // No process is left in the worker's folder (the worker's own terminal is a fake).
    EXPECT_TRUE(waitUntil([&] { return processesIn(folder.path()) == 0; }));
}

TEST_F(TerminalServiceTest, closingFollowsTheRulesOfMainRepeatsAndWholeWorkers)
{
    shell = u"/bin/true"_s;
    const WorkerID worker = WorkerID::random();
    addOwn(worker);
    runWithin(service->openWorkerTerminal(worker, u"a"_s, std::nullopt));
    runWithin(service->openWorkerTerminal(worker, u"b"_s, std::nullopt));
    // Both openings must have been announced before the table starts, or a late announcement would
    // be counted in its first row.
    ASSERT_TRUE(waitUntil([&] { return broadcaster->terminalSessions.size() == 2; }));

    // "sends" is the number of lists announced by the close, "left" the number of entries
    // afterwards, main included.
    struct Row {
        const char* name;
        QString terminal;
        qsizetype sends;
        qsizetype left;
    };
    // The rows build on each other and must stay in this order. There are three entries at first:
    // main, a and b. Closing main keeps all three and announces the list again; closing a leaves
    // two; closing a again or an unknown name changes and announces nothing.
    const QList<Row> rows{
        {"main republishes only", u"main"_s, 1, 3},
        {"an extra one", u"a"_s, 1, 2},
        {"the same again sends nothing", u"a"_s, 0, 2},
        {"an unknown name", u"zzz"_s, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared in each row, since the count is per close and not a running total.
        broadcaster->terminalSessions.clear();
        runWithin(service->closeWorkerTerminal(worker, row.terminal), std::chrono::seconds(15));
        EXPECT_EQ(broadcaster->terminalSessions.size(), row.sends);
        EXPECT_EQ(service->containerSessions(worker)->size(), row.left);
    }
    // The lookup: an extra terminal by its name, "main" the worker's own, nothing else.
    EXPECT_NE(service->terminalDriver(worker, u"b"_s), nullptr);
    // The adapter is held under its own interface, so it is cast to the driver's before the
    // comparison: the lookup must return that very object.
    EXPECT_EQ(service->terminalDriver(worker, u"main"_s),
              std::dynamic_pointer_cast<terminal::TerminalDriver>(attached.value(worker)));
    EXPECT_EQ(service->terminalDriver(WorkerID::random(), u"main"_s), nullptr);

    broadcaster->terminalSessions.clear();
    // Closing the whole worker removes the list itself, main included, and unlike the closing of a
    // single terminal it announces nothing.
    runWithin(service->closeContainerTerminals(worker), std::chrono::seconds(15));
    EXPECT_EQ(service->containerSessions(worker), std::nullopt);
    EXPECT_EQ(service->terminalDriver(worker, u"b"_s), nullptr);
    EXPECT_TRUE(broadcaster->terminalSessions.isEmpty());
}

TEST_F(TerminalServiceTest, tenThousandChunksReachEveryReceiverInOrder)
{
    const WorkerID worker = WorkerID::random();
    const auto own = addOwn(worker);
    // The handler is called directly in place of a terminal, so no shell is needed. The route
    // decides about leases: chunks by ownPTY renew the worker's lease, those by extra do not.
    const auto handler = service->outputHandler(TerminalService::Route::ownPTY, own);
    // The loop gives no turn to the event loop, so chunks pile up faster than they can be sent. As
    // every seventh send yields, a chunk that overtook a waiting one would show up as a wrong
    // number below.
    for (quint64 seq = 1; seq <= 10'000; ++seq)
        handler(TerminalChunk{worker, u"main"_s, QByteArray::number(seq), seq});
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 10'000; }, 30'000));
    // The sizes are asserted, not just expected, because the loop below indexes all three lists up
    // to 10,000.
    ASSERT_EQ(broadcaster->outputs.size(), 10'000);
    ASSERT_EQ(preview->sniffed.size(), 10'000);
    for (qsizetype index = 0; index < 10'000; ++index) {
        // Numbers start at 1 and indices at 0, so index 41 must hold chunk 42. The sniffer's
        // record holds only bytes, which is why each chunk's payload is its own number as text.
        ASSERT_EQ(broadcaster->outputs[index].seq, quint64(index + 1));
        ASSERT_EQ(seen[index].seq, quint64(index + 1));
        ASSERT_EQ(preview->sniffed[index], QByteArray::number(index + 1));
    }
    // A worker's own terminal renews its lease with every chunk.
    EXPECT_EQ(leases.size(), 10'000);
}

TEST_F(TerminalServiceTest, aStalledPhonePausesTheTerminalAndLosesNothing)
{
    // Holding the first send for a second makes the rest wait in the service's queue, as with a
    // device that has stopped reading.
    broadcaster->stallFirstOutput = std::chrono::milliseconds(1000);
    const WorkerID worker = WorkerID::random();
    const auto own = addOwn(worker);
    const auto handler = service->outputHandler(TerminalService::Route::extra, own);
    // One block is 65,536 bytes, and 160 of them make 10,485,760 bytes, enough to pass the amount
    // at which the service pauses the terminal.
    const QByteArray block(64 * 1024, 'x');
    const int blocks = 160; // 10 MiB
    for (int index = 1; index <= blocks; ++index)
        handler(TerminalChunk{worker, u"main"_s, block, quint64(index)});
    // Checked before the event loop gets a turn, while the backlog still stands. There is one
    // pause for the whole backlog, not one for each chunk above the limit, and no resume yet.
    EXPECT_EQ(own->pauses, 1);
    EXPECT_EQ(own->resumes, 0);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == blocks; }, 60000));
    // A single resume matches the single pause: draining must not switch the terminal on and off
    // repeatedly.
    EXPECT_EQ(own->resumes, 1);
    EXPECT_EQ(broadcaster->outputs.size(), blocks);
    // Every byte added to the count on arrival must be taken off after delivery. A remainder here
    // would bring later pauses forward.
    EXPECT_EQ(service->queuedBytes(worker, u"main"_s), 0);
}

// The fake terminal-session server with real panes and its terminal program, in a home of
// the test's own.
struct PaneServer {
    // The order of these members matters, as they are initialised from top to bottom: the socket
    // path needs the folder, and installing the program needs both the server and the folder.
    QTemporaryDir home;
    corrandel::tests::FakeCorrandelServer server{home.filePath(u"s/corrandel.sock"_s)};
    QString program = server.installTerminalProgram(home.path());

    PaneServer() { server.setRealPanes(true); }
    [[nodiscard]] CorrandelPanes panes() const { return {server.path(), program}; }
    [[nodiscard]] int requestsOf(const QByteArray& method) const
    {
        // The closing quote is part of the text searched for, so "pane.close" doesn't also match a
        // longer method name that starts the same way.
        const QByteArray wanted = QByteArray(R"("method":")") + method + '"';
        int count = 0;
        for (const QByteArray& line : server.requests())
            count += line.contains(wanted) ? 1 : 0;
        return count;
    }
};

TEST_F(TerminalServiceTest, withPanesAtHandAnExtraShellIsAPaneOfTheServer)
{
    PaneServer fake;
    // Set before the opening, because the service asks for the panes when it chooses where a
    // terminal is to run.
    panes = fake.panes();
    shell = u"/bin/sh"_s;
    const WorkerID worker = WorkerID::random();
    addOwn(worker);
    runWithin(service->openWorkerTerminal(worker, u"extra"_s, std::nullopt));
    // The cast is the proof of the place: a pseudo-terminal of this computer would give null here.
    const auto pane =
        std::dynamic_pointer_cast<terminal::CorrandelWorkerHandle>(service->terminalDriver(worker, u"extra"_s));
    ASSERT_NE(pane, nullptr);
    // Without a command the shell starts as an interactive login shell, and the marker by which
    // its process is recognised is the last part of the shell's path: "/bin/sh" gives "sh".
    EXPECT_EQ(pane->launch().args, QStringList{u"-il"_s});
    EXPECT_EQ(pane->launch().processMarker, u"sh"_s);
    EXPECT_EQ(pane->launch().environment.value(u"TERM"_s), u"xterm-256color"_s);
    EXPECT_EQ(pane->rootDirectory(), folder.path());
    EXPECT_EQ(service->containerSessions(worker),
              (QList<TerminalSession>{{u"main"_s, u"Terminal"_s, false}, {u"extra"_s, u"Shell"_s, false}}));

    // Typing waits for the attachment, so that the input has a live connection to the pane.
    ASSERT_TRUE(waitUntil([&] { return fake.server.attachedTerminals() == 1; }));
    pane->writeInput("pwd; echo h\"\"i\r"_ba);
    const QByteArray wanted = QFileInfo(folder.path()).canonicalFilePath().toUtf8();
    ASSERT_TRUE(waitUntil([&] {
        const QByteArray all = broadcaster->sessionOutput(u"extra"_s);
        return all.contains(wanted) && all.contains("hi\r\n");
    })) << broadcaster->sessionOutput(u"extra"_s).toStdString();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == broadcaster->outputs.size(); }));
    EXPECT_TRUE(leases.isEmpty());

    // Closing it closes its pane on the server and its attachment.
    broadcaster->terminalSessions.clear();
    runWithin(service->closeWorkerTerminal(worker, u"extra"_s), std::chrono::seconds(15));
    EXPECT_EQ(fake.requestsOf("pane.close"), 1);
    // The detachment reaches the server on its own connection, so it is waited for, while the
    // close request is already recorded when the closing returns.
    EXPECT_TRUE(waitUntil([&] { return fake.server.attachedTerminals() == 0; }));
    ASSERT_EQ(broadcaster->terminalSessions.size(), 1);
    EXPECT_EQ(broadcaster->terminalSessions[0].second, (QList<TerminalSession>{{u"main"_s, u"Terminal"_s, false}}));
}

TEST_F(TerminalServiceTest, anAdoptedPaneTakesItsListedNameOnceAndIsFoundBeforeTheOwnTerminal)
{
    PaneServer fake;
    panes = fake.panes();
    ASSERT_TRUE(fake.server.addRealPane(
        QJsonObject{{u"pane_id"_s, u"a1"_s}, {u"workspace_id"_s, u"w0"_s}, {u"tab_id"_s, u"t0"_s}},
        {u"/bin/sh"_s, u"-c"_s, u"echo already there; exec sh"_s}, {}, folder.path()));
    const corrandel::CorrandelClient client(fake.server.path(), 10);
    // The text must be on the pane's screen before the adoption. When it shows up in the session's
    // output later, it proves that an adopted pane also delivers what it showed earlier.
    ASSERT_TRUE(waitUntil([&] { return runWithin(client.read(u"a1"_s)).text.contains(u"already there"_s); }));
    const WorkerID worker = WorkerID::random();
    addOwn(worker);
    service->seedMainTerminalSession(worker);
    // The seeding may have announced a list; clearing leaves the adoption's announcement to be
    // counted alone.
    broadcaster->terminalSessions.clear();

    // The launch describes the process for the handle. The pane id passed with it makes this an
    // adoption of a running pane and not a start.
    const terminal::PTYWorkerHandle::Launch launch{u"/bin/sh"_s, {}, std::nullopt, folder.path()};
    ASSERT_TRUE(service->addTerminalSurface(worker, u"main"_s, launch, u"Terminal"_s, false, folder.path(),
                                            std::nullopt, u"a1"_s));
    const auto adopted = service->terminalDriver(worker, u"main"_s);
    // The worker's own stub is also reachable as "main", so getting a pane's handle here shows
    // that added terminals are looked up first.
    ASSERT_NE(std::dynamic_pointer_cast<terminal::CorrandelWorkerHandle>(adopted), nullptr);
    ASSERT_TRUE(waitUntil([&] { return broadcaster->sessionOutput(u"main"_s).contains("already there"); }));
    // Listed already: no second entry, and the list is announced all the same.
    EXPECT_EQ(service->containerSessions(worker), (QList<TerminalSession>{{u"main"_s, u"Terminal"_s, false}}));
    ASSERT_TRUE(waitUntil([&] { return broadcaster->terminalSessions.size() == 1; }));

    // The same name again: nothing, and the first pane stays attached.
    ASSERT_TRUE(waitUntil([&] { return fake.server.attachedTerminals() == 1; }));
    EXPECT_FALSE(service->addTerminalSurface(worker, u"main"_s, launch, u"Terminal"_s, false, folder.path(),
                                             std::nullopt, u"a1"_s));
    EXPECT_EQ(service->terminalDriver(worker, u"main"_s), adopted);
    // Still one attachment: the refused repeat neither opened a second nor replaced the first.
    EXPECT_EQ(fake.server.attachedTerminals(), 1);

    runWithin(service->closeContainerTerminals(worker), std::chrono::seconds(15));
    // An adopted pane is closed on the server with its worker, in the same way as one the service
    // opened itself.
    EXPECT_EQ(fake.requestsOf("pane.close"), 1);
    EXPECT_TRUE(waitUntil([&] { return fake.server.attachedTerminals() == 0; }));
}

TEST_F(TerminalServiceTest, anExtraTerminalOfABoxRunsThroughTheContainerEngine)
{
    // An engine program that prints each of its arguments in angle brackets and waits.
    QTemporaryDir bin;
    const QString program = bin.filePath(u"engine"_s);
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The shell's printf repeats its format for each argument, and the quoted "$@" keeps spaces
    // inside an argument. A command split on its way would therefore show as several bracketed
    // parts.
    script.write("#!/bin/sh\nprintf '<%s>' \"$@\"; echo; read x\n");
    // Closing does more than flush: Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    engine = program;

    struct Row {
        const char* name;
        std::optional<QString> command;
        QByteArray arguments;
        TerminalSession session;
    };
    // A command goes to bash as one string after -lc, with exec so that it takes the shell's place
    // and its quotes are read inside the box. An empty command starts the same login shell as
    // none, but its entry is an agent's, titled "Agent".
    const QList<Row> rows{
        {"an agent, its command one argument", u"claude --resume 'a b'"_s,
         "<exec><-i><-t><box-1><bash><-lc><exec claude --resume 'a b'>",
         {u"t0"_s, u"Claude --resume 'a b'"_s, true}},
        {"a plain shell", std::nullopt, "<exec><-i><-t><box-1><bash><-l>", {u"t1"_s, u"Shell"_s, false}},
        {"an empty command", QString(), "<exec><-i><-t><box-1><bash><-l>", {u"t2"_s, u"Agent"_s, true}},
    };
    // A worker in a box: its adapter is no terminal of this computer.
    const WorkerID worker = WorkerID::random();
    // This adapter drives no terminal, and without a box the opening would be refused. Here the
    // container entry and the engine carry it.
    attached.insert(worker, std::make_shared<StubAgent>(u"Plain"_s));
    workers.append(workerNamed(worker, u"boxed"_s));
    preview->containers.insert(worker, u"box-1"_s);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runWithin(service->openWorkerTerminal(worker, row.session.id, row.command));
        ASSERT_NE(service->terminalDriver(worker, row.session.id), nullptr);
        // The terminal works inside the box, so it reports no folder of this computer.
        EXPECT_EQ(service->terminalDriver(worker, row.session.id)->rootDirectory(), std::nullopt);
        EXPECT_EQ(service->containerSessions(worker)->last(), row.session);
        EXPECT_TRUE(waitUntil([&] { return broadcaster->sessionOutput(row.session.id).contains(row.arguments); }))
            << broadcaster->sessionOutput(row.session.id).toStdString();
    }
}

TEST(ExtraTerminalsTest, aPanesEnvironmentAndTheMarkerOfItsProcess)
{
    struct EnvironmentRow {
        const char* name;
        std::optional<QStringList> entries;
        QMap<QString, QString> environment;
    };
    // Entries are split at the first equals sign, so "X=a=b" gives X the value "a=b". From "A=1",
    // "A=2" and "B" remains A with "2"; TERM is added where the entries don't set it.
    const QList<EnvironmentRow> environments{
        {"the later entry wins, one without = is dropped", QStringList{u"A=1"_s, u"A=2"_s, u"B"_s},
         {{u"A"_s, u"2"_s}, {u"TERM"_s, u"xterm-256color"_s}}},
        {"a given TERM stays, a value keeps its =", QStringList{u"TERM=dumb"_s, u"X=a=b"_s},
         {{u"TERM"_s, u"dumb"_s}, {u"X"_s, u"a=b"_s}}},
        {"none", std::nullopt, {{u"TERM"_s, u"xterm-256color"_s}}},
    };
    for (const EnvironmentRow& row : environments) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(extraterminals::paneEnvironment(row.entries), row.environment);
    }
    struct MarkerRow {
        std::optional<QString> command;
        QString shell;
        QString marker;
    };
    // The marker is the first word of the command after leading spaces: " claude  --resume x"
    // gives "claude". A command of spaces alone counts as none, and the last part of the shell's
    // path is taken instead.
    const QList<MarkerRow> markers{
        {u" claude  --resume x"_s, u"/bin/zsh"_s, u"claude"_s},
        {std::nullopt, u"/usr/local/bin/fish"_s, u"fish"_s},
        {u"   "_s, u"/bin/bash"_s, u"bash"_s},
    };
    for (const MarkerRow& row : markers) {
        SCOPED_TRACE(row.marker.toStdString());
        EXPECT_EQ(extraterminals::processMarker(row.command, row.shell), row.marker);
    }
}

TEST(ExtraTerminalsTest, panesOpenOnlyWhenSwitchedOnInstalledAndRunning)
{
    // This computer's home and configuration folders, the test's own for its run.
    QTemporaryDir home;
    // Both variables belong to the whole process, so they are kept here and put back at the end
    // for the tests that follow.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    const QString socket = corrandel::CorrandelSocket::socketPath(extraterminals::kCorrandelSession);
    // A guard for the user's real session: the fake server below listens at this path, so the test
    // stops unless it lies in the temporary home.
    ASSERT_TRUE(socket.startsWith(home.path()));

    EXPECT_EQ(extraterminals::localCorrandelPanes(true), std::nullopt) << "nothing installed";
    // Held in an optional so that the server can be started and taken away again in the middle of
    // the test.
    std::optional<corrandel::tests::FakeCorrandelServer> server;
    server.emplace(socket);
    EXPECT_EQ(extraterminals::localCorrandelPanes(true), std::nullopt) << "a server, no program";
    const QString program = server->installTerminalProgram(home.path());
    // The conditions are added one at a time: first nothing, then a running server, then its
    // program. Only with all of them and the switch on are panes offered.
    const std::optional<CorrandelPanes> panes = extraterminals::localCorrandelPanes(true);
    ASSERT_TRUE(panes.has_value());
    EXPECT_EQ(panes->socketPath, socket);
    EXPECT_EQ(panes->program, program);
    EXPECT_EQ(extraterminals::localCorrandelPanes(false), std::nullopt) << "switched off";
    server.reset();
    EXPECT_EQ(extraterminals::localCorrandelPanes(true), std::nullopt) << "the server gone";

    // A null array means that the variable wasn't set at all. It is then removed again, since an
    // empty value isn't the same as none.
    qputenv("HOME", savedHome);
    if (savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfig);
}

TEST(TerminalMetadataTest, theMetadataOfAPseudoTerminalWorker)
{
    struct Row {
        const char* name;
        TerminalHost host;
        std::optional<QString> container;
        QString command;
        std::optional<WorkSessionID> session;
        StringMap metadata;
    };
    const WorkSessionID session = WorkSessionID::random();
    // The agent is the first word of the command. Spaces alone give the key with an empty value,
    // while an empty command leaves the key out; the seeded main entry reads these as "Agent" and
    // "Terminal". The session id is written in upper case.
    const QList<Row> rows{
        {"claude with options", TerminalHost::folder(u"/w"_s), std::nullopt, u"claude --resume x"_s, std::nullopt,
         StringMap{{u"terminal"_s, u"pty"_s}, {u"host"_s, u"mac"_s}, {u"terminalAgent"_s, u"claude"_s}}},
        {"only spaces", TerminalHost::folder(u"/w"_s), std::nullopt, u"   "_s, std::nullopt,
         StringMap{{u"terminal"_s, u"pty"_s}, {u"host"_s, u"mac"_s}, {u"terminalAgent"_s, QString()}}},
        {"empty command, a box and a session", TerminalHost::container(u"img"_s), u"box"_s, QString(), session,
         StringMap{{u"terminal"_s, u"pty"_s},
                   {u"host"_s, u"container"_s},
                   {u"containerName"_s, u"box"_s},
                   {u"sessionID"_s, session.description().toUpper()}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TerminalMetadata::terminalWorkerMetadata(row.host, row.container, row.command, row.session),
                  row.metadata);
    }
    EXPECT_EQ(TerminalMetadata::supervisedTerminalProviders(),
              (QSet<AgentProvider>{AgentProvider::claudeCode, AgentProvider::codexCLI}));
}

TEST(TerminalMetadataTest, theInboxRootIsPrivateAndNeverALink)
{
    QTemporaryDir scratch;
    const QString data = scratch.filePath(u"data"_s);
    // A given data folder holds the inbox directly; an empty one falls back to the temporary
    // folder, with a "Quillmar" level between.
    EXPECT_EQ(TerminalMetadata::inboxRootFor(data, u"/tmp"_s), data + u"/terminal-inbox");
    EXPECT_EQ(TerminalMetadata::inboxRootFor(QString(), u"/tmp"_s), u"/tmp/Quillmar/terminal-inbox"_s);

    const QString root = TerminalMetadata::inboxRootFor(data, u"/tmp"_s);
    // Neither the data folder nor the inbox exists yet, so preparing has to create both levels
    // before it returns the path.
    ASSERT_EQ(TerminalMetadata::preparedInboxRoot(root), root);
    struct stat status {};
    // lstat looks at the entry itself without following a link, so the mode checked is that of the
    // folder just made.
    ASSERT_EQ(::lstat(QFile::encodeName(root).constData(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too, with access for the owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0700);

    const QString elsewhere = scratch.filePath(u"elsewhere"_s);
    // The link's target is a real folder, so the refusal below is due to the link and not to a
    // dangling path.
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString linked = scratch.filePath(u"linked"_s);
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    EXPECT_EQ(TerminalMetadata::preparedInboxRoot(linked), std::nullopt);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
