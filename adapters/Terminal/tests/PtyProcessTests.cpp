// The launcher with real shells in real pseudo-terminals.

#include "adapters/Terminal/PtyProcess.h"

#include "EventWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillmar::terminal::tests {
namespace {

using quillmar::tests::waitUntil;

// A started process with everything it reported.
struct Launched {
    PtyProcess process;
    QByteArray output;
    // A list, so that an exit reported twice would be noticed.
    QList<std::optional<int>> exits;

    Launched()
    {
        // Connected before any start, so no early output is missed. The lambdas keep this, so the
        // object must stay where it was built.
        QObject::connect(&process, &PtyProcess::dataReceived, &process,
                         [this](const QByteArray& bytes) { output += bytes; });
        QObject::connect(&process, &PtyProcess::terminated, &process,
                         [this](std::optional<int> code) { exits.append(code); });
    }

    // A failed ASSERT leaves only this helper; the calling test runs on.
    void start(const QString& executable, const QStringList& arguments,
               const std::optional<QStringList>& environment = std::nullopt,
               const std::optional<QString>& folder = std::nullopt)
    {
        ASSERT_TRUE(process.start(executable, arguments, environment, folder)) << process.errorString().toStdString();
    }
    bool waitForExit() { return waitUntil([this] { return !exits.isEmpty(); }); }
    // Lines without the terminal's carriage returns.
    [[nodiscard]] QList<QByteArray> lines() const
    {
        // Works on a copy, as replace() changes the array it is called on. Blank lines are left
        // out.
        QList<QByteArray> result;
        for (const QByteArray& line : QByteArray(output).replace('\r', QByteArray()).split('\n'))
            if (!line.isEmpty())
                result.append(line);
        return result;
    }
};

const QString kShell = QStringLiteral("/bin/sh");

TEST(PtyProcess, OutputArrivesAndTheExitIsReportedOnceWithItsCode)
{
    struct Case {
        const char* script;
        int code;
    };
    for (const Case& c : {Case{"printf 'out put'; exit 0", 0}, Case{"printf 'out put'; exit 3", 3},
                          Case{"printf 'out put'; kill -9 $$", 137}}) {
        SCOPED_TRACE(c.script);
        Launched run;
        run.start(kShell, {QStringLiteral("-c"), QString::fromLatin1(c.script)});
        // The short script may have ended already. The number and the descriptor are expected to
        // stay until its exit is handled.
        EXPECT_GT(run.process.processID(), 0);
        EXPECT_GE(run.process.terminalDescriptor(), 0);
        ASSERT_TRUE(run.waitForExit());
        EXPECT_TRUE(run.output.contains("out put")) << run.output.toStdString();
        // Nothing more comes later.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        // Must hold exactly one entry before first() is used. For the killed script that entry is
        // 128 + 9 = 137.
        ASSERT_EQ(run.exits.size(), 1);
        EXPECT_EQ(run.exits.first(), c.code);
        EXPECT_FALSE(run.process.isRunning());
        EXPECT_EQ(run.process.processID(), 0);
        EXPECT_EQ(run.process.terminalDescriptor(), -1);
        // After the exit a write is refused by its return value.
        EXPECT_FALSE(run.process.write("late"));
    }
}

TEST(PtyProcess, TheWindowSizeReachesTheProgram)
{
    Launched run;
    // The read keeps stty from running before the size is set and the line below is typed.
    run.start(kShell, {QStringLiteral("-c"), QStringLiteral("read line; stty size")});
    EXPECT_TRUE(run.process.setWindowSize(100, 30));
    // A side below 1 is refused here, while PTYWorkerHandle::resize() clamps it. The final "30
    // 100", rows first, shows that the refused calls left the earlier size alone.
    EXPECT_FALSE(run.process.setWindowSize(0, 30));
    EXPECT_FALSE(run.process.setWindowSize(100, -1));
    ASSERT_TRUE(run.process.write("go\r"));
    ASSERT_TRUE(run.waitForExit());
    EXPECT_TRUE(run.lines().contains("30 100")) << run.output.toStdString();
}

TEST(PtyProcess, TheChildGetsExactlyTheGivenEnvironmentAndFolder)
{
    struct Case {
        QStringList given;
        QList<QByteArray> expected;
    };
    // TERM is added only when the given list has none. An empty list leaves just that one entry,
    // so nothing of this process's own environment gets through.
    const QList<Case> cases{
        {{QStringLiteral("A=1"), QStringLiteral("B=two words")}, {"A=1", "B=two words", "TERM=xterm-256color"}},
        {{QStringLiteral("TERM=dumb")}, {"TERM=dumb"}},
        {{}, {"TERM=xterm-256color"}},
    };
    for (const Case& c : cases) {
        Launched run;
        run.start(QStringLiteral("/usr/bin/env"), {}, c.given);
        ASSERT_TRUE(run.waitForExit());
        QList<QByteArray> lines = run.lines();
        // The order in which env prints is not what is tested, so the lines are sorted; the
        // expected lists must therefore be written in sorted order.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, c.expected) << run.output.toStdString();
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Launched run;
    run.start(QStringLiteral("/bin/pwd"), {}, std::nullopt, folder.path());
    ASSERT_TRUE(run.waitForExit());
    EXPECT_EQ(run.lines(), QList<QByteArray>{QFile::encodeName(folder.path())});
}

TEST(PtyProcess, TheChildInheritsNoDescriptorSignalMaskOrIgnoredSignal)
{
    // A descriptor of this process that would survive exec, a blocked and an ignored signal.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be hidden among the child's own 0, 1 and 2.
    ASSERT_GE(leaked, 3);
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // A blocked signal and an ignored one both pass through fork and exec unless the launcher
    // resets them. The earlier mask and handler are kept so they can be put back right after the
    // launch.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    const auto previousHandler = ::signal(SIGUSR2, SIG_IGN);

    // The inner shell reports on the outer one, the launched child, whose own descriptors are
    // then only the terminal's and the pipe of the inner shell's output.
    Launched run;
    // The argument after the script becomes its $0, which hands over the inner script without
    // nested quoting. The pipe into cat keeps the outer shell alive as the parent, so $PPID names
    // the launched child.
    run.start(kShell, {QStringLiteral("-c"), QStringLiteral("sh -c \"$0\" | cat"),
                       QStringLiteral("echo fds $(ls /proc/$PPID/fd); grep -E '^Sig(Blk|Ign)' /proc/$PPID/status")});
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::signal(SIGUSR2, previousHandler);
    ::close(leaked);

    ASSERT_TRUE(run.waitForExit());
    const QList<QByteArray> lines = run.lines();
    EXPECT_TRUE(lines.contains("fds 0 1 2")) << run.output.toStdString();
    EXPECT_TRUE(lines.contains("SigBlk:\t0000000000000000")) << run.output.toStdString();
    // The shell may ignore signals of its own accord, but never SIGUSR2 (bit 12).
    for (const QByteArray& line : lines) {
        if (line.startsWith("SigIgn:")) {
            // mid(8) skips "SigIgn:" and the tab. Signal n is bit n - 1 of the hexadecimal mask,
            // so SIGUSR2, number 12, is 0x800.
            EXPECT_EQ(line.mid(8).toULongLong(nullptr, 16) & (1ULL << (SIGUSR2 - 1)), 0u) << line.toStdString();
        }
    }
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // A zombie waiting for a parent that never reaps has ended too.
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // If the process vanishes between open and read, the text is empty and has no ')'. That gives
    // false, and the next poll finds the entry gone.
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

TEST(PtyProcess, StopEndsTheChildAndItsGroupEvenWhenTheyIgnoreTerminate)
{
    Launched plain;
    plain.start(QStringLiteral("/bin/sleep"), {QStringLiteral("100")});
    plain.process.stop();
    ASSERT_TRUE(plain.waitForExit());
    // The hang-up and the terminate go out together; either may end it.
    ASSERT_EQ(plain.exits.size(), 1);
    EXPECT_TRUE(plain.exits[0] == 128 + SIGHUP || plain.exits[0] == 128 + SIGTERM) << plain.exits[0].value_or(-1);

    Launched stubborn;
    // The background sleep inherits the ignored signals. A shell without job control keeps it in
    // its own process group, so ending that group has to reach it as well.
    stubborn.start(kShell, {QStringLiteral("-c"), QStringLiteral("trap '' TERM HUP; sleep 100 & echo pid $!; wait")});
    // Waiting for the line end makes sure the number is complete before it is read.
    ASSERT_TRUE(waitUntil([&] { return stubborn.output.contains("pid ") && stubborn.output.endsWith("\n"); }));
    const QByteArray line = stubborn.lines().value(0);
    const qint64 grandchild = line.mid(4).toLongLong();
    ASSERT_GT(grandchild, 0) << stubborn.output.toStdString();

    stubborn.process.stop();
    ASSERT_TRUE(stubborn.waitForExit());
    // 137 shows that the kill ended the shell, after the hang-up and the terminate had no effect.
    EXPECT_EQ(stubborn.exits, QList<std::optional<int>>{128 + SIGKILL});
    EXPECT_TRUE(waitUntil([&] { return processGone(grandchild); }, 60000));
}

TEST(PtyProcess, AProgramThatCannotStartLeavesNothingRunning)
{
    PtyProcess process;
    // The failure is reported by the return value, whereas PTYWorkerHandle turns the same case
    // into an exit with 127 in its stream.
    EXPECT_FALSE(process.start(QStringLiteral("/nonexistent/program"), {}));
    EXPECT_FALSE(process.errorString().isEmpty());
    EXPECT_FALSE(process.isRunning());
    EXPECT_EQ(process.terminalDescriptor(), -1);

    QTemporaryDir folder;
    // The shell itself exists, so the missing folder alone must make the start fail.
    EXPECT_FALSE(process.start(kShell, {}, std::nullopt, folder.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(process.isRunning());

    Launched run;
    run.start(QStringLiteral("/bin/sleep"), {QStringLiteral("100")});
    // A second start is refused while the first program is still running.
    EXPECT_FALSE(run.process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("1")}));
}

} // namespace
} // namespace quillmar::terminal::tests
