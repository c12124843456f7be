// The terminal worker handle with real programs in real pseudo-terminals, and the
// bracketed-paste switch it follows.

#include "adapters/Terminal/PTYWorkerHandle.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Terminal/TerminalPasteMode.h"

#include "EventWait.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace quillmar::terminal::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

const QString kShell = QStringLiteral("/bin/sh");

// Reads the stream to its end (bounded in time).
QCoro::Task<QList<WorkerEvent>> drain(std::shared_ptr<adapters::WorkerEventStream> stream)
{
    // The loop ends when next() gives no value, which happens once the stream has finished. On a
    // stream that stays open this task does not return.
    QList<WorkerEvent> events;
    while (std::optional<WorkerEvent> event = co_await stream->next())
        events.append(*event);
    co_return events;
}

// A handle and everything its terminal printed.
struct Terminal {
    // Declared before the handle that is built from it, so it is destroyed after the handle.
    SystemClock clock;
    WorkerID worker = WorkerID::random();
    std::unique_ptr<PTYWorkerHandle> handle;
    QList<TerminalChunk> chunks;
    QByteArray output;

    explicit Terminal(PTYWorkerHandle::Launch launch, std::optional<TerminalInbox::Location> inbox = std::nullopt,
                      std::optional<QString> root = std::nullopt)
    {
        handle = std::make_unique<PTYWorkerHandle>(clock, worker, QStringLiteral("main"), AgentProvider::claudeCode,
                                                   QStringLiteral("Claude"), std::move(launch), std::move(inbox),
                                                   std::move(root));
        // Set before the terminal is started, so even the first read is recorded. The lambda keeps
        // this, so a Terminal has to stay at the address where it was built.
        handle->setOnOutput([this](const TerminalChunk& chunk) {
            chunks.append(chunk);
            output += chunk.data;
        });
    }

    // Runs the text through sh -c and leaves the last two launch fields empty.
    static PTYWorkerHandle::Launch shell(const QString& script) { return {kShell, {QStringLiteral("-c"), script}, {}, {}}; }

    // Searches everything printed so far, not just the newest chunk. Text split over two reads is
    // found, and text that arrived before the call succeeds at once.
    bool waitForOutput(const QByteArray& text, int milliseconds = 60000)
    {
        return waitUntil([&] { return output.contains(text); }, milliseconds);
    }
    // Drains the stream to its end, so call it only after the program has exited or the handle was
    // stopped; otherwise it waits until runWithin gives up.
    QList<WorkerEvent> events() { return runWithin(drain(handle->events())); }
};

// A program that sets its terminal raw, switches bracketed paste on or off, says "ready" and
// appends every byte it reads to a file.
class RawReader {
public:
    // With python3 -c, sys.argv[0] is "-c", so the file path arrives as sys.argv[1] and the on or
    // off word as sys.argv[2].
    explicit RawReader(bool bracketedPaste)
        : m_terminal({QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QString::fromLatin1(kScript), m_folder.filePath(QStringLiteral("read")),
                       bracketedPaste ? QStringLiteral("on") : QStringLiteral("off")},
                      {},
                      {}})
    {
        m_terminal.handle->startTerminal();
    }

    // The script prints "ready" after it has gone raw and written its paste switch. Once the word
    // is here, the switch has come through the same output, and typed bytes are no longer altered
    // by the terminal.
    bool ready() { return m_terminal.waitForOutput("ready"); }
    PTYWorkerHandle& handle() { return *m_terminal.handle; }

    // What the program read once the marker typed after the input arrived, without the marker.
    QByteArray readUntilMarker()
    {
        // A terminal delivers input in order, so when the marker is in the file, everything typed
        // before it is there too. It goes through writeInput, which adds no carriage return,
        // unlike send.
        m_terminal.handle->writeInput(kMarker);
        QByteArray read;
        const bool arrived = waitUntil([&] {
            QFile file(m_folder.filePath(QStringLiteral("read")));
            // The program creates the file at its first read. Until then the open fails, which
            // counts as nothing read, and the wait tries again.
            read = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return read.endsWith(kMarker);
        });
        // An ASSERT cannot be used here because the method returns a value. After a timeout the
        // method still goes on and returns what it has.
        EXPECT_TRUE(arrived) << read.toStdString();
        read.chop(kMarker.size());
        // Emptied so that the next call sees just its own input. The program reopens the file in
        // append mode for each read, so its next bytes land at offset 0.
        QFile::resize(m_folder.filePath(QStringLiteral("read")), 0);
        return read;
    }

private:
    // Raw mode is what makes the bytes comparable: a terminal in its normal mode would turn \r
    // into \n and \x03 into an interrupt. The "on" case switches mode 2004 inside a list with
    // 1049, so the handle must find it among several parameters.
    static constexpr const char* kScript = R"(
import os, sys, tty
tty.setraw(0)
sys.stdout.write("\x1b[?1049;2004h" if sys.argv[2] == "on" else "\x1b[?2004l")
sys.stdout.write("ready\r\n")
sys.stdout.flush()
while True:
    data = os.read(0, 4096)
    if not data:
        break
    with open(sys.argv[1], "ab") as out:
        out.write(data)
)";
    inline static const QByteArray kMarker = QByteArrayLiteral("~MARK~");

    // Must stay above m_terminal, because the constructor builds the launch arguments from this
    // folder's path and members are initialised in the order they are declared.
    QTemporaryDir m_folder;
    Terminal m_terminal;
};

bool hasEnded(qint64 pid)
{
    // Signal 0 delivers nothing and just checks that the process can be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    // Ended but not yet reaped by its new parent: nothing runs any more.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process can vanish between the kill and this open, which also means it has ended.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter follows the program name, which stands in parentheses and may hold a ')'
    // itself. In "42 (a) b) Z 1" the last ')' plus 2 gives "Z". A zombie whose line contains this
    // process's number, as it does when this process is the parent, does not count as ended,
    // because it still has to be reaped here.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z" && !text.contains(QByteArray::number(::getpid()));
}

TEST(PTYWorkerHandle, TheExitEndsTheStreamWithItsCode)
{
    struct Case {
        PTYWorkerHandle::Launch launch;
        bool success;
        const char* summary;
    };
    // Worked through for the cursor steps: "Failed" fills columns 1 to 6, so a jump to column 8
    // reads as one blank, and "to" in 8 and 9 followed by a jump to 11 as one more. The jump back
    // to column 2 adds none, hence "reachapi". In the case before it, the \r and the erase-line
    // code remove "starting". A program killed by signal 9 is reported as 128 + 9 = 137.
    const QList<Case> cases = {
        {Terminal::shell(QStringLiteral("exit 0")), true, "Terminal session ended (exit 0)"},
        {Terminal::shell(QStringLiteral("exit 137")), false, "Terminal session ended (exit 137)"},
        // What a failed program said last is kept with its exit, as plain text.
        {Terminal::shell(QStringLiteral("printf 'starting\\r\\033[2Kclaude: \\033[31mcommand not found\\033[0m\\n\\n'; exit 127")),
         false, "Terminal session ended (exit 127). Its last lines:\nclaude: command not found"},
        // A program drawing its blanks as cursor steps still reads with its spaces.
        {Terminal::shell(QStringLiteral("printf 'Unable\\033[1Cto\\033[Cconnect\\033[3Cnow\\n"
                                        "Failed\\033[8Gto\\033[11Greach\\033[2Gapi\\n'; exit 1")),
         false, "Terminal session ended (exit 1). Its last lines:\nUnable to connect   now\nFailed to reachapi"},
        {Terminal::shell(QStringLiteral("kill -KILL $$")), false, "Terminal session ended (exit 137)"},
        // Nothing to run: the stream still ends.
        {{QStringLiteral("/nonexistent/program"), {}, {}, {}}, false, "Terminal session ended (exit 127)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        Terminal terminal(c.launch);
        // start() puts the StartedTask event in the stream, which startTerminal() does not.
        runWithin(terminal.handle->start(Worker{}, QString()));
        const QList<WorkerEvent> events = terminal.events();
        // The entries are read by index below, so a wrong count has to end the test here.
        ASSERT_EQ(events.size(), 2);
        const auto* started = events[0].kind.as<WorkerEventKind::StartedTask>();
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->title, QStringLiteral("Terminal — Claude"));
        const auto* finished = events[1].kind.as<WorkerEventKind::FinishedTask>();
        ASSERT_NE(finished, nullptr);
        EXPECT_EQ(finished->success, c.success);
        EXPECT_EQ(finished->summary, QString::fromUtf8(c.summary));
        // Left unset, which is different from being set to false.
        EXPECT_FALSE(finished->retryable.has_value());
        EXPECT_EQ(events[1].workerID, terminal.worker);
        EXPECT_FALSE(events[1].taskID.has_value());
        EXPECT_EQ(runWithin(terminal.handle->health()), RuntimeHealth::offline);
        // A failure is also said in the terminal, under what the program showed.
        const QByteArray said = "[" + QByteArray(c.summary).split('.').first() + "]\r\n";
        // The expected line is the summary up to its first '.', such as "[Terminal session ended
        // (exit 127)]", without the last lines. Comparing with !c.success also checks that a
        // successful exit adds no such line.
        EXPECT_EQ(terminal.output.endsWith(said), !c.success) << terminal.output.toStdString();
    }
}

TEST(PTYWorkerHandle, DescribesItselfAsTheWorkersTerminal)
{
    Terminal terminal(Terminal::shell(QStringLiteral("sleep 5")), std::nullopt, QStringLiteral("/tmp"));
    const RuntimeManifest manifest = terminal.handle->manifest();
    EXPECT_EQ(manifest.id, QStringLiteral("terminal-claudeCode"));
    EXPECT_EQ(manifest.name, QStringLiteral("Claude"));
    EXPECT_EQ(manifest.provider, AgentProvider::claudeCode);
    EXPECT_EQ(manifest.capabilities, (QSet{RuntimeCapability::streaming, RuntimeCapability::commands}));
    EXPECT_TRUE(manifest.supportedProtocols.isEmpty());
    EXPECT_FALSE(manifest.vendor.has_value());
    // The handle answers external here, although its manifest carries the provider it was built
    // with.
    EXPECT_EQ(terminal.handle->provider(), AgentProvider::external);
    EXPECT_FALSE(runWithin(PTYWorkerHandle::discover()).has_value());
    EXPECT_EQ(terminal.handle->backendLabel(), QStringLiteral("pty"));
    EXPECT_EQ(terminal.handle->rootDirectory(), QStringLiteral("/tmp"));
    EXPECT_TRUE(runWithin(terminal.handle->replay()).isEmpty());
    // Nothing has been started yet, and that already counts as offline.
    EXPECT_EQ(runWithin(terminal.handle->health()), RuntimeHealth::offline);

    // A terminal of its own starts without a start event; a second start changes nothing.
    terminal.handle->startTerminal();
    EXPECT_EQ(runWithin(terminal.handle->health()), RuntimeHealth::healthy);
    terminal.handle->startTerminal();
    EXPECT_EQ(runWithin(terminal.handle->health()), RuntimeHealth::healthy);
    runWithin(terminal.handle->stop());
    // stop() ends the stream, so the drain returns. It is empty because startTerminal() announced
    // nothing and the exit after a stop adds no event.
    EXPECT_TRUE(terminal.events().isEmpty());
}

TEST(PTYWorkerHandle, EachReadIsNumberedAndTheReplayHoldsThemAll)
{
    // The pause between the two printfs makes them arrive as two reads; without it "ab" could come
    // as one chunk. The final sleep keeps the program alive, so no exit mixes into the counts.
    Terminal terminal(Terminal::shell(QStringLiteral("stty -echo; printf a; sleep 0.3; printf b; exec sleep 30")));
    terminal.handle->startTerminal();
    ASSERT_TRUE(terminal.waitForOutput("ab"));
    ASSERT_EQ(terminal.chunks.size(), 2);
    EXPECT_EQ(terminal.chunks[0].data, "a");
    EXPECT_EQ(terminal.chunks[0].seq, 1U);
    EXPECT_EQ(terminal.chunks[1].data, "b");
    EXPECT_EQ(terminal.chunks[1].seq, 2U);
    EXPECT_EQ(terminal.chunks[1].workerID, terminal.worker);
    EXPECT_EQ(terminal.chunks[1].sessionID, QStringLiteral("main"));

    const QList<TerminalChunk> replay = runWithin(terminal.handle->replay());
    // The replay joins what it holds into one chunk, which carries the number of the newest read
    // in it: "a" was 1 and "b" was 2, so it says 2.
    ASSERT_EQ(replay.size(), 1);
    EXPECT_EQ(replay[0].data, "ab");
    EXPECT_EQ(replay[0].seq, 2U);
    EXPECT_EQ(terminal.chunks.size(), 2) << "a replay hands nothing to the output handler";
}

TEST(PTYWorkerHandle, TheReplayKeepsTheNewestLinesUntilTheSizeChanges)
{
    // About 340 KiB of numbered lines.
    Terminal terminal(Terminal::shell(QStringLiteral("seq 1 60000")));
    terminal.handle->startTerminal();
    // The checks below rely on the last output having been handed over by the time the stream is
    // finished.
    ASSERT_TRUE(waitUntil([&] { return terminal.handle->events()->isFinished(); }));
    // seq writes 348,894 bytes, and the terminal turns each \n into \r\n, so 408,894 bytes arrive.
    ASSERT_GT(terminal.output.size(), 300 * 1024);

    const QList<TerminalChunk> replay = runWithin(terminal.handle->replay());
    ASSERT_EQ(replay.size(), 1);
    EXPECT_LE(replay[0].data.size(), PTYWorkerHandle::kReplayCapacity);
    // The oldest output is dropped up to the start of a line. The longest line here, "60000\r\n",
    // has 7 bytes, so the cut costs fewer than that and 16 leaves room.
    EXPECT_GT(replay[0].data.size(), PTYWorkerHandle::kReplayCapacity - 16);
    EXPECT_EQ(replay[0].seq, terminal.chunks.last().seq);
    const QList<QByteArray> lines = replay[0].data.split('\n');
    // Whole lines from the first on, each the next number.
    const qint64 first = lines[0].trimmed().toLongLong();
    // Above 1 shows that the beginning really was dropped, so the limit was put to use.
    ASSERT_GT(first, 1);
    EXPECT_EQ(lines[1].trimmed().toLongLong(), first + 1);
    EXPECT_TRUE(replay[0].data.endsWith("60000\r\n"));
    // What is kept is an unchanged tail of the output, not a rewritten one.
    EXPECT_TRUE(terminal.output.endsWith(replay[0].data));

    // The same size keeps it, a new one empties it.
    terminal.handle->resize(80, 24);
    // No size was set earlier in this test, so this holds only as long as a terminal opens at 80
    // columns and 24 rows.
    EXPECT_EQ(runWithin(terminal.handle->replay()).size(), 1);
    terminal.handle->resize(100, 30);
    EXPECT_TRUE(runWithin(terminal.handle->replay()).isEmpty());
}

TEST(PTYWorkerHandle, ResizeKeepsEachSideWithinTheTerminalsRange)
{
    struct Case {
        qint64 cols;
        qint64 rows;
        // What stty size prints: rows first, then columns, the reverse of the order resize()
        // takes.
        const char* stty;
    };
    // Each side is clamped on its own to 1 through 9999 instead of being refused: -5 columns
    // become 1 while the 10 rows stay, and 20000 columns become 9999.
    const QList<Case> cases = {
        {0, 0, "1 1"}, {-5, 10, "10 1"}, {10000, 50, "50 9999"}, {20000, 50, "50 9999"}, {132, 43, "43 132"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stty);
        // The read holds the script until the new size has been set, and "go" tells the test that
        // the script has got that far.
        Terminal terminal(Terminal::shell(QStringLiteral("stty -echo; echo go; read x; echo size=$(stty size)")));
        terminal.handle->startTerminal();
        ASSERT_TRUE(terminal.waitForOutput("go"));
        terminal.handle->resize(c.cols, c.rows);
        terminal.handle->writeInput("\r");
        // The line end is part of the match, so "1 1" is not satisfied by a longer number such as
        // "1 10".
        ASSERT_TRUE(terminal.waitForOutput(QByteArray("size=") + c.stty + "\r\n")) << terminal.output.toStdString();
    }
}

TEST(PTYWorkerHandle, ASizeSetBeforeTheStartIsTheSizeTheTerminalOpensAt)
{
    Terminal terminal(Terminal::shell(QStringLiteral("echo size=$(stty size)")));
    // There is no terminal to resize yet, so the handle has to keep the size and use it when it
    // opens one.
    terminal.handle->resize(100, 30);
    terminal.handle->startTerminal();
    ASSERT_TRUE(terminal.waitForOutput("size=30 100\r\n")) << terminal.output.toStdString();
}

TEST(PTYWorkerHandle, AnEndedTerminalTakesNoInputAndStillRecordsItsSize)
{
    // The program exits with 0, so no closing line is added and the output stays exactly "done".
    Terminal terminal(Terminal::shell(QStringLiteral("printf done")));
    terminal.handle->startTerminal();
    ASSERT_TRUE(waitUntil([&] { return terminal.handle->events()->isFinished(); }));
    terminal.handle->writeInput("ls\r");
    terminal.handle->writeInput({});
    terminal.handle->resize(120, 40);
    // WindowSize lists rows before columns, so resize(120, 40) is recorded as 40, 120.
    EXPECT_EQ(terminal.handle->windowSize(), (PTYWorkerHandle::WindowSize{40, 120, 0, 0}));
    // The new size empties the replay even though the program is gone.
    EXPECT_TRUE(runWithin(terminal.handle->replay()).isEmpty());
    // A prompt sent to an ended terminal is dropped without an exception.
    runWithin(terminal.handle->send(QStringLiteral("hello")));
    EXPECT_EQ(terminal.output, "done");
}

TEST(PTYWorkerHandle, CommandsTypeTheirTexts)
{
    RawReader reader(false);
    ASSERT_TRUE(reader.ready());
    const WorkerID worker = WorkerID::random();
    for (const WorkerCommand& command :
         {WorkerCommand::status(worker), WorkerCommand::pause(worker), WorkerCommand::resume(worker),
          WorkerCommand::retry(worker), WorkerCommand::stop(worker), WorkerCommand::summarize(worker),
          WorkerCommand::why(worker)})
        runWithin(reader.handle().handle(command));
    // Between the status and retry texts there is a single \x03, so pause and resume together type
    // just that byte. The stop command also types \x03 and leaves the terminal open, unlike the
    // handle's stop(): the two texts after it still arrive. The interrupts have no \r behind them,
    // while each text is submitted with one.
    EXPECT_EQ(reader.readUntilMarker(), QByteArray("Give me a brief status update on what you are doing right now.\r"
                                                   "\x03"
                                                   "Retry the last action.\r"
                                                   "\x03"
                                                   "Summarize what you have done so far in a few sentences.\r"
                                                   "Explain why you took your last action.\r"));
}

TEST(PTYWorkerHandle, APromptIsTypedCleanAndSeveralLinesOnlyAsAPaste)
{
    struct Case {
        bool bracketed;
        const char* prompt;
        // None: refused, nothing typed.
        std::optional<QByteArray> read;
    };
    // Each line ending, \r\n included, becomes one \r, and the submitting \r follows the closing
    // paste mark. A paste-end mark inside the prompt is removed whole, since it would end the
    // paste early. Other sequences lose just their control byte: "\x1b[A" leaves "[A", \x7f and
    // U+009B (c2 9b) go, and the tab and the é stay. A single line is typed without paste marks
    // even when the mode is on.
    const QList<Case> cases = {
        {true, "a\nb", QByteArray("\x1b[200~a\rb\x1b[201~\r")},
        {true, "a\r\nb\rc", QByteArray("\x1b[200~a\rb\rc\x1b[201~\r")},
        {true, "x\x1b[201~y\x03z", QByteArray("xyz\r")},
        {false, "a\nb", std::nullopt},
        {false, "ls", QByteArray("ls\r")},
        {false, "ls\x1b[A\x7f\t-l \xc3\xa9\xc2\x9b", QByteArray("ls[A\t-l \xc3\xa9\r")},
    };
    // The program sets its paste mode once, at its start, so each mode gets its own reader. The
    // cases of one mode share it, as readUntilMarker() empties the file between them.
    for (const bool bracketed : {true, false}) {
        RawReader reader(bracketed);
        ASSERT_TRUE(reader.ready());
        for (const Case& c : cases) {
            if (c.bracketed != bracketed)
                continue;
            SCOPED_TRACE(c.prompt);
            const QString prompt = QString::fromUtf8(c.prompt);
            if (c.read) {
                runWithin(reader.handle().send(prompt));
                EXPECT_EQ(reader.readUntilMarker(), *c.read);
            } else {
                try {
                    runWithin(reader.handle().send(prompt));
                    // Reached only when send() returned without throwing.
                    ADD_FAILURE() << "a prompt of several lines was typed";
                } catch (const adapters::AdapterError& error) {
                    EXPECT_EQ(error.code(), adapters::AdapterErrorCode::multiLineRefused);
                    EXPECT_EQ(QString::fromUtf8(error.what()),
                              QStringLiteral("This terminal isn't accepting multi-line text — nothing was typed."));
                }
                // Getting the marker alone proves that the refusal came before the first line was
                // typed.
                EXPECT_EQ(reader.readUntilMarker(), QByteArray());
            }
        }
    }
}

TEST(TerminalPasteMode, FollowsTheProgramsSwitchWhereverItFalls)
{
    struct Case {
        QList<QByteArray> chunks;
        bool bracketed;
    };
    // Where a sequence is cut does not matter, even between its escape byte and '['. The byte \x18
    // cancels a sequence, so the h after it is ordinary text. A new escape in the middle of a
    // sequence starts over, so the complete "\x1b[?2004l" after "\x1b[?20" still switches the mode
    // off. Switching another mode on, such as 25, does not bring it back.
    const QList<Case> cases = {
        {{}, false},
        {{"\x1b[?2004h"}, true},
        {{"\x1b[?2004h", "text \x1b[?2004l"}, false},
        {{"\x1b[?1049;2004;1h"}, true},
        {{"\x1b[?1", "049;20", "04h"}, true},
        {{"\x1b", "[", "?", "2004", "h"}, true},
        // Not the mode: another number, a missing '?', a digit run past it, an abandoned one.
        {{"\x1b[?20040h"}, false},
        {{"\x1b[2004h"}, false},
        {{"\x1b[?200", "4\x18h"}, false},
        {{"\x1b[?2004h", "\x1b[?1;2004l", "\x1b[?25h"}, false},
        {{"\x1b[?2004h", "\x1b[?20\x1b[?2004l"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunks.join('|').toStdString());
        // One object takes all chunks of a case, since the unfinished part of a sequence has to
        // carry over from one feed() to the next.
        TerminalPasteMode mode;
        for (const QByteArray& chunk : c.chunks)
            mode.feed(chunk);
        EXPECT_EQ(mode.isBracketed(), c.bracketed);
    }
}

TEST(PTYWorkerHandle, StopEndsEverythingTheSessionRuns)
{
    QTemporaryDir staging;
    // An interactive bash puts each background job in a process group of its own, so ending only
    // the shell's group would leave the jobs running. Skipping the startup files keeps their
    // output and settings out of the test.
    Terminal terminal({QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile"),
                                                     QStringLiteral("-i")},
                       {},
                       {}},
                      TerminalInbox::Location{staging.filePath(QStringLiteral("in")), QStringLiteral("in"), true});
    runWithin(terminal.handle->start(Worker{}, QString()));
    // Begun and not finished, so stop() meets a transfer that is still open and has to remove its
    // scratch folder too.
    ASSERT_TRUE(terminal.handle->beginFile(QUuid::createUuid(), QStringLiteral("half.txt")));
    const QString scratch = terminal.handle->files().scratch();
    ASSERT_TRUE(QDir(scratch).exists());

    // The quotes keep the echoed command line from matching what it prints.
    terminal.handle->writeInput("sleep 1000 & echo \"BG\"=$!\r");
    // Ignored signals stay ignored across exec, so this sleep does not react to the terminate or
    // the hang-up and has to be killed.
    terminal.handle->writeInput("sh -c \"trap '' TERM HUP; exec sleep 1001\" & echo \"DEAF\"=$!\r");
    terminal.handle->writeInput("echo \"SHELL\"=$$\r");
    QList<qint64> pids;
    ASSERT_TRUE(waitUntil([&] {
        // Each try searches the whole output again, so numbers found by the last try must go or
        // they would be counted twice.
        pids.clear();
        // The order matters further down, where pids[2] is taken as the shell.
        for (const char* name : {"BG", "DEAF", "SHELL"}) {
            const auto match =
                QRegularExpression(QStringLiteral("%1=(\\d+)").arg(QLatin1StringView(name))).match(QString::fromUtf8(terminal.output));
            if (match.hasMatch())
                pids.append(match.captured(1).toLongLong());
        }
        return pids.size() == 3;
    })) << terminal.output.toStdString();

    // Started before stop(), so the time that stop() itself takes counts as well.
    const QDeadlineTimer sinceStop(5000);
    runWithin(terminal.handle->stop());
    // Checked without any further waiting: the stream is already finished when stop() returns.
    EXPECT_TRUE(terminal.handle->events()->isFinished());
    EXPECT_FALSE(QDir(scratch).exists());
    EXPECT_TRUE(waitUntil([&] { return std::ranges::all_of(pids, hasEnded); }, 60000));
    // The wait above allows a minute, but the test passes only if everything was gone within five
    // seconds of the stop.
    EXPECT_FALSE(sinceStop.hasExpired());
    // The shell is reaped, not left as a zombie of this process.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pids[2])));
    EXPECT_EQ(runWithin(terminal.handle->health()), RuntimeHealth::offline);

    // Only the start: the exit that came after the stop adds nothing.
    const QList<WorkerEvent> events = terminal.events();
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0].kind.is<WorkerEventKind::StartedTask>());
}

TEST(PTYWorkerHandle, PausedOutputWaitsInTheProgramAndArrivesWhole)
{
    // 251 does not divide the usual block sizes, so a lost or repeated block shifts the pattern
    // and shows up: 4096 bytes, for example, shift it by 80.
    constexpr qsizetype kTotal = 16 * 1024 * 1024;
    // Raw output, so the bytes arrive as written: the byte at offset i is i modulo 251.
    Terminal terminal({QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"), QStringLiteral("import os, sys, tty\n"
                                                             "tty.setraw(1)\n"
                                                             "total = %1\n"
                                                             "data = memoryview((bytes(range(251)) * (total // 251 + 1))[:total])\n"
                                                             "done = 0\n"
                                                             "while done < total:\n"
                                                             "    done += os.write(1, data[done:done + 65536])\n")
                                                  .arg(kTotal)},
                       {},
                       {}});
    // Called before the start, so there is no moment in which output could be read unpaused.
    terminal.handle->pauseOutput();
    terminal.handle->startTerminal();
    // The condition is never met, so this just lets two seconds pass in which unwanted reads would
    // show; the result is not needed.
    waitUntil([] { return false; }, 2000);
    EXPECT_LT(terminal.output.size(), 1024 * 1024) << "output was read while paused";
    EXPECT_FALSE(terminal.handle->events()->isFinished()) << "the program should be blocked in its writes";

    terminal.handle->resumeOutput();
    // The stream can finish only after the program has written everything, which it cannot do
    // until its output is read again.
    ASSERT_TRUE(waitUntil([&] { return terminal.handle->events()->isFinished(); }, 60000));
    ASSERT_EQ(terminal.output.size(), kTotal);
    // Stops at the first wrong byte instead of reporting each one after it.
    for (qsizetype i = 0; i < kTotal; ++i)
        ASSERT_EQ(static_cast<unsigned char>(terminal.output[i]), i % 251) << "at " << i;
    // The numbers stay without gaps over the pause and the large amount of output.
    for (qsizetype i = 1; i < terminal.chunks.size(); ++i)
        ASSERT_EQ(terminal.chunks[i].seq, terminal.chunks[i - 1].seq + 1);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::terminal::tests
