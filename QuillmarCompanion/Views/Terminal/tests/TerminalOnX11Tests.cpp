// A terminal surface, and the main window's Terminal panel, over real shells in a real X server
// (Xvfb from Debian, scripts/install-deps). Skipped, saying why, where xvfb-run is missing.

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace quillmar::terminalviews::tests {
namespace {

// The probe's output under a fresh X server; empty with a failure recorded when it did not end.
QString runUnderXvfb(const QString& xvfb, const QString& probe, const QString& screen)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces any inherited value, such as offscreen, so that the probe has to connect to the X
    // server that xvfb-run starts.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess session;
    session.setProcessEnvironment(environment);
    // One readAll then returns stdout and stderr together, so warnings from the probe or xvfb-run
    // appear in the failure messages beside the fact lines.
    session.setProcessChannelMode(QProcess::MergedChannels);
    // -a takes a free display, so parallel runs never share one.
    session.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 ") + screen, probe});
    if (!session.waitForStarted(10000)) {
        ADD_FAILURE() << "xvfb-run did not start";
        return {};
    }
    // One wait that runs out its default 60000 ms in ProbeReport.h still fits in this limit, two
    // in a row do not.
    if (!session.waitForFinished(90000)) {
        session.kill();
        // Lets the killed process be collected before its remaining output is read and the
        // QProcess is destroyed.
        session.waitForFinished(5000);
        ADD_FAILURE() << "the terminal session did not end within 90 s:\n" << session.readAll().toStdString();
        return {};
    }
    const QString output = QString::fromUtf8(session.readAll());
    // A bad exit code is recorded but the output still goes back, so the caller can also name the
    // facts that failed.
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    return output;
}

TEST(TerminalOnX11, TypingResizingAndColoursReachARealShell)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    // The macro must expand to a string literal, because QStringLiteral works on nothing else. The
    // size is joined to the server option: "1024x768x24" becomes the single argument "-screen 0
    // 1024x768x24".
    const QString output = runUnderXvfb(xvfb, QStringLiteral(QUILLMAR_TERMINAL_PROBE), QStringLiteral("1024x768x24"));
    // Each string has to match a line printed by report() letter for letter. A fact answered "no"
    // and one never printed fail alike.
    for (const char* fact : {"shell started: yes", "window shown: yes", "focus taken: yes", "echo shown: yes",
                             "size reported: yes", "tput answers 47: yes", "red drawn in palette colour 1: yes",
                             "red pixels: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
}

TEST(TerminalOnX11, ThePanelDrivesTwoRealShellsInTheMainWindow)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    // GTEST_SKIP returns from the enclosing function without a value, so this check stands in the
    // test body and not in runUnderXvfb, which returns a QString.
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    const QString output =
        runUnderXvfb(xvfb, QStringLiteral(QUILLMAR_TERMINAL_PANEL_PROBE), QStringLiteral("1600x1000x24"));
    // EXPECT keeps the loop going, so one run lists every missing fact. After a timeout the output
    // is empty and all ten fail, in addition to the failure already recorded.
    for (const char* fact : {"window shown: yes", "panel shown: yes", "second tab shown: yes",
                             "pwd shows its folder: yes", "shell chip added: yes", "new shell in the same folder: yes",
                             "status bar size changed: yes", "stty size agrees: yes", "chip gone after exit: yes",
                             "main shown again: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
}

TEST(TerminalOnX11, ThePanelShowsAWorkersBashAndTheFurtherShellsOfTheRuntimesOwner)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    const QString output =
        runUnderXvfb(xvfb, QStringLiteral(QUILLMAR_TERMINAL_SERVICE_PANEL_PROBE), QStringLiteral("1600x1000x24"));
    for (const char* fact : {"window shown: yes", "worker tab shown: yes", "own bash shown: yes",
                             "shell chip added: yes", "owner runs it: yes", "new shell prompts: yes",
                             "new shell in the worker's folder: yes",
                             "close button shown: yes", "chip gone after close: yes", "owner forgot it: yes",
                             "main shown again: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
}

} // namespace
} // namespace quillmar::terminalviews::tests
