// The runtime's terminal signals over a manual clock and fakes of what they read: the per-pane
// gate with its log line and the kept progress, the worker an endpoint request speaks for,
// the taps fed with real escape sequences, what a pane is given (signal variables, search
// path, zsh integration) and the installs into folders only this user can write.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Terminals/PrivateInstall.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

#include "adapters/Terminal/ShellIntegration.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/FakeBroadcaster.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::tests::LogCapture;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using State = TerminalSignal::ProgressState;

// The log category LogCapture listens on in these tests. A captured line reads as the level, a
// space and the message, as in "info notification dropped ...", so expected lines must carry the
// level too.
constexpr const char* kCategory = "com.quillmar.companion.terminal-signal-ingress";

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// permission, set-id and sticky bits and drops the file type. A path that cannot be read gives 0,
// which fails a comparison with 0700 or 0755.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A file that cannot be opened gives a null string, which compares equal to an empty one. Compare
// the result with non-empty text, or a missing file would look like an empty file.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// WriteOnly truncates, so existing content is replaced. The result is true only when the whole
// array was accepted, and the data reaches the disk when the local QFile closes on return.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Shared set-up: the object under test reads its surroundings through callbacks into this
// fixture's members. A test changes a member and the next call sees it, with no rebuild.
class TerminalSignalsTest : public ::testing::Test {
protected:
    // The source files must exist before a test triggers an install: "programs" and "scripts" are
    // what the installs copy from, "support" is the root they write under. The terminals map, the
    // endpoint and the notify folder start out empty.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(u"programs"_s);
        QDir(home.path()).mkpath(u"scripts"_s);
        QDir(home.path()).mkpath(u"support"_s);
        ASSERT_TRUE(writeFile(home.filePath(u"programs/quillmar-notify"_s), "#!/bin/sh\nexit 0\n"));
        ASSERT_TRUE(writeFile(home.filePath(u"scripts/quillmar.zsh"_s), "# marks\n"));
        ASSERT_TRUE(writeFile(home.filePath(u"scripts/quillmar.bash"_s), "# bash marks\n"));
        defaults = std::make_unique<UserDefaults>(home.filePath(u"defaults.ini"_s));
        make();
    }

    // The callbacks capture the fixture and read its members when called, not when built. That
    // lets a test set endpoint, notifyFolder or processEnvironment after SetUp has already run
    // this.
    void make()
    {
        signals_ = std::make_shared<TerminalSignals>(TerminalSignals::Deps{
            .clock = clock,
            .defaults = *defaults,
            .broadcaster = recorder,
            .lastProgress = [this] { return progress; },
            .setLastProgress = [this](TerminalSignals::Progress kept) { progress = std::move(kept); },
            .hasTerminal = [this](const WorkerID& worker, const QString& name) {
                // QHash::value gives an empty set for an unknown worker and does not insert one,
                // so asking about a stranger leaves the map as it was.
                return terminals.value(worker).contains(name);
            },
            .extraTerminalOwners = [this](const QString& name) {
                // "main" is left out, so a request that names only the terminal "main" finds no
                // owner here, even when a single worker has it. More than one entry in the list
                // means the name is ambiguous.
                QList<WorkerID> owners;
                for (auto worker = terminals.cbegin(); worker != terminals.cend(); ++worker)
                    if (worker->contains(name) && name != u"main")
                        owners.append(worker.key());
                return owners;
            },
            .endpoint = [this] { return endpoint; },
            .notifyFolder = [this] { return notifyFolder; },
            .applicationSupport = home.filePath(u"support"_s),
            .programFolder = [this] { return home.filePath(u"programs"_s); },
            .scriptFolder = home.filePath(u"scripts"_s),
            .processEnvironment = [this] { return processEnvironment; },
        });
    }

    // Runs the task to its end, so a test can check the recorder on the next line. The signal's
    // own time is always 0 here; the five-second window still opens as the manual clock moves, so
    // the gate does not measure by that field.
    void handle(const WorkerID& worker, const QString& pane, TerminalSignal::Kind kind)
    {
        runWithin(signals_->handleTerminalSignal(TerminalSignal{worker, pane, std::move(kind), 0}));
    }

    [[nodiscard]] QString support(const QString& relative) const { return home.filePath(u"support/"_s + relative); }

    QTemporaryDir home;
    ManualClock clock{Date::fromUnixSeconds(1'800'000'000)};
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeBroadcaster> recorder = std::make_shared<FakeBroadcaster>();
    // The kept progress, by worker and then by pane. The fixture owns it: the callbacks hand out
    // the whole map and take a whole map back.
    TerminalSignals::Progress progress;
    QHash<WorkerID, QSet<QString>> terminals;
    std::optional<TerminalSignals::Endpoint> endpoint;
    std::optional<QString> notifyFolder;
    // Stands in for the process's own environment, so results do not depend on the machine running
    // the tests.
    TerminalSignals::EnvironmentMap processEnvironment{{u"HOME"_s, u"/home/user"_s}, {u"PATH"_s, u"/opt/bin:/usr/bin"_s}};
    // Declared after the members its callbacks read, so it is destroyed before them.
    std::shared_ptr<TerminalSignals> signals_;
    const WorkerID worker = WorkerID::fromString(u"11111111-2222-4333-8444-555555555555"_s).value();
    const WorkerID other = WorkerID::fromString(u"66666666-7777-4888-8999-aaaaaaaaaaaa"_s).value();
};

// A notification with an empty body; the title alone tells the sent ones apart.
TerminalSignal::Kind note(const QString& title)
{
    return TerminalSignal::Notification{title, QString()};
}

// ---------------------------------------------------------------------------------------
// The gate

TEST_F(TerminalSignalsTest, aPaneSendsOneNotificationEveryFiveSecondsAndLogsTheDropped)
{
    // Trace: 0 s passes, 2 s is dropped, 6 s passes, 9 s and 10 s are dropped, being 3 s and 4 s
    // after the last one sent. A window restarted by drops would refuse 6 s, only 4 s after the
    // drop at 2 s; fixed five-second slots would let 10 s through.
    LogCapture log(kCategory);
    handle(worker, u"main"_s, note(u"at 0"_s));
    clock.advanceSeconds(2);
    handle(worker, u"main"_s, note(u"at 2"_s));
    clock.advanceSeconds(4);
    handle(worker, u"main"_s, note(u"at 6"_s));
    clock.advanceSeconds(3);
    handle(worker, u"main"_s, note(u"at 9"_s));
    clock.advanceSeconds(1);
    handle(worker, u"main"_s, note(u"at 10"_s));

    QStringList titles;
    for (const TerminalSignal& sent : recorder->terminalSignals)
        titles.append(std::get<TerminalSignal::Notification>(sent.kind).title);
    EXPECT_EQ(titles, (QStringList{u"at 0"_s, u"at 6"_s}));
    EXPECT_EQ(log.lines, (QStringList{u"info notification dropped by the 5s limit on main; 1 dropped so far"_s,
                                      u"info notification dropped by the 5s limit on main; 2 dropped so far"_s,
                                      u"info notification dropped by the 5s limit on main; 3 dropped so far"_s}));
    // The window counts from the last one that passed (6 s): at 10 s it is still shut.
    EXPECT_EQ(signals_->gate(worker, u"main"_s)->droppedNotifications, 3);
}

// The window is keyed by worker and pane together. With the clock standing still, three different
// pairs each get their first notification through, and only the repeat of the last pair is
// dropped.
TEST_F(TerminalSignalsTest, panesAndWorkersKeepTheirOwnWindows)
{
    handle(worker, u"main"_s, note(u"a"_s));
    handle(worker, u"Shell"_s, note(u"b"_s));
    handle(other, u"Shell"_s, note(u"c"_s));
    handle(other, u"Shell"_s, note(u"d"_s));
    // An ASSERT, because the next lines index the third element.
    ASSERT_EQ(recorder->terminalSignals.size(), 3);
    EXPECT_EQ(recorder->terminalSignals[2].workerID, other);
    EXPECT_EQ(recorder->terminalSignals[2].sessionID, u"Shell"_s);
}

TEST_F(TerminalSignalsTest, theDroppedLineShowsAPhoneChosenNameOnlyAsLoggable)
{
    // The first notification passes without a line and the second is dropped with one. Written
    // raw, the newline in the pane's name would split the entry in two and the escape would
    // recolour the terminal showing the log.
    LogCapture log(kCategory);
    const QString pane = u"tab\n\u001b[31mforged line"_s;
    handle(worker, pane, note(u"a"_s));
    handle(worker, pane, note(u"b"_s));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_FALSE(log.lines[0].contains(u'\n'));
    EXPECT_FALSE(log.lines[0].contains(QChar(0x1b)));
    EXPECT_TRUE(log.lines[0].contains(text::loggable(pane)));
}

TEST_F(TerminalSignalsTest, progressPassesWhenItChangesAndIsKeptUntilCleared)
{
    LogCapture log(kCategory);
    // Sends one progress report for the same pane; a report counts as a repeat when both state and
    // percentage match the last one.
    const auto step = [&](State state, std::optional<quint8> percent) {
        handle(worker, u"main"_s, TerminalSignal::Progress{state, percent});
    };
    // 40 passes, the second 40 is dropped and 41 passes, all at the same instant. Progress is
    // therefore held back only by equality, not by the five-second window that notifications have.
    step(State::normal, 40);
    step(State::normal, 40);
    step(State::normal, 41);
    ASSERT_EQ(recorder->terminalSignals.size(), 2);
    ASSERT_TRUE(progress.value(worker).contains(u"main"_s));
    EXPECT_EQ(std::get<TerminalSignal::Progress>(progress.value(worker).value(u"main"_s).kind).percent, 41);

    // A long pause does not make a repeat new.
    clock.advanceSeconds(3600);
    step(State::normal, 41);
    EXPECT_EQ(recorder->terminalSignals.size(), 2);

    // A clear differs from the 41 before it, so it is sent, and it also removes the pane's kept
    // entry. The second clear matches the first and is dropped, which shows that the gate
    // remembers the clear itself.
    step(State::clear, std::nullopt);
    EXPECT_EQ(recorder->terminalSignals.size(), 3);
    EXPECT_TRUE(progress.contains(worker)) << "the worker's map stays, empty";
    EXPECT_FALSE(progress.value(worker).contains(u"main"_s));
    step(State::clear, std::nullopt);
    EXPECT_EQ(recorder->terminalSignals.size(), 3);
    EXPECT_TRUE(log.lines.isEmpty()) << "repeats are dropped without a line";
}

// Only the last folder is compared, not the ones before it: of /a, /a, /b, /a the second is
// dropped and the fourth passes again, because /b came between.
TEST_F(TerminalSignalsTest, aFolderPassesWhenItDiffersFromTheLastOne)
{
    for (const QString& path : {u"/a"_s, u"/a"_s, u"/b"_s, u"/a"_s})
        handle(worker, u"main"_s, TerminalSignal::WorkingDirectory{path});
    QStringList sent;
    for (const TerminalSignal& signal : recorder->terminalSignals)
        sent.append(std::get<TerminalSignal::WorkingDirectory>(signal.kind).path);
    EXPECT_EQ(sent, (QStringList{u"/a"_s, u"/b"_s, u"/a"_s}));
    // An unsupported signal is never broadcast, so the count stays at the three folders.
    handle(worker, u"main"_s, TerminalSignal::Unsupported{u"beep"_s});
    EXPECT_EQ(recorder->terminalSignals.size(), 3);
}

// ---------------------------------------------------------------------------------------
// Resolving a request's worker

TEST_F(TerminalSignalsTest, resolvesTheWorkerOfARequest)
{
    // "build" has one owner and "shared" has two, which covers both the clear and the ambiguous
    // lookup by name alone.
    terminals[worker] = {u"main"_s, u"build"_s, u"shared"_s};
    terminals[other] = {u"shared"_s};
    struct Case {
        std::optional<WorkerID> named;
        QString terminal;
        std::optional<WorkerID> expected;
    };
    // A worker with no terminals at all. Naming it must give no result even though "build" has a
    // single owner: a wrong name does not fall back to the lookup by terminal.
    const WorkerID stranger = WorkerID::fromString(u"bbbbbbbb-cccc-4ddd-8eee-ffffffffffff"_s).value();
    const std::vector<Case> cases{
        {std::nullopt, u"build"_s, worker},   // one worker has it
        {std::nullopt, u"shared"_s, std::nullopt}, // two workers have it
        {other, u"shared"_s, other},          // named, it has one
        {other, u"build"_s, std::nullopt},    // another worker's terminal
        {worker, u"main"_s, worker},          // its own terminal drives a terminal
        {other, u"main"_s, std::nullopt},     // its adapter is no terminal
        {std::nullopt, u"main"_s, std::nullopt},
        {stranger, u"build"_s, std::nullopt},
        {std::nullopt, u"nothing"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signals_->resolveSignalWorker(c.named, c.terminal), c.expected) << c.terminal.toStdString();

    // Dropping the fixture's pointer must destroy the object. This fails if the object, or
    // something it stored while resolving, kept a strong reference to it.
    std::weak_ptr<TerminalSignals> weak = signals_;
    signals_.reset();
    EXPECT_TRUE(weak.expired());
}

// ---------------------------------------------------------------------------------------
// Taps

TEST_F(TerminalSignalsTest, aPanesOutputIsReadByItsOwnTapUntilItIsForgotten)
{
    // Two sequences in one stream: 9;4;1;40 is progress in the normal state at 40 percent, and
    // 777;notify;title;body is a notification, each ended by a BEL. The second is cut after "Bui",
    // so the tap must keep its parser state between chunks to yield the title "Build". Plain text
    // around them is ignored.
    signals_->feedSignalTap(TerminalChunk{worker, u"Shell"_s, "build\x1b]9;4;1;40\x07 ok\x1b]777;notify;Bui", 1});
    signals_->feedSignalTap(TerminalChunk{worker, u"Shell"_s, "ld;done\x07", 2});
    // The tap delivers its signals later, not within the feed call, so the test waits for both
    // before looking at them.
    ASSERT_TRUE(waitUntil([&] { return recorder->terminalSignals.size() == 2; }, 60000));
    EXPECT_EQ(recorder->terminalSignals[0].kind, (TerminalSignal::Kind{TerminalSignal::Progress{State::normal, 40}}));
    EXPECT_EQ(recorder->terminalSignals[1].kind, (TerminalSignal::Kind{TerminalSignal::Notification{u"Build"_s, u"done"_s}}));
    EXPECT_EQ(recorder->terminalSignals[1].workerID, worker);
    EXPECT_EQ(recorder->terminalSignals[1].sessionID, u"Shell"_s);
    // The tap's signals carry the clock's current time in milliseconds, unlike those sent through
    // handle(), which carry 0.
    EXPECT_EQ(recorder->terminalSignals[1].at, clock.now().unixMilliseconds());
    ASSERT_TRUE(progress.value(worker).contains(u"Shell"_s));

    // Forgetting one pane drops three things together: its tap, its gate and its kept progress. If
    // the gate survived, the same progress in a new pane of that name would be dropped as a
    // repeat.
    signals_->forgetTerminalSignalState(worker, u"Shell"_s);
    EXPECT_FALSE(signals_->hasTap(worker, u"Shell"_s));
    EXPECT_FALSE(signals_->gate(worker, u"Shell"_s));
    EXPECT_FALSE(progress.value(worker).contains(u"Shell"_s));

    // The same name again: a fresh tap, and a fresh gate that lets the same progress pass.
    signals_->feedSignalTap(TerminalChunk{worker, u"Shell"_s, "\x1b]9;4;1;40\x07", 3});
    EXPECT_TRUE(signals_->hasTap(worker, u"Shell"_s));
    ASSERT_TRUE(waitUntil([&] { return recorder->terminalSignals.size() == 3; }, 60000));
    EXPECT_EQ(signals_->gate(worker, u"Shell"_s)->droppedNotifications, 0);

    // Output without a signal still creates a tap. This one belongs to the other worker and shows
    // that forgetting with no pane name clears every pane of the given worker and nobody else's.
    // The worker's whole entry leaves the progress map then, where a clear leaves it empty.
    signals_->feedSignalTap(TerminalChunk{other, u"main"_s, "x", 1});
    signals_->forgetTerminalSignalState(worker, std::nullopt);
    EXPECT_FALSE(signals_->hasTap(worker, u"Shell"_s));
    EXPECT_FALSE(progress.contains(worker));
    EXPECT_TRUE(signals_->hasTap(other, u"main"_s));
}

TEST_F(TerminalSignalsTest, aTapOutlivingItsOwnerSendsNothing)
{
    // The owner is dropped right after the feed, before this thread has handled events, so the
    // signal may still be on its way when its receiver is gone.
    signals_->feedSignalTap(TerminalChunk{worker, u"main"_s, "\x1b]9;4;1;40\x07", 1});
    signals_.reset();
    // The tap's queued work finds nobody; nothing is sent and nothing crashes.
    QCoreApplication::processEvents();
    // Events are processed on both sides of a short sleep, so a delivery posted late from another
    // thread would still be caught.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->terminalSignals.isEmpty());
}

// A worker's own pseudo-terminal is read; its pane in the terminal-session server is not.
TEST_F(TerminalSignalsTest, theOwnersRoutesFeedTheTapOnlyForPseudoTerminals)
{
    // No worker has an adapter and the list of workers is empty: the routes below must feed the
    // tap from the chunk alone.
    const auto service = std::make_shared<TerminalService>(TerminalService::Deps{
        .clock = clock,
        .attached = [](const WorkerID&) { return std::shared_ptr<IAgentAdapter>(); },
        .workers = [] { return QList<Worker>{}; },
        .broadcaster = recorder,
        .preview = nullptr,
        .renewWorkspaceLease = {},
        .host = {},
        .shell = {},
        .places = {},
    });
    // The service reaches the taps through this object, so it must be set before the first chunk
    // is delivered.
    service->setSignals(signals_);
    const QByteArray progressAt40 = "\x1b]9;4;1;40\x07";
    // Three routes get the same sequence. The first must not even create a tap; the other two, for
    // the worker's own pseudo-terminal and for an extra terminal, must each give one signal.
    runWithin(service->deliverTerminalChunk(TerminalChunk{other, u"main"_s, progressAt40, 1}));
    EXPECT_FALSE(signals_->hasTap(other, u"main"_s));
    runWithin(service->deliverPTYTerminalChunk(TerminalChunk{worker, u"main"_s, progressAt40, 1}));
    runWithin(service->forwardTerminalOutput(TerminalChunk{worker, u"Shell"_s, progressAt40, 1}));
    ASSERT_TRUE(waitUntil([&] { return recorder->terminalSignals.size() == 2; }, 60000));
    EXPECT_EQ(recorder->terminalSignals[0].sessionID, u"main"_s);
    EXPECT_EQ(recorder->terminalSignals[1].sessionID, u"Shell"_s);
    // The wait ends as soon as two signals are there. Handling the remaining events gives a wrong
    // third one the chance to show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->terminalSignals.size(), 2);

    // Closing all of a worker's terminals at its tear-down forgets its own terminal's state too.
    ASSERT_TRUE(progress.value(worker).contains(u"main"_s));
    // Only the worker is named, yet the state of "main" must go as well as that of the extra
    // terminal "Shell".
    runWithin(service->closeContainerTerminals(worker));
    EXPECT_FALSE(signals_->hasTap(worker, u"main"_s));
    EXPECT_FALSE(signals_->gate(worker, u"main"_s));
    EXPECT_FALSE(progress.contains(worker));
}

// ---------------------------------------------------------------------------------------
// What a pane is given

TEST_F(TerminalSignalsTest, theSignalVariablesAndTheSearchPath)
{
    // The folder is put in front of PATH only when no entry already equals it, first or last. The
    // pane's own PATH wins over the process's: in the first two rows /opt/bin is ignored. With
    // neither, /usr/bin:/bin is the base.
    const QString folder = support(u"Quillmar/bin"_s);
    struct Case {
        const char* what;
        bool endpointUp;
        TerminalSignals::EnvironmentMap given;
        std::optional<QString> process;
        std::optional<QString> expectedPath;
    };
    // In the row with the folder already first, the empty entry in "::" must survive: a search
    // path that needs no change is left as it is, not split and joined again.
    const std::vector<Case> cases{
        {"endpoint down", false, {{u"PATH"_s, u"/usr/bin"_s}}, u"/opt/bin"_s, u"/usr/bin"_s},
        {"folder in front", true, {{u"PATH"_s, u"/usr/bin"_s}}, u"/opt/bin"_s, folder + u":/usr/bin"_s},
        {"folder already last", true, {{u"PATH"_s, u"/usr/bin:"_s + folder}}, std::nullopt, u"/usr/bin:"_s + folder},
        {"folder already first", true, {{u"PATH"_s, folder + u"::/bin"_s}}, std::nullopt, folder + u"::/bin"_s},
        {"PATH from this process", true, {}, u"/opt/bin"_s, folder + u":/opt/bin"_s},
        {"no PATH anywhere", true, {}, std::nullopt, folder + u":/usr/bin:/bin"_s},
    };
    for (const Case& c : cases) {
        endpoint = c.endpointUp ? std::optional(TerminalSignals::Endpoint{8776, u"secret"_s}) : std::nullopt;
        notifyFolder = folder;
        // Emptied for each row, so a PATH from the row before cannot leak into a row that expects
        // none.
        processEnvironment = {};
        if (c.process)
            processEnvironment.insert(u"PATH"_s, *c.process);
        TerminalSignals::EnvironmentMap map = c.given;
        signals_->addTerminalSignalEnvironment(map, worker, u"Shell 2"_s);
        EXPECT_EQ(map.value(u"PATH"_s, u"<none>"_s), c.expectedPath.value_or(u"<none>"_s)) << c.what;
        // The notify folder is set here too, so an endpoint that is down must by itself keep the
        // whole map unchanged, search path included.
        if (!c.endpointUp) {
            EXPECT_EQ(map, c.given) << c.what;
            continue;
        }
        EXPECT_EQ(map.value(u"QUILLMAR_NOTIFY_URL"_s), u"http://127.0.0.1:8776/terminal-signal"_s) << c.what;
        EXPECT_EQ(map.value(u"QUILLMAR_NOTIFY_TOKEN"_s), u"secret"_s);
        // The worker's ID is handed over in upper case, although the fixture parsed it from lower
        // case.
        EXPECT_EQ(map.value(u"QUILLMAR_WORKER_ID"_s), u"11111111-2222-4333-8444-555555555555"_s.toUpper());
        EXPECT_EQ(map.value(u"QUILLMAR_SESSION_ID"_s), u"Shell 2"_s);
    }

    // Without the client installed the variables come, the search path stays.
    notifyFolder.reset();
    TerminalSignals::EnvironmentMap map{{u"PATH"_s, u"/usr/bin"_s}};
    signals_->addTerminalSignalEnvironment(map, worker, u"main"_s);
    EXPECT_EQ(map.value(u"PATH"_s), u"/usr/bin"_s);
    EXPECT_TRUE(map.contains(u"QUILLMAR_NOTIFY_TOKEN"_s));
}

TEST_F(TerminalSignalsTest, aPaneListIsReadAsAMapAndWrittenBack)
{
    // An entry splits at its first equals sign, so B=x=y gives "x=y". An entry without one is
    // skipped, the later of two equal names wins, and an empty value keeps its name.
    EXPECT_EQ(TerminalSignals::environmentMap({u"A=1"_s, u"NOEQUALS"_s, u"B=x=y"_s, u"A=2"_s, u"EMPTY="_s}),
              (TerminalSignals::EnvironmentMap{{u"A"_s, u"2"_s}, {u"B"_s, u"x=y"_s}, {u"EMPTY"_s, QString()}}));

    // The endpoint down: an absent list stays absent, a given one as it was.
    std::optional<QStringList> absent;
    signals_->applyNotifyEnvironment(absent, worker, u"main"_s);
    EXPECT_FALSE(absent);
    // NOEQUALS would be lost on the way through a map. Its survival shows that the list is not
    // rebuilt while the endpoint is down.
    std::optional<QStringList> given = QStringList{u"NOEQUALS"_s, u"A=1"_s};
    signals_->applyNotifyEnvironment(given, worker, u"main"_s);
    EXPECT_EQ(given, (QStringList{u"NOEQUALS"_s, u"A=1"_s}));

    // Up: no list is this process's environment with the variables.
    endpoint = TerminalSignals::Endpoint{8775, u"t"_s};
    signals_->applyNotifyEnvironment(absent, worker, u"main"_s);
    ASSERT_TRUE(absent);
    const TerminalSignals::EnvironmentMap map = TerminalSignals::environmentMap(*absent);
    EXPECT_EQ(map.value(u"HOME"_s), u"/home/user"_s);
    EXPECT_EQ(map.value(u"QUILLMAR_SESSION_ID"_s), u"main"_s);
    // HOME and PATH plus the four signal variables make 6. PATH gains no entry of its own because
    // the notify folder is unset in this test.
    EXPECT_EQ(map.size(), processEnvironment.size() + 4);
}

TEST_F(TerminalSignalsTest, aZshPaneGetsTheIntegrationAndOthersDoNot)
{
    const QString folder = support(u"Quillmar/shell-integration"_s);
    // The shell's file name must be exactly "zsh", with or without a path before it. "zsh5" only
    // begins with it and an empty name matches nothing, so these lists stay untouched.
    for (const QString& shell : {u"/bin/bash"_s, u"zsh5"_s, u"/usr/bin/zsh5"_s, QString()}) {
        std::optional<QStringList> list = QStringList{u"A=1"_s};
        signals_->applyShellIntegration(list, shell);
        EXPECT_EQ(list, (QStringList{u"A=1"_s})) << shell.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing is installed for other shells";

    // Compared as a map, since neither the order nor the entry without an equals sign matters
    // here. The exact match also shows that no QUILLMAR_ZDOTDIR_ORIG appears when the pane had no
    // ZDOTDIR. The endpoint is down throughout: the integration does not depend on it.
    std::optional<QStringList> plain = QStringList{u"A=1"_s, u"NOEQUALS"_s};
    signals_->applyShellIntegration(plain, u"/usr/bin/zsh"_s);
    ASSERT_TRUE(plain);
    TerminalSignals::EnvironmentMap map = TerminalSignals::environmentMap(*plain);
    EXPECT_EQ(map, (TerminalSignals::EnvironmentMap{{u"A"_s, u"1"_s},
                                                    {u"QUILLMAR_SHELL_INTEGRATION_DIR"_s, folder},
                                                    {u"ZDOTDIR"_s, folder + u"/zdotdir"_s}}));

    // ZDOTDIR must point to the integration's folder, so the user's own value moves to
    // QUILLMAR_ZDOTDIR_ORIG and is not lost.
    std::optional<QStringList> own = QStringList{u"ZDOTDIR=/home/user/.config/zsh"_s};
    signals_->applyShellIntegration(own, u"zsh"_s);
    map = TerminalSignals::environmentMap(*own);
    EXPECT_EQ(map.value(u"ZDOTDIR"_s), folder + u"/zdotdir"_s);
    EXPECT_EQ(map.value(u"QUILLMAR_ZDOTDIR_ORIG"_s), u"/home/user/.config/zsh"_s);

    // An absent list means the process's environment is inherited. It has to be written out in
    // full before a variable can be added, or the pane would lose HOME and the rest.
    std::optional<QStringList> inherited;
    signals_->applyShellIntegration(inherited, u"/bin/zsh"_s);
    ASSERT_TRUE(inherited);
    map = TerminalSignals::environmentMap(*inherited);
    EXPECT_EQ(map.value(u"HOME"_s), u"/home/user"_s);
    EXPECT_EQ(map.value(u"ZDOTDIR"_s), folder + u"/zdotdir"_s);
}

// ---------------------------------------------------------------------------------------
// Installs

TEST_F(TerminalSignalsTest, theShellIntegrationIsWrittenOncePerLaunch)
{
    const QString folder = support(u"Quillmar/shell-integration"_s);
    // Present but empty, which is not the same as absent: nothing is taken from the process's
    // environment.
    std::optional<QStringList> list = QStringList{};
    signals_->applyShellIntegration(list, u"/usr/bin/zsh"_s);
    EXPECT_EQ(signals_->shellIntegrationDir(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + u"/zdotdir"_s), 0700u);
    EXPECT_EQ(readAll(folder + u"/quillmar.zsh"_s), u"# marks\n"_s);
    EXPECT_EQ(readAll(folder + u"/quillmar.bash"_s), u"# bash marks\n"_s);
    const QMap<QString, QString>& stubs = terminal::ShellIntegration::stubFiles();
    // The count is checked first, since the loop below would pass without comparing anything if
    // the map were empty. Each stub is written with one newline added.
    ASSERT_EQ(stubs.size(), 5);
    for (auto stub = stubs.cbegin(); stub != stubs.cend(); ++stub)
        EXPECT_EQ(readAll(folder + u"/zdotdir/"_s + stub.key()), stub.value() + u'\n') << stub.key().toStdString();

    // A second zsh pane reuses the folder: what is there stays as it is.
    ASSERT_TRUE(writeFile(folder + u"/zdotdir/.zshrc"_s, "changed"));
    signals_->applyShellIntegration(list, u"/usr/bin/zsh"_s);
    EXPECT_EQ(readAll(folder + u"/zdotdir/.zshrc"_s), u"changed"_s);
}

TEST_F(TerminalSignalsTest, aMissingBashScriptStillInstallsTheIntegration)
{
    // The bash script is optional: its absence is logged as critical, but the folder is still
    // installed and the zsh pane still gets its variables.
    ASSERT_TRUE(QFile::remove(home.filePath(u"scripts/quillmar.bash"_s)));
    LogCapture log(kCategory);
    std::optional<QStringList> list = QStringList{};
    signals_->applyShellIntegration(list, u"/usr/bin/zsh"_s);
    EXPECT_TRUE(signals_->shellIntegrationDir());
    EXPECT_TRUE(TerminalSignals::environmentMap(*list).contains(u"ZDOTDIR"_s));
    EXPECT_EQ(log.lines, QStringList{u"critical quillmar.bash is not in the bundle"_s});
}

TEST_F(TerminalSignalsTest, theNotifyClientIsInstalledIntoAUserOnlyFolder)
{
    const QString folder = support(u"Quillmar/bin"_s);
    // A link left at the destination is replaced, not written through.
    ASSERT_TRUE(QDir().mkpath(folder));
    // What mkpath creates depends on the umask and may be writable by the group, which the install
    // refuses. Setting the mode keeps this test about the link alone.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(writeFile(home.filePath(u"elsewhere"_s), "keep me"));
    ASSERT_TRUE(QFile::link(home.filePath(u"elsewhere"_s), folder + u"/quillmar-notify"_s));

    EXPECT_EQ(signals_->installNotifyClient(), folder);
    const QString client = folder + u"/quillmar-notify"_s;
    EXPECT_FALSE(QFileInfo(client).isSymLink());
    // The source was written as a plain file without execute bits, so the install sets 0755 itself
    // and does not copy the mode. The 0700 folder around it keeps other users out.
    EXPECT_EQ(modeOf(client), 0755u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(readAll(client), u"#!/bin/sh\nexit 0\n"_s);
    EXPECT_EQ(readAll(home.filePath(u"elsewhere"_s)), u"keep me"_s);
    // Hidden entries are listed too, so a temporary file left behind by the install would show.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"quillmar-notify"_s});
}

TEST_F(TerminalSignalsTest, anUnsafeOrBrokenDestinationInstallsNothing)
{
    const QString folder = support(u"Quillmar/bin"_s);
    const QString elsewhere = home.filePath(u"other-folder"_s);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString expectedLine;
    };
    // The rows share one set of source files, and the last row deletes the client without
    // restoring it, so it has to stay last. An empty expected line means that only the start of
    // the message is compared.
    const std::vector<Case> cases{
        {"the folder is a link",
         [&] {
             QDir().mkpath(elsewhere);
             QDir().mkpath(support(u"Quillmar"_s));
             QFile::link(elsewhere, folder);
         },
         u"critical could not install quillmar-notify: "_s + folder + u": is a symbolic link"_s},
        {"the folder is open to everyone",
         [&] {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0777);
         },
         u"critical could not install quillmar-notify: "_s + folder + u": is writable by group or others"_s},
        {"the destination cannot be replaced",
         [&] {
             // A directory with something in it stands where the client should go, and a file
             // cannot replace that. The 0700 mode lets the folder itself pass the check, so the
             // failure comes from the replacement.
             QDir().mkpath(folder + u"/quillmar-notify/inside"_s);
             ::chmod(QFile::encodeName(folder).constData(), 0700);
         },
         {}},
        {"no client beside the program",
         [&] { QFile::remove(home.filePath(u"programs/quillmar-notify"_s)); },
         u"critical quillmar-notify is not in the bundle; panes get no client"_s},
    };
    for (const Case& c : cases) {
        // Clears what the previous row left under the support folder, so each row starts without a
        // destination.
        QDir(support(u"Quillmar"_s)).removeRecursively();
        QFile::remove(support(u"Quillmar"_s));
        c.arrange();
        // Capture begins after the row is arranged, so the single expected line can only come from
        // the install.
        LogCapture log(kCategory);
        const std::optional<QString> installed = signals_->installNotifyClient();
        EXPECT_FALSE(installed) << c.what;
        ASSERT_EQ(log.lines.size(), 1) << c.what;
        if (!c.expectedLine.isEmpty())
            EXPECT_EQ(log.lines[0], c.expectedLine) << c.what;
        else
            EXPECT_TRUE(log.lines[0].startsWith(u"critical could not install quillmar-notify: "_s)) << c.what;
        // For the link row this shows that nothing was written through the link into its target.
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << c.what;

        // What the start-up stores then: panes get the variables but no search-path entry.
        notifyFolder = installed;
        endpoint = TerminalSignals::Endpoint{8775, u"t"_s};
        TerminalSignals::EnvironmentMap map{{u"PATH"_s, u"/usr/bin"_s}};
        signals_->addTerminalSignalEnvironment(map, worker, u"main"_s);
        EXPECT_EQ(map.value(u"PATH"_s), u"/usr/bin"_s) << c.what;
    }
}

TEST_F(TerminalSignalsTest, anUnsafeIntegrationFolderIsRefusedAndTriedAgain)
{
    const QString folder = support(u"Quillmar/shell-integration"_s);
    // Mode 0770 opens the folder to the group only; that alone is enough for a refusal.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0770);
    LogCapture log(kCategory);
    std::optional<QStringList> list = QStringList{u"A=1"_s};
    signals_->applyShellIntegration(list, u"/usr/bin/zsh"_s);
    // After a refusal the pane's list is left as given, so the shell starts without ZDOTDIR and
    // does not point at a folder with no stubs in it.
    EXPECT_EQ(list, QStringList{u"A=1"_s});
    EXPECT_FALSE(signals_->shellIntegrationDir());
    EXPECT_EQ(log.lines, QStringList{u"critical could not install shell integration: "_s + folder
                                     + u": is writable by group or others"_s});
    EXPECT_TRUE(QDir(folder).isEmpty());

    // The next zsh pane tries again, and succeeds once the folder is the user's alone.
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Only a success is remembered. The refusal above left no directory stored, so this call
    // checks the folder afresh.
    signals_->applyShellIntegration(list, u"/usr/bin/zsh"_s);
    EXPECT_EQ(signals_->shellIntegrationDir(), folder);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
