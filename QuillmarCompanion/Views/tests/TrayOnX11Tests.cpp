// The tray item in a real X11 session: Xvfb with the tray host trayer and the window manager
// openbox, the item clicked with xdotool, all from Debian (scripts/install-deps). Skipped,
// saying why, where one of them is missing.

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace quillmar::app::tests {
namespace {

TEST(TrayOnX11, TheItemOpensItsWindowWhichDecidesApprovalsAndFollowsThePhone)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || trayer.isEmpty() || openbox.isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "xvfb-run, trayer, openbox or xdotool is not installed (scripts/install-deps installs them)";

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The X11 tray protocol, not a StatusNotifier host on some session bus.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess session;
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::MergedChannels);
    // xvfb-run -a takes a free display, so parallel runs never share one.
    session.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 800x600x24"),
                         QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("\"$3\" & wm=$!; \"$1\" --edge top --align right --widthtype request --height 24 & "
                                        "host=$!; \"$2\"; status=$?; kill $host $wm; exit $status"),
                         QStringLiteral("tray-session"), trayer, QStringLiteral(QUILLMAR_TRAY_PROBE), openbox});
    ASSERT_TRUE(session.waitForStarted(60000));
    if (!session.waitForFinished(90000)) {
        session.kill();
        session.waitForFinished(5000);
        FAIL() << "the tray session did not end within 90 s:\n" << session.readAll().toStdString();
    }
    const QString output = QString::fromUtf8(session.readAll());
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    for (const char* fact : {"tray available: yes", "icon shown: yes", "icon embedded: yes", "window opened: yes",
                             "window by the item: yes", "closed on focus loss: yes", "focus kept: yes",
                             "window reopened: yes", "approval decided in the store: yes", "request decided: yes", "card gone: yes",
                             "connected shown: yes", "reconnecting shown: yes", "menu open: yes", "entry found: yes",
                             "window shown: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
}

} // namespace
} // namespace quillmar::app::tests
