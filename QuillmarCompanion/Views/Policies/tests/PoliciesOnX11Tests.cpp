// The main window's Policies panel in a real X server (Xvfb from Debian, scripts/install-deps),
// driven by a probe over a started runtime. Skipped, saying why, where xvfb-run is missing.

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace quillmar::policyviews::tests {
namespace {

TEST(PoliciesOnX11, ARuleAddedInTheWindowIsSavedTriedAndAnOutsideEditShows)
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
    session.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"),
                         QStringLiteral(QUILLMAR_POLICIES_PANEL_PROBE)});
    ASSERT_TRUE(session.waitForStarted(60000)) << "xvfb-run did not start";
    if (!session.waitForFinished(90000)) {
        session.kill();
        session.waitForFinished(5000);
        FAIL() << "the probe did not end within 90 s:\n" << session.readAll().toStdString();
    }
    const QString output = QString::fromUtf8(session.readAll());
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    for (const char* fact : {"runtime started: yes", "window shown: yes", "panel shown: yes", "sheet shown: yes",
                             "card added: yes", "sheet closed: yes", "policy.md parses back to it: yes",
                             "command test rejects: yes", "command test names the rule: yes",
                             "escape closes the sheet: yes", "outside edit shown after one tick: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
}

} // namespace
} // namespace quillmar::policyviews::tests
