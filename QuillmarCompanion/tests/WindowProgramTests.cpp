// The real program in window mode on the offscreen platform (no tray there): the first paint,
// the one instance per user with its reopen socket, the lock a killed holder leaves, the clean
// stop, and the launch refused without a display.

#include "CompanionProgram.h"

#include "PrivateKeyring.h"

#include <QLocalSocket>
#include <QStandardPaths>
#include <QTest>

#include <iostream>

namespace quillmar::companion::tests {
namespace {

// Anchored at both ends, so a longer line that merely contains the words does not match. The tests
// use the pattern both to wait for the line and to count how often it was printed.
const QRegularExpression kShown(QStringLiteral("^window: shown$"));
const QRegularExpression kReopened(QStringLiteral("^window: reopened$"));

QString socketPath(const ProgramHome& home)
{
    return home.path(QStringLiteral("runtime/QuillmarCompanion.socket"));
}

// User plus system CPU time of the process in clock ticks, or -1 when its stat file cannot be
// opened or is too short. A single value means little; callers subtract two readings.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The cut starts two characters past the last ')', so a command name with spaces or
    // parentheses does no harm: "42 (a b) S 1 ..." becomes "S 1 ...", the state is fields[0], and
    // the two times are fields[11] and fields[12].
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

class WindowProgram : public quillmar::tests::PrivateKeyringTest {};

TEST_F(WindowProgram, ShowsReopensOnASecondLaunchAndStopsCleanly)
{
    ProgramHome home;
    {
        Program first(home.windowEnvironment(), {});
        ASSERT_TRUE(first.waitForLine(kShown, milliseconds(120000))) << first.errors().toStdString();
        // Read before the wait for the ready line, so that wait is not counted in the launch time.
        const qint64 shownAfter = first.elapsedMs();
        ASSERT_TRUE(first.waitForLine(kReady, milliseconds(120000))) << first.errors().toStdString();

        const qint64 ticks = cpuTicks(first.pid());
        QTest::qWait(10000);
        // Ticks become milliseconds through the system's tick rate: at 100 ticks a second, a
        // difference of 25 is 25 * 1000 / 100 = 250 ms. The wait above sets the ten seconds that
        // the printed text names.
        const double cpuMs = double(cpuTicks(first.pid()) - ticks) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
        QTest::qWait(2000);
        std::cout << "[ measure ] launch to window shown: " << shownAfter << " ms, CPU in the next 10 s: " << cpuMs
                  << " ms, RSS: " << residentKilobytes(first.pid()) / 1024.0 << " MB" << std::endl;

        Program second(home.windowEnvironment(), {});
        // The second launch ends with 0 because it hands over to the first, which must then print
        // the reopened line.
        EXPECT_EQ(second.waitForExit(milliseconds(120000)), 0) << second.errors().toStdString();
        EXPECT_TRUE(first.waitForLine(kReopened, milliseconds(120000)));

        first.signal(SIGTERM);
        EXPECT_TRUE(first.waitForLine(kStopped, milliseconds(120000)));
        EXPECT_EQ(first.waitForExit(milliseconds(120000)), 0) << first.errors().toStdString();
        // Counted after the first process has ended, so a second "shown" line printed at any time
        // before that would be seen.
        EXPECT_EQ(first.lines().filter(kShown).size(), 1) << "still one window";
    }
    // Comes after the inner block, so both Program objects are gone before the stores are opened
    // again.
    expectStoresReopen(home);
}

TEST_F(WindowProgram, ALaunchBesideAHeadlessCompanionIsRefused)
{
    ProgramHome home;
    Program headless(home);
    ASSERT_TRUE(headless.waitForLine(kReady, milliseconds(120000))) << headless.errors().toStdString();

    Program window(home.windowEnvironment(), {});
    // Beside a window holder a second launch exits 0; here the holder has no window to reopen, so
    // the launch fails with 1 and says why.
    EXPECT_EQ(window.waitForExit(milliseconds(120000)), 1);
    EXPECT_EQ(window.errors().trimmed(), QStringLiteral("another companion runs headless"));

    // A second headless launch is refused with the same code but a different message, so the two
    // texts must stay distinct.
    Program again(home);
    EXPECT_EQ(again.waitForExit(milliseconds(120000)), 1);
    EXPECT_EQ(again.errors().trimmed(), QStringLiteral("another companion is running"));

    // The holder still stops with 0, which shows that neither refused launch disturbed it.
    headless.signal(SIGTERM);
    EXPECT_EQ(headless.waitForExit(milliseconds(120000)), 0);
}

TEST_F(WindowProgram, SocketGarbageLeavesTheHolderServing)
{
    ProgramHome home;
    Program first(home.windowEnvironment(), {});
    ASSERT_TRUE(first.waitForLine(kShown, milliseconds(120000))) << first.errors().toStdString();

    const QByteArray overlong(1024 * 1024, 'o');
    // Four bad peers in turn: a complete but unknown request, bytes that are not text, a mebibyte
    // with no newline, and an empty array, which stands for a peer that connects and sends
    // nothing.
    for (const QByteArray& sent : {QByteArray("close\n"), QByteArray("\x01\xff garbage\n"), overlong, QByteArray()}) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(home));
        ASSERT_TRUE(socket.waitForConnected(60000));
        if (!sent.isEmpty()) {
            socket.write(sent);
            // The result is ignored on purpose: the holder may close the connection before the
            // whole overlong message has been taken.
            socket.waitForBytesWritten(1000);
        }
        // The holder closes on anything but "open", and on a peer that never writes.
        EXPECT_TRUE(socket.state() == QLocalSocket::UnconnectedState
                    || socket.waitForDisconnected(60000));
        // The holder sends no reply to a refused peer; it only closes.
        EXPECT_EQ(socket.readAll(), QByteArray());
    }
    EXPECT_EQ(first.lines().filter(kReopened).size(), 0);

    // A proper launch after the four bad peers proves that the socket still listens and that the
    // request it sends is still accepted.
    Program second(home.windowEnvironment(), {});
    EXPECT_EQ(second.waitForExit(milliseconds(120000)), 0);
    EXPECT_TRUE(first.waitForLine(kReopened, milliseconds(120000)));
    const QString errors = first.errors();
    // The newline of "close\n" is expected percent-encoded as %0A, so a peer's bytes cannot break
    // the log into extra lines.
    EXPECT_TRUE(errors.contains(QStringLiteral("instance: request refused (unknown request): \"close%0A\"")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("(overlong line)")));
    EXPECT_TRUE(errors.contains(QStringLiteral("(no line in time)")));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(milliseconds(120000)), 0);
}

TEST_F(WindowProgram, AKilledHoldersLockIsTakenOver)
{
    ProgramHome home;
    {
        Program killed(home.windowEnvironment(), {});
        ASSERT_TRUE(killed.waitForLine(kShown, milliseconds(120000))) << killed.errors().toStdString();
        // SIGKILL cannot be caught, so the program gets no chance to release its lock or remove
        // its socket. The next launch has to cope with whatever is left.
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.waitForExit(milliseconds(120000)), -1);
    }
    Program next(home.windowEnvironment(), {});
    // Printing "shown" means that the new process became the holder itself instead of handing over
    // to the dead one.
    ASSERT_TRUE(next.waitForLine(kShown, milliseconds(120000))) << next.errors().toStdString();
    // Stops with SIGINT where the other tests send SIGTERM; both must end in exit code 0.
    next.signal(SIGINT);
    EXPECT_EQ(next.waitForExit(milliseconds(120000)), 0);
}

// A real X11 window under Xvfb (skipped where xvfb-run is missing). The holder's pid comes
// from the lock file, as xvfb-run passes on no signal.
TEST_F(WindowProgram, ShowsARealX11WindowAndStopsOnSigterm)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ProgramHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The started program is xvfb-run, with the companion as its argument: -a picks a free display
    // number and -s passes the screen size on to the X server.
    Program session(environment, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"),
                                  QStringLiteral(QUILLMAR_COMPANION_PROGRAM)},
                    xvfb);
    ASSERT_TRUE(session.waitForLine(kShown, milliseconds(30000))) << session.errors().toStdString();
    std::cout << "[ measure ] X11 launch to window shown: " << session.elapsedMs() << " ms" << std::endl;

    QFile lock(home.path(QStringLiteral("runtime/QuillmarCompanion.lock")));
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    const qint64 pid = lock.readLine().trimmed().toLongLong();
    // This must hold before the kill below: text that is not a number converts to 0, and kill with
    // pid 0 would signal the test's own process group.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(session.waitForLine(kStopped, milliseconds(120000)));
    EXPECT_EQ(session.waitForExit(milliseconds(120000)), 0) << session.errors().toStdString();
}

TEST(WindowProgramLaunch, WithoutADisplayItAsksForHeadless)
{
    ProgramHome home;
    QProcessEnvironment noDisplay = home.environment();
    // All three go, since any one left over from the tester's desktop could still give the program
    // a platform to show its window on.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(QString::fromLatin1(name));
    Program program(noDisplay, {});
    // Code 2 sets a missing display apart from the 1 of a launch refused because another companion
    // runs.
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 2);
    EXPECT_EQ(program.errors().trimmed(), QStringLiteral("no display \u2014 use --headless"));
    EXPECT_TRUE(program.lines().isEmpty());
}

} // namespace
} // namespace quillmar::companion::tests
