// A terminal surface over a real shell in a real X server (Xvfb from Debian,
// scripts/install-deps). Skipped, saying why, where xvfb-run is missing.

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace quillmar::terminalviews::tests {
namespace {

TEST(TerminalOnX11, TypingResizingAndColoursReachARealShell)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess session;
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::MergedChannels);
    // -a takes a free display, so parallel runs never share one.
    session.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                         QStringLiteral(QUILLMAR_TERMINAL_PROBE)});
    ASSERT_TRUE(session.waitForStarted(10000));
    if (!session.waitForFinished(90000)) {
        session.kill();
        session.waitForFinished(5000);
        FAIL() << "the terminal session did not end within 90 s:\n" << session.readAll().toStdString();
    }
    const QString output = QString::fromUtf8(session.readAll());
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    for (const char* fact : {"shell started: yes", "window shown: yes", "focus taken: yes", "echo shown: yes",
                             "size reported: yes", "tput answers 47: yes", "red drawn in palette colour 1: yes",
                             "red pixels: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
}

} // namespace
} // namespace quillmar::terminalviews::tests
